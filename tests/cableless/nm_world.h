// SPDX-License-Identifier: Apache-2.0
// The mocked NetworkManager of the cableless CLI tests: wlan0 on HomeNet
// (WPA2, key stored with the connection) and a printer's setup network in
// range, whose DHCP answers the join (or not).
#pragma once

#include "dbus_fixture.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace qxtest {

inline const char *const kCablelessSetupSSID = "Vorel_qx_SN0042_QX1000";
inline const std::string kNMManager = "/org/freedesktop/NetworkManager";

// The setup network gives a lease on joining unless `setupLease` is false
// (then the join stays unfinished, as on a network without DHCP).
inline nlohmann::json cablelessScenario(const std::string &userAddress, bool setupLease = true) {
    nlohmann::json s;
    s["devices"] = {{{"name", "wlan0"}}};
    s["aps"] = {{{"dev", "wlan0"}, {"name", "home"}, {"ssid_hex", hex("HomeNet")}, {"bssid", "02:aa:00:00:00:01"},
                 {"flags", 1}, {"wpa", 0}, {"rsn", 0x100}, {"strength", 80}, {"freq", 2437}},
                {{"dev", "wlan0"}, {"name", "setup"}, {"ssid_hex", hex(kCablelessSetupSSID)},
                 {"bssid", "02:51:58:00:01:01"}, {"flags", 0}, {"wpa", 0}, {"rsn", 0}, {"strength", 70},
                 {"freq", 2412}}};
    s["connections"] = {{{"name", "home"},
                         {"uuid", "33333333-0000-0000-0000-000000000001"},
                         {"ssid_hex", hex("HomeNet")},
                         {"key_mgmt", "wpa-psk"},
                         {"proto", {"rsn"}},
                         {"secrets", {{"802-11-wireless-security", {{"psk", "home-secret"}}}}}}};
    s["active"] = {{{"dev", "wlan0"}, {"conn", "home"}, {"ap", "home"}, {"address", userAddress}}};
    s["primary"] = "wlan0";
    s["dhcp"] = {{"wlan0", {{"dhcp_lease_time", "3600"}, {"expiry", "1700003600"}}}};
    s["networks"] = {{hex(kCablelessSetupSSID), {{"lease", setupLease ? 600 : 0}}}};
    return s;
}

// Waits (up to 90 s) until the computer asked to join the setup network;
// its lease comes with the join, before the connection is activated, as
// NetworkManager does.
inline bool joinedSetupNetwork(const DbusWorld &world) {
    using namespace std::chrono_literals;
    for (int i = 0; i < 900; ++i) {
        if (!world.calls(kNMManager, "AddAndActivateConnection").empty()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

}  // namespace qxtest
