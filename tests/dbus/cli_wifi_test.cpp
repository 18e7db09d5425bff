// SPDX-License-Identifier: Apache-2.0
// qxnet wifi and qxnet ap-search --auto against the NetworkManager mock, and
// a simulated printer on loopback (127.0.60.x).
#include "dbus_fixture.h"
#include "cli/cli_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

using nlohmann::json;
using qxtest::hex;

namespace {

// Holds spaces and a shell command substitution, so the key matches only if it travels as plain
// data; a shell that expanded it would change the text the tests look for.
const std::string kPSK = "home $(touch /tmp/qx) pass";
// The length is given so that the string is exactly these 10 bytes: four letters, ESC, three
// characters, BEL and 0xff. The last byte is not valid UTF-8, which JSON output has to cope with.
const std::string kOdd = std::string("Evil\x1b[2J\x07\xff", 10);

using qxclitest::qxnetPath;

// The SSID is passed in hex because it may hold bytes that a JSON string cannot carry, as kOdd
// does. The flags, wpa and rsn values are what qxnet derives the security from: HomeNet with 1, 0
// and 0x100 is expected as WPA2 personal.
json ap(const char *name, const std::string &ssid, const char *bssid, unsigned flags, unsigned wpa, unsigned rsn,
        int strength) {
    return {{"dev", "wlan0"}, {"name", name}, {"ssid_hex", hex(ssid)}, {"bssid", bssid}, {"flags", flags},
            {"wpa", wpa}, {"rsn", rsn}, {"strength", strength}};
}

// Builds the mock's state: one Wi-Fi device, three access points and the remembered connections. A
// joined scenario needs rememberHome as well, because the active entry refers to the connection
// named "home".
json scenario(bool joined, bool rememberHome = true) {
    json s;
    s["devices"] = {{{"name", "wlan0"}}};
    // The strengths 70, 60 and 20 fix the order the scan test expects, with HomeNet first and the
    // odd SSID last.
    s["aps"] = {ap("home", "HomeNet", "00:11:22:33:44:01", 1, 0, 0x100, 70),
                ap("cafe", "Cafe", "00:11:22:33:44:02", 0, 0, 0, 60), ap("odd", kOdd, "00:11:22:33:44:03", 1, 0x100, 0x100, 20)};
    s["connections"] = json::array();
    if (rememberHome)
        s["connections"].push_back({{"name", "home"}, {"uuid", "33333333-0000-0000-0000-000000000001"},
                                    {"ssid_hex", hex("HomeNet")}, {"key_mgmt", "wpa-psk"},
                                    {"secrets", {{"802-11-wireless-security", {{"psk", kPSK}}}}}});
    // Cafe is remembered without key management or secrets, so a choice of Cafe has no key to
    // report.
    s["connections"].push_back({{"name", "cafe"}, {"uuid", "33333333-0000-0000-0000-000000000002"}, {"ssid_hex", hex("Cafe")}});
    if (joined) s["active"] = {{{"dev", "wlan0"}, {"conn", "home"}, {"ap", "home"}, {"address", "198.18.0.10/24"}}};
    return s;
}

// Each test calls start() with a scenario of its own, so it can shape the NetworkManager state
// before the mock comes up; qxnet() then runs the program inside that world.
class CliWifi : public ::testing::Test {
protected:
    void start(const json &sc) {
        world = qxtest::DbusWorld::start(sc, {true, false});
        if (!world) GTEST_SKIP() << qxtest::DbusWorld::reason();
    }
    qxtest::DbusWorld::Result qxnet(std::vector<std::string> args, std::vector<std::string> env = {}) {
        args.insert(args.begin(), qxnetPath());
        // With the secret backend set to none, the key the tests look for is the one stored in the
        // scenario's connection.
        env.push_back("QXNET_SECRET_BACKEND=none");
        return world->run(args, env, 120);
    }
    std::unique_ptr<qxtest::DbusWorld> world;
};

TEST_F(CliWifi, OverviewKnownAndScan) {
    start(scenario(true));
    auto r = qxnet({"wifi"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("wlan0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("joined to \"HomeNet\", channel 6, WPA2 personal"), std::string::npos) << r.out;
    auto j = json::parse(qxnet({"--json", "wifi"}).out, nullptr, false);
    EXPECT_EQ(j["backend"], "nm");
    EXPECT_EQ(j["interfaces"][0]["ssid"], "HomeNet");
    EXPECT_EQ(j["interfaces"][0]["securityClass"], 3);

    // The result goes to standard output and the debug log to standard error, so the two are
    // searched for the key separately. Without --show-secrets the result must not hold it; with
    // the option the result shows it, but the log still must not.
    r = qxnet({"--debug", "wifi", "known"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("HomeNet"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(kPSK), std::string::npos);
    r = qxnet({"--debug", "wifi", "known", "--show-secrets"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(kPSK), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(kPSK), std::string::npos) << "the debug log shows a password";
    // Proves that logging was really on. With an empty log the check above would pass without
    // showing anything.
    EXPECT_NE(r.err.find(">> "), std::string::npos) << "no debug log";

    r = qxnet({"--json", "wifi", "scan"});
    ASSERT_EQ(r.status, 0) << r.err;
    j = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;  // also with the SSID that is not UTF-8
    ASSERT_EQ(j["networks"].size(), 3u);
    EXPECT_EQ(j["networks"][0]["ssid"], "HomeNet");  // strongest first
    // Control bytes and the invalid 0xff come out as readable text such as \x1b, four ordinary
    // characters, so the JSON stays valid.
    EXPECT_EQ(j["networks"][2]["ssid"], "Evil\\x1b[2J\\x07\\xff");
    r = qxnet({"wifi", "scan"});
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "raw control bytes on the terminal";
    // One call for each of the two scans above: both the JSON and the text form ask for a new
    // scan, while the overview and the known list ask for none.
    EXPECT_EQ(world->calls("/org/freedesktop/NetworkManager/Devices/wlan0", "RequestScan").size(), 2u);
    // An unknown subcommand is a usage error with exit code 2, apart from code 1 for an operation
    // that failed.
    EXPECT_EQ(qxnet({"wifi", "bogus"}).status, 2);
}

// NetworkManager without a Wi-Fi device (its radio switch on, no
// hardware), a Wi-Fi profile bound to no interface.
TEST_F(CliWifi, NoWifiDevice) {
    json s = scenario(false);
    // Replacing the device also means emptying the access points, since those built by scenario()
    // belong to wlan0. The two connections stay, so there are still profiles to list.
    s["devices"] = {{{"name", "eth0"}, {"type", "ethernet"}}};
    s["aps"] = json::array();
    start(s);
    auto r = qxnet({"wifi"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("no Wi-Fi device"), std::string::npos) << r.out;
    // A missing device must not be reported as a radio that is off; in the JSON the radio is
    // therefore null, neither on nor off.
    EXPECT_EQ(r.out.find("radio off"), std::string::npos) << r.out;
    EXPECT_TRUE(json::parse(qxnet({"--json", "wifi"}).out, nullptr, false)["radio"].is_null());
    r = qxnet({"wifi", "known"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("HomeNet"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Cafe"), std::string::npos) << r.out;
    auto j = json::parse(qxnet({"--json", "wifi", "known"}).out, nullptr, false);
    ASSERT_EQ(j["networks"].size(), 2u) << j.dump();
    EXPECT_TRUE(j["networks"][0]["interface"].is_null());
}

// Does not use the CliWifi fixture, as that one starts its world with the mock. Having no Wi-Fi is
// an answer and not an error, hence exit code 0; the second run selects the "none" backend through
// the environment.
TEST(CliWifiNone, NoNetworkManager) {
    auto world = qxtest::DbusWorld::start({}, {false, false});
    if (!world) GTEST_SKIP() << qxtest::DbusWorld::reason();
    auto r = world->run({qxnetPath(), "wifi"}, {"QXNET_SECRET_BACKEND=none"}, 60);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("No Wi-Fi"), std::string::npos) << r.out;
    r = world->run({qxnetPath(), "--json", "wifi", "known"}, {"QXNET_WIFI_BACKEND=none"}, 60);
    EXPECT_EQ(json::parse(r.out, nullptr, false)["backend"], "none") << r.out;
}

// Adds simulated printers, shared by the whole suite, to the NetworkManager world that each test
// starts for itself. What a test applies to a printer therefore remains for the tests after it.
class CliAPAuto : public CliWifi {
protected:
    static void SetUpTestSuite() {
        sim_ = new qxtest::SimProcess;
        // The SSIDs and BSSIDs repeat those in scenario(), so that the computer and the printers
        // see the same networks. The first printer has its wireless on; the other two have it off
        // and differ in lanSwitch, which decides whether --enable-wireless can turn it on.
        ok_ = qxclitest::startSimulator(*sim_, R"({"scanMs": 100, "printers": [
            {"address": "127.0.60.2", "model": "QX 1000", "serial": "HOST1",
             "accessPoints": [
               {"ssid": "HomeNet", "bssid": "00:11:22:33:44:01", "security": "wpa2", "signal": 70, "channel": 6},
               {"ssid": "Cafe", "bssid": "00:11:22:33:44:02", "security": "none", "signal": 80, "channel": 1},
               {"ssid": "Other", "bssid": "00:11:22:33:44:09", "security": "wpa", "signal": 30, "channel": 11}]},
            {"address": "127.0.60.3", "serial": "HOST2", "wireless": "off", "lanSwitch": false,
             "accessPoints": [{"ssid": "HomeNet", "bssid": "00:11:22:33:44:01", "security": "wpa2"}]},
            {"address": "127.0.60.4", "serial": "HOST3", "wireless": "off",
             "accessPoints": [{"ssid": "HomeNet", "bssid": "00:11:22:33:44:01", "security": "wpa2"}]}]})");
    }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
    }
    // The simulator is started in the static setup, which only records the outcome; checking it
    // here makes each test fail clearly instead of talking to printers that are not there.
    void SetUp() override { ASSERT_TRUE(ok_); }
    static qxtest::SimProcess *sim_;
    static bool ok_;
};
qxtest::SimProcess *CliAPAuto::sim_ = nullptr;
bool CliAPAuto::ok_ = false;

TEST_F(CliAPAuto, CurrentNetworkWithItsStoredKey) {
    start(scenario(true));
    auto r = qxnet({"--json", "ap-search", "127.0.60.2", "--auto"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    json j = json::parse(r.out, nullptr, false);
    EXPECT_EQ(j["reason"], "current");
    // The printer hears Cafe at 80 and HomeNet at 70, so signal strength does not decide: the
    // network the computer is on comes first.
    EXPECT_EQ(j["choice"]["ssid"], "HomeNet");
    EXPECT_EQ(j["choice"]["key"], "********");

    // The dry run goes as far as building the settings to send, key included, so it is here that
    // the key could slip into the output or the debug log; both must show the mask instead.
    r = qxnet({"--json", "--debug", "ap-search", "127.0.60.2", "--auto", "--apply", "--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    j = json::parse(r.out, nullptr, false);
    EXPECT_EQ(j["set"]["dryRun"], true) << r.out;
    EXPECT_EQ(j["set"]["send"]["wireless"]["ssid"], "HomeNet") << r.out;
    EXPECT_EQ(j["set"]["send"]["wireless"]["wpa_psk"], "********") << r.out;
    EXPECT_EQ(r.out.find(kPSK), std::string::npos) << "the dry run shows the key";
    EXPECT_EQ(r.err.find(kPSK), std::string::npos) << "the debug log shows the key";

    r = qxnet({"ap-search", "127.0.60.2", "--auto"});
    EXPECT_NE(r.out.find("Why: the printer sees the network this computer is on"), std::string::npos) << r.out;
}

TEST_F(CliAPAuto, PrinterWithItsWirelessInterfaceOff) {
    start(scenario(true));
    // Never "nothing to change": the settings differ, the interface is off.
    auto r = qxnet({"ap-search", "127.0.60.3", "--auto", "--apply"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out.find("Nothing to change"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("wireless interface of 127.0.60.3 is off"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--enable-wireless"), std::string::npos) << r.err;

    // A dry run first, which leaves the interface off, so the real run below still starts from the
    // state this test is about.
    r = qxnet({"--json", "ap-search", "127.0.60.3", "--auto", "--apply", "--enable-wireless", "--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    json j = json::parse(r.out, nullptr, false);
    EXPECT_EQ(j["set"]["send"]["wireless"]["ifenable"], 1) << r.out;
    EXPECT_EQ(j["set"]["send"]["wireless"]["ssid"], "HomeNet") << r.out;

    // This one changes the simulated printer, and the following show reads the settings back to
    // confirm that both the interface and the network were set.
    r = qxnet({"ap-search", "127.0.60.3", "--auto", "--apply", "--enable-wireless"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    j = json::parse(qxnet({"--json", "show", "127.0.60.3"}).out, nullptr, false);
    EXPECT_EQ(j["settings"]["wireless"]["ifenable"], 1) << j.dump();
    EXPECT_EQ(j["settings"]["wireless"]["ssid"], "HomeNet") << j.dump();

    // A printer that picks its interface by enableLAN: how to switch it.
    r = qxnet({"ap-search", "127.0.60.4", "--auto", "--apply", "--enable-wireless"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("qxnet enable-lan 127.0.60.4 VALUE"), std::string::npos) << r.err;
}

TEST_F(CliAPAuto, OnePreferredNetworkOrNone) {
    start(scenario(false, false));  // not joined; only Cafe remembered
    // The printer sees HomeNet, Cafe and Other, but the computer remembers only Cafe, so exactly
    // one network qualifies and it is taken as the preferred one.
    auto r = qxnet({"--json", "ap-search", "127.0.60.2", "--auto", "--apply", "--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    json j = json::parse(r.out, nullptr, false);
    EXPECT_EQ(j["reason"], "preferred");
    EXPECT_EQ(j["choice"]["ssid"], "Cafe");
    EXPECT_FALSE(j["choice"].contains("key"));
    EXPECT_EQ(j["set"]["send"]["wireless"]["ssid"], "Cafe") << r.out;
    // Drops the first world before the next is built; start() assigns only after the new one is
    // up, so without this both would exist at the same time.
    world.reset();

    start(scenario(false, true));  // HomeNet and Cafe remembered: two qualify
    r = qxnet({"--json", "ap-search", "127.0.60.2", "--auto"});
    ASSERT_EQ(r.status, 0) << r.err;
    j = json::parse(r.out, nullptr, false);
    // With HomeNet and Cafe both remembered and neither joined, no guess is made: the choice is
    // null. The search alone still ends with 0.
    EXPECT_EQ(j["reason"], "none");
    EXPECT_TRUE(j["choice"].is_null());
    // Applying without a choice fails with 1, since there is nothing to send, while --dry-run
    // without --auto is a usage error and gives 2.
    EXPECT_EQ(qxnet({"ap-search", "127.0.60.2", "--auto", "--apply"}).status, 1);
    EXPECT_EQ(qxnet({"ap-search", "127.0.60.2", "--dry-run"}).status, 2);
}

}  // namespace
