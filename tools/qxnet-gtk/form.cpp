// SPDX-License-Identifier: Apache-2.0
#include "form.h"

#include <qxnet/ncc.h>

#include <libintl.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace qxgtk {
namespace {

using qxcli::json;

// Marks a text for xgettext; tr() gives it in the user's language (the
// domain of the library and the application).
#define N_(text) text
// Must not be given an empty text: gettext answers that with the header of the catalogue instead
// of an empty string.
std::string tr(const std::string &text) { return dgettext("qxnet", text.c_str()); }

// Keyed by the element alone, without its section, so "ipaddress" has the same title under the
// wired and the wireless section. An element with no entry here is shown by buildForm under its
// raw name.
const std::map<std::string, std::string, std::less<>> &titles() {
    // The table holds the untranslated texts and buildForm passes them through tr() at each
    // lookup. Translating them here would freeze the language that was set at the first call.
    static const std::map<std::string, std::string, std::less<>> t = {
        {"adminid", N_("Administrator name")},
        {"pswdon", N_("Password protection")},
        {"pswd", N_("Administrator password")},
        {"firmver", N_("Firmware version")},
        {"extmode", N_("Extended mode")},
        {"macfilteron", N_("MAC address filter")},
        {"macfilter", N_("Allowed MAC addresses")},
        {"ipfilteron", N_("IP address filter")},
        {"ipfilter", N_("Allowed IP addresses")},
        {"firmLANupdate", N_("Firmware update over the network")},
        {"firmUSBupdate", N_("Firmware update over USB")},
        {"maxNUM", N_("Filter entries")},
        {"SMBon", N_("File sharing (SMB)")},
        {"enableLAN", N_("LAN interface in use")},
        {"ID", N_("Interface")},
        {"ifenable", N_("Interface enabled")},
        {"linkactive", N_("Link up")},
        {"friendlyname", N_("Friendly name")},
        {"ipmode", N_("IPv4 method")},
        {"ipaddress", N_("IP address")},
        {"hwaddress", N_("MAC address")},
        {"submask", N_("Subnet mask")},
        {"gateway", N_("Gateway")},
        {"IFtype", N_("Interface type")},
        {"wlmode", N_("Wireless mode")},
        {"ssid", N_("Network name (SSID)")},
        {"ch", N_("Channel")},
        {"wepon", N_("WEP")},
        {"weplength", N_("WEP key length")},
        {"wep1", N_("WEP key 1")},
        {"wep2", N_("WEP key 2")},
        {"wep3", N_("WEP key 3")},
        {"wep4", N_("WEP key 4")},
        {"wepid", N_("WEP key in use")},
        {"auth", N_("Authentication")},
        {"wepformat", N_("WEP key format")},
        {"wpaon", N_("WPA")},
        {"wpa2on", N_("WPA2")},
        {"mixon", N_("WPA/WPA2 mixed mode")},
        {"wpamode", N_("WPA key management")},
        {"wpa_encrypt", N_("WPA cipher")},
        {"wpa2_encrypt", N_("WPA2 cipher")},
        {"mixmode_encrypt", N_("Mixed-mode cipher")},
        {"wpa_psk", N_("Network key (WPA)")},
        {"wpa_1xuser", N_("802.1X user")},
        {"wpa_1xpswd", N_("802.1X password")},
        {"wpa_1xserver", N_("802.1X server")},
        {"wpa_1xauth", N_("802.1X authentication")},
        {"wpa_1xencrypt", N_("802.1X inner method")},
        {"svrmatch", N_("Server name match")},
        {"setbssidenable", N_("Fixed access point (BSSID)")},
        {"bssid", N_("Access point BSSID")},
    };
    return t;
}

// The basic fields and their groups, in the order the groups are shown.
const std::vector<std::pair<std::string, std::vector<std::string>>> &groups() {
    // The order matters twice: the outer order ranks the groups and the inner one ranks the fields
    // in a group, both through placeOf. Listing an element here is also what makes it basic, so
    // removing it moves the field in with the others.
    static const std::vector<std::pair<std::string, std::vector<std::string>>> g = {
        {N_("Network"), {"wlmode", "ssid", "ch"}},
        {N_("Security"), {"wpa2on", "wpaon", "mixon", "wpa_psk", "wpa2_encrypt", "wpa_encrypt", "wepon", "wep1", "wepid", "auth"}},
        // As the network settings of the desktop: the method, then the
        // addresses it takes (the page shows them for Manual only).
        {N_("IPv4"), {"ipmode"}},
        {N_("Addresses"), {"ipaddress", "submask", "gateway"}},
        {N_("Interface"), {"ID", "ifenable", "linkactive", "friendlyname", "hwaddress"}},
        {N_("Administrator"), {"adminid", "pswdon", "pswd"}},
        {N_("Printer"), {"firmver", "enableLAN"}},
        {N_("Filters"), {"macfilteron", "ipfilteron"}},
    };
    return g;
}

// Where a basic field is shown: its group's rank and its place in the group.
std::optional<std::pair<size_t, size_t>> placeOf(std::string_view element) {
    // The first match wins. "ssid" gives {0, 1}: group 0 is "Network" and the field is second in
    // it.
    for (size_t i = 0; i < groups().size(); ++i)
        for (size_t k = 0; k < groups()[i].second.size(); ++k)
            if (groups()[i].second[k] == element) return std::pair{i, k};
    return std::nullopt;
}

std::string sectionTitle(qxcli::Section s) {
    switch (s) {
    case qxcli::Section::Misc: return tr(N_("General"));
    case qxcli::Section::Wireless: return tr(N_("Wireless LAN"));
    case qxcli::Section::Wired: return tr(N_("Wired LAN"));
    case qxcli::Section::Usb: return tr(N_("USB"));
    case qxcli::Section::WirelessAP: return tr(N_("Access point mode"));
    case qxcli::Section::WirelessWFD: return tr(N_("Wi-Fi Direct"));
    }
    // Without a default case a compiler can warn when a new enumerator is not handled above. A
    // value outside the enumerators ends here with an empty title.
    return "";
}

// Strings go through displayText because they may hold control characters or broken UTF-8. Arrays
// become one line joined by commas without spaces, and an empty array gives an empty text. Other
// values keep their JSON spelling, such as true or 11.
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

// Only ASCII letters and digits qualify. assignMnemonics walks a title byte by byte, and a "_" put
// before a later byte of a multi-byte character would split it.
bool mnemonicChar(char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x80 && std::isalnum(u);
}

// Mnemonics ignore case, so "N" and "n" must count as the same letter. The cast keeps negative
// char values out of tolower, which is undefined for them.
char folded(char c) { return char(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

// `at` is a byte index into the title before any doubling. For "a_b" with `at` 2 the result is
// "a___b": the doubled underscore of the title, then the mark before "b".
std::string withMnemonic(std::string_view title, size_t at) {
    std::string out;
    for (size_t i = 0; i < title.size(); ++i) {
        if (i == at) out += '_';
        out += title[i];
        if (title[i] == '_') out += '_';
    }
    return out;
}

std::string stripMnemonic(std::string_view label) {
    std::string out;
    for (size_t i = 0; i < label.size(); ++i) {
        // Skips the mark and copies the character after it unseen, so the second "_" of a pair is
        // kept and not taken for a new mark. A lone "_" at the very end has nothing to mark and
        // stays.
        if (label[i] == '_' && i + 1 < label.size()) ++i;  // "__" reads "_"
        out += label[i];
    }
    return out;
}

// Works greedily in field order, with `used` growing as letters are handed out. With `taken`
// empty, the editable titles "Wireless mode", "WPA2" and "WPA" get W, P and A: W is gone after the
// first, and P after the second.
void assignMnemonics(FormSection &section, std::string_view taken) {
    std::string used;
    for (char c : taken) used += folded(c);
    auto pick = [&used](const std::string &title) -> size_t {
        auto freeAt = [&](size_t i) {
            return mnemonicChar(title[i]) && used.find(folded(title[i])) == std::string::npos;
        };
        // The first pass looks only at word starts, after a space or an opening parenthesis; the
        // second accepts any free letter or digit. A result of npos means that the title has none
        // left.
        for (size_t i = 0; i < title.size(); ++i)
            if ((i == 0 || title[i - 1] == ' ' || title[i - 1] == '(') && freeAt(i)) return i;
        for (size_t i = 0; i < title.size(); ++i)
            if (freeAt(i)) return i;
        return std::string::npos;
    };
    // Holds pointers into section.fields, so nothing may be added to or removed from that vector
    // before the loop below is done.
    std::vector<FormField *> order;
    for (auto &f : section.fields)
        if (f.basic) order.push_back(&f);
    for (auto &f : section.fields)
        if (!f.basic) order.push_back(&f);
    for (FormField *f : order) {
        // A read-only field uses up no letter, which leaves more for the fields that can be
        // edited. Its label is still rewritten, with underscores doubled.
        size_t at = f->readOnly ? std::string::npos : pick(f->title);
        if (at != std::string::npos) used += folded(f->title[at]);
        f->label = withMnemonic(f->title, at);
    }
}

std::string userReason(std::string_view message) {
    // "error NNNNN: meaning"
    if (!message.starts_with("error ")) return std::string(message);
    // Starts just after "error ", which is 6 characters long. For "error 10002: at most 32 bytes"
    // the loop stops at 11, where ": " must follow, and the meaning starts at 13.
    size_t digits = 6;
    while (digits < message.size() && std::isdigit(static_cast<unsigned char>(message[digits]))) ++digits;
    // No digits, another separator or an empty meaning: the message does not have the expected
    // form and is returned whole.
    if (digits == 6 || message.substr(digits, 2) != ": " || digits + 2 == message.size()) return std::string(message);
    return std::string(message.substr(digits + 2)) + " (" + std::string(message.substr(0, digits)) + ")";
}

// Copies well-formed UTF-8 and escapes the rest one byte at a time, so reading resumes at the very
// next byte after a bad one. "A", 0xFF, "B" gives "A\xFFB". A backslash already in the text is not
// escaped.
std::string displayText(std::string_view raw) {
    std::string out;
    size_t i = 0;
    auto escape = [&out](unsigned char c) {
        char t[8];
        std::snprintf(t, sizeof t, "\\x%02X", c);
        out += t;
    };
    while (i < raw.size()) {
        auto c = static_cast<unsigned char>(raw[i]);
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
        // The length is checked before any following byte is read, so a sequence cut off by the
        // end of the text is escaped and not read past its end.
        bool ok = n && i + n <= raw.size();
        for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(raw[i + k]) & 0xC0) == 0x80;
        // The lead byte and the 10xxxxxx pattern do not settle everything. After E0 a second byte
        // below A0 would be an overlong form, and after ED one above 9F would be a surrogate.
        if (ok && n == 3) {
            auto c1 = static_cast<unsigned char>(raw[i + 1]);
            ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 > 0x9F);
        }
        // Likewise, F0 with a second byte below 90 is overlong, and F4 with one above 8F lies
        // beyond U+10FFFF.
        if (ok && n == 4) {
            auto c1 = static_cast<unsigned char>(raw[i + 1]);
            ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 > 0x8F);
        }
        if (!ok) {
            escape(c);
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
        if (!values.contains(sec) || !values[sec].contains(name->element)) continue;
        // Compares with the last section only, so the fields of one section must follow each other
        // in allFields(). Otherwise the section would appear twice.
        if (out.empty() || out.back().section != name->section)
            out.push_back({name->section, sec, sectionTitle(name->section), {}});
        FormField f;
        f.name = info.name;
        auto t = titles().find(name->element);
        f.title = t != titles().end() ? tr(t->second) : name->element;
        // A label without a mnemonic for now; assignMnemonics replaces it once the letters taken
        // by the page are known.
        f.label = withMnemonic(f.title);
        f.kind = info.kind;
        f.secret = info.secret;
        // The LAN switch needs its read-back: it has a command of its own.
        f.readOnly = info.readOnly || info.name == "misc.enableLAN";
        auto place = placeOf(name->element);
        f.basic = place.has_value();
        if (place) f.group = tr(groups()[place->first].first);
        f.keywords = info.keywords;
        f.value = valueText(values[sec][name->element]);
        out.back().fields.push_back(std::move(f));
    }
    // Fields outside the groups all get the rank {groups().size(), 0}, behind every group. As
    // these ranks are equal, the stable sort keeps them in reference order.
    for (auto &sec : out)
        std::stable_sort(sec.fields.begin(), sec.fields.end(), [](const FormField &a, const FormField &b) {
            auto rank = [](const FormField &f) {
                return f.basic ? *placeOf(f.name.substr(f.name.find('.') + 1)) : std::pair{groups().size(), size_t(0)};
            };
            return rank(a) < rank(b);
        });
    return out;
}

EditPlan planEdits(const nccParam &current, const std::vector<Edit> &edits) {
    EditPlan plan;
    plan.wanted = std::make_unique<nccParam>(current);
    // Edits are applied in order to the same copy, and the loop goes on after an error so that all
    // bad fields are reported together.
    for (const auto &[field, text] : edits) {
        auto name = qxcli::parseFieldName(field);
        std::string err = name ? userReason(qxcli::setField(*plan.wanted, *name, text)) : "unknown field";
        if (!err.empty()) plan.errors.emplace_back(field, err);
    }
    // With an error, `send` stays false and both field lists stay empty, so a caller must look at
    // `errors` first.
    if (!plan.errors.empty()) return plan;
    auto before = std::make_unique<nccParam>(current);
    plan.send = (SetNCCParamEnable(before.get(), plan.wanted.get(), 0, 0, 0, nullptr, nullptr) & 1) != 0;
    json sent = qxcli::paramToJson(*plan.wanted, false);
    std::set<std::string> carried;
    // Builds names like "wireless.ssid" to match the names in the edits. An "ID" is left out, so
    // an edit of one is listed in notSent.
    for (auto &[sec, fields] : sent.items())
        for (auto &[element, v] : fields.items())
            if (element != "ID") carried.insert(sec + "." + element);
    if (plan.send) plan.sent.assign(carried.begin(), carried.end());
    // When nothing is to be sent, every edit ends up in notSent.
    for (const auto &e : edits)
        if (!plan.send || !carried.count(e.first)) plan.notSent.push_back(e.first);
    return plan;
}

}  // namespace qxgtk
