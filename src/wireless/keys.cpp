// SPDX-License-Identifier: Apache-2.0
// WEP and WPA key checks and the choice of a cipher.
#include <qxnet/status.h>
#include <qxnet/tmlx.h>
#include <qxnet/usb.h>
#include <qxnet/util.h>
#include <qxnet/wireless.h>

#include "foundation/log.h"

#include <cstring>
#include <string>

namespace {

// Tests code values directly, so the locale has no influence and a wide unit such as 0x0141 is not
// mistaken for its low byte.
bool isHexUnit(uint32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isPrintableUnit(uint32_t c) { return c >= 0x20 && c <= 0x7E; }

// The key as a sequence of code units, narrow or wide.
template <typename Unit>
struct Key {
    // Not owned and not necessarily terminated; n counts units, not bytes.
    const Unit *p;
    uint32_t n;
    // Converting through the unsigned type keeps the char byte 0xE9 at 0xE9, where sign extension
    // would give 0xFFFFFFE9. An empty key passes, so callers that need content check the length
    // themselves.
    bool all(bool (*pred)(uint32_t)) const {
        for (uint32_t i = 0; i < n; ++i)
            if (!pred(uint32_t(std::make_unsigned_t<Unit>(p[i])))) return false;
        return true;
    }
};

// Derives size and format from the length alone, then checks the characters. Ten characters are
// taken as hex and not tried as text: "helloworld" gives kStatusWEPHexStringErr. Either output
// pointer may be null, and both outputs stay unchanged on an error.
template <typename Unit>
int32_t modeOfWepKey(Key<Unit> k, int64_t *lengthBits, int64_t *format) {
    int64_t bits, fmt;
    bool hex;
    switch (k.n) {
    case 5: bits = 64; fmt = kWEPFormat_STRING; hex = false; break;
    case 10: bits = 64; fmt = kWEPFormat_HEX; hex = true; break;
    case 13: bits = 128; fmt = kWEPFormat_STRING; hex = false; break;
    case 26: bits = 128; fmt = kWEPFormat_HEX; hex = true; break;
    default: return kStatusWEPLengthErr;
    }
    if (hex && !k.all(isHexUnit)) return kStatusWEPHexStringErr;
    if (!hex && !k.all(isPrintableUnit)) return kStatusWEPStrStringErr;
    if (lengthBits) *lengthBits = bits;
    if (format) *format = fmt;
    return 0;
}

template <typename Unit>
int32_t isValidWepKey(Key<Unit> k, int64_t lengthBits, int64_t format) {
    // The first 24 bits of a WEP size are the initialisation vector, not part of the key: 152 - 24
    // = 128 bits, which is 16 characters or 32 hex digits.
    struct Size {
        int64_t bits;
        uint32_t text, hex;
    } static constexpr kSizes[] = {{64, 5, 10}, {128, 13, 26}, {152, 16, 32}};
    for (const auto &s : kSizes) {
        if (s.bits != lengthBits) continue;
        if (k.n != (format == kWEPFormat_STRING ? s.text : s.hex)) return kStatusWEPLengthErr;
    }
    if (format == kWEPFormat_HEX) return k.all(isHexUnit) ? 0 : kStatusWEPHexStringErr;
    return k.all(isPrintableUnit) ? 0 : kStatusWEPStrStringErr;
}

// Takes a length, so it works on the part after a prefix and on arrays without a terminator.
bool isHexRun(const char *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!isHexUnit(uint8_t(p[i]))) return false;
    return true;
}

}  // namespace

extern "C" {

int32_t ModeOfWepKey(const char *key, int64_t *lengthBits, int64_t *format) {
    if (!key) return kStatusParamErr;
    return modeOfWepKey(Key<char>{key, uint32_t(std::strlen(key))}, lengthBits, format);
}

int32_t ModeOfWepKeyW(const uint16_t *key, uint32_t length, int64_t *lengthBits, int64_t *format) {
    // Null is accepted with length 0, which then fails as a wrong length and not as a bad
    // parameter.
    if (!key && length) return kStatusParamErr;
    return modeOfWepKey(Key<uint16_t>{key, length}, lengthBits, format);
}

int32_t ISValidWepKey(const char *key, int64_t lengthBits, int64_t format) {
    if (!key) return kStatusParamErr;
    return isValidWepKey(Key<char>{key, uint32_t(std::strlen(key))}, lengthBits, format);
}

int32_t ISValidWepKeyW(const uint16_t *key, uint32_t length, int64_t lengthBits, int64_t format) {
    if (!key && length) return kStatusParamErr;
    return isValidWepKey(Key<uint16_t>{key, length}, lengthBits, format);
}

// The accepted lengths do not overlap, so the length alone selects the style and the characters
// then confirm it. On an error *style is left unchanged.
int32_t checkWepKeyStyle(const char *key, int32_t *style) {
    if (!key || !style) return kStatusParamErr;
    size_t n = std::strlen(key);
    if (n < 5 || n > 28) return kStatusWEPLengthErr;
    switch (n) {
    case 5:
    // The characters of plain text are not checked here; ModeOfWepKey does that.
    case 13: *style = kWepStyleText; return 0;
    case 7:
    case 15:
        // Without its quotes a key of 7 or 15 characters has no valid length, hence the length
        // error. The prefixed forms below follow the same rule.
        if (key[0] != '"' || key[n - 1] != '"') return kStatusWEPLengthErr;
        *style = kWepStyleQuotedText;
        return 0;
    case 10:
    case 26:
        if (!isHexRun(key, n)) return kStatusWEPHexStringErr;
        *style = kWepStyleHex;
        return 0;
    case 12:
    case 28:
        // Only a lower-case x is accepted in the prefix.
        if (key[0] != '0' || key[1] != 'x' || !isHexRun(key + 2, n - 2)) return kStatusWEPLengthErr;
        *style = kWepStyle0xHex;
        return 0;
    case 11:
    case 27:
        if (key[0] != '$' || !isHexRun(key + 1, n - 1)) return kStatusWEPLengthErr;
        *style = kWepStyleDollarHex;
        return 0;
    default: return kStatusWEPLengthErr;
    }
}

// Returns 1 only for a non-empty text made of ASCII from space to tilde.
int IsStringAvailableAsPassword(const char *text) {
    if (!text || !*text) return 0;
    return Key<char>{text, uint32_t(std::strlen(text))}.all(isPrintableUnit) ? 1 : 0;
}

int IsStringAvailableAsPasswordW(const uint16_t *text, uint32_t length) {
    if (!text || length == 0) return 0;
    return Key<uint16_t>{text, length}.all(isPrintableUnit) ? 1 : 0;
}

int IsHexStringW(const uint16_t *text, uint32_t length) {
    if (!text || length == 0) return 0;
    return Key<uint16_t>{text, length}.all(isHexUnit) ? 1 : 0;
}

// Checks a complete set of WPA settings, not just the key. At least one of WPA, WPA2 and mixed
// must be on with a cipher chosen; the authentication mode then decides what else has to be filled
// in. 0 means valid.
int32_t ISValidWpaKey(const nccData80211 *w, bool hasClientCert, bool hasCACert) {
    if (!w) return kStatusParamErr;
    bool wpa = w->bWPAOn && w->lWPA_Encrypt != 0;
    bool wpa2 = w->bWPA2On && w->lWPA2_Encrypt != 0;
    bool mix = w->bMixOn && w->lMixMode_Encrypt != 0;
    if (!wpa && !wpa2 && !mix) return kStatusParamErr;
    // Bounded by the field size, since a full field may have no terminator.
    auto filled = [](const char *f, size_t room) { return strnlen(f, room) > 0; };
    if (w->lWPAMode == kWPAMode_EAP_PSK) {
        size_t n = strnlen(w->szWPA_PSK, sizeof w->szWPA_PSK);
        if (n >= 8 && n <= 63) return 0;
        if (n == 64 && isHexRun(w->szWPA_PSK, 64)) return 0;
        return kStatusParamErr;
    }
    if (w->lWPAMode == kWPAMode_EAP_8021x) {
        if (!filled(w->szWPA_1xServer, sizeof w->szWPA_1xServer) || w->lWPA_1xEncrypt == 0)
            return kStatusParamErr;
        bool user = filled(w->szWPA_1xUser, sizeof w->szWPA_1xUser);
        bool pswd = filled(w->szWPA_1xPswd, sizeof w->szWPA_1xPswd);
        // A certificate counts if either the settings or the caller says it is there.
        bool ca = w->bWPA_CAInst || hasCACert;
        bool client = w->bWPA_ClientInst || hasClientCert;
        // PEAP and TTLS need user, password and CA certificate; MD5 needs no certificate; TLS
        // replaces the password with a client certificate.
        switch (w->lWPA_1xAuth) {
        case kWPA1xAuth_PEAP:
        case kWPA1xAuth_EAP_TTLS: return user && pswd && ca ? 0 : kStatusParamErr;
        case kWPA1xAuth_EAP_MD5: return user && pswd ? 0 : kStatusParamErr;
        case kWPA1xAuth_EAP_TLS: return user && client && ca ? 0 : kStatusParamErr;
        default: return kStatusParamErr;
        }
    }
    return kStatusParamErr;
}

int IsSupportWPA(const nccRange80211 *r, int64_t wpaMode) {
    if (!r) return 0;
    // -1 marks an unused slot. A range missing either of its two values does not count, and WPA is
    // ruled out only when both ranges are like that.
    auto hasEmpty = [](const int8_t *two) { return two[0] == -1 || two[1] == -1; };
    if (hasEmpty(r->WPAOn) && hasEmpty(r->WPA2On)) return 0;
    // The mode list is consulted only for these two modes; any other mode is accepted at this
    // point.
    if (wpaMode != kWPAMode_EAP_PSK && wpaMode != kWPAMode_EAP_8021x) return 1;
    for (int i = 0; i < 4; ++i)
        if (r->WPAMode[i] == wpaMode) return 1;
    return 0;
}

// Reads four slots, so the list must have at least that many.
int isSupportEncrypt(const int8_t *list, int64_t cipher) {
    if (!list) return 0;
    for (int i = 0; i < 4; ++i)
        if (list[i] == cipher) return 1;
    return 0;
}

int isSupportWPAEncrypt(const nccRange80211 *r, bool isWPA2, int64_t cipher) {
    if (!r) return 0;
    return isSupportEncrypt(isWPA2 ? r->WPA2_Encrypt : r->WPA_Encrypt, cipher);
}

// Returns the cipher if both sides have it. A null access point list means its ciphers are
// unknown, and then the printer's list decides alone; a null printer list gives kCipherNone.
int64_t foundEncrypt(const int8_t *apCiphers, const int8_t *printerCiphers, int64_t cipher) {
    if (!isSupportEncrypt(printerCiphers, cipher)) return kCipherNone;
    if (apCiphers && !isSupportEncrypt(apCiphers, cipher)) return kCipherNone;
    return cipher;
}

// Returns the first cipher in order of preference that both sides support. If both have TKIP and
// CCMP, WPA2 or an 802.11n interface gets CCMP, while WPA on another interface gets TKIP.
int64_t bestEncrypt(bool isWPA2, int64_t ifType, const int8_t *apCiphers, const int8_t *printerCiphers) {
    if (!printerCiphers) {
        qx::log::msg("avail_encrypt is NULL");
        return kCipherNone;
    }
    static constexpr int64_t kStrongFirst[] = {kWPAEncrypt_CCMP, kWPAEncrypt_WRAP, kWPAEncrypt_TKIP};
    static constexpr int64_t kTkipFirst[] = {kWPAEncrypt_TKIP, kWPAEncrypt_CCMP, kWPAEncrypt_WRAP};
    const int64_t *order = (isWPA2 || ifType == kIFtype_n) ? kStrongFirst : kTkipFirst;
    for (int i = 0; i < 3; ++i)
        if (foundEncrypt(apCiphers, printerCiphers, order[i]) != kCipherNone) return order[i];
    return kCipherNone;
}

// WPA goes before WPA2 when both are on. setWPAEncrypt tests in the same order, so both work on
// the same field.
int64_t getWPAEncrypt(const nccData80211 *w) {
    if (!w) return 0;
    if (w->bWPAOn) return w->lWPA_Encrypt;
    if (w->bWPA2On) return w->lWPA2_Encrypt;
    return 0;
}

void setWPAEncrypt(nccData80211 *w, int64_t cipher) {
    // 0 means no choice and leaves the current cipher alone.
    if (!w || cipher == 0) return;
    if (w->bWPAOn)
        w->lWPA_Encrypt = cipher;
    else if (w->bWPA2On)
        w->lWPA2_Encrypt = int8_t(cipher);
}

// The connection type decides the test: a network target needs a port for the scanner command set,
// a USB target a vendor-class interface. Other types give 0.
int isSupportScanner(const targetRec *target) {
    if (!target) return 0;
    if (target->type == kTargetTypeTMLX)
        return TMLX_GetPortWithCmdSet(&target->tmlx.portConfig, kCmdSetScanner) != 0 ? 1 : 0;
    if (target->type == kTargetTypeUSB) return IsSupportIntfClass(&target->usb, kUSBClassVendor) ? 1 : 0;
    return 0;
}

int32_t smbMakeServerNameByTag(const nccParam *param, char *name) {
    if (!param || !name) return 0;
    // An empty ID marks an interface as absent, and null is passed in place of its hardware
    // address.
    const char *wireless = param->dataWIRELESS.szID[0] ? param->dataWIRELESS.dataIP.szHWAddr : nullptr;
    const char *wired = param->dataWIRED.szID[0] ? param->dataWIRED.dataIP.szHWAddr : nullptr;
    // No size is passed along, so the caller's buffer must be large enough for the name.
    smbMakeServerName(wireless, wired, name);
    qx::log::str("smbMakeServerNameByTag", name);
    return 0;
}

}  // extern "C"
