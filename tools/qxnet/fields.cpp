// SPDX-License-Identifier: Apache-2.0
#include "fields.h"

#include <qxnet/status.h>
#include <qxnet/util.h>
#include <qxnet/text.hpp>
#include <qxnet/wireless.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <sstream>

namespace qxcli {
namespace {

// Stands in for a non-empty secret. Its length is fixed, so it does not reveal how long the secret
// is.
constexpr const char *kMasked = "********";

// The parts of one section that fields reach.
struct Ref {
    // Set for the misc section alone, where the pointers below, apart from lEnable, stay null.
    nccDataMISC *misc = nullptr;
    // The presence word of the misc or interface section itself; the IP and radio parts carry
    // their own words.
    int64_t *lEnable = nullptr;
    // Null for misc. For an interface, an empty ID means the printer does not have it.
    char *szID = nullptr;
    int64_t *bIFEnable = nullptr;
    int64_t *bLinkActive = nullptr;  // null for USB
    uint16_t *friendly = nullptr;    // 64 units; null for USB
    nccDataIP *ip = nullptr;         // null for USB
    nccData80211 *radio = nullptr;   // wireless sections only
};

// The part of a section a field lives in. applies() uses it to keep a field away from sections
// that lack that part.
enum class Scope { Misc, Iface, IP, Radio };
// The word that holds a field's presence bit. Separate from Scope because the radio part has two
// such words, lEnable and lEnable2.
enum class Mask { Misc, Iface, IP, Radio, Radio2 };

// One row of the field table. The functions hold no pointers into a configuration; they receive a
// Ref at each call, so one table serves every nccParam.
struct Def {
    // The name after the dot, matched with its exact case: "SMBon" is found, "smbon" is not.
    const char *element;
    Scope scope;
    Mask mask;
    // Zero means the field has no presence bit and is shown whenever its section is.
    int64_t bit;
    // A description for users, but integer() also reads it: "flag" and "hex number" select how the
    // value is parsed.
    std::string kind;
    bool secret = false;
    // setField() refuses such a field before its setter is reached.
    bool readOnly = false;
    std::vector<std::string> keywords;
    std::function<json(Ref &)> get;
    // Returns an empty string on success, otherwise the reason for refusal. A setter checks the
    // whole value before it writes, so a refused value leaves the field as it was. Presence bits
    // are not touched.
    std::function<std::string(Ref &, std::string_view)> set;
};

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast is needed because tolower is undefined for negative values, which a signed char
    // gives for bytes from 0x80 up.
    for (char &c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The stored text may fill its field with no terminating zero, so the search for the end stops at
// room.
std::string boundedText(const char *p, size_t room) { return std::string(p, strnlen(p, room)); }

// Empty input gives no items, which is how an empty value clears a list field. Empty items inside
// other input are kept: "a,,b" gives three and "a," gives two, and the caller's parser has to
// judge them.
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    if (s.empty()) return out;
    size_t start = 0;
    while (true) {
        size_t pos = s.find(sep, start);
        out.emplace_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    return out;
}

// The whole text must be a number in range: "12x" is refused by the check of *end, and an overflow
// by errno. Base 16 accepts an optional prefix, so "0x1F" and "1F" both give 31.
std::optional<int64_t> parseInteger(std::string_view v, int base = 10) {
    std::string s(v);
    if (s.empty()) return std::nullopt;
    if (base == 16 && (s.starts_with("0x") || s.starts_with("0X"))) s = s.substr(2);
    char *end = nullptr;
    // Cleared first because strtoll sets errno on overflow but does not reset it on success.
    errno = 0;
    long long n = std::strtoll(s.c_str(), &end, base);
    if (errno || !end || *end || end == s.c_str()) return std::nullopt;
    return n;
}

// Gives 1 or 0 for these words in either case, and nothing for other input, so "2" is not a flag.
std::optional<int64_t> parseFlag(std::string_view v) {
    std::string s = lower(v);
    if (s == "1" || s == "on" || s == "true" || s == "yes") return 1;
    if (s == "0" || s == "off" || s == "false" || s == "no") return 0;
    return std::nullopt;
}

// The code tables end with an entry whose name is null; the other loops over such tables rely on
// this too.
std::vector<std::string> keywordsOf(const nccCodeName *table) {
    std::vector<std::string> out;
    for (; table->name; ++table) out.emplace_back(table->name);
    return out;
}

// Ignores case, and the first entry that matches wins.
std::optional<int64_t> parseKeyword(const nccCodeName *table, std::string_view v) {
    std::string want = lower(v);
    for (; table->name; ++table)
        if (lower(table->name) == want) return table->code;
    return std::nullopt;
}

// Bytes from 0x80 up pass, so UTF-8 text is accepted. Without the cast they would be negative
// where char is signed and would count as control characters.
bool controlFree(std::string_view v) {
    return std::none_of(v.begin(), v.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::string oneOf(const std::vector<std::string> &kw) {
    std::string s;
    for (size_t i = 0; i < kw.size(); ++i) s += (i ? ", " : "") + kw[i];
    return s;
}

std::string statusMessage(int32_t status, const std::string &what) {
    // Large enough for the longest number: "error -2147483648: " is 19 characters and a
    // terminating zero.
    char buf[32];
    std::snprintf(buf, sizeof buf, "error %d: ", status);
    return buf + what;
}

// ---- builders ----------------------------------------------------------------

using TextAcc = std::span<char> (*)(Ref &);
using IntAcc = int64_t *(*)(Ref &);

// Builds a row for a char array in the structure. The accessor returns a span over the whole
// array, so the length limit follows the array's declared size and need not be given.
Def text(const char *el, Scope sc, Mask m, int64_t bit, TextAcc acc, bool secret = false, bool readOnly = false) {
    Def d{el, sc, m, bit, "text", secret, readOnly, {}, {}, {}};
    d.get = [acc](Ref &r) {
        auto f = acc(r);
        return json(boundedText(f.data(), f.size()));
    };
    d.set = [acc](Ref &r, std::string_view v) -> std::string {
        auto f = acc(r);
        // The >= keeps one byte for the terminating zero: an array of 65 bytes takes at most 64.
        if (v.size() >= f.size()) return "at most " + std::to_string(f.size() - 1) + " bytes";
        if (!controlFree(v)) return "control characters are not allowed";
        // Clearing the whole array first ends the new text with a zero and leaves no tail of a
        // longer old value.
        std::memset(f.data(), 0, f.size());
        std::memcpy(f.data(), v.data(), v.size());
        return "";
    };
    return d;
}

// Builds a row for an int64_t member. The limits include both ends and by default allow the full
// range; the kind decides between flag, decimal and hexadecimal input.
Def integer(const char *el, Scope sc, Mask m, int64_t bit, IntAcc acc, std::string kind = "number",
            int64_t lo = INT64_MIN, int64_t hi = INT64_MAX) {
    Def d{el, sc, m, bit, kind, false, false, {}, {}, {}};
    bool flag = kind == "flag";
    int base = kind == "hex number" ? 16 : 10;
    d.get = [acc](Ref &r) { return json(*acc(r)); };
    d.set = [acc, flag, base, lo, hi](Ref &r, std::string_view v) -> std::string {
        auto n = flag ? parseFlag(v) : parseInteger(v, base);
        if (!n) return flag ? "expected 0 or 1" : base == 16 ? "expected a hexadecimal number" : "expected a number";
        if (*n < lo || *n > hi) return "expected " + std::to_string(lo) + " to " + std::to_string(hi);
        *acc(r) = *n;
        return "";
    };
    return d;
}

// Builds a row for a number shown by name. The lambdas keep the table pointer, so the table must
// live as long as the program uses the row.
Def keyword(const char *el, Scope sc, Mask m, int64_t bit, IntAcc acc, const nccCodeName *table) {
    Def d{el, sc, m, bit, "keyword", false, false, keywordsOf(table), {}, {}};
    d.get = [acc, table](Ref &r) -> json {
        // A code the table does not know is shown as its number and not hidden; the setter,
        // however, takes only the table's names.
        const char *name = nccCodeToName(table, *acc(r));
        return name ? json(name) : json(*acc(r));
    };
    d.set = [acc, table](Ref &r, std::string_view v) -> std::string {
        auto code = parseKeyword(table, v);
        if (!code) return "expected one of " + oneOf(keywordsOf(table));
        *acc(r) = *code;
        return "";
    };
    return d;
}

// Extends text() with a check of the address form. The bit is left at 0 here, so the caller must
// set it right after adding the row, or the field would count as present in every interface.
Def address(const char *el, TextAcc acc) {
    Def d = text(el, Scope::IP, Mask::IP, 0, acc);
    d.kind = "IPv4 address";
    // The text setter is copied before it is replaced; the new one checks the form and then hands
    // the value to the copy, which checks the length and stores it.
    auto plain = d.set;
    d.set = [plain](Ref &r, std::string_view v) -> std::string {
        if (!IsValidIPAddress(std::string(v).c_str())) return "not a dotted-decimal IPv4 address";
        return plain(r, v);
    };
    return d;
}

std::string macText(const uint8_t *m) {
    // Six pairs of digits and five colons make 17 characters, plus the terminating zero.
    char t[18];
    std::snprintf(t, sizeof t, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

// Text with a comma is refused as well, which matters for bssid, whose value is not split into
// items first. The output may already be written when the result is false, so callers parse into a
// local array.
bool parseMac(std::string_view v, uint8_t out[6]) {
    std::string s(v);
    return MACStrToAddress(s.c_str(), out, ':') && s.find(',') == std::string::npos;
}

// ModeOfWepKey() judges the key; the size and format it reports are dropped, so setting a key
// leaves weplength and wepformat unchanged.
Def wepKey(const char *el, int64_t bit, TextAcc acc) {
    Def d = text(el, Scope::Radio, Mask::Radio, bit, acc, true);
    d.kind = "WEP key";
    auto plain = d.set;
    d.set = [plain](Ref &r, std::string_view v) -> std::string {
        std::string key(v);
        int64_t bits = 0, format = 0;
        // A nonzero status is an error, and the switch turns it into text that starts with its
        // number.
        if (int32_t st = ModeOfWepKey(key.c_str(), &bits, &format)) {
            switch (st) {
            case kStatusWEPLengthErr:
                return statusMessage(st, "a WEP key has 5 or 13 characters, or 10 or 26 hexadecimal digits");
            case kStatusWEPHexStringErr:
                return statusMessage(st, "a hexadecimal WEP key holds only 0-9 and A-F");
            default: return statusMessage(st, "a character WEP key holds only printable ASCII characters");
            }
        }
        return plain(r, v);
    };
    return d;
}

// Builds a row for a set of bits written as a list of names. Setting replaces the whole set: names
// with codes 1 and 4 store 5, whatever was there before, and an empty value stores 0.
Def masks(const char *el, uint64_t nccData80211::*member, int64_t bit, const nccCodeName *table) {
    Def d{el, Scope::Radio, Mask::Radio, bit, "list", false, false, keywordsOf(table), {}, {}};
    d.get = [member, table](Ref &r) {
        json a = json::array();
        uint64_t m = r.radio->*member;
        for (auto *t = table; t->name; ++t)
            if (m & uint64_t(t->code)) a.push_back(t->name);
        return a;
    };
    d.set = [member, table](Ref &r, std::string_view v) -> std::string {
        uint64_t m = 0;
        for (const auto &item : split(v, ',')) {
            auto code = parseKeyword(table, item);
            if (!code) return "'" + item + "' is not one of " + oneOf(keywordsOf(table));
            m |= uint64_t(*code);
        }
        r.radio->*member = m;
        return "";
    };
    return d;
}

// Both macros make lambdas without captures, which convert to the plain function pointers the
// builders take. The expression is evaluated at each call, not while the table is built, so null
// pointers in a Ref do no harm until a row is used.
#define TEXT_OF(expr) [](Ref & r) { return std::span<char>(expr); }
#define INT_OF(expr) [](Ref & r) -> int64_t * { return &(expr); }

// Builds the table in the order in which allFields() lists the fields. Where defs.back() is
// changed, that line must directly follow the row it completes.
std::vector<Def> buildDefs() {
    std::vector<Def> defs;
    const Scope M = Scope::Misc, I = Scope::Iface, R = Scope::Radio;

    // ---- misc ----
    defs.push_back(text("adminid", M, Mask::Misc, kMISC_AdminID, TEXT_OF(r.misc->szAdminID)));
    defs.push_back(text("pswd", M, Mask::Misc, kMISC_Pswd, TEXT_OF(r.misc->szPswd), true));
    {
        // One number carries both the version and the switch. By the formula in the message below,
        // 3 is version 2 with the switch on, and 5 is version 3 with it on.
        Def d{"pswdon", M, Mask::Misc, kMISC_PswdOn, "number", false, false, {}, {}, {}};
        d.get = [](Ref &r) { return json(NCC_PSWDON_VALUE(r.misc->pswdVersion, r.misc->bPswdOn)); };
        d.set = [](Ref &r, std::string_view v) -> std::string {
            auto n = parseInteger(v);
            if (!n || *n < 0 || *n > 5) return "expected 0 to 5 (2 x (version - 1) + on)";
            r.misc->pswdVersion = NCC_PSWDON_VERSION(*n);
            r.misc->bPswdOn = NCC_PSWDON_ON(*n);
            return "";
        };
        defs.push_back(d);
    }
    defs.push_back(text("firmver", M, Mask::Misc, kMISC_FirmVer, TEXT_OF(r.misc->szFirmVer), false, true));
    defs.push_back(integer("extmode", M, Mask::Misc, kMISC_ExtMode, INT_OF(r.misc->lExtMode), "hex number"));
    defs.push_back(integer("macfilteron", M, Mask::Misc, kMISC_MACFilterOn, INT_OF(r.misc->bMACFilterOn), "flag"));
    {
        Def d{"macfilter", M, Mask::Misc, kMISC_MACFilter, "MAC list", false, false, {}, {}, {}};
        d.get = [](Ref &r) {
            json a = json::array();
            static const uint8_t zero[6] = {};
            // The array has no count; the first all-zero address ends the list.
            for (const auto &e : r.misc->MACFilter) {
                if (!std::memcmp(e.mac, zero, 6)) break;
                a.push_back(macText(e.mac));
            }
            return a;
        };
        d.set = [](Ref &r, std::string_view v) -> std::string {
            auto items = split(v, ',');
            if (items.size() > kNCCMACFilterMax) return "at most 100 MAC addresses";
            // Filled in a zeroed local array and copied whole, so the unused entries end the list
            // and a bad item leaves the old filter untouched.
            nccMACEntry list[kNCCMACFilterMax] = {};
            for (size_t i = 0; i < items.size(); ++i)
                if (!parseMac(items[i], list[i].mac)) return "'" + items[i] + "' is not a MAC address (aa:bb:cc:dd:ee:ff)";
            std::memcpy(r.misc->MACFilter, list, sizeof list);
            return "";
        };
        defs.push_back(d);
    }
    defs.push_back(integer("ipfilteron", M, Mask::Misc, kMISC_IPFilterOn, INT_OF(r.misc->bIPFilterOn), "flag"));
    {
        Def d{"ipfilter", M, Mask::Misc, kMISC_IPFilter, "IP range list", false, false, {}, {}, {}};
        d.get = [](Ref &r) {
            json a = json::array();
            for (const auto &e : r.misc->IPFilter) {
                // As with the MAC filter, an entry that is zero at both ends marks the end of the
                // list.
                if (!e.from_addr && !e.to_addr) break;
                char t[kIPRangeStrSize] = {};
                IPAddressRangeToStr(uint32_t(e.from_addr), uint32_t(e.to_addr), t);
                a.push_back(t);
            }
            return a;
        };
        d.set = [](Ref &r, std::string_view v) -> std::string {
            auto items = split(v, ',');
            if (items.size() > kNCCIPFilterMax) return "at most 50 address ranges";
            nccIPRangeEntry list[kNCCIPFilterMax] = {};
            for (size_t i = 0; i < items.size(); ++i) {
                // An item is one address or two joined by a dash. With one, the comma expression
                // copies it to the upper end and yields true, so a single address is stored as a
                // range of one.
                auto ends = split(items[i], '-');
                uint32_t from = 0, to = 0;
                bool ok = ends.size() <= 2 && !ends.empty() && ubInetStringToHost(ends[0].c_str(), &from) == 0 &&
                          (ends.size() == 1 ? (to = from, true) : ubInetStringToHost(ends[1].c_str(), &to) == 0);
                // Besides malformed input, a range that runs backwards or starts at zero is
                // refused; an entry of zeros would end the list when it is read back.
                if (!ok || to < from || !from) return "'" + items[i] + "' is not an address or a range a.b.c.d-e.f.g.h";
                list[i] = {from, to};
            }
            std::memcpy(r.misc->IPFilter, list, sizeof list);
            return "";
        };
        defs.push_back(d);
    }
    defs.push_back(integer("firmLANupdate", M, Mask::Misc, kMISC_FirmLANUpdate, INT_OF(r.misc->bFirmLANUpdate), "flag"));
    defs.push_back(integer("firmUSBupdate", M, Mask::Misc, kMISC_FirmUSBUpdate, INT_OF(r.misc->bFirmUSBUpdate), "flag"));
    defs.push_back(integer("maxNUM", M, Mask::Misc, kMISC_FilterMaxNUM, INT_OF(r.misc->lFilterMaxNUM), "number", 0, 50));
    defs.push_back(integer("SMBon", M, Mask::Misc, kMISC_SMBon, INT_OF(r.misc->lSMBon)));
    defs.push_back(integer("enableLAN", M, Mask::Misc, kMISC_EnableLAN, INT_OF(r.misc->lEnableLAN)));

    // ---- interface sections ----
    {
        // Has no presence bit, so every interface that is shown has its ID. The setter fills the
        // row; setField() already refuses on the read-only flag.
        Def d{"ID", I, Mask::Iface, 0, "text", false, true, {}, {}, {}};
        d.get = [](Ref &r) { return json(boundedText(r.szID, 256)); };
        d.set = [](Ref &, std::string_view) -> std::string { return "the interface ID cannot be changed"; };
        defs.push_back(d);
    }
    defs.push_back(integer("ifenable", I, Mask::Iface, kIF_IFEnable, INT_OF(*r.bIFEnable), "flag"));
    // This row dereferences a pointer that is null for USB, so applies() must rule that section
    // out before the row is used.
    defs.push_back(integer("linkactive", I, Mask::Iface, kIF_LinkActive, INT_OF(*r.bLinkActive), "flag"));
    defs.back().readOnly = true;
    {
        // The name is held as 64 units of 16 bits, which neither text() nor integer() can reach,
        // so the row is written out in full.
        Def d{"friendlyname", I, Mask::Iface, kIF_FriendlyName, "text", false, false, {}, {}, {}};
        d.get = [](Ref &r) {
            char out[256] = {};
            size_t n = 0;
            while (n < 64 && r.friendly[n]) ++n;
            // n stops at 64 even if no zero unit is found. As UTF-8, 64 units need at most 192
            // bytes, so the buffer of 256 is enough.
            uniCodeToCstr(r.friendly, n, out, sizeof out);
            return json(std::string(out));
        };
        d.set = [](Ref &r, std::string_view v) -> std::string {
            std::string s(v);
            uint16_t units[256];
            uint32_t n = 0;
            // The size is tested before the conversion: each UTF-8 byte gives at most one unit, so
            // 255 bytes fit the 256 units.
            if (s.size() > 255 || cstrToUniCode(s.c_str(), units, &n) != 0) return "not valid UTF-8 text";
            // Counted in 16-bit units, so a character outside the basic plane uses two. One unit
            // of the 64 stays zero as the end.
            if (n > 63) return "at most 63 characters";
            std::memset(r.friendly, 0, 128);
            std::memcpy(r.friendly, units, n * 2);
            return "";
        };
        defs.push_back(d);
    }
    defs.push_back(keyword("ipmode", Scope::IP, Mask::IP, kIP_IPMode, INT_OF(r.ip->lIPMode), kNCCIPModeCodes));
    defs.push_back(address("ipaddress", TEXT_OF(r.ip->szIPAddr)));
    defs.back().bit = kIP_IPAddr;
    {
        Def d = text("hwaddress", Scope::IP, Mask::IP, kIP_HWAddr, TEXT_OF(r.ip->szHWAddr), false, true);
        d.kind = "MAC address";
        defs.push_back(d);
    }
    defs.push_back(address("submask", TEXT_OF(r.ip->szSubMask)));
    defs.back().bit = kIP_SubMask;
    defs.push_back(address("gateway", TEXT_OF(r.ip->szGateWay)));
    defs.back().bit = kIP_GateWay;

    // ---- 802.11 ----
    const Mask R1 = Mask::Radio, R2 = Mask::Radio2;
    defs.push_back(keyword("IFtype", R, R1, k80211_IFtype, INT_OF(r.radio->lIFtype), kNCCIFtypeCodes));
    defs.push_back(keyword("wlmode", R, R1, k80211_WLMode, INT_OF(r.radio->lWLMode), kNCCWLModeCodes));
    {
        // Not built with text(), because the limit is 32 bytes whatever the array's size, an empty
        // name is refused, and control bytes are allowed, since an SSID may hold any bytes.
        Def d{"ssid", R, R1, k80211_SSID, "text", false, false, {}, {}, {}};
        d.get = [](Ref &r) { return json(boundedText(r.radio->szSSID, sizeof r.radio->szSSID)); };
        d.set = [](Ref &r, std::string_view v) -> std::string {
            if (v.empty() || v.size() > 32) return "an SSID has 1 to 32 bytes";
            std::memset(r.radio->szSSID, 0, sizeof r.radio->szSSID);
            std::memcpy(r.radio->szSSID, v.data(), v.size());
            return "";
        };
        defs.push_back(d);
    }
    defs.push_back(integer("ch", R, R1, k80211_Ch, INT_OF(r.radio->lCh), "number", 0, 255));
    defs.push_back(integer("wepon", R, R1, k80211_WEPOn, INT_OF(r.radio->bWEPOn), "flag"));
    defs.push_back(integer("weplength", R, R1, k80211_WEPLength, INT_OF(r.radio->lWEPLength)));
    defs.push_back(wepKey("wep1", k80211_WEP1, TEXT_OF(r.radio->szWEP1)));
    defs.push_back(wepKey("wep2", k80211_WEP2, TEXT_OF(r.radio->szWEP2)));
    defs.push_back(wepKey("wep3", k80211_WEP3, TEXT_OF(r.radio->szWEP3)));
    defs.push_back(wepKey("wep4", k80211_WEP4, TEXT_OF(r.radio->szWEP4)));
    defs.push_back(integer("wepid", R, R1, k80211_WEPID, INT_OF(r.radio->lWEPID), "number", 1, 4));
    defs.push_back(keyword("auth", R, R1, k80211_Auth, INT_OF(r.radio->lAuth), kNCCAuthCodes));
    defs.push_back(keyword("wepformat", R, R1, k80211_WEPFormat, INT_OF(r.radio->lWEPFormat), kNCCWEPFormatCodes));
    defs.push_back(integer("pwrmng", R, R1, k80211_PwrMng, INT_OF(r.radio->bPwrMng), "flag"));
    defs.push_back(integer("rts", R, R1, k80211_RTS, INT_OF(r.radio->lRTS), "hex number"));
    defs.push_back(keyword("preamble", R, R1, k80211_Preamble, INT_OF(r.radio->lPreamble), kNCCPreambleCodes));
    defs.push_back(integer("frag", R, R1, k80211_Frag, INT_OF(r.radio->lFrag)));
    defs.push_back(integer("bcnint", R, R1, k80211_BcnInt, INT_OF(r.radio->lBcnInt)));
    defs.push_back(integer("datalen", R, R1, k80211_DataLen, INT_OF(r.radio->lDataLen)));
    defs.push_back(masks("brate", &nccData80211::BRate, k80211_BRate, kNCCBRateBits));
    defs.push_back(masks("rate", &nccData80211::Rate, k80211_Rate, kNCCRateBits));
    defs.push_back(masks("domain", &nccData80211::Domain, k80211_Domain, kNCCDomainBits));
    defs.push_back(integer("wpaon", R, R1, k80211_WPAOn, INT_OF(r.radio->bWPAOn), "flag"));
    defs.push_back(keyword("wpamode", R, R1, k80211_WPAMode, INT_OF(r.radio->lWPAMode), kNCCWPAModeCodes));
    defs.push_back(keyword("wpa_encrypt", R, R1, k80211_WPA_Encrypt, INT_OF(r.radio->lWPA_Encrypt), kNCCWPAEncryptCodes));
    {
        // Takes either form of key: 8 to 63 printable ASCII characters, or exactly 64 hexadecimal
        // digits. A text of 64 characters with one that is not hexadecimal fails both tests.
        Def d = text("wpa_psk", R, R1, k80211_WPA_PSK, TEXT_OF(r.radio->szWPA_PSK), true);
        d.kind = "WPA key";
        auto plain = d.set;
        d.set = [plain](Ref &r, std::string_view v) -> std::string {
            bool hex64 = v.size() == 64 && IsHexString(std::string(v).c_str());
            bool phrase = v.size() >= 8 && v.size() <= 63 &&
                          std::all_of(v.begin(), v.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
            if (!hex64 && !phrase)
                return statusMessage(kStatusParamErr,
                                     "a WPA key is a pass phrase of 8 to 63 printable characters or 64 hexadecimal digits");
            return plain(r, v);
        };
        defs.push_back(d);
    }
    defs.push_back(text("wpa_1xuser", R, R1, k80211_WPA_1xUser, TEXT_OF(r.radio->szWPA_1xUser)));
    defs.push_back(text("wpa_1xpswd", R, R1, k80211_WPA_1xPswd, TEXT_OF(r.radio->szWPA_1xPswd), true));
    defs.push_back(text("wpa_1xserver", R, R1, k80211_WPA_1xServer, TEXT_OF(r.radio->szWPA_1xServer)));
    defs.push_back(keyword("wpa_1xauth", R, R1, k80211_WPA_1xAuth, INT_OF(r.radio->lWPA_1xAuth), kNCCWPA1xAuthCodes));
    defs.push_back(keyword("wpa_1xencrypt", R, R1, k80211_WPA_1xEncrypt, INT_OF(r.radio->lWPA_1xEncrypt), kNCCWPA1xEncryptCodes));
    defs.push_back(keyword("svrmatch", R, R1, k80211_SvrMatch, INT_OF(r.radio->lSvrMatch), kNCCSvrMatchCodes));
    // From here on the rows use Radio2, since their bits belong to lEnable2. With the other mask
    // the same bit would be tested in the wrong word.
    defs.push_back(integer("wpa_cli_inst", R, R2, k80211b_ClientInst, INT_OF(r.radio->bWPA_ClientInst), "flag"));
    defs.push_back(integer("wpa_ca_inst", R, R2, k80211b_CAInst, INT_OF(r.radio->bWPA_CAInst), "flag"));
    defs.push_back(integer("wpa_cert_size", R, R2, k80211b_CertSize, INT_OF(r.radio->lWPA_CertSize)));
    defs.back().readOnly = true;
    defs.push_back(text("wpa_cli_cert_pswd", R, R2, k80211b_CliCertPswd, TEXT_OF(r.radio->szWPA_CliCert_Pswd), true));
    defs.push_back(integer("wpa2on", R, R2, k80211b_WPA2On, INT_OF(r.radio->bWPA2On), "flag"));
    {
        // Written out because keyword() works through an int64_t pointer, while this value is
        // narrowed to int8_t when stored.
        Def d{"wpa2_encrypt", R, R2, k80211b_WPA2_Encrypt, "keyword", false, false, keywordsOf(kNCCWPAEncryptCodes), {}, {}};
        d.get = [](Ref &r) -> json {
            const char *name = nccCodeToName(kNCCWPAEncryptCodes, r.radio->lWPA2_Encrypt);
            return name ? json(name) : json(r.radio->lWPA2_Encrypt);
        };
        d.set = [](Ref &r, std::string_view v) -> std::string {
            auto code = parseKeyword(kNCCWPAEncryptCodes, v);
            if (!code) return "expected one of " + oneOf(keywordsOf(kNCCWPAEncryptCodes));
            r.radio->lWPA2_Encrypt = int8_t(*code);
            return "";
        };
        defs.push_back(d);
    }
    defs.push_back(integer("setbssidenable", R, R2, k80211b_Setbssidenable, INT_OF(r.radio->bSetbssidenable), "flag"));
    {
        Def d{"bssid", R, R2, k80211b_BSSID, "MAC address", false, false, {}, {}, {}};
        d.get = [](Ref &r) { return json(macText(r.radio->BSSID)); };
        d.set = [](Ref &r, std::string_view v) -> std::string {
            uint8_t mac[6];
            // Parsed into a local array first, so a malformed address does not disturb the stored
            // one.
            if (!parseMac(v, mac)) return "not a MAC address (aa:bb:cc:dd:ee:ff)";
            std::memset(r.radio->BSSID, 0, sizeof r.radio->BSSID);
            std::memcpy(r.radio->BSSID, mac, 6);
            return "";
        };
        defs.push_back(d);
    }
    defs.push_back(integer("mixon", R, R2, k80211b_MixOn, INT_OF(r.radio->bMixOn), "flag"));
    defs.push_back(keyword("mixmode_encrypt", R, R2, k80211b_MixMode_Encrypt, INT_OF(r.radio->lMixMode_Encrypt), kNCCMixModeEncryptCodes));
    return defs;
}

const std::vector<Def> &defs() {
    // Built at the first call and then shared; the language makes this initialisation happen once
    // even with several threads.
    static const std::vector<Def> d = buildDefs();
    return d;
}

// Sets the order in which sections are listed and searched. A section missing here could not be
// named, listed or shown.
constexpr Section kSections[] = {Section::Misc, Section::Wireless, Section::Wired,
                                 Section::Usb, Section::WirelessAP, Section::WirelessWFD};

// Collects pointers into p for one section; what the section lacks stays null. They are valid
// while p lives.
template <typename Param>
Ref refOf(Param &p, Section s) {
    // Lets one function serve both const and writable configurations. A Ref made from a const one
    // must be used with getters alone.
    auto &np = const_cast<nccParam &>(p);
    Ref r;
    // Generic, as the wireless, wired and USB sections are different types that share these
    // members.
    auto iface = [&r](auto &sec) {
        r.lEnable = &sec.lEnable;
        r.szID = sec.szID;
        r.bIFEnable = &sec.bIFEnable;
    };
    auto wireless = [&](nccDataWIRELESS &w) {
        iface(w);
        r.bLinkActive = &w.bLinkActive;
        r.friendly = w.wsFriendlyName;
        r.ip = &w.dataIP;
        r.radio = &w.data80211;
    };
    switch (s) {
    case Section::Misc: r.misc = &np.dataMISC; r.lEnable = &np.dataMISC.lEnable; break;
    case Section::Wireless: wireless(np.dataWIRELESS); break;
    case Section::WirelessAP: wireless(np.dataWIRELESSAP); break;
    case Section::WirelessWFD: wireless(np.dataWIRELESSWFD); break;
    case Section::Wired:
        iface(np.dataWIRED);
        r.bLinkActive = &np.dataWIRED.bLinkActive;
        r.friendly = np.dataWIRED.wsFriendlyName;
        r.ip = &np.dataWIRED.dataIP;
        break;
    // USB sets only the common pointers, so link state, friendly name, IP and radio remain null.
    case Section::Usb: iface(np.dataUSB); break;
    }
    return r;
}

// Decides whether a row fits a section, and so keeps getters, setters and maskWord() away from
// null pointers. Call it before any of them.
bool applies(const Def &d, Section s, const Ref &r) {
    if (s == Section::Misc) return d.scope == Scope::Misc;
    if (d.scope == Scope::Misc) return false;
    if (d.scope == Scope::Radio && !r.radio) return false;
    if (d.scope == Scope::IP && !r.ip) return false;
    // These two belong to the interface part but are missing for USB, so they are tested by name.
    if (d.scope == Scope::Iface && std::string_view(d.element) == "linkactive" && !r.bLinkActive) return false;
    if (d.scope == Scope::Iface && std::string_view(d.element) == "friendlyname" && !r.friendly) return false;
    return true;
}

// Expects that applies() has accepted the row, since it follows the ip and radio pointers without
// a test.
int64_t maskWord(const Def &d, const Ref &r) {
    switch (d.mask) {
    case Mask::Misc:
    case Mask::Iface: return *r.lEnable;
    case Mask::IP: return r.ip->lEnable;
    case Mask::Radio: return r.radio->lEnable;
    case Mask::Radio2: return r.radio->lEnable2;
    }
    return 0;
}

}  // namespace

std::string sectionName(Section s) {
    switch (s) {
    case Section::Misc: return "misc";
    case Section::Wireless: return "wireless";
    case Section::Wired: return "wired";
    case Section::Usb: return "usb";
    case Section::WirelessAP: return "wireless-ap";
    case Section::WirelessWFD: return "wireless-wfd";
    }
    return "";
}

// Splits at the first dot and checks the section alone, with exact case. An unknown field such as
// "wired.nosuch" passes here and is reported by setField().
std::optional<FieldName> parseFieldName(std::string_view text) {
    size_t dot = text.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string_view sec = text.substr(0, dot);
    for (Section s : kSections)
        if (sectionName(s) == sec) return FieldName{s, std::string(text.substr(dot + 1))};
    return std::nullopt;
}

std::vector<FieldInfo> allFields() {
    std::vector<FieldInfo> out;
    // Serves to give refOf() real addresses, so that applies() can see which parts a section has;
    // no field is read from it. USB, for example, lists just ID and ifenable.
    nccParam probe{};
    for (Section s : kSections) {
        Ref r = refOf(probe, s);
        for (const Def &d : defs())
            if (applies(d, s, r))
                out.push_back({sectionName(s) + "." + d.element, d.secret, d.readOnly, d.kind, d.keywords});
    }
    return out;
}

// Returns an empty string when the value is stored, otherwise a message for the user. It changes
// the value alone; marking the field as present in the presence words is not done here.
std::string setField(nccParam &param, const FieldName &field, std::string_view value) {
    Ref r = refOf(param, field.section);
    for (const Def &d : defs()) {
        // A field that exists elsewhere but not in this section is skipped too, so "usb.ssid" ends
        // as an unknown field.
        if (field.element != d.element || !applies(d, field.section, r)) continue;
        if (d.readOnly) return "'" + sectionName(field.section) + "." + field.element + "' is read-only";
        // The misc test must come first: that section has no ID, and its pointer is null.
        if (field.section != Section::Misc && !r.szID[0])
            return "the printer has no " + sectionName(field.section) + " interface";
        return d.set(r, value);
    }
    return "unknown field '" + sectionName(field.section) + "." + field.element + "'";
}

// Leaves out interfaces with an empty ID, fields that do not fit the section, and fields whose
// presence bit is clear. A missing name therefore means the value was not marked as present, not
// that it is zero.
json paramToJson(const nccParam &param, bool showSecrets) {
    json out = json::object();
    for (Section s : kSections) {
        Ref r = refOf(param, s);
        if (s != Section::Misc && !r.szID[0]) continue;
        json sec = json::object();
        for (const Def &d : defs()) {
            if (!applies(d, s, r)) continue;
            // A row without a bit is accepted first; for the others the bit is looked up in the
            // word the row names.
            bool present = d.bit == 0 || (maskWord(d, r) & d.bit);
            if (!present) continue;
            json v = d.get(r);
            // An empty secret stays empty, so a reader can tell that no key is set without seeing
            // one that is.
            if (d.secret && !showSecrets && v.is_string() && !v.get<std::string>().empty()) v = kMasked;
            sec[d.element] = v;
        }
        out[sectionName(s)] = sec;
    }
    return out;
}

namespace {

// Lists the accepted values, ending at -1 or after n entries if the array is full: {1, -1} gives
// [1] and {0, 1} gives [0, 1]. With a table, codes are named where possible and otherwise kept as
// numbers.
json list8(const int8_t *l, size_t n, const nccCodeName *table = nullptr) {
    json a = json::array();
    for (size_t i = 0; i < n && l[i] != -1; ++i) {
        const char *name = table ? nccCodeToName(table, l[i]) : nullptr;
        if (name)
            a.push_back(name);
        else
            a.push_back(int(l[i]));
    }
    return a;
}

json list64(const int64_t *l, size_t n) {
    json a = json::array();
    for (size_t i = 0; i < n && l[i] != -1; ++i) a.push_back(l[i]);
    return a;
}

// Applies the same test as the getter in masks(), so accepted and current values carry the same
// names.
json bits(uint64_t m, const nccCodeName *table) {
    json a = json::array();
    for (; table->name; ++table)
        if (m & uint64_t(table->code)) a.push_back(table->name);
    return a;
}

// Uses the element names of the field table as keys, so a field's accepted values can be looked up
// under the name used to set it. The counts passed are the most entries read from each array, and
// a new field must be added here by hand.
json wirelessRange(const nccRangeWIRELESS &w) {
    const nccRange80211 &r = w.range80211;
    json j;
    j["ID"] = boundedText(w.szID, sizeof w.szID);
    j["ifenable"] = list8(w.IFEnable, 2);
    j["ipmode"] = list8(w.rangeIP.IPMode, 8, kNCCIPModeCodes);
    j["wlmode"] = list8(r.WLMode, 8, kNCCWLModeCodes);
    j["ch"] = list8(r.Ch, 32);
    j["wepon"] = list8(r.WEPOn, 2);
    j["wepid"] = list8(r.WEPID, 8);
    j["weplength"] = list64(r.WEPLength, 8);
    j["auth"] = list8(r.WEPAuth, 8, kNCCAuthCodes);
    j["wepformat"] = list8(r.WEPFormat, 4, kNCCWEPFormatCodes);
    j["pwrmng"] = list8(r.PwrMng, 2);
    j["rts"] = list64(r.RTS, 2);
    j["preamble"] = list8(r.Preamble, 4, kNCCPreambleCodes);
    j["frag"] = list64(r.Frag, 2);
    j["bcnint"] = list64(r.BcnInt, 2);
    j["datalen"] = list64(r.DataLen, 2);
    j["brate"] = bits(r.BRate, kNCCBRateBits);
    j["rate"] = bits(r.Rate, kNCCRateBits);
    j["domain"] = bits(r.Domain, kNCCDomainBits);
    j["wpaon"] = list8(r.WPAOn, 2);
    j["wpamode"] = list8(r.WPAMode, 4, kNCCWPAModeCodes);
    j["wpa_encrypt"] = list8(r.WPA_Encrypt, 4, kNCCWPAEncryptCodes);
    j["wpa_1xauth"] = list8(r.WPA_1xAuth, 8, kNCCWPA1xAuthCodes);
    j["wpa_1xencrypt"] = list8(r.WPA_1xEncrypt, 4, kNCCWPA1xEncryptCodes);
    j["svrmatch"] = list8(r.SvrMatch, 2, kNCCSvrMatchCodes);
    j["wpa_cli_inst"] = list8(r.WPA_ClientInst, 2);
    j["wpa_ca_inst"] = list8(r.WPA_CAInst, 2);
    j["wpa2on"] = list8(r.WPA2On, 2);
    j["wpa2_encrypt"] = list8(r.WPA2_Encrypt, 4, kNCCWPAEncryptCodes);
    j["setbssidenable"] = list8(r.Setbssidenable, 2);
    j["mixon"] = list8(r.MixOn, 2);
    j["mixmode_encrypt"] = list8(r.MixMode_Encrypt, 6, kNCCMixModeEncryptCodes);
    return j;
}

}  // namespace

// The misc part is present in every result; an interface appears only if the printer gave it an
// ID, the same rule as in paramToJson().
json rangeToJson(const nccRange &r) {
    json out;
    out["misc"] = {{"pswdon", list8(r.PswdOn, 2)},   {"macfilteron", list8(r.MACFilterOn, 2)},
                   {"ipfilteron", list8(r.IPFilterOn, 2)}, {"SMBon", list8(r.SMBon, 4)},
                   {"enableLAN", list8(r.EnableLAN, 4)}};
    if (r.rangeWIRELESS.szID[0]) out["wireless"] = wirelessRange(r.rangeWIRELESS);
    if (r.rangeWIRED.szID[0])
        out["wired"] = {{"ID", boundedText(r.rangeWIRED.szID, 256)},
                        {"ifenable", list8(r.rangeWIRED.IFEnable, 2)},
                        {"ipmode", list8(r.rangeWIRED.rangeIP.IPMode, 8, kNCCIPModeCodes)}};
    if (r.rangeUSB.szID[0])
        out["usb"] = {{"ID", boundedText(r.rangeUSB.szID, 256)}, {"ifenable", list8(r.rangeUSB.IFEnable, 2)}};
    if (r.rangeWIRELESSAP.szID[0]) out["wireless-ap"] = wirelessRange(r.rangeWIRELESSAP);
    if (r.rangeWIRELESSWFD.szID[0]) out["wireless-wfd"] = wirelessRange(r.rangeWIRELESSWFD);
    return out;
}

// Copies the items whose bit is set in lEnable, so a missing key means not reported, and the
// object is empty if nothing was.
json statusToJson(const nccStatus &s) {
    json out = json::object();
    if (s.lEnable & kStatus_Model) out["model"] = boundedText(s.szModel, sizeof s.szModel);
    if (s.lEnable & kStatus_Status) out["status"] = s.lStatus;
    if (s.lEnable & kStatus_Setup) out["setup"] = s.bSetup;
    if (s.lEnable & kStatus_SigLvl) out["siglvl"] = s.lSigLvl;
    if (s.lEnable & kStatus_TxLvl) out["txlvl"] = s.lTxLvl;
    return out;
}

// Expects two levels, sections that hold fields. A first pass finds the longest "section.field"
// name and a second prints the lines with the values aligned two spaces after it.
std::string jsonToLines(const json &sections) {
    std::ostringstream out;
    size_t width = 0;
    for (auto &[sec, fields] : sections.items())
        for (auto &[name, v] : fields.items()) width = std::max(width, sec.size() + 1 + name.size());
    for (auto &[sec, fields] : sections.items()) {
        for (auto &[name, v] : fields.items()) {
            if (v.is_array() && v.empty()) continue;  // nothing offered
            std::string key = sec + "." + name;
            std::string value;
            // Strings are printed without JSON quotes and lists are joined with commas, the form
            // the list setters split again; other values are printed as JSON writes them.
            if (v.is_string())
                value = v.get<std::string>();
            else if (v.is_array()) {
                for (size_t i = 0; i < v.size(); ++i)
                    value += (i ? "," : "") + (v[i].is_string() ? v[i].get<std::string>() : v[i].dump());
            } else
                value = v.dump();
            // The width is at least as long as each key, so the subtraction cannot wrap. If the
            // longest name has 16 characters, one of 9 gets 9 spaces and values start after 18.
            out << key << std::string(width + 2 - key.size(), ' ') << qx::safeText(value) << "\n";
        }
    }
    return out.str();
}

}  // namespace qxcli
