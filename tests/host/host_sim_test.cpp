// SPDX-License-Identifier: Apache-2.0
// The host Wi-Fi layer over the simulated network and the none back-end.
#include "sim_env.h"

#include <qxnet/host.hpp>
#include <qxnet/util.h>

#include "host/host_internal.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <string>
#include <vector>

using namespace qx;

namespace {

// Keeps order and duplicates, which the expected lists depend on. The packed list is only read;
// the caller still has to dispose of it.
std::vector<std::string> unpack(const char *list, uint32_t size) {
    std::vector<std::string> out;
    for (int i = 0; i < countOfSSID(list, size); ++i) out.push_back(getSSIDByIndex(list, size, i));
    return out;
}

class HostWifi : public SimNetTest {};

TEST(SecurityClass, MapsEveryValue) {
    const struct {
        // 64 bits wide on purpose: the low 32 bits of 1LL << 40 are all zero, so a mapping that
        // cut the value down would return class 1 instead of 0.
        int64_t value;
        int cls;
    } cases[] = {{0, 1},  {1, 2},  {6, 2},  {2, 3},  {3, 3},  {4, 3},  {7, 3},  {8, 3},  {9, 3},
                 {5, 0},  {10, 0}, {11, 0}, {12, 0}, {13, 0}, {99, 0}, {-1, 0}, {1LL << 40, 0}};
    for (const auto &c : cases) EXPECT_EQ(securityClassOf(c.value), c.cls) << c.value;
}

TEST_F(HostWifi, InterfacesCurrentNetworkAndRadio) {
    // The wired interface is added first, so the checks below also show that it is skipped in the
    // names and in the choice of the default.
    sim->addInterface("eth0", false);
    sim->addInterface("wlan0", true);
    sim->addInterface("wlan1", true);
    sim->addAccessPoint("wlan0", ap("HomeNet", "00:11:22:33:44:01", kWifiSecurityWPA2Personal, 80, 11));
    sim->setCurrent("wlan0", "HomeNet");

    auto names = AirPortInfo().interfaceNames();
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, (std::vector<std::string>{"wlan0", "wlan1"}));

    auto w0 = AirPortInfo::initWithInterfacename("wlan0");
    EXPECT_EQ(w0->fAirPortClass(), "sim");
    EXPECT_EQ(w0->getCurrentSSID(), "HomeNet");
    EXPECT_FALSE(AirPortInfo::initWithInterfacename("wlan1")->getCurrentSSID());
    // A wired or unknown interface is no Wi-Fi interface.
    EXPECT_FALSE(AirPortInfo::initWithInterfacename("eth0")->getCurrentSSID());
    EXPECT_TRUE(AirPortInfo::initWithInterfacename("nope")->rememberJoinedNetworks().empty());

    auto def = AirPortInfo::initWithDefaultInterface();
    EXPECT_EQ(def->defaultInterfaceName(), "wlan0");
    EXPECT_EQ(def->defaultInterfaceMode(), kWifiModeStation);
    EXPECT_EQ(def->defaultInterfaceSecurity(), kHostSecurityWPA);
    EXPECT_TRUE(def->isPowerOn());
    auto cur = def->currentNetwork();
    ASSERT_TRUE(cur);
    EXPECT_EQ(cur->bssid, "00:11:22:33:44:01");
    EXPECT_EQ(cur->channel, 11u);
    // The same object must notice the change, so the radio state has to be asked for on each call
    // and not kept from the first answer.
    sim->setRadio(false);
    EXPECT_FALSE(def->isPowerOn());
}

TEST_F(HostWifi, ScanningAndJoining) {
    sim->addInterface("wlan0", true);
    sim->addAccessPoint("wlan0", ap("Cafe", "00:11:22:33:44:05", kWifiSecurityNone, 30));
    sim->addAccessPoint("wlan0", ap("Twin", "00:11:22:33:44:06", kWifiSecurityWPA2Personal, 40));
    sim->addAccessPoint("wlan0", ap("Twin", "00:11:22:33:44:07", kWifiSecurityWPA2Personal, 90));
    auto w = AirPortInfo::initWithDefaultInterface();

    // Without an argument the scan lists access points, not SSIDs: Cafe and both Twins make 3.
    auto all = w->scanNetwork();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 3u);
    EXPECT_EQ(sim->scans(), 1u);
    // No SSID: no scan at all.
    EXPECT_FALSE(w->scanNetwork(std::nullopt));
    EXPECT_EQ(sim->scans(), 1u);
    auto twin = w->scanNetwork(std::string("Twin"));
    ASSERT_TRUE(twin);
    EXPECT_EQ(twin->bssid, "00:11:22:33:44:07");  // the strongest of the SSID
    EXPECT_FALSE(w->scanNetwork(std::string("Missing")));

    // Quotes, shell characters and a line break must reach the back-end unchanged. Only the nmcli
    // fallback refuses a line break, because it sends the password as one line.
    const std::string pw = "a$(touch x) `b` \"c\"\n'd'";
    EXPECT_TRUE(w->connectToNetwork(*twin, pw));
    ASSERT_EQ(sim->joins().size(), 1u);
    EXPECT_EQ(sim->joins()[0].password, pw);
    EXPECT_EQ(sim->joins()[0].bssid, "00:11:22:33:44:07");
    EXPECT_EQ(w->getCurrentSSID(), "Twin");
    // The join remembered the network with its password.
    EXPECT_EQ(passwordFromKeychain("Twin", false), pw);
    EXPECT_EQ(securityModefromCoreWLAN("Twin"), kHostSecurityWPA);

    // No access point has this SSID, so the join fails.
    EXPECT_FALSE(w->connectToNetwork(ap("Missing", "", 0), std::nullopt));
}

// When the network manager cannot be asked to join, nmcli does it: the
// password on its standard input, the BSSID as the target.
TEST_F(HostWifi, FallbackJoinThroughTheTool) {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char dir[] = "/tmp/qxnet-fallback-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string tool = std::string(dir) + "/nmcli";
    {
        // The inner block closes the stream before the script is run. Otherwise its text could
        // still be in the buffer, and Linux refuses to execute a file that is open for writing.
        std::ofstream f(tool);
        f << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << dir << "/argv'\ncat > '" << dir << "/stdin'\nexit 0\n";
    }
    chmod(tool.c_str(), 0700);
    // The tool path outlives this test, so it is set back to nmcli at the end.
    host::setJoinTool(tool);
    sim->addInterface("wlan0", true);
    // Unsupported is the one result in this test that leads to the tool; Failed, set further down,
    // ends the join at once.
    sim->setJoinResult(qx::wifi::Backend::JoinResult::Unsupported);
    auto w = AirPortInfo::initWithDefaultInterface();
    EXPECT_TRUE(w->connectToNetwork(ap("Net", "00:11:22:33:44:09", kWifiSecurityWPA2Personal), std::string("p w;$x")));
    // A file that does not exist reads as an empty string, which the check after the refused join
    // relies on.
    auto slurp = [&](const char *name) {
        std::ifstream f(std::string(dir) + "/" + name);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    };
    // The script ends each argument with a bar. The target is the BSSID although the network also
    // has an SSID, and the password appears only on standard input.
    EXPECT_EQ(slurp("argv"), "--wait|60|--ask|device|wifi|connect|00:11:22:33:44:09|ifname|wlan0|");
    EXPECT_EQ(slurp("stdin"), "p w;$x\n");
    sim->setJoinResult(qx::wifi::Backend::JoinResult::Failed);  // a refusal is not retried
    // Removes the record of the first run, so that an empty argv afterwards proves the tool was
    // not started again.
    std::remove((std::string(dir) + "/argv").c_str());
    EXPECT_FALSE(w->connectToNetwork(ap("Net", "00:11:22:33:44:09", kWifiSecurityWPA2Personal), std::nullopt));
    EXPECT_EQ(slurp("argv"), "");
    host::setJoinTool("nmcli");
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

TEST_F(HostWifi, HostSSIDListCountsEachSSIDOnce) {
    // All three interfaces hear HomeNet but only two are joined to it, so the single entry comes
    // from two equal current SSIDs.
    for (const char *n : {"wlan0", "wlan1", "wlan2"}) {
        sim->addInterface(n, true);
        sim->addAccessPoint(n, ap("HomeNet", "00:11:22:33:44:01", kWifiSecurityWPA2Personal));
    }
    sim->setCurrent("wlan0", "HomeNet");
    sim->setCurrent("wlan1", "HomeNet");
    uint32_t size = 0, count = 0;
    char *list = getAllHostSSIDfromAirport(nullptr, &size, &count);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(unpack(list, size), (std::vector<std::string>{"HomeNet"}));
    disposeSSIDList(list);
}

TEST_F(HostWifi, RememberedNetworksAndPreferredSSIDs) {
    sim->addInterface("wlan0", true);
    sim->addInterface("wlan1", true);
    // Both start at 1 so that the zeros below can only have been written by the call.
    uint32_t size = 1, count = 1;
    char *list = getPrefferedSSIDs(&size, &count);
    ASSERT_NE(list, nullptr);  // nothing joined before: an empty list, not none
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(count, 0u);
    disposeSSIDList(list);

    sim->addKnownNetwork("Office", kWifiSecurityWPAPersonal, "pw1");
    // Bound to wlan1, so it is missing from the table of wlan0, while networks added without an
    // interface belong to both.
    sim->addKnownNetwork("Lab", kWifiSecurityWEP, "abcde", "wlan1");
    sim->addKnownNetwork("Office", kWifiSecurityPersonal, "pw2");  // a later profile replaces
    sim->addKnownNetwork("Odd", kWifiSecurityDynamicWEP, std::nullopt);

    auto table = AirPortInfo::initWithInterfacename("wlan0")->rememberJoinedNetworks();
    EXPECT_EQ(table, (std::map<std::string, int64_t>{{"Odd", 6}, {"Office", 5}}));
    // Every interface lists what it may join; the same SSID once per interface.
    list = getPrefferedSSIDs(&size, &count);
    // wlan0 gives Odd and Office, wlan1 gives Lab, Odd and Office, which makes 5. Within an
    // interface the names are sorted and do not follow the order in which they were added.
    EXPECT_EQ(unpack(list, size), (std::vector<std::string>{"Odd", "Office", "Lab", "Odd", "Office"}));
    EXPECT_EQ(count, 5u);
    disposeSSIDList(list);

    EXPECT_EQ(securityModefromCoreWLAN("Office"), kHostSecurityUnknown);  // value 5
    EXPECT_EQ(securityModefromCoreWLAN("Lab"), kHostSecurityWEP);
    EXPECT_EQ(securityModefromCoreWLAN("Odd"), kHostSecurityWEP);
    EXPECT_EQ(securityModefromCoreWLAN("Nobody"), kHostSecurityUnknown);
    // An unknown security class is not taken for WPA, even though the network has a password.
    EXPECT_FALSE(isWPAfromAirPortPreferences("Office"));
    sim->addKnownNetwork("Wpa", kWifiSecurityWPA2Enterprise, std::nullopt);
    EXPECT_TRUE(isWPAfromAirPortPreferences("Wpa"));

    // The caller owns the copy and releases it with free. A network that is remembered without a
    // password, like Odd, gives null.
    char *pw = copyPasswordFromKeychain("Lab", true);
    ASSERT_NE(pw, nullptr);
    EXPECT_STREQ(pw, "abcde");
    std::free(pw);
    EXPECT_EQ(copyPasswordFromKeychain("Odd", false), nullptr);
    // An empty password is a password.
    sim->addKnownNetwork("Empty", kWifiSecurityWPA2Personal, "");
    // The result is optional: an empty string is a key that was found, and only a missing value
    // means there is none.
    EXPECT_EQ(KeychainInfo::init()->getNetworkKey("Empty", false), "");

    auto kc = KeychainInfo::init();
    EXPECT_TRUE(kc->isFindNetworkKey("Nobody"));  // the lookup decides
    EXPECT_EQ(kc->getNetworkKey("Office", false), "pw2");
    EXPECT_FALSE(kc->getNetworkKey("", false));
    EXPECT_FALSE(kc->getNetworkKey("Nobody", false));
}

TEST(HostWifiNone, EverythingAnswersNothing) {
    // The back-end is shared by the whole process, so the last line of the test takes it out
    // again.
    qx::wifi::setBackend(qx::wifi::makeNoneBackend());
    auto w = AirPortInfo::initWithDefaultInterface();
    EXPECT_EQ(w->fAirPortClass(), "none");
    EXPECT_FALSE(w->loadCoreWLAN());
    EXPECT_FALSE(w->interfaceNames());
    EXPECT_EQ(w->defaultInterfaceName(), "");
    EXPECT_EQ(w->defaultInterfaceMode(), 0u);
    EXPECT_EQ(w->defaultInterfaceSecurity(), kHostSecurityOpen);  // as for "none" from the platform
    EXPECT_FALSE(w->isPowerOn());
    EXPECT_FALSE(w->currentNetwork());
    EXPECT_FALSE(w->scanNetwork());
    EXPECT_FALSE(w->connectToNetwork(WifiNetwork{"x", "", 0, 0, 0, 0}, std::string("pw")));
    EXPECT_FALSE(AirPortInfo::initWithInterfacename("wlan0")->getCurrentSSID());
    uint32_t size = 0, count = 0;
    EXPECT_EQ(getAllHostSSIDfromAirport(nullptr, &size, &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(getAllArrayfromAirPortPreferences(&size, &count), nullptr);
    // Unlike the two calls above, this one returns a list even when it is empty, so it has to be
    // disposed of.
    char *pref = getPrefferedSSIDs(&size, &count);
    EXPECT_EQ(size, 0u);
    disposeSSIDList(pref);
    EXPECT_EQ(securityModefromCoreWLAN("x"), 0);
    EXPECT_FALSE(isWPAfromAirPortPreferences("x"));
    EXPECT_EQ(copyPasswordFromKeychain("x", false), nullptr);
    EXPECT_FALSE(KeychainInfo::init()->getNetworkKey("x", false));
    EXPECT_FALSE(storeNetworkKey("x", "y"));

    EXPECT_FALSE(SCUtil::copyWithServiceIDAtInterfaceName(std::string("wlan0")));
    EXPECT_FALSE(SCUtil::copyWithServiceOrderOfNetwork());
    EXPECT_FALSE(SCUtil::copyWithEthernetInterfaceNames());
    EXPECT_FALSE(SCUtil::isInterfaceEnable());
    EXPECT_TRUE(SCUtil::copyWithProxiesAtInterfaceName("wlan0").empty());
    Dictionary d;
    // This call and getEthernetInfoFromDriver report failure through an error code, 1001 and
    // 10013, and not through an empty result.
    EXPECT_EQ(SCUtil::copyInterfaceInfoAtInterface(&d, "wlan0"), 1001);
    EXPECT_FALSE(SCUtil::isLinkActiveAndWaitAtInterface("wlan0"));
    EXPECT_FALSE(SCUtil::copyWithDHCPInfoGetLeaseStartTimeAtInterface("wlan0"));
    EthernetInfo info;
    EXPECT_EQ(getEthernetInfoFromDriver("wlan0", &info), 10013);
    EXPECT_EQ(info.flags, 0u);
    // The count comes before the size here, the reverse of getAllHostSSIDfromAirport. Both are
    // uint32_t pointers, so the compiler does not notice a swap.
    EXPECT_EQ(SCUtil::copyWithAllHostSSID(&count, &size), nullptr);
    qx::wifi::setBackend(nullptr);
}

}  // namespace
