// SPDX-License-Identifier: Apache-2.0
// The NetworkManager back-end, through libnm.
//
// The client lives on a private GMainContext and a private system-bus
// connection owned by the back-end: nothing runs on the caller's default
// context, and a bus that goes away never ends the process. Every operation
// takes the back-end's lock, makes the context thread-default, catches up
// with what the bus has sent so far (one round trip) and iterates the
// context while it waits, always with a deadline.
#include "foundation/cancel.h"
#include "foundation/log.h"
#include "platform/wifi/wifi_backend.h"

#include <qxnet/status.h>

#include <NetworkManager.h>
#include <glib-unix.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace qx::wifi {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One asynchronous call. Heap-allocated: when its wait is given up, the
// callback still comes (after the cancel) and frees it.
struct Call {
    // Set by done_cb and polled by finish(); both run on the thread that iterates the private
    // context, so no atomic is needed.
    bool done = false;
    // Decides who frees the object: while false the caller that started the call does, once true
    // done_cb does.
    bool abandoned = false;
    // Own reference to the object that started the call; g_async_initable_new_finish() in create()
    // needs it after the callback has returned.
    GObject *source = nullptr;
    // Own reference to the result, because GIO drops its reference after the callback while the
    // matching _finish call is made later, outside it.
    GAsyncResult *result = nullptr;
    GCancellable *cancel = g_cancellable_new();
    ~Call() {
        if (result) g_object_unref(result);
        if (source) g_object_unref(source);
        g_object_unref(cancel);
    }
    // Common completion callback for the asynchronous calls here. It just stores the result; the
    // code that waits in finish() then calls the _finish function that fits, in straight-line
    // code.
    static void done_cb(GObject *source, GAsyncResult *res, gpointer p) {
        auto *c = static_cast<Call *>(p);
        // Nobody waits any more, so the result is dropped unread and the Call frees itself.
        // Touching its other fields first would serve no one.
        if (c->abandoned) {
            delete c;
            return;
        }
        c->source = source ? G_OBJECT(g_object_ref(source)) : nullptr;
        c->result = G_ASYNC_RESULT(g_object_ref(res));
        c->done = true;
    }
};

// An error of the manager, for the log (which shows the SSIDs it may quote
// through the safe-text rule).
void report(const char *what, GError *err) {
    // Takes ownership of err and accepts null, so callers may pass the error on without testing
    // whether the call failed.
    if (!err) return;
    log::obj(what, err->message ? err->message : "");
    g_error_free(err);
}

// Copies by length and not up to a zero byte, since an SSID is a byte string that may hold zeros.
// A null GBytes gives an empty string, which callers treat as "no SSID".
std::string bytesText(GBytes *b) {
    if (!b) return {};
    gsize n = 0;
    const auto *d = static_cast<const char *>(g_bytes_get_data(b, &n));
    return std::string(d ? d : "", n);
}

// Maps the beacon's flag sets to one security kind; the order of the tests decides where several
// apply. For example, RSN with both PSK and SAE gives WPA2 Personal because pskR is tested before
// SAE, while RSN with SAE alone gives WPA3 Personal.
int32_t apSecurity(NMAccessPoint *ap) {
    const guint32 flags = nm_access_point_get_flags(ap);
    const guint32 wpa = nm_access_point_get_wpa_flags(ap);
    const guint32 rsn = nm_access_point_get_rsn_flags(ap);
    if ((rsn & (NM_802_11_AP_SEC_KEY_MGMT_OWE | NM_802_11_AP_SEC_KEY_MGMT_OWE_TM)) &&
        !(rsn & (NM_802_11_AP_SEC_KEY_MGMT_PSK | NM_802_11_AP_SEC_KEY_MGMT_SAE | NM_802_11_AP_SEC_KEY_MGMT_802_1X)))
        return kWifiSecurityOWE;
    // An open network has no privacy bit and no WPA or RSN element at all; privacy with neither
    // element falls through to WEP further down.
    if (!(flags & NM_802_11_AP_FLAGS_PRIVACY) && !wpa && !rsn) return kWifiSecurityNone;
    const bool pskW = wpa & NM_802_11_AP_SEC_KEY_MGMT_PSK, pskR = rsn & NM_802_11_AP_SEC_KEY_MGMT_PSK;
    const bool eapW = wpa & NM_802_11_AP_SEC_KEY_MGMT_802_1X, eapR = rsn & NM_802_11_AP_SEC_KEY_MGMT_802_1X;
    // The mixed case must come before the single ones, or a network offering PSK in both elements
    // would be reported as WPA2 alone.
    if (pskW && pskR) return kWifiSecurityWPAWPA2Personal;
    if (pskR) return kWifiSecurityWPA2Personal;
    if (pskW) return kWifiSecurityWPAPersonal;
    if (rsn & NM_802_11_AP_SEC_KEY_MGMT_SAE) return kWifiSecurityWPA3Personal;
    if (eapW && eapR) return kWifiSecurityWPAWPA2Enterprise;
    if (eapR) return kWifiSecurityWPA2Enterprise;
    if (eapW) return kWifiSecurityWPAEnterprise;
    if (rsn & NM_802_11_AP_SEC_KEY_MGMT_EAP_SUITE_B_192) return kWifiSecurityWPA3Enterprise;
    if (!wpa && !rsn) return kWifiSecurityWEP;  // privacy without WPA: WEP
    // Reached when a WPA or RSN element is present but names none of the key managements tested
    // above.
    return kWifiSecurityUnknown;
}

// The counterpart of apSecurity() for a stored profile: it reads what the profile demands, not
// what an access point offers. A profile without a security setting is an open network.
int32_t connectionSecurity(NMConnection *c) {
    NMSettingWirelessSecurity *s = nm_connection_get_setting_wireless_security(c);
    if (!s) return kWifiSecurityNone;
    const char *km = nm_setting_wireless_security_get_key_mgmt(s);
    if (!km) return kWifiSecurityUnknown;
    bool wpa = false, rsn = false;
    for (guint i = 0; i < nm_setting_wireless_security_get_num_protos(s); ++i) {
        const char *p = nm_setting_wireless_security_get_proto(s, i);
        if (g_strcmp0(p, "wpa") == 0) wpa = true;
        if (g_strcmp0(p, "rsn") == 0) rsn = true;
    }
    // True when both protocols are listed and also when neither is. So {"rsn"} gives WPA2, {"wpa"}
    // gives WPA, and an empty list or {"wpa", "rsn"} gives the mixed kind.
    const bool both = wpa == rsn;  // none listed: either
    // In NetworkManager "none" means no key management, which is static WEP; an open network is
    // the missing setting handled above.
    if (!std::strcmp(km, "none")) return kWifiSecurityWEP;
    if (!std::strcmp(km, "ieee8021x")) return kWifiSecurityDynamicWEP;
    if (!std::strcmp(km, "wpa-psk"))
        return both ? kWifiSecurityWPAWPA2Personal : rsn ? kWifiSecurityWPA2Personal : kWifiSecurityWPAPersonal;
    if (!std::strcmp(km, "wpa-eap"))
        return both ? kWifiSecurityWPAWPA2Enterprise : rsn ? kWifiSecurityWPA2Enterprise : kWifiSecurityWPAEnterprise;
    if (!std::strcmp(km, "sae")) return kWifiSecurityWPA3Personal;
    if (!std::strcmp(km, "wpa-eap-suite-b-192")) return kWifiSecurityWPA3Enterprise;
    if (!std::strcmp(km, "owe")) return kWifiSecurityOWE;
    return kWifiSecurityUnknown;
}

uint32_t modeOf(NMDeviceWifi *w) {
    switch (nm_device_wifi_get_mode(w)) {
    case NM_802_11_MODE_INFRA: return kWifiModeStation;
    case NM_802_11_MODE_ADHOC: return kWifiModeIBSS;
    case NM_802_11_MODE_AP: return kWifiModeHostAP;
    default: return kWifiModeNone;
    }
}

// Copies what is needed out of the access point, so the result stays valid after the client drops
// the object.
WifiNetwork networkOf(NMAccessPoint *ap) {
    WifiNetwork n;
    n.ssid = bytesText(nm_access_point_get_ssid(ap));
    if (const char *b = nm_access_point_get_bssid(ap)) n.bssid = b;
    // Brings BSSIDs to one letter case. The cast matters because std::toupper is undefined for
    // negative char values.
    for (auto &c : n.bssid) c = char(std::toupper(static_cast<unsigned char>(c)));
    n.security = apSecurity(ap);
    n.frequency = nm_access_point_get_frequency(ap);
    // A frequency of 0 means unknown and gives channel 0 without a lookup; 2437 MHz, for instance,
    // gives channel 6.
    n.channel = n.frequency ? nm_utils_wifi_freq_to_channel(n.frequency) : 0;
    n.strength = nm_access_point_get_strength(ap);
    return n;
}

// Gives an empty string for a profile that is not Wi-Fi or has no SSID, so comparing it with a
// non-empty SSID cannot match by accident.
std::string ssidOfConnection(NMConnection *c) {
    NMSettingWireless *w = nm_connection_get_setting_wireless(c);
    return w ? bytesText(nm_setting_wireless_get_ssid(w)) : std::string();
}

// A missing IPv4 setting or method counts as Auto. A method this code has no name for becomes
// Other, which methodText() cannot turn back into text.
IPv4Method methodOf(NMConnection *c) {
    NMSettingIPConfig *ip = nm_connection_get_setting_ip4_config(c);
    const char *m = ip ? nm_setting_ip_config_get_method(ip) : nullptr;
    if (!m || !std::strcmp(m, NM_SETTING_IP4_CONFIG_METHOD_AUTO)) return IPv4Method::Auto;
    if (!std::strcmp(m, NM_SETTING_IP4_CONFIG_METHOD_MANUAL)) return IPv4Method::Manual;
    if (!std::strcmp(m, NM_SETTING_IP4_CONFIG_METHOD_LINK_LOCAL)) return IPv4Method::LinkLocal;
    if (!std::strcmp(m, NM_SETTING_IP4_CONFIG_METHOD_SHARED)) return IPv4Method::Shared;
    if (!std::strcmp(m, NM_SETTING_IP4_CONFIG_METHOD_DISABLED)) return IPv4Method::Disabled;
    return IPv4Method::Other;
}

// Inverse of methodOf(). The strings are literals, so setIPv4Method() may keep the pointer in its
// lambda. Other gives null, which makes that setter refuse it.
const char *methodText(IPv4Method m) {
    switch (m) {
    case IPv4Method::Auto: return NM_SETTING_IP4_CONFIG_METHOD_AUTO;
    case IPv4Method::Manual: return NM_SETTING_IP4_CONFIG_METHOD_MANUAL;
    case IPv4Method::LinkLocal: return NM_SETTING_IP4_CONFIG_METHOD_LINK_LOCAL;
    case IPv4Method::Shared: return NM_SETTING_IP4_CONFIG_METHOD_SHARED;
    case IPv4Method::Disabled: return NM_SETTING_IP4_CONFIG_METHOD_DISABLED;
    case IPv4Method::Other: break;
    }
    return nullptr;
}

// A profile without a proxy setting yields a default-constructed Proxy. A PAC URL is copied
// whatever the method is, so it can be present while autoConfig is false.
Proxy proxyOf(NMConnection *c) {
    Proxy p;
    NMSettingProxy *s = nm_connection_get_setting_proxy(c);
    if (!s) return p;
    p.autoConfig = nm_setting_proxy_get_method(s) == NM_SETTING_PROXY_METHOD_AUTO;
    if (const char *u = nm_setting_proxy_get_pac_url(s)) p.pacURL = u;
    p.browserOnly = nm_setting_proxy_get_browser_only(s);
    return p;
}

// The route metric NetworkManager uses for a connection of this kind when
// the connection sets none.
int64_t defaultMetric(NMConnection *c) {
    if (nm_connection_is_type(c, NM_SETTING_WIRED_SETTING_NAME)) return 100;
    if (nm_connection_is_type(c, NM_SETTING_WIRELESS_SETTING_NAME)) return 600;
    return 1000;
}

ServiceRank rankOf(NMConnection *c) {
    ServiceRank r;
    if (NMSettingIPConfig *ip = nm_connection_get_setting_ip4_config(c)) r.routeMetric = nm_setting_ip_config_get_route_metric(ip);
    if (NMSettingConnection *sc = nm_connection_get_setting_connection(c))
        r.autoconnectPriority = nm_setting_connection_get_autoconnect_priority(sc);
    return r;
}

// Position of a connection in the service order: by route metric (the
// kind's default when unset), then by autoconnect priority; equal ones by
// the manager's list order.
std::pair<int64_t, int64_t> keyOf(const ServiceRank &r, int64_t fallback) {
    return {r.routeMetric < 0 ? fallback : r.routeMetric, -int64_t(r.autoconnectPriority)};
}

// A checkpoint handle the manager could have given: libnm asserts on any
// other path and then never calls back.
bool checkpointPath(const Checkpoint &checkpoint) {
    static constexpr std::string_view prefix = "/org/freedesktop/NetworkManager/Checkpoint/";
    const std::string &p = checkpoint.id;
    if (p.size() <= prefix.size() || p.compare(0, prefix.size(), prefix) != 0 || !g_variant_is_object_path(p.c_str())) {
        log::obj("not a network checkpoint", p);
        return false;
    }
    return true;
}

class NMBackend final : public Backend {
public:
    // Returns null when the bus cannot be reached or no NetworkManager runs on it; chooseDefault()
    // then takes the none back-end.
    static std::shared_ptr<Backend> create();
    ~NMBackend() override;

    const char *name() const override { return "nm"; }
    // Constant because create() hands out an object only after it has seen the manager running.
    bool available() override { return true; }

    std::optional<std::vector<std::string>> wifiInterfaces() override {
        Scope s(*this);
        std::vector<std::string> out;
        for (NMDevice *d : wifiDevices()) out.push_back(nm_device_get_iface(d));
        return out;
    }

    // Prefers the first activated Wi-Fi device, so a host with an idle and a connected adapter
    // answers with the connected one. Without an activated one the first in the client's order is
    // taken, and without Wi-Fi the name is empty.
    std::string defaultWifiInterface() override {
        Scope s(*this);
        auto devs = wifiDevices();
        for (NMDevice *d : devs)
            if (nm_device_get_state(d) == NM_DEVICE_STATE_ACTIVATED) return nm_device_get_iface(d);
        return devs.empty() ? std::string() : std::string(nm_device_get_iface(devs.front()));
    }

    std::optional<DeviceInfo> device(const std::string &interface) override {
        Scope s(*this);
        NMDevice *d = byIface(interface);
        if (!d) return std::nullopt;
        return infoOf(d);
    }

    bool radioPowerOn() override {
        Scope s(*this);
        // The software switch and the hardware kill switch must both allow the radio.
        return nm_client_wireless_get_enabled(client_) && nm_client_wireless_hardware_get_enabled(client_);
    }

    // Asks for a scan and waits until its results are in; `limit` covers both steps together.
    // False stands for no such Wi-Fi device, a refused request or no new results in time.
    bool scan(const std::string &interface, std::chrono::milliseconds limit) override {
        Scope s(*this);
        NMDevice *d = byIface(interface);
        if (!d || !NM_IS_DEVICE_WIFI(d)) return false;
        auto *w = NM_DEVICE_WIFI(d);
        // Must be read before the request goes out: taken later, it could already be the new
        // scan's time and the wait below would not see it rise.
        const gint64 before = nm_device_wifi_get_last_scan(w);
        const auto deadline = Clock::now() + limit;
        auto *c = new Call;
        nm_device_wifi_request_scan_async(w, c->cancel, Call::done_cb, c);
        // After a false answer the Call belongs to its callback, so it is not deleted here. The
        // other users of finish() keep to the same rule.
        if (!finish(c, deadline)) return false;
        GError *err = nullptr;
        bool ok = nm_device_wifi_request_scan_finish(w, c->result, &err);
        delete c;
        if (!ok) {
            report("RequestScan", err);
            return false;
        }
        // The reply just says that the request was accepted. The scan is over when the device's
        // last-scan time moves past the saved one.
        return iterateUntil([&] { return nm_device_wifi_get_last_scan(w) > before; }, deadline);
    }

    // Reads the client's list as it stands and starts no scan, so callers wanting fresh results
    // call scan() first. Access points that hide their name come through with an empty SSID.
    std::vector<WifiNetwork> accessPoints(const std::string &interface) override {
        Scope s(*this);
        std::vector<WifiNetwork> out;
        NMDevice *d = byIface(interface);
        if (!d || !NM_IS_DEVICE_WIFI(d)) return out;
        const GPtrArray *aps = nm_device_wifi_get_access_points(NM_DEVICE_WIFI(d));
        for (guint i = 0; aps && i < aps->len; ++i) out.push_back(networkOf(NM_ACCESS_POINT(aps->pdata[i])));
        return out;
    }

    std::vector<KnownNetwork> knownNetworks(const std::string &interface) override {
        Scope s(*this);
        std::vector<KnownNetwork> out;
        for (NMRemoteConnection *rc : wifiConnections()) {
            auto *c = NM_CONNECTION(rc);
            KnownNetwork k;
            // The UUID is the preferred id; the D-Bus path stands in when a profile has none.
            k.id = nm_connection_get_uuid(c) ? nm_connection_get_uuid(c) : nm_connection_get_path(c);
            if (const char *id = nm_connection_get_id(c)) k.name = id;
            k.ssid = ssidOfConnection(c);
            k.security = connectionSecurity(c);
            if (const char *i = nm_connection_get_interface_name(c)) k.interface = i;
            // Leaves out profiles without an SSID and those bound to another interface. A profile
            // bound to no interface fits all of them and stays in.
            if (k.ssid.empty() || (!k.interface.empty() && k.interface != interface)) continue;
            out.push_back(std::move(k));
        }
        return out;
    }

    JoinResult join(const std::string &interface, const std::string &ssid, const std::string &bssid,
                    const std::optional<std::string> &password, std::chrono::milliseconds limit) override;

    bool forgetNetwork(const std::string &id) override {
        Scope s(*this);
        NMRemoteConnection *rc = nm_client_get_connection_by_uuid(client_, id.c_str());
        if (!rc) return false;
        auto *c = new Call;
        nm_remote_connection_delete_async(rc, c->cancel, Call::done_cb, c);
        if (!finish(c, Clock::now() + 20s)) return false;
        GError *err = nullptr;
        const bool ok = nm_remote_connection_delete_finish(NM_REMOTE_CONNECTION(c->source), c->result, &err);
        delete c;
        if (!ok) report("Delete", err);
        return ok;
    }

    // Several profiles can share an SSID, so the search goes on past those that are open, refuse
    // their secrets or hold no key, until one yields a value.
    std::optional<std::string> wifiSecret(const std::string &ssid) override {
        Scope s(*this);
        // One deadline for the whole search, not one per profile; a slow first answer shortens the
        // time left for the rest.
        const auto deadline = Clock::now() + 10s;
        for (NMRemoteConnection *rc : wifiConnections()) {
            auto *c = NM_CONNECTION(rc);
            if (ssidOfConnection(c) != ssid) continue;
            NMSettingWirelessSecurity *ws = nm_connection_get_setting_wireless_security(c);
            if (!ws) continue;
            GVariant *v = secrets(rc, NM_SETTING_WIRELESS_SECURITY_SETTING_NAME, deadline);
            if (!v) continue;
            std::optional<std::string> out;
            // The reply is a dictionary from setting name to that setting's own dictionary. The
            // lookup returns a new reference, released separately from the outer one.
            GVariant *setting = g_variant_lookup_value(v, NM_SETTING_WIRELESS_SECURITY_SETTING_NAME,
                                                       NM_VARIANT_TYPE_SETTING);
            if (setting) {
                // WEP profiles have up to four keys and an index that picks the one used to send;
                // index 0 gives the property name "wep-key0".
                std::string wepKey = "wep-key" + std::to_string(nm_setting_wireless_security_get_wep_tx_keyidx(ws));
                const char *val = nullptr;
                // The "&s" format lends a pointer into the variant, so the text is copied into
                // `out` before either variant is released. The WPA key is tried first.
                if (g_variant_lookup(setting, "psk", "&s", &val) ||
                    g_variant_lookup(setting, wepKey.c_str(), "&s", &val))
                    out = std::string(val);
                g_variant_unref(setting);
            }
            g_variant_unref(v);
            if (out) return out;
        }
        return std::nullopt;
    }

    std::optional<std::vector<Service>> services() override {
        Scope s(*this);
        struct Ranked {
            std::pair<int64_t, int64_t> rank;
            size_t index;
            Service svc;
        };
        std::vector<Ranked> all;
        const GPtrArray *conns = nm_client_get_connections(client_);
        for (guint i = 0; conns && i < conns->len; ++i) {
            auto *rc = NM_REMOTE_CONNECTION(conns->pdata[i]);
            auto *c = NM_CONNECTION(rc);
            Service svc;
            if (const char *u = nm_connection_get_uuid(c)) svc.id = u;
            if (svc.id.empty()) continue;
            if (const char *id = nm_connection_get_id(c)) svc.name = id;
            svc.wifi = nm_connection_is_type(c, NM_SETTING_WIRELESS_SETTING_NAME);
            svc.ethernetType = svc.wifi || nm_connection_is_type(c, NM_SETTING_WIRED_SETTING_NAME);
            svc.ipv4 = methodOf(c);
            svc.proxy = proxyOf(c);
            if (const char *i2 = nm_connection_get_interface_name(c)) svc.device = i2;
            if (NMActiveConnection *ac = activeFor(rc)) {
                const GPtrArray *devs = nm_active_connection_get_devices(ac);
                if (devs && devs->len) svc.device = nm_device_get_iface(NM_DEVICE(devs->pdata[0]));
                svc.active = nm_active_connection_get_state(ac) == NM_ACTIVE_CONNECTION_STATE_ACTIVATED;
                if (NMIPConfig *ip = nm_active_connection_get_ip4_config(ac)) svc.ipv4Addresses = addresses(ip);
                if (svc.ipv4Addresses.empty() && devs && devs->len)
                    if (NMIPConfig *ip = nm_device_get_ip4_config(NM_DEVICE(devs->pdata[0])))
                        svc.ipv4Addresses = addresses(ip);
            }
            svc.rank = rankOf(c);
            all.push_back({keyOf(*svc.rank, defaultMetric(c)), all.size(), std::move(svc)});
        }
        std::stable_sort(all.begin(), all.end(), [](const Ranked &a, const Ranked &b) { return a.rank < b.rank; });
        std::vector<Service> out;
        for (auto &r : all) out.push_back(std::move(r.svc));
        return out;
    }

    // The order is made with as few changes as the manager's ranking
    // allows, from the end: a connection that must come before the next one
    // gets the next one's metric less one, or only a higher priority where
    // the metrics are equal. A connection without IPv4 settings (a port of
    // a bridge or bond) cannot take a metric. The order is read back.
    int32_t setServiceOrder(const std::vector<std::string> &order) override {
        Scope s(*this);
        struct Entry {
            NMRemoteConnection *rc;
            ServiceRank was, now;
            int64_t fallback;
            size_t index;
        };
        std::vector<Entry> current, wanted;
        const GPtrArray *conns = nm_client_get_connections(client_);
        for (guint i = 0; conns && i < conns->len; ++i) {
            auto *c = NM_CONNECTION(conns->pdata[i]);
            if (!nm_connection_get_uuid(c)) continue;
            ServiceRank r = rankOf(c);
            current.push_back({NM_REMOTE_CONNECTION(c), r, r, defaultMetric(c), i});
        }
        std::stable_sort(current.begin(), current.end(), [](const Entry &a, const Entry &b) {
            return keyOf(a.now, a.fallback) < keyOf(b.now, b.fallback);
        });
        auto uuid = [](const Entry &e) { return std::string(nm_connection_get_uuid(NM_CONNECTION(e.rc))); };
        for (const auto &id : order) {
            auto it = std::find_if(current.begin(), current.end(), [&](const Entry &e) { return uuid(e) == id; });
            if (it == current.end()) return kStatusSCUtilFailed;
            if (std::none_of(wanted.begin(), wanted.end(), [&](const Entry &e) { return uuid(e) == id; }))
                wanted.push_back(*it);
        }
        for (const auto &e : current)
            if (std::find(order.begin(), order.end(), uuid(e)) == order.end()) wanted.push_back(e);
        auto before = [](const Entry &a, const Entry &b) {
            auto ka = keyOf(a.now, a.fallback), kb = keyOf(b.now, b.fallback);
            return ka < kb || (ka == kb && a.index < b.index);
        };
        for (size_t i = wanted.size(); i-- > 1;) {
            Entry &e = wanted[i - 1];
            const Entry &next = wanted[i];
            if (before(e, next)) continue;
            const int64_t metric = keyOf(next.now, next.fallback).first;
            const bool hasIP = nm_connection_get_setting_ip4_config(NM_CONNECTION(e.rc)) != nullptr;
            if (keyOf(e.now, e.fallback).first == metric || metric == 0) {
                if (hasIP && keyOf(e.now, e.fallback).first != metric) e.now.routeMetric = metric;
                e.now.autoconnectPriority = next.now.autoconnectPriority + 1;
            } else if (hasIP) {
                e.now.routeMetric = metric - 1;
            }
            if (!before(e, next)) {
                log::msg("service order: a connection cannot be ranked before the next one");
                return kStatusSCUtilFailed;
            }
        }
        for (const auto &e : wanted)
            if (!(e.now == e.was))
                if (int32_t st = writeRank(e.rc, e.now)) return st;
        return orderHolds(order) ? 0 : kStatusSCUtilFailed;
    }

    int32_t setServiceRanks(const std::map<std::string, ServiceRank> &ranks) override {
        Scope s(*this);
        for (const auto &[id, rank] : ranks) {
            NMRemoteConnection *rc = nm_client_get_connection_by_uuid(client_, id.c_str());
            if (!rc || rankOf(NM_CONNECTION(rc)) == rank) continue;
            if (int32_t st = writeRank(rc, rank)) return st;
        }
        return 0;
    }

    int32_t setIPv4Method(const std::string &serviceID, IPv4Method method) override {
        const char *m = methodText(method);
        if (!m) return kStatusSCUtilFailed;
        Scope s(*this);
        NMRemoteConnection *rc = nm_client_get_connection_by_uuid(client_, serviceID.c_str());
        if (!rc) return kStatusSCUtilFailed;
        // Manual keeps the connection's own addresses; without any,
        // NetworkManager refuses the connection.
        NMSettingIPConfig *cur = nm_connection_get_setting_ip4_config(NM_CONNECTION(rc));
        if (method == IPv4Method::Manual && (!cur || nm_setting_ip_config_get_num_addresses(cur) == 0)) {
            log::msg("IPv4 Manual not written: the connection has no addresses");
            return kStatusSCUtilFailed;
        }
        return update(rc, [m](NMConnection *c) {
            NMSettingIPConfig *s4 = nm_connection_get_setting_ip4_config(c);
            if (!s4) {
                s4 = NM_SETTING_IP_CONFIG(nm_setting_ip4_config_new());
                nm_connection_add_setting(c, NM_SETTING(s4));
            }
            g_object_set(s4, NM_SETTING_IP_CONFIG_METHOD, m, nullptr);
        });
    }

    int32_t setProxy(const std::string &serviceID, const Proxy &proxy) override {
        Scope s(*this);
        NMRemoteConnection *rc = nm_client_get_connection_by_uuid(client_, serviceID.c_str());
        if (!rc) return kStatusSCUtilFailed;
        // Capturing by reference is enough, as update() runs the change before it returns.
        return update(rc, [&proxy](NMConnection *c) {
            NMSettingProxy *p = nm_connection_get_setting_proxy(c);
            if (!p) {
                p = NM_SETTING_PROXY(nm_setting_proxy_new());
                nm_connection_add_setting(c, NM_SETTING(p));
            }
            // All three properties are written each time, so no old value is left behind; an empty
            // PAC URL becomes null, which clears the property.
            g_object_set(p, NM_SETTING_PROXY_METHOD,
                         int(proxy.autoConfig ? NM_SETTING_PROXY_METHOD_AUTO : NM_SETTING_PROXY_METHOD_NONE),
                         NM_SETTING_PROXY_PAC_URL, proxy.pacURL.empty() ? nullptr : proxy.pacURL.c_str(),
                         NM_SETTING_PROXY_BROWSER_ONLY, gboolean(proxy.browserOnly), nullptr);
        });
    }

    // The primary connection is the one NetworkManager gives the default route. The name is empty
    // when there is none or it lists no device.
    std::string primaryInterface() override {
        Scope s(*this);
        NMActiveConnection *ac = nm_client_get_primary_connection(client_);
        if (!ac) return {};
        const GPtrArray *devs = nm_active_connection_get_devices(ac);
        return devs && devs->len ? std::string(nm_device_get_iface(NM_DEVICE(devs->pdata[0]))) : std::string();
    }

    std::vector<DeviceInfo> devices() override {
        Scope s(*this);
        std::vector<DeviceInfo> out;
        const GPtrArray *devs = nm_client_get_devices(client_);
        for (guint i = 0; devs && i < devs->len; ++i) out.push_back(infoOf(NM_DEVICE(devs->pdata[i])));
        return out;
    }

    // Works the start out from two DHCP options, the expiry as a Unix time and the lease length in
    // seconds: expiry 1700003600 and length 3600 give a start of 1700000000.
    std::optional<std::chrono::system_clock::time_point> dhcpLeaseStart(const std::string &interface) override {
        Scope s(*this);
        NMDevice *d = byIface(interface);
        NMDhcpConfig *cfg = d ? nm_device_get_dhcp4_config(d) : nullptr;
        if (!cfg) return std::nullopt;
        const char *expiry = nm_dhcp_config_get_one_option(cfg, "expiry");
        const char *lease = nm_dhcp_config_get_one_option(cfg, "dhcp_lease_time");
        if (!expiry || !lease) return std::nullopt;
        char *e1 = nullptr, *e2 = nullptr;
        const long long end = std::strtoll(expiry, &e1, 10), len = std::strtoll(lease, &e2, 10);
        // Rejects text after the digits or no number at all, such as "never", where strtoll stops
        // at the first letter. A length greater than the expiry would put the start before 1970.
        if (*e1 || *e2 || end <= 0 || len < 0 || len > end) return std::nullopt;
        return std::chrono::system_clock::time_point(std::chrono::seconds(end - len));
    }

    void refresh(const std::string &interface) override {
        Scope s(*this);
        NMDevice *d = byIface(interface);
        if (!d) return;
        auto *c = new Call;
        // With a null connection the device takes its profile's settings again. The outcome goes
        // to the log at most, as this method returns nothing.
        nm_device_reapply_async(d, nullptr, 0, 0, c->cancel, Call::done_cb, c);
        if (!finish(c, Clock::now() + 10s)) return;
        GError *err = nullptr;
        if (!nm_device_reapply_finish(d, c->result, &err)) report("Reapply", err);
        delete c;
    }

    std::optional<Checkpoint> checkpointCreate(const std::vector<std::string> &interfaces,
                                               uint32_t rollbackTimeoutSeconds) override {
        Scope s(*this);
        // Exactly the devices named: NetworkManager takes an empty list as
        // every device, and refuses DISCONNECT_NEW_DEVICES with a list.
        if (interfaces.empty()) {
            log::msg("no network checkpoint: no interface named");
            return std::nullopt;
        }
        GPtrArray *devs = g_ptr_array_new();
        for (const auto &n : interfaces) {
            NMDevice *d = byIface(n);
            if (!d) {
                log::obj("no network checkpoint: unknown interface", n);
                g_ptr_array_unref(devs);
                return std::nullopt;
            }
            g_ptr_array_add(devs, d);
        }
        auto *c = new Call;
        nm_client_checkpoint_create(client_, devs, rollbackTimeoutSeconds,
                                    NM_CHECKPOINT_CREATE_FLAG_DELETE_NEW_CONNECTIONS, c->cancel, Call::done_cb, c);
        g_ptr_array_unref(devs);
        if (!finish(c, Clock::now() + 20s)) return std::nullopt;
        GError *err = nullptr;
        NMCheckpoint *cp = nm_client_checkpoint_create_finish(client_, c->result, &err);
        delete c;
        if (!cp) {
            report("CheckpointCreate", err);
            return std::nullopt;
        }
        Checkpoint out{nm_object_get_path(NM_OBJECT(cp))};
        g_object_unref(cp);
        return out;
    }

    bool checkpointRollback(const Checkpoint &checkpoint) override {
        if (!checkpointPath(checkpoint)) return false;
        Scope s(*this);
        auto *c = new Call;
        nm_client_checkpoint_rollback(client_, checkpoint.id.c_str(), c->cancel, Call::done_cb, c);
        if (!finish(c, Clock::now() + 60s)) return false;
        GError *err = nullptr;
        GHashTable *res = nm_client_checkpoint_rollback_finish(client_, c->result, &err);
        delete c;
        if (!res) {
            report("CheckpointRollback", err);
            return false;
        }
        bool ok = true;
        GHashTableIter it;
        gpointer k, v;
        g_hash_table_iter_init(&it, res);
        while (g_hash_table_iter_next(&it, &k, &v))
            if (GPOINTER_TO_UINT(v) != NM_ROLLBACK_RESULT_OK) ok = false;
        g_hash_table_unref(res);
        return ok;
    }

    bool checkpointDestroy(const Checkpoint &checkpoint) override {
        if (!checkpointPath(checkpoint)) return false;
        Scope s(*this);
        auto *c = new Call;
        nm_client_checkpoint_destroy(client_, checkpoint.id.c_str(), c->cancel, Call::done_cb, c);
        if (!finish(c, Clock::now() + 20s)) return false;
        GError *err = nullptr;
        bool ok = nm_client_checkpoint_destroy_finish(client_, c->result, &err);
        delete c;
        if (!ok) report("CheckpointDestroy", err);
        return ok;
    }

    bool checkpointAdjustRollbackTimeout(const Checkpoint &checkpoint, uint32_t seconds) override {
        if (!checkpointPath(checkpoint)) return false;
        Scope s(*this);
        auto *c = new Call;
        nm_client_checkpoint_adjust_rollback_timeout(client_, checkpoint.id.c_str(), seconds, c->cancel,
                                                     Call::done_cb, c);
        if (!finish(c, Clock::now() + 20s)) return false;
        GError *err = nullptr;
        bool ok = nm_client_checkpoint_adjust_rollback_timeout_finish(client_, c->result, &err);
        delete c;
        if (!ok) report("CheckpointAdjustRollbackTimeout", err);
        return ok;
    }

    std::optional<int64_t> checkpointCreated(const Checkpoint &checkpoint) override {
        if (!checkpointPath(checkpoint)) return std::nullopt;
        Scope s(*this);
        const GPtrArray *cps = nm_client_get_checkpoints(client_);
        for (guint i = 0; cps && i < cps->len; ++i) {
            auto *cp = NM_CHECKPOINT(cps->pdata[i]);
            if (checkpoint.id == nm_object_get_path(NM_OBJECT(cp))) return nm_checkpoint_get_created(cp);
        }
        return std::nullopt;
    }

private:
    NMBackend() = default;

    // Route metric and autoconnect priority as given (-1: metric unset);
    // no IPv4 settings are added where there were none.
    int32_t writeRank(NMRemoteConnection *rc, const ServiceRank &rank) {
        NMConnection *c = NM_CONNECTION(rc);
        if (!nm_connection_get_setting_ip4_config(c) && rank.routeMetric >= 0) return kStatusSCUtilFailed;
        return update(rc, [rank](NMConnection *copy) {
            if (NMSettingIPConfig *ip = nm_connection_get_setting_ip4_config(copy))
                g_object_set(ip, NM_SETTING_IP_CONFIG_ROUTE_METRIC, gint64(rank.routeMetric), nullptr);
            if (NMSettingConnection *sc = nm_connection_get_setting_connection(copy))
                g_object_set(sc, NM_SETTING_CONNECTION_AUTOCONNECT_PRIORITY, gint(rank.autoconnectPriority), nullptr);
        });
    }

    // The named connections come first, in this order, as the manager now
    // ranks them.
    bool orderHolds(const std::vector<std::string> &order) {
        const GPtrArray *conns = nm_client_get_connections(client_);
        std::map<std::string, std::pair<std::pair<int64_t, int64_t>, size_t>> byID;
        for (guint i = 0; conns && i < conns->len; ++i) {
            auto *c = NM_CONNECTION(conns->pdata[i]);
            if (const char *u = nm_connection_get_uuid(c)) byID[u] = {keyOf(rankOf(c), defaultMetric(c)), i};
        }
        std::vector<std::pair<std::pair<int64_t, int64_t>, size_t>> named;
        for (const auto &id : order) {
            auto it = byID.find(id);
            if (it == byID.end()) return false;
            named.push_back(it->second);
            byID.erase(it);
        }
        for (size_t i = 1; i < named.size(); ++i)
            if (!(named[i - 1] < named[i])) return false;
        if (!named.empty())
            for (const auto &[id, k] : byID)
                if (!(named.back() < k)) return false;
        return true;
    }

    // The lock, the private context as thread-default, and the catch-up.
    class Scope {
    public:
        // The mutex is taken before the context is pushed, because two threads may not own one
        // GMainContext at a time. It is not recursive, so an operation holding a Scope must not
        // call another public operation that opens one.
        explicit Scope(NMBackend &b) : b_(b), lock_(b.lock_) {
            g_main_context_push_thread_default(b_.ctx_);
            b_.catchUp();
        }
        // Runs before the members are destroyed, so the context is popped while the lock is still
        // held.
        ~Scope() { g_main_context_pop_thread_default(b_.ctx_); }

    private:
        NMBackend &b_;
        std::lock_guard<std::mutex> lock_;
    };

    // Iterates the private context until `pred` holds, the deadline or a
    // cancel; the cancel's eventfd wakes the iteration. After a cancel a
    // release step goes on in short slices until its budget is spent.
    bool iterateUntil(const std::function<bool()> &pred, Clock::time_point deadline) {
        for (;;) {
            // Tested before the cancel and the deadline, so a condition that already holds
            // succeeds even with no time left.
            if (pred()) return true;
            if (cancel::stopped()) return false;
            const auto now = Clock::now();
            if (now >= deadline) return false;
            // The cast rounds down, so one millisecond is added: with 0.4 ms left the timer gets 1
            // and not 0, which would spin until the deadline.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
            // Once a cancel is requested its descriptor is no longer watched. The wait is cut to
            // 20 ms instead, so that stopped() is asked again soon: 500 ms of remaining time then
            // passes in slices of at most 20 ms.
            const bool listen = !cancel::requested() && cancel::wakeFd() >= 0;
            if (!listen) left = std::min<int64_t>(left, 20);
            bool woke = false;
            // Blocking iteration has no time limit of its own, so this timer source is what ends
            // it when no bus traffic comes.
            GSource *t = g_timeout_source_new(guint(left));
            g_source_set_callback(t, wake, &woke, nullptr);
            g_source_attach(t, ctx_);
            GSource *f = nullptr;
            if (listen) {
                f = g_unix_fd_source_new(cancel::wakeFd(), G_IO_IN);
                g_source_set_callback(f, G_SOURCE_FUNC(wakeOnFd), &woke, nullptr);
                g_source_attach(f, ctx_);
            }
            while (!pred() && !woke) g_main_context_iteration(ctx_, TRUE);
            for (GSource *src : {t, f})
                if (src) {
                    // Both sources point at `woke` on this stack frame, so they must be destroyed
                    // before the pass ends. Destroying one that has already fired does no harm;
                    // the unref drops the reference from its creation.
                    g_source_destroy(src);
                    g_source_unref(src);
                }
        }
    }
    static gboolean wake(gpointer p) {
        *static_cast<bool *>(p) = true;
        return G_SOURCE_REMOVE;
    }
    // Leaves the descriptor unread, so other waiters on the same cancel still see it.
    static gboolean wakeOnFd(gint, GIOCondition, gpointer p) { return wake(p); }

    // Waits for the call; on a deadline cancels it and hands it over to
    // its callback.
    bool finish(Call *c, Clock::time_point deadline) {
        // On true the caller owns the Call again and must read the result with the matching
        // _finish function and then delete it. On false the caller must not touch it any more.
        if (iterateUntil([c] { return c->done; }, deadline)) return true;
        g_cancellable_cancel(c->cancel);
        // Set before the context is iterated again, so the late callback finds the flag and frees
        // the Call instead of storing a result for nobody.
        c->abandoned = true;
        log::msg("network manager: no answer in time");
        return false;
    }

    // The bus delivers messages to a connection in order, so when this reply arrives, signals sent
    // earlier have arrived too. GetId serves just as a cheap call to wait for.
    void catchUp() {
        auto *c = new Call;
        g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetId", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, c->cancel,
                               Call::done_cb, c);
        // The D-Bus timeout of 5 s lies below this 6 s deadline, so a silent bus normally ends the
        // call with an error and not by abandoning it. Either way the operation goes on with the
        // state the client has cached.
        if (!finish(c, Clock::now() + 6s)) return;
        GVariant *v = g_dbus_connection_call_finish(bus_, c->result, nullptr);
        if (v) g_variant_unref(v);
        delete c;
    }


    // Returns a pointer borrowed from the client, or null for an unknown name. An empty name is
    // refused first.
    NMDevice *byIface(const std::string &name) {
        if (name.empty()) return nullptr;
        const GPtrArray *devs = nm_client_get_devices(client_);
        for (guint i = 0; devs && i < devs->len; ++i) {
            auto *d = NM_DEVICE(devs->pdata[i]);
            if (name == nm_device_get_iface(d)) return d;
        }
        return nullptr;
    }

    std::vector<NMDevice *> wifiDevices() {
        std::vector<NMDevice *> out;
        const GPtrArray *devs = nm_client_get_devices(client_);
        for (guint i = 0; devs && i < devs->len; ++i)
            if (NM_IS_DEVICE_WIFI(devs->pdata[i])) out.push_back(NM_DEVICE(devs->pdata[i]));
        return out;
    }

    std::vector<NMRemoteConnection *> wifiConnections() {
        std::vector<NMRemoteConnection *> out;
        const GPtrArray *conns = nm_client_get_connections(client_);
        for (guint i = 0; conns && i < conns->len; ++i) {
            auto *rc = NM_REMOTE_CONNECTION(conns->pdata[i]);
            if (nm_connection_is_type(NM_CONNECTION(rc), NM_SETTING_WIRELESS_SETTING_NAME)) out.push_back(rc);
        }
        return out;
    }

    NMActiveConnection *activeFor(NMRemoteConnection *rc) {
        const GPtrArray *acs = nm_client_get_active_connections(client_);
        for (guint i = 0; acs && i < acs->len; ++i) {
            auto *ac = NM_ACTIVE_CONNECTION(acs->pdata[i]);
            // Compares object identity, which works because the client keeps one object per D-Bus
            // path. The first match wins.
            if (nm_active_connection_get_connection(ac) == rc) return ac;
        }
        return nullptr;
    }

    static std::vector<std::string> addresses(NMIPConfig *ip) {
        std::vector<std::string> out;
        GPtrArray *a = nm_ip_config_get_addresses(ip);
        for (guint i = 0; a && i < a->len; ++i) {
            auto *addr = static_cast<NMIPAddress *>(a->pdata[i]);
            out.push_back(std::string(nm_ip_address_get_address(addr)) + "/" +
                          std::to_string(nm_ip_address_get_prefix(addr)));
        }
        return out;
    }

    // "Link active" depends on the kind of device: carrier for Ethernet, an access point or a
    // connection under way for Wi-Fi, full activation for the rest.
    DeviceInfo infoOf(NMDevice *d) {
        DeviceInfo info;
        info.name = nm_device_get_iface(d);
        info.wifi = NM_IS_DEVICE_WIFI(d);
        info.ethernet = NM_IS_DEVICE_ETHERNET(d);
        const NMDeviceState st = nm_device_get_state(d);
        if (NMIPConfig *ip = nm_device_get_ip4_config(d)) info.hasIPv4 = !addresses(ip).empty();
        if (info.ethernet) {
            info.linkActive = nm_device_ethernet_get_carrier(NM_DEVICE_ETHERNET(d));
        } else if (info.wifi) {
            auto *w = NM_DEVICE_WIFI(d);
            NMAccessPoint *ap = nm_device_wifi_get_active_access_point(w);
            NMActiveConnection *ac = nm_device_get_active_connection(d);
            // While joining, a device may not name an access point yet, so the states from CONFIG
            // up to ACTIVATED count as joined too.
            const bool joined = ap || (st >= NM_DEVICE_STATE_CONFIG && st <= NM_DEVICE_STATE_ACTIVATED);
            info.linkActive = joined;
            if (ap) {
                WifiNetwork n = networkOf(ap);
                info.ssid = n.ssid;
                info.channel = n.channel;
                info.security = n.security;
            } else if (ac && joined) {
                // Without an access point the SSID and security come from the profile being
                // activated; the channel is not known there and keeps its default.
                if (NMRemoteConnection *rc = nm_active_connection_get_connection(ac)) {
                    info.ssid = ssidOfConnection(NM_CONNECTION(rc));
                    info.security = connectionSecurity(NM_CONNECTION(rc));
                }
            }
            // A hidden network can report an empty name. Resetting it means that an SSID which is
            // present is also non-empty.
            if (info.ssid && info.ssid->empty()) info.ssid.reset();
            info.mode = joined ? modeOf(w) : uint32_t(kWifiModeNone);
        } else {
            info.linkActive = st == NM_DEVICE_STATE_ACTIVATED;
        }
        return info;
    }

    // Fetches one setting's secrets, which the client's cached profile does not carry. Returns a
    // reference that the caller must release, or null after a refusal or at the deadline.
    GVariant *secrets(NMRemoteConnection *rc, const char *setting, Clock::time_point deadline) {
        auto *c = new Call;
        nm_remote_connection_get_secrets_async(rc, setting, c->cancel, Call::done_cb, c);
        if (!finish(c, deadline)) return nullptr;
        GError *err = nullptr;
        GVariant *v = nm_remote_connection_get_secrets_finish(rc, c->result, &err);
        delete c;
        if (!v) report("GetSecrets", err);
        return v;
    }

    // Writes a changed copy of the connection (with its secrets, so that
    // none is lost) through Settings.Connection.Update.
    int32_t update(NMRemoteConnection *rc, const std::function<void(NMConnection *)> &change) {
        // Shared by the secret requests and the Update call, so the waits together stay near 20 s
        // however many settings have secrets.
        const auto deadline = Clock::now() + 20s;
        // Works on a clone so that the client's cached object changes through the manager's own
        // signal and not ahead of it.
        NMConnection *copy = nm_simple_connection_new_clone(NM_CONNECTION(rc));
        // Secrets are asked for one setting at a time, and settings the profile lacks are passed
        // over. Update replaces the whole profile, so the fetched secrets have to be put into the
        // copy first.
        for (const char *setting : {NM_SETTING_WIRELESS_SECURITY_SETTING_NAME, NM_SETTING_802_1X_SETTING_NAME}) {
            if (!nm_connection_get_setting_by_name(copy, setting)) continue;
            if (GVariant *v = secrets(rc, setting, deadline)) {
                nm_connection_update_secrets(copy, setting, v, nullptr);
                g_variant_unref(v);
            }
        }
        change(copy);
        GVariant *settings = nm_connection_to_dbus(copy, NM_CONNECTION_SERIALIZE_ALL);
        g_object_unref(copy);
        bool changed = false;
        // Connected before the call is sent, because the change signal may come before the reply
        // and would otherwise be missed.
        const gulong handler = g_signal_connect_swapped(
            rc, NM_CONNECTION_CHANGED, G_CALLBACK(+[](bool *flag) { *flag = true; }), &changed);
        auto *c = new Call;
        g_dbus_connection_call(bus_, NM_DBUS_SERVICE, nm_connection_get_path(NM_CONNECTION(rc)),
                               NM_DBUS_INTERFACE_SETTINGS_CONNECTION, "Update", g_variant_new_tuple(&settings, 1),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, c->cancel, Call::done_cb, c);
        GVariant *r = nullptr;
        GError *err = nullptr;
        // If this fails, r and err both stay null: report() then does nothing and the status below
        // is the failure one.
        if (finish(c, deadline)) {
            r = g_dbus_connection_call_finish(bus_, c->result, &err);
            delete c;
        }
        if (r) {
            g_variant_unref(r);
            // The client has the new settings once it re-read them.
            iterateUntil([&] { return changed; }, std::min(deadline, Clock::now() + 5s));
        } else {
            report("Update", err);
        }
        // The handler points at `changed` on this stack frame, so it has to go before the function
        // returns, whichever way the call ended.
        g_signal_handler_disconnect(rc, handler);
        // r was released above and serves just as a flag here; it must not be dereferenced. A
        // missing change signal does not turn a written profile into a failure.
        return r ? 0 : kStatusSCUtilFailed;
    }

    // Held for a whole operation, waits included, so operations run one at a time and a long
    // rollback makes the others wait.
    std::mutex lock_;
    // Both the connection and the client are created with this context as thread-default, so their
    // callbacks run when it is iterated and at no other time.
    GMainContext *ctx_ = nullptr;
    // Used directly for GetId and Update, and shared with the client; the destructor therefore
    // closes it after the client has gone.
    GDBusConnection *bus_ = nullptr;
    NMClient *client_ = nullptr;
};

// Picks an access point, then activates a stored profile for the SSID or has a new one built, and
// waits for the activation to settle. One deadline taken from `limit` covers both the request and
// that wait.
Backend::JoinResult NMBackend::join(const std::string &interface, const std::string &ssid, const std::string &bssid,
                                    const std::optional<std::string> &password, std::chrono::milliseconds limit) {
    Scope s(*this);
    const auto deadline = Clock::now() + limit;
    NMDevice *d = byIface(interface);
    if (!d || !NM_IS_DEVICE_WIFI(d) || ssid.empty()) return JoinResult::Failed;
    // The access point: the one with that BSSID, else the strongest of the SSID.
    NMAccessPoint *ap = nullptr;
    const GPtrArray *aps = nm_device_wifi_get_access_points(NM_DEVICE_WIFI(d));
    for (guint i = 0; aps && i < aps->len; ++i) {
        auto *a = NM_ACCESS_POINT(aps->pdata[i]);
        if (bytesText(nm_access_point_get_ssid(a)) != ssid) continue;
        // An exact BSSID match ends the search at once. Until then the strongest candidate so far
        // is kept: strengths 40, 70 and 55 leave the one with 70.
        if (!bssid.empty() && g_ascii_strcasecmp(bssid.c_str(), nm_access_point_get_bssid(a) ?: "") == 0) {
            ap = a;
            break;
        }
        if (!ap || nm_access_point_get_strength(a) > nm_access_point_get_strength(ap)) ap = a;
    }
    // Null when the network is not in the list, for instance because it is hidden; the manager
    // then chooses by itself. The string belongs to the access point, and the context is not
    // iterated before the request below is made.
    const char *apPath = ap ? nm_object_get_path(NM_OBJECT(ap)) : nullptr;

    NMRemoteConnection *known = nullptr;
    for (NMRemoteConnection *rc : wifiConnections()) {
        auto *c = NM_CONNECTION(rc);
        const char *bound = nm_connection_get_interface_name(c);
        // A profile bound to another interface cannot be activated on this device, so it is passed
        // over; the first that fits is used.
        if (ssidOfConnection(c) == ssid && (!bound || interface == bound)) {
            known = rc;
            break;
        }
    }

    auto *c = new Call;
    if (known) {
        nm_client_activate_connection_async(client_, NM_CONNECTION(known), d, apPath, c->cancel, Call::done_cb, c);
    } else {
        // Needs to hold no more than the SSID and the security; NetworkManager fills in the rest
        // from the device and the access point.
        NMConnection *partial = nm_simple_connection_new();
        NMSetting *w = nm_setting_wireless_new();
        GBytes *ssidBytes = g_bytes_new(ssid.data(), ssid.size());
        g_object_set(w, NM_SETTING_WIRELESS_SSID, ssidBytes, nullptr);
        // The setting holds its own reference by now, so ours can go.
        g_bytes_unref(ssidBytes);
        nm_connection_add_setting(partial, w);
        // With an access point in sight its beacon decides. Otherwise the password is the one
        // hint: given, the network is taken as WPA/WPA2 Personal, absent, as open.
        const int32_t sec = ap ? apSecurity(ap) : (password ? kWifiSecurityWPAWPA2Personal : kWifiSecurityNone);
        if (password && sec != kWifiSecurityNone) {
            NMSetting *ws = nm_setting_wireless_security_new();
            if (sec == kWifiSecurityWEP) {
                const size_t n = password->size();
                // WEP keys have fixed lengths: 5 or 13 characters, or 10 or 26 hex digits. So
                // "abcde" and "0123456789" are keys, while "passphrase", with 10 characters that
                // are not all hex, is handed over as a passphrase to be hashed.
                const bool raw = n == 5 || n == 13 ||
                                 ((n == 10 || n == 26) &&
                                  std::all_of(password->begin(), password->end(),
                                              [](unsigned char ch) { return std::isxdigit(ch) != 0; }));
                g_object_set(ws, NM_SETTING_WIRELESS_SECURITY_KEY_MGMT, "none",
                             NM_SETTING_WIRELESS_SECURITY_WEP_KEY_TYPE,
                             int(raw ? NM_WEP_KEY_TYPE_KEY : NM_WEP_KEY_TYPE_PASSPHRASE), nullptr);
                // Slot 0 is also the default index for sending, so no index has to be set.
                nm_setting_wireless_security_set_wep_key(NM_SETTING_WIRELESS_SECURITY(ws), 0, password->c_str());
            } else {
                // WPA3 and the WPA/WPA2 kinds keep the password in the same property; the key
                // management alone differs.
                g_object_set(ws, NM_SETTING_WIRELESS_SECURITY_KEY_MGMT,
                             sec == kWifiSecurityWPA3Personal ? "sae" : "wpa-psk", NM_SETTING_WIRELESS_SECURITY_PSK,
                             password->c_str(), nullptr);
            }
            nm_connection_add_setting(partial, ws);
        }
        nm_client_add_and_activate_connection_async(client_, partial, d, apPath, c->cancel, Call::done_cb, c);
        // The connection was needed just to start the request, so our reference is dropped here
        // whatever the answer will be.
        g_object_unref(partial);
    }
    if (!finish(c, deadline)) return JoinResult::Failed;
    GError *err = nullptr;
    // The _finish function must be the partner of the call that was started; `known` has not
    // changed since and picks the same branch.
    NMActiveConnection *ac = known ? nm_client_activate_connection_finish(client_, c->result, &err)
                                   : nm_client_add_and_activate_connection_finish(client_, c->result, &err);
    delete c;
    if (!ac) {
        // Worked out before report(), which frees the error. These two D-Bus codes say that the
        // service does not offer the operation, which callers can tell apart from a join that was
        // tried and failed.
        const bool unsupported = err && err->domain == G_DBUS_ERROR &&
                                 (err->code == G_DBUS_ERROR_UNKNOWN_METHOD || err->code == G_DBUS_ERROR_NOT_SUPPORTED);
        report("join", err);
        return unsupported ? JoinResult::Unsupported : JoinResult::Failed;
    }
    auto state = [ac] { return nm_active_connection_get_state(ac); };
    // The states from ACTIVATED upwards include deactivating and deactivated, so a failed
    // activation ends the wait early instead of using up the deadline.
    iterateUntil([&] { return state() >= NM_ACTIVE_CONNECTION_STATE_ACTIVATED; }, deadline);
    // Asked again because the wait also ends at the deadline, on a cancel or in one of the failed
    // states.
    const bool ok = state() == NM_ACTIVE_CONNECTION_STATE_ACTIVATED;
    g_object_unref(ac);
    return ok ? JoinResult::Joined : JoinResult::Failed;
}

// Weak-reference callback for the destructor; it runs when the watched object is finalized and
// must not use that object.
void markGone(gpointer p, GObject *) { *static_cast<bool *>(p) = true; }

// An empty variable counts as unset, and the usual system socket is used.
std::string systemBusAddress() {
    const char *env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return env && *env ? env : "unix:path=/run/dbus/system_bus_socket";
}

// A unix-path address whose socket does not exist needs no connection try.
bool mayAnswer(const std::string &address) {
    const std::string prefix = "unix:path=";
    // Other kinds of address cannot be checked through the file system, so they are given the
    // benefit of a connection try.
    if (address.rfind(prefix, 0) != 0) return true;
    std::string path = address.substr(prefix.size());
    // Cuts off further key=value parts: "unix:path=/a/bus,guid=1" leaves "/a/bus". Without a
    // comma, find() gives npos and the path stays whole.
    path = path.substr(0, path.find(','));
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Works without the lock, since no other thread can know the object yet. On a failure the
// half-built object is released through its destructor, which copes with a missing connection or
// client.
std::shared_ptr<Backend> NMBackend::create() {
    const std::string address = systemBusAddress();
    if (!mayAnswer(address)) return nullptr;
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<NMBackend> b(new NMBackend);
    b->ctx_ = g_main_context_new();
    g_main_context_push_thread_default(b->ctx_);
    // Covers the connection and the client's start-up together, so the first use of the back-end
    // waits about 10 s at most for a silent bus.
    const auto deadline = Clock::now() + 10s;
    auto *c = new Call;
    g_dbus_connection_new_for_address(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, c->cancel, Call::done_cb, c);
    if (b->finish(c, deadline)) {
        GError *err = nullptr;
        b->bus_ = g_dbus_connection_new_for_address_finish(c->result, &err);
        delete c;
        report("system bus", err);
    }
    if (b->bus_) {
        g_dbus_connection_set_exit_on_close(b->bus_, FALSE);
        auto *ic = new Call;
        // Made through the generic initable call so that the client gets our connection as a
        // construction property and does not open a shared one.
        g_async_initable_new_async(NM_TYPE_CLIENT, G_PRIORITY_DEFAULT, ic->cancel, Call::done_cb, ic,
                                   NM_CLIENT_DBUS_CONNECTION, b->bus_, nullptr);
        if (b->finish(ic, deadline)) {
            GError *err = nullptr;
            GObject *obj = g_async_initable_new_finish(G_ASYNC_INITABLE(ic->source), ic->result, &err);
            delete ic;
            if (obj) b->client_ = NM_CLIENT(obj);
            report("NetworkManager client", err);
        }
    }
    // Popped on success and failure alike, before a return that may run the destructor, which
    // pushes the context for itself.
    g_main_context_pop_thread_default(b->ctx_);
    // A client can be created while no manager is on the bus, so its existence proves nothing; the
    // running flag is checked too.
    if (!b->client_ || !nm_client_get_nm_running(b->client_)) return nullptr;
    return b;
}

NMBackend::~NMBackend() {
    // Takes no lock: the last shared_ptr is gone, so no operation can be running. The context is
    // pushed because the client's teardown still does work on it.
    g_main_context_push_thread_default(ctx_);
    if (client_) {
        // The client is gone once its context busy watcher is.
        GObject *watcher = nm_client_get_context_busy_watcher(client_);
        bool gone = false;
        // Has to be in place before the unref below, or the watcher could be finalized without
        // being noticed.
        g_object_weak_ref(watcher, markGone, &gone);
        g_object_unref(client_);
        // When the wait gives up, the weak reference is taken back, since `gone` leaves scope
        // while the watcher may live on and would write to it later.
        if (!iterateUntil([&] { return gone; }, Clock::now() + 5s)) g_object_weak_unref(watcher, markGone, &gone);
    }
    if (bus_) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    // Runs what is still queued without blocking, among it late callbacks of abandoned calls,
    // which free their Call here. After this the context is no longer iterated.
    while (g_main_context_iteration(ctx_, FALSE)) {
    }
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
}

}  // namespace

// The class lives in the unnamed namespace, so this is the way for chooseDefault() to reach it; a
// null result is passed on unchanged.
std::shared_ptr<Backend> makeNMBackend() { return NMBackend::create(); }

}  // namespace qx::wifi
