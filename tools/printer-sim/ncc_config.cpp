// SPDX-License-Identifier: Apache-2.0
// The printer's NCC side from its config.
#include "ncc_config.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace qxsim {

// Turns JSON config text and fault words into the state of an NccPrinter. applyNccConfig parses
// the text and, holding the printer's mutex, handles the known keys in a fixed order; mergeNccKeys
// can fill in default keys beforehand. The helpers for access points and times throw a std::string
// naming the bad entry, which applyNccConfig turns into err and false. Each key takes effect as
// soon as it is checked, so a failure leaves the earlier keys applied.
const char *const kNccFaultHelp =
    "refuse-occupancy (another host holds the printer), short (12-byte answers),\n"
    "    signature (bad answer signature), code (answers carry the wrong command code),\n"
    "    qlength (qlength claims more than is sent), odd-occupancy (12-byte occupancy answers),\n"
    "    refuse-end[=N] (the first N ends of occupancy are refused, default 1),\n"
    "    status=N (every answer carries status N, decimal or 0x hex),\n"
    "    stall-result (the AP search result is never answered),\n"
    "    keep-occupancy (the end of a session leaves its occupancy)";

// Base 0 lets the prefix choose the radix: "16" and "0x10" both give 16, and "010" gives 8. out
// may be overwritten even when the result is false, so callers must test the result before using
// it.
bool parseNumber(const std::string &text, unsigned long max, unsigned long &out) {
    if (text.empty()) return false;
    char *end = nullptr;
    out = std::strtoul(text.c_str(), &end, 0);
    // The whole text must be consumed, so "12ab" fails. strtoul accepts a minus sign and wraps the
    // value, hence the separate test for it.
    return end && *end == 0 && text[0] != '-' && out <= max;
}

// Switches are set in f as the words are read, so those before a bad word stay set when this
// returns false. A caller that wants all or nothing passes a scratch object, as applyNccConfig
// does.
bool parseNccFaults(const std::string &spec, NccFaults &f, std::string &err) {
    std::stringstream ss(spec);
    std::string item;
    while (std::getline(ss, item, ',')) {
        if (item.empty()) continue;
        std::string key = item, value;
        bool hasValue = false;
        // "status=" counts as having a value, an empty one, which parseNumber then refuses.
        // Without hasValue it would look the same as a bare "status".
        if (auto eq = item.find('='); eq != std::string::npos) {
            key = item.substr(0, eq);
            value = item.substr(eq + 1);
            hasValue = true;
        }
        unsigned long n = 0;
        // A word that takes no value must not have one: "short=1" matches no branch and ends as an
        // error. "refuse-end" alone means 1, "refuse-end=3" means 3, and "refuse-end=x" falls
        // through to the error because parseNumber fails.
        if (!hasValue && key == "refuse-occupancy") f.refuseOccupancy = true;
        else if (!hasValue && key == "short") f.shortResponse = true;
        else if (!hasValue && key == "signature") f.badSignature = true;
        else if (!hasValue && key == "code") f.wrongCode = true;
        else if (!hasValue && key == "qlength") f.overlongQlength = true;
        else if (!hasValue && key == "odd-occupancy") f.oddOccupancyAnswer = true;
        else if (key == "refuse-end" && !hasValue) f.failEndOccupancy = 1;
        else if (key == "refuse-end" && parseNumber(value, 1000000, n)) f.failEndOccupancy = int(n);
        else if (key == "status" && parseNumber(value, 0xFFFF, n)) f.forcedStatus = uint16_t(n);
        else if (!hasValue && key == "stall-result") f.stallAPResult = true;
        else if (!hasValue && key == "keep-occupancy") f.keepOccupancy = true;
        else {
            err = "bad NCC fault switch: " + item;
            return false;
        }
    }
    return true;
}

namespace {

using nlohmann::json;

// out may be partly written when this fails; accessPoint then throws and drops the entry, so the
// partial bytes are not used.
bool parseBSSID(const std::string &text, uint8_t out[6]) {
    unsigned v[6];
    char tail = 0;
    // Exactly six conversions are wanted: fewer means missing parts, and a seventh means %c found
    // text after the last byte.
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; i++) {
        // %x has no width limit here, so "100" is read as 256 and has to be refused before the
        // cast cuts it to 0.
        if (v[i] > 255) return false;
        out[i] = uint8_t(v[i]);
    }
    return true;
}

// An empty text yields no items and fails through n, and "TKIP,,CCMP" fails because its empty
// middle item is no known name.
bool ciphers(const std::string &v) {
    std::stringstream ss(v);
    std::string c;
    int n = 0;
    while (std::getline(ss, c, ',')) {
        if (c != "TKIP" && c != "CCMP" && c != "WRAP") return false;
        ++n;
    }
    return n > 0;
}

// Throws std::string with the message for a bad entry.
SimAccessPoint accessPoint(const json &j, size_t index) {
    std::string where = "accessPoints[" + std::to_string(index) + "]";
    if (!j.is_object()) throw where + ": not an object";
    SimAccessPoint ap;
    // at() throws a json::exception when "ssid" is missing, and get does so when it is not a
    // string; applyNccConfig catches both.
    ap.ssid = j.at("ssid").get<std::string>();
    // The limit counts bytes, so a character that takes two bytes in UTF-8 uses up two of the 32.
    if (ap.ssid.empty() || ap.ssid.size() > 32) throw where + ".ssid: 1 to 32 bytes";
    if (j.contains("bssid") && !parseBSSID(j["bssid"].get<std::string>(), ap.bssid))
        throw where + ".bssid: want xx:xx:xx:xx:xx:xx";
    if (!j.contains("bssid")) {
        // The index makes generated addresses differ within a list: entry 0 ends in 00:01 and
        // entry 256 in 01:01. The fourth byte, 0x20, keeps them apart from the constructor's
        // built-in access points, which have 0x10 there.
        uint8_t b[6] = {0x02, 0x00, 0x5e, 0x20, uint8_t(index >> 8), uint8_t(index + 1)};
        std::copy(b, b + 6, ap.bssid);
    }
    ap.channel = j.value("channel", 1);
    if (ap.channel < 1 || ap.channel > 14) throw where + ".channel: 1 to 14";
    ap.signal = j.value("signal", 60);
    if (ap.signal < 0 || ap.signal > 100) throw where + ".signal: 0 to 100";
    std::string sec = j.value("security", "none");
    if (sec == "wep") ap.wep = true;
    else if (sec == "wpa") ap.wpa = true;
    else if (sec == "wpa2") ap.wpa2 = true;
    else if (sec == "mixed") ap.wpa = ap.wpa2 = ap.mixed = true;
    else if (sec != "none") throw where + ".security: one of none, wep, wpa, wpa2, mixed";
    // Both lists are checked whatever the security mode is, so a bad "wpaCiphers" is an error even
    // for an open network.
    ap.wpaCiphers = j.value("wpaCiphers", ap.wpaCiphers);
    ap.wpa2Ciphers = j.value("wpa2Ciphers", ap.wpa2Ciphers);
    if (!ciphers(ap.wpaCiphers)) throw where + ".wpaCiphers: comma-separated TKIP, CCMP, WRAP";
    if (!ciphers(ap.wpa2Ciphers)) throw where + ".wpa2Ciphers: comma-separated TKIP, CCMP, WRAP";
    return ap;
}

bool validPSK(const std::string &k) {
    // A text of 64 characters can only be a hex key, since a passphrase ends at 63.
    if (k.size() == 64) return k.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    if (k.size() < 8 || k.size() > 63) return false;
    // Bytes from 0x80 up fail whether char is signed or not: as negative values they are below
    // 0x20, otherwise above 0x7E.
    for (char c : k)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// Settings without a "wireless0" section are left alone without an error, so the same config also
// suits a printer that has no such section.
void setWireless(NetSettings &s, const char *name, const std::string &value) {
    if (NetSection *w = s.section("wireless0")) w->radio.set(name, value);
}

uint32_t milliseconds(const json &j, const char *key) {
    // Negative and fractional numbers are not unsigned in the JSON library's sense and fail here.
    // The upper bound, one hour, also makes the 32-bit result exact.
    if (!j.is_number_unsigned() || j.get<uint64_t>() > 3600000)
        throw std::string(key) + ": milliseconds, 0 to 3600000";
    return j.get<uint32_t>();
}

}  // namespace

bool applyNccConfig(NccPrinter &ncc, const std::string &keys, std::string &err) {
    if (keys.empty()) return true;
    // With exceptions turned off, bad syntax gives a discarded value instead of a throw, so this
    // can stand outside the try block.
    json j = json::parse(keys, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        err = "NCC keys: not a JSON object";
        return false;
    }
    // handle takes the same mutex, so no request is answered between two keys.
    std::lock_guard lock(ncc.mutex());
    try {
        if (j.contains("nccFaults")) {
            // Starting from fresh switches means the text replaces the old set instead of adding
            // to it. On failure parseNccFaults has already filled err, and the printer keeps its
            // former switches.
            NccFaults f;
            if (!j["nccFaults"].is_string()) throw std::string("nccFaults: a text of fault words");
            if (!parseNccFaults(j["nccFaults"].get<std::string>(), f, err)) return false;
            ncc.faults = f;
        }
        if (j.contains("scanMs")) ncc.scanTime = std::chrono::milliseconds(milliseconds(j["scanMs"], "scanMs"));
        if (j.contains("enableLANDelayMs"))
            ncc.enableLANDelay = std::chrono::milliseconds(milliseconds(j["enableLANDelayMs"], "enableLANDelayMs"));
        if (j.contains("accessPoints")) {
            const json &list = j["accessPoints"];
            if (!list.is_array()) throw std::string("accessPoints: an array");
            // The list is built aside and moved in at the end, so a bad entry leaves the old list
            // whole. An empty array is valid and leaves no access points.
            std::vector<SimAccessPoint> aps;
            for (size_t i = 0; i < list.size(); ++i) aps.push_back(accessPoint(list[i], i));
            ncc.accessPoints = std::move(aps);
        }
        if (j.contains("ssid")) {
            std::string ssid = j["ssid"].get<std::string>();
            if (ssid.empty() || ssid.size() > 32) throw std::string("ssid: 1 to 32 bytes");
            // A factory reset copies factory over settings, so a value written only to settings
            // would be lost by it.
            setWireless(ncc.settings, "ssid", hexOf(ssid));
            setWireless(ncc.factory, "ssid", hexOf(ssid));
        }
        if (j.contains("psk")) {
            std::string psk = j["psk"].get<std::string>();
            if (!validPSK(psk)) throw std::string("psk: 8 to 63 printable characters or 64 hex digits");
            setWireless(ncc.settings, "wpa_psk", hexOf(psk));
            setWireless(ncc.factory, "wpa_psk", hexOf(psk));
        }
        if (j.contains("wireless")) {
            const std::string v = j["wireless"].get<std::string>();
            if (v != "on" && v != "off") throw std::string("wireless: on or off");
            for (NetSettings *s : {&ncc.settings, &ncc.factory})
                if (NetSection *w = s->section("wireless0")) w->top.set("ifenable", v == "on" ? "1" : "0");
        }
        if (j.contains("lanSwitch")) {
            if (!j["lanSwitch"].is_boolean()) throw std::string("lanSwitch: true or false");
            // Only false has an effect; true leaves an existing "enableLAN" as it is and does not
            // add one.
            if (!j["lanSwitch"].get<bool>()) {
                // Each interface is then switched by its own "ifenable".
                for (NetSettings *s : {&ncc.settings, &ncc.factory}) {
                    // The element is removed by copying all the others into a new list. Without
                    // it, the set command finds no old value to compare and does not delay a LAN
                    // change.
                    ElementList misc;
                    for (const auto &[k, v] : s->misc.items())
                        if (k != "enableLAN") misc.set(k, v);
                    s->misc = misc;
                }
            }
        }
        if (j.contains("status")) {
            const json &st = j["status"];
            if (!st.is_object()) throw std::string("status: an object");
            for (auto it = st.begin(); it != st.end(); ++it) {
                const std::string k = it.key();
                const json &v = it.value();
                // Shared by the two level keys; it reads k and v of the current loop turn, so the
                // message names the right key.
                auto level = [&](int &out) {
                    if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 100)
                        throw "status." + k + ": 0 to 100";
                    out = v.get<int>();
                };
                if (k == "code") {
                    unsigned long n = 0;
                    // A number and a text are both accepted: 16 and "0x10" store the same code. A
                    // number above 0xFFFF fails the first test, is no string either, and so ends
                    // in the throw.
                    if (v.is_number_unsigned() && v.get<uint64_t>() <= 0xFFFF) n = v.get<uint32_t>();
                    else if (!v.is_string() || !parseNumber(v.get<std::string>(), 0xFFFF, n))
                        throw std::string("status.code: 0 to 0xFFFF");
                    ncc.status.status = uint32_t(n);
                } else if (k == "setup") {
                    if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 1)
                        throw std::string("status.setup: 0 or 1");
                    ncc.status.setup = v.get<int>();
                } else if (k == "sigLevel") {
                    level(ncc.status.sigLevel);
                } else if (k == "txLevel") {
                    level(ncc.status.txLevel);
                } else if (k == "model") {
                    ncc.status.model = v.get<std::string>();
                } else {
                    // Unknown names are refused inside "status", whereas unknown keys at the top
                    // level are passed over.
                    throw "status." + k + ": unknown key (code, setup, sigLevel, txLevel, model)";
                }
            }
        }
    } catch (const std::string &msg) {
        err = msg;
        return false;
    } catch (const json::exception &e) {
        err = std::string("NCC keys: ") + e.what();
        return false;
    }
    return true;
}

// The merge is shallow: if both texts have "status", the printer's own object is kept whole and
// gains no members from the default. On failure keys comes back unchanged, so err is the only sign
// of it.
std::string mergeNccKeys(const std::string &keys, const std::string &defaults, std::string &err) {
    if (defaults.empty()) return keys;
    json d = json::parse(defaults, nullptr, false);
    // No keys at all count as an empty object, since parsing an empty text would fail; the result
    // is then just the defaults.
    json k = keys.empty() ? json::object() : json::parse(keys, nullptr, false);
    if (d.is_discarded() || k.is_discarded() || !d.is_object() || !k.is_object()) {
        err = "NCC keys: not a JSON object";
        return keys;
    }
    for (auto &[name, v] : d.items())
        if (!k.contains(name)) k[name] = v;
    return k.dump();
}

}  // namespace qxsim
