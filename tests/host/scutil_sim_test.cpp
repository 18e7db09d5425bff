// SPDX-License-Identifier: Apache-2.0
// The network configuration dictionaries over the simulated network.
#include "host/host_internal.h"
#include "sim_env.h"

#include <qxnet/host.hpp>
#include <qxnet/util.h>

#include <chrono>
#include <thread>

using namespace qx;
using qx::wifi::IPv4Method;
using qx::wifi::Proxy;

namespace {

// Drives the SCUtil calls against a simulated network with two eth interfaces and a wlan0 that
// sees one access point. A test adds services and network state to sim, calls SCUtil, then checks
// the dictionaries and status codes it gets back, or reads the simulator to see what was really
// written. The copy calls compute dictionaries without touching the network, and the set calls
// apply them. The wait and delay limits are process-wide, so SetUp shortens the refresh delay and
// TearDown puts both limits back for the next test.
class SCUtilSim : public SimNetTest {
protected:
    // The base class creates sim, so it has to run before the interfaces are added.
    void SetUp() override {
        SimNetTest::SetUp();
        // Applying settings waits this long, so 1 ms keeps tests fast. Tests that measure the
        // delay raise it themselves.
        host::limits().refreshDelayMs = 1;
        sim->addInterface("eth0", false);
        sim->addInterface("eth1", false);
        sim->addInterface("wlan0", true);
        sim->addAccessPoint("wlan0", ap("HomeNet", "00:11:22:33:44:01", kWifiSecurityWPA2Personal, 70, 6));
    }
    // The limits outlive the fixture object. Without this reset, a test that sets a 300 ms or a
    // 120 s wait would pass it on to whichever test runs next.
    void TearDown() override {
        host::limits().refreshDelayMs = 1000;
        host::limits().linkWaitMs = 60000;
        SimNetTest::TearDown();
    }
    // Reads the order back from the network, so a test sees what a writer stored and not what it
    // was given.
    std::vector<std::string> order() { return SCUtil::copyWithServiceOrderOfNetwork().value(); }
};

TEST_F(SCUtilSim, ServiceOrderExchange) {
    // Services A (eth0), B (eth1), W (wlan0) in this order.
    struct Case {
        const char *name;
        bool aActive, bActive, wActive;
        // {2, 1, 0} means W, B, A: W trades places with A, the first service, and B stays where it
        // was. Moving W to the front and shifting the others would give {2, 0, 1} instead.
        std::vector<int> expect;  // indices of A, B, W
    } cases[] = {
        {"W not up yet, B up: W and A exchange", false, true, false, {2, 1, 0}},
        {"A and B up: W to the front", true, true, false, {2, 1, 0}},
        {"no other active service: unchanged", false, false, true, {0, 1, 2}},
        {"nothing active: unchanged", false, false, false, {0, 1, 2}},
    };
    for (const auto &c : cases) {
        // gtest has already called SetUp once. Calling it again replaces sim with a fresh
        // simulator, so services and ids of the previous case cannot mix with this one.
        SetUp();
        // The services start in the order they are added, which is why the unchanged cases expect
        // {0, 1, 2}.
        const std::string a = sim->addWiredService("eth0", "A"), b = sim->addWiredService("eth1", "B");
        const std::string w = sim->addKnownNetwork("HomeNet", kWifiSecurityWPA2Personal, "pw", "wlan0");
        const std::string ids[] = {a, b, w};
        sim->setServiceActive(a, c.aActive);
        sim->setServiceActive(b, c.bActive);
        sim->setServiceActive(w, c.wActive);
        auto d = SCUtil::copyWithArrayOfChangedServiceIDListAtInterfaceName("wlan0");
        ASSERT_TRUE(d) << c.name;
        std::vector<std::string> want;
        // The ids exist only after the services have been added, so the table holds indices that
        // are turned into ids here.
        for (int i : c.expect) want.push_back(ids[i]);
        EXPECT_EQ((*d)[SCUtil::globalIPv4SetupKey()][SCUtil::kServiceOrder].get<std::vector<std::string>>(), want)
            << c.name;
        // Pairs with the SetUp at the top of the loop. gtest runs TearDown once more after the
        // last case, so it has to stand being repeated.
        TearDown();
    }
}

// W is added before A and is therefore first already. An exchange made merely because another
// service is active would wrongly give {a, w}.
TEST_F(SCUtilSim, ActiveFirstServiceKeepsOrder) {
    const std::string w = sim->addKnownNetwork("HomeNet", kWifiSecurityWPA2Personal, "pw", "wlan0");
    const std::string a = sim->addWiredService("eth0", "A");
    sim->setServiceActive(w, true);
    sim->setServiceActive(a, true);
    auto d = SCUtil::copyWithArrayOfChangedServiceIDListAtInterfaceName("wlan0");
    EXPECT_EQ((*d)[SCUtil::globalIPv4SetupKey()][SCUtil::kServiceOrder].get<std::vector<std::string>>(),
              (std::vector<std::string>{w, a}));
}

TEST_F(SCUtilSim, ProxiesHTTPSEnable) {
    const std::string w = sim->addKnownNetwork("HomeNet", kWifiSecurityWPA2Personal, "pw", "wlan0");
    const std::string key = SCUtil::serviceProxiesSetupKey(w);
    // No proxy configuration: no HTTPSEnable, and none is added.
    auto d = SCUtil::copyWithProxiesAtInterfaceName("wlan0");
    // The service's proxies entry is present even when no proxy is configured; just the flag is
    // left out.
    ASSERT_TRUE(d.contains(key));
    EXPECT_FALSE(d[key].contains(SCUtil::kHTTPSEnable));
    // A proxy configuration that may carry HTTPS: HTTPSEnable 1 becomes 0.
    sim->setServiceProxy(w, Proxy{true, "http://wpad/wpad.dat", false});
    Dictionary current;
    // Reads the stored state first: it holds 1, which shows that the 0 below comes from
    // copyWithProxiesAtInterfaceName and not from the simulator.
    ASSERT_EQ(SCUtil::copyInterfaceInfoAtInterface(&current, "wlan0"), 0);
    EXPECT_EQ(current[key][SCUtil::kHTTPSEnable], 1);
    d = SCUtil::copyWithProxiesAtInterfaceName("wlan0");
    EXPECT_EQ(d[key][SCUtil::kHTTPSEnable], 0);
    // Turning the flag off keeps the other proxy values, so the URL is still there when the proxy
    // is restored.
    EXPECT_EQ(d[key]["ProxyAutoConfigURLString"], "http://wpad/wpad.dat");
    // Unknown interface: an empty dictionary.
    EXPECT_TRUE(SCUtil::copyWithProxiesAtInterfaceName("wlan9").empty());
}

TEST_F(SCUtilSim, WritersSkipUnchangedValues) {
    const std::string w = sim->addKnownNetwork("HomeNet", kWifiSecurityWPA2Personal, "pw", "wlan0");
    Dictionary snap;
    // Taken before writes start to fail, so each value handed to the writers below equals the
    // stored one.
    ASSERT_EQ(SCUtil::copyInterfaceInfoAtInterface(&snap, "wlan0"), 0);
    // Every write would fail now: a writer that writes nothing succeeds.
    sim->failWrites(4242);
    EXPECT_EQ(SCUtil::setHTTPSEnableAtInterface(&snap[SCUtil::serviceProxiesSetupKey(w)], "wlan0"), 0);
    EXPECT_EQ(SCUtil::setConfigMethodAtInterface(&snap[SCUtil::serviceIPv4SetupKey(w)], "wlan0"), 0);
    EXPECT_EQ(SCUtil::setServiceOrderOfInterface(&snap[SCUtil::globalIPv4SetupKey()]), 0);
    EXPECT_EQ(SCUtil::setInterfaceInfoAtInterface(&snap, "wlan0"), 0);
    // A changed value is written, and the refusal reported.
    Dictionary manual = {{"ConfigMethod", "Manual"}};
    // The backend's own code comes back as it is, not mapped to a general error.
    EXPECT_EQ(SCUtil::setConfigMethodAtInterface(&manual, "wlan0"), 4242);
    // Missing entities and services.
    EXPECT_EQ(SCUtil::setConfigMethodAtInterface(nullptr, "wlan0"), 1001);
    EXPECT_EQ(SCUtil::setHTTPSEnableAtInterface(&manual, "wlan9"), 1001);
    EXPECT_EQ(SCUtil::setServiceOrderOfInterface(nullptr), 1001);
}

// Walks the full cycle: take a snapshot, derive the setup for wlan0 from it, apply that, then put
// the snapshot back and compare.
TEST_F(SCUtilSim, SnapshotSetupAndRestore) {
    // Added first and made active below, so A leads the order and the setup has to exchange it
    // with w.
    const std::string a = sim->addWiredService("eth0", "A");
    const std::string w = sim->addKnownNetwork("HomeNet", kWifiSecurityWPA2Personal, "pw", "wlan0");
    sim->setServiceActive(a, true);
    // Starts from Manual so that the change to DHCP in the setup can be seen.
    sim->setServiceIPv4(w, IPv4Method::Manual);
    sim->setServiceProxy(w, Proxy{true, "http://wpad/wpad.dat", false});
    sim->setServiceProxy(a, Proxy{true, "http://wpad/a.dat", true});

    Dictionary snap;
    ASSERT_EQ(SCUtil::copyInterfaceInfoAtInterface(&snap, "wlan0"), 0);
    // Global order, the service's IPv4 and proxies, and the other wired
    // interface's proxies.
    EXPECT_EQ(snap.size(), 4u);
    // The four entries are one global order, two for w and one for a. eth1 has no service and adds
    // nothing.
    EXPECT_TRUE(snap.contains(SCUtil::serviceProxiesSetupKey(a)));

    Dictionary setup;
    ASSERT_EQ(SCUtil::copyCableLessSetupInterfaceInfoAtInterface(&setup, "wlan0"), 0);
    // Compares the whole entry, so a leftover value from the manual configuration would fail the
    // test.
    EXPECT_EQ(setup[SCUtil::serviceIPv4SetupKey(w)], (Dictionary{{"ConfigMethod", "DHCP"}}));
    EXPECT_EQ(setup[SCUtil::globalIPv4SetupKey()][SCUtil::kServiceOrder], (Dictionary{w, a}));
    EXPECT_EQ(setup[SCUtil::serviceProxiesSetupKey(a)][SCUtil::kHTTPSEnable], 0);

    ASSERT_EQ(SCUtil::setInterfaceInfoAtInterface(&setup, "wlan0"), 0);
    EXPECT_EQ(order(), (std::vector<std::string>{w, a}));
    auto svcs = sim->services().value();
    EXPECT_EQ(svcs[0].ipv4, IPv4Method::Auto);
    // HTTPSEnable 0 in the setup reaches the simulator as automatic configuration being off, for
    // the service on eth0 as well as the one on wlan0.
    EXPECT_FALSE(svcs[0].proxy.autoConfig);
    EXPECT_FALSE(svcs[1].proxy.autoConfig);
    // One apply asks for one refresh, although it writes several entries.
    EXPECT_EQ(sim->refreshes(), std::vector<std::string>{"wlan0"});

    ASSERT_EQ(SCUtil::setInterfaceInfoAtInterface(&snap, "wlan0"), 0);
    Dictionary again;
    ASSERT_EQ(SCUtil::copyInterfaceInfoAtInterface(&again, "wlan0"), 0);
    // A fresh copy equal to the snapshot shows that order, IPv4 method and proxies, URLs included,
    // all came back.
    EXPECT_EQ(again, snap);
}

TEST_F(SCUtilSim, MissingArgumentsStillWaitAndRefresh) {
    // Undoes the 1 ms of SetUp, since a delay that short could not be measured.
    host::limits().refreshDelayMs = 1000;
    sim->addKnownNetwork("HomeNet", kWifiSecurityWPA2Personal, "pw", "wlan0");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SCUtil::setInterfaceInfoAtInterface(nullptr, "wlan0"), 1001);
    // 900 of the 1000 ms leaves some room for timer inaccuracy and still rules out a skipped
    // delay.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(sim->refreshes(), std::vector<std::string>{"wlan0"});
    Dictionary d;
    EXPECT_EQ(SCUtil::copyInterfaceInfoAtInterface(nullptr, "wlan0"), 1001);
    EXPECT_EQ(SCUtil::copyInterfaceInfoAtInterface(&d, "wlan9"), 1001);
    EXPECT_EQ(SCUtil::copyCableLessSetupInterfaceInfoAtInterface(&d, "wlan9"), 1001);
    EXPECT_FALSE(SCUtil::copyWithServiceIDAtInterfaceName(std::nullopt));
}

TEST_F(SCUtilSim, CancelEndsTheLinkWaitAndTheRefreshDelay) {
    sim->addKnownNetwork("HomeNet", kWifiSecurityWPA2Personal, "pw", "wlan0");
    host::limits().linkWaitMs = 120000;
    host::limits().refreshDelayMs = 120000;
    // The cancel comes after about 0.2 s, so 60 s separates a cancelled wait from a completed one
    // even on a slow machine.
    const auto guard = std::chrono::seconds(60);  // both waits are 120 s long
    auto canceled = [](auto &&wait) {
        // The pause gives the main thread time to enter its wait, so the cancel interrupts a wait
        // already under way.
        std::thread t([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            qxnet_cancel_all();
        });
        const auto start = std::chrono::steady_clock::now();
        wait();
        const auto took = std::chrono::steady_clock::now() - start;
        // Joins before the reset: a cancel arriving after it would stay set and end later waits at
        // once.
        t.join();
        qxnet_cancel_reset();
        return took;
    };
    EXPECT_LT(canceled([] { EXPECT_FALSE(SCUtil::isLinkActiveAndWaitAtInterface("wlan0")); }), guard);
    // Cancelling shortens the delay but does not replace the result: the missing dictionary is
    // still reported as 1001.
    EXPECT_LT(canceled([] { EXPECT_EQ(SCUtil::setInterfaceInfoAtInterface(nullptr, "wlan0"), 1001); }), guard);
    EXPECT_EQ(sim->refreshes(), std::vector<std::string>{"wlan0"});  // the refresh still goes out
}

TEST_F(SCUtilSim, WaitsLeaseAndDriverRecord) {
    const std::string w = sim->addKnownNetwork("HomeNet", kWifiSecurityWPA2Personal, "pw", "wlan0");
    const std::string e = sim->addWiredService("eth0");
    // Always primary at once.
    EXPECT_TRUE(SCUtil::isPrimaryAndWaitAtInterface("wlan0"));
    // No network is joined yet, so the next call runs into its time limit; 300 ms replaces the
    // usual 60 s.
    host::limits().linkWaitMs = 300;
    EXPECT_FALSE(SCUtil::isLinkActiveAndWaitAtInterface("wlan0"));
    sim->setCurrent("wlan0", "HomeNet");
    EXPECT_TRUE(SCUtil::isLinkActiveAndWaitAtInterface("wlan0"));
    EXPECT_FALSE(SCUtil::isLinkActiveAndWaitAtInterface("wlan9"));

    EXPECT_FALSE(SCUtil::copyWithDHCPInfoGetLeaseStartTimeAtInterface("wlan0"));
    const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    sim->setLeaseStart("wlan0", start);
    EXPECT_EQ(SCUtil::copyWithDHCPInfoGetLeaseStartTimeAtInterface("wlan0"), start);

    EthernetInfo info;
    ASSERT_EQ(getEthernetInfoFromDriver("wlan0", &info), 0);
    // Tests for equality, not for single bits, so a flag set without its field being filled would
    // also fail.
    EXPECT_EQ(info.flags, kEthInfoLinkStatus | kEthInfoSSID | kEthInfoChannel | kEthInfoEncryption);
    EXPECT_EQ(info.linkStatus & kEthLinkActive, kEthLinkActive);
    EXPECT_STREQ(reinterpret_cast<const char *>(info.ssid), "HomeNet");
    EXPECT_EQ(info.channel, 6u);
    EXPECT_EQ(getEthernetInfoFromDriver("nothing0", &info), 10013);
    // info still holds flags from the successful read above. The failing call has to clear them,
    // or a caller would take the old fields for current ones.
    EXPECT_EQ(info.flags, 0u);

    EXPECT_TRUE(SCUtil::isTypeEthernetAtInterfaceName("wlan0"));
    // eth1 exists but has no service, so it is not listed.
    EXPECT_EQ(SCUtil::copyWithEthernetInterfaceNames().value(), (std::vector<std::string>{"wlan0", "eth0"}));
    // Link up with an address on some interface.
    EXPECT_TRUE(SCUtil::isInterfaceEnable());
    sim->setCurrent("wlan0", std::nullopt);
    sim->setLinkActive("wlan0", false);
    EXPECT_FALSE(SCUtil::isInterfaceEnable());
    // Gives eth0 both halves of the condition, a link and an active service, while wlan0 stays
    // down.
    sim->setLinkActive("eth0", true);
    sim->setServiceActive(e, true);
    EXPECT_TRUE(SCUtil::isInterfaceEnable());
    (void)w;
}

TEST_F(SCUtilSim, HostSSIDsFromDriverRecords) {
    sim->addInterface("wlan1", true);
    sim->addAccessPoint("wlan1", ap("HomeNet", "00:11:22:33:44:02", kWifiSecurityWPA2Personal));
    sim->addAccessPoint("wlan1", ap("Other", "00:11:22:33:44:03", kWifiSecurityNone));
    sim->addKnownNetwork("HomeNet", kWifiSecurityWPA2Personal, "pw", "wlan0");
    sim->addKnownNetwork("HomeNet", kWifiSecurityWPA2Personal, "pw", "wlan1");
    sim->addKnownNetwork("Other", kWifiSecurityNone, std::nullopt, "wlan1");
    sim->setCurrent("wlan0", "HomeNet");
    sim->setCurrent("wlan1", "HomeNet");
    // 9 is a value neither result can have, so a count or size the call does not write is noticed.
    uint32_t count = 9, size = 9;
    char *list = SCUtil::copyWithAllHostSSID(&count, &size);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(count, 1u);
    // Both interfaces are on HomeNet, which is listed once: seven letters and a terminating zero
    // make 8 bytes.
    EXPECT_EQ(size, 8u);
    disposeSSIDList(list);
    sim->setCurrent("wlan1", "Other");
    list = SCUtil::copyWithAllHostSSID(&count, &size);
    EXPECT_EQ(count, 2u);
    // Each call returns a new list that the caller has to dispose of, so the first was released
    // before its pointer was reused.
    disposeSSIDList(list);
}

}  // namespace
