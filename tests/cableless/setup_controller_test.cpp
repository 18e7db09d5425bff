// SPDX-License-Identifier: Apache-2.0
// The cableless setup controller on the simulated host network, against the
// simulator's setup web server in process (127.0.70.60).
#include <qxnet/cableless_setup.hpp>

#include "host/host_internal.h"
#include "platform/wifi/sim_wifi.h"
#include "settings_doc.h"
#include "setup_server.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using qx::setupConnectionOnCableLess;
using qx::WiFiSettings;

namespace {

// Given both to the server's config and to setPrinterAddress() in SetUp, so the controller reaches
// the server started here.
constexpr uint32_t kPrinter = 0x7F00463C;  // 127.0.70.60
// The scan test splits this name at its underscores and expects SN0042 as serial number and QX1000
// as model name.
const char *const kSetupSSID = "Vorel_qx_SN0042_QX1000";
// Spells the same six bytes as the wireless address handed to the printer in SetUp (2, 51, 58, 0,
// 1, 1 in hex), so the access point and the simulated printer show one address. Tests compare the
// stored bssid with this text.
const char *const kSetupBSSID = "02:51:58:00:01:01";

// Joins three parts: a simulated network with HomeNet and the setup access point, a setup server
// in front of a simulated printer, and the controller between them. Tests start an operation, then
// call report() to run the main context until the delegate has noted the outcome. They check the
// result on the network, the printer and the controller.
class SetupController : public testing::Test {
protected:
    void SetUp() override {
        // Bound by reference, since the assignments have to reach the shared limits; a copy would
        // leave the long waits in force.
        auto &l = qx::host::limits();
        l.linkWaitMs = 2000;
        l.primaryWaitMs = 2000;
        l.pollMs = 5;
        l.scanMs = 100;
        l.joinMs = 500;
        net = std::make_shared<qx::wifi::SimWifi>();
        qx::wifi::setBackend(net);
        net->addInterface("wlan0", true);
        net->addAccessPoint("wlan0", ap("HomeNet", "02:aa:00:00:00:01", qx::kWifiSecurityWPA2Personal));
        net->addAccessPoint("wlan0", ap(kSetupSSID, kSetupBSSID, qx::kWifiSecurityNone));
        // The password stored here is what the whole-setup test later looks for twice: in the
        // printer's wpa_psk and in the join that returns to HomeNet.
        net->addKnownNetwork("HomeNet", qx::kWifiSecurityWPA2Personal, std::string("home-secret"));
        net->setCurrent("wlan0", "HomeNet");
        // A lease held before the join does not end the controller's wait for the setup network.
        // Dating this one an hour back keeps it distinct from the one leaseArrives() gives.
        net->setLeaseStart("wlan0", std::chrono::system_clock::now() - 1h);

        const uint8_t wired[6] = {2, 0x51, 0x58, 0, 0, 1}, wireless[6] = {2, 0x51, 0x58, 0, 1, 1};
        printer = std::make_shared<qxsim::NccPrinter>("QX 1000", wired, wireless);
        printer->scanTime = 0ms;
        qxsim::SimAccessPoint home;
        home.ssid = "HomeNet";
        home.wpa2 = true;
        // Copied by length because the address contains zero bytes: a string copy would stop after
        // 02 aa. It is the same address the computer sees for HomeNet.
        std::memcpy(home.bssid, "\x02\xaa\x00\x00\x00\x01", 6);
        printer->accessPoints = {home};
        qxsim::SetupConfig cfg;
        cfg.address = kPrinter;
        // Port 0 lets the system pick a free one, so the real number is known only after start()
        // and is read back with server->port().
        cfg.port = 0;
        server = std::make_unique<qxsim::SetupServer>(cfg, printer, nullptr);
        std::string err;
        // A failure here leaves SetUp at once and the test body is not run. TearDown still is, and
        // resetting its empty pointers does no harm.
        ASSERT_TRUE(server->start(err)) << err;

        controller = setupConnectionOnCableLess::init();
        // Short limits keep the tests that expect a time-out quick. LeaseWait replaces the whole
        // set with its own.
        setupConnectionOnCableLess::Timing t;
        t.scanLimit = 1s;
        t.scanPause = 10ms;
        t.leaveMinimum = 20ms;
        t.leaseWait = 1s;
        t.poll = 5ms;
        t.joinLimit = 300ms;
        t.findLimit = 300ms;
        controller->setTiming(t);
        controller->setPrinterAddress(kPrinter, server->port());
        delegate = std::make_shared<qx::CableLessSetupDelegate>();
        // Each completion leaves its own tag in reports, so a test can tell which operation
        // answered and not only that one did.
        delegate->completeConnectPrinter = [this](bool ok) { note("connect", ok); };
        delegate->complateGetWiFiSettingFromPrinter = [this](bool ok, const std::optional<WiFiSettings> &) {
            note("get", ok);
        };
        delegate->complateGetMacAddressFromPrinter = [this](bool ok, const std::optional<WiFiSettings> &) {
            note("mac", ok);
        };
        delegate->completeCancelCableLessSetupConnection = [this](bool ok) { note("cancel", ok); };
        delegate->completeSetupWiFiSettingToPrinter = [this](bool ok) { note("set", ok); };
        controller->setDelegate(delegate);
    }
    void TearDown() override {
        // The controller goes first, while the network backend is still installed: releasing it on
        // the setup network rolls the connection back, which needs that backend.
        controller.reset();
        server.reset();
        qx::wifi::setBackend(nullptr);
    }

    static qx::WifiNetwork ap(const std::string &ssid, const std::string &bssid, int32_t security) {
        qx::WifiNetwork n;
        n.ssid = ssid;
        n.bssid = bssid;
        n.security = security;
        n.strength = 60;
        n.channel = 6;
        return n;
    }
    void note(const std::string &what, bool ok) { reports.emplace_back(what, ok); }
    // Runs the main context until the next report.
    std::pair<std::string, bool> report() {
        // Only reports added after this point count, so call this after starting an operation and
        // before running the context in any other way. If two arrive in the same run, the later
        // one is returned. After 20 s without one the test fails and gets "none", which matches no
        // expected tag.
        size_t before = reports.size();
        EXPECT_TRUE(qx::runMainContextUntil([&] { return reports.size() > before; }, 20s));
        return reports.size() > before ? reports.back() : std::make_pair(std::string("none"), false);
    }
    // A new lease on the setup network, as its DHCP server hands one out.
    void leaseArrives() { net->setLeaseStart("wlan0", std::chrono::system_clock::now()); }
    std::optional<std::string> current() {
        // Empty both when the interface is unknown and when it is on no network.
        auto d = net->device("wlan0");
        return d ? d->ssid : std::nullopt;
    }
    std::string wireless(const char *element) {
        // The server shares this printer object, so its settings are read under the printer's
        // mutex. The value is copied out before the lock is released. Text is held as hex, hence
        // the hexOf() in the comparisons.
        std::lock_guard lock(printer->mutex());
        const std::string *v = printer->settings.section("wireless0")->radio.find(element);
        return v ? *v : "";
    }

    std::shared_ptr<qx::wifi::SimWifi> net;
    std::shared_ptr<qxsim::NccPrinter> printer;
    std::unique_ptr<qxsim::SetupServer> server;
    std::shared_ptr<setupConnectionOnCableLess> controller;
    std::shared_ptr<qx::CableLessSetupDelegate> delegate;
    std::vector<std::pair<std::string, bool>> reports;
};

// Covers which names count as printers and what is read from them. The prefix is case-sensitive
// and needs something after its second underscore, so vorel_qx_SN1_QX2 and Vorel_qx are dropped.
// Only a name with exactly two further parts yields serial, model and address; Vorel_qx_Setup has
// one and Vorel_qx_A_B_C three, so they give the SSID alone.
TEST_F(SetupController, FoundPrinterDictionaries) {
    net->clearAccessPoints("wlan0");
    // The address ends in the last digit of the name's length, then 0. Vorel_qx_SN0042_QX1000 has
    // 22 characters, which gives the 02:00:00:00:00:20 expected below.
    for (const char *ssid : {"Vorel_qx_Setup", "Vorel_qx_SN0042_QX1000", "Vorel_qx_A_B_C", "vorel_qx_SN1_QX2",
                             "Vorel_qx", "HomeNet"})
        net->addAccessPoint("wlan0", ap(ssid, std::string("02:00:00:00:00:") + char('0' + std::strlen(ssid) % 10) + "0",
                                        qx::kWifiSecurityNone));
    auto found = controller->scanForCableLessSSID();
    // Compared as sets of dumped text, so the order of the scan does not matter. Parsing and
    // dumping the expected texts again removes their spaces and line breaks.
    std::set<std::string> seen;
    for (const auto &p : found) seen.insert(p.dump());
    std::set<std::string> expected;
    for (const char *text : {R"({"cableLessSSID": "Vorel_qx_A_B_C"})", R"({"cableLessSSID": "Vorel_qx_Setup"})",
                             R"({"cableLessSSID": "Vorel_qx_SN0042_QX1000", "MACAddress": "02:00:00:00:00:20",
                                 "modelName": "QX1000", "serialNumber": "SN0042"})"})
        expected.insert(nlohmann::json::parse(text).dump());
    EXPECT_EQ(seen, expected);
    // Nothing in range: an empty answer at the time limit.
    net->clearAccessPoints("wlan0");
    EXPECT_TRUE(controller->scanForCableLessSSID().empty());
}

// Runs the steps in the order a host needs: leave for the setup network, get a lease, read the
// address, hand over the saved network, return.
TEST_F(SetupController, WholeSetupBringsTheUsersNetworkBack) {
    ASSERT_TRUE(controller->changeNetworkConnection(std::string(kSetupSSID), qx::kCLSLeave));
    EXPECT_EQ(current(), kSetupSSID);
    EXPECT_TRUE(controller->holdsCheckpoint());
    EXPECT_EQ(controller->savedNetwork()->ssid, "HomeNet");
    EXPECT_TRUE(controller->infraConfigurations());
    EXPECT_TRUE(controller->cableLessSetupConfigurations());
    EXPECT_FALSE(net->joins().back().password);  // the setup network is open

    // The requests to the printer wait for a lease newer than the one held before the join.
    // Without this call the next step would time out and return false.
    leaseArrives();
    // The return value only says that the exchange was started; its outcome comes through the
    // delegate and is picked up by report().
    ASSERT_TRUE(controller->getMacAddressFromPrinter());
    EXPECT_EQ(report(), std::make_pair(std::string("mac"), true));
    EXPECT_EQ(controller->wifiSettings(), (WiFiSettings{{"bssid", kSetupBSSID}}));

    ASSERT_TRUE(controller->setupConnectPrinter());
    EXPECT_EQ(report(), std::make_pair(std::string("connect"), true));
    // The test never passes these values to the controller: they are the name and password of the
    // network it saved when leaving.
    EXPECT_EQ(wireless("ssid"), qxsim::hexOf("HomeNet"));
    EXPECT_EQ(wireless("wpa_psk"), qxsim::hexOf("home-secret"));
    EXPECT_TRUE(server->stats().done);

    // No SSID is given on the way back, so the controller uses the network it saved.
    ASSERT_TRUE(controller->changeNetworkConnection(std::nullopt, qx::kCLSReturn));
    EXPECT_EQ(current(), "HomeNet");
    EXPECT_EQ(net->joins().back().password, "home-secret");
    EXPECT_FALSE(controller->holdsCheckpoint());
    // Asks the network itself, as the controller could drop its own handle and still leave a
    // checkpoint behind.
    EXPECT_TRUE(net->checkpoints().empty());
    // The join's own profile of the setup network is not kept.
    std::vector<std::string> known;
    for (const auto &k : net->knownNetworks("wlan0")) known.push_back(k.ssid);
    EXPECT_EQ(known, std::vector<std::string>{"HomeNet"});
}

// A setup network the computer remembered before the setup stays remembered.
TEST_F(SetupController, RememberedSetupNetworkStays) {
    net->addKnownNetwork(kSetupSSID, qx::kWifiSecurityNone, std::nullopt);
    ASSERT_TRUE(controller->changeNetworkConnection(std::string(kSetupSSID), qx::kCLSLeave));
    ASSERT_TRUE(controller->changeNetworkConnection(std::nullopt, qx::kCLSReturn));
    EXPECT_EQ(current(), "HomeNet");
    // HomeNet and the setup network: the clean-up after the return removes only a profile that the
    // join itself created.
    EXPECT_EQ(net->knownNetworks("wlan0").size(), 2u);
}

TEST_F(SetupController, LeaveAndReturnModes) {
    // A WPA network whose password is not known: mode 0 refuses before any
    // change, mode 2 goes on without a network to come back to.
    net->addAccessPoint("wlan0", ap("Cafe", "02:aa:00:00:00:02", qx::kWifiSecurityWPA2Personal));
    net->addKnownNetwork("Cafe", qx::kWifiSecurityWPA2Personal, std::nullopt);
    net->setCurrent("wlan0", "Cafe");
    // The refusals are checked against this count, since an unchanged SSID alone would not show
    // that no join was tried.
    size_t joins = net->joins().size();
    EXPECT_FALSE(controller->changeNetworkConnection(std::string(kSetupSSID), qx::kCLSLeave));
    EXPECT_EQ(net->joins().size(), joins);
    EXPECT_EQ(current(), "Cafe");
    // The modes used in these tests run from 0 to 4, so 5 is refused, again before any join.
    EXPECT_FALSE(controller->changeNetworkConnection(std::string(kSetupSSID), 5));
    EXPECT_EQ(net->joins().size(), joins);

    ASSERT_TRUE(controller->changeNetworkConnection(std::string(kSetupSSID), qx::kCLSLeaveAnyway));
    EXPECT_EQ(current(), kSetupSSID);
    // The computer was on Cafe, but without its password there is no way back, so nothing is
    // saved.
    EXPECT_FALSE(controller->savedNetwork());
    // Nothing to come back to: mode 3 answers YES, mode 1 NO.
    EXPECT_TRUE(controller->changeNetworkConnection(std::nullopt, qx::kCLSReturnIfAny));
    EXPECT_FALSE(controller->changeNetworkConnection(std::nullopt, qx::kCLSReturn));
    // A setup network that is not in range.
    EXPECT_FALSE(controller->changeNetworkConnection(std::string("Vorel_qx_Gone"), qx::kCLSLeaveAnyway));
}

TEST_F(SetupController, ReturnToThePrintersNetwork) {
    ASSERT_TRUE(controller->changeNetworkConnection(std::string(kSetupSSID), qx::kCLSLeave));
    leaseArrives();
    ASSERT_TRUE(controller->getWiFiSettingFromPrinter());
    EXPECT_EQ(report(), std::make_pair(std::string("get"), true));
    // The version answer in the URLConnection tests ends in the bytes 01 11, which read high byte
    // first give the same number.
    EXPECT_EQ(controller->versionInfo(), 0x111);
    // Mode 4 joins the network the printer named (its access point), with its key.
    net->addAccessPoint("wlan0", ap("QX-Direct", "02:51:58:00:02:01", qx::kWifiSecurityWPA2Personal));
    ASSERT_TRUE(controller->changeNetworkConnection(std::nullopt, qx::kCLSReturnToPrinters));
    EXPECT_EQ(current(), "QX-Direct");
    // This password is not among the networks set up by the fixture, so it can only have come from
    // the printer's answer.
    EXPECT_EQ(net->joins().back().password, "direct-pass");
}

TEST_F(SetupController, FailedStepsRollTheNetworkBack) {
    // The setup network cannot be joined: the checkpoint brings HomeNet back.
    net->setJoinResult(qx::wifi::Backend::JoinResult::Failed);
    EXPECT_FALSE(controller->changeNetworkConnection(std::string(kSetupSSID), qx::kCLSLeave));
    EXPECT_EQ(current(), "HomeNet");
    EXPECT_TRUE(net->checkpoints().empty());

    // The return fails: rolled back at once.
    net->setJoinResult(qx::wifi::Backend::JoinResult::Joined);
    ASSERT_TRUE(controller->changeNetworkConnection(std::string(kSetupSSID), qx::kCLSLeave));
    // Switched only after the leave has succeeded, so that it is the join back which fails.
    net->setJoinResult(qx::wifi::Backend::JoinResult::Failed);
    // The answer is NO although the computer ends up on HomeNet: it got there by the rollback, not
    // by the join that was asked for.
    EXPECT_FALSE(controller->changeNetworkConnection(std::nullopt, qx::kCLSReturn));
    EXPECT_EQ(current(), "HomeNet");
    EXPECT_TRUE(net->checkpoints().empty());

    // A controller released on the setup network rolls back too.
    net->setJoinResult(qx::wifi::Backend::JoinResult::Joined);
    ASSERT_TRUE(controller->changeNetworkConnection(std::string(kSetupSSID), qx::kCLSLeave));
    EXPECT_EQ(current(), kSetupSSID);
    // Drops the fixture's reference, so the release itself has to do the rollback. TearDown's
    // reset then finds an empty pointer.
    controller.reset();
    EXPECT_EQ(current(), "HomeNet");
    EXPECT_TRUE(net->checkpoints().empty());
}

TEST_F(SetupController, LeaseWait) {
    // No lease recorded: the first one ends the wait.
    auto fresh = setupConnectionOnCableLess::init();
    auto t = setupConnectionOnCableLess::Timing{};
    // Each wait that is expected to fail lasts this long, so it is kept short.
    t.leaseWait = 200ms;
    t.poll = 5ms;
    t.leaveMinimum = 20ms;
    fresh->setTiming(t);
    net->setLeaseStart("wlan0", std::nullopt);
    // With no lease at all the wait runs out and answers false.
    EXPECT_FALSE(fresh->isDHCPLeaseStartAndWaitAtInterface("wlan0"));
    leaseArrives();
    EXPECT_TRUE(fresh->isDHCPLeaseStartAndWaitAtInterface("wlan0"));
    // The lease held before the join is recorded: the wait goes on until
    // another one.
    ASSERT_TRUE(controller->changeNetworkConnection(std::string(kSetupSSID), qx::kCLSLeave));
    // Cuts the fixture's lease wait from 1 s to 200 ms for the refusals that follow.
    controller->setTiming(t);
    EXPECT_FALSE(controller->isDHCPLeaseStartAndWaitAtInterface("wlan0"));
    EXPECT_FALSE(controller->getWiFiSettingFromPrinter());  // nothing started
    leaseArrives();
    EXPECT_TRUE(controller->isDHCPLeaseStartAndWaitAtInterface("wlan0"));
    // A join that returns with the setup network's lease already given (as
    // NetworkManager's does): that lease ends the wait.
    ASSERT_TRUE(controller->changeNetworkConnection(std::nullopt, qx::kCLSReturn));
    // Makes the lease held before the next join clearly older than the one the join brings.
    net->setLeaseStart("wlan0", std::chrono::system_clock::now() - 1h);
    net->setLeaseAfterJoin(0ms);
    ASSERT_TRUE(controller->changeNetworkConnection(std::string(kSetupSSID), qx::kCLSLeave));
    controller->setTiming(t);
    // True without leaseArrives(). This holds only if the controller notes the old lease before it
    // joins; noted afterwards, the new lease would pass for the old one and the wait would run
    // out.
    EXPECT_TRUE(controller->isDHCPLeaseStartAndWaitAtInterface("wlan0"));
}

TEST_F(SetupController, ForwardingStoresOnlyForOperationsTheHostAnswers) {
    ASSERT_TRUE(controller->changeNetworkConnection(std::string(kSetupSSID), qx::kCLSLeave));
    leaseArrives();
    // The host answers the MAC completion only.
    auto macOnly = std::make_shared<qx::CableLessSetupDelegate>();
    int macCalls = 0;
    macOnly->complateGetMacAddressFromPrinter = [&](bool, const std::optional<WiFiSettings> &) { ++macCalls; };
    controller->setDelegate(macOnly);
    ASSERT_TRUE(controller->getWiFiSettingFromPrinter());
    // No completion tells when this exchange is over, as the delegate lacks that operation. The
    // server's request count, which starts at zero in each test, stands in for it.
    qx::runMainContextUntil([&] { return server->stats().requests >= 7; }, 20s);
    // Leaves 200 ms more, so that settings stored late would still be seen by the next check.
    qx::runMainContextUntil([] { return false; }, 200ms);
    EXPECT_FALSE(controller->wifiSettings());
    ASSERT_TRUE(controller->getMacAddressFromPrinter());
    EXPECT_TRUE(qx::runMainContextUntil([&] { return macCalls == 1; }, 20s));
    EXPECT_EQ(controller->wifiSettings(), (WiFiSettings{{"bssid", kSetupBSSID}}));
    // The cancel needs no waiting.
    controller->setDelegate(delegate);
    ASSERT_TRUE(controller->cancelCableLessSetupConnection());
    EXPECT_EQ(report(), std::make_pair(std::string("cancel"), true));
}

}  // namespace
