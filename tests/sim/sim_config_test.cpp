// SPDX-License-Identifier: Apache-2.0
// qxnet-printer-sim run as a process: settings kept in its state file
// across a restart, NCC keys of its config as the library sees them, and
// refused command lines, configs and state files.
#include <qxnet/ncc.h>
#include <qxnet/status.h>
#include <qxnet/tagdoc.h>

#include "netns/netns_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using qxtest::ipv4;
using qxtest::SimProcess;

namespace {

// A scratch folder removed with everything in it.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp writes the unique suffix over the X characters, so the template must be a
        // writable array and cannot be a pointer to a string literal.
        char tmpl[] = "/tmp/qxsim-test.XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    // Creates a file only when there is content for it. Called with a name alone it just composes
    // the path, which is how the first run in SettingsSurviveARestart starts with no state file
    // present.
    std::string file(const std::string &name, const std::string &content = {}) const {
        std::string p = path + "/" + name;
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the path is handed to a simulator.
        if (!content.empty()) std::ofstream(p) << content;
        return p;
    }
    // Names come in readdir order, which is unspecified; a comparison with more than one expected
    // name would have to sort first. Names with a leading dot are left out, and with them the
    // folder's own two entries.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        if (DIR *d = opendir(path.c_str())) {
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.') out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }
};

std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Addresses one simulated printer through the library. It holds only the address record and no
// connection, so it stays usable when the simulator behind the address is stopped and started
// again.
struct Target {
    targetRec rec{};
    explicit Target(const char *address) {
        rec.type = kTargetTypeTMLX;
        rec.tmlx.nicInfo.ipAddr = ipv4(address);
    }
    std::unique_ptr<nccParam> read() {
        auto p = std::make_unique<nccParam>();
        // A non-fatal check, because the fatal ASSERT macros cannot be used in a function that
        // returns a value. After a failure the caller still gets the zero-initialised record.
        EXPECT_EQ(GetNCCParameter(&rec, p.get(), 0), 0);
        return p;
    }
};

// The SSID and admin ID kept for `address` in the state file.
std::pair<std::string, std::string> savedNames(const std::string &statePath, const std::string &address) {
    // The last argument turns parse exceptions off. A missing or half-written file then gives a
    // discarded value and two empty strings, so the caller's comparison fails with a message
    // instead of the test being thrown out of.
    auto doc = nlohmann::json::parse(readFile(statePath), nullptr, false);
    if (doc.is_discarded() || !doc["printers"].contains(address)) return {};
    auto &p = doc["printers"][address];
    std::string ssid;
    // The SSID sits in the section whose id is wireless0, while the admin ID is kept once per
    // printer under misc. Without such a section the SSID stays empty.
    for (auto &sec : p["sections"])
        if (sec["id"] == "wireless0") ssid = sec["802.11"].value("ssid", "");
    return {ssid, p["misc"].value("adminid", "")};
}

TEST(SimState, SettingsSurviveARestart) {
    TempDir dir;
    std::string state = dir.file("state.json");
    const char *addr = "127.0.45.2";
    {
        SimProcess sim;
        std::string err;
        ASSERT_TRUE(sim.start({"--base", addr, "--state", state}, err)) << err;
        Target t(addr);
        auto current = t.read();
        // Starting from a copy of what the printer reported makes the two strings set below the
        // only differences between the records.
        auto wanted = std::make_unique<nccParam>(*current);
        std::strcpy(wanted->dataWIRELESS.data80211.szSSID, "kept-net");
        std::strcpy(wanted->dataMISC.szAdminID, "KEEPER");
        // Compares the two records and prepares the wanted one, so it has to run before
        // SetNCCParameter sends it. Only the lowest bit of the result is tested here.
        ASSERT_EQ(SetNCCParamEnable(current.get(), wanted.get(), 0, 0, 1, nullptr, nullptr) & 1, 1u);
        ASSERT_EQ(SetNCCParameter(&t.rec, wanted.get(), 0), 0);

        // Written at the change, not only at exit; the owner's only; no temporary left.
        auto [ssid, admin] = savedNames(state, addr);
        // The state file holds the SSID as the hex of its bytes, k as 6B and the hyphen as 2D,
        // whereas the admin ID below is plain text.
        EXPECT_EQ(ssid, "6B6570742D6E6574") << readFile(state);  // "kept-net"
        EXPECT_EQ(admin, "KEEPER");
        struct stat st {};
        ASSERT_EQ(stat(state.c_str(), &st), 0);
        // The mask drops the file type bits and keeps the permissions: read and write for the
        // owner, nothing for group and others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"state.json"});
        // Stopped only after the file checks above, since the simulator also writes at exit and
        // that would hide a missing write at the change. The address and the file are then free
        // for the next run.
        EXPECT_EQ(sim.stop(), 0);
    }
    {
        SimProcess sim;
        std::string err;
        ASSERT_TRUE(sim.start({"--base", addr, "--state", state}, err)) << err;
        Target t(addr);
        auto p = t.read();
        EXPECT_STREQ(p->dataWIRELESS.data80211.szSSID, "kept-net");
        EXPECT_STREQ(p->dataMISC.szAdminID, "KEEPER");
        // This test sets no passphrase in either run, so the value has to be the simulator's
        // default carried through the save and the reload.
        EXPECT_STREQ(p->dataWIRELESS.data80211.szWPA_PSK, "sim-passphrase") << "what was not set stays";

        // A factory reset is kept as well.
        ASSERT_EQ(InitNIC(&t.rec, 0), 0);
        // Read while the simulator is still running, so the reset itself must have reached the
        // file and not just the write at exit.
        EXPECT_EQ(savedNames(state, addr).second, "ADMIN");
        EXPECT_EQ(sim.stop(), 0);
    }
    {
        // Another printer on the same file: the first one's entry stays.
        SimProcess sim;
        std::string err;
        ASSERT_TRUE(sim.start({"--base", "127.0.45.3", "--state", state}, err)) << err;
        EXPECT_STREQ(Target("127.0.45.3").read()->dataMISC.szAdminID, "ADMIN");
        EXPECT_EQ(sim.stop(), 0);
        EXPECT_EQ(savedNames(state, addr).second, "ADMIN");
        EXPECT_EQ(savedNames(state, "127.0.45.3").second, "ADMIN") << "written at exit";
    }
    {
        // Without --state nothing is kept.
        SimProcess sim;
        std::string err;
        ASSERT_TRUE(sim.start({"--base", "127.0.45.4"}, err)) << err;
        Target t("127.0.45.4");
        auto current = t.read();
        auto wanted = std::make_unique<nccParam>(*current);
        std::strcpy(wanted->dataMISC.szAdminID, "GONE");
        SetNCCParamEnable(current.get(), wanted.get(), 0, 0, 1, nullptr, nullptr);
        ASSERT_EQ(SetNCCParameter(&t.rec, wanted.get(), 0), 0);
        sim.stop();
        // The same SimProcess object is started a second time, on the same address and again
        // without a state file. The GONE set before the stop must have vanished.
        ASSERT_TRUE(sim.start({"--base", "127.0.45.4"}, err)) << err;
        EXPECT_STREQ(t.read()->dataMISC.szAdminID, "ADMIN");
    }
}

TEST(SimConfig, AccessPointsWirelessAndStatusFromTheConfig) {
    TempDir dir;
    std::string config = dir.file("sim.json", R"({"scanMs": 100, "printers": [{
        "address": "127.0.45.10", "ssid": "office", "psk": "office-key-1",
        "status": {"code": "0x0010", "setup": 0, "sigLevel": 42, "txLevel": 17, "model": "QX <1000> & co]]>\u0007"},
        "accessPoints": [
            {"ssid": "office", "bssid": "02:aa:bb:cc:dd:01", "channel": 3, "signal": 90,
             "security": "wpa2", "wpa2Ciphers": "CCMP"},
            {"ssid": "guest", "channel": 13, "signal": 20, "security": "mixed"}]}]})");
    SimProcess sim;
    std::string err;
    ASSERT_TRUE(sim.start({"--config", config}, err)) << err;
    Target t("127.0.45.10");

    auto p = t.read();
    EXPECT_STREQ(p->dataWIRELESS.data80211.szSSID, "office");
    EXPECT_STREQ(p->dataWIRELESS.data80211.szWPA_PSK, "office-key-1");
    nccStatus st{};
    ASSERT_EQ(GetNCCParameter(&t.rec, &st, kNCCInfoBasicStatus), 0);
    // The config gives the code as the string "0x0010", which has to be read as hex: 16, not 10.
    EXPECT_EQ(st.lStatus, 0x10);
    EXPECT_EQ(st.bSetup, 0);
    EXPECT_EQ(st.lSigLvl, 42);
    EXPECT_EQ(st.lTxLvl, 17);
    // Two characters are replaced by question marks: the > that follows ]] and would close a CDATA
    // section, and the control character. The other angle brackets and the ampersand arrive
    // unchanged.
    EXPECT_STREQ(st.szModel, "QX <1000> & co]]??") << "markup in the model stays text";

    NCCContext *ctx = nullptr;
    ASSERT_EQ(OpenLowerAndNCC(&ctx, &t.rec, 0), 0);
    std::vector<APSearchEntry> aps(kAPSearchMaxEntries);
    // Goes in as the room in the array and comes back as the number of entries found, here two.
    uint32_t count = uint32_t(aps.size());
    ASSERT_EQ(NCC_APSearch(ctx, aps.data(), &count), 0);
    CloseLowerAndNCC(ctx);
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(aps[0].szSSID, "office");
    EXPECT_EQ(aps[0].lCh, 3);
    EXPECT_EQ(aps[0].lSigLvl, 90);
    const uint8_t bssid[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x01};
    EXPECT_EQ(std::memcmp(aps[0].BSSID, bssid, 6), 0);
    // Security "wpa2" turns on the WPA2 flag alone; "mixed", used by the second access point,
    // turns on WPA, WPA2 and the mix flag together.
    EXPECT_EQ(aps[0].bWPAOn, 0);
    EXPECT_EQ(aps[0].bWPA2On, 1);
    EXPECT_EQ(aps[0].WPA2_Encrypt[0], 2) << "CCMP";
    EXPECT_EQ(aps[0].bWEPOn, 0);
    EXPECT_STREQ(aps[1].szSSID, "guest");
    EXPECT_EQ(aps[1].lCh, 13);
    EXPECT_EQ(aps[1].bWPAOn, 1);
    EXPECT_EQ(aps[1].bWPA2On, 1);
    EXPECT_EQ(aps[1].bMixOn, 1);
}

TEST(SimConfig, NccFaultSwitches) {
    TempDir dir;
    // The top-level switches hold for every printer that has none of its own.
    std::string config = dir.file("sim.json", R"({"nccFaults": "refuse-occupancy", "printers": [
        {"address": "127.0.45.20"}, {"address": "127.0.45.21", "nccFaults": ""}]})");
    SimProcess sim;
    std::string err;
    ASSERT_TRUE(sim.start({"--config", config}, err)) << err;
    auto p = std::make_unique<nccParam>();
    // The first printer has no nccFaults key and takes the top-level switch. The second has a key
    // of its own, which replaces the top-level one, so its read succeeds.
    Target held("127.0.45.20"), free("127.0.45.21");
    EXPECT_EQ(GetNCCParameter(&held.rec, p.get(), 0), kStatusAlreadyUsed);
    // A non-null dummy that is never dereferenced. It makes the null check below prove that the
    // failing open cleared the pointer.
    NCCContext *ctx = reinterpret_cast<NCCContext *>(1);
    EXPECT_EQ(OpenLowerAndNCC(&ctx, &held.rec, 0), kStatusAlreadyUsed);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(GetNCCParameter(&free.rec, p.get(), 0), 0);

    // From the command line, for every printer.
    SimProcess cli;
    ASSERT_TRUE(cli.start({"--base", "127.0.45.22", "--ncc-fault", "status=7"}, err)) << err;
    Target rejecting("127.0.45.22");
    EXPECT_EQ(GetNCCParameter(&rejecting.rec, p.get(), 0), kStatusReject);
}

// Status is the exit code, or -1 when the process could not be started or did not exit normally.
// The output holds stdout and stderr together.
struct SimRun {
    int status = -1;
    std::string output;
};

// Runs the simulator with `args` to its end (it must not get ready).
SimRun runSim(const std::string &args) {
    SimRun r;
    // A simulator that wrongly starts serving is ended after 20 seconds, and timeout's own exit
    // code then fails the caller's status check. The arguments go through the shell unquoted so
    // that it splits them, which leaves quoting of paths to the caller.
    std::string cmd = "timeout 20 '" + qxtest::simulatorPath() + "' " + args + " 2>&1 </dev/null";
    FILE *f = popen(cmd.c_str(), "r");
    if (!f) return r;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, f)) r.output.append(buf, n);
    // Called after the output was read to its end; closing earlier could break the pipe under a
    // process still writing. The result is a wait status and needs the W macros to yield the exit
    // code.
    int st = pclose(f);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(SimConfig, BadInputIsRefused) {
    TempDir dir;
    // The outer object lacks its closing brace, so this is not valid JSON. The same text is
    // compared again at the end of the test.
    std::string corrupt = dir.file("corrupt-state.json", "{\"printers\": {\"127.0.45.30\": [1, 2]}");
    struct Case {
        const char *name;
        std::string config;  // empty: no --config
        std::string extra;   // further arguments
        // A part of the expected output that names the offending key, option or file, so a refusal
        // for some other reason does not pass.
        const char *message;
    } cases[] = {
        {"not JSON", "{\"printers\": [", "", "not a JSON object"},
        {"fault word", R"({"printers":[{"address":"127.0.45.30","nccFaults":"refuse-occupancy,sometimes"}]})", "",
         "bad NCC fault switch: sometimes"},
        {"security", R"({"printers":[{"address":"127.0.45.30","accessPoints":[{"ssid":"a","security":"wpa3"}]}]})",
         "", "accessPoints[0].security"},
        {"channel", R"({"printers":[{"address":"127.0.45.30","accessPoints":[{"ssid":"a","channel":99}]}]})", "",
         "accessPoints[0].channel"},
        {"scan time", R"({"scanMs": -5, "printers":[{"address":"127.0.45.30"}]})", "", "scanMs"},
        {"psk", R"({"printers":[{"address":"127.0.45.30","psk":"short"}]})", "", "psk"},
        {"status key", R"({"printers":[{"address":"127.0.45.30","status":{"colour":1}}]})", "", "status.colour"},
        {"command line fault", "", "--base 127.0.45.30 --ncc-fault status=70000", "bad NCC fault switch"},
        {"command line scan", "", "--base 127.0.45.30 --scan-ms soon", "--scan-ms"},
        {"state file", "", "--base 127.0.45.30 --state " + corrupt, "corrupt-state.json"},
    };
    int n = 0;
    for (auto &c : cases) {
        std::string args = c.extra;
        // The counter moves only for cases with a config and gives each its own file, c0.json to
        // c6.json.
        if (!c.config.empty()) args += " --config '" + dir.file("c" + std::to_string(n++) + ".json", c.config) + "'";
        SimRun r = runSim(args);
        EXPECT_EQ(r.status, 2) << c.name << ": " << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.name << ": " << r.output;
        // Together with exit code 2 this shows that the input was refused before the simulator
        // announced itself.
        EXPECT_EQ(r.output.find("ready"), std::string::npos) << c.name;
    }
    EXPECT_EQ(readFile(corrupt), "{\"printers\": {\"127.0.45.30\": [1, 2]}") << "a bad state file is left as it is";

    SimRun help = runSim("--help");
    EXPECT_EQ(help.status, 0);
    // The help has to name the options, the fault words and the config keys listed here, so
    // renaming one means changing this list too.
    for (const char *word : {"--state", "--ncc-fault", "--scan-ms", "--lan-delay-ms", "refuse-occupancy", "qlength",
                             "odd-occupancy", "refuse-end", "accessPoints", "enableLANDelayMs", "busy", "silent"})
        EXPECT_NE(help.output.find(word), std::string::npos) << word;
}

}  // namespace
