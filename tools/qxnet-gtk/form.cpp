/*
 * Turns a printer's settings record into sections and fields for the settings page, and a list of
 * edits back into a record to send. buildForm reads the record as JSON, walks the library's field
 * table, and puts the fields listed in groups() ahead of the rest. planEdits works on copies of
 * the record, collects the errors, and works out which settings would be sent and which edits
 * would not. Both directions meet in names of the form "section.element", such as "wireless.ssid".
 */
#include "form.h"

#include <qxnet/ncc.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace qxgtk {
namespace {

using qxcli::json;

// Keyed by the element alone, without its section, so one title serves the same element in several
// sections. buildForm falls back to the raw element name when there is no entry.
const std::map<std::string, std::string, std::less<>> &titles() {
    static const std::map<std::string, std::string, std::less<>> t = {
        {"adminid", "Administrator name"},
        {"pswdon", "Password protection"},
        {"pswd", "Administrator password"},
        {"firmver", "Firmware version"},
        {"extmode", "Extended mode"},
        {"macfilteron", "MAC address filter"},
        {"macfilter", "Allowed MAC addresses"},
        {"ipfilteron", "IP address filter"},
        {"ipfilter", "Allowed IP addresses"},
        {"firmLANupdate", "Firmware update over the network"},
        {"firmUSBupdate", "Firmware update over USB"},
        {"maxNUM", "Filter entries"},
        {"SMBon", "File sharing (SMB)"},
        {"enableLAN", "LAN interface in use"},
        {"ID", "Interface"},
        {"ifenable", "Interface enabled"},
        {"linkactive", "Link up"},
        {"friendlyname", "Friendly name"},
        {"ipmode", "IP address mode"},
        {"ipaddress", "IP address"},
        {"hwaddress", "MAC address"},
        {"submask", "Subnet mask"},
        {"gateway", "Gateway"},
        {"IFtype", "Interface type"},
        {"wlmode", "Wireless mode"},
        {"ssid", "Network name (SSID)"},
        {"ch", "Channel"},
        {"wepon", "WEP"},
        {"weplength", "WEP key length"},
        {"wep1", "WEP key 1"},
        {"wep2", "WEP key 2"},
        {"wep3", "WEP key 3"},
        {"wep4", "WEP key 4"},
        {"wepid", "WEP key in use"},
        {"auth", "Authentication"},
        {"wepformat", "WEP key format"},
        {"wpaon", "WPA"},
        {"wpa2on", "WPA2"},
        {"mixon", "WPA/WPA2 mixed mode"},
        {"wpamode", "WPA key management"},
        {"wpa_encrypt", "WPA cipher"},
        {"wpa2_encrypt", "WPA2 cipher"},
        {"mixmode_encrypt", "Mixed-mode cipher"},
        {"wpa_psk", "Network key (WPA)"},
        {"wpa_1xuser", "802.1X user"},
        {"wpa_1xpswd", "802.1X password"},
        {"wpa_1xserver", "802.1X server"},
        {"wpa_1xauth", "802.1X authentication"},
        {"wpa_1xencrypt", "802.1X inner method"},
        {"svrmatch", "Server name match"},
        {"setbssidenable", "Fixed access point (BSSID)"},
        {"bssid", "Access point BSSID"},
    };
    return t;
}

// The basic fields and their groups, in the order the groups are shown.
const std::vector<std::pair<std::string, std::vector<std::string>>> &groups() {
    // Being listed here is what makes a field basic, and the position sets its place on the page.
    // An element belongs in one group only, since placeOf stops at the first match.
    static const std::vector<std::pair<std::string, std::vector<std::string>>> g = {
        {"Network", {"wlmode", "ssid", "ch"}},
        {"Security", {"wpa2on", "wpaon", "mixon", "wpa_psk", "wpa2_encrypt", "wpa_encrypt", "wepon", "wep1", "wepid", "auth"}},
        {"Address", {"ipmode", "ipaddress", "submask", "gateway", "hwaddress"}},
        {"Interface", {"ID", "ifenable", "linkactive", "friendlyname"}},
        {"Administrator", {"adminid", "pswdon", "pswd"}},
        {"Printer", {"firmver", "enableLAN"}},
        {"Filters", {"macfilteron", "ipfilteron"}},
    };
    return g;
}

// Where a basic field is shown: its group's rank and its place in the group.
std::optional<std::pair<size_t, size_t>> placeOf(std::string_view element) {
    // Counts from zero: "ssid" gives {0, 1} and "wpa_psk" gives {1, 3}. The pairs compare by group
    // first and then by place, which buildForm uses for sorting.
    for (size_t i = 0; i < groups().size(); ++i)
        for (size_t k = 0; k < groups()[i].second.size(); ++k)
            if (groups()[i].second[k] == element) return std::pair{i, k};
    return std::nullopt;
}

std::string sectionTitle(qxcli::Section s) {
    switch (s) {
    case qxcli::Section::Misc: return "General";
    case qxcli::Section::Wireless: return "Wireless LAN";
    case qxcli::Section::Wired: return "Wired LAN";
    case qxcli::Section::Usb: return "USB";
    case qxcli::Section::WirelessAP: return "Access point mode";
    case qxcli::Section::WirelessWFD: return "Wi-Fi Direct";
    }
    // Reached only for a value outside the cases above, which gets an empty title.
    return "";
}

// Strings lose their JSON quotes and are escaped for display, arrays become one comma-separated
// line, and everything else keeps its JSON form, such as true or 6. An empty array gives an empty
// text.
std::string valueText(const json &v) {
    if (v.is_string()) return displayText(v.get<std::string>());
    if (v.is_array()) {
        std::string s;
        for (size_t i = 0; i < v.size(); ++i)
            s += (i ? "," : "") + (v[i].is_string() ? displayText(v[i].get<std::string>()) : v[i].dump());
        return s;
    }
    return v.dump();
}

}  // namespace

// Makes valid UTF-8 of any bytes, as GTK labels require. Printable ASCII and well-formed sequences
// are copied, backslashes included, and each other byte becomes \xHH: the bytes C3 41 come out as
// "\xC3A".
std::string displayText(std::string_view raw) {
    std::string out;
    size_t i = 0;
    auto escape = [&out](unsigned char c) {
        // Enough for the four characters of an escape and the terminating zero.
        char t[8];
        std::snprintf(t, sizeof t, "\\x%02X", c);
        out += t;
    };
    while (i < raw.size()) {
        auto c = static_cast<unsigned char>(raw[i]);
        // Control characters, line breaks among them, are valid UTF-8 but are escaped all the
        // same, so a name stays on one line.
        if (c < 0x20 || c == 0x7F) {
            escape(c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        }
        // Length of a well-formed sequence starting here, or 0.
        size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        // A sequence cut off by the end of the text fails here. E2 82 as the last two bytes needs
        // a third one, so E2 is escaped now and 82 on the next round.
        bool ok = n && i + n <= raw.size();
        for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(raw[i + k]) & 0xC0) == 0x80;
        if (ok && n == 3) {
            auto c1 = static_cast<unsigned char>(raw[i + 1]);
            // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F
            // would be a surrogate. Neither is valid UTF-8.
            ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 > 0x9F);
        }
        if (ok && n == 4) {
            auto c1 = static_cast<unsigned char>(raw[i + 1]);
            // After F0 a second byte below 90 is overlong, and after F4 one above 8F lies beyond
            // U+10FFFF.
            ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 > 0x8F);
        }
        if (!ok) {
            escape(c);
            // Only the first byte is consumed, so a valid character right after a broken one is
            // still recognised.
            ++i;
            continue;
        }
        out.append(raw.substr(i, n));
        i += n;
    }
    return out;
}

std::vector<FormSection> buildForm(const nccParam &param) {
    json values = qxcli::paramToJson(param, true);
    std::vector<FormSection> out;
    for (const auto &info : qxcli::allFields()) {
        auto name = qxcli::parseFieldName(info.name);
        if (!name) continue;
        std::string sec = qxcli::sectionName(name->section);
        // A field that the JSON form of this record does not contain is left off the page.
        if (!values.contains(sec) || !values[sec].contains(name->element)) continue;
        // A new section starts whenever the section differs from that of the previous field, so
        // the field table has to keep the fields of a section together, or the section would
        // appear twice.
        if (out.empty() || out.back().section != name->section)
            out.push_back({name->section, sec, sectionTitle(name->section), {}});
        FormField f;
        f.name = info.name;
        auto t = titles().find(name->element);
        f.title = t != titles().end() ? t->second : name->element;
        f.kind = info.kind;
        f.secret = info.secret;
        // The LAN switch needs its read-back: it has a command of its own.
        f.readOnly = info.readOnly || info.name == "misc.enableLAN";
        auto place = placeOf(name->element);
        f.basic = place.has_value();
        if (place) f.group = groups()[place->first].first;
        f.keywords = info.keywords;
        f.value = valueText(values[sec][name->element]);
        out.back().fields.push_back(std::move(f));
    }
    for (auto &sec : out)
        std::stable_sort(sec.fields.begin(), sec.fields.end(), [](const FormField &a, const FormField &b) {
            // Finds the rank again from the part of the name after the dot. Fields that are not
            // basic share the rank {7, 0}, one past the seven groups, so they come last, and the
            // stable sort keeps them in the order of the field table.
            auto rank = [](const FormField &f) {
                return f.basic ? *placeOf(f.name.substr(f.name.find('.') + 1)) : std::pair{groups().size(), size_t(0)};
            };
            return rank(a) < rank(b);
        });
    return out;
}

EditPlan planEdits(const nccParam &current, const std::vector<Edit> &edits) {
    EditPlan plan;
    // Edits go into this copy one after another, so `current` stays unchanged and a later edit of
    // the same field applies on top of an earlier one.
    plan.wanted = std::make_unique<nccParam>(current);
    for (const auto &[field, text] : edits) {
        auto name = qxcli::parseFieldName(field);
        // An empty string means the field was set. Errors are gathered for all edits before giving
        // up, so the user can be shown every one of them at once.
        std::string err = name ? qxcli::setField(*plan.wanted, *name, text) : "unknown field";
        if (!err.empty()) plan.errors.emplace_back(field, err);
    }
    // With an error the plan ends here, before anything is worked out about sending. `wanted`
    // still holds the edits that were accepted.
    if (!plan.errors.empty()) return plan;
    // The library call takes a pointer it could write through, so it gets a second copy in place
    // of `current`.
    auto before = std::make_unique<nccParam>(current);
    // Only the lowest bit of the result decides whether there is anything to send.
    plan.send = (SetNCCParamEnable(before.get(), plan.wanted.get(), 0, 0, 0, nullptr, nullptr) & 1) != 0;
    json sent = qxcli::paramToJson(*plan.wanted, false);
    std::set<std::string> carried;
    // Rebuilds the "section.element" names in the form the edits use, so the two can be compared.
    // "ID" is left out and so never counts as carried.
    for (auto &[sec, fields] : sent.items())
        for (auto &[element, v] : fields.items())
            if (element != "ID") carried.insert(sec + "." + element);
    // Lists everything the record carries, in alphabetical order, and not only the edited fields.
    if (plan.send) plan.sent.assign(carried.begin(), carried.end());
    // An edit is reported as not sent when nothing is sent at all or when the record does not
    // carry its field. If `send` is false, every edit ends up here.
    for (const auto &e : edits)
        if (!plan.send || !carried.count(e.first)) plan.notSent.push_back(e.first);
    return plan;
}

}  // namespace qxgtk
