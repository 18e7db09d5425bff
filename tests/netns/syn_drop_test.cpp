// SPDX-License-Identifier: Apache-2.0
// A printer whose TCP handshakes are dropped (a firewall rule in its
// namespace) while it still answers UDP: the session's connect ends within
// the TCP time-out, and the CLI's show within that time-out too.
#include "netns/netns_test.h"

#include <qxnet/tmlx.h>
#include <qxnet/util.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <future>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>


namespace {

const uint8_t kOwner[kTMLXOwnerSize] = {'S', 0, 'Y', 0, 'N', 0};

int count(const char *dir) {
    int n = 0;
    if (DIR *d = opendir(dir)) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') n++;
        closedir(d);
    }
    return n;
}

bool run(const std::vector<std::string> &argv) {
    std::string cmd;
    for (const auto &a : argv) cmd += "'" + a + "' ";
    return std::system((cmd + ">/dev/null 2>&1").c_str()) == 0;
}

class SynDropped : public qxtest::NetnsTest {
protected:
    void SetUp() override {
        NetnsTest::SetUp();
        if (IsSkipped()) return;
        if (!run({"nft", "--version"})) GTEST_SKIP() << "nft is not installed";
        host_ = lab_.addNamespace("h");
        printer_ = lab_.addNamespace("p");
        std::string br = lab_.addBridge("s");
        ASSERT_FALSE(host_.empty() || printer_.empty() || br.empty());
        ASSERT_TRUE(lab_.connect(host_, "eth0", "198.18.9.1/24", br));
        ASSERT_TRUE(lab_.connect(printer_, "eth0", "198.18.9.2/24", br));
        ASSERT_TRUE(run({"ip", "netns", "exec", printer_, "nft", "add", "table", "inet", "qx"}));
        ASSERT_TRUE(run({"ip", "netns", "exec", printer_, "nft", "add", "chain", "inet", "qx", "in",
                         "{ type filter hook input priority 0; }"}));
        ASSERT_TRUE(run({"ip", "netns", "exec", printer_, "nft", "add", "rule", "inet", "qx", "in", "tcp",
                         "dport", "8611", "drop"}));
        startSim(R"({"printers":[{"netns":")" + printer_ +
                 R"(","nics":[{"mac":"02:00:00:00:09:02","ip":"198.18.9.2"}]}]})");
    }
    std::string host_, printer_;
};

TEST_F(SynDropped, SessionConnectEndsWithinTheTimeout) {
    qxStatus st = -1;
    int fds = 0, fdsAfter = 0, tasks = 0, tasksAfter = 0;
    ASSERT_TRUE(lab_.runIn(host_, [&] {
        // Counted over the context's whole life: it keeps a UDP socket of its own.
        fds = count("/proc/self/fd"), tasks = count("/proc/self/task");
        TMLXContext *ctx = nullptr;
        if (TMLXInit(&ctx, qxtest::ipv4("198.18.9.2"), kTMLXPort, kCmdSetPrinter, true) != kStatusOK) return;
        TMLX_SetUDPTimeout(ctx, 1000);
        TMLX_SetTCPTimeout(ctx, 2000);
        // The hang guard runs the start on a worker (of this namespace) and
        // cancels it when it outlives a generous limit.
        std::packaged_task<qxStatus()> start([&] { return TMLX_Session_Start(ctx, kOwner); });
        auto result = start.get_future();
        std::thread worker(std::move(start));
        if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the connect outlived its time-out";
            qxnet_cancel_all();
        }
        worker.join();
        qxnet_cancel_reset();
        st = result.get();
        // The printer still answers by UDP: no session is left on it.
        uint8_t info[4] = {};
        uint32_t size = sizeof info;
        EXPECT_EQ(TMLX_Get_Session_Info(ctx, info, &size), kStatusOK);
        EXPECT_EQ(info[0] << 8 | info[1], 0);
        TMLXTerm(ctx);
        fdsAfter = count("/proc/self/fd"), tasksAfter = count("/proc/self/task");
    }));
    std::printf("%-36s %8s %8s %9s %9s\n%-36s %8d %8d %4d/%-4d %4d/%-4d\n", "fault", "expected", "got", "fds",
                "threads", "SYN dropped", kStatusSocketErr, st, fds, fdsAfter, tasks, tasksAfter);
    EXPECT_EQ(st, kStatusSocketErr);
    EXPECT_EQ(fdsAfter, fds);
    EXPECT_EQ(tasksAfter, tasks);
}

TEST_F(SynDropped, ShowEnds) {
    // The CLI with its default 30 s TCP time-out; the test's own time-out is
    // the hang guard.
    std::string sim = qxtest::simulatorPath();
    std::string cli = sim.substr(0, sim.rfind('/') + 1) + "qxnet";
    // timeout(1) is the hang guard: 124 when it had to stop it.
    std::string cmd = "timeout 120 ip netns exec " + host_ + " " + cli + " show 198.18.9.2 >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 1) << "a library failure";
}

}  // namespace
