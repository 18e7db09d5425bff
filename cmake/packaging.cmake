# SPDX-License-Identifier: Apache-2.0
# Debian packages through CPack, one per install component:
#   lib -> libqxnet<SOVERSION>, ui-gtk -> libqxnet-ui-gtk<SOVERSION>,
#   dev -> libqxnet-dev, qxnet (tools/qxnet) -> qxnet,
#   printer-sim -> qxnet-printer-sim, any other tool folder <name> -> <name>
#   (qxnet-gtk) or qxnet-<name>.
# Each tool folder installs into the component named after it (tools/).
# Dependencies on other packages come from dpkg-shlibdeps (what the binaries
# really link) and, for libqxnet-dev, from the packages that hold the
# pkg-config modules the library requires.
# Build them with scripts/package.

set(QXNET_PACKAGE_MAINTAINER "qxnet developers <dev@qxnet.invalid>" CACHE STRING
  "Maintainer field of the Debian packages")

get_cmake_property(_components COMPONENTS)
if("Unspecified" IN_LIST _components)
  message(WARNING "Some install() rules name no COMPONENT; their files are in no package. "
                  "Give them one (lib, dev, or the tool's folder name).")
  list(REMOVE_ITEM _components Unspecified)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qxnet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QXNET_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/strip.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/finish.cmake)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/src)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)  # packages with a shared library
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Control files 0644 (scripts 0755), not what the umask left them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(_debian ${CMAKE_CURRENT_LIST_DIR}/debian)
set(_gen ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_gen})
string(TIMESTAMP _changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)

# Summary and description of each known component's package.
set(_lib_summary "network setup library for Vorel QX printers")
string(CONCAT _lib_text "libqxnet finds Vorel QX inkjet printers on USB and on the local IPv4\n"
                        "network, reads and changes their network settings and asks a printer\n"
                        "which wireless access points it sees.\n"
                        "This package holds the shared library.")
set(_ui-gtk_summary "network setup library for Vorel QX printers - GTK 4 windows")
string(CONCAT _ui-gtk_text "The GTK 4 back-end of libqxnet's alerts and progress windows, for\n"
                           "desktop hosts.")
set(_dev_summary "network setup library for Vorel QX printers - development files")
string(CONCAT _dev_text "The headers, the static library, the pkg-config file and the CMake\n"
                        "package for programs that use libqxnet.")
set(_qxnet_summary "set up Vorel QX printers on a network from the command line")
string(CONCAT _qxnet_text "qxnet finds Vorel QX printers on USB and on the network, shows and\n"
                          "changes their network settings, lists the access points a printer\n"
                          "sees and resets printers, and gives a fleet of printers the settings\n"
                          "one file asks for (qxnet apply, also as the Ansible collection\n"
                          "qxnet.printers). Its udev rule lets the logged-in user reach the\n"
                          "printers on USB without root; bash and zsh completion included.")
set(_printer-sim_summary "simulated Vorel QX printers for tests and demonstrations")
string(CONCAT _printer-sim_text "qxnet-printer-sim plays one or many printers on loopback or in\n"
                                "network namespaces: the printers' side of their network protocols,\n"
                                "with faults on demand. `qxnet demo` runs on it.")
set(_qxnet-gtk_summary "set up Vorel QX printers on a network - desktop application")
string(CONCAT _qxnet-gtk_text "A GTK 4 application that finds Vorel QX printers, shows and changes\n"
                              "their network settings, searches access points through a printer\n"
                              "and sets printers up without a cable.")

# The pkg-config modules libqxnet requires, as the Debian packages that hold them.
set(_dev_depends "")
string(REGEX REPLACE "[<>=]+ *[^ ]+" "" _modules "${QXNET_PC_REQUIRES_PRIVATE}")
separate_arguments(_modules UNIX_COMMAND "${_modules}")
find_program(DPKG_QUERY dpkg-query)
foreach(m IN LISTS _modules)
  execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --variable=pcfiledir ${m}
    OUTPUT_VARIABLE _pcdir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
  set(_pkg "")
  if(_rc EQUAL 0 AND DPKG_QUERY)
    file(REAL_PATH "${_pcdir}/${m}.pc" _pc)
    execute_process(COMMAND ${DPKG_QUERY} -S ${_pc} OUTPUT_VARIABLE _owner ERROR_QUIET RESULT_VARIABLE _rc)
    if(_rc EQUAL 0)
      string(REGEX REPLACE "^([^:, ]+).*$" "\\1" _pkg "${_owner}")
    endif()
  endif()
  if(_pkg)
    list(APPEND _dev_depends ${_pkg})
  elseif(DPKG_QUERY)
    message(STATUS "libqxnet-dev: no Debian package holds ${m}.pc; not declared")
  endif()
endforeach()
list(REMOVE_DUPLICATES _dev_depends)
string(REPLACE ";" ", " _dev_depends "${_dev_depends}")

# Components of tool folders whose programs link the shared library, or the
# static one, whose back-end modules libqxnet<SOVERSION> carries.
set(_links_shared "")
set(_tool_dirs "")
if(QXNET_TOOLS)
  file(GLOB _tool_dirs ${PROJECT_SOURCE_DIR}/tools/*/CMakeLists.txt)
endif()
foreach(f ${_tool_dirs})
  get_filename_component(_dir ${f} DIRECTORY)
  get_filename_component(_name ${_dir} NAME)
  get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS _targets)
    get_target_property(_libs ${t} LINK_LIBRARIES)
    get_target_property(_type ${t} TYPE)
    if(_libs MATCHES "(^|;)(qxnet::)?qxnet(;|$)" OR
       (QXNET_MODULES AND _type STREQUAL "EXECUTABLE" AND
        _libs MATCHES "(^|;)(qxnet_static|qxnet_cli_core|qxnet_ui_gtk_static)(;|$)"))
      list(APPEND _links_shared ${_name})
    endif()
  endforeach()
endforeach()

foreach(c IN LISTS _components)
  string(TOUPPER "${c}" C)
  if(c STREQUAL "lib")
    set(_pkg libqxnet${PROJECT_VERSION_MAJOR})
    set(CPACK_DEBIAN_${C}_PACKAGE_SECTION libs)
  elseif(c STREQUAL "ui-gtk")
    # The GTK 4 back-end of the library's windows, apart so that libqxnet0
    # does not pull in GTK: install it with COMPONENT ui-gtk NAMELINK_COMPONENT dev.
    set(_pkg libqxnet-ui-gtk${PROJECT_VERSION_MAJOR})
    set(CPACK_DEBIAN_${C}_PACKAGE_SECTION libs)
    set(CPACK_COMPONENT_${C}_DEPENDS lib)
  elseif(c STREQUAL "dev")
    set(_pkg libqxnet-dev)
    set(CPACK_DEBIAN_${C}_PACKAGE_SECTION libdevel)
    set(CPACK_COMPONENT_${C}_DEPENDS lib)
    set(CPACK_DEBIAN_${C}_PACKAGE_DEPENDS "${_dev_depends}")
  elseif(c STREQUAL "qxnet")
    set(_pkg qxnet)
    set(CPACK_DEBIAN_${C}_PACKAGE_SECTION net)
    set(CPACK_DEBIAN_${C}_PACKAGE_SUGGESTS ansible-core)
    if("printer-sim" IN_LIST _components)
      set(CPACK_DEBIAN_${C}_PACKAGE_SUGGESTS "qxnet-printer-sim, ansible-core")
    endif()
    configure_file(${_debian}/qxnet.postinst.in ${_gen}/qxnet/postinst @ONLY)
    set(CPACK_DEBIAN_${C}_PACKAGE_CONTROL_EXTRA ${_gen}/qxnet/postinst)
  elseif(c STREQUAL "printer-sim")
    set(_pkg qxnet-printer-sim)
    set(CPACK_DEBIAN_${C}_PACKAGE_SECTION devel)
  elseif(c MATCHES "^qxnet")
    set(_pkg ${c})
    set(CPACK_DEBIAN_${C}_PACKAGE_SECTION net)
  else()
    set(_pkg qxnet-${c})
    set(CPACK_DEBIAN_${C}_PACKAGE_SECTION net)
  endif()
  if(CPACK_DEBIAN_${C}_PACKAGE_SECTION STREQUAL "libs")
    # A trigger runs ldconfig once per dpkg run.
    configure_file(${_debian}/triggers ${_gen}/${c}/triggers COPYONLY)
    set(CPACK_DEBIAN_${C}_PACKAGE_CONTROL_EXTRA ${_gen}/${c}/triggers)
  endif()
  if(c IN_LIST _links_shared)
    set(CPACK_COMPONENT_${C}_DEPENDS lib)
  endif()
  set(CPACK_DEBIAN_${C}_PACKAGE_NAME ${_pkg})
  if(DEFINED _${c}_summary)
    set(CPACK_COMPONENT_${C}_DESCRIPTION "${_${c}_summary}\n${_${c}_text}")
  else()
    set(CPACK_COMPONENT_${C}_DESCRIPTION "${_pkg} - part of qxnet\nPart of qxnet, the network setup tools for Vorel QX printers.")
  endif()
  # Every package carries its copyright file and changelog.
  set(PACKAGE ${_pkg})
  set(CHANGELOG_DATE ${_changelog_date})
  configure_file(${_debian}/changelog.in ${_gen}/${_pkg}/changelog @ONLY)
  add_custom_command(OUTPUT ${_gen}/${_pkg}/changelog.gz
    COMMAND ${GZIP_EXECUTABLE} -9nkf ${_gen}/${_pkg}/changelog
    DEPENDS ${_gen}/${_pkg}/changelog VERBATIM)
  add_custom_target(${_pkg}-changelog ALL DEPENDS ${_gen}/${_pkg}/changelog.gz)
  install(FILES ${_debian}/copyright ${_gen}/${_pkg}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_pkg} COMPONENT ${c} EXCLUDE_FROM_ALL)
  # The packages that carry the library's code (shared, or linked in).
  if(c MATCHES "^(lib|qxnet|qxnet-gtk)$")
    configure_file(${_debian}/lintian-overrides.in ${_gen}/${_pkg}/lintian-overrides @ONLY)
    install(FILES ${_gen}/${_pkg}/lintian-overrides RENAME ${_pkg}
      DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT ${c} EXCLUDE_FROM_ALL)
  endif()
endforeach()

include(CPack)
