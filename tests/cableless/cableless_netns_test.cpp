// SPDX-License-Identifier: Apache-2.0
// End to end in network namespaces made here: the printer's namespace holds
// its setup server (198.18.7.1:443, the setup network) and its user-network
// address (198.18.0.2); qxnet runs in a namespace of its own with no route
// out, and python3-dbusmock's NetworkManager plays its Wi-Fi.
#include "dbus_fixture.h"
#include "nm_world.h"
#include "netns/netns_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Runs the qxnet program's cableless setup as a separate process, against a simulated printer and
// a mocked NetworkManager. The single test joins two namespaces by two bridges, writes a
// preferences file for qxnet and a configuration for the simulator, and starts the printer. It
// then runs qxnet on a second thread while the main thread watches the mock for the join. The
// program's output, the recorded D-Bus calls and the printer's counters are compared after that
// thread has ended. A machine that cannot provide namespaces or the D-Bus world skips the test.
const std::string kMgr = qxtest::kNMManager;

TEST(CablelessNetns, SetupRunsToThePrinterFoundOnTheUsersNetwork) {
    std::string why;
    if (!qxtest::canUseNetns(why)) GTEST_SKIP() << why;
    auto world = qxtest::DbusWorld::start(qxtest::cablelessScenario("198.18.0.1/24"));
    if (!world) GTEST_SKIP() << qxtest::DbusWorld::reason();

    // Declared before the printer process and so destroyed after it: the simulator object goes
    // first, then the namespaces it uses.
    qxtest::NetnsLab lab;
    std::string host = lab.addNamespace("h"), printerNs = lab.addNamespace("p");
    std::string setupNet = lab.addBridge("s"), userNet = lab.addBridge("u");
    ASSERT_FALSE(host.empty() || printerNs.empty() || setupNet.empty() || userNet.empty());
    ASSERT_TRUE(lab.connect(host, "wl0", "198.18.7.2/24", setupNet));
    ASSERT_TRUE(lab.connect(printerNs, "ap0", "198.18.7.1/24", setupNet));
    ASSERT_TRUE(lab.connect(host, "wl1", "198.18.0.1/24", userNet));
    ASSERT_TRUE(lab.connect(printerNs, "lan0", "198.18.0.2/24", userNet));

    std::string config = world->dir() + "/config";
    std::system(("mkdir -p " + config + "/qxnet").c_str());
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before qxnet reads it.
    std::ofstream(config + "/qxnet/preferences.json") << R"({"CableLessPrinterAddress": "198.18.7.1"})";
    std::string printerConfig = world->dir() + "/printer.json";
    std::ofstream(printerConfig) << json{{"printers",
                                          {{{"address", "198.18.0.2"},
                                            {"netns", printerNs},
                                            {"scanMs", 0},
                                            {"nics", {{{"wireless", true}, {"mac", "02:51:58:00:01:01"},
                                                       {"ip", "198.18.0.2"}}}},
                                            {"accessPoints", {{{"ssid", "HomeNet"}, {"bssid", "02:aa:00:00:00:01"},
                                                               {"security", "wpa2"}}}},
                                            {"setup", {{"address", "198.18.7.1"}, {"port", 443}}}}}}}
                                         .dump();
    qxtest::SimProcess printer;
    std::string error;
    ASSERT_TRUE(printer.start({"--config", printerConfig}, error)) << error;

    const char *dir = std::getenv("QXNET_BIN_DIR");
    std::string qxnet = std::string(dir ? dir : ".") + "/qxnet";
    qxtest::DbusWorld::Result r;
    // The command blocks until qxnet ends, so it needs its own thread for the mock to be polled
    // meanwhile. It writes r by reference: r must not be read before run.join().
    std::thread run([&] {
        r = world->run({"/usr/sbin/ip", "netns", "exec", host, qxnet, "cableless", "setup"},
                       {"XDG_CONFIG_HOME=" + config, "QXNET_WIFI_BACKEND=nm"}, 240);
    });
    // The mock's join gives the setup network's lease before it is done.
    bool joined = qxtest::joinedSetupNetwork(*world);
    // Join before the first ASSERT: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable calls std::terminate.
    run.join();
    ASSERT_TRUE(joined) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("printer found at 198.18.0.2 on your network"), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(world->calls(kMgr, "ActivateConnection").empty());  // back on HomeNet
    EXPECT_EQ(world->calls(kMgr, "CheckpointDestroy").size(), 1u);
    std::vector<std::string> stats;
    ASSERT_TRUE(printer.stats(stats));
    EXPECT_NE(stats[0].find("complete=1,0x1 setup=done"), std::string::npos) << stats[0];
}

}  // namespace
