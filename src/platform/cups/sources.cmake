# SPDX-License-Identifier: Apache-2.0
# Print queue platform layer: libcups (the CUPS server and printers' IPP
# services) and the simulated server.
find_package(Cups 2.2 REQUIRED)  # Debian ships no cups.pc
list(APPEND QXNET_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/libcups_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_backend.cpp)
list(APPEND QXNET_PRIVATE_LIBS Cups::Cups)
set(QXNET_PC_LIBS_PRIVATE "${QXNET_PC_LIBS_PRIVATE} -lcups")
