// SPDX-License-Identifier: Apache-2.0
// The nmcli fallback join: no shell, the password on standard input only,
// success by exit status, a bounded and cancellable wait.
#include "platform/wifi/wifi_backend.h"

#include <qxnet/util.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

class ToolJoinTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qxnet-nmcli-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // A stand-in tool that records its arguments (one per line, NUL-safe
    // enough for these cases) and its standard input, then exits with `rc`
    // after `sleepSeconds`.
    std::string tool(int rc, int sleepSeconds = 0) {
        std::string path = dir + "/nmcli";
        std::ofstream f(path);
        f << "#!/bin/sh\n"
          << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << dir << "/argv'\n"
          << "cat > '" << dir << "/stdin'\n"
          << "env > '" << dir << "/env'\n";
        if (sleepSeconds) f << "sleep " << sleepSeconds << "\n";
        f << "exit " << rc << "\n";
        f.close();
        chmod(path.c_str(), 0700);
        return path;
    }
    std::string read(const char *name) {
        std::ifstream f(dir + "/" + name);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::string dir;
};

TEST_F(ToolJoinTest, PasswordOnStandardInputOnly) {
    qx::wifi::ToolJoin how{tool(0), 30s, nullptr};
    const std::string pw = "p$(touch x)`id`;'\"|&>*?~\\ \t!";
    const std::string ssid = "Caf\xc3\xa9 $(reboot) ;|\x01";
    EXPECT_TRUE(qx::wifi::joinWithTool(how, "wlan0", ssid, pw));
    EXPECT_EQ(read("argv"), "--wait\n30\n--ask\ndevice\nwifi\nconnect\n" + ssid + "\nifname\nwlan0\n");
    EXPECT_EQ(read("stdin"), pw + "\n");
    EXPECT_EQ(read("env").find(pw), std::string::npos);
    EXPECT_EQ(access((dir + "/x").c_str(), F_OK), -1);
}

TEST_F(ToolJoinTest, NoPasswordNoAskAndEmptyInput) {
    qx::wifi::ToolJoin how{tool(0), 10s, nullptr};
    EXPECT_TRUE(qx::wifi::joinWithTool(how, "wlan0", "00:11:22:33:44:01", std::nullopt));
    EXPECT_EQ(read("argv"), "--wait\n10\ndevice\nwifi\nconnect\n00:11:22:33:44:01\nifname\nwlan0\n");
    EXPECT_EQ(read("stdin"), "");
}

TEST_F(ToolJoinTest, FailureByExitStatusAndRefusedInput) {
    EXPECT_FALSE(qx::wifi::joinWithTool({tool(4), 10s, nullptr}, "wlan0", "Net", std::string("password")));
    // A line break would cut the password short: refused before any run.
    std::remove((dir + "/argv").c_str());
    EXPECT_FALSE(qx::wifi::joinWithTool({tool(0), 10s, nullptr}, "wlan0", "Net", std::string("pass\nword")));
    EXPECT_EQ(access((dir + "/argv").c_str(), F_OK), -1);
    EXPECT_FALSE(qx::wifi::joinWithTool({dir + "/missing", 10s, nullptr}, "wlan0", "Net", std::nullopt));
}

TEST_F(ToolJoinTest, OverrunAndCancelKillTheTool) {
    // The wait is the limit plus a grace of 5 s; a tool that overruns is killed.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(qx::wifi::joinWithTool({tool(0, 60), 1s, nullptr}, "wlan0", "Net", std::nullopt));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 40s);

    std::atomic<bool> cancel{false};
    std::thread t([&] {
        std::this_thread::sleep_for(300ms);
        cancel = true;
    });
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(qx::wifi::joinWithTool({tool(0, 60), 60s, &cancel}, "wlan0", "Net", std::nullopt));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 40s);
    t.join();

    // The process-wide cancel (Ctrl-C in the CLI) ends the reap as well.
    std::thread all([] {
        std::this_thread::sleep_for(300ms);
        qxnet_cancel_all();
    });
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE(qx::wifi::joinWithTool({tool(0, 60), 60s, nullptr}, "wlan0", "Net", std::nullopt));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 40s);
    all.join();
    qxnet_cancel_reset();
}

}  // namespace
