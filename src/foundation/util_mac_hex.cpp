// SPDX-License-Identifier: Apache-2.0
// MAC address and hexadecimal text.
#include <qxnet/status.h>
#include <qxnet/util.h>

#include "foundation/internal.h"

#include <cstdio>
#include <cstring>

namespace {

// Indexed by a 4-bit value from 0 to 15. Hex output is therefore lower case, while the parsers
// accept both cases.
constexpr char kHexLower[] = "0123456789abcdef";

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool groupIsHex(const char *g, int len) {
    // An empty group fails, which is how MACStrToAddress rejects a leading separator or two in a
    // row.
    if (len == 0) return false;
    for (int i = 0; i < len; ++i)
        if (!isHexDigit(g[i])) return false;
    return true;
}

}  // namespace

extern "C" {

bool IsHexString(const char *text) {
    if (!text || !*text) return false;
    for (; *text; ++text)
        if (!isHexDigit(*text)) return false;
    return true;
}

// Expects a checked hex digit: 'b' gives 98 - 97 + 10 = 11. Other characters reach the last
// subtraction and give a meaningless value.
uint8_t z_hexToNum(char c) {
    if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return uint8_t(c - 'A' + 10);
    return uint8_t(c - '0');
}

int32_t hexstringToNum(const char *text, uint32_t *value) {
    if (!text || !value) return kStatusArgErr;
    uint32_t v = 0;
    // Stops after eight digits, as many as 32 bits hold, and ignores the rest. "1aF" goes 1, 26,
    // 431; empty text gives 0.
    for (int i = 0; i < 8 && text[i]; ++i) v = v * 16 + z_hexToNum(text[i]);
    *value = v;
    return 0;
}

// Writes exactly two characters and no terminator; the callers add their own.
void z_numToHexStr(uint8_t byte, char *out) {
    if (!out) return;
    out[0] = kHexLower[byte >> 4];
    out[1] = kHexLower[byte & 0xF];
}

// Needs 2 * strlen(text) + 1 bytes in out: "Az" becomes "417a" and returns 4.
int ASCIIToHexString(const char *text, char *out) {
    if (!text || !out) return 0;
    size_t n = std::strlen(text);
    for (size_t i = 0; i < n; ++i) z_numToHexStr(uint8_t(text[i]), out + 2 * i);
    out[2 * n] = 0;
    return int(2 * n);
}

int HexToASCIIString(const char *hex, char *out) {
    if (!hex || !out) return 0;
    // Halving the length drops an odd last digit. A "00" pair puts a zero byte inside out, so rely
    // on the returned length.
    size_t n = std::strlen(hex) / 2;
    for (size_t i = 0; i < n; ++i)
        out[i] = char(uint8_t(z_hexToNum(hex[2 * i]) * 16 + z_hexToNum(hex[2 * i + 1])));
    out[n] = 0;
    return int(n);
}

bool MACStrToAddress(const char *text, uint8_t mac[6], char separator) {
    if (!text || !mac) return false;
    // Parsing ends at the first comma, so a pointer into a comma-separated list can be passed
    // directly.
    size_t end = std::strcspn(text, ",");
    if (end == 0) return false;
    if (separator == 0) {
        if (end < 3) return false;
        // With no separator given, the third character is taken, so the first group must then have
        // two digits.
        separator = text[2];
    }
    // Check pass.
    char group[2];
    int glen = 0, count = 0;
    for (size_t i = 0; i < end; ++i) {
        char c = text[i];
        if (c == separator) {
            // The second test rejects a separator at the very end.
            if (!groupIsHex(group, glen) || i == end - 1) return false;
            ++count;
            glen = 0;
            continue;
        }
        // Also keeps group from overflowing its two bytes.
        if (glen == 2) return false;
        group[glen++] = c;
        if (i == end - 1) {
            if (!groupIsHex(group, glen)) return false;
            ++count;
        }
    }
    // Nothing is written to mac before this point, so it keeps its content when the text is
    // rejected.
    if (count != 6) return false;
    // Conversion pass.
    std::memset(mac, 0, 6);
    int stored = 0;
    char buf[3] = {0, 0, 0};
    glen = 0;
    for (size_t i = 0; i < end; ++i) {
        char c = text[i];
        if (c == separator) {
            if (glen > 0 && stored < 6) {
                // Cuts off the previous group's second digit: after "1b", a group "2" would
                // otherwise read as "2b".
                buf[glen] = 0;
                uint32_t v = 0;
                hexstringToNum(buf, &v);
                mac[stored++] = uint8_t(v);
            }
            glen = 0;
        } else if (glen < 2) {
            buf[glen++] = c;
        }
    }
    // No separator follows the sixth group, so it is stored here.
    if (glen > 0 && stored < 6) {
        buf[glen] = 0;
        uint32_t v = 0;
        hexstringToNum(buf, &v);
        mac[stored++] = uint8_t(v);
    }
    return true;
}

void convMACAddressStrToStruct(const char *list, uint8_t *macs, int maxCount) {
    if (!macs || maxCount <= 0) return;
    std::memset(macs, 0, size_t(maxCount) * 6);
    if (!list) return;
    int limit = maxCount < kMACListMax ? maxCount : kMACListMax;
    const char *p = list;
    for (int slot = 0; slot < limit && *p; ++slot) {
        uint8_t mac[6];
        // A bad entry leaves its slot zero, so slot n still matches the nth entry of the list.
        if (MACStrToAddress(p, mac, ':')) std::memcpy(macs + 6 * slot, mac, 6);
        const char *comma = std::strchr(p, ',');
        if (!comma) break;
        p = comma + 1;
    }
}

void MACAddressToStr(const uint8_t mac[6], char *text, bool useDash) {
    if (!mac || !text) return;
    char sep = useDash ? '-' : ':';
    for (int i = 0; i < 6; ++i) {
        z_numToHexStr(mac[i], text + 3 * i);
        text[3 * i + 2] = sep;
    }
    // Replaces the separator that the last round put at index 17; text needs 18 bytes.
    text[17] = 0;
}

void convMACAddressStructToStr(const uint8_t *macs, char *text, size_t textSize, bool useDash) {
    if (!text || textSize == 0) return;
    std::memset(text, 0, textSize);
    if (!macs) return;
    size_t used = 0;
    static const uint8_t zero[6] = {};
    for (int i = 0; i < kMACListMax; ++i) {
        const uint8_t *m = macs + 6 * i;
        // An all-zero address ends the list, so entries behind an empty slot are not printed.
        if (std::memcmp(m, zero, 6) == 0) break;
        size_t need = (i > 0 ? 1 : 0) + 17;
        // Only whole addresses are written, with one byte kept for the terminator: two need 17 +
        // 18 + 1 = 36.
        if (used + need + 1 > textSize) break;
        if (i > 0) text[used++] = ',';
        MACAddressToStr(m, text + used, useDash);
        used += 17;
    }
}

void convMACStrToShort(char *text) {
    if (!text || std::strlen(text) < 17) return;
    for (int i = 0; i < 6; ++i) {
        // The write index 2 * i never passes the read index 3 * i, so packing in place loses no
        // digit.
        text[2 * i] = text[3 * i];
        text[2 * i + 1] = text[3 * i + 1];
    }
    text[12] = 0;
}

}  // extern "C"
