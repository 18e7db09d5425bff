# HTTPS platform layer: libcurl (multi interface, OpenSSL) on a GLib main context.
pkg_check_modules(QXHTTPS REQUIRED IMPORTED_TARGET libcurl glib-2.0 libssl libcrypto)
list(APPEND QXNET_SOURCES ${CMAKE_CURRENT_LIST_DIR}/curl_backend.cpp)
list(APPEND QXNET_PRIVATE_LIBS PkgConfig::QXHTTPS)
list(APPEND QXNET_PC_REQUIRES_PRIVATE libcurl glib-2.0 libssl libcrypto)
