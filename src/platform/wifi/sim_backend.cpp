// SPDX-License-Identifier: Apache-2.0
// The simulated network back-end.
#include "platform/wifi/sim_wifi.h"

#include "foundation/log.h"

#include <qxnet/status.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace qx::wifi {

// Plays a computer's network entirely in memory: callers populate interfaces, access points and
// remembered networks, and the back-end calls then read and change that same state. One
// non-recursive mutex guards it; public methods take the lock, while the private helpers expect it
// to be held already. A join records itself, finds an access point, finds or creates a profile,
// and lets activate switch the interface and its services over. What a checkpoint must restore
// lives in one State value, so creating one is a copy and rolling back is a move. Changes of
// network and checkpoints are also written to a state file when one is set.
std::shared_ptr<SimWifi> SimWifi::processNetwork() {
    // The static local runs the set-up once, on the first call, so later changes to the two
    // environment variables have no effect.
    static const std::shared_ptr<SimWifi> network = [] {
        auto n = std::make_shared<SimWifi>();
        const char *path = std::getenv("QXNET_SIM_WIFI");
        if (path && *path) {
            std::ifstream in(path);
            std::stringstream text;
            text << in.rdbuf();
            std::string error;
            if (!in)
                log::msg(std::string("simulated Wi-Fi: cannot read ") + path);
            else if (!n->load(text.str(), error))
                log::msg(std::string("simulated Wi-Fi: ") + path + ": " + error);
        }
        // Comes after load, so the first state written is the populated one; until then publish
        // returns at once for want of a path.
        if (const char *state = std::getenv("QXNET_SIM_WIFI_STATE"); state && *state) n->setStateFile(state);
        return n;
    }();
    return network;
}

WifiNetwork SimWifi::accessPoint(const std::string &ssid, const std::string &bssid, int32_t security,
                                 uint8_t strength, uint32_t channel) {
    WifiNetwork n;
    n.ssid = ssid;
    n.bssid = bssid;
    n.security = security;
    n.strength = strength;
    n.channel = channel;
    // In MHz: channel 6 gives 2407 + 30 = 2437, channel 36 gives 5000 + 180 = 5180. Channel 14
    // lies off the 5 MHz grid and needs its own value; channel 0 gives 0.
    n.frequency = channel == 14 ? 2484 : channel >= 1 && channel <= 13 ? 2407 + 5 * channel : channel ? 5000 + 5 * channel : 0;
    return n;
}

bool SimWifi::load(const std::string &text, std::string &error) {
    using nlohmann::json;
    // With exceptions off, a syntax error yields a discarded value, which is not an object either,
    // so both cases end in the same message.
    json doc = json::parse(text, nullptr, false);
    if (!doc.is_object()) {
        error = "not a JSON object";
        return false;
    }
    // A missing required key or a value of the wrong type throws and lands in the handler below.
    // Entries added before that point stay.
    try {
        for (const auto &i : doc.value("interfaces", json::array())) {
            std::string name = i.at("name").get<std::string>();
            addInterface(name, i.value("wifi", true));
        }
        for (const auto &a : doc.value("accessPoints", json::array())) {
            // The default is the first Wi-Fi interface, which is why the interfaces have to be
            // added before this loop.
            addAccessPoint(a.value("interface", defaultWifiInterface()),
                           accessPoint(a.at("ssid").get<std::string>(), a.value("bssid", ""),
                                       a.value("security", int32_t(kWifiSecurityNone)), a.value("strength", uint8_t(60)),
                                       a.value("channel", 6u)));
        }
        for (const auto &k : doc.value("known", json::array())) {
            std::optional<std::string> password;
            if (k.contains("password")) password = k.at("password").get<std::string>();
            addKnownNetwork(k.at("ssid").get<std::string>(), k.value("security", int32_t(kWifiSecurityNone)), password,
                            k.value("interface", ""));
        }
        // A second pass over the interfaces, because setCurrent takes the BSSID from the access
        // points and picks a profile among the known networks; run any earlier, it would find
        // neither.
        for (const auto &i : doc.value("interfaces", json::array()))
            if (i.contains("current")) {
                std::string name = i.at("name").get<std::string>();
                setCurrent(name, i.at("current").get<std::string>());
                setLeaseStart(name, std::chrono::system_clock::now() - std::chrono::hours(1));
            }
        if (doc.contains("leaseAfterJoinMs"))
            setLeaseAfterJoin(std::chrono::milliseconds(doc.at("leaseAfterJoinMs").get<uint32_t>()));
    } catch (const json::exception &e) {
        error = e.what();
        return false;
    }
    return true;
}

// Only join reads this, so a lease already pending keeps its time.
void SimWifi::setLeaseAfterJoin(std::optional<std::chrono::milliseconds> delay) {
    std::lock_guard l(lock_);
    leaseAfterJoin_ = delay;
}

void SimWifi::setStateFile(const std::string &path) {
    std::lock_guard l(lock_);
    stateFile_ = path;
    publish();
}

// Writes the whole document afresh each time. Wired interfaces are left out, and joins appear by
// SSID alone, without their passwords. Failures are logged and do not reach the caller.
void SimWifi::publish() const {
    if (stateFile_.empty()) return;
    nlohmann::json doc = {{"interfaces", nlohmann::json::object()},
                          {"checkpoints", checkpoints_.size()},
                          {"joins", nlohmann::json::array()}};
    for (const auto &[name, i] : s_.ifaces)
        if (i.wifi)
            doc["interfaces"][name] = {{"current", i.current ? nlohmann::json(*i.current) : nlohmann::json()},
                                       {"bssid", i.currentBSSID}};
    for (const auto &j : joins_) doc["joins"].push_back(j.ssid);
    // The temporary file sits beside the target so that the rename stays within one file system,
    // and the process id keeps two writers from sharing it.
    const std::string tmp = stateFile_ + ".new" + std::to_string(getpid());
    {
        // The inner scope closes the file before it is renamed.
        std::ofstream out(tmp, std::ios::trunc);
        out << doc.dump() << "\n";
        if (!out.flush()) {
            log::msg("simulated Wi-Fi: cannot write " + tmp);
            return;
        }
    }
    if (std::rename(tmp.c_str(), stateFile_.c_str()) != 0) {
        log::msg("simulated Wi-Fi: cannot rename " + tmp);
        std::remove(tmp.c_str());
    }
}

void SimWifi::addInterface(const std::string &name, bool wifi) {
    std::lock_guard l(lock_);
    // Adding a known name again keeps its position and its state; only the Wi-Fi flag changes.
    if (!s_.ifaces.count(name)) s_.ifaceOrder.push_back(name);
    s_.ifaces[name].wifi = wifi;
}

// Call addInterface first. The lookup here creates a missing entry without listing it in
// ifaceOrder, and addInterface would then take the name as already listed.
void SimWifi::addAccessPoint(const std::string &interface, const WifiNetwork &ap) {
    std::lock_guard l(lock_);
    s_.ifaces[interface].aps.push_back(ap);
}

void SimWifi::clearAccessPoints(const std::string &interface) {
    std::lock_guard l(lock_);
    s_.ifaces[interface].aps.clear();
}

// The interface serves both as the profile's binding and as its service's device. An empty one
// makes a free profile, whose device is filled in by activate.
std::string SimWifi::addKnownNetwork(const std::string &ssid, int32_t security,
                                     const std::optional<std::string> &password, const std::string &interface) {
    std::lock_guard l(lock_);
    return remember(ssid, security, password, interface, interface);
}

// The profile and its service share one id, which is the link that activate and forgetNetwork rely
// on. Nothing looks for duplicates: a second call with the same SSID adds a second profile.
std::string SimWifi::remember(const std::string &ssid, int32_t security, const std::optional<std::string> &password,
                              const std::string &boundTo, const std::string &device) {
    Known k;
    k.net.id = "sim-" + std::to_string(s_.nextID++);
    k.net.name = k.net.ssid = ssid;
    k.net.security = security;
    k.net.interface = boundTo;
    k.password = password;
    Service svc;
    svc.id = k.net.id;
    svc.name = ssid;
    svc.device = device;
    svc.ethernetType = svc.wifi = true;
    s_.services.push_back(svc);
    s_.known.push_back(std::move(k));
    return s_.known.back().net.id;
}

std::string SimWifi::addWiredService(const std::string &interface, const std::string &name) {
    std::lock_guard l(lock_);
    Service svc;
    svc.id = "sim-" + std::to_string(s_.nextID++);
    svc.name = name.empty() ? interface : name;
    svc.device = interface;
    // The wifi flag is not set here, and activate and setCurrent pass over services without it.
    svc.ethernetType = true;
    s_.services.push_back(svc);
    return svc.id;
}

// Puts the interface on the SSID without checking that it is in range; callers do that where it
// matters. With no matching profile the interface still changes network, and its other Wi-Fi
// services still go down.
void SimWifi::activate(const std::string &interface, const std::string &ssid, const std::string &bssid) {
    auto &i = s_.ifaces[interface];
    i.current = ssid;
    i.currentBSSID = bssid;
    i.link = true;
    // The profile for the SSID: one bound to this interface, else a free
    // one that is not running elsewhere.
    const Known *pick = nullptr;
    for (const auto &k : s_.known)
        if (k.net.ssid == ssid && k.net.interface == interface) {
            pick = &k;
            break;
        }
    if (!pick)
        for (const auto &k : s_.known) {
            if (k.net.ssid != ssid || !k.net.interface.empty()) continue;
            const Service *svc = findService(k.net.id);
            // A free profile runs on one interface at a time: if it is active on wlan1, activating
            // the same SSID on wlan0 passes over it and tries the next one.
            if (svc && svc->active && svc->device != interface) continue;
            pick = &k;
            break;
        }
    for (auto &svc : s_.services) {
        if (!svc.wifi) continue;
        if (pick && svc.id == pick->net.id) {
            svc.device = interface;
            svc.active = true;
            // Addresses set earlier are kept; the fixed one only fills an empty list.
            if (svc.ipv4Addresses.empty()) svc.ipv4Addresses = {"198.18.0.10/24"};
        } else if (svc.device == interface) {
            svc.active = false;
            svc.ipv4Addresses.clear();
        }
    }
    publish();
}

// An SSID with no access point in range is accepted with an empty BSSID, unlike in join. Without
// an SSID the interface leaves its network and its Wi-Fi services become inactive.
void SimWifi::setCurrent(const std::string &interface, const std::optional<std::string> &ssid) {
    std::lock_guard l(lock_);
    if (ssid) {
        const WifiNetwork *ap = findAP(s_.ifaces[interface], *ssid, "");
        activate(interface, *ssid, ap ? ap->bssid : "");
    } else {
        auto &i = s_.ifaces[interface];
        i.current.reset();
        i.currentBSSID.clear();
        for (auto &svc : s_.services)
            if (svc.wifi && svc.device == interface) svc.active = false;
        publish();
    }
}

void SimWifi::setRadio(bool on) {
    std::lock_guard l(lock_);
    s_.radio = on;
}
void SimWifi::setPrimary(const std::string &interface) {
    std::lock_guard l(lock_);
    s_.primary = interface;
}
// An unknown id is ignored. Going inactive drops the addresses, whatever was passed.
void SimWifi::setServiceActive(const std::string &serviceID, bool active, std::vector<std::string> addresses) {
    std::lock_guard l(lock_);
    if (auto *svc = findService(serviceID)) {
        svc->active = active;
        svc->ipv4Addresses = active ? std::move(addresses) : std::vector<std::string>{};
    }
}
void SimWifi::setLinkActive(const std::string &interface, bool active) {
    std::lock_guard l(lock_);
    s_.ifaces[interface].link = active;
}
void SimWifi::setLeaseStart(const std::string &interface, std::optional<std::chrono::system_clock::time_point> start) {
    std::lock_guard l(lock_);
    s_.ifaces[interface].lease = start;
}
// Like setServiceIPv4, this ignores failWrites_, so a test can arrange a service while the
// back-end's own writes are set to fail.
void SimWifi::setServiceProxy(const std::string &serviceID, const Proxy &proxy) {
    std::lock_guard l(lock_);
    if (auto *svc = findService(serviceID)) svc->proxy = proxy;
}
void SimWifi::setServiceIPv4(const std::string &serviceID, IPv4Method method) {
    std::lock_guard l(lock_);
    if (auto *svc = findService(serviceID)) svc->ipv4 = method;
}
void SimWifi::setJoinResult(JoinResult result) {
    std::lock_guard l(lock_);
    joinResult_ = result;
}
void SimWifi::failWrites(int32_t status) {
    std::lock_guard l(lock_);
    failWrites_ = status;
}

std::vector<SimWifi::Join> SimWifi::joins() const {
    std::lock_guard l(lock_);
    return joins_;
}
std::vector<std::string> SimWifi::refreshes() const {
    std::lock_guard l(lock_);
    return refreshes_;
}
unsigned SimWifi::scans() const {
    std::lock_guard l(lock_);
    return scans_;
}
std::vector<std::string> SimWifi::checkpoints() const {
    std::lock_guard l(lock_);
    std::vector<std::string> ids;
    // The ids come in string order, not by age: checkpoint-10 precedes checkpoint-9.
    for (const auto &[id, st] : checkpoints_) ids.push_back(id);
    return ids;
}

// An empty BSSID matches any access point with the SSID. The first one added wins, not the
// strongest. The pointer leads into the interface's list, so use it only under the lock and before
// that list changes.
const WifiNetwork *SimWifi::findAP(const Iface &i, const std::string &ssid, const std::string &bssid) const {
    for (const auto &ap : i.aps)
        if (ap.ssid == ssid && (bssid.empty() || ap.bssid == bssid)) return &ap;
    return nullptr;
}

// The pointer is good only under the lock and until the list of services grows, is reordered or is
// rolled back.
Service *SimWifi::findService(const std::string &id) {
    for (auto &svc : s_.services)
        if (svc.id == id) return &svc;
    return nullptr;
}

std::optional<std::vector<std::string>> SimWifi::wifiInterfaces() {
    std::lock_guard l(lock_);
    std::vector<std::string> names;
    // Goes by the order of adding, not the map's sorted order: after wlan1 and then wlan0, wlan1
    // comes first and is the default.
    for (const auto &n : s_.ifaceOrder)
        if (s_.ifaces[n].wifi) names.push_back(n);
    return names;
}

// Takes no lock itself, since wifiInterfaces does and a second lock on the same thread would
// deadlock.
std::string SimWifi::defaultWifiInterface() {
    auto names = wifiInterfaces();
    return names && !names->empty() ? names->front() : std::string();
}

std::optional<DeviceInfo> SimWifi::device(const std::string &interface) {
    std::lock_guard l(lock_);
    auto it = s_.ifaces.find(interface);
    if (it == s_.ifaces.end()) return std::nullopt;
    const Iface &i = it->second;
    DeviceInfo d;
    d.name = interface;
    d.wifi = i.wifi;
    d.ethernet = !i.wifi;
    d.linkActive = i.link;
    // An address counts only on an active service, so one left on a stopped service does not show.
    for (const auto &svc : s_.services)
        if (svc.device == interface && svc.active && !svc.ipv4Addresses.empty()) d.hasIPv4 = true;
    if (i.wifi) {
        d.mode = i.current ? kWifiModeStation : kWifiModeNone;
        d.ssid = i.current;
        if (i.current) {
            if (const WifiNetwork *ap = findAP(i, *i.current, i.currentBSSID)) {
                d.channel = ap->channel;
                d.security = ap->security;
            } else {
                // With the access point out of range the security comes from the remembered
                // profile, the last one if several share the SSID; the channel is left unset.
                for (const auto &k : s_.known)
                    if (k.net.ssid == *i.current) d.security = k.net.security;
            }
        }
    }
    return d;
}

bool SimWifi::radioPowerOn() {
    std::lock_guard l(lock_);
    return s_.radio;
}

// Counts every call, even one that fails, and returns at once whatever the limit.
bool SimWifi::scan(const std::string &interface, std::chrono::milliseconds) {
    std::lock_guard l(lock_);
    ++scans_;
    auto it = s_.ifaces.find(interface);
    return s_.radio && it != s_.ifaces.end() && it->second.wifi;
}

std::vector<WifiNetwork> SimWifi::accessPoints(const std::string &interface) {
    std::lock_guard l(lock_);
    auto it = s_.ifaces.find(interface);
    // Turning the radio off hides the access points without removing them, so they are back when
    // it is on again.
    if (it == s_.ifaces.end() || !s_.radio) return {};
    return it->second.aps;
}

std::vector<KnownNetwork> SimWifi::knownNetworks(const std::string &interface) {
    std::lock_guard l(lock_);
    std::vector<KnownNetwork> out;
    for (const auto &k : s_.known)
        if (k.net.interface.empty() || k.net.interface == interface) out.push_back(k.net);
    return out;
}

Backend::JoinResult SimWifi::join(const std::string &interface, const std::string &ssid, const std::string &bssid,
                                  const std::optional<std::string> &password, std::chrono::milliseconds) {
    std::lock_guard l(lock_);
    // Recorded before anything can fail, so joins() lists failed attempts as well.
    joins_.push_back({interface, ssid, bssid, password});
    publish();
    // A forced result ends the join here, with the interface still on its former network.
    if (joinResult_ != JoinResult::Joined) return joinResult_;
    auto it = s_.ifaces.find(interface);
    if (!s_.radio || it == s_.ifaces.end() || !it->second.wifi) return JoinResult::Failed;
    // Passwords are not compared with anything, so a wrong one joins too; a test sets such a
    // failure through setJoinResult.
    const WifiNetwork *ap = findAP(it->second, ssid, bssid);
    if (!ap) return JoinResult::Failed;
    const Known *known = nullptr;
    for (const auto &k : s_.known)
        if (k.net.ssid == ssid && (k.net.interface.empty() || k.net.interface == interface)) known = &k;
    if (!known) {
        // A new remembered network, as the manager adds one on a first join.
        remember(ssid, ap->security, password, "", interface);
    } else if (password) {
        for (auto &k : s_.known)
            if (&k == known) k.password = password;
    }
    // Follows remember, so that a profile created just now can be picked.
    activate(interface, ssid, ap->bssid);
    // The iterator is still valid, as inserting into a map does not move its other entries.
    if (leaseAfterJoin_) it->second.pendingLease = std::chrono::system_clock::now() + *leaseAfterJoin_;
    return JoinResult::Joined;
}

// Removes the profile together with its service. An interface on that network stays on it.
bool SimWifi::forgetNetwork(const std::string &id) {
    std::lock_guard l(lock_);
    const size_t before = s_.known.size();
    std::erase_if(s_.known, [&](const Known &k) { return k.net.id == id; });
    std::erase_if(s_.services, [&](const Service &svc) { return svc.id == id; });
    return s_.known.size() != before;
}

std::optional<std::string> SimWifi::wifiSecret(const std::string &ssid) {
    std::lock_guard l(lock_);
    std::optional<std::string> found;
    // Profiles without a password are skipped; among the rest the last one wins.
    for (const auto &k : s_.known)
        if (k.net.ssid == ssid && k.password) found = k.password;
    return found;
}

std::optional<std::vector<Service>> SimWifi::services() {
    std::lock_guard l(lock_);
    return s_.services;
}

// Ids that match no service are ignored, and services not named follow in their former order: a,
// b, c with the order c, x becomes c, a, b.
int32_t SimWifi::setServiceOrder(const std::vector<std::string> &order) {
    std::lock_guard l(lock_);
    if (failWrites_) return failWrites_;
    std::vector<Service> sorted;
    for (const auto &id : order)
        for (const auto &svc : s_.services)
            if (svc.id == id) sorted.push_back(svc);
    for (const auto &svc : s_.services)
        if (std::find(order.begin(), order.end(), svc.id) == order.end()) sorted.push_back(svc);
    s_.services = std::move(sorted);
    return 0;
}

int32_t SimWifi::setIPv4Method(const std::string &serviceID, IPv4Method method) {
    std::lock_guard l(lock_);
    // The forced failure comes before the lookup, so it is returned for an unknown id as well.
    if (failWrites_) return failWrites_;
    Service *svc = findService(serviceID);
    if (!svc) return kStatusSCUtilFailed;
    svc->ipv4 = method;
    return 0;
}

int32_t SimWifi::setProxy(const std::string &serviceID, const Proxy &proxy) {
    std::lock_guard l(lock_);
    if (failWrites_) return failWrites_;
    Service *svc = findService(serviceID);
    if (!svc) return kStatusSCUtilFailed;
    svc->proxy = proxy;
    return 0;
}

std::string SimWifi::primaryInterface() {
    std::lock_guard l(lock_);
    return s_.primary;
}

std::vector<DeviceInfo> SimWifi::devices() {
    // The names are copied and the lock released, because device locks for itself. Each interface
    // is thus read separately, and one that is gone by then is left out.
    std::vector<std::string> names;
    {
        std::lock_guard l(lock_);
        names = s_.ifaceOrder;
    }
    std::vector<DeviceInfo> out;
    for (const auto &n : names)
        if (auto d = device(n)) out.push_back(*d);
    return out;
}

std::optional<std::chrono::system_clock::time_point> SimWifi::dhcpLeaseStart(const std::string &interface) {
    std::lock_guard l(lock_);
    auto it = s_.ifaces.find(interface);
    if (it == s_.ifaces.end()) return std::nullopt;
    auto &i = it->second;
    // No timer runs: a pending lease takes effect when first asked for after its time. It starts
    // at the planned time, not at the query: with a delay of 500 ms, asking after 2 s gives a
    // start 1.5 s ago.
    if (i.pendingLease && std::chrono::system_clock::now() >= *i.pendingLease) {
        i.lease = i.pendingLease;
        i.pendingLease.reset();
    }
    return i.lease;
}

void SimWifi::refresh(const std::string &interface) {
    std::lock_guard l(lock_);
    refreshes_.push_back(interface);
}

// Saves the whole state whatever interfaces are named, and no timeout is kept, so nothing rolls
// back by itself. Recorded joins, refreshes, the scan count and the forced results lie outside the
// state and outlast a rollback.
std::optional<Checkpoint> SimWifi::checkpointCreate(const std::vector<std::string> &, uint32_t) {
    std::lock_guard l(lock_);
    std::string id = "checkpoint-" + std::to_string(s_.nextID++);
    checkpoints_[id] = s_;
    publish();
    return Checkpoint{id};
}

bool SimWifi::checkpointRollback(const Checkpoint &checkpoint) {
    std::lock_guard l(lock_);
    auto it = checkpoints_.find(checkpoint.id);
    if (it == checkpoints_.end()) return false;
    // The id counter must not go back. If checkpoint-3 saved a counter of 4 and sim-4 and sim-5
    // followed, the next id is still 6, so no id is handed out twice.
    unsigned next = s_.nextID;
    s_ = std::move(it->second);
    s_.nextID = next;
    // A rollback uses up its checkpoint; the others stay live.
    checkpoints_.erase(it);
    publish();
    return true;
}

bool SimWifi::checkpointDestroy(const Checkpoint &checkpoint) {
    std::lock_guard l(lock_);
    bool erased = checkpoints_.erase(checkpoint.id) == 1;
    publish();
    return erased;
}

// Only tells whether the checkpoint is live; the new timeout is not used.
bool SimWifi::checkpointAdjustRollbackTimeout(const Checkpoint &checkpoint, uint32_t) {
    std::lock_guard l(lock_);
    return checkpoints_.count(checkpoint.id) == 1;
}

}  // namespace qx::wifi
