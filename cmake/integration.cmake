# SPDX-License-Identifier: Apache-2.0
# System integration of the tools: man pages made from docs/*.md, shell
# completion made by the built qxnet, the udev rule made from
# include/qxnet/constants.h. Included after tools/, so every target exists.

set(QXNET_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
  "Where the udev rule goes (relative to the install prefix, or absolute)")
# Debian's zsh reads vendor-completions for packages, site-functions for /usr/local.
if(EXISTS /etc/debian_version AND CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(_zsh_dir "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions")
else()
  set(_zsh_dir "${CMAKE_INSTALL_DATADIR}/zsh/site-functions")
endif()
set(QXNET_ZSH_COMPLETION_DIR "${_zsh_dir}" CACHE STRING "Where the zsh completion goes")
set(QXNET_BASH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" CACHE STRING
  "Where the bash completion goes")

set(QXNET_GEN_DIR ${PROJECT_BINARY_DIR}/integration)
file(MAKE_DIRECTORY ${QXNET_GEN_DIR})

# ---- udev rule: the logged-in user may open the maker's USB devices ----
file(STRINGS ${PROJECT_SOURCE_DIR}/include/qxnet/constants.h _vendor_line REGEX "^#define kMakerVendorID ")
string(REGEX REPLACE "^#define kMakerVendorID +(0[xX][0-9a-fA-F]+|[0-9]+).*$" "\\1" _vendor "${_vendor_line}")
if(NOT _vendor MATCHES "^(0[xX][0-9a-fA-F]+|[0-9]+)$")
  message(FATAL_ERROR "kMakerVendorID not found in include/qxnet/constants.h")
endif()
math(EXPR _vendor "${_vendor}" OUTPUT_FORMAT HEXADECIMAL)
string(REGEX REPLACE "^0x" "" _vendor "${_vendor}")
string(TOLOWER "${_vendor}" _vendor)
string(LENGTH "${_vendor}" _len)
while(_len LESS 4)
  set(_vendor "0${_vendor}")
  string(LENGTH "${_vendor}" _len)
endwhile()
set(QXNET_USB_VENDOR_HEX "${_vendor}")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/include/qxnet/constants.h)
configure_file(${CMAKE_CURRENT_LIST_DIR}/70-qxnet.rules.in ${QXNET_GEN_DIR}/70-qxnet.rules @ONLY)

# ---- per-tool files ----
find_package(Python3 COMPONENTS Interpreter)
find_program(GZIP_EXECUTABLE gzip)
string(TIMESTAMP QXNET_DOC_DATE "%Y-%m-%d" UTC)  # SOURCE_DATE_EPOCH when set

# qxnet_man_page(<component> <name> <markdown> <summary> <see also>)
function(qxnet_man_page component name markdown summary see_also)
  if(NOT Python3_Interpreter_FOUND OR NOT GZIP_EXECUTABLE)
    message(STATUS "man page ${name}(1) not made: needs Python 3 and gzip")
    return()
  endif()
  set(page ${QXNET_GEN_DIR}/${name}.1)
  add_custom_command(OUTPUT ${page} ${page}.gz
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/md2man.py ${PROJECT_SOURCE_DIR}/${markdown} ${page}
      --name ${name} --summary ${summary} --see-also ${see_also} --source ${markdown}
      --date ${QXNET_DOC_DATE} --version "qxnet ${PROJECT_VERSION}"
    COMMAND ${GZIP_EXECUTABLE} -9nkf ${page}
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/md2man.py ${PROJECT_SOURCE_DIR}/${markdown}
    COMMENT "Man page ${name}(1) from ${markdown}" VERBATIM)
  add_custom_target(${name}-man ALL DEPENDS ${page} ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

if(TARGET qxnet_cli)
  qxnet_man_page(qxnet qxnet docs/cli.md "find Vorel QX printers and set up their network"
    "qxnet-printer-sim(1)")
  # The completion scripts come from the CLI's own definitions.
  set(_completions ${QXNET_GEN_DIR}/qxnet.bash ${QXNET_GEN_DIR}/_qxnet)
  add_custom_command(OUTPUT ${_completions}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:qxnet_cli> -DARGS=--completion\;bash
      -DOUTPUT=${QXNET_GEN_DIR}/qxnet.bash -P ${CMAKE_CURRENT_LIST_DIR}/run-to-file.cmake
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:qxnet_cli> -DARGS=--completion\;zsh
      -DOUTPUT=${QXNET_GEN_DIR}/_qxnet -P ${CMAKE_CURRENT_LIST_DIR}/run-to-file.cmake
    DEPENDS qxnet_cli ${CMAKE_CURRENT_LIST_DIR}/run-to-file.cmake
    COMMENT "Shell completion for qxnet" VERBATIM)
  add_custom_target(qxnet-completion ALL DEPENDS ${_completions})
  install(FILES ${QXNET_GEN_DIR}/qxnet.bash DESTINATION ${QXNET_BASH_COMPLETION_DIR} RENAME qxnet COMPONENT qxnet)
  install(FILES ${QXNET_GEN_DIR}/_qxnet DESTINATION ${QXNET_ZSH_COMPLETION_DIR} COMPONENT qxnet)
  install(FILES ${QXNET_GEN_DIR}/70-qxnet.rules DESTINATION ${QXNET_UDEV_RULES_DIR} COMPONENT qxnet)
endif()
if(TARGET qxnet-printer-sim)
  qxnet_man_page(printer-sim qxnet-printer-sim docs/simulator.md "simulated Vorel QX printers for tests and demos"
    "qxnet(1)")
endif()
if(TARGET qxnet-gtk AND EXISTS ${PROJECT_SOURCE_DIR}/docs/qxnet-gtk.md)
  qxnet_man_page(qxnet-gtk qxnet-gtk docs/qxnet-gtk.md "set up Vorel QX printers on a network (desktop)" "qxnet(1)")
endif()
