# Secret store: libsecret (Secret Service on the session bus).
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
list(APPEND QXNET_SOURCES ${CMAKE_CURRENT_LIST_DIR}/libsecret_store.cpp)
list(APPEND QXNET_PRIVATE_LIBS PkgConfig::LIBSECRET)
list(APPEND QXNET_PC_REQUIRES_PRIVATE libsecret-1)
