// SPDX-License-Identifier: Apache-2.0
// The computer's own Wi-Fi, through the host network back-end.
#include "foundation/log.h"
#include "host/host_internal.h"
#include "platform/wifi/wifi_backend.h"

#include <qxnet/host.hpp>
#include <qxnet/util.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qx {

namespace host {
// One instance for the whole process, built on the first call. Its fields are atomic, so a limit
// can be changed while other threads read it.
Limits &limits() {
    static Limits l;
    return l;
}

namespace {
// Guards gTool. The accessors pass the string by value, so no reference to it is used outside the
// lock.
std::mutex gToolLock;
std::string gTool = "nmcli";
}  // namespace

std::string joinTool() {
    std::lock_guard l(gToolLock);
    return gTool;
}

void setJoinTool(std::string tool) {
    std::lock_guard l(gToolLock);
    gTool = std::move(tool);
}
}  // namespace host

// Folds the detailed security values into the host classes. Personal and enterprise forms of WPA
// and WPA2 share one class, and a value without a case here becomes unknown.
int securityClassOf(int64_t value) {
    switch (value) {
    case kWifiSecurityNone: return kHostSecurityOpen;
    case kWifiSecurityWEP:
    case kWifiSecurityDynamicWEP: return kHostSecurityWEP;
    case kWifiSecurityWPAPersonal:
    case kWifiSecurityWPAWPA2Personal:
    case kWifiSecurityWPA2Personal:
    case kWifiSecurityWPAEnterprise:
    case kWifiSecurityWPAWPA2Enterprise:
    case kWifiSecurityWPA2Enterprise: return kHostSecurityWPA;
    default: return kHostSecurityUnknown;
    }
}

namespace {
// Reads the limit at each call, so a change applies to the next operation.
std::chrono::milliseconds ms(const std::atomic<int64_t> &v) { return std::chrono::milliseconds(v.load()); }
}  // namespace

// Returns an object even on failure. interface_ then stays empty, and the other methods test for
// that and give their empty result. A name that exists but is not a Wi-Fi device is treated the
// same way.
std::shared_ptr<AirPortInfo> AirPortInfo::initWithInterfacename(const std::string &name) {
    log::Scope scope("initWithInterfacename");
    auto info = std::make_shared<AirPortInfo>();
    if (info->loadAirPort()) {
        auto dev = wifi::backend()->device(name);
        if (dev && dev->wifi) info->interface_ = name;
    }
    return info;
}

// class_ is set even when the back-end turns out to be unavailable; only the return value tells
// the two apart.
bool AirPortInfo::loadAirPort() {
    auto b = wifi::backend();
    class_ = b->name();
    return b->available();
}

bool AirPortInfo::loadCoreWLAN() { return loadAirPort(); }

// No value means the back-end is unavailable, which differs from a list without entries.
std::optional<std::vector<std::string>> AirPortInfo::interfaceNames() {
    if (!loadAirPort()) return std::nullopt;
    return wifi::backend()->wifiInterfaces();
}

std::optional<std::string> AirPortInfo::getCurrentSSID() {
    if (interface_.empty()) return std::nullopt;
    auto dev = wifi::backend()->device(interface_);
    // The device is read anew on each call, so the answer follows the present connection.
    return dev ? dev->ssid : std::nullopt;
}

std::map<std::string, int64_t> AirPortInfo::rememberJoinedNetworks() {
    std::map<std::string, int64_t> table;
    if (interface_.empty()) return table;
    // If the back-end lists an SSID twice, the later entry's security value replaces the earlier
    // one.
    for (const auto &k : wifi::backend()->knownNetworks(interface_)) table[k.ssid] = k.security;
    return table;
}

std::shared_ptr<AirPortInfo> AirPortInfo::initWithDefaultInterface() {
    log::Scope scope("initWithDefaultInterface");
    auto info = std::make_shared<AirPortInfo>();
    if (info->loadCoreWLAN()) info->interface_ = wifi::backend()->defaultWifiInterface();
    return info;
}

uint32_t AirPortInfo::defaultInterfaceMode() {
    if (interface_.empty()) return kWifiModeNone;
    auto dev = wifi::backend()->device(interface_);
    return dev ? dev->mode : uint32_t(kWifiModeNone);
}

int AirPortInfo::defaultInterfaceSecurity() {
    if (interface_.empty()) return securityClassOf(kWifiSecurityNone);
    auto dev = wifi::backend()->device(interface_);
    // Without an SSID the device's own security value is ignored and the result is the open class.
    return securityClassOf(dev && dev->ssid ? dev->security : kWifiSecurityNone);
}

std::string AirPortInfo::defaultInterfaceName() { return interface_; }

// The back-end is asked without an interface name, so the answer is not specific to interface_.
bool AirPortInfo::isPowerOn() { return !interface_.empty() && wifi::backend()->radioPowerOn(); }

std::optional<WifiNetwork> AirPortInfo::currentNetwork() {
    auto ssid = getCurrentSSID();
    if (!ssid) return std::nullopt;
    // This runs a scan, so it can take up to scanMs. The result is the strongest access point with
    // the current SSID, which need not be the one in use.
    return scanNetwork(ssid);
}

std::optional<std::set<WifiNetwork>> AirPortInfo::scanNetwork() {
    log::Scope scope("scanNetwork");
    if (interface_.empty()) return std::nullopt;
    auto b = wifi::backend();
    // A failed scan is not an error: the access points the back-end already knows are returned.
    if (!b->scan(interface_, ms(host::limits().scanMs))) log::msg("scanNetwork: no fresh scan; last known networks");
    auto aps = b->accessPoints(interface_);
    return std::set<WifiNetwork>(aps.begin(), aps.end());
}

std::optional<WifiNetwork> AirPortInfo::scanNetwork(const std::optional<std::string> &ssid) {
    log::Scope scope("scanNetwork:");
    if (!ssid || ssid->empty() || interface_.empty()) return std::nullopt;
    auto b = wifi::backend();
    b->scan(interface_, ms(host::limits().scanMs));
    std::optional<WifiNetwork> best;
    for (const auto &ap : b->accessPoints(interface_))
        if (ap.ssid == *ssid && (!best || ap.strength > best->strength)) best = ap;
    return best;
}

bool AirPortInfo::connectToNetwork(const WifiNetwork &network, const std::optional<std::string> &password) {
    log::Scope scope("connectToNetwork:password:");
    if (interface_.empty() || network.ssid.empty()) return false;
    auto b = wifi::backend();
    auto r = b->join(interface_, network.ssid, network.bssid, password, ms(host::limits().joinMs));
    // Only Unsupported leads on to nmcli. Any other result is final, so a join that was tried and
    // failed is not repeated with the tool.
    if (r != wifi::Backend::JoinResult::Unsupported) return r == wifi::Backend::JoinResult::Joined;
    log::msg("connectToNetwork: the network manager cannot join; trying nmcli");
    wifi::ToolJoin how;
    how.tool = host::joinTool();
    how.limit = ms(host::limits().joinMs);
    // A BSSID names a single access point, while an SSID may be shared, so it is preferred when
    // known.
    return wifi::joinWithTool(how, interface_, network.bssid.empty() ? network.ssid : network.bssid, password);
}

// Goes interface by interface, with SSIDs sorted within each because they come from a map. A
// network known on two interfaces appears twice. An unavailable back-end gives an empty list, not
// a missing one.
std::optional<std::vector<std::string>> preferredSSIDs() {
    std::vector<std::string> out;
    auto names = AirPortInfo().interfaceNames();
    if (!names) return out;
    for (const auto &n : *names)
        for (const auto &[ssid, sec] : AirPortInfo::initWithInterfacename(n)->rememberJoinedNetworks())
            out.push_back(ssid);
    return out;
}

std::optional<std::string> passwordFromKeychain(const std::string &ssid, bool) {
    log::Scope scope("copyPasswordFromKeychain");
    if (ssid.empty()) return std::nullopt;
    // The back-end's own secret comes first; the separate secret store, which storeNetworkKey
    // writes, is asked only when there is none.
    if (auto pw = wifi::backend()->wifiSecret(ssid)) return pw;
    return wifi::secret::lookup(ssid);
}

}  // namespace qx

using namespace qx;

extern "C" {

// Extends the caller's list through appendSSID, so the returned pointer replaces the one passed
// in. *count is added to and not reset, so it must be set beforehand.
char *getAllHostSSIDfromAirport(char *list, uint32_t *size, uint32_t *count) {
    log::Scope scope("getAllHostSSIDfromAirport");
    if (!size || !count) return list;
    auto names = AirPortInfo().interfaceNames();
    if (!names) return list;
    for (const auto &n : *names) {
        auto ssid = AirPortInfo::initWithInterfacename(n)->getCurrentSSID();
        if (!ssid) continue;
        char buf[68] = {};
        // At most 67 bytes are copied, so the zeroed buffer keeps a terminator. An SSID that is
        // empty or begins with a zero byte is then skipped.
        std::memcpy(buf, ssid->data(), std::min<size_t>(ssid->size(), 67));
        if (!buf[0]) continue;
        bool present = false;
        list = appendSSID(list, size, buf, &present);
        // present is also true when appendSSID could not allocate, so *count grows only with the
        // list.
        if (!present) ++*count;
    }
    return list;
}

char *getAllArrayfromAirPortPreferences(uint32_t *size, uint32_t *count) {
    if (size) *size = 0;
    if (count) *count = 0;
    return nullptr;
}

char *getPrefferedSSIDs(uint32_t *size, uint32_t *count) {
    log::Scope scope("getPrefferedSSIDs");
    if (!size || !count) return nullptr;
    *size = *count = 0;
    auto ssids = preferredSSIDs();
    if (!ssids) return nullptr;
    size_t total = 0;
    // Measures up to the first zero byte, as the copy loop does, so total covers everything that
    // is copied.
    for (const auto &s : *ssids) total += std::strlen(s.c_str()) + 1;
    // The extra byte gives a non-null result even without entries. The zeroed memory supplies the
    // terminator after each name.
    auto *list = static_cast<char *>(std::calloc(total + 1, 1));
    if (!list) return nullptr;
    char *p = list;
    for (const auto &s : *ssids) {
        size_t n = std::strlen(s.c_str());
        if (!n) continue;
        std::memcpy(p, s.c_str(), n);
        p += n + 1;
        ++*count;
    }
    *size = uint32_t(p - list);
    return list;
}

int securityModefromCoreWLAN(const char *ssid) {
    if (!ssid) return kHostSecurityUnknown;
    int result = kHostSecurityUnknown;
    auto names = AirPortInfo().interfaceNames();
    if (!names) return result;
    for (const auto &n : *names) {
        auto table = AirPortInfo::initWithInterfacename(n)->rememberJoinedNetworks();
        auto it = table.find(ssid);
        // The search does not stop at the first hit, so the last interface that remembers the
        // network decides.
        if (it != table.end()) result = securityClassOf(int32_t(it->second));
    }
    return result;
}

bool isWPAfromAirPortPreferences(const char *ssid) { return securityModefromCoreWLAN(ssid) == kHostSecurityWPA; }

// The copy comes from strdup, so the caller must release it with free.
char *copyPasswordFromKeychain(const char *ssid, bool remember) {
    if (!ssid) return nullptr;
    auto pw = passwordFromKeychain(ssid, remember);
    return pw ? strdup(pw->c_str()) : nullptr;
}

}  // extern "C"
