// SPDX-License-Identifier: Apache-2.0
// The qxnet binary against simulated printers on loopback (127.0.40.x).
#include "cli/cli_run.h"
#include "netns/netns_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using nlohmann::json;
using namespace qxclitest;

namespace {

// Runs the qxnet binary as a child process and checks its exit status, text and JSON output. The
// `Cli` tests share one simulator process that is started once for the suite, so a setting written
// to a printer by one command is what later commands read back, in the same test or a later one.
// `stats()` turns the simulator's traffic counters into a string, which lets a test prove that a
// command sent nothing. The `CliDemo` tests do without the fixture and run the demo command, under
// a temporary home folder where preferences matter.
class Cli : public testing::Test {
protected:
    // The start result is only stored here. `SetUp` turns it into a failure of each test.
    static void SetUpTestSuite() {
        sim_ = new qxtest::SimProcess;
        // Address .2 serves the LAN switch and reset, .3 the settings tests, and .4 carries the
        // fault that the busy test needs. No printer is given .9, which the not-found test relies
        // on.
        ok_ = startSimulator(*sim_, R"({"printers": [
            {"address": "127.0.40.2", "model": "QX 500", "serial": "CLI1", "extra": {"profile": "wired-only"}},
            {"address": "127.0.40.3", "model": "QX 1000", "serial": "CLI2"},
            {"address": "127.0.40.4", "model": "QX 2000", "serial": "CLI3", "faults": "busy"}]})");
    }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
    }
    // A fatal failure in `SetUp` makes gtest skip the test body, so no body runs against a
    // simulator that did not start.
    void SetUp() override { ASSERT_TRUE(ok_); }

    // UDP datagrams and TCP exchanges the simulator received so far.
    static std::string stats() {
        // The lines are joined into one string so that two snapshots can be compared with a single
        // equality check.
        std::vector<std::string> lines;
        sim_->stats(lines);
        std::string s;
        for (auto &l : lines) s += l + "\n";
        return s;
    }

    // Static because gtest creates a new fixture object for each test, while the process has to
    // outlive them.
    static qxtest::SimProcess *sim_;
    static bool ok_;
};
qxtest::SimProcess *Cli::sim_ = nullptr;
bool Cli::ok_ = false;

}  // namespace

TEST_F(Cli, UsageErrorsExitTwo) {
    // An empty `message` matches any text, since `find("")` returns 0, so the unknown command is
    // only required to produce a usage error. The `--host` case is a range whose end, .2, lies
    // below its start, .9.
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
        // `doc()` parses without exceptions. Output that is not JSON gives a discarded value for
        // which `contains` is false, so the ASSERT below stops the test before the lookup could
        // throw.
        json j = r.doc();
        ASSERT_TRUE(j.contains("error")) << r.out;
        EXPECT_NE(j["error"]["usage"].get<std::string>().find(c.message), std::string::npos) << r.out;
    }
    EXPECT_EQ(qxnet({"--help"}).exit, 0);
    EXPECT_EQ(qxnet({"set", "--help"}).exit, 0);
    EXPECT_NE(qxnet({"set", "--help"}).out.find("wireless.wpa_psk"), std::string::npos);
}

TEST_F(Cli, BadKeysAreRefusedBeforeAnythingIsSent) {
    // The simulator counters are taken before the first command and compared after the last, so
    // one unchanged string covers all five refusals.
    std::string before = stats();
    // Each value breaks one rule: 1234567 has 7 characters where a WPA passphrase needs 8, abcdef
    // has 6 where a WEP key has 5 or 13 characters or 10 or 26 hex digits, 012345678z has the
    // length of a hex key but ends in z, the next has 5 characters with a tab among them, and 256
    // exceeds an IPv4 octet.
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
    // The range covers .2, .3 and .4, so the printer with the busy fault must answer discovery as
    // well, although `show` is refused there.
    ASSERT_EQ(j["printers"].size(), 3u) << r.out;
    // The checks hold for each printer alone, so the order in which answers arrive does not
    // matter.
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
    // Status 1 is a command that was well formed but failed; the usage tests expect 2 for one that
    // was not.
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.doc()["error"]["notFound"].get<std::string>().find("127.0.40.9"), std::string::npos);
}

TEST_F(Cli, ShowSetAndReadBack) {
    Result show = qxnet({"--json", "show", "127.0.40.3", "--capabilities", "--status"});
    ASSERT_EQ(show.exit, 0) << show.err;
    json j = show.doc();
    EXPECT_EQ(j["printer"]["model"], "QX 1000");
    EXPECT_TRUE(j["settings"].contains("wireless")) << show.out;
    // The key is masked unless `--show-secrets` is given, as the last step of this test does.
    EXPECT_EQ(j["settings"]["wireless"]["wpa_psk"], "********");
    EXPECT_TRUE(j["capabilities"].contains("misc"));
    EXPECT_TRUE(j.contains("status"));

    // The dry run comes first on purpose: the real `set` below expects `changed` to be true, which
    // also shows that this run left the printer's settings alone.
    Result dry = qxnet({"--json", "set", "127.0.40.3", "wireless.ssid=CliNet", "wireless.wpa_psk=cli secret 99", "--dry-run"});
    ASSERT_EQ(dry.exit, 0) << dry.err;
    EXPECT_EQ(dry.doc()["send"]["wireless"]["ssid"], "CliNet");
    EXPECT_EQ(dry.out.find("cli secret 99"), std::string::npos);  // masked in the document too
    EXPECT_EQ(dry.out.find("636C6920736563726574203939"), std::string::npos);  // nor as hex

    Result set = qxnet({"--json", "set", "127.0.40.3", "wireless.ssid=CliNet", "wireless.wpa_psk=cli secret 99"});
    ASSERT_EQ(set.exit, 0) << set.err;
    EXPECT_EQ(set.doc()["changed"], true);
    // Writing the SSID the printer already holds must be reported as no change, with the key left
    // out of the command.
    Result again = qxnet({"--json", "set", "127.0.40.3", "wireless.ssid=CliNet"});
    EXPECT_EQ(again.doc()["changed"], false);

    // A new process reads the settings back, so the values cannot come from the memory of the one
    // that wrote them.
    Result back = qxnet({"--json", "show", "127.0.40.3", "--show-secrets"});
    ASSERT_EQ(back.exit, 0);
    EXPECT_EQ(back.doc()["settings"]["wireless"]["ssid"], "CliNet");
    EXPECT_EQ(back.doc()["settings"]["wireless"]["wpa_psk"], "cli secret 99");
}

// The back-ends with heavy libraries are modules opened by the commands that
// use them: from a folder without modules, --help, discover and show run as
// ever, and a command that needs one says which one is missing.
TEST_F(Cli, BackEndModulesOpenOnlyWhenUsed) {
    // A writable array, because `mkdtemp` replaces the X characters in place. The folder stays
    // empty and so offers no module to load.
    char dir[] = "/tmp/qxnet-cli-nomodules-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const char *before = std::getenv("QXNET_MODULE_DIR");
    // The value is copied because the pointer from `getenv` may not survive the `setenv` below.
    // Afterwards `before` is only tested for null.
    const std::string saved = before ? before : "";
    // qxnet inherits the environment of this process, so the change reaches each command run
    // below.
    setenv("QXNET_MODULE_DIR", dir, 1);
    // A back-end chosen in the environment of the test run would otherwise be inherited and could
    // decide what `wifi known` tries to load.
    unsetenv("QXNET_WIFI_BACKEND");
    const std::string missing = "back-end cannot be loaded";
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"--help"},
             {"--json", "discover", "--host", "127.0.40.2-127.0.40.4", "--details"},
             {"--json", "show", "127.0.40.3", "--capabilities"}}) {
        Result r = qxnet(args);
        EXPECT_EQ(r.exit, 0) << args[1] << ": " << r.err;
        EXPECT_EQ(r.err.find(missing), std::string::npos) << args[1] << ": " << r.err;
    }
    // The missing Wi-Fi module is only a message on stderr here and the command still exits 0,
    // unlike `cableless get` and `queue list` below, which exit 1.
    Result wifi = qxnet({"wifi", "known"});
    EXPECT_EQ(wifi.exit, 0) << wifi.err;
    EXPECT_NE(wifi.err.find("the wifi-nm " + missing), std::string::npos) << wifi.err;
    EXPECT_NE(wifi.err.find("qxnet-wifi-nm.so"), std::string::npos) << wifi.err;
    Result get = qxnet({"--json", "cableless", "get", "--address", "127.0.40.9:1"});
    EXPECT_EQ(get.exit, 1) << get.err;
    EXPECT_NE(get.err.find("the https-curl " + missing), std::string::npos) << get.err;
    // In JSON mode the file name of the module is looked for on stdout, while the message itself
    // is on stderr.
    EXPECT_NE(get.out.find("qxnet-https-curl.so"), std::string::npos) << get.out;
    Result queue = qxnet({"queue", "list"});
    EXPECT_EQ(queue.exit, 1) << queue.err;
    EXPECT_NE(queue.err.find("the cups " + missing), std::string::npos) << queue.err;
    // Unset and empty are different states, so the variable is removed when it was not there
    // before. Only EXPECT checks stand between the change and this point, so a failed check does
    // not skip the restore.
    if (before)
        setenv("QXNET_MODULE_DIR", saved.c_str(), 1);
    else
        unsetenv("QXNET_MODULE_DIR");
    rmdir(dir);
}

TEST_F(Cli, BusyPrinterExplainsItself) {
    Result r = qxnet({"show", "127.0.40.4"});
    EXPECT_EQ(r.exit, 1);
    // The same refusal is checked in both forms: as text it gives the number and an explanation on
    // stderr, as JSON it gives the number and the name of the status.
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
    // `aps` refers into `doc`, so the document has to be a named variable that outlives it.
    const json &aps = doc["accessPoints"];
    // With fewer than two entries the loop below would compare nothing and pass.
    ASSERT_GE(aps.size(), 2u) << r.out;
    // Neighbours may have equal signals; only a rise from one entry to the next fails.
    for (size_t i = 1; i < aps.size(); ++i) EXPECT_GE(aps[i - 1]["signal"], aps[i]["signal"]);
}

// HOME and XDG_CONFIG_HOME as they were, at the end of the scope.
class Environment {
public:
    // A variable that is not set gets no entry in the map, which is how the destructor knows to
    // remove it instead of setting it to an empty text.
    Environment() {
        for (const char *name : {"HOME", "XDG_CONFIG_HOME"})
            if (const char *v = std::getenv(name)) saved_[name] = v;
    }
    ~Environment() {
        for (const char *name : {"HOME", "XDG_CONFIG_HOME"}) {
            auto it = saved_.find(name);
            if (it != saved_.end())
                setenv(name, it->second.c_str(), 1);
            else
                unsetenv(name);
        }
    }

private:
    // Holds copies, since the pointers `getenv` returns may become invalid once the test calls
    // `setenv`.
    std::map<std::string, std::string> saved_;
};

// The whole tour, once as text with XDG_CONFIG_HOME unset and once as JSON
// with one set: every step's outcome, the simulated Wi-Fi's stored key never
// in clear, and no preferences written but in the demo's own folder.
TEST(CliDemo, RunsToTheEnd) {
    char home[] = "/tmp/qxnet-demo-home-XXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    const std::string xdg = std::string(home) + "/xdg";
    // Must be constructed before the first `setenv`, or it would save the temporary values as the
    // original ones.
    Environment env;
    setenv("HOME", home, 1);
    unsetenv("XDG_CONFIG_HOME");
    // Each run gets its own base address. The printer is expected at the base plus 3: .23 for this
    // run, and .33 for the JSON run with base .30.
    Result text = qxnet({"demo", "--base", "127.0.150.20"});
    // The folder is named but not created, so if it exists after the run, qxnet made it.
    setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    Result doc = qxnet({"--json", "demo", "--base", "127.0.150.30"});
    // Both checks must come before `remove_all`, which would delete the evidence. The ASSERTs on
    // the runs follow the clean-up, so a failed run does not leave the folder behind.
    EXPECT_FALSE(std::filesystem::exists(std::string(home) + "/.config"));
    EXPECT_FALSE(std::filesystem::exists(xdg));
    std::filesystem::remove_all(home);

    ASSERT_EQ(text.exit, 0) << text.err << text.out;
    EXPECT_NE(text.out.find("\nprinter found at 127.0.150.23 on your network\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Demo complete."), std::string::npos);
    // The private store it names is gone.
    size_t at = text.out.find("/tmp/qxnet-demo.");
    // The dot in the searched text keeps it from matching the test's own home folder, whose name
    // goes on with a hyphen.
    ASSERT_NE(at, std::string::npos) << text.out;
    // Cuts from the start of the path up to the next closing parenthesis. Without one, the length
    // is huge and `substr` stops at the end of the text.
    const std::string store = text.out.substr(at, text.out.find(')', at) - at);
    EXPECT_NE(store.find("/preferences.json"), std::string::npos) << store;
    // Going up twice from preferences.json passes its folder and reaches the folder above, which
    // must be gone as well.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(store).parent_path().parent_path())) << store;
    // Both runs and both streams are searched for the key as text and as hex in upper and lower
    // case.
    for (const Result *r : {&text, &doc})
        for (const char *secret : {"sim home key 7", "732BA3DFEF97EB3F39DED01C9537", "73c5679158e83d836504667cb4c4"}) {
            EXPECT_EQ(r->out.find(secret), std::string::npos) << secret;
            EXPECT_EQ(r->err.find(secret), std::string::npos) << secret;
        }

    ASSERT_EQ(doc.exit, 0) << doc.err << doc.out;
    json j = doc.doc();
    EXPECT_EQ(j["demo"], "complete");
    std::map<std::string, json> steps;
    // Keyed by name, so a repeated step replaces the earlier one and the count below is of
    // distinct names.
    for (const auto &s : j["steps"]) steps[s["step"]] = s;
    // The busy printer step is meant to fail with 1, and the demo as a whole still exits 0.
    const std::map<std::string, int> exits = {
        {"discover", 0},         {"show", 0},           {"set", 0},        {"read back", 0},  {"ap-search", 0},
        {"busy printer", 1},     {"wifi", 0},           {"wifi known", 0}, {"wifi scan", 0},  {"ap-search --auto", 0},
        {"cableless scan", 0},   {"cableless setup", 0}, {"wifi again", 0}};
    // With ippeveprinter installed, also the queue a setup can end with.
    const bool ipp = access("/usr/sbin/ippeveprinter", X_OK) == 0;
    // 13 steps, or 14 with ippeveprinter. This has to come before the lookups below, because
    // `operator[]` adds an entry for a name that is missing.
    EXPECT_EQ(steps.size(), exits.size() + (ipp ? 1 : 0));
    if (ipp) {
        EXPECT_EQ(steps["queue add --dry-run"]["exit"], 0);
        EXPECT_TRUE(steps["queue add --dry-run"]["result"]["printer"]["driverless"].get<bool>());
    }
    // A missing step yields a null value that differs from the expected number, so the check fails
    // with the step's name instead of throwing.
    for (const auto &[name, exit] : exits) EXPECT_EQ(steps[name]["exit"], exit) << name;

    const json &wifi = steps["wifi"]["result"];
    EXPECT_EQ(wifi["backend"], "sim");
    EXPECT_EQ(wifi["interfaces"][0]["ssid"], "HomeNet");
    const json &choice = steps["ap-search --auto"]["result"];
    EXPECT_EQ(choice["reason"], "current");
    EXPECT_EQ(choice["choice"]["ssid"], "HomeNet");
    EXPECT_EQ(choice["choice"]["key"], "********");
    EXPECT_EQ(steps["cableless scan"]["result"]["printers"][0]["cableLessSSID"], "Vorel_qx_QXD0004_QX1000");
    const json &setup = steps["cableless setup"]["result"];
    EXPECT_EQ(setup["success"], true);
    EXPECT_EQ(setup["network"], "HomeNet");
    EXPECT_EQ(setup["printer"]["address"], "127.0.150.33");
    // After the cableless setup the computer must be back on the network it started from.
    EXPECT_EQ(steps["wifi again"]["result"]["interfaces"][0]["ssid"], "HomeNet");
}

TEST(CliDemo, SaysWhereTheSimulatorComesFrom) {
    // The path does not exist, so the command must fail with 1 and name the package that provides
    // the simulator.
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
    // The reset is proved by the value going from 0, confirmed above, back to 1.
    EXPECT_EQ(qxnet({"--json", "show", "127.0.40.2"}).doc()["settings"]["misc"]["enableLAN"], 1);
    // A value that is not a number is a usage error, so 2 and not 1.
    EXPECT_EQ(qxnet({"enable-lan", "127.0.40.2", "lots"}).exit, 2);
}
