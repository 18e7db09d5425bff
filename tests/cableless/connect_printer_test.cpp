// SPDX-License-Identifier: Apache-2.0
// connectPrinter against the simulator's setup web server (in process, on
// 127.0.70.2x): every chain of requests, the version variants, a failure at
// each step and the complete setting and report that follow.
#include <qxnet/cableless.hpp>

#include "cableless/auto_setting.h"
#include "settings_doc.h"
#include "setup_server.h"

#include <gtest/gtest.h>

#include <sstream>

#include <cstring>

using namespace std::chrono_literals;
using qx::connectPrinter;
using qx::WiFiSettings;

namespace {

// Drives connectPrinter through its request chains against a simulated printer and compares the
// recorded step names with the expected ones. The fixture's run() starts a server over the shared
// printer model, begins an exchange in the given mode, pumps the main context until a delegate
// report arrives and returns the results as an Outcome. Expected chains are built from the
// constants below, cut short by prefix() where an exchange ends early. Tests that make several
// runs call SetUp() again to get a fresh printer model. The dispatch test at the end needs no
// server and hands its answers straight to receiveData.
constexpr uint32_t kServerAddress = 0x7F004614;  // 127.0.70.20

using Chain = std::vector<std::string>;

// Order and position both matter: the fault tables name requests by number, so "malformed@5" in
// mode 0 hits the fifth entry, "AP search result".
const Chain kMode0 = {"version",           "start occupancy",   "job start", "AP search",
                      "AP search result",  "set information 0", "job end",   "end occupancy",
                      "complete setting (1, 0x1)"};
// A read that succeeds ends with "end occupancy" and sends no complete setting; one appears after
// these steps just when something failed.
const Chain kRead = {"version",   "start occupancy", "job start", "get information 0", "get information 128",
                     "job end",   "end occupancy"};
// The chain of a read or write at version 0x10F: it takes the occupancy, then closes with (0, 0),
// and the exchange's mode has become 1.
const Chain kCloseOnly = {"version", "start occupancy", "complete setting (0, 0x0)"};

// What one run() left behind. The shared pointer keeps the exchange alive after run() returns, so
// tests can still look at newParam() and accessPoints().
struct Outcome {
    Chain steps;
    // A count and not a flag, so that a second report for the same exchange shows up as 2.
    int reports = 0;
    std::string report;  // which report came
    bool ok = false;
    std::optional<WiFiSettings> dict;
    uint16_t version = 0;
    uint64_t mode = 0;
    int32_t failure = 0;
    qxsim::SetupStats stats;
    std::shared_ptr<connectPrinter> exchange;
};

class ConnectPrinter : public testing::Test {
protected:
    // Called by gtest before each test and by hand between runs. It replaces the whole printer
    // model, so changed settings, access points and counters do not carry over; exchangeLimit is
    // left as it is. The wireless address set here is what the MAC test reads back as
    // "02:51:58:00:01:01".
    void SetUp() override {
        const uint8_t wired[6] = {2, 0, 0, 0, 0, 1}, wireless[6] = {2, 0x51, 0x58, 0, 1, 1};
        ncc = std::make_shared<qxsim::NccPrinter>("QX 1000", wired, wireless);
        ncc->scanTime = 0ms;
    }

    // Performs one complete exchange with a server of its own on the current printer model.
    // `faults` is the simulator's fault text, empty for none. `ssid` and `password` are used in
    // mode kCLSModeSetupNetwork alone; the other modes pass none, whatever the caller gave.
    Outcome run(uint64_t mode, uint16_t version = 0x111, const std::string &faults = "",
            std::optional<WiFiSettings> setup = std::nullopt, std::optional<std::string> ssid = "home-net",
            std::optional<std::string> password = "my-home-pass") {
        qxsim::SetupConfig cfg;
        cfg.address = kServerAddress;
        // Port 0 lets the system pick a free port; the exchange is then given the real one through
        // server.port().
        cfg.port = 0;
        cfg.version = version;
        std::string err;
        EXPECT_TRUE(qxsim::parseSetupFaults(faults, cfg.faults, err)) << err;
        qxsim::SetupServer server(cfg, ncc, nullptr);
        EXPECT_TRUE(server.start(err)) << err;

        Outcome r;
        r.exchange = connectPrinter::initConnectPrinterWithAddress(kServerAddress, mode, server.port());
        r.exchange->setRequestSettings(2s, 1500ms);  // a dropped request ends soon
        if (exchangeLimit.count()) r.exchange->setExchangeLimit(exchangeLimit);
        auto delegate = std::make_shared<qx::ConnectPrinterDelegate>();
        // Shared by the five delegate callbacks. A later report overwrites the earlier one's name,
        // result and settings, while the count keeps both visible.
        auto note = [&r](const char *name, bool ok, const std::optional<WiFiSettings> &dict) {
            ++r.reports;
            r.report = name;
            r.ok = ok;
            r.dict = dict;
        };
        delegate->CompleteNCCParameterToPrinter = [&](bool ok) { note("connect", ok, {}); };
        delegate->ComplateGetWiFiSettingFromPrinter = [&](bool ok, const std::optional<WiFiSettings> &d) {
            note("get", ok, d);
        };
        delegate->ComplateGetMacAddressFromPrinter = [&](bool ok, const std::optional<WiFiSettings> &d) {
            note("mac", ok, d);
        };
        delegate->CompleteCancelCableLessSetupConnection = [&](bool ok) { note("cancel", ok, {}); };
        delegate->ComplateSetupWiFiSettingToPrinter = [&](bool ok) { note("set", ok, {}); };
        r.exchange->setDelegate(delegate);
        // Cancelling has its own entry point and makes no version query, so its chain is the
        // complete setting alone.
        if (mode == qx::kCLSModeCancel) {
            r.exchange->cancelCableLessSetupConnectionToPrinter();
        } else {
            r.exchange->setSetupWifiSettings(setup);
            // True for modes 0 and 5. At version 0x10F this decides the chain: the MAC query
            // (infra) still runs in full, while a settings read falls back to closing only.
            bool infra = mode == qx::kCLSModeSetupNetwork || mode == qx::kCLSModeGetMAC;
            if (mode == qx::kCLSModeSetupNetwork)
                r.exchange->NCCParameterToPrinterWithGetVersionInfo(ssid, password, infra);
            else
                r.exchange->NCCParameterToPrinterWithGetVersionInfo(std::nullopt, std::nullopt, infra);
        }
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns an Outcome.
        EXPECT_TRUE(qx::runMainContextUntil([&] { return r.reports > 0; }, 30s));
        qx::runMainContextUntil([] { return false; }, 100ms);  // room for a second report
        r.steps = r.exchange->steps();
        r.version = r.exchange->versionInfo();
        r.mode = r.exchange->CLSMode();
        r.failure = r.exchange->failureStatus();
        // Taken here because the server is local to run() and is gone once it returns.
        r.stats = server.stats();
        return r;
    }

    // Set it before calling run(). It stays set for later runs of the same test, but gtest builds
    // a new fixture object for each test, so it does not reach the others.
    std::chrono::milliseconds exchangeLimit{0};  // 0: the default

    // Reads one radio value of the printer's settings. A missing section and a missing element
    // both give "", so a test cannot tell them from an empty value. It takes the printer's mutex
    // itself; tests call it before they lock that mutex.
    std::string wireless(const char *section, const char *element) {
        std::lock_guard lock(ncc->mutex());
        const auto *s = ncc->settings.section(section);
        const std::string *v = s ? s->radio.find(element) : nullptr;
        return v ? *v : "";
    }

    std::shared_ptr<qxsim::NccPrinter> ncc;
};

// The first `n` steps of `chain`, then the lines of `last`.
Chain prefix(const Chain &chain, size_t n, const std::string &last) {
    // `n` must not exceed the chain's length, or the iterator runs past the end.
    Chain out(chain.begin(), chain.begin() + long(n));
    std::stringstream lines(last);
    // An empty `last` adds nothing, as the first getline fails at once; "job end\nend occupancy"
    // adds two steps.
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
}

TEST_F(ConnectPrinter, ModeZeroHandsThePrinterTheUsersNetwork) {
    Outcome r = run(qx::kCLSModeSetupNetwork);
    EXPECT_EQ(r.steps, kMode0);
    EXPECT_EQ(r.reports, 1);
    EXPECT_EQ(r.report, "connect");
    EXPECT_TRUE(r.ok);
    // ASSERT, since the next line dereferences the optional.
    ASSERT_TRUE(r.stats.lastComplete);
    EXPECT_EQ(*r.stats.lastComplete, (std::pair<uint16_t, uint16_t>(1, 1)));
    EXPECT_TRUE(r.stats.done);
    // Mode 0 talks to the station endpoint only.
    EXPECT_EQ(r.stats.station, 7u);
    // Together 7 + 0 + 2 requests, which matches the nine entries of kMode0.
    EXPECT_EQ(r.stats.wlan, 0u);
    EXPECT_EQ(r.stats.control, 2u);
    // The printer took the network: the access point's SSID and the key.
    EXPECT_EQ(wireless("wireless0", "ssid"), qxsim::hexOf("home-net"));
    EXPECT_EQ(wireless("wireless0", "wpa_psk"), qxsim::hexOf("my-home-pass"));
    // The WPA/WPA2 access point was split and its WPA2 half chosen.
    EXPECT_EQ(r.exchange->accessPoints().size(), 4u);
    EXPECT_EQ(r.exchange->newParam().dataWIRELESS.data80211.bWPA2On, 1);
    EXPECT_EQ(r.exchange->newParam().dataWIRELESS.data80211.bWPAOn, 0);
    EXPECT_EQ(r.exchange->newParam().dataMISC.bSecure, 1);  // version 0x111
}

TEST_F(ConnectPrinter, ChainsOfEveryMode) {
    const WiFiSettings newKey = {{"passKey", "new-direct-pass"}};
    struct Case {
        const char *name;
        uint64_t mode;
        uint16_t version;
        std::optional<WiFiSettings> setup;
        Chain chain;
        const char *report;
        bool ok;
        uint64_t finalMode;
    } cases[] = {
        {"read", qx::kCLSModeGetWiFi, 0x111, {}, kRead, "get", true, 3},
        {"read 0x110 keeps its mode", qx::kCLSModeGetWiFi, 0x110, {}, kRead, "get", true, 3},
        {"read 0x10F closes only", qx::kCLSModeGetWiFi, 0x10F, {}, kCloseOnly, "get", false, 1},
        {"mac", qx::kCLSModeGetMAC, 0x111, {}, kRead, "mac", true, 5},
        {"mac 0x10F stays (infra)", qx::kCLSModeGetMAC, 0x10F, {}, kRead, "mac", true, 5},
        {"write 0x10F closes only", qx::kCLSModeSetWiFi, 0x10F, newKey, kCloseOnly, "get", false, 1},
        {"write a new key", qx::kCLSModeSetWiFi, 0x111, newKey,
         {"version", "start occupancy", "job start", "get information 0", "get information 128",
          "set information 4096", "job end", "end occupancy", "complete setting (2, 0x8000)"},
         "set", true, 2},
        {"write nothing new", qx::kCLSModeSetWiFi, 0x111, WiFiSettings{{"passKey", "direct-pass"}},
         {"version", "start occupancy", "job start", "get information 0", "get information 128", "job end",
          "end occupancy", "complete setting (0, 0x8000)"},
         "set", true, 2},
        {"cancel", qx::kCLSModeCancel, 0x111, {}, {"complete setting (0, 0x0)"}, "cancel", true, 4},
    };
    for (const auto &c : cases) {
        // Each case needs the original printer: "write a new key" changes the stored key, and
        // "write nothing new" expects "direct-pass" to be there already, which is why its chain
        // has no set request.
        SetUp();
        Outcome r = run(c.mode, c.version, "", c.setup);
        EXPECT_EQ(r.steps, c.chain) << c.name;
        EXPECT_EQ(r.reports, 1) << c.name;
        EXPECT_EQ(r.report, c.report) << c.name;
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.mode, c.finalMode) << c.name;
        EXPECT_EQ(r.stats.station, c.finalMode == 1 ? 1u : 0u) << c.name;  // mode 1's occupancy
        if (c.finalMode == 1) {
            EXPECT_FALSE(r.dict) << c.name;
        }
    }
}

TEST_F(ConnectPrinter, SettingsReadFromThePrinter) {
    Outcome r = run(qx::kCLSModeGetWiFi);
    ASSERT_TRUE(r.dict);
    // The address stays empty in a settings read; the mode 5 run below returns it, and nothing
    // else.
    EXPECT_EQ(*r.dict, (WiFiSettings{{"infra", 1}, {"direct", 0}, {"encrypt", 1}, {"ssid", "QX-Direct"},
                                     {"passKey", "direct-pass"}, {"bssid", ""}}));
    // From 0x200 on the direct-connection section is read (none here).
    SetUp();
    r = run(qx::kCLSModeGetWiFi, 0x200);
    ASSERT_TRUE(r.dict);
    EXPECT_EQ((*r.dict)["ssid"], "");
    EXPECT_EQ((*r.dict)["encrypt"], 0);
    // Mode 5: the wireless MAC address alone.
    SetUp();
    r = run(qx::kCLSModeGetMAC);
    EXPECT_EQ(r.dict, (WiFiSettings{{"bssid", "02:51:58:00:01:01"}}));
}

TEST_F(ConnectPrinter, DirectConnectionSectionFromVersion0x200) {
    // A lambda because it is needed twice: SetUp() replaces the printer model and with it the
    // section added here. SSID and key are stored as hex text, the other values as plain text.
    auto addWFD = [this] {
        qxsim::NetSection d;
        d.id = "wireless2";
        d.top.set("ifenable", "1");
        for (auto [k, v] : {std::pair{"wlmode", "wfd"}, {"wpaon", "0"}, {"wpa2on", "1"}, {"wpamode", "EAP/PSK"},
                            {"wpa2_encrypt", "CCMP"}})
            d.radio.set(k, v);
        d.radio.set("ssid", qxsim::hexOf("QX-WFD"));
        d.radio.set("wpa_psk", qxsim::hexOf("wfd-pass"));
        d.ip.set("ipmode", "MANUAL");
        d.ip.set("ipaddress", "192.168.224.1");
        ncc->settings.sections.push_back(d);
    };
    addWFD();
    Outcome r = run(qx::kCLSModeGetWiFi, 0x200);
    ASSERT_TRUE(r.dict);
    EXPECT_EQ((*r.dict)["ssid"], "QX-WFD");
    EXPECT_EQ((*r.dict)["passKey"], "wfd-pass");
    EXPECT_EQ((*r.dict)["direct"], 2);

    // A write goes to the direct-connection section, the access point's stays.
    SetUp();
    addWFD();
    r = run(qx::kCLSModeSetWiFi, 0x200, "", WiFiSettings{{"passKey", "new-wfd-pass"}});
    EXPECT_TRUE(r.ok);
    // The first number is 2 because a key was written; 0x8000 because neither the direct nor the
    // infrastructure setting changed.
    EXPECT_EQ(r.steps.back(), "complete setting (2, 0x8000)");
    std::lock_guard lock(ncc->mutex());
    EXPECT_EQ(*ncc->settings.section("wireless2")->radio.find("wpa_psk"), qxsim::hexOf("new-wfd-pass"));
    EXPECT_EQ(*ncc->settings.section("wireless1")->radio.find("wpa_psk"), qxsim::hexOf("direct-pass"));
}

// The second number of the complete setting tells what changed: 0x2 for direct to 1, 0x4 for
// direct to 2, 0x1 for the infrastructure side switched on, 0x8000 for no such change. In the
// fourth case direct goes from 0 to 2, which alone would give 0x4, but the infrastructure side
// also goes from 0 to 1, so 0x1 is sent. The first number is independent of this: 2 with a new
// key, otherwise 0.
TEST_F(ConnectPrinter, DataTwoOfAWrite) {
    struct Case {
        WiFiSettings setup;
        bool infraOff;  // the printer's infrastructure side is off
        const char *complete;
    } cases[] = {
        {{{"direct", 2}, {"infra", 1}}, false, "complete setting (0, 0x4)"},      // direct 0 -> 2
        {{{"direct", 1}}, false, "complete setting (0, 0x2)"},                    // direct 0 -> 1
        {{{"direct", 0}, {"infra", 1}}, false, "complete setting (0, 0x8000)"},  // nothing changed
        {{{"direct", 2}, {"infra", 1}}, true, "complete setting (0, 0x1)"},       // infra to 1 wins
        {{{"direct", 1}, {"passKey", "another-pass"}}, false, "complete setting (2, 0x2)"},
    };
    for (const auto &c : cases) {
        SetUp();
        if (c.infraOff) ncc->settings.section("wireless0")->top.set("ifenable", "0");
        Outcome r = run(qx::kCLSModeSetWiFi, 0x111, "", c.setup);
        EXPECT_EQ(r.steps.back(), c.complete) << c.setup;
        EXPECT_TRUE(r.ok) << c.setup;
    }
    // Looks at the printer of the last case, as SetUp() is not called after the loop. The case
    // that writes the key must therefore stay last in the table.
    EXPECT_EQ(wireless("wireless1", "wpa_psk"), qxsim::hexOf("another-pass"));
}

// A failure at each request: the complete setting that follows carries
// (0, 0) unless the goal was reached, and one report ends the exchange.
TEST_F(ConnectPrinter, FailureAtEachStep) {
    struct Case {
        uint64_t mode;
        const char *fault;
        size_t failedStep;     // 1-based request that fails
        const char *complete;  // "" when no complete setting follows
        bool ok;
    } cases[] = {
        {3, "malformed@1", 1, "complete setting (0, 0x0)", false},
        {3, "close@2", 2, "complete setting (0, 0x0)", false},
        {3, "empty@3", 3, "complete setting (0, 0x0)", false},
        {3, "malformed@4", 4, "complete setting (0, 0x0)", false},
        {3, "drop@5", 5, "job end\nend occupancy\ncomplete setting (0, 0x0)", false},  // stalled: released
        {3, "malformed@6", 6, "complete setting (0, 0x8000)", true},  // settings already read
        {3, "malformed@7", 7, "complete setting (0, 0x8000)", true},
        {3, "malformed@8", 7, "", true},  // the complete setting is not reached: nothing fails
        {0, "malformed@5", 5, "complete setting (0, 0x0)", false},
        {0, "close@6", 6, "complete setting (0, 0x0)", false},
        {0, "malformed@7", 7, "complete setting (1, 0x1)", true},  // the printer has the network
        {0, "empty@8", 8, "complete setting (1, 0x1)", true},
        {0, "malformed@9", 9, "", true},  // the complete setting's own answer is not examined
        {0, "drop@9", 9, "", true},
        {4, "drop@1", 1, "", false},   // the cancel got no answer
        {4, "malformed@1", 1, "", true},  // any answer counts
    };
    for (const auto &c : cases) {
        SetUp();
        Outcome r = run(c.mode, 0x111, c.fault);
        // Modes other than 0 and 3 in this table are cancels with a chain of one step. The
        // conditional yields a temporary Chain, which the const reference keeps alive to the end
        // of the loop body.
        const Chain &full = c.mode == 0 ? kMode0 : c.mode == 3 ? kRead : Chain{"complete setting (0, 0x0)"};
        // The failed request itself is among the steps. For "malformed@7" in mode 0 that means
        // seven entries of kMode0, then "complete setting (1, 0x1)", with "end occupancy" left
        // out. The minimum keeps prefix() within the chain.
        Chain expected = prefix(full, std::min(c.failedStep, full.size()), c.complete);
        EXPECT_EQ(r.steps, expected) << c.fault << " in mode " << c.mode;
        EXPECT_EQ(r.reports, 1) << c.fault;
        EXPECT_EQ(r.ok, c.ok) << c.fault << " in mode " << c.mode;
    }
}

// Each answer well within its request's limit, the chain not within the
// exchange's: it ends at the deadline and hands the printer back.
TEST_F(ConnectPrinter, TheWholeExchangeHasADeadline) {
    // With 100 ms per answer, three answers fit in about 300 ms and the fourth would come at about
    // 400 ms. The deadline thus falls while the fourth request waits, hence the four steps of
    // kRead expected below.
    exchangeLimit = 350ms;
    Outcome r = run(qx::kCLSModeGetWiFi, 0x111, "delay=100ms");
    EXPECT_EQ(r.failure, kStatusTimeout);
    EXPECT_EQ(r.reports, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.steps, prefix(kRead, 4, "job end\nend occupancy\ncomplete setting (0, 0x0)"));
    // An empty name means the occupancy was given back, although the chain was cut off.
    EXPECT_EQ(ncc->occupantName(), "");
    EXPECT_EQ(r.stats.lastComplete, (std::pair<uint16_t, uint16_t>{0, 0}));
}

TEST_F(ConnectPrinter, RefusalsAndNoMatchingAccessPoint) {
    // Another host holds the printer: 13011, then (0, 0).
    Outcome r = run(qx::kCLSModeGetWiFi, 0x111, "occupied");
    EXPECT_EQ(r.steps, prefix(kRead, 2, "complete setting (0, 0x0)"));
    EXPECT_EQ(r.failure, 13011);
    EXPECT_FALSE(r.ok);

    // The user's network is not among the printer's access points: 18000.
    SetUp();
    // The name is in none of the model's access points. The chain gets as far as the search
    // result, its fifth step, and no set request follows, so the printer's setup is not done.
    r = run(qx::kCLSModeSetupNetwork, 0x111, "", {}, "elsewhere");
    EXPECT_EQ(r.steps, prefix(kMode0, 5, "complete setting (0, 0x0)"));
    EXPECT_EQ(r.failure, 18000);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.stats.done);

    // Mode 0 without an SSID stops after the version query.
    SetUp();
    r = run(qx::kCLSModeSetupNetwork, 0x111, "", {}, std::nullopt);
    EXPECT_EQ(r.steps, (Chain{"version", "complete setting (0, 0x0)"}));
}

// The counterpart of the mode 0 test above: 0x110 still completes the setup but leaves bSecure at
// 0, where 0x111 sets it to 1.
TEST_F(ConnectPrinter, VersionDecidesSecureFlag) {
    Outcome r = run(qx::kCLSModeSetupNetwork, 0x110);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.exchange->newParam().dataMISC.bSecure, 0);
}

TEST_F(ConnectPrinter, SameSSIDTwiceWithoutWPAFallsBackToTheAutomaticChoice) {
    qxsim::SimAccessPoint a;
    a.ssid = "home-net";
    a.wpa2 = true;
    std::memcpy(a.bssid, "\x02\x00\x5e\x10\x00\x0a", 6);
    qxsim::SimAccessPoint b = a;
    // The two access points differ in the last address byte alone, so SSID and security cannot
    // decide between them.
    b.bssid[5] = 0x0b;
    ncc->accessPoints = {a, b};
    int autoCalls = 0;
    // A copy of the current operations with one entry replaced, so the others keep working as
    // usual.
    qx::cableless::AutoSettingOps ops = qx::cableless::autoSettingOps();
    ops.indexAPAutoSetting = [&](const std::vector<std::shared_ptr<qx::AP>> &) {
        ++autoCalls;
        return uint64_t(1);
    };
    qx::cableless::setAutoSettingOps(&ops);
    Outcome r = run(qx::kCLSModeSetupNetwork);
    // Must come before `ops` goes out of scope, as the library was given its address; it also
    // keeps the replacement from reaching later tests.
    qx::cableless::setAutoSettingOps(nullptr);
    EXPECT_EQ(autoCalls, 1);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.steps, kMode0);
}

TEST_F(ConnectPrinter, ModeZeroToAMixedModeAccessPoint) {
    {
        // The inner block releases the mutex before run(), whose server works on the same printer
        // model.
        std::lock_guard lock(ncc->mutex());
        qxsim::SimAccessPoint mixed;
        mixed.ssid = "home-mix";
        std::memcpy(mixed.bssid, "\x02\x00\x5e\x10\x00\x07", 6);
        mixed.wpa = mixed.wpa2 = mixed.mixed = true;
        ncc->accessPoints = {mixed};
    }
    Outcome r = run(qx::kCLSModeSetupNetwork, 0x111, "", std::nullopt, "home-mix");
    EXPECT_TRUE(r.ok) << "failure " << r.failure;
    EXPECT_EQ(r.steps, kMode0);
    EXPECT_EQ(r.exchange->newParam().dataWIRELESS.data80211.bMixOn, 1);
    EXPECT_EQ(r.exchange->newParam().dataWIRELESS.data80211.lMixMode_Encrypt, kMixModeEncrypt_AUTO);
    EXPECT_EQ(wireless("wireless0", "ssid"), qxsim::hexOf("home-mix"));
    EXPECT_EQ(wireless("wireless0", "mixon"), "1");
    EXPECT_EQ(wireless("wireless0", "mixmode_encrypt"), "AUTO");
    std::lock_guard lock(ncc->mutex());
    // The printer accepted the mixed-mode parameters as sent, and did not merely end up with the
    // right values after a refused attempt.
    EXPECT_EQ(ncc->stats.setsRefused, 0u);
}

TEST(ConnectPrinterDispatch, ShortAnswersByFirstBytesLongOnesByOffsetTwelve) {
    // Nothing listens at 127.0.70.29 port 9: the requests posted fail, the
    // steps show how the answer was read.
    struct Case {
        size_t size;
        const char *next;
    } cases[] = {
        {19, "start occupancy"},             // a version answer: the chain goes on
        {20, "complete setting (0, 0x0)"},   // an NCC answer of code 0x1FFF: finish
    };
    for (const auto &c : cases) {
        auto cp = connectPrinter::initConnectPrinterWithAddress(0x7F00461D, qx::kCLSModeGetWiFi, 9);
        qx::Bytes answer(c.size, 0);
        // Both sizes carry the same bytes: a version answer with 0x111 at offsets 4 and 5, and
        // 0x1FFF at offsets 12 and 13. Just the length differs, so it alone decides which of the
        // two is read.
        answer[0] = 0x10, answer[1] = 0x00, answer[2] = 0x00, answer[3] = 0x02, answer[4] = 0x01, answer[5] = 0x11;
        // With 19 and 20 bytes this is index 12; the remainder would keep the index in range for a
        // shorter answer too.
        answer[12 % c.size] = 0x1F;
        if (c.size > 13) answer[13] = 0xFF;
        cp->receiveData(answer, std::nullopt);
        // ASSERT, because back() on an empty vector is undefined. The steps are read straight
        // after receiveData, without pumping the main context.
        ASSERT_FALSE(cp->steps().empty());
        EXPECT_EQ(cp->steps().back(), c.next) << c.size;
    }
}

}  // namespace
