// SPDX-License-Identifier: Apache-2.0
// Current-settings document -> nccParam.
#include <qxnet/constants.h>

#include "foundation/log.h"
#include "tagdoc/encode.h"
#include "tagdoc/fused.h"
#include "tagdoc/mappings.h"
#include "tagdoc/names.h"

#include <memory>
#include <new>

namespace qx::tagdoc {

namespace {

// Reads a settings document element by element into a zeroed nccParam inside CurrentReader and
// copies it to the caller when the walk has succeeded. element() takes from a table where a name
// must stand, compares that with the latest param_set, 802.11 or IP element, and passes the value
// to the handler for that place. Most handlers store the value and set a presence bit, by which a
// zero that was sent differs from a setting that was not. The latest ID decides which wireless,
// wired or USB record a section fills. WEP keys are finished after the walk, since their format
// may come after them.
constexpr uint64_t kNone = ~uint64_t(0);
enum class Kind { None, Wireless, Wired, USB };

// Value forms ----------------------------------------------------------------------

[[gnu::always_inline]] inline bool number(const Element &e, int base, int64_t *out) {
    return base == 10 ? parseDecimal(e.value, e.valueLength, out)
                      : parseLong(e.value, e.value + e.valueLength, base, out, nullptr);
}
// Takes the numbers 0 and 1 and refuses others. *out is written on success only, so a bad value
// leaves the field as it was.
[[gnu::always_inline]] inline bool flag(const Element &e, int64_t *out) {
    int64_t v;
    if (!number(e, 10, &v) || (v != 0 && v != 1)) return false;
    *out = v;
    return true;
}
template <size_t N>
bool keyword(const Element &e, const Keyword (&table)[N], int64_t *out) {
    return keywordCode(table, e.value, e.valueLength, out);
}
// Hex text decoded into a field of `capacity` bytes (terminated).
bool hexText(const Element &e, char *field, uint64_t capacity) { return hexRunToText(e.value, e.valueLength, field, capacity) >= 0; }
bool copyText(const Element &e, char *field, uint64_t capacity) {
    // >= and not >, because the terminator needs a byte: a field of 32 takes 31 characters.
    if (e.valueLength >= capacity) return false;
    std::memcpy(field, e.value, e.valueLength);
    field[e.valueLength] = 0;
    return true;
}
// The address is parsed and printed again, so the field holds addr2str's form and not the text as
// sent. 16 bytes hold the longest dotted address, 15 characters, and the terminator.
bool address(const Element &e, char *field) {
    uint32_t a;
    if (!parseAddr(e.value, e.valueLength, &a)) return false;
    addr2str(a, field, 16);
    return true;
}
// As with address(), the stored text is mac2str's form. The field has to offer 32 bytes.
bool macText(const Element &e, char *field) {
    uint8_t mac[6] = {};
    if (!parseMac(e.value, e.valueLength, mac, ':')) return false;
    mac2str(mac, field, 32, ':');
    return true;
}

// Splits s[0..len) at commas; fn(item, itemLength) -> bool. An empty value
// has no item.
template <class F>
bool eachItem(const char *s, uint64_t len, F &&fn) {
    // A final comma is not dropped here: "a," calls fn with "a" and then with an empty item.
    // rateList removes that comma before the call.
    if (len == 0) return true;
    uint64_t i = 0;
    for (;;) {
        uint64_t j = i;
        while (j < len && s[j] != ',') ++j;
        if (!fn(s + i, j - i)) return false;
        if (j == len) return true;
        i = j + 1;
    }
}

bool macList(const Element &e, nccDataMISC *m) {
    uint64_t n = 0;
    bool ok = eachItem(e.value, e.valueLength, [&](const char *s, uint64_t l) {
        // More entries than the array holds fail the element; the list is not cut.
        if (n >= kNCCMACFilterMax) return false;
        uint8_t mac[6] = {};
        if (!parseMac(s, l, mac, ':')) return false;
        std::memcpy(m->MACFilter[n++].mac, mac, 6);
        return true;
    });
    if (!ok) return false;
    // An all-zero entry ends a list that does not fill the array; a full list has no such mark. An
    // empty value gives n = 0, so the first entry is zeroed and the filter is emptied.
    if (n < kNCCMACFilterMax) std::memset(m->MACFilter[n].mac, 0, 6);
    return true;
}

bool ipList(const Element &e, nccDataMISC *m) {
    uint64_t n = 0;
    bool ok = eachItem(e.value, e.valueLength, [&](const char *s, uint64_t l) {
        if (n >= kNCCIPFilterMax) return false;
        // The search is bounded by l because the item is not terminated, and a colon in the next
        // item must not be found.
        const char *colon = static_cast<const char *>(std::memchr(s, ':', l));
        uint32_t from, to;
        if (colon) {
            if (!parseAddr(s, uint64_t(colon - s), &from)) return false;
            // The second address has what is left after the colon: in an item of 21 characters
            // with the colon at offset 10, that is 21 - 10 - 1 = 10.
            if (!parseAddr(colon + 1, l - uint64_t(colon - s) - 1, &to)) return false;
            if (to < from) return false;
        } else {
            // A single address is kept as a range that starts and ends with it, so users of the
            // list have one form to handle.
            if (!parseAddr(s, l, &from)) return false;
            to = from;
        }
        m->IPFilter[n].from_addr = from;
        m->IPFilter[n].to_addr = to;
        ++n;
        return true;
    });
    if (!ok) return false;
    // A 0-0 range ends the list when there is room for it, in the same way as the zero entry in
    // macList.
    if (n < kNCCIPFilterMax) m->IPFilter[n] = nccIPRangeEntry{0, 0};
    return true;
}

// Rate list: items separated by ",", a final "," allowed, no empty item between.
bool rateList(const Element &e, const nccCodeName *table, uint64_t *mask) {
    // m starts at 0, so a repeated element replaces the earlier mask. The capability reader's
    // rateMask adds to it instead.
    uint64_t m = 0, len = e.valueLength;
    if (len && e.value[len - 1] == ',') --len;
    if (len == 0) return false;
    bool ok = eachItem(e.value, len, [&](const char *s, uint64_t l) {
        int64_t bit;
        if (!keywordCode(table, s, l, &bit)) return false;
        m |= uint64_t(bit);
        return true;
    });
    if (!ok) return false;
    *mask = m;
    return true;
}

}  // namespace

// Domain list: hex numbers each followed by "," or the end; known codes set
// their bits, other numbers are passed over.
bool domainList(const char *s, uint64_t len, uint64_t *mask, bool accumulate) {
    // The capability reader accumulates over several elements; the settings reader starts afresh
    // with each one.
    uint64_t m = accumulate ? *mask : 0;
    uint64_t i = 0;
    while (i < len) {
        uint64_t v = 0, start = i;
        int d;
        while (i < len && (d = hexDigit(s[i])) >= 0) {
            // Digits are still consumed after v reaches 0x1000 but no longer added, so v stays
            // within 0xFFFF however long the number is: "12345" stops at 0x1234.
            if (v < 0x1000) v = v * 16 + uint64_t(d);
            ++i;
        }
        // No digit at this place means an empty item or a foreign character, and both fail. A
        // final comma passes, because i has then reached len and the loop ends.
        if (i == start) return false;
        if (i < len) {
            if (s[i] != ',') return false;
            ++i;
        }
        for (const nccCodeName *t = kNCCDomainBits; t->name; ++t) {
            uint64_t code = 0;
            // The table's names are hex digits themselves. Comparing numbers instead of text makes
            // leading zeros irrelevant: "010" equals "10".
            for (const char *c = t->name; *c; ++c) code = code * 16 + uint64_t(hexDigit(*c));
            if (code == v) m |= uint64_t(t->code);
        }
    }
    *mask = m;
    return true;
}

namespace {

// Uses the same position tracking as the capability reader. slot is set exactly when kind is
// Wireless, and section(), radio() and ip() follow it on that condition alone. mode and work must
// be set before the first element.
struct CurrentReader {
    nccParam work;  // everything is read here first
    int32_t mode;
    uint64_t curParamSet = kNone, cur80211 = kNone, curIP = kNone, lastUnknown = kNone;
    Kind kind = Kind::None;
    nccDataWIRELESS *slot = nullptr;

    // The order here has to match that of ids in selectSection.
    nccDataWIRELESS *slotAt(int i) {
        return i == 0 ? &work.dataWIRELESS : i == 1 ? &work.dataWIRELESSAP : &work.dataWIRELESSWFD;
    }

    // Clears the selection before looking at the value, so an ID that matches nothing, or an empty
    // one, makes section(), radio() and ip() ignore what follows.
    int32_t selectSection(const Element &e) {
        kind = Kind::None;
        slot = nullptr;
        if (e.valueLength >= 256) return kTagDocBadValue;
        char v[256];  // the value terminated (values come by length)
        std::memcpy(v, e.value, e.valueLength);
        v[e.valueLength] = 0;
        char *id = nullptr;
        if (std::strncmp(v, id_wireless, 8) == 0) {
            for (int i = 0; i < 3; ++i) {
                static const char *const ids[] = {id_wireless_infra, id_wireless_ap, id_wireless_wfd};
                // The ninth character tells the wireless slots apart. If none matches, kind stays
                // None although the family was recognised.
                if (std::strncmp(v, ids[i], 9) == 0) {
                    slot = slotAt(i);
                    kind = Kind::Wireless;
                    id = slot->szID;
                }
            }
        } else if (std::strncmp(v, id_wired, 5) == 0) {
            kind = Kind::Wired;
            id = work.dataWIRED.szID;
        } else if (std::strncmp(v, id_usb, 3) == 0) {
            kind = Kind::USB;
            id = work.dataUSB.szID;
        }
        // Up to 256 bytes with the terminator, which szID has to hold. z_getCurrentParam takes a
        // wireless slot with an empty szID as not sent.
        if (id) std::memcpy(id, v, e.valueLength + 1);
        return 0;
    }

    // Handles settings outside any section. A failed parse returns before the presence bit is set,
    // and the error ends the whole read.
    [[gnu::always_inline]] int32_t top(N id, const Element &e) {
        nccDataMISC &m = work.dataMISC;
        int64_t v;
        switch (id) {
        case N::adminid:
            if (!copyText(e, m.szAdminID, 256)) return kTagDocBadValue;
            m.lEnable |= kMISC_AdminID;
            return 0;
        case N::pswdon:
            if (!number(e, 10, &v) || v < 0 || v > 5) return kTagDocBadValue;
            // One number from 0 to 5 carries both the password version and the on state; the two
            // macros take it apart.
            m.pswdVersion = NCC_PSWDON_VERSION(v);
            m.bPswdOn = NCC_PSWDON_ON(v);
            m.lEnable |= kMISC_PswdOn;
            return 0;
        case N::pswd:
            if (e.valueLength >= 256 || !hexText(e, m.szPswd, 256)) return kTagDocBadValue;
            m.lEnable |= kMISC_Pswd;
            return 0;
        // The text is kept as it came, without hex decoding. It is counted in bSecure and does not
        // set kMISC_Pswd.
        case N::pswdx:
            if (!copyText(e, m.szPswd, 256)) return kTagDocBadValue;
            m.bSecure += 1;
            return 0;
        case N::firmver:
            if (!copyText(e, m.szFirmVer, 32)) return kTagDocBadValue;
            m.lEnable |= kMISC_FirmVer;
            return 0;
        case N::firmLANupdate:
            if (!flag(e, &m.bFirmLANUpdate)) return kTagDocBadValue;
            m.lEnable |= kMISC_FirmLANUpdate;
            return 0;
        case N::firmUSBupdate:
            if (!flag(e, &m.bFirmUSBUpdate)) return kTagDocBadValue;
            m.lEnable |= kMISC_FirmUSBUpdate;
            return 0;
        case N::maxNUM:
            if (!number(e, 10, &v)) return kTagDocBadValue;
            // A larger number is lowered to 50 instead of being refused; there is no lower limit.
            m.lFilterMaxNUM = v > 50 ? 50 : v;
            m.lEnable |= kMISC_FilterMaxNUM;
            return 0;
        case N::SMBon:
            if (!number(e, 10, &m.lSMBon)) return kTagDocBadValue;
            m.lEnable |= kMISC_SMBon;
            return 0;
        case N::enableLAN:
            if (!number(e, 10, &m.lEnableLAN)) return kTagDocBadValue;
            m.lEnable |= kMISC_EnableLAN;
            return 0;
        case N::extmode:
            if (!number(e, 16, &m.lExtMode)) return kTagDocBadValue;
            m.lEnable |= kMISC_ExtMode;
            return 0;
        case N::macfilteron:
            if (!flag(e, &m.bMACFilterOn)) return kTagDocBadValue;
            m.lEnable |= kMISC_MACFilterOn;
            return 0;
        case N::macfilter:
            if (!macList(e, &m)) return kTagDocBadValue;
            m.lEnable |= kMISC_MACFilter;
            return 0;
        case N::ipfilteron:
            if (!flag(e, &m.bIPFilterOn)) return kTagDocBadValue;
            m.lEnable |= kMISC_IPFilterOn;
            return 0;
        case N::ipfilter:
            if (!ipList(e, &m)) return kTagDocBadValue;
            m.lEnable |= kMISC_IPFilter;
            return 0;
        default:
            return 0;
        }
    }

    // Points at the selected record's fields first, so the cases below need not know the kind of
    // section.
    int32_t section(N id, const Element &e) {
        int64_t *lEnable = nullptr, *ifEnable = nullptr, *link = nullptr;
        uint16_t *friendly = nullptr;
        if (kind == Kind::Wireless) {
            lEnable = &slot->lEnable, ifEnable = &slot->bIFEnable, link = &slot->bLinkActive;
            friendly = slot->wsFriendlyName;
        } else if (kind == Kind::Wired) {
            nccDataWIRED &w = work.dataWIRED;
            lEnable = &w.lEnable, ifEnable = &w.bIFEnable, link = &w.bLinkActive, friendly = w.wsFriendlyName;
        } else if (kind == Kind::USB) {
            // link and friendly stay null for USB, and the cases below ignore those elements when
            // the pointer is null.
            lEnable = &work.dataUSB.lEnable, ifEnable = &work.dataUSB.bIFEnable;
        } else {
            return 0;
        }
        switch (id) {
        case N::ifenable:
            if (!flag(e, ifEnable)) return kTagDocBadValue;
            *lEnable |= kIF_IFEnable;
            return 0;
        case N::linkactive:
            if (!link) return 0;
            if (!flag(e, link)) return kTagDocBadValue;
            *lEnable |= kIF_LinkActive;
            return 0;
        case N::friendlyname: {
            if (!friendly) return 0;
            // As hex2ws into 128 bytes: the bytes, then a NUL unit (ending
            // on a whole one).
            if (e.valueLength >= 256) return kTagDocBadValue;
            char *bytes = reinterpret_cast<char *>(friendly);
            // The capacity of 127 keeps n at 126 or less, so bytes[n + 1] is still inside the 128
            // bytes.
            int64_t n = hexRunToText(e.value, e.valueLength, bytes, 127);
            if (n < 0) return kTagDocBadValue;
            // hexRunToText ends with a single zero byte, but the field holds 16-bit units. With n
            // = 4 bytes 4 and 5 form the NUL unit. With n = 3 byte 3 completes the last unit, and
            // bytes 4 and 5 have to be zero.
            bytes[n + 1] = 0;
            if ((n & 1) && n + 2 < 128) bytes[n + 2] = 0;
            *lEnable |= kIF_FriendlyName;
            return 0;
        }
        default:
            return 0;
        }
    }

    // A key sent masked: hex digits of the bytes XORed with kSecureMask,
    // given back as the unmasked bytes' hex digits (upper case).
    int32_t secureWEP(const Element &e, char *key) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        uint64_t len = e.valueLength;
        // Two digits make a byte, so the length must be even; under 32 leaves room for the
        // terminator. The longest key is thus 30 digits, or 15 bytes.
        if (len >= 32 || (len & 1)) return kTagDocBadValue;
        char digits[32];
        for (uint64_t i = 0; i < len; i += 2) {
            int hi = hexDigit(e.value[i]), lo = hexDigit(e.value[i + 1]);
            // hexDigit gives a negative number for a character that is no digit. The OR of the two
            // is negative if either is, so one test covers both.
            if ((hi | lo) < 0) return kTagDocBadValue;
            uint8_t b = uint8_t(hi << 4 | lo) ^ uint8_t(kSecureMask);
            digits[i] = kDigits[b >> 4];
            digits[i + 1] = kDigits[b & 15];
        }
        digits[len] = 0;
        // key is written after all digits have been checked, so a bad value leaves the earlier
        // key. The result is again hex digits, so convertWEPKeys can treat it like a key sent
        // plainly.
        std::memcpy(key, digits, len + 1);
        return 0;
    }

    [[gnu::always_inline]] int32_t radio(N id, const Element &e) {
        if (kind != Kind::Wireless) return 0;
        nccData80211 &d = slot->data80211;
        int64_t v;
        // bit and bit2 return 0, so the conditional returns below mark a field as present and
        // report success in one step, on the good branch only. bit2 serves the fields whose flags
        // are in lEnable2.
        auto bit = [&](int64_t b) { d.lEnable |= b; return 0; };
        auto bit2 = [&](int64_t b) { d.lEnable2 |= b; return 0; };
        switch (id) {
        case N::IFtype:
            return keyword(e, kIFtypeWords, &d.lIFtype) ? bit(k80211_IFtype) : kTagDocBadValue;
        case N::wlmode:
            return keyword(e, kWLModeWords, &d.lWLMode) ? bit(k80211_WLMode) : kTagDocBadValue;
        case N::ssid:
            // 64 hex digits are 32 bytes, the longest SSID that 802.11 allows.
            if (e.valueLength > 64 || !hexText(e, d.szSSID, sizeof d.szSSID)) return kTagDocBadValue;
            return bit(k80211_SSID);
        case N::ch:
            return number(e, 10, &d.lCh) ? bit(k80211_Ch) : kTagDocBadValue;
        case N::wepon:
            return flag(e, &d.bWEPOn) ? bit(k80211_WEPOn) : kTagDocBadValue;
        case N::weplength:
            return number(e, 10, &d.lWEPLength) ? bit(k80211_WEPLength) : kTagDocBadValue;
        case N::wepid:
            return number(e, 10, &d.lWEPID) ? bit(k80211_WEPID) : kTagDocBadValue;
        case N::wep1:
        case N::wep2:
        case N::wep3:
        case N::wep4: {
            // Needs the four names to be consecutive in the enum and the four key flags to be
            // consecutive bits: wep3 gives k = 2, the third array and k80211_WEP1 << 2.
            int k = int(id) - int(N::wep1);
            char *keys[] = {d.szWEP1, d.szWEP2, d.szWEP3, d.szWEP4};
            // Stored as text for now. Whether it has to be decoded depends on wepformat, which may
            // not have been read yet.
            if (!copyText(e, keys[k], 32)) return kTagDocBadValue;
            return bit(k80211_WEP1 << k);
        }
        case N::wep1x:
        case N::wep2x:
        case N::wep3x:
        case N::wep4x: {
            int k = int(id) - int(N::wep1x);
            char *keys[] = {d.szWEP1, d.szWEP2, d.szWEP3, d.szWEP4};
            if (int32_t r = secureWEP(e, keys[k])) return r;
            // bSecure counts the secrets that arrived in their "x" form. The key shares its field
            // and presence bit with the plain form, so the later of the two in the document stays.
            work.dataMISC.bSecure += 1;
            return bit(k80211_WEP1 << k);
        }
        case N::auth:
            return keyword(e, kAuthWords, &d.lAuth) ? bit(k80211_Auth) : kTagDocBadValue;
        case N::wepformat:
            return keyword(e, kWEPFormatWords, &d.lWEPFormat) ? bit(k80211_WEPFormat) : kTagDocBadValue;
        case N::pwrmng:
            return flag(e, &d.bPwrMng) ? bit(k80211_PwrMng) : kTagDocBadValue;
        case N::wpaon:
            return flag(e, &d.bWPAOn) ? bit(k80211_WPAOn) : kTagDocBadValue;
        case N::wpa2on:
            return flag(e, &d.bWPA2On) ? bit2(k80211b_WPA2On) : kTagDocBadValue;
        case N::wpamode:
            return keyword(e, kWPAModeWords, &d.lWPAMode) ? bit(k80211_WPAMode) : kTagDocBadValue;
        case N::wpa_encrypt:
            return keyword(e, kWPAEncryptWords, &d.lWPA_Encrypt) ? bit(k80211_WPA_Encrypt) : kTagDocBadValue;
        case N::wpa2_encrypt:
            // Read through v because keyword() writes a whole int64_t; the code is then narrowed
            // to int8_t.
            if (!keyword(e, kWPAEncryptWords, &v)) return kTagDocBadValue;
            d.lWPA2_Encrypt = int8_t(v);
            return bit2(k80211b_WPA2_Encrypt);
        case N::wpa_psk:
            // 128 hex digits give 64 bytes, and the field's 65th byte takes the terminator.
            if (e.valueLength > 128 || !hexText(e, d.szWPA_PSK, 65)) return kTagDocBadValue;
            return bit(k80211_WPA_PSK);
        case N::wpa_pskx: {
            // Decoding goes to scratch first, so bad digits leave szWPA_PSK as it was. Unlike
            // secureWEP, this stores the unmasked bytes and not their hex digits.
            char scratch[65];
            if (e.valueLength > 128 || hexRunToText(e.value, e.valueLength, scratch, sizeof scratch) < 0) return kTagDocBadValue;
            uint64_t i = 0;
            for (; scratch[i]; ++i) d.szWPA_PSK[i] = char(uint8_t(scratch[i]) ^ uint8_t(kSecureMask));
            d.szWPA_PSK[i] = 0;
            work.dataMISC.bSecure += 1;
            return bit(k80211_WPA_PSK);
        }
        case N::wpa_1xuser:
        case N::wpa_1xpswd:
        case N::wpa_1xserver:
        case N::wpa_cli_cert_pswd: {
            // A value that is too long is passed over without an error and without a presence bit,
            // while ssid or wpa_psk in the same case fail the document.
            if (e.valueLength > 128) return 0;  // ignored
            char *field = id == N::wpa_1xuser     ? d.szWPA_1xUser
                          : id == N::wpa_1xpswd   ? d.szWPA_1xPswd
                          : id == N::wpa_1xserver ? d.szWPA_1xServer
                                                  : d.szWPA_CliCert_Pswd;
            if (!hexText(e, field, 65)) return kTagDocBadValue;
            // The certificate password has its flag in lEnable2, the other three in lEnable.
            if (id == N::wpa_cli_cert_pswd) return bit2(k80211b_CliCertPswd);
            return bit(id == N::wpa_1xuser ? k80211_WPA_1xUser
                       : id == N::wpa_1xpswd ? k80211_WPA_1xPswd
                                             : k80211_WPA_1xServer);
        }
        case N::wpa_1xauth:
            return keyword(e, kWPA1xAuthWords, &d.lWPA_1xAuth) ? bit(k80211_WPA_1xAuth) : kTagDocBadValue;
        case N::wpa_1xencrypt:
            return keyword(e, kWPA1xEncryptWords, &d.lWPA_1xEncrypt) ? bit(k80211_WPA_1xEncrypt)
                                                                          : kTagDocBadValue;
        case N::svrmatch:
            return keyword(e, kSvrMatchWords, &d.lSvrMatch) ? bit(k80211_SvrMatch) : kTagDocBadValue;
        case N::wpa_cli_inst:
            return flag(e, &d.bWPA_ClientInst) ? bit2(k80211b_ClientInst) : kTagDocBadValue;
        case N::setbssidenable:
            return flag(e, &d.bSetbssidenable) ? bit2(k80211b_Setbssidenable) : kTagDocBadValue;
        case N::bssid:
            // 12 hex digits are the 6 bytes of a BSSID. The 7 counts the terminator that
            // hexRunToText adds, so the array needs a seventh byte.
            if (e.valueLength > 12 || hexRunToText(e.value, e.valueLength, reinterpret_cast<char *>(d.BSSID), 7) < 0)
                return kTagDocBadValue;
            return bit2(k80211b_BSSID);
        case N::wpa_ca_inst:
            return flag(e, &d.bWPA_CAInst) ? bit2(k80211b_CAInst) : kTagDocBadValue;
        case N::wpa_cert_size:
            return number(e, 10, &d.lWPA_CertSize) ? bit2(k80211b_CertSize) : kTagDocBadValue;
        case N::mixon:
            return flag(e, &d.bMixOn) ? bit2(k80211b_MixOn) : kTagDocBadValue;
        case N::mixmode_encrypt:
            return keyword(e, kMixModeEncryptWords, &d.lMixMode_Encrypt) ? bit2(k80211b_MixMode_Encrypt)
                                                                              : kTagDocBadValue;
        case N::rts:
            // Base 16, as in the capability document, while frag, bcnint and datalen are decimal.
            return number(e, 16, &d.lRTS) ? bit(k80211_RTS) : kTagDocBadValue;
        case N::preamble:
            return keyword(e, kPreambleWords, &d.lPreamble) ? bit(k80211_Preamble) : kTagDocBadValue;
        case N::frag:
            return number(e, 10, &d.lFrag) ? bit(k80211_Frag) : kTagDocBadValue;
        case N::bcnint:
            return number(e, 10, &d.lBcnInt) ? bit(k80211_BcnInt) : kTagDocBadValue;
        case N::datalen:
            return number(e, 10, &d.lDataLen) ? bit(k80211_DataLen) : kTagDocBadValue;
        case N::brate:
            return rateList(e, kNCCBRateBits, &d.BRate) ? bit(k80211_BRate) : kTagDocBadValue;
        case N::rate:
            return rateList(e, kNCCRateBits, &d.Rate) ? bit(k80211_Rate) : kTagDocBadValue;
        case N::domain:
            return domainList(e.value, e.valueLength, &d.Domain, false) ? bit(k80211_Domain) : kTagDocBadValue;
        default:
            return 0;
        }
    }

    [[gnu::always_inline]] int32_t ip(N id, const Element &e) {
        // USB sections and unmatched IDs have no IP record here, so their elements are ignored.
        nccDataIP *d = kind == Kind::Wireless ? &slot->dataIP : kind == Kind::Wired ? &work.dataWIRED.dataIP : nullptr;
        if (!d) return 0;
        switch (id) {
        case N::ipmode:
            if (!keyword(e, kIPModeWords, &d->lIPMode)) return kTagDocBadValue;
            d->lEnable |= kIP_IPMode;
            return 0;
        case N::ipaddress:
            if (!address(e, d->szIPAddr)) return kTagDocBadValue;
            d->lEnable |= kIP_IPAddr;
            return 0;
        case N::hwaddress:
            if (!macText(e, d->szHWAddr)) return kTagDocBadValue;
            d->lEnable |= kIP_HWAddr;
            return 0;
        case N::submask:
            if (!address(e, d->szSubMask)) return kTagDocBadValue;
            d->lEnable |= kIP_SubMask;
            return 0;
        case N::gateway:
            if (!address(e, d->szGateWay)) return kTagDocBadValue;
            d->lEnable |= kIP_GateWay;
            return 0;
        default:
            return 0;
        }
    }

    enum Place { kTop, kParamSet, k80211, kIP, kUnknown };

    // Where a known element must stand, and whether an empty value is ignored.
    static constexpr Place placeOf(N id, int32_t mode, bool *emptyIgnored) {
        *emptyIgnored = true;
        // An empty value can itself be a setting for text and for filter lists: an empty macfilter
        // clears the list. For numbers, flags and keywords it counts as not sent. An empty ID must
        // get through as well, to end the previous selection.
        switch (id) {
        case N::adminid: case N::pswd: case N::pswdx: case N::firmver: case N::macfilter: case N::ipfilter:
            *emptyIgnored = false;
            return kTop;
        case N::pswdon: case N::firmLANupdate: case N::firmUSBupdate: case N::maxNUM: case N::SMBon:
        case N::enableLAN: case N::extmode: case N::macfilteron: case N::ipfilteron:
            return kTop;
        case N::ID: case N::friendlyname:
            *emptyIgnored = false;
            return kParamSet;
        case N::ifenable: case N::linkactive:
            return kParamSet;
        case N::ssid: case N::wep1: case N::wep2: case N::wep3: case N::wep4: case N::wep1x: case N::wep2x:
        case N::wep3x: case N::wep4x: case N::wpa_psk: case N::wpa_pskx: case N::wpa_1xuser: case N::wpa_1xpswd:
        case N::wpa_1xserver: case N::bssid: case N::wpa_cli_cert_pswd:
            *emptyIgnored = false;
            return k80211;
        case N::IFtype: case N::wlmode: case N::ch: case N::wepon: case N::weplength: case N::wepid: case N::auth:
        case N::wepformat: case N::pwrmng: case N::wpaon: case N::wpa2on: case N::wpamode: case N::wpa_encrypt:
        case N::wpa2_encrypt: case N::wpa_1xauth: case N::wpa_1xencrypt: case N::svrmatch: case N::wpa_cli_inst:
        case N::setbssidenable: case N::wpa_ca_inst: case N::wpa_cert_size: case N::mixon: case N::mixmode_encrypt:
            return k80211;
        case N::rts: case N::preamble: case N::frag: case N::bcnint: case N::datalen: case N::brate: case N::rate:
        case N::domain:
            // Without test mode these names are treated as unknown, so their direct children are
            // dropped along with them.
            return mode ? k80211 : kUnknown;
        case N::ipmode: case N::ipaddress: case N::hwaddress: case N::submask: case N::gateway:
            return kIP;
        default:
            return kUnknown;
        }
    }

    // placeOf as a table: [mode][id], the place and whether an empty value is ignored.
    struct Placing {
        // The first index is 0 for basic and 1 for test mode. Worked out at compile time, it saves
        // running the long switch for each element.
        uint8_t place[2][size_t(N::count)];
        bool emptyIgnored[size_t(N::count)];
    };
    // Defined after the class, because makePlacing() can be used in a constant expression only
    // once the class is complete.
    static const Placing kPlacing;
    static constexpr Placing makePlacing() {
        Placing t{};
        for (size_t i = 0; i < size_t(N::count); ++i) {
            bool ignored = false;
            t.place[0][i] = uint8_t(placeOf(N(i), 0, &ignored));
            t.place[1][i] = uint8_t(placeOf(N(i), 1, &ignored));
            // The second call's answer stands for both modes, as placeOf sets the flag without
            // looking at mode.
            t.emptyIgnored[i] = ignored;
        }
        return t;
    }

    // The names the reader takes in some mode.
    static constexpr bool knows(N id) {
        bool emptyIgnored = false;
        // Asks with mode 1, which knows all the names of mode 0 and the test elements besides.
        return id == N::param_set || id == N::e80211 || id == N::IP || placeOf(id, 1, &emptyIgnored) != kUnknown;
    }

    int32_t element(const Element &e) { return element(lookupName(e.name, e.nameLength), e); }
    [[gnu::always_inline]] int32_t element(N id, const Element &e) {
        uint64_t parent = parentOf(e.hier);
        // Settings directly inside an unknown element are dropped even if their names are known.
        // The first element with another parent clears the mark.
        if (lastUnknown == parent) return 0;
        lastUnknown = kNone;
        if (id == N::param_set) {
            curParamSet = e.hier;
            return 0;
        }
        if (id == N::e80211) {
            cur80211 = e.hier;
            return 0;
        }
        if (id == N::IP) {
            curIP = e.hier;
            return 0;
        }
        // Any nonzero mode uses row 1. id is used as an index unchecked, so whatever lookupName
        // returns for a name it does not know must also be below N::count.
        Place place = Place(kPlacing.place[mode ? 1 : 0][size_t(id)]);
        bool emptyIgnored = kPlacing.emptyIgnored[size_t(id)];
        switch (place) {
        case kUnknown:
            // Remembered even if its value is empty, because the test for empty values comes
            // later.
            lastUnknown = e.hier;
            return 0;
        case kTop:
            // A known name in the wrong place is ignored, but it is not marked as unknown.
            if (parent != 0) return 0;
            break;
        case kParamSet:
            if (parent != curParamSet) return 0;
            break;
        case k80211:
            if (parent != cur80211) return 0;
            break;
        case kIP:
            if (parent != curIP) return 0;
            break;
        }
        // Comes after the place test and before any parser, so the numeric and keyword handlers do
        // not see an empty value.
        if (emptyIgnored && e.valueLength == 0) return 0;
        switch (place) {
        case kTop:
            return top(id, e);
        case kParamSet:
            return id == N::ID ? selectSection(e) : section(id, e);
        case k80211:
            return radio(id, e);
        default:
            return ip(id, e);
        }
    }

    // Keys of the "wireless0" slot reported as character strings travel as
    // hex digits; turn them back.
    int32_t convertWEPKeys() {
        // Must run once, after the walk: keys and format may come in any order, and a second run
        // would decode text that is already plain.
        nccData80211 &d = work.dataWIRELESS.data80211;
        if (!(d.lEnable & k80211_WEPFormat) || d.lWEPFormat != kWEPFormat_STRING) return 0;
        char *keys[] = {d.szWEP1, d.szWEP2, d.szWEP3, d.szWEP4};
        for (int k = 0; k < 4; ++k) {
            if (!(d.lEnable & (k80211_WEP1 << k))) continue;
            // Cleared in full, since all 32 bytes are copied back and must wipe the remaining
            // digits. "6162636465" becomes "abcde" followed by zeros.
            char text[32] = {};
            if (hex2str(keys[k], 0, text, sizeof text) < 0) return kTagDocBadValue;
            std::memcpy(keys[k], text, sizeof text);
        }
        return 0;
    }
};

constexpr auto kCurrentNames = fused::makeNameTable<10>(CurrentReader::knows);
constexpr CurrentReader::Placing CurrentReader::kPlacing = CurrentReader::makePlacing();
// Trips at compile time when the names accepted by knows() no longer get separate slots.
static_assert(kCurrentNames.seed != 0, "two settings names share a slot");

// Clears the marks that tell what is present, the ID, the friendly name and the BSSID. Other
// fields keep the caller's old content until a record is copied over them.
void clearPresence(nccDataWIRELESS *w) {
    w->lEnable = 0;
    w->szID[0] = 0;
    w->wsFriendlyName[0] = 0;
    w->data80211.lEnable = 0;
    w->data80211.lEnable2 = 0;
    std::memset(w->data80211.BSSID, 0, sizeof w->data80211.BSSID);
    w->dataIP.lEnable = 0;
}

}  // namespace

int64_t z_getCurrentParam(const char *doc, uint64_t docSize, nccParam *param, uint64_t paramSize, int32_t mode,
                          WalkKind kind) {
    if (!doc || !docSize || !param) return kTagDocParamErr;
    if (paramSize < kNCCParamShortSize) return kTagDocParamErr;  // smaller than any layout
    // A size between the two layouts, or above the full one, is treated as short.
    bool full = paramSize == kNCCParamSize;

    // Done before the document is read, so after a later error the record shows nothing as present
    // instead of stale marks.
    param->dataMISC.lEnable = 0;
    clearPresence(&param->dataWIRELESS);
    // With the short layout the AP and WFD records may lie outside the caller's buffer and must
    // not be touched.
    if (full) {
        clearPresence(&param->dataWIRELESSAP);
        clearPresence(&param->dataWIRELESSWFD);
    }
    param->dataWIRED.lEnable = 0;
    param->dataWIRED.szID[0] = 0;
    param->dataWIRED.wsFriendlyName[0] = 0;
    param->dataWIRED.dataIP.lEnable = 0;
    param->dataUSB.lEnable = 0;
    param->dataUSB.szID[0] = 0;

    // The reader's record and rooms on the heap, not the stack: a thousand
    // printers' settings are mapped on threads of their own, and a stack
    // keeps every page it ever touched.
    struct Room {
        CurrentReader rd;
        char name[256], value[2048];
    };
    // The nothrow form turns a failed allocation into a status instead of an exception. The
    // record's content is not set by new; start() has to run first.
    std::unique_ptr<Room> room(new (std::nothrow) Room);
    if (!room) return kTagDocNoMemory;
    CurrentReader &rd = room->rd;
    auto start = [&] {
        // Zero is the needed start here: presence masks are ORed into, bSecure is counted up, and
        // an empty szID means no section.
        std::memset(&rd.work, 0, sizeof rd.work);
        rd.mode = mode;
        rd.curParamSet = rd.cur80211 = rd.curIP = rd.lastUnknown = kNone;
        rd.kind = Kind::None;
        rd.slot = nullptr;
    };
    start();

    char(&name)[256] = room->name;
    char(&value)[2048] = room->value;
    WalkBuffers buf{name, sizeof name, value, sizeof value};
    buf.valuesInPlace = true;  // CurrentReader reads values by length
    auto each = [&](const Element &e) { return rd.element(e); };
    auto fusedEach = [&](N id, const Element &e) { return rd.element(id, e); };
    WalkResult w;
    if (kind == WalkKind::Reference) {
        w = walkElements(doc, docSize, buf, each, kind);
    } else if (kind == WalkKind::OnePass || !fused::read(doc, docSize, sizeof value, kCurrentNames, fusedEach, w)) {
        // The fused read may have stored values and raised bSecure before it returned false.
        // Without the reset they would count twice.
        start();
        w = walkElementsOnce(doc, docSize, buf, each, start);
    }
    if (w.status) return w.status;
    // Checked before firstMissing, so a WEP key that cannot be decoded is reported as a bad value
    // even when something is also missing.
    if (int32_t r = rd.convertWEPKeys()) return r;
    if (w.firstMissing) return kTagDocNotFound;

    nccDataWIRELESS *slots[] = {&rd.work.dataWIRELESS, &rd.work.dataWIRELESSAP, &rd.work.dataWIRELESSWFD};
    if (full) {
        for (nccDataWIRELESS *s : slots) {
            if (!s->szID[0]) continue;
            int64_t m = s->data80211.lWLMode;
            // The record goes where its wireless mode says, whichever ID it came under. If two
            // sections have the same mode, the later slot overwrites the earlier.
            nccDataWIRELESS *to = m == kWLMode_ap    ? &param->dataWIRELESSAP
                                  : m == kWLMode_wfd ? &param->dataWIRELESSWFD
                                                     : &param->dataWIRELESS;
            std::memcpy(to, s, sizeof *s);
        }
    } else {
        for (nccDataWIRELESS *s : slots) {
            int64_t m = s->data80211.lWLMode;
            // The short layout has one wireless record, so the first slot with an ID and a mode
            // from 0 to 2 wins, in the order infrastructure, AP, WFD. If none qualifies, the
            // caller's record stays as clearPresence left it.
            if (s->szID[0] && m >= 0 && m <= 2) {
                std::memcpy(&param->dataWIRELESS, s, sizeof *s);
                break;
            }
        }
    }
    // These parts are copied whole, so settings that were not sent arrive as zeros with their
    // presence bits clear.
    std::memcpy(&param->dataMISC, &rd.work.dataMISC, sizeof param->dataMISC);
    std::memcpy(&param->dataWIRED, &rd.work.dataWIRED, sizeof param->dataWIRED);
    std::memcpy(&param->dataUSB, &rd.work.dataUSB, sizeof param->dataUSB);
    return 0;
}

}  // namespace qx::tagdoc

using namespace qx::tagdoc;

extern "C" {

int64_t GetCurrentParamFromTagDoc(const char *doc, uint64_t docSize, nccParam *param, uint64_t paramSize,
                                  int32_t mode) {
    return runExported("GetCurrentParamFromTagDoc",
                       [&] { return z_getCurrentParam(doc, docSize, param, paramSize, mode, WalkKind::Fast); });
}

// Basic mode leaves out the test elements such as rts, frag and the rates; their presence bits
// stay clear.
int64_t GetCurrentBasicParamFromTagDoc(const char *doc, uint64_t docSize, nccParam *param, uint64_t paramSize) {
    return GetCurrentParamFromTagDoc(doc, docSize, param, paramSize, 0);
}

int64_t GetCurrentTestParamFromTagDoc(const char *doc, uint64_t docSize, nccParam *param, uint64_t paramSize) {
    return GetCurrentParamFromTagDoc(doc, docSize, param, paramSize, 1);
}

}  // extern "C"
