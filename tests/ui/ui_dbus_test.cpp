// SPDX-License-Identifier: Apache-2.0
// The distributed signal on a private session bus that the test starts:
// across two threads of this process and across two processes.
#include <qxnet/ui.hpp>

#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace qx;

namespace {

// Set up and torn down by the environment below. A process ID of 0 means that no bus was started.
std::string gDir;
pid_t gBus = 0;

class PrivateBus : public ::testing::Environment {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/qxnet-bus-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        gDir = tmpl;
        std::ofstream(gDir + "/bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << gDir << "/bus.sock</listen><auth>EXTERNAL</auth>\n"
               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        gBus = fork();
        if (gBus == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the test
            execlp("dbus-daemon", "dbus-daemon", "--nofork", ("--config-file=" + gDir + "/bus.conf").c_str(),
                   (char *)nullptr);
            // Reached only when the daemon could not be executed. _exit leaves without running the
            // exit handlers copied from the test process.
            _exit(127);
        }
        const std::string sock = gDir + "/bus.sock";
        // The socket file appearing is the sign that the daemon is up. The loop also ends when the
        // time is used up, so the file is checked once more afterwards.
        for (int i = 0; i < 3000 && access(sock.c_str(), F_OK) != 0; ++i) usleep(10000);  // up to 30 s
        ASSERT_EQ(access(sock.c_str(), F_OK), 0) << "dbus-daemon did not start";
        // Has to be set before the first use of the session bus in this process; the peer
        // processes started later inherit it.
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + sock).c_str(), 1);
    }
    void TearDown() override {
        // The guard matters: kill with 0 would signal the test's own process group, and with the
        // -1 of a failed fork every process it may reach.
        if (gBus > 0) {
            kill(gBus, SIGTERM);
            // Waits until the daemon has gone before its directory is deleted.
            waitpid(gBus, nullptr, 0);
        }
        if (!gDir.empty()) std::system(("rm -rf '" + gDir + "'").c_str());
    }
};

// Registered while globals are initialised, so it is in place before the tests run. GoogleTest
// takes ownership of the object.
const auto *gEnv = ::testing::AddGlobalTestEnvironment(new PrivateBus);

// Observers are called only while this thread runs the main context, so waiting means iterating
// it. The iteration does not block, which lets the deadline be noticed, and the condition is asked
// one last time after it.
template <class Pred>
bool spinUntil(Pred pred) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred() && std::chrono::steady_clock::now() < end) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

// QXNET_BIN_DIR must be set in the environment, as a string cannot be built from a null pointer.
std::string peer() { return std::string(std::getenv("QXNET_BIN_DIR")) + "/tests/ui/distributed_peer"; }

}  // namespace

TEST(DistributedBus, AcrossTwoThreads) {
    ASSERT_TRUE(distributedUsesSessionBus());
    std::vector<std::string> got;
    uint64_t t = 0;
    addDistributedObserver([&](const std::string &o, const DistributedUserInfo &i) { got.push_back(o + "/" + i.at("k")); },
                           kTMLXSearchAPsCompleteNotification, &t);
    std::thread([] {
        // Posted first and under another object name. The exact comparison below would show it if
        // the observer's filter let it through.
        postDistributedNotify("Other", {{"k", "x"}});
        postDistributedNotify(kTMLXSearchAPsCompleteNotification, {{"k", "worker"}});
    }).join();
    EXPECT_TRUE(spinUntil([&] { return !got.empty(); }));
    EXPECT_EQ(got, std::vector<std::string>{std::string(kTMLXSearchAPsCompleteNotification) + "/worker"});
    // The observer refers to local variables and must be gone before they are.
    removeDistributedObserver(t);
}

TEST(DistributedBus, AcrossTwoProcesses) {
    // This process posts, the peer hears it.
    FILE *p = popen((peer() + " listen Hello").c_str(), "r");
    ASSERT_TRUE(p);
    char line[256] = {};
    // Waiting for this line ensures that the peer is subscribed before the post; a signal sent
    // earlier would be lost.
    ASSERT_TRUE(fgets(line, sizeof line, p));
    EXPECT_STREQ(line, "ready\n");
    postDistributedNotify("Hello", {{"k", "test"}});
    // Blocks until the peer reports the signal or gives up and closes its output.
    ASSERT_TRUE(fgets(line, sizeof line, p));
    EXPECT_STREQ(line, "got Hello k=test\n");
    EXPECT_EQ(pclose(p), 0);

    // The peer posts, this process hears it.
    std::string got;
    uint64_t t = 0;
    addDistributedObserver([&](const std::string &o, const DistributedUserInfo &i) { got = o + "/" + i.at("k"); },
                           "FromPeer", &t);
    // The peer has already exited when this returns. Its signal waits on the connection until the
    // loop below dispatches it.
    EXPECT_EQ(std::system((peer() + " post FromPeer").c_str()), 0);
    EXPECT_TRUE(spinUntil([&] { return !got.empty(); }));
    EXPECT_EQ(got, "FromPeer/peer");
    removeDistributedObserver(t);
}
