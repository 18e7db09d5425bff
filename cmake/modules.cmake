# SPDX-License-Identifier: Apache-2.0
# Back-end modules (src/platform/module/module.h): the back-ends that bring
# in heavy libraries are shared modules, opened when first used.
#
#   qxnet_add_module(NAME SOURCES <back-end files...> ENTRY <file> LOADER <file>
#                    LIBS <libraries...> [PC <pkg-config modules...>])
#
# in a facility's sources.cmake. With QXNET_MODULES (the default) SOURCES and
# ENTRY (the file with QXNET_MODULE) make the module qxnet-NAME.so, built into
# QXNET_MODULE_BUILD_DIR (the folder QXNET_MODULE_FOLDER beside the programs
# of the build tree, where they find it; tests are told by QXNET_MODULE_DIR)
# and installed into QXNET_MODULE_INSTALL_DIR with the shared library; LOADER (the functions that forward to the module) goes into the
# library. Without QXNET_MODULES, SOURCES go into the library and LIBS and PC
# onto its link line, as for any other back-end.
option(QXNET_MODULES "Build the heavy back-ends as modules opened on first use" ON)
set(QXNET_MODULE_FOLDER qxnet${PROJECT_VERSION_MAJOR})
set(QXNET_MODULE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/${QXNET_MODULE_FOLDER})
set(QXNET_MODULE_INSTALL_FULL_DIR ${CMAKE_INSTALL_FULL_LIBDIR}/${QXNET_MODULE_FOLDER})
set(QXNET_MODULE_BUILD_DIR ${PROJECT_BINARY_DIR}/${QXNET_MODULE_FOLDER})
set_property(GLOBAL PROPERTY QXNET_MODULE_TARGETS "")

function(qxnet_add_module name)
  cmake_parse_arguments(M "" "ENTRY;LOADER" "SOURCES;LIBS;PC" ${ARGN})
  if(NOT QXNET_MODULES)
    set(QXNET_SOURCES ${QXNET_SOURCES} ${M_SOURCES} PARENT_SCOPE)
    set(QXNET_PRIVATE_LIBS ${QXNET_PRIVATE_LIBS} ${M_LIBS} PARENT_SCOPE)
    set(QXNET_PC_REQUIRES_PRIVATE ${QXNET_PC_REQUIRES_PRIVATE} ${M_PC} PARENT_SCOPE)
    return()
  endif()
  string(MAKE_C_IDENTIFIER "qxnet_module_${name}" target)
  add_library(${target} MODULE ${M_SOURCES} ${M_ENTRY} ${PROJECT_SOURCE_DIR}/src/platform/module/client.cpp)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME qxnet-${name} PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${QXNET_MODULE_BUILD_DIR}
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${target} PRIVATE QXNET_BUILDING)
  target_link_libraries(${target} PRIVATE ${M_LIBS} nlohmann_json::nlohmann_json Threads::Threads)
  # Everything a module takes from the library comes through its Host.
  # (Not with clang's sanitizers, whose runtime only the programs carry.)
  if(NOT ((QXNET_SANITIZE OR QXNET_TSAN) AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  install(TARGETS ${target} LIBRARY DESTINATION ${QXNET_MODULE_INSTALL_DIR} COMPONENT lib)
  set_property(GLOBAL APPEND PROPERTY QXNET_MODULE_TARGETS ${target})
  set(QXNET_SOURCES ${QXNET_SOURCES} ${M_LOADER} PARENT_SCOPE)
endfunction()
