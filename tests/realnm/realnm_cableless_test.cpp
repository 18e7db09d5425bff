// SPDX-License-Identifier: Apache-2.0
// The cableless setup against the real daemon with only the radio stood in
// for: the Wi-Fi stand-in back-end (its join activates a wired profile on
// w0) and the air (real_nm.h), which puts the home network or the
// printer's setup network on the wire as the daemon's active profile says.
// The printer simulator serves its setup server at 198.18.61.1:443 on the
// setup network and answers TMLX at 198.18.60.2 on the home network once it
// has been handed the home network.
//
// Every row starts its own daemon; afterwards the home profile must be
// active with its address and no profile made by the setup may be left.
// The rows as run are printed at the end (exit status, seconds from the start
// to qxnet's exit and to the check of the home network, final state).
#include "real_nm.h"
#include "cups/cups_world.h"
#include "netns/netns_fixture.h"
#include "platform/wifi/wifi_backend.h"

#include <qxnet/cableless_setup.hpp>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace std::chrono_literals;
using nlohmann::json;
using qxtest::RealNM;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kSetupSSID = "Vorel_qx_SN0001_QX100";
const std::string kPrinterMAC = "02:51:58:00:01:01";

struct RowRecord {
    std::string row;
    int exit;
    double seconds, homeAt;
    std::string final;
};
std::vector<RowRecord> gRows;

std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class RealNMCableless : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        bool skip = false;
        nm = RealNM::start({.air = true}, why, skip);
        if (!nm && skip) GTEST_SKIP() << why;
        ASSERT_TRUE(nm) << why;
        standin = nm->dir() + "/standin.json";
        writeStandin(true);
        config = nm->dir() + "/config";
        ::mkdir(config.c_str(), 0700);
        ::mkdir((config + "/qxnet").c_str(), 0700);
        std::ofstream(config + "/qxnet/preferences.json")
            << json{{"CableLessPrinterAddress", "198.18.61.1"}, {"CableLessRollbackTimeout", 20}}.dump();
    }
    void TearDown() override {
        qxnet.reset();
        printer.reset();
        nm.reset();
    }

    void writeStandin(bool printerInRange) {
        json nets = json::array({{{"ssid", "HomeNet"},
                                  {"bssid", "02:AA:00:00:00:01"},
                                  {"security", 4},
                                  {"password", "home-key-1"},
                                  {"strength", 80},
                                  {"channel", 6}}});
        if (printerInRange)
            nets.push_back({{"ssid", kSetupSSID}, {"bssid", kPrinterMAC}, {"security", 0}, {"strength", 70},
                            {"channel", 1}});
        std::ofstream(standin) << json{{"device", "w0"}, {"networks", nets}}.dump();
    }

    // The printer in setup mode; `setupFaults` for its setup server,
    // `tmlxFaults` for its TMLX side.
    void startPrinter(const std::string &setupFaults = "", const std::string &tmlxFaults = "",
                      const std::vector<std::string> &extra = {}) {
        json setup = {{"address", "198.18.61.1"}, {"port", 443}};
        if (!setupFaults.empty()) setup["faults"] = setupFaults;
        json p = {{"address", "198.18.60.2"},
                  {"netns", nm->printerNs()},
                  {"scanMs", 0},
                  {"serial", "SN0001"},
                  {"nics", {{{"wireless", true}, {"mac", kPrinterMAC}, {"ip", "198.18.60.2"}}}},
                  {"accessPoints", {{{"ssid", "HomeNet"}, {"bssid", "02:aa:00:00:00:01"}, {"security", "wpa2"}}}},
                  {"setup", setup}};
        if (!tmlxFaults.empty()) p["faults"] = tmlxFaults;
        const std::string file = nm->dir() + "/printer.json";
        std::ofstream(file) << json{{"printers", {p}}}.dump();
        printer = std::make_unique<qxtest::SimProcess>();
        std::string error;
        std::vector<std::string> args = {"--config", file};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(printer->start(args, error)) << error;
    }

    void startSetup(const std::vector<std::string> &extra = {}, const std::vector<std::string> &env = {}) {
        std::vector<std::string> argv = {"ip", "netns", "exec", nm->hostNs(), qxtest::binPath("qxnet"), "--debug",
                                         "cableless", "setup"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        qxnet = std::make_unique<qxtest::Proc>();
        started = Clock::now();
        std::vector<std::string> vars = {"QXNET_WIFI_BACKEND=standin", "QXNET_WIFI_STANDIN=" + standin,
                                         "QXNET_SECRET_BACKEND=none", "XDG_CONFIG_HOME=" + config,
                                         "DBUS_SESSION_BUS_ADDRESS=unix:path=" + nm->dir() + "/no-session-bus"};
        vars.insert(vars.end(), env.begin(), env.end());
        ASSERT_TRUE(qxnet->start(argv, nm->env(vars),
                                 nm->dir() + "/qxnet.out", nm->dir() + "/qxnet.err"));
    }
    std::string out() const { return readFile(nm->dir() + "/qxnet.out"); }
    std::string err() const { return readFile(nm->dir() + "/qxnet.err"); }

    // Waits until the debug log has entered `scope` `nth` times.
    bool reached(const std::string &scope, size_t nth = 1) {
        return RealNM::waitFor([&] { return count(err(), ">> " + scope) >= nth || !qxnet->running(); }, 200s) &&
               count(err(), ">> " + scope) >= nth;
    }

    // Waits for qxnet's end, then for the network to settle; records the row.
    int finish(const std::string &row, std::chrono::seconds limit = 300s) {
        auto st = qxnet->wait(limit);
        if (!st) {
            qxnet->signal(SIGKILL);
            st = qxnet->wait(10s);
        }
        const int status = st.value_or(-1);
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        const bool home = nm->homeIsBack(120s);
        const double homeAt = std::chrono::duration<double>(Clock::now() - started).count();
        std::string left;
        for (const auto &p : nm->profiles())
            if (p != "HomeNet") left += " +" + p;
        std::string final = (home ? "HomeNet " + nm->address() : "home NOT back (" + nm->activeProfile() + ")") +
                            (left.empty() ? ", no setup profile left" : "," + left);
        gRows.push_back({row, status, seconds, homeAt, final});
        EXPECT_TRUE(home) << final << "\n" << out() << err().substr(err().size() > 6000 ? err().size() - 6000 : 0);
        EXPECT_TRUE(left.empty()) << final;
        return status;
    }

    std::unique_ptr<RealNM> nm;
    std::unique_ptr<qxtest::SimProcess> printer;
    std::unique_ptr<qxtest::Proc> qxnet;
    std::string standin, config;
    Clock::time_point started;
};

// ---- the controller in this process: the lease wait ----

// The join returns once the daemon has the setup network's lease (the
// daemon reports ACTIVATED only after DHCP): that lease is new to the wait.
TEST_F(RealNMCableless, LeaseWaitSeesTheSetupNetworksLease) {
    auto backend = qx::wifi::makeStandinBackend(standin);
    ASSERT_TRUE(backend);
    qx::wifi::setBackend(backend);
    auto controller = qx::setupConnectionOnCableLess::init();
    qx::setupConnectionOnCableLess::Timing t;
    t.leaveMinimum = 0ms;
    t.leaseWait = 30s;
    t.rollbackTimeoutSeconds = 120;
    controller->setTiming(t);
    EXPECT_TRUE(controller->changeNetworkConnection(kSetupSSID, qx::kCLSLeave)) << nm->log();
    EXPECT_EQ(nm->activeProfile(), kSetupSSID);
    EXPECT_EQ(nm->address().rfind("198.18.61.", 0), 0u) << nm->address();
    EXPECT_TRUE(controller->holdsCheckpoint());
    EXPECT_TRUE(controller->isDHCPLeaseStartAndWaitAtInterface("w0"));
    EXPECT_TRUE(controller->changeNetworkConnection(std::nullopt, qx::kCLSReturn));
    EXPECT_FALSE(controller->holdsCheckpoint());
    controller.reset();
    qx::wifi::setBackend(nullptr);
    backend.reset();
    EXPECT_TRUE(nm->homeIsBack(60s));
    EXPECT_EQ(nm->profiles(), std::vector<std::string>{"HomeNet"});
}

// ---- the whole command ----

TEST_F(RealNMCableless, SetupRunsToPrinterFound) {
    startPrinter();
    startSetup();
    EXPECT_EQ(finish("success"), 0) << out() << err();
    EXPECT_NE(out().find("printer found at 198.18.60.2"), std::string::npos) << out();
    std::vector<std::string> stats;
    ASSERT_TRUE(printer->stats(stats));
    EXPECT_NE(stats[0].find("complete=1,0x1 setup=done"), std::string::npos) << stats[0];
}

// --add-queue: the setup ends with a print queue for the printer at its new
// address, on a private cupsd beside qxnet; the printer's IPP side is an
// ippeveprinter (the simulator's --ipp).
TEST_F(RealNMCableless, SetupWithAddQueueEndsWithTheQueue) {
    std::string why;
    if (!qxtest::haveCups(why)) GTEST_SKIP() << why;
    qxtest::Cupsd cupsd;
    ASSERT_TRUE(cupsd.start(nm->hostNs(), nm->dir() + "/cupsd", qxtest::CupsPolicy::Open, why)) << why;
    startPrinter("", "", {"--ipp"});
    startSetup({"--add-queue"}, {"CUPS_SERVER=" + cupsd.socket()});
    EXPECT_EQ(finish("success, --add-queue"), 0) << out() << err();
    EXPECT_NE(out().find("printer found at 198.18.60.2 on your network\nadded queue QX_1000_SN0001 for "
                         "ipp://198.18.60.2/ipp/print"),
              std::string::npos)
        << out();
    auto list = nm->run({"ip", "netns", "exec", nm->hostNs(), qxtest::binPath("qxnet"), "--json", "queue", "list"},
                        {"CUPS_SERVER=" + cupsd.socket()});
    ASSERT_EQ(list.status, 0) << list.out << list.err;
    json queues = json::parse(list.out)["queues"];
    ASSERT_EQ(queues.size(), 1u) << list.out;
    EXPECT_EQ(queues[0]["name"], "QX_1000_SN0001");
    EXPECT_EQ(queues[0]["deviceURI"], "ipp://198.18.60.2/ipp/print");
}

// The printer takes the settings, and its setup server dies before it
// answers the complete setting: the hand-over counts as done (the goal was
// reached), the computer goes home, and the printer, gone too, is not found.
TEST_F(RealNMCableless, SetupServerDiesAfterTheHandOver) {
    // Request 15 is the hand-over's complete setting, after the printer took
    // the settings (7 requests read the MAC, 8 hand over).
    startPrinter("drop@15");
    startSetup();
    std::vector<std::string> stats;
    ASSERT_TRUE(RealNM::waitFor(
        [&] { return !qxnet->running() || (printer->stats(stats) && stats[0].find("https=15 ") != std::string::npos); },
        200s));
    printer->stop();
    EXPECT_EQ(finish("setup server dies after the hand-over"), 0) << out() << err();
    EXPECT_NE(out().find("was not seen on it within 60 s"), std::string::npos) << out() << err();
}

TEST_F(RealNMCableless, SetupNetworkGivesNoLease) {
    ASSERT_TRUE(nm->dhcp("setup", false));
    startPrinter();
    startSetup();
    EXPECT_EQ(finish("the setup network gives no lease"), 1) << out() << err();
}

// Killed after the leave step, while the daemon holds the checkpoint: the
// daemon's time-out (CableLessRollbackTimeout, 20 s) brings the home
// network back, and the setup profile goes with the rollback.
TEST_F(RealNMCableless, KilledAfterTheLeaveStep) {
    startPrinter("delay=1000ms");
    startSetup();
    ASSERT_TRUE(reached("getMacAddressFromPrinter"));
    ASSERT_EQ(nm->activeProfile(), kSetupSSID);
    qxnet->signal(SIGKILL);
    EXPECT_EQ(finish("SIGKILL after the leave step"), 128 + SIGKILL);
}

// A new setup at once after a killed one: it rolls back the checkpoint the
// killed run left (the daemon refuses a second one on the device) and runs
// to the end.
TEST_F(RealNMCableless, NewSetupAfterAKilledOne) {
    startPrinter("delay=1000ms");
    startSetup();
    ASSERT_TRUE(reached("getMacAddressFromPrinter"));
    qxnet->signal(SIGKILL);
    ASSERT_TRUE(qxnet->wait(30s));
    printer.reset();
    startPrinter();
    startSetup();
    EXPECT_EQ(finish("a new setup at once after SIGKILL"), 0) << out() << err();
    EXPECT_NE(out().find("printer found at 198.18.60.2"), std::string::npos) << out() << err();
}

// Ctrl-C in each step: exit 130 once the network is back.
struct CtrlC {
    const char *step;
    const char *scope;
    size_t nth;
    const char *setupFaults;
    const char *tmlxFaults;
    bool printerInRange;
};

class RealNMCtrlC : public RealNMCableless, public ::testing::WithParamInterface<CtrlC> {};

TEST_P(RealNMCtrlC, NetworkComesBack) {
    const CtrlC &c = GetParam();
    writeStandin(c.printerInRange);
    startPrinter(c.setupFaults, c.tmlxFaults);
    const bool returning = std::string(c.step) == "return";
    startSetup();
    if (returning) {
        // The way back waits on a DHCP server that is off until Ctrl-C; the
        // rollback then finds it on again.
        ASSERT_TRUE(reached("setupConnectPrinter"));
        ASSERT_TRUE(nm->dhcp("home", false));
    }
    ASSERT_TRUE(reached(c.scope, c.nth)) << err();
    qxnet->signal(SIGINT);
    if (returning) {
        ASSERT_TRUE(nm->dhcp("home", true));
    }
    EXPECT_EQ(finish(std::string("Ctrl-C in ") + c.step), 130) << out() << err();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RealNMCtrlC,
    ::testing::Values(CtrlC{"scan", "scanForCableLessSSID", 1, "", "", false},
                      CtrlC{"leave", "changeNetworkConnection:connectionMode:", 1, "", "", true},
                      CtrlC{"mac", "getMacAddressFromPrinter", 1, "delay=1000ms", "", true},
                      CtrlC{"hand over", "setupConnectPrinter", 1, "delay=1000ms", "", true},
                      CtrlC{"return", "changeNetworkConnection:connectionMode:", 2, "", "", true},
                      CtrlC{"confirm", "findPrinterByMAC", 1, "", "silent", true}),
    [](const auto &info) {
        std::string n = info.param.step;
        for (auto &ch : n)
            if (ch == ' ') ch = '_';
        return n;
    });

class RowTable : public ::testing::Environment {
public:
    void TearDown() override {
        if (gRows.empty()) return;
        std::printf("\n| row | exit | exit at (s) | home checked at (s) | final state |\n|---|---|---|---|---|\n");
        for (const auto &r : gRows)
            std::printf("| %s | %d | %.1f | %.1f | %s |\n", r.row.c_str(), r.exit, r.seconds, r.homeAt,
                        r.final.c_str());
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (geteuid() != 0) {
        std::printf("skipped: a real NetworkManager in namespaces needs root\n");
        return 77;
    }
    ::testing::AddGlobalTestEnvironment(new RowTable);
    return RUN_ALL_TESTS();
}
