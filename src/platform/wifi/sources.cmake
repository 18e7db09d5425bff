# SPDX-License-Identifier: Apache-2.0
# Host network platform layer: NetworkManager through libnm (a module, see
# cmake/modules.cmake), the simulated network, the none back-end, the Wi-Fi
# stand-in and the nmcli fallback join.
pkg_check_modules(LIBNM REQUIRED IMPORTED_TARGET libnm)
list(APPEND QXNET_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nmcli_join.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/standin_backend.cpp)
qxnet_add_module(wifi-nm
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/nm_backend.cpp
  ENTRY ${CMAKE_CURRENT_LIST_DIR}/nm_module.cpp
  LOADER ${CMAKE_CURRENT_LIST_DIR}/nm_loader.cpp
  LIBS PkgConfig::LIBNM PC libnm)
