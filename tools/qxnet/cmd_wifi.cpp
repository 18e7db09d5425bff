// SPDX-License-Identifier: Apache-2.0
// qxnet wifi: the computer's own Wi-Fi; qxnet ap-search --auto: the access
// point and key the library would choose for a printer.
#include "commands.h"
#include "platform/wifi/wifi_backend.h"

#include <qxnet/apsearch.hpp>
#include <qxnet/host.hpp>
#include <qxnet/ncc.h>
#include <qxnet/params.h>
#include <qxnet/status.h>
#include <qxnet/text.hpp>
#include <qxnet/util.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

namespace qxcli {

namespace {

// The default branch means the result is never null, so callers can hand it to %s or to a JSON
// string unchecked.
const char *securityText(int64_t value) {
    switch (value) {
    case qx::kWifiSecurityNone: return "open";
    case qx::kWifiSecurityWEP: return "WEP";
    case qx::kWifiSecurityWPAPersonal: return "WPA personal";
    case qx::kWifiSecurityWPAWPA2Personal: return "WPA/WPA2 personal";
    case qx::kWifiSecurityWPA2Personal: return "WPA2 personal";
    case qx::kWifiSecurityPersonal: return "personal";
    case qx::kWifiSecurityDynamicWEP: return "dynamic WEP";
    case qx::kWifiSecurityWPAEnterprise: return "WPA enterprise";
    case qx::kWifiSecurityWPAWPA2Enterprise: return "WPA/WPA2 enterprise";
    case qx::kWifiSecurityWPA2Enterprise: return "WPA2 enterprise";
    case qx::kWifiSecurityEnterprise: return "enterprise";
    case qx::kWifiSecurityWPA3Personal: return "WPA3 personal";
    case qx::kWifiSecurityWPA3Enterprise: return "WPA3 enterprise";
    case qx::kWifiSecurityOWE: return "enhanced open (OWE)";
    default: return "unknown";
    }
}

const char *backendText(const std::string &name) {
    if (name == "nm") return "NetworkManager";
    if (name == "sim") return "simulated network";
    return "none";
}

// Counts bytes, which is enough for interface names and fixed words. Text that fills or exceeds
// the column still gets one space, so columns never run together: pad("wlan0", 10) adds five
// spaces, a 12-byte name adds one.
std::string pad(const std::string &s, size_t width) {
    return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}

// Display width of escaped text: code points.
size_t width(const std::string &s) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so masking with c0 gives 80 for them and
    // they are not counted. An e with acute accent, C3 A9, counts as one.
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xc0) != 0x80;
    return n;
}

// Same rule as pad(), but measured in code points, because SSIDs may hold non-ASCII text. A
// four-letter name with one accented letter takes five bytes; padded to 6 it gets two spaces here,
// where pad() would add one and shift the column.
std::string padText(const std::string &s, size_t w) {
    const size_t have = width(s);
    return have >= w ? s + " " : s + std::string(w - have, ' ');
}

const char *kNoWifi = "No Wi-Fi: NetworkManager does not answer on the system bus.\n";

Outcome overview() {
    auto def = qx::AirPortInfo::initWithDefaultInterface();
    const std::string backend = def->fAirPortClass();
    auto names = qx::AirPortInfo().interfaceNames();
    json data = {{"backend", backend}, {"radio", def->isPowerOn()}, {"interfaces", json::array()}};
    if (!names) return Outcome::ok(data, kNoWifi);
    std::ostringstream text;
    if (names->empty()) {
        // The manager's radio switch says nothing without a device.
        data["radio"] = nullptr;
        return Outcome::ok(data, "Wi-Fi through " + std::string(backendText(backend)) + ": no Wi-Fi device.\n");
    }
    text << "Wi-Fi through " << backendText(backend) << ", radio " << (def->isPowerOn() ? "on" : "off") << "\n";
    for (const auto &n : *names) {
        json j = {{"name", n}, {"default", n == def->defaultInterfaceName()}};
        auto ssid = qx::AirPortInfo::initWithInterfacename(n)->getCurrentSSID();
        qx::EthernetInfo info;
        const bool haveInfo = qx::getEthernetInfoFromDriver(n.c_str(), &info) == 0;
        text << pad(n, 10);
        if (ssid) {
            j["ssid"] = qx::safeText(*ssid);
            text << "joined to \"" << qx::safeText(*ssid) << "\"";
            if (haveInfo && (info.flags & qx::kEthInfoChannel)) {
                j["channel"] = info.channel;
                text << ", channel " << info.channel;
            }
            if (haveInfo && (info.flags & qx::kEthInfoEncryption)) {
                j["security"] = securityText(info.encryption);
                j["securityClass"] = qx::securityClassOf(info.encryption);
                text << ", " << securityText(info.encryption);
            }
        } else {
            j["ssid"] = nullptr;
            text << "not joined";
        }
        text << (n == def->defaultInterfaceName() ? "  (default)" : "") << "\n";
        data["interfaces"].push_back(j);
    }
    return Outcome::ok(data, text.str());
}

Outcome known(bool showSecrets) {
    auto names = qx::AirPortInfo().interfaceNames();
    json data = {{"backend", qx::AirPortInfo::initWithDefaultInterface()->fAirPortClass()},
                 {"networks", json::array()}};
    if (!names) return Outcome::ok(data, kNoWifi);
    std::vector<std::vector<std::string>> rows;
    std::vector<std::pair<std::string, std::map<std::string, int64_t>>> tables;
    for (const auto &n : *names) tables.emplace_back(n, qx::AirPortInfo::initWithInterfacename(n)->rememberJoinedNetworks());
    if (names->empty()) {
        // No Wi-Fi device now: the networks remembered for any interface.
        std::map<std::string, int64_t> any;
        for (const auto &k : qx::wifi::backend()->knownNetworks("")) any[k.ssid] = k.security;
        tables.emplace_back("-", std::move(any));
    }
    for (const auto &[n, table] : tables) {
        for (const auto &[ssid, sec] : table) {
            json j = {{"interface", n == "-" ? json(nullptr) : json(n)}, {"ssid", qx::safeText(ssid)},
                      {"security", securityText(sec)}, {"securityClass", qx::securityClassOf(sec)}};
            std::string pw = "-";
            if (showSecrets) {
                auto key = qx::passwordFromKeychain(ssid, false);
                j["password"] = key ? json(qx::safeText(*key)) : json(nullptr);
                if (key) pw = qx::safeText(*key);
            }
            data["networks"].push_back(j);
            rows.push_back({n, qx::safeText(ssid), securityText(sec), pw});
        }
    }
    if (rows.empty()) return Outcome::ok(data, "No remembered Wi-Fi networks.\n");
    size_t w = 4;
    for (const auto &r : rows) w = std::max(w, width(r[1]));
    std::ostringstream text;
    if (names->empty()) text << "No Wi-Fi device; remembered for any interface:\n";
    text << pad("IFACE", 10) << padText("SSID", w + 2) << (showSecrets ? pad("SECURITY", 22) + "PASSWORD" : "SECURITY")
         << "\n";
    for (const auto &r : rows)
        text << pad(r[0], 10) << padText(r[1], w + 2) << (showSecrets ? pad(r[2], 22) + r[3] : r[2]) << "\n";
    return Outcome::ok(data, text.str());
}

// Scans on the default interface only. The data object is filled with the backend and interface
// first, so the early returns still give a complete document with an empty network list.
Outcome scan(bool progress) {
    auto def = qx::AirPortInfo::initWithDefaultInterface();
    json data = {{"backend", def->fAirPortClass()}, {"interface", def->defaultInterfaceName()},
                 {"networks", json::array()}};
    if (def->defaultInterfaceName().empty()) return Outcome::ok(data, "No Wi-Fi interface to scan with.\n");
    std::optional<std::set<qx::WifiNetwork>> found;
    {
        // The inner block ends the life of the Progress object as soon as the scan returns, before
        // any result is built.
        Progress p("scanning for Wi-Fi networks on " + def->defaultInterfaceName(), 5, progress);
        found = def->scanNetwork();
    }
    std::vector<qx::WifiNetwork> list;
    if (found) list.assign(found->begin(), found->end());
    // Strongest first. The set delivers its own order, and the stable sort keeps that order among
    // networks of equal strength, so equal signals do not change places at random.
    std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a.strength > b.strength; });
    if (list.empty()) return Outcome::ok(data, "No Wi-Fi networks in range.\n");
    size_t w = 4;
    for (const auto &n : list) w = std::max(w, width(qx::safeText(n.ssid)));
    std::ostringstream text;
    text << padText("SSID", w + 2) << "BSSID              CH   SIGNAL  SECURITY\n";
    for (const auto &n : list) {
        data["networks"].push_back({{"ssid", qx::safeText(n.ssid)},
                                    {"bssid", n.bssid},
                                    {"channel", n.channel},
                                    {"signal", n.strength},
                                    {"security", securityText(n.security)},
                                    {"securityClass", qx::securityClassOf(n.security)}});
        // Holds only the columns after the SSID. The SSID is padded by padText() instead, since a
        // printf width counts bytes and would misalign accented names. The widths match the
        // heading: 17 for the BSSID, then 3 and 6 for right-aligned numbers.
        char line[96];
        std::snprintf(line, sizeof line, "%-17s  %3u  %6u  %s", n.bssid.c_str(), n.channel, unsigned(n.strength),
                      securityText(n.security));
        text << padText(qx::safeText(n.ssid), w + 2) << line << "\n";
    }
    return Outcome::ok(data, text.str());
}

// A code the table does not know comes out as its decimal digits, which also avoids building a
// std::string from a null pointer.
std::string keyword(const nccCodeName *table, int64_t code) {
    const char *n = nccCodeToName(table, code);
    return n ? n : std::to_string(code);
}

// Reads exactly six bytes from b. The buffer is exact: twelve hex digits, five colons and the
// terminator make 18.
std::string macOf(const uint8_t *b) {
    char s[18];
    std::snprintf(s, sizeof s, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
    return s;
}

// The settings that make the printer join the chosen access point, as
// FIELD=VALUE assignments for the planner (it sends only what changes).
std::vector<std::string> assignments(const APRec &rec) {
    const APSearchEntry &ap = rec.apData;
    // The SSID is read with a bound because it may fill its field without a terminator. An "="
    // inside an SSID or key does no harm, as runSet() splits each assignment at the first one
    // only.
    std::vector<std::string> a = {"wireless.wlmode=" + keyword(kNCCWLModeCodes, 0),
                                  "wireless.ssid=" + std::string(ap.szSSID, strnlen(ap.szSSID, sizeof ap.szSSID))};
    // WEP is tested first, as in the security label in runAPSearchAuto(). Every branch writes all
    // four switches, because runSet() starts from the printer's present settings and a switch not
    // mentioned here would keep its old state.
    if (ap.bWEPOn) {
        a.insert(a.end(), {"wireless.wpaon=0", "wireless.wpa2on=0", "wireless.mixon=0", "wireless.wepon=1",
                           "wireless.weplength=" + std::to_string(rec.lWEPLength),
                           "wireless.wepformat=" + keyword(kNCCWEPFormatCodes, rec.lWEPFormat),
                           "wireless.wepid=" + std::to_string(rec.lWEPID),
                           "wireless.auth=" + keyword(kNCCAuthCodes, rec.lAuth), "wireless.wep1=" + std::string(rec.szWEPKey)});
    } else if (ap.bWPAOn || ap.bWPA2On || ap.bMixOn) {
        a.insert(a.end(), {"wireless.wepon=0", "wireless.wpaon=" + std::to_string(ap.bWPAOn ? 1 : 0),
                           "wireless.wpa2on=" + std::to_string(ap.bWPA2On ? 1 : 0),
                           "wireless.mixon=" + std::to_string(ap.bMixOn ? 1 : 0),
                           "wireless.wpamode=" + keyword(kNCCWPAModeCodes, kAPWPAMode_EAP_PSK)});
        // A cipher is named only for plain WPA or WPA2 and only when the key lookup set a positive
        // code. With bWPAOn set it goes to wpa_encrypt, otherwise to wpa2_encrypt; in mixed mode
        // neither is sent.
        if (!ap.bMixOn && rec.lWPAEncrypt > 0)
            a.push_back(std::string(ap.bWPAOn ? "wireless.wpa_encrypt=" : "wireless.wpa2_encrypt=") +
                        keyword(kNCCWPAEncryptCodes, rec.lWPAEncrypt));
        a.push_back("wireless.wpa_psk=" + std::string(rec.szWPAPSK));
    } else {
        a.insert(a.end(), {"wireless.wepon=0", "wireless.wpaon=0", "wireless.wpa2on=0", "wireless.mixon=0"});
    }
    return a;
}

}  // namespace

Outcome runWifi(const WifiOptions &o, bool progress) {
    if (o.what.empty()) return overview();
    if (o.what == "known") return known(o.showSecrets);
    if (o.what == "scan") return scan(progress);
    return Outcome::usage("wifi takes known or scan, not '" + o.what + "'");
}

Outcome runAPSearchAuto(const APAutoOptions &o, bool progress) {
    if (o.dryRun && !o.apply) return Outcome::usage("--dry-run goes with --apply");
    Resolved p;
    std::vector<std::shared_ptr<qx::AP>> aps;
    if (auto end = searchAccessPoints(o.printer, progress, o.busyWait, p, aps)) return *end;
    targetRec &t = *p.target;
    // What the printer has and accepts decides the cipher and whether WPA fits.
    int32_t status = GetNCCParameter(&t, &t.nccParam, kNCCInfoCurrentBasic);
    if (!status) status = GetNCCParameter(&t, &t.nccRange, kNCCInfoAvailBasic);
    if (status) return Outcome::fail(status, "reading the settings of " + p.label);

    uint32_t size = 0, count = 0;
    char *host = getAllHostSSIDfromAirport(nullptr, &size, &count);
    uint64_t index = qx::APSearch::kNoIndex;
    std::string reason = "none", why;
    if (count == 1) {
        uint32_t found = 0;
        bool wpa = false;
        uint64_t i = qx::APSearch::indexFindSSIDAtNIC(aps, 1, host, size, &found, &wpa);
        if (found == 1 || (found == 2 && wpa)) {
            index = i;
            reason = "current";
            why = "the printer sees the network this computer is on";
        }
    }
    disposeSSIDList(host);
    if (index == qx::APSearch::kNoIndex) {
        index = qx::APSearch::indexAPAutoSetting(aps);
        if (index != qx::APSearch::kNoIndex) {
            reason = "preferred";
            why = "it is the only network the printer sees that this computer has joined before";
        }
    }
    json data = {{"printer", p.label}, {"reason", reason}, {"choice", nullptr}};
    if (index == qx::APSearch::kNoIndex || index >= aps.size()) {
        const std::string text = "No access point chosen: the printer sees neither this computer's network nor "
                                 "exactly one network it has joined before.\n";
        if (o.apply) return Outcome::problem(text.substr(0, text.size() - 1));
        return Outcome::ok(data, text);
    }

    APRec rec;
    std::memset(&rec, 0, sizeof rec);
    aps[index]->getParam(&rec.apData);
    const APSearchEntry &ap = rec.apData;
    const bool secured = ap.bWEPOn || ap.bWPAOn || ap.bWPA2On || ap.bMixOn;
    auto printer = qx::Printer::fromTarget(t);
    bool autoSetting = false;
    const bool keyOK =
        !secured || qx::APSearch::isAutoDetectKeychainSetting(&rec, printer.get(), std::nullopt, nullptr, &autoSetting);
    const std::string ssid = qx::safeText(std::string(ap.szSSID, strnlen(ap.szSSID, sizeof ap.szSSID)));
    const char *sec = ap.bWEPOn ? "WEP" : ap.bMixOn ? "WPA/WPA2" : ap.bWPA2On ? "WPA2" : ap.bWPAOn ? "WPA" : "none";
    json choice = {{"ssid", ssid}, {"bssid", macOf(ap.BSSID)}, {"security", sec}, {"index", index}};
    if (secured) choice["key"] = keyOK ? json("********") : json(nullptr);
    data["choice"] = choice;
    data["keyFound"] = keyOK;
    std::ostringstream text;
    text << "Access point: \"" << ssid << "\" " << macOf(ap.BSSID) << " (" << sec << ")\nWhy: " << why << "\n"
         << "Key: " << (!secured ? "none needed" : keyOK ? "from this computer's stored passwords" : "no usable key stored")
         << "\n";
    std::fill(std::begin(rec.szWPAPSK), std::end(rec.szWPAPSK), '\0');
    if (!o.apply) return Outcome::ok(data, text.str());
    if (!keyOK) return Outcome::problem("no usable key is stored for \"" + ssid + "\"; nothing sent");
    // With its wireless interface off the printer takes none of the wireless
    // settings (the planner leaves them out): say so rather than "nothing to
    // change", or switch it on when asked.
    const nccDataWIRELESS &w = t.nccParam.dataWIRELESS;
    const bool wirelessOff = w.szID[0] != 0 && w.bIFEnable == 0;
    const bool lanSwitch = (t.nccParam.dataMISC.lEnable & kMISC_EnableLAN) != 0;
    if (wirelessOff && lanSwitch)
        return Outcome::problem("the wireless interface of " + p.label +
                                " is off, so nothing was sent; the printer chooses its interface by enableLAN: switch "
                                "it with 'qxnet enable-lan " + o.printer +
                                " VALUE' (the values it accepts: 'qxnet show " + o.printer +
                                " --capabilities', misc.enableLAN), then run this again");
    if (wirelessOff && !o.enableWireless)
        return Outcome::problem("the wireless interface of " + p.label +
                                " is off, so nothing was sent; add --enable-wireless to switch it on with these "
                                "settings (or 'qxnet set " + o.printer + " wireless.ifenable=1')");

    // The key again for the planner (cleared from the record above).
    qx::APSearch::isAutoDetectKeychainSetting(&rec, printer.get(), std::nullopt, nullptr, &autoSetting);
    SetOptions so;
    so.printer = o.printer;
    so.assignments = assignments(rec);
    if (wirelessOff) so.assignments.insert(so.assignments.begin(), "wireless.ifenable=1");
    so.dryRun = o.dryRun;
    std::fill(std::begin(rec.szWPAPSK), std::end(rec.szWPAPSK), '\0');
    std::fill(std::begin(rec.szWEPKey), std::end(rec.szWEPKey), '\0');
    Outcome set = runSet(so, progress);
    for (auto &a : so.assignments) std::fill(a.begin(), a.end(), '\0');
    if (set.exit != kExitOK) return set;
    data["set"] = set.data;
    return Outcome::ok(data, text.str() + "\n" + set.text);
}

}  // namespace qxcli
