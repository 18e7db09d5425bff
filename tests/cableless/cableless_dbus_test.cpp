// SPDX-License-Identifier: Apache-2.0
// qxnet cableless setup against python3-dbusmock's NetworkManager (private
// buses) and the simulator's setup server on 127.0.70.70: the whole setup,
// a failed hand-over, and a killed process, each ending with the user's
// network back or left to NetworkManager's rollback.
#include "dbus_fixture.h"
#include "nm_world.h"
#include "netns/netns_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Plays a whole Wi-Fi setup without a radio: a mocked NetworkManager takes the joins, a simulated
// printer answers the hand-over, and the test supplies the lease that the mock does not. The setup
// blocks while it waits for that lease, so it runs on a second thread or in a forked child while
// the test acts. Afterwards the tests read the recorded D-Bus calls. ActivateConnection,
// CheckpointDestroy and CheckpointRollback together show which way the computer's network was
// given back.
const std::string kMgr = qxtest::kNMManager;
const std::string kDev = kMgr + "/Devices/";
const char *const kSetupSSID = qxtest::kCablelessSetupSSID;

class CablelessDbus : public testing::Test {
protected:
    void SetUp() override { start(true); }
    void start(bool setupLease) {
        world = qxtest::DbusWorld::start(qxtest::cablelessScenario("198.18.0.10/24", setupLease));
        if (!world) GTEST_SKIP() << qxtest::DbusWorld::reason();
        config = world->dir() + "/config";
        std::system(("mkdir -p " + config + "/qxnet").c_str());
        std::ofstream(config + "/qxnet/preferences.json") << R"({"CableLessPrinterAddress": "127.0.70.70:8443"})";
    }
    void startPrinter() {
        std::string path = world->dir() + "/printer.json";
        std::ofstream(path) << R"({"printers": [{"address": "127.0.70.70", "scanMs": 0,
            "nics": [{"wireless": false, "mac": "02:51:58:00:00:01", "ip": "127.0.70.70"},
                     {"wireless": true, "mac": "02:51:58:00:01:01", "ip": "127.0.70.70"}],
            "accessPoints": [{"ssid": "HomeNet", "bssid": "02:aa:00:00:00:01", "security": "wpa2"}],
            "setup": {"port": 8443}}]})";
        std::string error;
        ASSERT_TRUE(printer.start({"--config", path}, error)) << error;
    }
    std::vector<std::string> env() const {
        return {"XDG_CONFIG_HOME=" + config, "QXNET_WIFI_BACKEND=nm"};
    }
    std::string qxnet() const {
        const char *dir = std::getenv("QXNET_BIN_DIR");
        return std::string(dir ? dir : ".") + "/qxnet";
    }
    bool setupJoined() { return qxtest::joinedSetupNetwork(*world); }
    // The connection the computer was last put on.
    std::string lastActivated() {
        json calls = world->calls(kMgr, "ActivateConnection");
        return calls.empty() ? "" : calls.back()[0].get<std::string>();
    }

    // Members are destroyed in reverse order, so the printer goes before the world whose directory
    // holds its configuration.
    std::unique_ptr<qxtest::DbusWorld> world;
    qxtest::SimProcess printer;
    std::string config;
};

TEST_F(CablelessDbus, WholeSetupFindsThePrinterOnTheUsersNetwork) {
    startPrinter();
    qxtest::DbusWorld::Result r;
    std::thread run([&] {
        r = world->run({qxnet(), "--json", "cableless", "setup", "--find-in", "127.0.70.70"}, env(), 200);
    });
    bool joined = setupJoined();
    run.join();
    ASSERT_TRUE(joined);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    json doc = json::parse(r.out, nullptr, false);
    EXPECT_EQ(doc["success"], true);
    EXPECT_EQ(doc["setupSSID"], kSetupSSID);
    EXPECT_EQ(doc["network"], "HomeNet");
    EXPECT_EQ(doc["printer"]["address"], "127.0.70.70");
    EXPECT_EQ(doc["printer"]["mac"], "02:51:58:00:01:01");
    // Back on the user's connection; the checkpoint was taken and dropped.
    EXPECT_NE(lastActivated().find("/Settings/"), std::string::npos);
    json created = world->calls(kMgr, "CheckpointCreate");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0][0], json({kDev + "wlan0"}));
    EXPECT_EQ(created[0][1], 300);
    EXPECT_EQ(created[0][2], 2);
    EXPECT_EQ(world->calls(kMgr, "CheckpointDestroy").size(), 1u);
    EXPECT_TRUE(world->calls(kMgr, "CheckpointRollback").empty());
}

TEST_F(CablelessDbus, ScanListsPrintersInSetupMode) {
    // No printer runs here, so the list comes from the Wi-Fi scan alone; the serial number and
    // model both appear in the SSID.
    auto r = world->run({qxnet(), "--json", "cableless", "scan"}, env(), 120);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out, nullptr, false)["printers"],
              json::parse(R"([{"cableLessSSID": "Vorel_qx_SN0042_QX1000", "serialNumber": "SN0042",
                               "modelName": "QX1000", "MACAddress": "02:51:58:00:01:01"}])"));
}

TEST_F(CablelessDbus, FailedHandOverBringsTheNetworkBack) {
    // No printer answers at the setup address.
    qxtest::DbusWorld::Result r;
    std::thread run([&] { r = world->run({qxnet(), "cableless", "setup"}, env(), 200); });
    bool joined = setupJoined();
    run.join();
    ASSERT_TRUE(joined);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("handing over your network failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("your network is back"), std::string::npos) << r.err;
    json activated = world->calls(kMgr, "ActivateConnection");
    ASSERT_FALSE(activated.empty());  // HomeNet, the remembered connection, once more
    EXPECT_TRUE(world->calls(kMgr, "CheckpointRollback").empty());
    EXPECT_EQ(world->calls(kMgr, "CheckpointDestroy").size(), 1u);
}

TEST_F(CablelessDbus, NoReturnNetworkStaysOnTheSetupNetwork) {
    startPrinter();
    qxtest::DbusWorld::Result r;
    std::thread run([&] { r = world->run({qxnet(), "cableless", "setup", "--no-return-network"}, env(), 200); });
    bool joined = setupJoined();
    run.join();
    ASSERT_TRUE(joined);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(world->calls(kMgr, "ActivateConnection").empty());  // HomeNet not rejoined
    EXPECT_EQ(world->calls(kMgr, "CheckpointDestroy").size(), 1u);  // nothing to roll back later
    EXPECT_TRUE(world->calls(kMgr, "CheckpointRollback").empty());
}

// Starts `qxnet cableless setup` (standard error to `err`, if given) and
// waits until it asked to join the setup network; run with a setup network
// that gives no lease, the join then waits for one.
pid_t startSetupAndWaitForTheJoin(const qxtest::DbusWorld &world, std::vector<std::string> e,
                                  const std::string &bin, const std::string &err = "", size_t joins = 1) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> envp;
        for (auto &x : e) envp.push_back(x.data());
        envp.push_back(nullptr);
        char *argv[] = {const_cast<char *>(bin.c_str()), const_cast<char *>("cableless"),
                        const_cast<char *>("setup"), nullptr};
        int null = open("/dev/null", O_RDWR);
        int errFd = err.empty() ? null : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, 0), dup2(null, 1), dup2(errFd, 2);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    for (int i = 0; i < 600 && pid > 0 && world.calls(kMgr, "AddAndActivateConnection").size() < joins; ++i)
        std::this_thread::sleep_for(100ms);
    return pid;
}

TEST_F(CablelessDbus, CtrlCWhileTheSetupNetworkGivesNoLeaseRollsBackAndExits130) {
    world.reset();
    start(false);
    if (IsSkipped()) return;
    std::vector<std::string> e = world->childEnv();
    for (const auto &x : env()) e.push_back(x);
    const std::string err = world->dir() + "/setup.err";
    pid_t pid = startSetupAndWaitForTheJoin(*world, e, qxnet(), err);
    ASSERT_GT(pid, 0);
    ASSERT_FALSE(world->calls(kMgr, "AddAndActivateConnection").empty());
    std::this_thread::sleep_for(1s);  // into the wait for the lease
    kill(pid, SIGINT);
    int status = -1;
    for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
    if (waitpid(pid, &status, WNOHANG) == 0) {  // hang guard
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "still running 30 s after SIGINT";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    std::ifstream f(err);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The join waits for the lease (ACTIVATED comes after DHCP): the leave
    // step is interrupted, and rolled back.
    EXPECT_NE(text.find("interrupted; your network is as it was"), std::string::npos) << text;
    // The checkpoint of the leave step rolled back: NetworkManager puts the
    // computer back on HomeNet; no join follows that would race it.
    json created = world->calls(kMgr, "CheckpointCreate");
    json rolled = world->calls(kMgr, "CheckpointRollback");
    ASSERT_EQ(created.size(), 1u);
    ASSERT_EQ(rolled.size(), 1u);
    EXPECT_EQ(rolled[0][0].get<std::string>().rfind(kMgr + "/Checkpoint/", 0), 0u) << rolled;
    EXPECT_TRUE(world->calls(kMgr, "CheckpointDestroy").empty());
    EXPECT_TRUE(world->calls(kMgr, "ActivateConnection").empty());
    EXPECT_EQ(world->calls(kMgr, "AddAndActivateConnection").size(), 1u);
    auto active = world->nm({"get", kDev + "wlan0", "org.freedesktop.NetworkManager.Device", "ActiveConnection"});
    ASSERT_TRUE(active);
    auto id = world->nm({"get", json::parse(*active).get<std::string>(),
                         "org.freedesktop.NetworkManager.Connection.Active", "Id"});
    ASSERT_TRUE(id);
    EXPECT_EQ(json::parse(*id), "home");
}

TEST_F(CablelessDbus, KilledProcessLeavesTheRollbackToNetworkManager) {
    world.reset();
    start(false);
    if (IsSkipped()) return;
    std::vector<std::string> e = world->childEnv();
    for (const auto &x : env()) e.push_back(x);
    pid_t pid = startSetupAndWaitForTheJoin(*world, e, qxnet());
    ASSERT_GT(pid, 0);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // The checkpoint stays, with its time-out: NetworkManager rolls back.
    json created = world->calls(kMgr, "CheckpointCreate");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0][1], 300);
    EXPECT_TRUE(world->calls(kMgr, "CheckpointDestroy").empty());
    EXPECT_TRUE(world->calls(kMgr, "CheckpointRollback").empty());

    // A setup started before that time-out rolls the killed one's checkpoint
    // back (NetworkManager takes no second one on the device) and takes its
    // own, which its Ctrl-C rolls back in turn.
    pid = startSetupAndWaitForTheJoin(*world, e, qxnet(), "", 2);
    ASSERT_GT(pid, 0);
    created = world->calls(kMgr, "CheckpointCreate");
    json rolled = world->calls(kMgr, "CheckpointRollback");
    ASSERT_EQ(created.size(), 2u);
    ASSERT_EQ(rolled.size(), 1u);
    EXPECT_EQ(rolled[0][0], kMgr + "/Checkpoint/1");
    auto live = world->nm({"get", kMgr, "org.freedesktop.NetworkManager", "Checkpoints"});
    ASSERT_TRUE(live);
    EXPECT_EQ(json::parse(*live), json({kMgr + "/Checkpoint/2"}));
    kill(pid, SIGINT);
    int status = -1;
    for (int i = 0; i < 300 && waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "still running 30 s after SIGINT";
    }
    rolled = world->calls(kMgr, "CheckpointRollback");
    ASSERT_EQ(rolled.size(), 2u);
    EXPECT_EQ(rolled[1][0], kMgr + "/Checkpoint/2");
    EXPECT_FALSE(std::ifstream(world->dir() + "/run/qxnet/checkpoint.json").good()) << "the record stays";
}

}  // namespace
