// SPDX-License-Identifier: Apache-2.0
// qxnet against hostile printers (127.0.100.5x): Ctrl-C (SIGINT) and SIGTERM
// end every command with exit status 130 and hand the printer back; a
// failed device-ID read is reported with its own status.
#include "cli/cli_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using qxclitest::spawn;
using qxclitest::waitEnd;

class CliHostile : public testing::Test {
protected:
    static void SetUpTestSuite() {
        sim_ = new qxtest::SimProcess;
        ok_ = qxclitest::startSimulator(*sim_, R"({"scanMs": 60000, "enableLANDelayMs": 600000, "printers": [
            {"address": "127.0.100.50", "faults": "tcp-silent"},
            {"address": "127.0.100.51"},
            {"address": "127.0.100.52", "faults": "silent"},
            {"address": "127.0.100.53", "faults": "trickle=2000ms"},
            {"address": "127.0.100.54", "faults": "mute=0x30"},
            {"address": "127.0.100.55", "nccFaults": "refuse-occupancy"},
            {"address": "127.0.100.56", "faults": "no-tcp"},
            {"address": "127.0.100.57", "faults": "keep-session", "nccFaults": "stall-result,keep-occupancy"}]})");
    }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(ok_); }
    // Datagrams and TCP requests the printer at `address` received so far.
    static uint64_t trafficOf(const std::string &address) {
        std::vector<std::string> lines;
        sim_->stats(lines);
        for (const auto &l : lines)
            if (l.rfind("stats " + address + " ", 0) == 0) {
                auto udp = l.find("udp="), tcp = l.find("tcp=");
                return std::stoull(l.substr(udp + 4)) + (tcp == std::string::npos ? 0 : std::stoull(l.substr(tcp + 4)));
            }
        return 0;
    }
    static qxtest::SimProcess *sim_;
    static bool ok_;
};
qxtest::SimProcess *CliHostile::sim_ = nullptr;
bool CliHostile::ok_ = false;

TEST_F(CliHostile, EveryCommandEndsWith130) {
    struct Case {
        std::vector<std::string> args;
        int signal;
    };
    const Case cases[] = {
        {{"show", "127.0.100.50"}, SIGINT},                        // reply never comes
        {{"show", "127.0.100.53"}, SIGINT},                        // reply trickles
        {{"set", "127.0.100.50", "wireless.ssid=Home"}, SIGINT},
        {{"ap-search", "127.0.100.51"}, SIGINT},                   // the printer scans for a minute
        {{"enable-lan", "127.0.100.51", "0"}, SIGTERM},            // read-back that never shows it
        {{"reset", "127.0.100.50", "--settings"}, SIGINT},
        {{"discover", "--host", "127.0.100.52"}, SIGINT},         // search window
        {{"--json", "show", "127.0.100.52"}, SIGTERM},             // UDP retries
    };
    for (const Case &c : cases) {
        std::string what;
        for (auto &a : c.args) what += a + " ";
        std::string printer;
        for (auto &a : c.args)
            if (a.rfind("127.", 0) == 0) printer = a;
        uint64_t before = trafficOf(printer);
        pid_t pid = spawn(c.args);
        // Once the printer has heard from it, the command is under way (its
        // signal handlers are set before it sends); then on into its wait.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (trafficOf(printer) == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        kill(pid, c.signal);
        EXPECT_EQ(waitEnd(pid), 130) << what;
    }
    // The interrupted AP search and enable-lan left the printer free.
    pid_t pid = spawn({"show", "127.0.100.51"});
    EXPECT_EQ(waitEnd(pid), 0) << "the printer is still held";
}

std::string slurp(const char *path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The simulator's count of TCP requests to `address`, or -1.
long tcpRequests(qxtest::SimProcess &sim, const std::string &address) {
    std::vector<std::string> lines;
    if (!sim.stats(lines)) return -1;
    for (const auto &l : lines)
        if (l.rfind("stats " + address + " ", 0) == 0) return std::stol(l.substr(l.find("tcp=") + 4));
    return -1;
}

TEST_F(CliHostile, APSearchEndsAtOnceUnlessThePrinterIsBusy) {
    char err[] = "/tmp/qxnet-cli-err-XXXXXX";
    close(mkstemp(err));
    // A refused connection is not tried again, and the printer's side is named.
    EXPECT_EQ(waitEnd(spawn({"ap-search", "127.0.100.56"}, nullptr, err)), 1);
    std::string text = slurp(err);
    EXPECT_NE(text.find("error 13008"), std::string::npos) << text;
    EXPECT_NE(text.find("the printer refused"), std::string::npos) << text;
    EXPECT_EQ(text.find("this computer"), std::string::npos) << text;
    // A busy printer is tried for the budget given, then reported busy.
    EXPECT_EQ(waitEnd(spawn({"ap-search", "--busy-wait", "2", "127.0.100.55"}, nullptr, err)), 1);
    text = slurp(err);
    EXPECT_NE(text.find("error 13011"), std::string::npos) << text;
    EXPECT_EQ(waitEnd(spawn({"ap-search", "--busy-wait", "-1", "127.0.100.55"})), 2);
    std::remove(err);
}

TEST_F(CliHostile, APSearchInterruptedWhileBusyOrStalledReleasesThePrinter) {
    char err[] = "/tmp/qxnet-cli-err-XXXXXX";
    close(mkstemp(err));
    // Ctrl-C while a busy printer is tried again.
    pid_t pid = spawn({"ap-search", "127.0.100.55"}, nullptr, err);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(pid, SIGINT);
    EXPECT_EQ(waitEnd(pid, 10), 130);
    EXPECT_NE(slurp(err).find("qxnet: interrupted"), std::string::npos) << "not the hard stop: " << slurp(err);

    // Ctrl-C while the printer sits on the AP search result (the fourth
    // request on the stream), its occupancy outliving the session.
    const long before = tcpRequests(*sim_, "127.0.100.57");
    ASSERT_GE(before, 0);
    pid = spawn({"ap-search", "127.0.100.57"}, nullptr, err);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (tcpRequests(*sim_, "127.0.100.57") < before + 4 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, SIGINT);
    EXPECT_EQ(waitEnd(pid, 10), 130);
    EXPECT_NE(slurp(err).find("qxnet: interrupted"), std::string::npos) << slurp(err);
    EXPECT_EQ(waitEnd(spawn({"show", "127.0.100.57"}, nullptr, err)), 0) << "the printer is still held: " << slurp(err);
    std::remove(err);
}

TEST_F(CliHostile, FailedDeviceIDReadKeepsItsStatus) {
    // The printer answers the search but never its device ID.
    char path[] = "/tmp/qxnet-cli-out-XXXXXX";
    close(mkstemp(path));
    EXPECT_EQ(waitEnd(spawn({"--json", "show", "127.0.100.54"}, path), 60), 1);
    std::ifstream in(path);
    std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path);
    EXPECT_NE(doc.find("\"status\": 10004"), std::string::npos) << doc;
}

}  // namespace
