# SPDX-License-Identifier: Apache-2.0
# The simulated printer's NCC side, shared by the simulator and the tests.
add_library(sim_ncc STATIC
  ${CMAKE_CURRENT_LIST_DIR}/settings_doc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ncc_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ncc_tmlx.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ncc_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state_file.cpp)
target_include_directories(sim_ncc PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(sim_ncc PUBLIC sim_core)
target_link_libraries(qxnet-printer-sim PRIVATE sim_ncc)

# The same NCC side behind the simulated USB bus of the library.
add_library(sim_ncc_usb STATIC ${CMAKE_CURRENT_LIST_DIR}/ncc_usb.cpp)
target_link_libraries(sim_ncc_usb PUBLIC sim_ncc qxnet_static)

# The setup web server of printers in cableless-setup mode (HTTPS).
pkg_check_modules(SIM_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(OpenSSL REQUIRED)
add_library(sim_setup STATIC ${CMAKE_CURRENT_LIST_DIR}/setup_server.cpp)
target_link_libraries(sim_setup PUBLIC sim_ncc PkgConfig::SIM_HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
target_link_libraries(qxnet-printer-sim PRIVATE sim_setup)
