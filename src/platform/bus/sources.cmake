# SPDX-License-Identifier: Apache-2.0
# The distributed signal's message bus: GDBus (GIO), a module (see
# cmake/modules.cmake).
pkg_check_modules(QXBUS_GIO REQUIRED IMPORTED_TARGET gio-2.0)
qxnet_add_module(session-bus
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gdbus_backend.cpp
  ENTRY ${CMAKE_CURRENT_LIST_DIR}/bus_module.cpp
  LOADER ${CMAKE_CURRENT_LIST_DIR}/bus_loader.cpp
  LIBS PkgConfig::QXBUS_GIO PC gio-2.0)
