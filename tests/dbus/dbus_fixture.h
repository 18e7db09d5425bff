// SPDX-License-Identifier: Apache-2.0
// Private D-Bus world for tests: a system bus with python3-dbusmock playing
// NetworkManager, and a session bus with an unlocked headless GNOME Keyring.
// Nothing touches the machine's own buses; everything started is stopped by
// pid when the fixture goes (also when a test fails), and its folder removed.
//
//   auto env = qxtest::DbusWorld::start(scenario);   // null: skip (reason())
//   env->nm({"set", path, iface, name, "o", value}); // drive the mock
//   env->calls(path, "AddAndActivateConnection");    // what the mock was asked
//   env->childEnv();                                  // for a subprocess
//
// While it lives, the process's DBUS_SYSTEM_BUS_ADDRESS and
// DBUS_SESSION_BUS_ADDRESS name the private buses (restored afterwards).
// Code under test makes its own connections to them (the libnm back-end via
// qx::wifi::makeNMBackend(), libsecret per call).
//
// The scenario (JSON; SSIDs as hex so that any byte can pass):
//   {"devices": [{"name": "wlan0", "type": "wifi"|"ethernet", "state": 30}],
//    "aps": [{"dev": "wlan0", "name": "ap0", "ssid_hex": "...", "bssid": "00:11:..",
//             "freq": 2437, "strength": 80, "flags": 1, "wpa": 256, "rsn": 256}],
//    "connections": [{"name": "home", "uuid": "...", "type": "wifi"|"ethernet",
//             "ssid_hex": "...", "key_mgmt": "wpa-psk", "proto": ["rsn"], "wep_idx": 0,
//             "interface": "wlan0", "priority": 0, "metric": 100, "ipv4": "auto",
//             "addresses": ["198.18.1.10/24"],
//             "proxy": {"auto": true, "pac_url": "...", "browser_only": false},
//             "secrets": {"802-11-wireless-security": {"psk": "..."}}}],
//    "active": [{"dev": "wlan0", "conn": "home", "ap": "ap0", "address": "198.18.0.10/24"}],
//    "primary": "wlan0",
//    "dhcp": {"wlan0": {"dhcp_lease_time": "3600", "expiry": "1700003600"}},
//    "networks": {"<ssid hex or profile id>": {"lease": 600, "address": "198.18.0.20/24"}},
//    "wireless_enabled": true}
// NetworkManager is python3-dbusmock's template as extended in
// nm_template.py, which answers as NetworkManager 1.42 was seen to: a join
// is ACTIVATING, gets its lease ("lease" 0: none, the join stays
// unfinished) and then is ACTIVATED; checkpoints refuse DISCONNECT_NEW_DEVICES
// with a device list and a device already in one, roll back to the saved
// profiles (deleting new ones) and by themselves at the time-out; Update
// replaces the settings and refuses ipv4 "manual" without addresses.
// nm_fixture.py adds Device.Wireless ActiveAccessPoint and LastScan (a
// RequestScan that sets LastScan), Device Dhcp4Config / Ip4Config and a
// no-op Reapply, and connection GetSecrets in NetworkManager's own shape.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qxtest {

class DbusWorld {
public:
    struct Options {
        bool networkManager = true;
        bool keyring = true;
    };
    // Null when the tools are missing or something did not come up; then
    // reason() (static) says why.
    static std::unique_ptr<DbusWorld> start(const nlohmann::json &scenario, Options options);
    static std::unique_ptr<DbusWorld> start(const nlohmann::json &scenario) { return start(scenario, Options{}); }
    static const std::string &reason();
    ~DbusWorld();

    const std::string &systemBus() const { return systemAddress_; }
    const std::string &sessionBus() const { return sessionAddress_; }
    const std::string &dir() const { return dir_; }
    // The environment for a child process that should see this world.
    std::vector<std::string> childEnv() const;

    // Runs nm_fixture.py with these arguments; its stdout, or none on failure.
    std::optional<std::string> nm(const std::vector<std::string> &args) const;
    // The recorded calls of METHOD on the mock object PATH (their arguments).
    nlohmann::json calls(const std::string &path, const std::string &method) const;
    void setProperty(const std::string &path, const std::string &iface, const std::string &name,
                     const std::string &type, const std::string &value) const;

    // Runs a program with this world's environment (extra: more NAME=VALUE);
    // exit status (-1 when it could not run or overran `seconds`), output.
    struct Result {
        int status = -1;
        std::string out, err;
    };
    Result run(const std::vector<std::string> &argv, const std::vector<std::string> &extra = {},
               int seconds = 60) const;

    DbusWorld(const DbusWorld &) = delete;
    DbusWorld &operator=(const DbusWorld &) = delete;

private:
    DbusWorld() = default;
    bool startBus(const char *type, std::string &address, pid_t &pid);
    bool startKeyring();
    bool startMock(const nlohmann::json &scenario);

    std::string dir_;
    std::string systemAddress_, sessionAddress_;
    pid_t systemBusPid_ = -1, sessionBusPid_ = -1, mockPid_ = -1, keyringPid_ = -1;
    std::map<std::string, std::optional<std::string>> savedEnv_;
    void *sharedSession_ = nullptr;  // GDBusConnection of g_bus_get(SESSION)
};

// Hex of raw bytes, for scenario SSIDs.
std::string hex(const std::string &bytes);

}  // namespace qxtest
