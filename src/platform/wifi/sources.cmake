# Host network platform layer: NetworkManager through libnm, the simulated
# network, the none back-end, the Wi-Fi stand-in and the nmcli fallback join.
pkg_check_modules(LIBNM REQUIRED IMPORTED_TARGET libnm)
list(APPEND QXNET_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nm_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nmcli_join.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/standin_backend.cpp)
list(APPEND QXNET_PRIVATE_LIBS PkgConfig::LIBNM)
list(APPEND QXNET_PC_REQUIRES_PRIVATE libnm)
