// The qxnet binary against simulated printers on loopback (127.0.40.x).
#include "cli/cli_run.h"
#include "netns/netns_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using nlohmann::json;
using namespace qxclitest;

namespace {

class Cli : public testing::Test {
protected:
    static void SetUpTestSuite() {
        sim_ = new qxtest::SimProcess;
        ok_ = startSimulator(*sim_, R"({"printers": [
            {"address": "127.0.40.2", "model": "QX 500", "serial": "CLI1", "extra": {"profile": "wired-only"}},
            {"address": "127.0.40.3", "model": "QX 1000", "serial": "CLI2"},
            {"address": "127.0.40.4", "model": "QX 2000", "serial": "CLI3", "faults": "busy"}]})");
    }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(ok_); }

    // UDP datagrams and TCP exchanges the simulator received so far.
    static std::string stats() {
        std::vector<std::string> lines;
        sim_->stats(lines);
        std::string s;
        for (auto &l : lines) s += l + "\n";
        return s;
    }

    static qxtest::SimProcess *sim_;
    static bool ok_;
};
qxtest::SimProcess *Cli::sim_ = nullptr;
bool Cli::ok_ = false;

}  // namespace

TEST_F(Cli, UsageErrorsExitTwo) {
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--json", "show", "1.2.3"}, "is not a printer"},
        {{"--json", "frobnicate"}, ""},
        {{"--json", "set", "127.0.40.3", "nosuch.field=1"}, "unknown field"},
        {{"--json", "set", "127.0.40.3", "wireless.ssid"}, "FIELD=VALUE"},
        {{"--json", "discover", "--host", "127.0.40.9-127.0.40.2"}, "--host"},
        {{"--json", "reset", "127.0.40.3"}, "--settings or --firmware"},
    };
    for (const auto &c : cases) {
        Result r = qxnet(c.args);
        EXPECT_EQ(r.exit, 2) << r.err;
        json j = r.doc();
        ASSERT_TRUE(j.contains("error")) << r.out;
        EXPECT_NE(j["error"]["usage"].get<std::string>().find(c.message), std::string::npos) << r.out;
    }
    EXPECT_EQ(qxnet({"--help"}).exit, 0);
    EXPECT_EQ(qxnet({"set", "--help"}).exit, 0);
    EXPECT_NE(qxnet({"set", "--help"}).out.find("wireless.wpa_psk"), std::string::npos);
}

TEST_F(Cli, BadKeysAreRefusedBeforeAnythingIsSent) {
    std::string before = stats();
    struct Case {
        const char *assignment, *code;
    } cases[] = {
        {"wireless.wpa_psk=1234567", "error 10002"},
        {"wireless.wep1=abcdef", "error 13101"},
        {"wireless.wep1=012345678z", "error 13102"},
        {"wireless.wep1=ab\tcd", "error 13103"},
        {"wired.ipaddress=10.0.0.256", "IPv4"},
    };
    for (const auto &c : cases) {
        Result r = qxnet({"set", "127.0.40.3", c.assignment});
        EXPECT_EQ(r.exit, 2) << c.assignment;
        EXPECT_NE(r.err.find(c.code), std::string::npos) << r.err;
    }
    EXPECT_EQ(stats(), before);  // no datagram, no exchange
}

TEST_F(Cli, DiscoverByUnicast) {
    Result r = qxnet({"--json", "discover", "--host", "127.0.40.2-127.0.40.4"});
    ASSERT_EQ(r.exit, 0) << r.err;
    json j = r.doc();
    ASSERT_EQ(j["printers"].size(), 3u) << r.out;
    for (const auto &p : j["printers"]) {
        EXPECT_EQ(p["connection"], "LAN");
        EXPECT_TRUE(p["address"].get<std::string>().starts_with("127.0.40."));
        EXPECT_EQ(p["vendor"], "Vorel");
    }
    Result text = qxnet({"discover", "--host", "127.0.40.2"});
    EXPECT_EQ(text.exit, 0);
    EXPECT_NE(text.out.find("127.0.40.2"), std::string::npos);
    EXPECT_NE(text.out.find("QX 500"), std::string::npos);
}

TEST_F(Cli, MissingPrinterIsNotFound) {
    Result r = qxnet({"--json", "show", "127.0.40.9"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.doc()["error"]["notFound"].get<std::string>().find("127.0.40.9"), std::string::npos);
}

TEST_F(Cli, ShowSetAndReadBack) {
    Result show = qxnet({"--json", "show", "127.0.40.3", "--capabilities", "--status"});
    ASSERT_EQ(show.exit, 0) << show.err;
    json j = show.doc();
    EXPECT_EQ(j["printer"]["model"], "QX 1000");
    EXPECT_TRUE(j["settings"].contains("wireless")) << show.out;
    EXPECT_EQ(j["settings"]["wireless"]["wpa_psk"], "********");
    EXPECT_TRUE(j["capabilities"].contains("misc"));
    EXPECT_TRUE(j.contains("status"));

    Result dry = qxnet({"--json", "set", "127.0.40.3", "wireless.ssid=CliNet", "wireless.wpa_psk=cli secret 99", "--dry-run"});
    ASSERT_EQ(dry.exit, 0) << dry.err;
    EXPECT_EQ(dry.doc()["send"]["wireless"]["ssid"], "CliNet");
    EXPECT_EQ(dry.out.find("cli secret 99"), std::string::npos);  // masked in the document too
    EXPECT_EQ(dry.out.find("636C6920736563726574203939"), std::string::npos);  // nor as hex

    Result set = qxnet({"--json", "set", "127.0.40.3", "wireless.ssid=CliNet", "wireless.wpa_psk=cli secret 99"});
    ASSERT_EQ(set.exit, 0) << set.err;
    EXPECT_EQ(set.doc()["changed"], true);
    Result again = qxnet({"--json", "set", "127.0.40.3", "wireless.ssid=CliNet"});
    EXPECT_EQ(again.doc()["changed"], false);

    Result back = qxnet({"--json", "show", "127.0.40.3", "--show-secrets"});
    ASSERT_EQ(back.exit, 0);
    EXPECT_EQ(back.doc()["settings"]["wireless"]["ssid"], "CliNet");
    EXPECT_EQ(back.doc()["settings"]["wireless"]["wpa_psk"], "cli secret 99");
}

TEST_F(Cli, BusyPrinterExplainsItself) {
    Result r = qxnet({"show", "127.0.40.4"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("error 13011"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("another computer"), std::string::npos) << r.err;
    Result j = qxnet({"--json", "show", "127.0.40.4"});
    EXPECT_EQ(j.doc()["error"]["status"], 13011);
    EXPECT_EQ(j.doc()["error"]["name"], "kStatusAlreadyUsed");
}

TEST_F(Cli, APSearchSortedBySignal) {
    Result r = qxnet({"--json", "ap-search", "127.0.40.3"});
    ASSERT_EQ(r.exit, 0) << r.err;
    json doc = r.doc();
    const json &aps = doc["accessPoints"];
    ASSERT_GE(aps.size(), 2u) << r.out;
    for (size_t i = 1; i < aps.size(); ++i) EXPECT_GE(aps[i - 1]["signal"], aps[i]["signal"]);
}

TEST(CliDemo, RunsToTheEnd) {
    Result r = qxnet({"--json", "demo", "--base", "127.0.40.20"});
    ASSERT_EQ(r.exit, 0) << r.err << r.out;
    json j = r.doc();
    EXPECT_EQ(j["demo"], "complete");
    EXPECT_EQ(j["steps"].size(), 6u);
}

TEST(CliDemo, SaysWhereTheSimulatorComesFrom) {
    Result r = qxnet({"--json", "demo", "--simulator", "/nonexistent/qxnet-printer-sim"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.doc()["error"]["problem"].get<std::string>().find("qxnet-printer-sim package"), std::string::npos)
        << r.out;
}

TEST_F(Cli, EnableLANAndFactoryReset) {
    Result lan = qxnet({"--json", "enable-lan", "127.0.40.2", "0"});
    ASSERT_EQ(lan.exit, 0) << lan.err;
    EXPECT_EQ(lan.doc()["enableLAN"], 0);
    EXPECT_EQ(qxnet({"--json", "show", "127.0.40.2"}).doc()["settings"]["misc"]["enableLAN"], 0);
    Result reset = qxnet({"--json", "reset", "127.0.40.2", "--settings"});
    ASSERT_EQ(reset.exit, 0) << reset.err;
    EXPECT_EQ(reset.doc()["reset"], "settings");
    EXPECT_EQ(qxnet({"--json", "show", "127.0.40.2"}).doc()["settings"]["misc"]["enableLAN"], 1);
    EXPECT_EQ(qxnet({"enable-lan", "127.0.40.2", "lots"}).exit, 2);
}
