// SPDX-License-Identifier: Apache-2.0
// The computer's network configuration as a dictionary of store keys and
// entities, over the host network back-end: a service is a stored connection
// of an interface, the service order is the back-end's preference order, the
// proxies entity is the connection's proxy settings.
#include "foundation/cancel.h"
#include "foundation/log.h"
#include "host/host_internal.h"
#include "platform/wifi/wifi_backend.h"

#include <qxnet/host.hpp>
#include <qxnet/status.h>
#include <qxnet/util.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace qx {

namespace {

using wifi::IPv4Method;
using wifi::Service;

// Full keys are this prefix, the service id, then "/IPv4" or "/Proxies".
constexpr const char *kSetupService = "Setup:/Network/Service/";
constexpr const char *kProxyPAC = "ProxyAutoConfigEnable";
constexpr const char *kProxyPACURL = "ProxyAutoConfigURLString";
constexpr const char *kProxyBrowserOnly = "BrowserOnly";

// One read of the whole configuration.
struct Store {
    std::vector<Service> services;  // in service order
    std::string primary;
    std::vector<wifi::DeviceInfo> devices;

    // Takes a snapshot; later changes need a new read. No value means the services could not be
    // read, which callers keep apart from an empty list. The lookups below return pointers into
    // the snapshot, so they are valid only as long as it lives.
    static std::optional<Store> read() {
        auto b = wifi::backend();
        auto svcs = b->services();
        if (!svcs) return std::nullopt;
        Store s;
        s.services = std::move(*svcs);
        s.primary = b->primaryInterface();
        s.devices = b->devices();
        return s;
    }

    // Position i here is services[i], so an index into this list is also a place in the service
    // order.
    std::vector<std::string> order() const {
        std::vector<std::string> ids;
        for (const auto &svc : services) ids.push_back(svc.id);
        return ids;
    }

    // The service of an interface: the one running on it, else the first
    // one bound to it.
    const Service *serviceOf(const std::string &name) const {
        // Services may have no device, and an empty name would match them.
        if (name.empty()) return nullptr;
        for (const auto &svc : services)
            if (svc.device == name && svc.active) return &svc;
        for (const auto &svc : services)
            if (svc.device == name) return &svc;
        return nullptr;
    }

    // Lets a wait follow one particular service, even if another one on the same interface becomes
    // active.
    const Service *byID(const std::string &id) const {
        for (const auto &svc : services)
            if (svc.id == id) return &svc;
        return nullptr;
    }

    // DeviceName of every Ethernet-type service, in store order, each
    // interface once (several stored connections may be bound to one).
    std::vector<std::string> ethernetNames() const {
        std::vector<std::string> names;
        for (const auto &svc : services)
            if (svc.ethernetType && !svc.device.empty() &&
                std::find(names.begin(), names.end(), svc.device) == names.end())
                names.push_back(svc.device);
        return names;
    }

    const wifi::DeviceInfo *deviceOf(const std::string &name) const {
        for (const auto &d : devices)
            if (d.name == name) return &d;
        return nullptr;
    }
};

// methodOf finds a method by comparing against these names, so reading and writing stay in step
// when a name changes here.
const char *methodName(IPv4Method m) {
    switch (m) {
    case IPv4Method::Auto: return SCUtil::kConfigMethodDHCP;
    case IPv4Method::Manual: return "Manual";
    case IPv4Method::LinkLocal: return "LinkLocal";
    case IPv4Method::Shared: return "Shared";
    case IPv4Method::Disabled: return "Off";
    case IPv4Method::Other: break;
    }
    return "Other";
}

std::optional<IPv4Method> methodOf(const Dictionary &entity) {
    if (!entity.is_object() || !entity.contains(SCUtil::kConfigMethod) || !entity[SCUtil::kConfigMethod].is_string())
        return std::nullopt;
    const std::string m = entity[SCUtil::kConfigMethod];
    // Other is left out on purpose of the search: its name can be read but not turned back into a
    // method, so it cannot be written.
    for (auto v : {IPv4Method::Auto, IPv4Method::Manual, IPv4Method::LinkLocal, IPv4Method::Shared,
                   IPv4Method::Disabled})
        if (m == methodName(v)) return v;
    return std::nullopt;
}

Dictionary ipv4Entity(const Service &svc) { return {{SCUtil::kConfigMethod, methodName(svc.ipv4)}}; }

// HTTPSEnable is there while a proxy configuration is on (it may proxy HTTPS).
Dictionary proxiesEntity(const Service &svc) {
    // The first key is present with 0 or 1, the rest only when they apply.
    // setHTTPSEnableAtInterface compares whole entities, so a key that is absent differs from one
    // that is 0.
    Dictionary e = {{kProxyPAC, svc.proxy.autoConfig ? 1 : 0}};
    if (!svc.proxy.pacURL.empty()) e[kProxyPACURL] = svc.proxy.pacURL;
    if (svc.proxy.browserOnly) e[kProxyBrowserOnly] = 1;
    if (svc.proxy.autoConfig) e[SCUtil::kHTTPSEnable] = 1;
    return e;
}

// The fallback in absent also applies when the value is neither a boolean nor a number.
bool truthy(const Dictionary &e, const char *key, bool absent) {
    if (!e.contains(key)) return absent;
    const auto &v = e[key];
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    return absent;
}

std::optional<wifi::Proxy> proxyOf(const Dictionary &e) {
    if (!e.is_object()) return std::nullopt;
    wifi::Proxy p;
    // Both switches must be on, and a missing HTTPSEnable counts as on. An entity with
    // ProxyAutoConfigEnable 1 and HTTPSEnable 0 therefore turns the automatic proxy off while its
    // URL is kept.
    p.autoConfig = truthy(e, kProxyPAC, false) && truthy(e, SCUtil::kHTTPSEnable, true);
    if (e.contains(kProxyPACURL) && e[kProxyPACURL].is_string()) p.pacURL = e[kProxyPACURL];
    p.browserOnly = truthy(e, kProxyBrowserOnly, false);
    return p;
}

constexpr const char *kServiceRanks = "ServiceRanks";
constexpr const char *kRouteMetric = "RouteMetric";
constexpr const char *kAutoconnectPriority = "AutoconnectPriority";

// The service order, and where the manager ranks them (its route metrics
// and priorities), so that writing a snapshot back puts them back as they
// were, "unset" included.
Dictionary globalEntity(const Store &s) {
    Dictionary e = {{SCUtil::kServiceOrder, s.order()}};
    Dictionary ranks = Dictionary::object();
    for (const auto &svc : s.services)
        if (svc.rank)
            ranks[svc.id] = {{kRouteMetric, svc.rank->routeMetric}, {kAutoconnectPriority, svc.rank->autoconnectPriority}};
    if (!ranks.empty()) e[kServiceRanks] = std::move(ranks);
    return e;
}

std::optional<std::map<std::string, wifi::ServiceRank>> ranksOf(const Dictionary &e) {
    auto it = e.find(kServiceRanks);
    if (it == e.end() || !it->is_object()) return std::nullopt;
    std::map<std::string, wifi::ServiceRank> out;
    for (const auto &[id, r] : it->items()) {
        if (!r.is_object() || !r.contains(kRouteMetric) || !r[kRouteMetric].is_number_integer() ||
            !r.contains(kAutoconnectPriority) || !r[kAutoconnectPriority].is_number_integer())
            return std::nullopt;
        out[id] = {r[kRouteMetric].get<int64_t>(), r[kAutoconnectPriority].get<int32_t>()};
    }
    return out;
}

// Returns null for a missing key, which the setters below report as a failure. The pointer refers
// into d and must not outlive it.
const Dictionary *entry(const Dictionary &d, const std::string &key) {
    if (!d.is_object()) return nullptr;
    auto it = d.find(key);
    return it == d.end() ? nullptr : &*it;
}

// One pause of a wait; false when a cancel ends the wait.
bool pauseWait(int64_t ms) {
    // The clamp makes a negative limit no pause and keeps a large one within the 32-bit argument.
    return cancel::sleepMs(uint32_t(std::clamp<int64_t>(ms, 0, INT32_MAX))) == kStatusOK && !cancel::stopped();
}

}  // namespace

std::string SCUtil::globalIPv4SetupKey() { return "Setup:/Network/Global/IPv4"; }
std::string SCUtil::serviceIPv4SetupKey(const std::string &id) { return kSetupService + id + "/IPv4"; }
std::string SCUtil::serviceProxiesSetupKey(const std::string &id) { return kSetupService + id + "/Proxies"; }

int32_t SCErrorCode(bool success) { return success ? 0 : kStatusSCUtilFailed; }

int32_t getEthernetInfoFromDriver(const char *name, EthernetInfo *info) {
    if (!info) return kStatusParamErr;
    // Cleared first, so a failed lookup leaves no old data. On success, flags tells which of the
    // fields were filled in.
    std::memset(info, 0, sizeof *info);
    if (!name) return kStatusDeviceNotFound;
    auto dev = wifi::backend()->device(name);
    if (!dev) return kStatusDeviceNotFound;
    info->flags |= kEthInfoLinkStatus;
    // The low bit is set for any device found, so a nonzero status does not mean a link; test
    // kEthLinkActive for that.
    info->linkStatus = 1u | (dev->linkActive ? uint32_t(kEthLinkActive) : 0u);
    if (dev->wifi && dev->ssid) {
        // An SSID as long as the field leaves no terminator, so readers must not treat it as a C
        // string.
        std::memcpy(info->ssid, dev->ssid->data(), std::min(dev->ssid->size(), sizeof info->ssid));
        info->flags |= kEthInfoSSID;
        info->encryption = uint16_t(dev->security);
        info->flags |= kEthInfoEncryption;
    }
    // Channel 0 counts as not known and leaves the flag unset.
    if (dev->wifi && dev->channel) {
        info->channel = dev->channel;
        info->flags |= kEthInfoChannel;
    }
    return 0;
}

// No value covers a missing name, a failed read and an interface without a service alike.
std::optional<std::string> SCUtil::copyWithServiceIDAtInterfaceName(const std::optional<std::string> &name) {
    if (!name) return std::nullopt;
    auto s = Store::read();
    if (!s) return std::nullopt;
    const Service *svc = s->serviceOf(*name);
    return svc ? std::optional(svc->id) : std::nullopt;
}

std::optional<std::vector<std::string>> SCUtil::copyWithEthernetInterfaceNames() {
    auto s = Store::read();
    if (!s) return std::nullopt;
    return s->ethernetNames();
}

std::optional<std::vector<std::string>> SCUtil::copyWithServiceOrderOfNetwork() {
    auto s = Store::read();
    if (!s) return std::nullopt;
    return s->order();
}

bool SCUtil::isTypeEthernetAtInterfaceName(const std::string &name) {
    auto s = Store::read();
    if (!s) return false;
    const Service *svc = s->serviceOf(name);
    return svc && svc->ethernetType;
}

// Returns the interface's proxy entity with proxying switched off, under its full key. Without a
// service the result is an empty object, so merging it into another dictionary changes nothing.
Dictionary SCUtil::copyWithProxiesAtInterfaceName(const std::string &name) {
    Dictionary out = Dictionary::object();
    auto s = Store::read();
    if (!s) return out;
    const Service *svc = s->serviceOf(name);
    if (!svc) return out;
    Dictionary copy = proxiesEntity(*svc);
    // The key exists only while the automatic proxy is on. Setting it to 0 keeps the URL but makes
    // proxyOf read the proxy as off.
    if (copy.contains(kHTTPSEnable)) copy[kHTTPSEnable] = 0;
    out[serviceProxiesSetupKey(svc->id)] = copy;
    return out;
}

// Works out an order that puts the interface's service first, but writes nothing. The result has
// the form that setServiceOrderOfInterface accepts under the global key.
std::optional<Dictionary> SCUtil::copyWithArrayOfChangedServiceIDListAtInterfaceName(const std::string &name) {
    auto s = Store::read();
    if (!s) return std::nullopt;
    std::vector<std::string> order = s->order();
    // firstOther keeps its start value when no other service is running; the order then stays as
    // it is for any position up to 1000.
    size_t target = 0, firstOther = 1000;
    bool found = false;
    for (const auto &svc : s->services) {
        if (!svc.active || svc.device.empty()) continue;  // no IPv4 state with an InterfaceName
        for (size_t i = 0; i < order.size(); ++i) {
            if (order[i] != svc.id) continue;
            if (svc.device == name) {
                target = i;
                found = true;
            } else {
                // Ends up as the best place held by a running service of another interface.
                firstOther = std::min(firstOther, i);
            }
        }
    }
    if (!found) {
        // An interface that is not running is placed by the service bound to it. With no service
        // at all, target stays 0 and nothing moves.
        if (const Service *mine = s->serviceOf(name))
            for (size_t i = 0; i < order.size(); ++i)
                if (order[i] == mine->id) {
                    target = i;
                    break;
                }
    }
    // Acts only if a running service of another interface is ahead. It swaps with the first place
    // and does not shift the rest: with A, B, C, where A and C run and C is wanted, the result is
    // C, B, A.
    if (target > firstOther) std::swap(order[0], order[target]);
    return Dictionary{{globalIPv4SetupKey(), {{kServiceOrder, order}}}};
}

// Collects the present order, IPv4 method and proxies in the form that setInterfaceInfoAtInterface
// takes, so the result can be used to restore them. All parts come from one snapshot, and *out is
// written only on success.
int32_t SCUtil::copyInterfaceInfoAtInterface(Dictionary *out, const std::string &name) {
    log::Scope scope("copyInterfaceInfoAtInterface:interface:");
    if (!out) return kStatusSCUtilFailed;
    auto s = Store::read();
    if (!s) return kStatusSCUtilFailed;
    const Service *svc = s->serviceOf(name);
    if (!svc) return kStatusSCUtilFailed;
    Dictionary d = Dictionary::object();
    d[globalIPv4SetupKey()] = globalEntity(*s);
    d[serviceIPv4SetupKey(svc->id)] = ipv4Entity(*svc);
    d[serviceProxiesSetupKey(svc->id)] = proxiesEntity(*svc);
    if constexpr (host::kAllEthernetProxies) {
        for (const auto &other : s->ethernetNames()) {
            // The interface's own proxies are already in the dictionary.
            if (other == name) continue;
            const Service *o = s->serviceOf(other);
            if (!o) return kStatusSCUtilFailed;
            d[serviceProxiesSetupKey(o->id)] = proxiesEntity(*o);
        }
    }
    *out = std::move(d);
    return 0;
}

// Builds a setup configuration without applying it: the interface's service moved forward, DHCP,
// and proxies off. Pass it to setInterfaceInfoAtInterface to apply it. Each helper reads the store
// itself, so the parts come from separate snapshots.
int32_t SCUtil::copyCableLessSetupInterfaceInfoAtInterface(Dictionary *out, const std::string &name) {
    log::Scope scope("copyCableLessSetupInterfaceInfoAtInterface:interface:");
    if (!out) return kStatusSCUtilFailed;
    auto sid = copyWithServiceIDAtInterfaceName(name);
    if (!sid) return kStatusSCUtilFailed;
    Dictionary d = copyWithArrayOfChangedServiceIDListAtInterfaceName(name).value_or(Dictionary::object());
    d[serviceIPv4SetupKey(*sid)] = {{kConfigMethod, kConfigMethodDHCP}};
    // Each key contains its service id, so merging adds entries and leaves those of other services
    // alone.
    d.update(copyWithProxiesAtInterfaceName(name));
    if constexpr (host::kAllEthernetProxies) {
        if (auto names = copyWithEthernetInterfaceNames())
            for (const auto &other : *names)
                if (other != name) d.update(copyWithProxiesAtInterfaceName(other));
    }
    *out = std::move(d);
    return 0;
}

namespace {

// The writers of algorithm 6 on a service given by its ID.
int32_t setProxiesOfService(const Dictionary *proxies, const std::string &id) {
    auto s = Store::read();
    const Service *svc = s ? s->byID(id) : nullptr;
    if (!proxies || !svc) return kStatusSCUtilFailed;
    Dictionary current = proxiesEntity(*svc);
    if (current == *proxies) return 0;
    auto p = proxyOf(*proxies);
    if (!p) return kStatusSCUtilFailed;
    return wifi::backend()->setProxy(svc->id, *p);
}

int32_t setConfigMethodOfService(const Dictionary *ipv4, const std::string &id) {
    auto s = Store::read();
    const Service *svc = s ? s->byID(id) : nullptr;
    if (!ipv4 || !svc) return kStatusSCUtilFailed;
    if (ipv4Entity(*svc) == *ipv4) return 0;
    auto m = methodOf(*ipv4);
    if (!m) return kStatusSCUtilFailed;
    return wifi::backend()->setIPv4Method(svc->id, *m);
}

// The service a settings dictionary was taken from: the one its service
// IPv4 key names, while it exists. A service here is a stored connection,
// so after a join the interface's service is another one (the setup
// network's), which the saved settings do not name.
std::optional<std::string> savedServiceOf(const Dictionary &info) {
    if (!info.is_object()) return std::nullopt;
    auto s = Store::read();
    if (!s) return std::nullopt;
    const std::string prefix = kSetupService, suffix = "/IPv4";
    for (const auto &[key, value] : info.items()) {
        if (key.size() <= prefix.size() + suffix.size() || key.compare(0, prefix.size(), prefix) != 0 ||
            key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string id = key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
        if (s->byID(id)) return id;
    }
    return std::nullopt;
}

}  // namespace

int32_t SCUtil::setHTTPSEnableAtInterface(const Dictionary *proxies, const std::string &name) {
    auto sid = copyWithServiceIDAtInterfaceName(name);
    return sid ? setProxiesOfService(proxies, *sid) : kStatusSCUtilFailed;
}

int32_t SCUtil::setConfigMethodAtInterface(const Dictionary *ipv4, const std::string &name) {
    auto sid = copyWithServiceIDAtInterfaceName(name);
    return sid ? setConfigMethodOfService(ipv4, *sid) : kStatusSCUtilFailed;
}

int32_t SCUtil::setServiceOrderOfInterface(const Dictionary *globalIPv4) {
    if (!globalIPv4 || !globalIPv4->is_object()) return kStatusSCUtilFailed;
    auto s = Store::read();
    if (!s) return 0;  // no current value: nothing to write
    const Dictionary current = globalEntity(*s);
    auto it = globalIPv4->find(kServiceOrder);
    if (it != globalIPv4->end() && *it == current[kServiceOrder]) return 0;
    if (it == globalIPv4->end() || !it->is_array()) return kStatusSCUtilFailed;
    std::vector<std::string> order;
    for (const auto &v : *it)
        if (v.is_string()) order.push_back(v.get<std::string>());
    auto b = wifi::backend();
    // A snapshot's ranks first: they give its order back exactly, unless
    // services came or went since.
    if (auto ranks = ranksOf(*globalIPv4); ranks && b->setServiceRanks(*ranks) == 0) {
        auto now = Store::read();
        std::vector<std::string> kept;
        for (const auto &id : order)
            if (now && now->byID(id)) kept.push_back(id);
        std::vector<std::string> got;
        for (const auto &id : now ? now->order() : std::vector<std::string>{})
            if (std::find(kept.begin(), kept.end(), id) != kept.end()) got.push_back(id);
        if (got == kept) return 0;
    }
    return b->setServiceOrder(order);
}

int32_t SCUtil::setInterfaceInfoAtInterface(const Dictionary *info, const std::string &name) {
    log::Scope scope("setInterfaceInfoAtInterface:interface:");
    int32_t status = 0;
    auto sid = info ? savedServiceOf(*info) : std::nullopt;
    if (!sid) sid = copyWithServiceIDAtInterfaceName(name);
    if (!info || !sid) {
        status = kStatusSCUtilFailed;
    } else {
        status = setProxiesOfService(entry(*info, serviceProxiesSetupKey(*sid)), *sid);
        if constexpr (host::kAllEthernetProxies) {
            if (status == 0)
                if (auto names = copyWithEthernetInterfaceNames())
                    for (const auto &other : *names) {
                        if (other == name) continue;
                        auto osid = copyWithServiceIDAtInterfaceName(other);
                        status = osid ? setHTTPSEnableAtInterface(entry(*info, serviceProxiesSetupKey(*osid)), other)
                                      : kStatusSCUtilFailed;
                        if (status) break;
                    }
        }
        if (status == 0) status = setConfigMethodOfService(entry(*info, serviceIPv4SetupKey(*sid)), *sid);
        if (status == 0) status = setServiceOrderOfInterface(entry(*info, globalIPv4SetupKey()));
    }
    pauseWait(host::limits().refreshDelayMs);
    wifi::backend()->refresh(name);
    if (status) log::err("setInterfaceInfoAtInterface:interface:", status);
    return status;
}

bool SCUtil::isLinkActiveAndWaitAtInterface(const std::string &name) {
    log::Scope scope("isLinkActiveAndWaitAtInterface:");
    auto sid = copyWithServiceIDAtInterfaceName(name);
    if (!sid) return false;
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(host::limits().linkWaitMs.load());
    // Each poll checks before it pauses: a link already up ends it at once.
    while (std::chrono::steady_clock::now() - start < limit) {
        auto s = Store::read();
        const Service *svc = s ? s->byID(*sid) : nullptr;
        if (svc && svc->active) return true;
        if (!pauseWait(host::limits().pollMs)) return false;
    }
    return false;
}

bool SCUtil::isPrimaryAndWaitAtInterface(const std::string &name) {
    log::Scope scope("isPrimaryAndWaitAtInterface:");
    if constexpr (host::kAllEthernetProxies) {
        (void)name;
        return true;
    }
    auto sid = copyWithServiceIDAtInterfaceName(name);
    if (!sid) return false;
    const auto start = std::chrono::steady_clock::now();
    const auto limit = std::chrono::milliseconds(host::limits().primaryWaitMs.load());
    while (std::chrono::steady_clock::now() - start < limit) {
        if (wifi::backend()->primaryInterface() == name) return true;
        if (!pauseWait(host::limits().pollMs)) return false;
    }
    return false;
}

std::optional<std::chrono::system_clock::time_point>
SCUtil::copyWithDHCPInfoGetLeaseStartTimeAtInterface(const std::string &name) {
    // An interface without a service gives no time, and the back-end is not asked for a lease.
    if (!copyWithServiceIDAtInterfaceName(name)) return std::nullopt;
    return wifi::backend()->dhcpLeaseStart(name);
}

// One Ethernet-type interface with both an active link and an IPv4 address is enough.
bool SCUtil::isInterfaceEnable() {
    auto s = Store::read();
    if (!s) return false;
    for (const auto &dev : s->ethernetNames()) {
        char name[256] = {};
        // strncpy adds no terminator when it cuts a name, so the last byte of the zeroed buffer is
        // held back.
        std::strncpy(name, dev.c_str(), sizeof name - 1);
        EthernetInfo info;
        if (getEthernetInfoFromDriver(name, &info) != 0) continue;
        if (!(info.flags & kEthInfoLinkStatus) || !(info.linkStatus & kEthLinkActive)) continue;
        const wifi::DeviceInfo *d = s->deviceOf(dev);
        // The link was just read from the back-end, while this entry comes from the snapshot taken
        // at the start; both must show it active.
        if (d && d->hasIPv4 && d->linkActive) return true;
    }
    return false;
}

// The list is built by appendSSID, so the caller releases it with disposeSSIDList. Null with both
// counters at 0 means that no SSID was found or the store could not be read.
char *SCUtil::copyWithAllHostSSID(uint32_t *count, uint32_t *size) {
    if (!count || !size) return nullptr;
    *count = 0;
    *size = 0;
    char *list = nullptr;
    auto names = copyWithEthernetInterfaceNames();
    if (!names) return nullptr;
    for (const auto &dev : *names) {
        EthernetInfo info;
        if (getEthernetInfoFromDriver(dev.c_str(), &info) != 0) continue;
        if (!(info.flags & kEthInfoLinkStatus) || !(info.linkStatus & kEthLinkActive) || !(info.flags & kEthInfoSSID))
            continue;
        char ssid[69] = {};
        // info.ssid may be full and without a terminator, so it goes through a zeroed buffer
        // before it is used as a C string.
        std::memcpy(ssid, info.ssid, sizeof info.ssid);
        if (!ssid[0]) continue;
        bool present = false;
        list = appendSSID(list, size, ssid, &present);
        // Two interfaces on the same network give one entry and are counted once.
        if (!present) ++*count;
    }
    return list;
}

}  // namespace qx
