// qxnet against hostile printers (127.0.100.5x): Ctrl-C (SIGINT) and SIGTERM
// end every command with exit status 130 and hand the printer back; a
// failed device-ID read is reported with its own status.
#include "netns/netns_fixture.h"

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

std::string binDir() {
    const char *d = std::getenv("QXNET_BIN_DIR");
    return d ? d : ".";
}

// qxnet with `args`; its standard output goes to `out`, its standard error
// to `err`, when given.
pid_t spawn(const std::vector<std::string> &args, const char *out = nullptr, const char *err = nullptr) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0), dup2(null, 1), dup2(null, 2);
        if (out) dup2(open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        if (err) dup2(open(err, O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        std::vector<char *> argv;
        std::string path = binDir() + "/qxnet";
        argv.push_back(path.data());
        for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// Exit status, or -1 when it had not ended after the hang guard (then killed).
int waitEnd(pid_t pid, int guardSeconds = 30) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(guardSeconds);
    int st = 0;
    while (waitpid(pid, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class CliHostile : public testing::Test {
protected:
    static void SetUpTestSuite() {
        char path[] = "/tmp/qxnet-cli-int-XXXXXX";
        close(mkstemp(path));
        std::ofstream(path) << R"({"scanMs": 60000, "enableLANDelayMs": 600000, "printers": [
            {"address": "127.0.100.50", "faults": "tcp-silent"},
            {"address": "127.0.100.51"},
            {"address": "127.0.100.52", "faults": "silent"},
            {"address": "127.0.100.53", "faults": "trickle=2000ms"},
            {"address": "127.0.100.54", "faults": "mute=0x30"},
            {"address": "127.0.100.55", "nccFaults": "refuse-occupancy"},
            {"address": "127.0.100.56", "faults": "no-tcp"},
            {"address": "127.0.100.57", "faults": "keep-session", "nccFaults": "stall-result,keep-occupancy"}]})";
        sim_ = new qxtest::SimProcess;
        std::string err;
        ok_ = sim_->start({"--config", path}, err);
        std::remove(path);
        if (!ok_) std::fprintf(stderr, "simulator: %s\n", err.c_str());
    }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(ok_); }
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
        pid_t pid = spawn(c.args);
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
