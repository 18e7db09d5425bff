# SPDX-License-Identifier: Apache-2.0
# HTTPS platform layer: libcurl (multi interface, OpenSSL) on a GLib main
# context, a module (see cmake/modules.cmake).
pkg_check_modules(QXHTTPS REQUIRED IMPORTED_TARGET libcurl glib-2.0 libssl libcrypto)
list(APPEND QXNET_SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_context.cpp)
qxnet_add_module(https-curl
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/curl_backend.cpp
  ENTRY ${CMAKE_CURRENT_LIST_DIR}/curl_module.cpp
  LOADER ${CMAKE_CURRENT_LIST_DIR}/curl_loader.cpp
  LIBS PkgConfig::QXHTTPS PC libcurl glib-2.0 libssl libcrypto)
