# SPDX-License-Identifier: Apache-2.0
# USB platform layer: libusb-1.0 back-end and the simulated bus.
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
list(APPEND QXNET_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/libusb_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_backend.cpp)
list(APPEND QXNET_PRIVATE_LIBS PkgConfig::LIBUSB)
list(APPEND QXNET_PC_REQUIRES_PRIVATE libusb-1.0)
