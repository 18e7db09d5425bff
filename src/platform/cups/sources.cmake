# SPDX-License-Identifier: Apache-2.0
# Print queue platform layer: libcups (the CUPS server and printers' IPP
# services; a module, see cmake/modules.cmake) and the simulated server.
find_package(Cups 2.2 REQUIRED)  # Debian ships no cups.pc
list(APPEND QXNET_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_backend.cpp)
qxnet_add_module(cups
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/libcups_backend.cpp
  ENTRY ${CMAKE_CURRENT_LIST_DIR}/cups_module.cpp
  LOADER ${CMAKE_CURRENT_LIST_DIR}/cups_loader.cpp
  LIBS Cups::Cups)
if(NOT QXNET_MODULES)
  set(QXNET_PC_LIBS_PRIVATE "${QXNET_PC_LIBS_PRIVATE} -lcups")
endif()
