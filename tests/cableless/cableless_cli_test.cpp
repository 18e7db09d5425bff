// SPDX-License-Identifier: Apache-2.0
// qxnet cableless against the simulator's setup server on 127.0.70.40.
#include "netns/netns_fixture.h"

#include <qxnet/cableless.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using nlohmann::json;

namespace {

// One finished qxnet run. exit stays -1 unless the process ended normally. doc() parses with
// exceptions off, so output that is not JSON gives a discarded value, not a throw from the parser.
struct Result {
    int exit = -1;
    std::string out, err;
    json doc() const { return json::parse(out, nullptr, false); }
};

// Runs qxnet with `args` and `input` on standard input.
Result qxnet(const std::vector<std::string> &args, const std::string &input = "") {
    // Writable arrays, because mkstemp() puts the real file name over the XXXXXX in place.
    char in[] = "/tmp/qxnet-cl-in-XXXXXX", out[] = "/tmp/qxnet-cl-out-XXXXXX", err[] = "/tmp/qxnet-cl-err-XXXXXX";
    // mkstemp() also creates and opens each file; only the names are needed here, as the shell
    // opens the files again.
    for (char *p : {in, out, err}) close(mkstemp(p));
    // The temporary stream is destroyed at the end of this statement, so the input is on disk
    // before the command starts.
    std::ofstream(in) << input;
    const char *dir = std::getenv("QXNET_BIN_DIR");
    std::string cmd = std::string(dir ? dir : ".") + "/qxnet";
    // Single quotes keep each argument one shell word, so an argument must not contain a single
    // quote itself.
    for (const auto &a : args) cmd += " '" + a + "'";
    cmd += " <" + std::string(in) + " >" + out + " 2>" + err;
    Result r;
    int st = std::system(cmd.c_str());
    r.exit = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    auto slurp = [](const char *p) {
        std::stringstream s;
        s << std::ifstream(p).rdbuf();
        return s.str();
    };
    r.out = slurp(out);
    r.err = slurp(err);
    for (char *p : {in, out, err}) std::remove(p);
    return r;
}

// gtest builds a new fixture for each test, so a key stored by one test is not there in the next.
class CablelessCli : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim.start({"--base", "127.0.70.40", "--setup", "--setup-port", "8443", "--scan-ms", "0"}, error))
            << error;
    }
    qxtest::SimProcess sim;
    // Must agree with the --base and --setup-port values given in SetUp().
    const std::string address = "127.0.70.40:8443";
};

TEST_F(CablelessCli, GetSetMacCancel) {
    Result get = qxnet({"--json", "cableless", "get", "--address", address});
    ASSERT_EQ(get.exit, 0) << get.err;
    json doc = get.doc();
    EXPECT_EQ(doc["success"], true);
    EXPECT_EQ(doc["version"], "0x111");
    EXPECT_EQ(doc["steps"].size(), 7u);
    EXPECT_EQ(doc["settings"]["ssid"], "QX-Direct");
    EXPECT_EQ(doc["settings"]["passKey"], "********");
    // Searches the whole output, not just the passKey field, so the key showing up anywhere else
    // fails too.
    EXPECT_EQ(get.out.find("direct-pass"), std::string::npos);

    // A key from standard input, never on the command line.
    // The debug log masks it too.
    Result set = qxnet({"--json", "--debug", "cableless", "set", "direct=1", "passKey=-", "--address", address},
                       "a-new-direct-key\n");
    ASSERT_EQ(set.exit, 0) << set.err;
    EXPECT_EQ(set.doc()["steps"].back(), "complete setting (2, 0x2)");
    EXPECT_EQ(set.out.find("a-new-direct-key"), std::string::npos);
    // Proves that the debug log was written at all; without it, the search for secrets below would
    // also pass on an empty log.
    EXPECT_NE(set.err.find("set document"), std::string::npos);
    for (const char *secret : {"a-new-direct-key", "61CA90F2BF0920D01E8C21B8D41E4318"})
        EXPECT_EQ(set.err.find(secret), std::string::npos) << secret;
    // Reads the key back unmasked. It must equal the input line without its newline, which shows
    // that set stored it and did not just report success.
    Result shown = qxnet({"--json", "cableless", "get", "--show-secrets", "--address", address});
    EXPECT_EQ(shown.doc()["settings"]["passKey"], "a-new-direct-key");

    Result mac = qxnet({"--json", "cableless", "mac", "--address", address});
    // Compares the whole object: mac must return the bssid and no other setting.
    EXPECT_EQ(mac.doc()["settings"], json({{"bssid", "02:00:00:00:01:01"}}));
    Result cancel = qxnet({"cableless", "cancel", "--address", address});
    EXPECT_EQ(cancel.exit, 0) << cancel.err;

    std::vector<std::string> stats;
    ASSERT_TRUE(sim.stats(stats));
    // No network was handed over by these commands; a completed setup leaves complete=1,0x1 here
    // instead, as the next test checks.
    EXPECT_NE(stats[0].find("complete=0,0x0"), std::string::npos) << stats[0];
}

TEST_F(CablelessCli, SetupAgainstAServerAtAnAddress) {
    // No Wi-Fi here: the network to hand over must be named.
    EXPECT_EQ(qxnet({"cableless", "setup", "--address", address}).exit, 2);
    // The password goes in through standard input, and the output must not repeat it.
    Result setup = qxnet({"--json", "cableless", "setup", "--address", address, "--ssid", "home-net",
                          "--password-stdin"},
                         "my-home-pass\n");
    ASSERT_EQ(setup.exit, 0) << setup.err;
    EXPECT_EQ(setup.doc()["success"], true);
    EXPECT_EQ(setup.out.find("my-home-pass"), std::string::npos);
    std::vector<std::string> stats;
    ASSERT_TRUE(sim.stats(stats));
    EXPECT_NE(stats[0].find("complete=1,0x1 setup=done"), std::string::npos) << stats[0];
}

TEST_F(CablelessCli, UsageErrorsAndAnUnreachableServer) {
    // Exit status 2 means a usage error, 1 a failed exchange. The simulator is running, so a 2
    // here comes from the arguments: a bad value, an unknown setting, a short key, a port above
    // 65535, a setting given to get, and an unknown command.
    for (auto args : std::vector<std::vector<std::string>>{
             {"cableless", "set", "direct=3", "--address", "127.0.70.40:8443"},
             {"cableless", "set", "colour=red", "--address", "127.0.70.40:8443"},
             {"cableless", "set", "passKey=short", "--address", "127.0.70.40:8443"},
             {"cableless", "get", "--address", "127.0.70.40:99999"},
             {"cableless", "get", "ssid=x", "--address", "127.0.70.40:8443"},
             {"cableless", "reboot", "--address", "127.0.70.40:8443"}}) {
        EXPECT_EQ(qxnet(args).exit, 2) << args[2];
    }
    // Another address than the simulator's. The arguments are valid, so this is exit 1, with JSON
    // on standard output and the failed step named on standard error.
    Result down = qxnet({"--json", "cableless", "get", "--address", "127.0.70.41:8443"});
    EXPECT_EQ(down.exit, 1);
    EXPECT_EQ(down.doc()["success"], false);
    EXPECT_NE(down.err.find("at step \"version\""), std::string::npos) << down.err;
}

// A mode-0 exchange hands the printer the user's network: it leaves setup
// mode and answers TMLX at its address with that network's SSID and key.
TEST(CablelessHandover, PrinterJoinsTheNetworkItWasGiven) {
    char path[] = "/tmp/qxnet-cl-cfg-XXXXXX";
    close(mkstemp(path));
    std::ofstream(path) << R"({"printers": [{"address": "127.0.70.50", "ssid": "factory-net", "psk": "factory-pass",
                                "scanMs": 0, "setup": {"port": 8443}}]})";
    qxtest::SimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.start({"--config", path}, error)) << error;
    // The file can go once start() has returned, so the simulator must have read it by then.
    std::remove(path);
    EXPECT_EQ(qxnet({"--json", "show", "127.0.70.50"}).exit, 1);  // silent while in setup mode

    auto exchange = qx::connectPrinter::initConnectPrinterWithAddress(0x7F004632, qx::kCLSModeSetupNetwork, 8443);
    auto delegate = std::make_shared<qx::ConnectPrinterDelegate>();
    // Empty until the delegate is called, which keeps "no answer yet" apart from an answer of
    // false.
    std::optional<bool> result;
    delegate->CompleteNCCParameterToPrinter = [&](bool ok) { result = ok; };
    exchange->setDelegate(delegate);
    exchange->NCCParameterToPrinterWithGetVersionInfo("home-net", "my-home-pass", true);
    // The callback arrives while this loop runs. ASSERT, because reading the optional below needs
    // a value; after 30 seconds without one the test stops here.
    ASSERT_TRUE(qx::runMainContextUntil([&] { return result.has_value(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(*result);

    // The same printer that gave exit 1 before the exchange must answer now, and with the
    // handed-over network instead of factory-net.
    Result show = qxnet({"--json", "show", "127.0.70.50", "--show-secrets"});
    ASSERT_EQ(show.exit, 0) << show.err;
    EXPECT_NE(show.out.find("\"home-net\""), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("\"my-home-pass\""), std::string::npos) << show.out;
    std::vector<std::string> stats;
    ASSERT_TRUE(sim.stats(stats));
    EXPECT_NE(stats[0].find("complete=1,0x1 setup=done"), std::string::npos) << stats[0];
}

}  // namespace
