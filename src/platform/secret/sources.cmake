# SPDX-License-Identifier: Apache-2.0
# Secret store: libsecret (Secret Service on the session bus), a module (see
# cmake/modules.cmake).
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
qxnet_add_module(secret
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/libsecret_store.cpp
  ENTRY ${CMAKE_CURRENT_LIST_DIR}/secret_module.cpp
  LOADER ${CMAKE_CURRENT_LIST_DIR}/secret_loader.cpp
  LIBS PkgConfig::LIBSECRET PC libsecret-1)
