// SPDX-License-Identifier: Apache-2.0
// qxnet apply against simulated printers on loopback (127.0.170.x): plan,
// apply, a second apply that plans nothing, what a printer cannot take,
// a printer failing among others, bad files with their line and column,
// keys from the environment and from files never in the output, Ctrl-C.
#include "cli/cli_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

namespace {

using qxclitest::json;
using qxclitest::qxnet;
using qxclitest::Result;

// Tests search whole outputs for this text, so it has to be a string that no ordinary message
// would contain.
constexpr const char *kKey = "fleet-secret-key-42";

// Creates a new file under /tmp and returns its path; the caller has to remove it. mkstemp fills
// in the XXXXXX, and fchmod then sets exactly the mode asked for, because the umask does not apply
// to it.
std::string writeFile(const std::string &text, mode_t mode = 0600) {
    char path[] = "/tmp/qxnet-fleet-XXXXXX";
    int fd = mkstemp(path);
    // ADD_FAILURE records the error and carries on; the ASSERT macros cannot be used in a function
    // that returns a value.
    if (write(fd, text.data(), text.size()) != ssize_t(text.size())) ADD_FAILURE() << "write";
    fchmod(fd, mode);
    close(fd);
    return path;
}

// GoogleTest builds a new fixture object for each test, so sim_ and files_ are not shared between
// tests.
class Apply : public testing::Test {
protected:
    // Printers .2-.4 take the defaults; .5 has no wireless; .6 is held by
    // another computer; .7 answers slowly (for Ctrl-C).
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its simulator.
        ASSERT_TRUE(qxclitest::startSimulator(sim_, R"({"printers": [
            {"address": "127.0.170.2", "model": "QX 1000", "serial": "FL1"},
            {"address": "127.0.170.3", "model": "QX 1000", "serial": "FL2"},
            {"address": "127.0.170.4", "model": "QX 2000", "serial": "FL3"},
            {"address": "127.0.170.5", "model": "QX 500", "serial": "FL4", "extra": {"profile": "wired-only"}},
            {"address": "127.0.170.6", "model": "QX 1000", "serial": "FL5", "nccFaults": "refuse-occupancy"},
            {"address": "127.0.170.7", "model": "QX 1000", "serial": "FL6", "faults": "delay=200ms"}]})"));
        // The last argument replaces a value already in the environment, so the key read from this
        // variable is the one noKeyIn searches for.
        setenv("QXNET_TEST_FLEET_KEY", kKey, 1);
    }
    void TearDown() override {
        // TearDown also runs after an ASSERT has ended the body early, so the key files do not
        // stay behind in /tmp.
        for (auto &f : files_) std::remove(f.c_str());
    }
    // Like writeFile, but notes the path for TearDown. It returns a copy because a later push_back
    // may move the strings in files_.
    std::string file(const std::string &text, mode_t mode = 0600) {
        files_.push_back(writeFile(text, mode));
        return files_.back();
    }
    // Looks at both streams, since an error message could quote the key just as a result could.
    static void noKeyIn(const Result &r) {
        EXPECT_EQ(r.out.find(kKey), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find(kKey), std::string::npos) << r.err;
    }
    qxtest::SimProcess sim_;
    std::vector<std::string> files_;
};

// The pointer leads into doc, so doc must outlive it and stay unchanged; null means that no entry
// has this address.
const json *printerAt(const json &doc, const std::string &address) {
    for (const auto &p : doc["printers"])
        if (p["address"] == address) return &p;
    return nullptr;
}

TEST_F(Apply, PlanApplyThenNothingLeftToPlan) {
    std::string keyFile = file(std::string(kKey) + "\n");
    // The model entry, in lower case, selects .2 and .3, which take both defaults. The serial
    // entry selects .4 and overrides both the SSID and the source of the key. That makes the three
    // planned printers.
    std::string f = file("hosts: [127.0.170.2-127.0.170.4]\n"
                         "defaults:\n"
                         "  wireless.ssid: Floor2\n"
                         "  wireless.wpa_psk: {env: QXNET_TEST_FLEET_KEY}\n"
                         "printers:\n"
                         "  - model: qx 1000\n"
                         "  - serial: FL3\n"
                         "    settings:\n"
                         "      wireless.wpa_psk: {file: " + keyFile + "}\n"
                         "      wireless.ssid: Floor3\n");
    Result plan = qxnet({"--json", "apply", f, "--plan"});
    ASSERT_EQ(plan.exit, 0) << plan.err;
    noKeyIn(plan);
    // Kept in a variable because p3 points into it.
    json d = plan.doc();
    EXPECT_EQ(d["summary"]["planned"], 3);
    const json *p3 = printerAt(d, "127.0.170.4");
    ASSERT_TRUE(p3);
    EXPECT_EQ((*p3)["selector"], "serial FL3");
    // Starts false, so the test also fails when the plan lists no SSID change at all for this
    // printer.
    bool ssid = false;
    for (const auto &c : (*p3)["changes"]) {
        if (c["field"] == "wireless.ssid") ssid = c["new"] == "Floor3";
        if (c["field"] == "wireless.wpa_psk") {
            EXPECT_EQ(c["new"], "********");
        }
    }
    EXPECT_TRUE(ssid) << p3->dump();

    // The plan sent nothing; the apply does, in parallel; then all is right.
    Result before = qxnet({"show", "127.0.170.2", "--show-secrets"});
    // Floor2 is what this printer would now show had the plan been written to it.
    EXPECT_EQ(before.out.find("Floor2"), std::string::npos);
    Result apply = qxnet({"apply", f, "--parallel", "2"});
    ASSERT_EQ(apply.exit, 0) << apply.err << apply.out;
    noKeyIn(apply);
    EXPECT_NE(apply.out.find("3 changed"), std::string::npos) << apply.out;
    // One printer from each entry: .2 got its key from the environment and .4 from the file, and
    // both must end up with the same kKey.
    for (auto [addr, ssidWanted] : {std::pair{"127.0.170.2", "Floor2"}, {"127.0.170.4", "Floor3"}}) {
        Result shown = qxnet({"--json", "show", addr, "--show-secrets"});
        EXPECT_EQ(shown.doc()["settings"]["wireless"]["ssid"], ssidWanted);
        EXPECT_EQ(shown.doc()["settings"]["wireless"]["wpa_psk"], kKey);
    }
    // The file is the same as before, so each printer already holds what it asks for and nothing
    // counts as changed.
    Result again = qxnet({"--json", "apply", f});
    ASSERT_EQ(again.exit, 0) << again.err;
    EXPECT_EQ(again.doc()["summary"]["unchanged"], 3) << again.out;
    EXPECT_EQ(again.doc()["summary"]["changed"], 0);
}

// A printer that cannot take the settings, one that another computer holds
// and an entry that finds no printer fail on their own; the rest is done.
TEST_F(Apply, FailuresStayWithTheirPrinter) {
    // One good entry and four that fail in different ways: .2 takes the SSID, FL4 (.5) has no
    // wireless, FL5 (.6) refuses to be occupied, NOSUCH matches nothing, and .3 is given channel
    // 99. Printer .4 is in the host range but no entry selects it.
    std::string f = file("hosts: [127.0.170.2-127.0.170.6]\n"
                         "defaults: {wireless.ssid: Annex}\n"
                         "printers:\n"
                         "  - address: 127.0.170.2\n"
                         "  - serial: FL4\n"
                         "  - serial: FL5\n"
                         "  - serial: NOSUCH\n"
                         "  - address: 127.0.170.3\n"
                         "    settings: {wireless.ch: 99}\n");
    Result r = qxnet({"--json", "apply", f});
    // Exit 1 means that some printers failed while the run went on; a file that is rejected as a
    // whole gives 2, as the bad-file test expects.
    EXPECT_EQ(r.exit, 1) << r.err;
    json d = r.doc();
    ASSERT_TRUE(d.contains("printers")) << r.out;
    EXPECT_EQ((*printerAt(d, "127.0.170.2"))["result"], "changed");
    const json *wiredOnly = printerAt(d, "127.0.170.5");
    ASSERT_TRUE(wiredOnly);
    EXPECT_EQ((*wiredOnly)["result"], "failed");
    EXPECT_EQ((*wiredOnly)["impossible"][0]["field"], "wireless.ssid");
    const json *held = printerAt(d, "127.0.170.6");
    ASSERT_TRUE(held);
    EXPECT_EQ((*held)["result"], "failed");
    // The refusal shows up as a non-zero status, whereas the settings a printer cannot take are
    // listed under "impossible".
    EXPECT_NE((*held)["status"], 0);
    const json *channel = printerAt(d, "127.0.170.3");
    ASSERT_TRUE(channel);
    EXPECT_EQ((*channel)["result"], "failed") << channel->dump();
    // Searches the whole list as text, so the place of the channel among the entries does not
    // matter.
    EXPECT_NE((*channel)["impossible"].dump().find("accepts only"), std::string::npos) << channel->dump();
    bool notFound = false;
    // This entry has no printer behind it, so it is looked up by its selector text and not by
    // address.
    for (const auto &p : d["printers"]) notFound |= p["selector"] == "serial NOSUCH" && p["result"] == "not found";
    EXPECT_TRUE(notFound) << r.out;
    // Nothing was sent to the printer with the impossible channel.
    Result shown = qxnet({"--json", "show", "127.0.170.3"});
    // The SSID from the defaults was valid for this printer, so its absence shows that one
    // impossible setting holds back the others too.
    EXPECT_NE(shown.doc()["settings"]["wireless"]["ssid"], "Annex");
}

TEST_F(Apply, BadFilesSayWhereAndSendNothing) {
    // Mode 0644 lets group and others read the file, which is what the "chmod 600" case needs.
    std::string looseKey = file(std::string(kKey), 0644);
    struct Case {
        const char *name;
        std::string text;
        std::string expect;  // in the message, after "FILE:LINE:COLUMN: "
        int line;
    } cases[] = {
        {"unknown field", "hosts: [127.0.170.2]\ndefaults:\n  wireless.sssid: X\n", "unknown field 'wireless.sssid'", 3},
        {"bad value", "hosts: [127.0.170.2]\ndefaults:\n  wired.ipmode: SOMETIMES\n", "wired.ipmode", 3},
        {"read-only", "hosts: [127.0.170.2]\ndefaults:\n  misc.firmver: \"9\"\n", "read-only", 3},
        {"syntax", "hosts: [127.0.170.2\ndefaults:\n  wireless.ssid: X\n", "", 0},
        {"inline key", "hosts: [127.0.170.2]\ndefaults:\n  wireless.wpa_psk: " + std::string(kKey) + "\n",
         "--allow-inline-secrets", 3},
        {"unset variable", "hosts: [127.0.170.2]\ndefaults:\n  wireless.wpa_psk: {env: QXNET_NO_SUCH_VAR}\n",
         "QXNET_NO_SUCH_VAR is not set", 3},
        {"key file others may read", "hosts: [127.0.170.2]\ndefaults:\n  wireless.wpa_psk: {file: " + looseKey + "}\n",
         "chmod 600", 3},
        {"two selectors", "hosts: [127.0.170.2]\nprinters:\n  - {serial: FL1, model: QX 1000, settings: {wireless.ssid: X}}\n",
         "exactly one", 3},
        {"unknown key", "hosts: [127.0.170.2]\ndefualts: {wireless.ssid: X}\n", "unknown key 'defualts'", 2},
        {"bad host", "hosts: [127.0.170.300]\ndefaults: {wireless.ssid: X}\n", "not an IPv4 address", 1},
    };
    for (const auto &c : cases) {
        // Adds the case name to each failure message inside the loop.
        SCOPED_TRACE(c.name);
        std::string f = file(c.text);
        Result r = qxnet({"apply", f});
        EXPECT_EQ(r.exit, 2) << r.err;
        EXPECT_NE(r.err.find(f + ":"), std::string::npos) << r.err;
        if (c.line) {
            EXPECT_NE(r.err.find(f + ":" + std::to_string(c.line) + ":"), std::string::npos) << r.err;
        }
        EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
        // Matters most for the inline key case, where the offending line itself holds the key and
        // must not be quoted.
        noKeyIn(r);
    }
    // Nothing reached the printer.
    Result shown = qxnet({"--json", "show", "127.0.170.2"});
    // X is the SSID that several of the files name, among them the one selecting FL1, which is
    // this printer.
    EXPECT_NE(shown.doc()["settings"]["wireless"]["ssid"], "X");
}

TEST_F(Apply, InlineKeyWhenAllowedStaysMaskedAndJsonFromStdin) {
    // The pieces join into one JSON document with the key as a quoted string; the apply command
    // takes it in the same place as YAML.
    std::string f = file(R"({"hosts": ["127.0.170.2"], "defaults": {"wireless.wpa_psk": ")" + std::string(kKey) + R"("}})");
    Result r = qxnet({"--json", "apply", f, "--allow-inline-secrets", "--plan"});
    EXPECT_EQ(r.exit, 0) << r.err;
    noKeyIn(r);
    // There is no "printers" section here; hosts and defaults alone are enough to select the
    // printer.
    EXPECT_EQ(r.doc()["summary"]["printers"], 1);
    // The file name "-" makes apply read the settings from standard input.
    Result viaStdin = qxclitest::qxnetWithInput({"--json", "apply", "-", "--allow-inline-secrets"},
                                                "hosts: [127.0.170.2]\ndefaults: {wireless.wpa_psk: " + std::string(kKey) + "}\n");
    EXPECT_EQ(viaStdin.exit, 0) << viaStdin.err;
    noKeyIn(viaStdin);
    // Counting as changed, not unchanged, also shows that the --plan run above left the key
    // unwritten.
    EXPECT_EQ(viaStdin.doc()["summary"]["changed"], 1) << viaStdin.out;
}

// Ctrl-C while a slow printer is mid-exchange: exit 130, and the printer is
// free for the next computer at once.
TEST_F(Apply, CtrlCReleasesThePrinters) {
    std::string f = file("hosts: [127.0.170.7]\ndefaults: {wireless.ssid: Late}\n");
    // spawn returns while the command is still running, which lets the test signal it midway.
    pid_t pid = qxclitest::spawn({"apply", f});
    // Bounds the wait, so a command that never reaches the printer cannot hang the test; the
    // signal is then sent anyway.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (bool talking = false; !talking && std::chrono::steady_clock::now() < until;) {
        std::vector<std::string> lines;
        sim_.stats(lines);
        // Contact has begun once the line for .7 no longer says "tcp=0". A signal sent earlier
        // could end the command before it had a printer to release.
        for (const auto &l : lines)
            talking |= l.find("127.0.170.7") != std::string::npos && l.find("tcp=0") == std::string::npos;
        if (!talking) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGINT);
    // 130 is 128 plus 2, the number of SIGINT, as shells report it.
    EXPECT_EQ(qxclitest::waitEnd(pid, 30), 130);
    Result next = qxnet({"--json", "apply", f, "--plan"});
    EXPECT_EQ(next.exit, 0) << next.err << next.out;
    // One planned change means that the printer answered and that its SSID is not yet "Late".
    EXPECT_EQ(next.doc()["summary"]["planned"], 1) << next.out;
}

}  // namespace
