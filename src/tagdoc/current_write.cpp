// SPDX-License-Identifier: Apache-2.0
// nccParam -> current-settings document.
#include <qxnet/constants.h>

#include <algorithm>
#include <cstdio>

#include "foundation/log.h"
#include "tagdoc/encode.h"
#include "tagdoc/mappings.h"

namespace qx::tagdoc {

namespace {

// Copy of a fixed text field, terminated whatever the field holds.
template <size_t N>
struct Text {
    // One byte more than the field, so a field filled to its last byte with no terminator still
    // ends in a zero: a 32-byte field is held in 33 bytes.
    char s[N + 1];
    // Taking the array by reference lets N be deduced from the field itself; a plain pointer would
    // not compile here. The whole field is copied, including bytes after an early zero, but string
    // functions stop at that first zero.
    explicit Text(const char (&field)[N]) {
        std::memcpy(s, field, N);
        s[N] = 0;
    }
    uint64_t length() const { return std::strlen(s); }
};

// A value other than 0 or 1 gives an empty string, so the caller still writes the element, but
// with no value in it.
const char *flagText(int64_t v) { return v == 0 ? "0" : v == 1 ? "1" : ""; }
// A code missing from the table becomes an empty string, because a null value is what this code
// passes to open a container element.
const char *keywordText(const nccCodeName *table, int64_t code) {
    const char *k = nccCodeToName(table, code);
    return k ? k : "";
}

// Value buffer of 256 bytes, as the document values are formed in.
struct Value {
    // The methods below return a pointer into this buffer, so a result holds until the next call
    // on the same Value. Callers hand it to Writer::add before forming the next one.
    char s[256];
    const char *decimal(int64_t v) {
        std::snprintf(s, sizeof s, "%lld", (long long)v);
        return s;
    }
    // The buffer is emptied first, so an encoding that writes nothing yields an empty string and
    // not the previous value.
    const char *hex(const char *text) {
        s[0] = 0;
        str2hex(text, s, sizeof s);
        return s;
    }
    const char *copy(const char *text) {
        size_t n = ::strnlen(text, sizeof s - 1);  // truncated to the buffer
        std::memcpy(s, text, n);
        s[n] = 0;
        return s;
    }
    // Parses the text and formats it again, so the document gets the formatter's spelling of the
    // address. Text that does not parse gives an empty value.
    const char *address(const char *text) {
        uint32_t a;
        s[0] = 0;
        if (parseAddr(text, std::strlen(text), &a)) addr2str(a, s, sizeof s);
        return s;
    }
    const char *mac(const char *text) {
        uint8_t m[6] = {};
        s[0] = 0;
        if (*text && parseMac(text, std::strlen(text), m, ':')) mac2str(m, s, sizeof s, ':');
        return s;
    }
    // Joins the names of the matching table entries with commas, in table order; the table ends at
    // an entry with a null name. Bits that match no entry are dropped silently.
    const char *mask(uint64_t bits, const nccCodeName *table) {
        size_t n = 0;
        s[0] = 0;
        for (; table->name; ++table) {
            if (!(bits & uint64_t(table->code))) continue;
            std::snprintf(s + n, sizeof s - n, "%s%s", n ? "," : "", table->name);
            // The length is measured again because snprintf returns what it wanted to write, not
            // what fitted. With strlen, n stays at 255 or below, so sizeof s - n cannot wrap
            // around.
            n = std::strlen(s);
        }
        return s;
    }
};

// Plain and secure forms of a WEP key.
const char *wepPlain(Value &v, const nccData80211 &d, const char *key) {
    // A hex-format key already consists of digits and is copied as it stands. Any other case,
    // including a format whose enable bit is clear, is encoded, so a key "AB" becomes the digits
    // 4142.
    if ((d.lEnable & k80211_WEPFormat) && d.lWEPFormat == kWEPFormat_HEX) return v.copy(key);
    return v.hex(key);
}

// Brings the key to hex digits, turns those into bytes, masks the bytes and writes them as hex
// again. A string key and a hex key for the same bytes therefore give the same result: "AB" as a
// string and "4142" as hex both mask the bytes 41 and 42.
const char *wepSecure(Value &v, const nccData80211 &d, const char *key) {
    char digits[256];
    digits[0] = 0;
    if (d.lWEPFormat == kWEPFormat_STRING) str2hex(key, digits, sizeof digits);
    else if (d.lWEPFormat == kWEPFormat_HEX) std::snprintf(digits, sizeof digits, "%s", key);
    v.s[0] = 0;
    uint64_t len = std::strlen(digits);
    uint8_t bytes[128];
    int64_t n = hexstr2bin(digits, 0, bytes, sizeof bytes);
    // Two digits must account for each byte, which rejects odd lengths and partly converted keys:
    // "ABC" has length 3, and no n gives n * 2 == 3. The value is then empty, as v.s was cleared
    // above.
    if (n < 0 || uint64_t(n) * 2 != len) return v.s;
    // XOR with the same mask is its own inverse, so a reader recovers the bytes by applying it
    // once more.
    for (int64_t i = 0; i < n; ++i) bytes[i] ^= uint8_t(kSecureMask);
    char out[256];
    if (bin2hexstr(bytes, uint64_t(n), out, sizeof out) != n * 2) return v.s;
    return v.copy(out);
}

// The characters are masked directly and then hex encoded, with no digit parsing as in wepSecure.
// At most 127 characters are taken, leaving room for the terminator.
const char *pskSecure(Value &v, const char *psk) {
    char work[128];
    size_t i = 0;
    for (; psk[i] && i + 1 < sizeof work; ++i) work[i] = char(uint8_t(psk[i]) ^ uint8_t(kSecureMask));
    work[i] = 0;
    return v.hex(work);
}

// Carries the state of one document through the write functions. The length starts at zero and is
// updated by editInsert through its pointer; the entry functions give it back to the caller once
// the writing has succeeded.
struct Writer {
    char *doc;
    uint64_t capacity;  // the caller's capacity, given to every insertion
    uint64_t length = 0;
    WalkKind kind;

    // One insertion; a document in the buffer that could not take it (its
    // elements left open) is reported rather than written around.
    int32_t add(uint64_t parent, const char *name, const char *value, uint64_t *hier = nullptr) {
        uint64_t h = 0;
        int32_t r = editInsert(kind, doc, capacity, &length, parent, name, value, &h);
        // Zero is the parent value for top-level elements, so a zero handle returned as success
        // would send later children to the top level. It is turned into an error here.
        if (r == 0 && h == 0) r = kTagDocSyntaxErr;
        if (hier) *hier = h;
        return r;
    }
};

// Evaluates the expression once and leaves the enclosing function on a nonzero result. The
// do/while form makes it a single statement, so it can follow an if without braces.
#define QX_TRY(expr)                    \
    do {                                \
        if (int32_t r_ = (expr)) return r_; \
    } while (0)

// With no enable bits set nothing is written, not even an empty IP element. Otherwise the element
// is opened first and its handle becomes the parent of the fields.
int32_t writeIP(Writer &w, uint64_t ps, const nccDataIP &ip) {
    if (!ip.lEnable) return 0;
    uint64_t h;
    QX_TRY(w.add(ps, "IP", nullptr, &h));
    Value v;
    if (ip.lEnable & kIP_IPMode) QX_TRY(w.add(h, "ipmode", keywordText(kNCCIPModeCodes, ip.lIPMode)));
    // The temporary Text lives until the whole expression ends, and the formatted result lies in
    // v, so the pointer is still valid inside add.
    if (ip.lEnable & kIP_IPAddr) QX_TRY(w.add(h, "ipaddress", v.address(Text(ip.szIPAddr).s)));
    if (ip.lEnable & kIP_HWAddr) QX_TRY(w.add(h, "hwaddress", v.mac(Text(ip.szHWAddr).s)));
    if (ip.lEnable & kIP_SubMask) QX_TRY(w.add(h, "submask", v.address(Text(ip.szSubMask).s)));
    if (ip.lEnable & kIP_GateWay) QX_TRY(w.add(h, "gateway", v.address(Text(ip.szGateWay).s)));
    return 0;
}

// The ID is written regardless of the enable bits. The link state and friendly name come as
// pointers so that a section without those fields can pass null.
int32_t writeSectionHead(Writer &w, uint64_t ps, int64_t lEnable, const char *id, int64_t ifEnable,
                         const int64_t *link, const uint16_t *friendly) {
    QX_TRY(w.add(ps, "ID", id));
    if (lEnable & kIF_IFEnable) QX_TRY(w.add(ps, "ifenable", flagText(ifEnable)));
    if (link && (lEnable & kIF_LinkActive)) QX_TRY(w.add(ps, "linkactive", flagText(*link)));
    if (friendly && (lEnable & kIF_FriendlyName)) {
        uint16_t units[65];
        // The field is 64 units of 16 bits, 128 bytes in all. The 65th unit is the terminator for
        // a name that fills the field.
        std::memcpy(units, friendly, 128);
        units[64] = 0;
        Value v;
        v.s[0] = 0;
        ws2hex(units, v.s, sizeof v.s);
        QX_TRY(w.add(ps, "friendlyname", v.s));
    }
    return 0;
}

// Fields are selected by two enable words, and a field whose bit is clear is left out entirely. A
// nonzero secure writes the keys and the PSK masked, under names ending in x; a nonzero mode adds
// the group at the end.
int32_t write80211(Writer &w, uint64_t ps, const nccData80211 &d, int32_t mode, int64_t secure) {
    if (!d.lEnable && !d.lEnable2) return 0;
    uint64_t h;
    QX_TRY(w.add(ps, "802.11", nullptr, &h));
    Value v;
    int64_t e = d.lEnable, e2 = d.lEnable2;
    if (e & k80211_IFtype) QX_TRY(w.add(h, "IFtype", keywordText(kNCCIFtypeCodes, d.lIFtype)));
    if (e & k80211_WLMode) QX_TRY(w.add(h, "wlmode", keywordText(kNCCWLModeCodes, d.lWLMode)));
    if (e & k80211_SSID) QX_TRY(w.add(h, "ssid", v.hex(Text(d.szSSID).s)));
    if (e & k80211_Ch) QX_TRY(w.add(h, "ch", v.decimal(d.lCh)));
    if (e & k80211_WEPOn) QX_TRY(w.add(h, "wepon", flagText(d.bWEPOn)));
    if (e & k80211_WEPLength) QX_TRY(w.add(h, "weplength", v.decimal(d.lWEPLength)));
    if (e & k80211_WEPFormat) QX_TRY(w.add(h, "wepformat", keywordText(kNCCWEPFormatCodes, d.lWEPFormat)));
    if (e & k80211_Auth) QX_TRY(w.add(h, "auth", keywordText(kNCCAuthCodes, d.lAuth)));
    if (e & k80211_WEPID) QX_TRY(w.add(h, "wepid", v.decimal(d.lWEPID)));
    const char(*keys[4])[32] = {&d.szWEP1, &d.szWEP2, &d.szWEP3, &d.szWEP4};
    static const char *const plain[] = {"wep1", "wep2", "wep3", "wep4"};
    static const char *const sec[] = {"wep1x", "wep2x", "wep3x", "wep4x"};
    for (int k = 0; k < 4; ++k) {
        // The shift relies on the four WEP key bits being adjacent and in order: k = 2 tests the
        // bit for szWEP3 and writes wep3 or wep3x.
        if (!(e & (k80211_WEP1 << k))) continue;
        Text key(*keys[k]);
        QX_TRY(w.add(h, secure ? sec[k] : plain[k], secure ? wepSecure(v, d, key.s) : wepPlain(v, d, key.s)));
    }
    if (e & k80211_PwrMng) QX_TRY(w.add(h, "pwrmng", flagText(d.bPwrMng)));
    if (e & k80211_WPAOn) QX_TRY(w.add(h, "wpaon", flagText(d.bWPAOn)));
    if (e2 & k80211b_WPA2On) QX_TRY(w.add(h, "wpa2on", flagText(d.bWPA2On)));
    if (e & k80211_WPAMode) QX_TRY(w.add(h, "wpamode", keywordText(kNCCWPAModeCodes, d.lWPAMode)));
    if (e & k80211_WPA_Encrypt) QX_TRY(w.add(h, "wpa_encrypt", keywordText(kNCCWPAEncryptCodes, d.lWPA_Encrypt)));
    if (e2 & k80211b_WPA2_Encrypt)
        QX_TRY(w.add(h, "wpa2_encrypt", keywordText(kNCCWPAEncryptCodes, d.lWPA2_Encrypt)));
    if (e & k80211_WPA_PSK) {
        Text psk(d.szWPA_PSK);
        QX_TRY(secure ? w.add(h, "wpa_pskx", pskSecure(v, psk.s)) : w.add(h, "wpa_psk", v.hex(psk.s)));
    }
    if (e & k80211_WPA_1xUser) QX_TRY(w.add(h, "wpa_1xuser", v.hex(Text(d.szWPA_1xUser).s)));
    if (e & k80211_WPA_1xPswd) QX_TRY(w.add(h, "wpa_1xpswd", v.hex(Text(d.szWPA_1xPswd).s)));
    if (e & k80211_WPA_1xServer) QX_TRY(w.add(h, "wpa_1xserver", v.hex(Text(d.szWPA_1xServer).s)));
    if (e & k80211_WPA_1xAuth) QX_TRY(w.add(h, "wpa_1xauth", keywordText(kNCCWPA1xAuthCodes, d.lWPA_1xAuth)));
    if (e & k80211_WPA_1xEncrypt)
        QX_TRY(w.add(h, "wpa_1xencrypt", keywordText(kNCCWPA1xEncryptCodes, d.lWPA_1xEncrypt)));
    if (e & k80211_SvrMatch) QX_TRY(w.add(h, "svrmatch", keywordText(kNCCSvrMatchCodes, d.lSvrMatch)));
    if (e2 & k80211b_Setbssidenable) QX_TRY(w.add(h, "setbssidenable", flagText(d.bSetbssidenable)));
    if (e2 & k80211b_BSSID) {
        fixstr2hex(d.BSSID, v.s, 13);
        QX_TRY(w.add(h, "bssid", v.s));
    }
    if (e2 & k80211b_ClientInst) QX_TRY(w.add(h, "wpa_cli_inst", flagText(d.bWPA_ClientInst)));
    if (e2 & k80211b_CAInst) QX_TRY(w.add(h, "wpa_ca_inst", flagText(d.bWPA_CAInst)));
    if (e2 & k80211b_CertSize) QX_TRY(w.add(h, "wpa_cert_size", v.decimal(d.lWPA_CertSize)));
    if (e2 & k80211b_CliCertPswd) QX_TRY(w.add(h, "wpa_cli_cert_pswd", v.hex(Text(d.szWPA_CliCert_Pswd).s)));
    if (e2 & k80211b_MixOn) QX_TRY(w.add(h, "mixon", flagText(d.bMixOn)));
    if (e2 & k80211b_MixMode_Encrypt)
        QX_TRY(w.add(h, "mixmode_encrypt", keywordText(kNCCMixModeEncryptCodes, d.lMixMode_Encrypt)));
    // The elements from rts to domain belong to the extended output, so mode 0 stops here with
    // success.
    if (!mode) return 0;
    if (e & k80211_RTS) {
        // Written as uppercase hex without a prefix, unlike the decimal fields around it: 2347
        // becomes 92B.
        std::snprintf(v.s, sizeof v.s, "%llX", (unsigned long long)d.lRTS);
        QX_TRY(w.add(h, "rts", v.s));
    }
    if (e & k80211_Preamble) QX_TRY(w.add(h, "preamble", keywordText(kNCCPreambleCodes, d.lPreamble)));
    if (e & k80211_Frag) QX_TRY(w.add(h, "frag", v.decimal(d.lFrag)));
    if (e & k80211_BcnInt) QX_TRY(w.add(h, "bcnint", v.decimal(d.lBcnInt)));
    if (e & k80211_DataLen) QX_TRY(w.add(h, "datalen", v.decimal(d.lDataLen)));
    if (e & k80211_BRate) QX_TRY(w.add(h, "brate", v.mask(d.BRate, kNCCBRateBits)));
    if (e & k80211_Rate) QX_TRY(w.add(h, "rate", v.mask(d.Rate, kNCCRateBits)));
    if (e & k80211_Domain) QX_TRY(w.add(h, "domain", v.mask(d.Domain, kNCCDomainBits)));
    return 0;
}

// An empty ID marks an absent section, which is skipped as success with no param_set element.
// Otherwise the head, the 802.11 part and the IP part go under one param_set.
int32_t writeWireless(Writer &w, const nccDataWIRELESS &s, int32_t mode, int64_t secure) {
    Text id(s.szID);
    if (!id.s[0]) return 0;
    uint64_t ps;
    QX_TRY(w.add(0, "param_set", nullptr, &ps));
    QX_TRY(writeSectionHead(w, ps, s.lEnable, id.s, s.bIFEnable, &s.bLinkActive, s.wsFriendlyName));
    QX_TRY(write80211(w, ps, s.data80211, mode, secure));
    return writeIP(w, ps, s.dataIP);
}

// These elements go in at the top level, with parent 0, and not inside a param_set.
int32_t writeMisc(Writer &w, const nccDataMISC &m) {
    Value v;
    int64_t e = m.lEnable;
    if (e & kMISC_AdminID) QX_TRY(w.add(0, "adminid", v.copy(Text(m.szAdminID).s)));
    if (e & kMISC_PswdOn) {
        const char *t = "";
        // Versions 1 and 2 are kept and any other number counts as 3. The value is combined with
        // the flag just when the flag is 0 or 1; otherwise the element stays empty.
        int64_t version = m.pswdVersion == 1 ? 1 : m.pswdVersion == 2 ? 2 : 3;
        if (m.bPswdOn == 0 || m.bPswdOn == 1) t = v.decimal(NCC_PSWDON_VALUE(version, m.bPswdOn));
        QX_TRY(w.add(0, "pswdon", t));
    }
    if (e & kMISC_Pswd) {
        Text pswd(m.szPswd);
        // With bSecure set the stored text goes out unencoded as pswdx, which is why recordSafe
        // checks it in that case. Without it the text is hex encoded and needs no such check.
        QX_TRY(m.bSecure ? w.add(0, "pswdx", v.copy(pswd.s)) : w.add(0, "pswd", v.hex(pswd.s)));
    }
    if (e & kMISC_FirmVer) QX_TRY(w.add(0, "firmver", v.copy(Text(m.szFirmVer).s)));
    if (e & kMISC_FirmLANUpdate) QX_TRY(w.add(0, "firmLANupdate", flagText(m.bFirmLANUpdate)));
    if (e & kMISC_FirmUSBUpdate) QX_TRY(w.add(0, "firmUSBupdate", flagText(m.bFirmUSBUpdate)));
    // Capped at 50, so 60 is written as 50 while 12 stays 12.
    if (e & kMISC_FilterMaxNUM) QX_TRY(w.add(0, "maxNUM", v.decimal(m.lFilterMaxNUM >= 50 ? 50 : m.lFilterMaxNUM)));
    if (e & kMISC_SMBon) QX_TRY(w.add(0, "SMBon", v.decimal(m.lSMBon)));
    if (e & kMISC_EnableLAN) QX_TRY(w.add(0, "enableLAN", v.decimal(m.lEnableLAN)));
    if (e & kMISC_ExtMode) {
        // Padded to at least two uppercase hex digits: 10 becomes 0A, and 300 becomes 12C.
        std::snprintf(v.s, sizeof v.s, "%02X", unsigned(uint32_t(m.lExtMode)));
        QX_TRY(w.add(0, "extmode", v.s));
    }
    if (e & kMISC_MACFilterOn) QX_TRY(w.add(0, "macfilteron", flagText(m.bMACFilterOn)));
    if (e & kMISC_MACFilter) {
        // An entry takes 17 characters for six colon-separated bytes plus one for a comma; the
        // extra byte holds the terminator.
        char list[kNCCMACFilterMax * 18 + 1];
        size_t n = 0;
        list[0] = 0;
        static const uint8_t zero[6] = {};
        // The first all-zero address ends the list, so entries after a gap are not written.
        for (int i = 0; i < kNCCMACFilterMax && std::memcmp(m.MACFilter[i].mac, zero, 6) != 0; ++i) {
            if (n) list[n++] = ',';
            mac2str(m.MACFilter[i].mac, list + n, sizeof list - n, ':');
            n += 17;
        }
        list[n] = 0;
        QX_TRY(w.add(0, "macfilter", list));
    }
    if (e & kMISC_IPFilterOn) QX_TRY(w.add(0, "ipfilteron", flagText(m.bIPFilterOn)));
    if (e & kMISC_IPFilter) {
        // Room for two dotted addresses of up to 15 characters, a colon and a comma per entry, 32
        // in all, plus the terminator.
        char list[kNCCIPFilterMax * 32 + 1];
        size_t n = 0;
        list[0] = 0;
        for (int i = 0; i < kNCCIPFilterMax; ++i) {
            const nccIPRangeEntry &f = m.IPFilter[i];
            // An entry with both addresses zero ends the list, and later entries are not looked
            // at.
            if (f.from_addr == 0 && f.to_addr == 0) break;
            if (n) list[n++] = ',';
            int64_t a = addr2str(uint32_t(f.from_addr), list + n, sizeof list - n);
            if (!a) return kTagDocBufferTooSmall;
            n += size_t(a);
            // A range is written as from:to, while an entry whose two ends are equal is written as
            // a single address.
            if (f.to_addr != f.from_addr) {
                list[n++] = ':';
                int64_t b = addr2str(uint32_t(f.to_addr), list + n, sizeof list - n);
                if (!b) return kTagDocBufferTooSmall;
                n += size_t(b);
            }
        }
        list[n] = 0;
        QX_TRY(w.add(0, "ipfilter", list));
    }
    return 0;
}

// Values the document would not carry back: refused before anything is written.
bool wirelessSafe(const nccDataWIRELESS &s) {
    Text id(s.szID);
    return safeCDATA(id.s, id.length());
}

// Covers the free text that reaches the document without hex encoding. The two extra wireless
// sections are looked at when full is set, since a short record does not supply them.
bool recordSafe(const nccParam &p, bool full) {
    const nccDataMISC &m = p.dataMISC;
    if (m.lEnable & kMISC_AdminID) {
        Text t(m.szAdminID);
        // Checks no more than the 255 characters that Value::copy will keep, so a character that
        // would be cut off does not cause a refusal.
        if (!safeCharData(t.s, std::min<uint64_t>(t.length(), 255))) return false;
    }
    if (m.lEnable & kMISC_FirmVer) {
        Text t(m.szFirmVer);
        if (!safeCharData(t.s, t.length())) return false;
    }
    if ((m.lEnable & kMISC_Pswd) && m.bSecure) {
        Text t(m.szPswd);
        if (!safeCDATA(t.s, std::min<uint64_t>(t.length(), 255))) return false;
    }
    if (!wirelessSafe(p.dataWIRELESS)) return false;
    if (full && (!wirelessSafe(p.dataWIRELESSAP) || !wirelessSafe(p.dataWIRELESSWFD))) return false;
    Text wired(p.dataWIRED.szID), usb(p.dataUSB.szID);
    return safeCDATA(wired.s, wired.length()) && safeCDATA(usb.s, usb.length());
}

}  // namespace

int64_t z_setCurrentWireless(char *doc, uint64_t *docSizeInOut, const nccDataWIRELESS *section, int32_t mode,
                             int64_t secure, WalkKind kind) {
    if (!doc || !docSizeInOut || !section) return kTagDocParamErr;
    // A section without an ID succeeds with the buffer and its size left untouched.
    if (!section->szID[0]) return 0;
    if (!wirelessSafe(*section)) return kTagDocBadValue;
    Writer w{doc, *docSizeInOut, 0, kind};
    // On an error this returns before the size is updated, so the caller's size still holds the
    // capacity although the buffer may contain part of a document.
    QX_TRY(writeWireless(w, *section, mode, secure));
    *docSizeInOut = w.length;
    return 0;
}

int64_t z_setCurrentParam(char *doc, uint64_t *docSizeInOut, const nccParam *param, uint64_t paramSize,
                          int32_t mode, WalkKind kind) {
    if (!doc || !docSizeInOut || !param) return kTagDocParamErr;
    // Sizes between the short and the full one are accepted but handled as short; the additional
    // sections need an exact match with the full size.
    if (paramSize < kNCCParamShortSize) return kTagDocParamErr;
    // Clearing the document below needs at least one byte.
    if (!*docSizeInOut) return kTagDocBufferTooSmall;
    bool full = paramSize == kNCCParamSize;
    // Runs before the buffer is cleared, so a refused record leaves the caller's document as it
    // was.
    if (!recordSafe(*param, full)) return kTagDocBadValue;
    const nccParam *p = param;
    nccParam work;
    if (!full) {
        // Copies just the short size, so nothing beyond it is read from the caller's record. The
        // two sections zeroed next then have empty IDs.
        std::memcpy(&work, param, kNCCParamShortSize);
        std::memset(&work.dataWIRELESSAP, 0, sizeof work.dataWIRELESSAP);
        std::memset(&work.dataWIRELESSWFD, 0, sizeof work.dataWIRELESSWFD);
        p = &work;
    }
    // Starts from an empty document; whatever the buffer held is discarded.
    doc[0] = 0;
    Writer w{doc, *docSizeInOut, 0, kind};
    QX_TRY(writeMisc(w, p->dataMISC));
    // The wireless sections have no secure flag passed separately here, so the one in dataMISC
    // decides how their keys are written.
    QX_TRY(writeWireless(w, p->dataWIRELESS, mode, p->dataMISC.bSecure));
    if (full) {
        QX_TRY(writeWireless(w, p->dataWIRELESSAP, mode, p->dataMISC.bSecure));
        QX_TRY(writeWireless(w, p->dataWIRELESSWFD, mode, p->dataMISC.bSecure));
    }
    const nccDataWIRED &wd = p->dataWIRED;
    Text wiredID(wd.szID);
    if (wiredID.s[0]) {
        uint64_t ps;
        QX_TRY(w.add(0, "param_set", nullptr, &ps));
        QX_TRY(writeSectionHead(w, ps, wd.lEnable, wiredID.s, wd.bIFEnable, &wd.bLinkActive, wd.wsFriendlyName));
        QX_TRY(writeIP(w, ps, wd.dataIP));
    }
    Text usbID(p->dataUSB.szID);
    if (usbID.s[0]) {
        uint64_t ps;
        QX_TRY(w.add(0, "param_set", nullptr, &ps));
        // This section has no link state or friendly name to give, hence the two nulls, and no IP
        // part follows.
        QX_TRY(writeSectionHead(w, ps, p->dataUSB.lEnable, usbID.s, p->dataUSB.bIFEnable, nullptr, nullptr));
    }
    *docSizeInOut = w.length;
    return 0;
}

}  // namespace qx::tagdoc

using namespace qx::tagdoc;

extern "C" {

int64_t SetCurrentParamToTagDoc(char *doc, uint64_t *docSizeInOut, const nccParam *param, uint64_t paramSize,
                                int32_t mode) {
    return runExported("SetCurrentParamToTagDoc",
                    [&] { return z_setCurrentParam(doc, docSizeInOut, param, paramSize, mode, WalkKind::Fast); });
}

// Mode 0 leaves out the elements from rts to domain.
int64_t SetCurrentBasicParamToTagDoc(char *doc, uint64_t *docSizeInOut, const nccParam *param, uint64_t paramSize) {
    return SetCurrentParamToTagDoc(doc, docSizeInOut, param, paramSize, 0);
}

// Mode 1 adds the elements from rts to domain to what the basic form writes.
int64_t SetCurrentTestParamToTagDoc(char *doc, uint64_t *docSizeInOut, const nccParam *param, uint64_t paramSize) {
    return SetCurrentParamToTagDoc(doc, docSizeInOut, param, paramSize, 1);
}

// Writes a single section, so the caller supplies the secure flag that would otherwise come from
// dataMISC.
int64_t SetCurrentWirelessParamToTagDoc(char *doc, uint64_t *docSizeInOut, const nccDataWIRELESS *section,
                                        int32_t mode, int64_t secure) {
    return runExported("SetCurrentWirelessParamToTagDoc", [&] {
        return z_setCurrentWireless(doc, docSizeInOut, section, mode, secure, WalkKind::Fast);
    });
}

// The unnamed size argument is accepted but not used, and the mode is fixed at 0.
int64_t SetCurrentWirelessDataParamToTagDoc(char *doc, uint64_t *docSizeInOut, const nccDataWIRELESS *section,
                                            uint64_t, int64_t secure) {
    return SetCurrentWirelessParamToTagDoc(doc, docSizeInOut, section, 0, secure);
}

}  // extern "C"
