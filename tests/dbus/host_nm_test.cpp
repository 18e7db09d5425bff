// SPDX-License-Identifier: Apache-2.0
// The host network layer on the NetworkManager back-end, against
// python3-dbusmock's NetworkManager and a headless GNOME Keyring on private
// buses. Every test starts its own world and stops it.
#include "dbus_fixture.h"
#include "cableless/checkpoint_record.h"
#include "host/host_internal.h"
#include "platform/wifi/wifi_backend.h"

#include <qxnet/host.hpp>
#include <qxnet/util.h>

#include <gtest/gtest.h>

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using nlohmann::json;
using namespace qx;
using qxtest::hex;

namespace {

// Runs the host layer against a mocked NetworkManager and checks both sides: what the host
// functions return, and which D-Bus calls the mock recorded. The builders below make one JSON
// scenario, the fixture loads it into a private world and installs a libnm back-end as the
// process-wide one, and the tests then work through that back-end. Many expected values are
// counts, indexes and orders taken from the scenario, so a new row there can change them. The
// back-end has to be released before the world whose bus it uses. Limits of the host layer that a
// test shortens are process-wide and are set back by that test.
const std::string kHomePSK = "pw $(touch /tmp/qx-pwn) `id`; a&b|c>d \"q\" 'r'\n\\";
// The first 22 bytes of the literal and ten Z make 32, the longest SSID that 802.11 allows. The
// literal is split before "caf" because c, a and f are hex digits and would be read as part of the
// \x7f escape.
const std::string kOddSSID = std::string("\x01\x1b[31m\xff\xfe\x7f" "caf\xc3\xa9 ~$(x);|&", 22) + std::string(10, 'Z');
// Any byte but NUL, and only bytes the mock's join can pass (below 0x80).
const std::string kOddJoinSSID = std::string("\x01\x1b[31m\x7f ~$(x);|&'\"\\ `id`\t\x1f") + std::string(6, 'Y');
// The host layer uses a connection's UUID as its service id, so these serve both to build the
// scenario and to check service orders and keys.
const char *kHomeUUID = "11111111-0000-0000-0000-000000000001";
const char *kEthUUID = "11111111-0000-0000-0000-000000000002";
const char *kEthBUUID = "11111111-0000-0000-0000-000000000003";
const std::string kDev = "/org/freedesktop/NetworkManager/Devices/";
const std::string kMgr = "/org/freedesktop/NetworkManager";

// The SSID travels as hex because JSON strings cannot hold arbitrary bytes. The values of flags,
// wpa and rsn are bit masks, and SecurityOfAccessPoints lists what each combination has to be read
// as.
json apEntry(const char *dev, const char *name, const std::string &ssid, const char *bssid, unsigned flags,
             unsigned wpa, unsigned rsn, int strength = 50, int freq = 2437) {
    return {{"dev", dev}, {"name", name}, {"ssid_hex", hex(ssid)}, {"bssid", bssid}, {"flags", flags},
            {"wpa", wpa}, {"rsn", rsn}, {"strength", strength}, {"freq", freq}};
}

// The UUID is a 24-character prefix plus up to 12 hex digits of the name, padded with zeros to 36:
// "wep" gives 22222222-0000-0000-0000-776570000000. Only the first six characters of a name count,
// so names must differ within them. A null keyMgmt makes an open network, and an empty proto is
// left out.
json conn(const char *name, const std::string &ssid, const char *keyMgmt, json proto = json::array()) {
    json c = {{"name", name}, {"uuid", std::string("22222222-0000-0000-0000-") + hex(name).substr(0, 12)},
              {"ssid_hex", hex(ssid)}};
    while (c["uuid"].get<std::string>().size() < 36) c["uuid"] = c["uuid"].get<std::string>() + "0";
    if (keyMgmt) c["key_mgmt"] = keyMgmt;
    if (!proto.empty()) c["proto"] = proto;
    return c;
}

// Two Wi-Fi devices and a wired one; every kind of access point; remembered
// networks with secrets; wlan0 joined to HomeNet, eth0 up with a PAC proxy.
json scenario() {
    json s;
    s["devices"] = {{{"name", "wlan0"}}, {{"name", "wlan1"}}, {{"name", "eth0"}, {"type", "ethernet"}}};
    // Fifteen rows belong to wlan0 and one to wlan1, which the scan test counts on. The two
    // HomeNet rows differ in strength and frequency, so a test can tell which of them was picked.
    s["aps"] = {
        apEntry("wlan0", "home1", "HomeNet", "00:11:22:33:44:01", 1, 0, 0x100, 80, 2437),
        apEntry("wlan0", "home2", "HomeNet", "00:11:22:33:44:02", 1, 0, 0x100, 40, 5180),
        apEntry("wlan0", "open", "Open", "00:11:22:33:44:03", 0, 0, 0),
        apEntry("wlan0", "wep", "OldWep", "00:11:22:33:44:04", 1, 0, 0),
        apEntry("wlan0", "wpa", "WpaOnly", "00:11:22:33:44:05", 1, 0x100, 0),
        apEntry("wlan0", "mixed", "Mixed", "00:11:22:33:44:06", 1, 0x100, 0x100),
        apEntry("wlan0", "eapw", "CorpW", "00:11:22:33:44:07", 1, 0x200, 0),
        apEntry("wlan0", "eapm", "CorpM", "00:11:22:33:44:08", 1, 0x200, 0x200),
        apEntry("wlan0", "eapr", "CorpR", "00:11:22:33:44:09", 1, 0, 0x200),
        apEntry("wlan0", "sae", "Sae", "00:11:22:33:44:0a", 1, 0, 0x400),
        apEntry("wlan0", "trans", "Transition", "00:11:22:33:44:0b", 1, 0, 0x500),
        apEntry("wlan0", "owe", "Owe", "00:11:22:33:44:0c", 0, 0, 0x800),
        apEntry("wlan0", "suiteb", "SuiteB", "00:11:22:33:44:0d", 1, 0, 0x2000),
        apEntry("wlan0", "odd", kOddSSID, "00:11:22:33:44:0e", 1, 0, 0x100),
        apEntry("wlan0", "oddjoin", kOddJoinSSID, "00:11:22:33:44:0f", 1, 0x100, 0x100),
        apEntry("wlan1", "cafe", "Cafe", "00:11:22:33:44:10", 0, 0, 0),
    };
    // Limited to rsn, so it reads as WPA2 alone; k_mixed below has no proto and reads as WPA and
    // WPA2.
    json home = conn("home", "HomeNet", "wpa-psk", {"rsn"});
    home["uuid"] = kHomeUUID;
    home["secrets"] = {{"802-11-wireless-security", {{"psk", kHomePSK}}}};
    json wep = conn("wep", "OldWep", "none");
    // Index 1 makes wep-key1 the transmit key. The other slot holds a different value, so reading
    // the wrong one shows up. The quotes are part of the key.
    wep["wep_idx"] = 1;
    wep["secrets"] = {{"802-11-wireless-security", {{"wep-key0", "wrong"}, {"wep-key1", "\"abcde\""}}}};
    json cafe = conn("cafe", "Cafe", nullptr);
    // Bound to wlan1, so it must not turn up among wlan0's networks.
    cafe["interface"] = "wlan1";
    json eth = {{"name", "eth"}, {"uuid", kEthUUID}, {"type", "ethernet"}, {"interface", "eth0"},
                {"proxy", {{"auto", true}, {"pac_url", "http://wpad.example/wpad.dat"}}}};
    // The order matters: home becomes Settings/0, eth is reached as element 3, and connections of
    // equal metric are ranked in this order.
    s["connections"] = {home,
                        wep,
                        cafe,
                        eth,
                        conn("k_wpa", "KWpa", "wpa-psk", {"wpa"}),
                        conn("k_mixed", "KMixed", "wpa-psk"),
                        conn("k_ieee", "KIeee", "ieee8021x"),
                        conn("k_eap", "KEap", "wpa-eap"),
                        conn("k_eapr", "KEapR", "wpa-eap", {"rsn"}),
                        conn("k_eapw", "KEapW", "wpa-eap", {"wpa"}),
                        conn("k_sae", "KSae", "sae"),
                        conn("k_owe", "KOwe", "owe"),
                        conn("k_suiteb", "KSuiteB", "wpa-eap-suite-b-192"),
                        conn("k_leap", "KLeap", "leap")};
    s["active"] = {{{"dev", "wlan0"}, {"conn", "home"}, {"ap", "home1"}, {"address", "198.18.0.10/24"}},
                   {{"dev", "eth0"}, {"conn", "eth"}, {"address", "198.18.1.10/24"}}};
    // Wi-Fi is primary although the wired connection ranks first by metric, so a test can see that
    // the two answers come from different sources.
    s["primary"] = "wlan0";
    // The lease start is the expiry less the lease time: 1700003600 - 3600 = 1700000000.
    s["dhcp"] = {{"wlan0", {{"dhcp_lease_time", "3600"}, {"expiry", "1700003600"}}}};
    return s;
}

class HostNM : public ::testing::Test {
protected:
    void SetUp() override { start(scenario()); }
    // Kept apart from SetUp so that a derived fixture or a test can load another scenario. The
    // back-end is made after the world, because the world sets the bus address it connects to. A
    // world that does not come up skips the test, while a back-end that cannot reach the mock
    // fails it.
    void start(const json &sc, qxtest::DbusWorld::Options o = {}) {
        world = qxtest::DbusWorld::start(sc, o);
        if (!world) GTEST_SKIP() << qxtest::DbusWorld::reason();
        backend = qx::wifi::makeNMBackend();
        ASSERT_TRUE(backend) << "libnm did not reach the mock";
        qx::wifi::setBackend(backend);
    }
    void TearDown() override {
        // The process-wide pointer and the member both hold the back-end, so both have to be
        // cleared for it to go. This also runs after a skipped start, when there is nothing to
        // release.
        qx::wifi::setBackend(nullptr);
        backend.reset();  // before its bus goes
        world.reset();
    }
    std::unique_ptr<qxtest::DbusWorld> world;
    std::shared_ptr<qx::wifi::Backend> backend;
};

// Follows one interface from its name to its current network, then moves it to another access
// point to see that the answers are not cached.
TEST_F(HostNM, InterfacesCurrentNetworkAndScan) {
    auto names = AirPortInfo().interfaceNames();
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"wlan0", "wlan1"}));
    auto w = AirPortInfo::initWithDefaultInterface();
    EXPECT_EQ(w->fAirPortClass(), "nm");
    EXPECT_EQ(w->defaultInterfaceName(), "wlan0");
    EXPECT_EQ(w->getCurrentSSID(), "HomeNet");
    EXPECT_EQ(w->defaultInterfaceSecurity(), kHostSecurityWPA);
    EXPECT_EQ(w->defaultInterfaceMode(), kWifiModeStation);
    EXPECT_TRUE(w->isPowerOn());
    // wlan1 has an access point in range but no active connection, so there is no current SSID.
    EXPECT_FALSE(AirPortInfo::initWithInterfacename("wlan1")->getCurrentSSID());

    auto all = w->scanNetwork();
    ASSERT_TRUE(all);
    // One entry for each access point, not for each name: HomeNet counts twice and wlan1's Cafe
    // not at all.
    EXPECT_EQ(all->size(), 15u);
    EXPECT_EQ(world->calls(kDev + "wlan0", "RequestScan").size(), 1u);

    auto cur = w->currentNetwork();
    ASSERT_TRUE(cur);
    EXPECT_EQ(cur->bssid, "00:11:22:33:44:01");  // the stronger HomeNet
    // 2437 MHz is channel 6, since (2437 - 2407) / 5 = 6.
    EXPECT_EQ(cur->channel, 6u);
    // The current access point changes while the client runs: it follows.
    world->setProperty(kDev + "wlan0", "org.freedesktop.NetworkManager.Device.Wireless", "ActiveAccessPoint", "o",
                       "/org/freedesktop/NetworkManager/AccessPoint/home2");
    EthernetInfo info;
    ASSERT_EQ(getEthernetInfoFromDriver("wlan0", &info), 0);
    // home2 sends on 5180 MHz, which is (5180 - 5000) / 5 = 36. The SSID stays the same, so only
    // the channel shows that the change arrived.
    EXPECT_EQ(info.channel, 36u);
    EXPECT_STREQ(reinterpret_cast<char *>(info.ssid), "HomeNet");
    // Masked to three flags, so that others may be set without failing the test.
    EXPECT_EQ(info.flags & (kEthInfoLinkStatus | kEthInfoSSID | kEthInfoChannel),
              kEthInfoLinkStatus | kEthInfoSSID | kEthInfoChannel);
    EXPECT_EQ(getEthernetInfoFromDriver("wlan7", &info), 10013);

    uint32_t size = 0, count = 0;
    char *list = getAllHostSSIDfromAirport(nullptr, &size, &count);
    // Only wlan0 is joined to a network, so the list holds one name. The caller owns the list and
    // gives it back through disposeSSIDList().
    EXPECT_EQ(count, 1u);
    EXPECT_TRUE(matchSSID(list, size, "HomeNet"));
    disposeSSIDList(list);
}

// The map is keyed by SSID, so the two HomeNet access points fall together and 15 rows make 14
// entries. Comparing whole maps also catches a missing or an extra network.
TEST_F(HostNM, SecurityOfAccessPoints) {
    std::map<std::string, int32_t> got;
    for (const auto &n : backend->accessPoints("wlan0")) got[n.ssid] = n.security;
    // OldWep has the privacy flag but no wpa or rsn bits, which leaves WEP. Transition carries
    // 0x500, the bits of HomeNet (0x100) and Sae (0x400) together, and is expected as WPA2
    // Personal.
    const std::map<std::string, int32_t> want = {
        {"HomeNet", kWifiSecurityWPA2Personal}, {"Open", kWifiSecurityNone},
        {"OldWep", kWifiSecurityWEP},           {"WpaOnly", kWifiSecurityWPAPersonal},
        {"Mixed", kWifiSecurityWPAWPA2Personal}, {"CorpW", kWifiSecurityWPAEnterprise},
        {"CorpM", kWifiSecurityWPAWPA2Enterprise}, {"CorpR", kWifiSecurityWPA2Enterprise},
        {"Sae", kWifiSecurityWPA3Personal},     {"Transition", kWifiSecurityWPA2Personal},
        {"Owe", kWifiSecurityOWE},              {"SuiteB", kWifiSecurityWPA3Enterprise},
        {kOddSSID, kWifiSecurityWPA2Personal},  {kOddJoinSSID, kWifiSecurityWPAWPA2Personal}};
    EXPECT_EQ(got, want);
    // Any bytes of an SSID pass unchanged (32 of them here).
    EXPECT_EQ(kOddSSID.size(), 32u);
    EXPECT_EQ(kOddJoinSSID.size(), 32u);
    EXPECT_EQ(got.count(kOddSSID), 1u);
}

// Covers what is remembered for each interface, then passwords from two stores: the connections'
// own secrets for Wi-Fi networks with a profile, and the Secret Service for other names.
TEST_F(HostNM, RememberedNetworksAndSecrets) {
    auto t0 = AirPortInfo::initWithInterfacename("wlan0")->rememberJoinedNetworks();
    // Profiles without an interface count for both Wi-Fi devices. The wired one is left out, and a
    // key management with no counterpart, such as leap, comes back as unknown rather than being
    // dropped.
    const std::map<std::string, int64_t> want = {
        {"HomeNet", kWifiSecurityWPA2Personal}, {"OldWep", kWifiSecurityWEP},
        {"KWpa", kWifiSecurityWPAPersonal},     {"KMixed", kWifiSecurityWPAWPA2Personal},
        {"KIeee", kWifiSecurityDynamicWEP},     {"KEap", kWifiSecurityWPAWPA2Enterprise},
        {"KEapR", kWifiSecurityWPA2Enterprise}, {"KEapW", kWifiSecurityWPAEnterprise},
        {"KSae", kWifiSecurityWPA3Personal},    {"KOwe", kWifiSecurityOWE},
        {"KSuiteB", kWifiSecurityWPA3Enterprise}, {"KLeap", kWifiSecurityUnknown}};
    EXPECT_EQ(t0, want);  // Cafe is bound to wlan1
    auto t1 = AirPortInfo::initWithInterfacename("wlan1")->rememberJoinedNetworks();
    // Counted first, because at() throws on a missing key.
    EXPECT_EQ(t1.count("Cafe"), 1u);
    EXPECT_EQ(t1.at("Cafe"), kWifiSecurityNone);

    // This older scale is coarser: dynamic WEP is plain WEP here, and KSae is unknown although the
    // map above has it as WPA3.
    EXPECT_EQ(securityModefromCoreWLAN("HomeNet"), kHostSecurityWPA);
    EXPECT_EQ(securityModefromCoreWLAN("KIeee"), kHostSecurityWEP);
    EXPECT_EQ(securityModefromCoreWLAN("KSae"), kHostSecurityUnknown);
    EXPECT_EQ(securityModefromCoreWLAN("Cafe"), kHostSecurityOpen);
    EXPECT_TRUE(isWPAfromAirPortPreferences("KEapW"));

    // Wi-Fi passwords from the connection secrets, unchanged.
    EXPECT_EQ(KeychainInfo::init()->getNetworkKey("HomeNet", false), kHomePSK);
    EXPECT_EQ(passwordFromKeychain("OldWep", false), "\"abcde\"");  // the transmit key
    // A known open network without a password and a name nobody stored both give no value, not an
    // empty string.
    EXPECT_FALSE(passwordFromKeychain("Cafe", false));
    EXPECT_FALSE(passwordFromKeychain("Nobody", false));

    // Other items: the Secret Service.
    ASSERT_TRUE(storeNetworkKey("Lab", "lab key"));
    // Here the name itself holds control bytes and bytes that are not valid UTF-8, and it still
    // has to find its item again.
    ASSERT_TRUE(storeNetworkKey(kOddSSID, kHomePSK));
    EXPECT_EQ(passwordFromKeychain("Lab", false), "lab key");
    EXPECT_EQ(passwordFromKeychain(kOddSSID, false), kHomePSK);
    EXPECT_TRUE(removeNetworkKey("Lab"));
    EXPECT_FALSE(passwordFromKeychain("Lab", false));

    uint32_t size = 0, count = 0;
    char *pref = getPrefferedSSIDs(&size, &count);
    EXPECT_EQ(count, 25u);  // 12 on each interface, and Cafe on wlan1
    disposeSSIDList(pref);
}

// Joins reach NetworkManager with the SSID bytes and the password as given,
// and the debug log holds neither password.
TEST_F(HostNM, JoinsCarryBytesUnchangedAndLogNoSecret) {
    char logPath[] = "/tmp/qxnet-dbus-log-XXXXXX";
    int logFd = mkstemp(logPath);
    ASSERT_GE(logFd, 0);
    // Redirects descriptor 2 itself, so that output written through C stdio is caught too. The
    // flush before each switch keeps buffered text from landing on the wrong side.
    fflush(stderr);
    int saved = dup(2);
    dup2(logFd, 2);
    qxnet_set_debug(1);

    auto w = AirPortInfo::initWithDefaultInterface();
    // Holds a quote, a backslash, a newline and shell syntax, each of which would be altered by a
    // layer that quotes or expands.
    const std::string pw = "new $(reboot) `x` ;|&\n\"'\\ pw";
    auto odd = w->scanNetwork(kOddJoinSSID);
    ASSERT_TRUE(odd);
    // The three results are kept and checked after stderr is back, so that a failure message can
    // carry the captured log.
    const bool joinedOdd = w->connectToNetwork(*odd, pw);
    // HomeNet has a stored profile, so this join is expected to activate it at the given access
    // point, home2. Open has none and needs a new connection.
    const bool joinedHome = w->connectToNetwork(WifiNetwork{"HomeNet", "00:11:22:33:44:02", 4, 0, 0, 0}, std::nullopt);
    const bool joinedOpen = w->connectToNetwork(WifiNetwork{"Open", "", 0, 0, 0, 0}, std::nullopt);
    EXPECT_EQ(passwordFromKeychain("HomeNet", false), kHomePSK);
    EXPECT_TRUE(storeNetworkKey("Lab", pw));
    EXPECT_EQ(passwordFromKeychain("Lab", false), pw);

    qxnet_set_debug(0);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::ifstream f(logPath);
    std::stringstream log;
    log << f.rdbuf();
    close(logFd);
    std::remove(logPath);

    EXPECT_TRUE(joinedOdd);
    EXPECT_TRUE(joinedHome);
    EXPECT_TRUE(joinedOpen) << log.str();
    // Proves that the capture worked; with an empty log the searches below would pass for nothing.
    EXPECT_NE(log.str().find("connectToNetwork"), std::string::npos) << "the debug log was not captured";
    // Searches for a short plain part of each password. The whole one could be missed if the log
    // wrote its newline or quotes in escaped form.
    EXPECT_EQ(log.str().find("$(reboot)"), std::string::npos);
    EXPECT_EQ(log.str().find("$(touch"), std::string::npos);
    EXPECT_EQ(log.str().find('\x1b'), std::string::npos);  // no raw terminal control

    json added = world->calls(kMgr, "AddAndActivateConnection");
    // Two calls, in join order: the odd SSID, then Open. The first index is the call and the
    // second its argument, with the settings at 0 and the access point at 2.
    ASSERT_EQ(added.size(), 2u) << added.dump();
    const json &settings = added[0][0];
    EXPECT_EQ(settings["802-11-wireless"]["ssid"]["hex"], hex(kOddJoinSSID));
    EXPECT_EQ(settings["802-11-wireless-security"]["psk"], pw);
    // The access point offers both WPA and WPA2 with a shared key, and one key management covers
    // the two.
    EXPECT_EQ(settings["802-11-wireless-security"]["key-mgmt"], "wpa-psk");
    EXPECT_EQ(added[0][2], "/org/freedesktop/NetworkManager/AccessPoint/oddjoin");
    EXPECT_FALSE(added[1][0].contains("802-11-wireless-security"));  // the open network
    json activated = world->calls(kMgr, "ActivateConnection");
    ASSERT_EQ(activated.size(), 1u);
    EXPECT_EQ(activated[0][2], "/org/freedesktop/NetworkManager/AccessPoint/home2");
}

// Reads the configuration, writes the setup variant, checks its effect on the mock, then writes
// the snapshot back and compares.
TEST_F(HostNM, NetworkConfigurationRoundTrip) {
    // Service order by route metric: wired (100) before Wi-Fi (600).
    auto order = SCUtil::copyWithServiceOrderOfNetwork();
    ASSERT_TRUE(order);
    EXPECT_EQ(order->front(), kEthUUID);
    EXPECT_EQ(SCUtil::copyWithServiceIDAtInterfaceName(std::string("wlan0")), kHomeUUID);
    EXPECT_EQ(SCUtil::copyWithServiceIDAtInterfaceName(std::string("eth0")), kEthUUID);
    EXPECT_TRUE(SCUtil::isTypeEthernetAtInterfaceName("eth0"));
    EXPECT_EQ(SCUtil::copyWithDHCPInfoGetLeaseStartTimeAtInterface("wlan0"),
              std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
    // The scenario has no DHCP row for eth0, so there is no start time to give.
    EXPECT_FALSE(SCUtil::copyWithDHCPInfoGetLeaseStartTimeAtInterface("eth0"));
    EXPECT_EQ(backend->primaryInterface(), "wlan0");
    EXPECT_TRUE(SCUtil::isInterfaceEnable());
    // Bounds the wait to five seconds should the link never be seen as active; the longer limit is
    // put back right after.
    host::limits().linkWaitMs = 5000;
    EXPECT_TRUE(SCUtil::isLinkActiveAndWaitAtInterface("wlan0"));
    host::limits().linkWaitMs = 60000;

    Dictionary snap, setup;
    // Both calls read the same state. The first gives it as it is; the second gives the variant
    // for setup, with eth's proxy switched off and wlan0's service moved to the front.
    ASSERT_EQ(SCUtil::copyInterfaceInfoAtInterface(&snap, "wlan0"), 0);
    ASSERT_EQ(SCUtil::copyCableLessSetupInterfaceInfoAtInterface(&setup, "wlan0"), 0);
    const std::string ethProxies = SCUtil::serviceProxiesSetupKey(kEthUUID);
    // The scenario gives eth only a PAC address, and the snapshot is still expected to show the
    // HTTPS proxy as enabled.
    EXPECT_EQ(snap[ethProxies][SCUtil::kHTTPSEnable], 1);
    EXPECT_EQ(setup[ethProxies][SCUtil::kHTTPSEnable], 0);
    EXPECT_EQ(setup[SCUtil::globalIPv4SetupKey()][SCUtil::kServiceOrder][0], kHomeUUID);

    // Shortens the pause of the host layer to a millisecond; it is set to 1000 again after the
    // second write.
    host::limits().refreshDelayMs = 1;
    ASSERT_EQ(SCUtil::setInterfaceInfoAtInterface(&setup, "wlan0"), 0);
    EXPECT_EQ(SCUtil::copyWithServiceOrderOfNetwork()->front(), kHomeUUID);
    Dictionary now;
    ASSERT_EQ(SCUtil::copyInterfaceInfoAtInterface(&now, "wlan0"), 0);
    EXPECT_EQ(now[ethProxies]["ProxyAutoConfigEnable"], 0);
    // The Wi-Fi connection was written with its secret unchanged.
    json updates = world->calls("/org/freedesktop/NetworkManager/Settings/0", "Update");
    // Settings/0 is home, the first connection of the scenario. An update replaces all settings,
    // so a password not sent along would be lost.
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(updates.back()[0]["802-11-wireless-security"]["psk"], kHomePSK);
    EXPECT_EQ(world->calls(kDev + "wlan0", "Reapply").size(), 1u);

    ASSERT_EQ(SCUtil::setInterfaceInfoAtInterface(&snap, "wlan0"), 0);
    host::limits().refreshDelayMs = 1000;
    Dictionary again;
    ASSERT_EQ(SCUtil::copyInterfaceInfoAtInterface(&again, "wlan0"), 0);
    // Compares just the two entries that the setup variant had changed, the proxy of eth and the
    // service order.
    EXPECT_EQ(again[ethProxies], snap[ethProxies]);
    EXPECT_EQ(again[SCUtil::globalIPv4SetupKey()], snap[SCUtil::globalIPv4SetupKey()]);
}

// After the leave step the interface's service is the setup network's
// connection: the saved settings go back to the service they came from.
TEST_F(HostNM, SavedSettingsGoBackToTheirServiceAfterAJoin) {
    Dictionary snap;
    ASSERT_EQ(SCUtil::copyInterfaceInfoAtInterface(&snap, "wlan0"), 0);
    // Changes home after the snapshot was taken, so writing the snapshot back has something to
    // undo.
    ASSERT_EQ(backend->setProxy(kHomeUUID, {true, "http://wpad.example/home.dat", false}), 0);
    auto w = AirPortInfo::initWithDefaultInterface();
    ASSERT_TRUE(w->connectToNetwork(WifiNetwork{"Open", "", 0, 0, 0, 0}, std::nullopt));
    auto now = SCUtil::copyWithServiceIDAtInterfaceName(std::string("wlan0"));
    ASSERT_TRUE(now);
    // The condition the test rests on: wlan0 now runs another service, so a write that went by the
    // interface alone would reach the wrong connection.
    ASSERT_NE(*now, kHomeUUID);

    host::limits().refreshDelayMs = 1;
    EXPECT_EQ(SCUtil::setInterfaceInfoAtInterface(&snap, "wlan0"), 0);
    host::limits().refreshDelayMs = 1000;
    auto all = backend->services();
    ASSERT_TRUE(all);
    for (const auto &svc : *all)
        if (svc.id == kHomeUUID) {
            EXPECT_FALSE(svc.proxy.autoConfig) << "the saved service's proxy is back";
        }
}

// Two stored connections bound to one interface: the interface once.
class HostNMTwoWiredProfiles : public HostNM {
protected:
    void SetUp() override {
        json s = scenario();
        // eth has no metric and counts as 100, the default for wired connections, so this explicit
        // 100 makes a tie. Only eth is active.
        s["connections"].push_back({{"name", "eth-b"}, {"uuid", kEthBUUID}, {"type", "ethernet"},
                                    {"interface", "eth0"}, {"metric", 100}});
        start(s);
    }
};

TEST_F(HostNMTwoWiredProfiles, EthernetInterfaceNamesAreUnique) {
    auto names = SCUtil::copyWithEthernetInterfaceNames();
    ASSERT_TRUE(names);
    // The Wi-Fi devices belong to this list as well, and eth0 appears once although two profiles
    // name it.
    EXPECT_EQ(*names, (std::vector<std::string>{"eth0", "wlan0", "wlan1"}));
    Dictionary snap;
    ASSERT_EQ(SCUtil::copyInterfaceInfoAtInterface(&snap, "wlan0"), 0);
    EXPECT_TRUE(snap.contains(SCUtil::serviceProxiesSetupKey(kEthUUID))) << "the running one speaks for eth0";
}

// ConfigMethod Manual takes the connection's own addresses; without any it
// is not written (NetworkManager refuses such a connection).
TEST_F(HostNM, ManualNeedsTheConnectionsAddresses) {
    const Dictionary manual = {{SCUtil::kConfigMethod, "Manual"}};
    // home was made without addresses, so the call has to give 1001 and leave the connection
    // unwritten.
    EXPECT_EQ(SCUtil::setConfigMethodAtInterface(&manual, "wlan0"), 1001);
    EXPECT_TRUE(world->calls("/org/freedesktop/NetworkManager/Settings/0", "Update").empty());
    qx::wifi::setBackend(nullptr);
    backend.reset();  // before its bus goes
    // The old world must be gone before start() assigns a new one. Otherwise the new one would be
    // built first, and the old destructor would then put the former environment back over it.
    world.reset();
    json s = scenario();
    // Only addresses are added and the method is left alone, so the switch to Manual has to come
    // from the call under test.
    s["connections"][3]["addresses"] = {"198.18.1.10/24"};  // eth, method auto
    start(s);
    EXPECT_EQ(SCUtil::setConfigMethodAtInterface(&manual, "eth0"), 0);
    Dictionary snap;
    ASSERT_EQ(SCUtil::copyInterfaceInfoAtInterface(&snap, "eth0"), 0);
    EXPECT_EQ(snap[SCUtil::serviceIPv4SetupKey(kEthUUID)][SCUtil::kConfigMethod], "Manual");
}

// The service order is the manager's ranking (route metric, unset taking
// the kind's default, then autoconnect priority): a reorder changes only
// the connections that must move, writing a snapshot back puts every rank
// back as it was ("unset" included), and a reorder that cannot hold is
// not reported as done.
TEST_F(HostNMTwoWiredProfiles, ServiceOrderChangesWhatItMustAndComesBackExactly) {
    // A rank is the metric and then the priority, with -1 for an unset metric. The results -7
    // (service without a rank) and -8 (no such service) match no expected value, so a failure
    // tells which case it was.
    auto rank = [&](const char *id) {
        auto all = backend->services();
        for (const auto &svc : *all)
            if (svc.id == id) return svc.rank.value_or(qx::wifi::ServiceRank{-7, -7});
        return qx::wifi::ServiceRank{-8, -8};
    };
    // Adds up the updates of all connections since the world began, so the expected numbers grow
    // through the test. Twenty paths cover the 15 connections of this scenario.
    auto updates = [&] {
        size_t n = 0;
        for (int i = 0; i < 20; ++i)
            n += world->calls("/org/freedesktop/NetworkManager/Settings/" + std::to_string(i), "Update").size();
        return n;
    };
    const auto before = *SCUtil::copyWithServiceOrderOfNetwork();
    ASSERT_EQ(before[0], kEthUUID);
    ASSERT_EQ(before[1], kEthBUUID);  // equal metrics: the manager's list order
    Dictionary snap, setup;
    ASSERT_EQ(SCUtil::copyInterfaceInfoAtInterface(&snap, "wlan0"), 0);
    ASSERT_EQ(SCUtil::copyCableLessSetupInterfaceInfoAtInterface(&setup, "wlan0"), 0);
    const std::string global = SCUtil::globalIPv4SetupKey();

    // Wi-Fi first (exchanged with the first, so eth-b now comes before eth):
    // the Wi-Fi connection gets a metric below the wired ones, eth-b a
    // priority; nothing else changes.
    ASSERT_EQ(setup[global][SCUtil::kServiceOrder][1], kEthBUUID);
    ASSERT_EQ(setup[global][SCUtil::kServiceOrder][2], kEthUUID);
    ASSERT_EQ(SCUtil::setServiceOrderOfInterface(&setup[global]), 0);
    EXPECT_EQ(*SCUtil::copyWithServiceOrderOfNetwork(), setup[global][SCUtil::kServiceOrder].get<std::vector<std::string>>());
    // Wired stands at 100, so home gets 100 - 1 = 99. Both wired ones stay at 100, where priority
    // 1 lifts eth-b above eth with its 0. That takes two writes, and eth keeps its unset metric.
    EXPECT_EQ(rank(kHomeUUID), (qx::wifi::ServiceRank{99, 0}));
    EXPECT_EQ(rank(kEthBUUID), (qx::wifi::ServiceRank{100, 1}));
    EXPECT_EQ(rank(kEthUUID), (qx::wifi::ServiceRank{-1, 0}));
    EXPECT_EQ(updates(), 2u);

    // The snapshot back: the order and every rank as they were.
    ASSERT_EQ(SCUtil::setServiceOrderOfInterface(&snap[global]), 0);
    EXPECT_EQ(*SCUtil::copyWithServiceOrderOfNetwork(), before);
    // Back to unset, not to 600: an explicit metric would give the same order today but would no
    // longer follow the default.
    EXPECT_EQ(rank(kHomeUUID), (qx::wifi::ServiceRank{-1, 0}));
    EXPECT_EQ(rank(kEthBUUID), (qx::wifi::ServiceRank{100, 0}));
    // Two writes for the reorder and two for the way back, as only the changed connections are
    // written again.
    EXPECT_EQ(updates(), 4u);

    // A partial order among equal metrics: the priority decides, and holds.
    ASSERT_EQ(backend->setServiceOrder({kEthBUUID}), 0);
    EXPECT_EQ(SCUtil::copyWithServiceOrderOfNetwork()->front(), kEthBUUID);
    // Only eth-b is named. It cannot win on the metric it shares with eth, so it gets a priority,
    // and eth is not touched.
    EXPECT_EQ(rank(kEthBUUID), (qx::wifi::ServiceRank{100, 1}));
    EXPECT_EQ(rank(kEthUUID), (qx::wifi::ServiceRank{-1, 0}));
    // An unknown id must give an error rather than be skipped in silence.
    EXPECT_NE(backend->setServiceOrder({"no-such-service"}), 0);
}

TEST_F(HostNM, LeaseAnnouncedWhileRunning) {
    const std::string file = world->dir() + "/lease.json";
    // 1800000600 - 600 = 1800000000. eth0 starts without a lease, so a right answer means that the
    // running back-end took up the change.
    std::ofstream(file) << R"({"dhcp_lease_time": "600", "expiry": "1800000600"})";
    ASSERT_TRUE(world->nm({"dhcp", "eth0", file}));
    EXPECT_EQ(SCUtil::copyWithDHCPInfoGetLeaseStartTimeAtInterface("eth0"),
              std::chrono::system_clock::time_point(std::chrono::seconds(1800000000)));
}

// Checkpoints as NetworkManager takes them: the named devices only, with
// the flags it accepts for a device list, one checkpoint per device.
TEST_F(HostNM, Checkpoints) {
    auto cp = backend->checkpointCreate({"wlan0"}, 60);
    ASSERT_TRUE(cp);
    EXPECT_EQ(cp->id, "/org/freedesktop/NetworkManager/Checkpoint/1");
    EXPECT_FALSE(backend->checkpointCreate({"wlan0", "eth0"}, 60)) << "wlan0 is in a checkpoint already";
    EXPECT_TRUE(backend->checkpointAdjustRollbackTimeout(*cp, 30));
    EXPECT_TRUE(backend->checkpointRollback(*cp));
    EXPECT_FALSE(backend->checkpointDestroy(*cp));  // rolled back: gone
    // With a time-out of 0 NetworkManager does not roll back by itself, so this checkpoint lasts
    // until it is destroyed.
    auto cp2 = backend->checkpointCreate({"wlan0", "eth0"}, 0);
    ASSERT_TRUE(cp2);
    EXPECT_TRUE(backend->checkpointDestroy(*cp2));
    // An unknown interface or none: no checkpoint at all, and no call (the
    // daemon would checkpoint every device on an empty list).
    EXPECT_FALSE(backend->checkpointCreate({"wlan7"}, 60));
    EXPECT_FALSE(backend->checkpointCreate({"wlan0", "wlan7"}, 60));
    EXPECT_FALSE(backend->checkpointCreate({}, 60));
    json created = world->calls(kMgr, "CheckpointCreate");
    // The three are the first one, the refused one, which did reach the mock, and cp2 at index 2.
    // The calls with an unknown interface or an empty list add none.
    ASSERT_EQ(created.size(), 3u);
    EXPECT_EQ(created[0][0], (json{kDev + "wlan0"}));
    EXPECT_EQ(created[0][1], 60);
    EXPECT_EQ(created[2][0], (json{kDev + "wlan0", kDev + "eth0"}));
    for (const auto &c : created) EXPECT_EQ(c[2], 2) << "DELETE_NEW_CONNECTIONS alone";
}

// A handle that is no checkpoint path fails at once, without a call (libnm
// would assert and never answer).
TEST_F(HostNM, MalformedCheckpointHandles) {
    int criticals = 0;
    // Counts libnm's complaints instead of letting them only print. The handler writes to a local
    // variable through its pointer, so it has to be removed before this test returns.
    const guint handler = g_log_set_handler(
        "libnm", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        [](const gchar *, GLogLevelFlags, const gchar *, gpointer n) { ++*static_cast<int *>(n); }, &criticals);
    // The bad handles are an empty one, one without a leading slash, one without a number, one
    // with a space, a valid path of another kind of object, and one with an empty path element.
    for (const char *bad : {"", "checkpoint-1", "/org/freedesktop/NetworkManager/Checkpoint/",
                            "/org/freedesktop/NetworkManager/Checkpoint/1 2", "/org/freedesktop/NetworkManager/Devices/wlan0",
                            "/org/freedesktop/NetworkManager/Checkpoint//1"}) {
        const qx::wifi::Checkpoint cp{bad};
        EXPECT_FALSE(backend->checkpointRollback(cp)) << bad;
        EXPECT_FALSE(backend->checkpointDestroy(cp)) << bad;
        EXPECT_FALSE(backend->checkpointAdjustRollbackTimeout(cp, 10)) << bad;
    }
    g_log_remove_handler("libnm", handler);
    EXPECT_EQ(criticals, 0);
    EXPECT_TRUE(world->calls(kMgr, "CheckpointRollback").empty());
    EXPECT_TRUE(world->calls(kMgr, "CheckpointDestroy").empty());
}

// The checkpoint a killed setup left: rolled back only when the record's
// process is gone and the checkpoint at that handle is still the one it
// took; the record is dropped unless its setup still runs.
TEST_F(HostNM, StaleCheckpointOfAKilledSetup) {
    // The world has pointed XDG_RUNTIME_DIR into its own folder, so the record is written there.
    const std::string dir = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/qxnet";
    const std::string file = dir + "/checkpoint.json";
    // Makes a pid whose process has ended. Without the wait it would remain as a zombie and still
    // be found under /proc. _exit keeps the child from running the test program's exit handlers.
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    // Reads the start time, field 22 of the stat line, which tells a process from a later one with
    // the same pid. The command name may hold spaces and brackets, so counting begins after the
    // last ")", where field 3 follows.
    auto startOf = [](pid_t pid) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
        std::string t((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::istringstream rest(t.substr(t.rfind(')') + 1));
        std::string field;
        for (int i = 3; i <= 22 && rest >> field; ++i) {
        }
        return field;
    };
    struct Row {
        const char *what;
        bool liveOwner;     // the recorded process still runs
        int64_t createdOff; // added to the real creation stamp
        bool rolledBack, recordKept;
    } rows[] = {
        {"killed setup: rolled back", false, 0, true, false},
        {"another checkpoint at that handle: left", false, 1, false, false},
        {"a running setup's: left", true, 0, false, true},
    };
    // The mock keeps its record over all rows, so the expected count is carried along.
    size_t rollbacks = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // 300 seconds is long enough that no checkpoint rolls back by itself during the test.
        auto cp = backend->checkpointCreate({"wlan0"}, 300);
        ASSERT_TRUE(cp);
        auto created = backend->checkpointCreated(*cp);
        ASSERT_TRUE(created);
        const pid_t owner = row.liveOwner ? getpid() : gone;
        mkdir(dir.c_str(), 0700);
        // An offset of 1 makes the recorded stamp differ from the real one, as if another
        // checkpoint had taken over the same path.
        std::ofstream(file) << json{{"path", cp->id}, {"created", *created + row.createdOff},
                                    {"pid", owner}, {"start", row.liveOwner ? startOf(owner) : "1"}}.dump();
        qx::cableless::clearStaleCheckpoint(*backend);
        if (row.rolledBack) ++rollbacks;
        EXPECT_EQ(world->calls(kMgr, "CheckpointRollback").size(), rollbacks);
        // The creation stamp can be read only while the checkpoint exists, so it shows whether the
        // rollback took place.
        EXPECT_EQ(backend->checkpointCreated(*cp).has_value(), !row.rolledBack);
        EXPECT_EQ(access(file.c_str(), F_OK) == 0, row.recordKept);
        // A device can be in one checkpoint only, so one that was left alone must go before the
        // next row creates its own. After the first row it is already gone and the result does not
        // matter.
        backend->checkpointDestroy(*cp);
        std::remove(file.c_str());
    }
    EXPECT_TRUE(world->calls(kMgr, "CheckpointDestroy").size() >= 2u);
}

// Stands outside the fixture, whose start needs a working back-end. A missing bus and a bus
// without a manager must both give a null back-end.
TEST(HostNMAbsent, NoBusOrNoManagerGivesNoBackend) {
    const char *old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Copied, because the pointer from getenv() may no longer hold once setenv() changes the
    // variable.
    std::string saved = old ? old : "";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/qxnet-test-bus", 1);
    EXPECT_EQ(qx::wifi::makeNMBackend(), nullptr);
    {
        // Both options are off, which leaves a bare system bus.
        auto world = qxtest::DbusWorld::start({}, {false, false});
        if (!world) GTEST_SKIP() << qxtest::DbusWorld::reason();
        EXPECT_EQ(qx::wifi::makeNMBackend(), nullptr);  // a bus without NetworkManager
    }
    // Comes after the block on purpose of order: the world's destructor puts back the value it
    // found, which is the unreachable address set above.
    if (old) setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
    else unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
