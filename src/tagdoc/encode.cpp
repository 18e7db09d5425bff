// SPDX-License-Identifier: Apache-2.0
// Value encodings of tag documents (hexadecimal text, addresses, numbers) and
// the keyword constants the documents use.
#include "tagdoc/encode.h"

#include <cerrno>
#include <cstdio>

extern "C" {

// Converts between binary values and the text forms used in tag documents: hexadecimal runs,
// dotted addresses, MAC addresses and integers, next to the keyword strings. The C functions check
// pointers and buffer sizes, then pass the parsing to decodeHex, parseAddr and parseMac, which
// work on their arguments alone. The hex encoders stop at the last whole group of digits that
// leaves room for a terminator, and the decoders validate the whole text before they store a byte.
const char IFtype_a[] = "a", IFtype_b[] = "b", IFtype_g[] = "g", IFtype_n[] = "n";
const char wlmode_infra[] = "infra", wlmode_adhoc[] = "adhoc", wlmode_80211adh[] = "802.11adhoc",
           wlmode_ap[] = "ap", wlmode_wfd[] = "wfd";
const char auth_open[] = "OPEN", auth_shared[] = "SHARED", auth_auto[] = "AUTO", auth_open_auto[] = "OPEN_AUTO",
           auth_shared_auto[] = "SHARED_AUTO";
const char wepformat_hex[] = "HEX", wepformat_string[] = "STRING";
const char preamble_long[] = "LONG", preamble_short[] = "SHORT";
const char rate_auto[] = "AUTO", rate_1m[] = "1", rate_2m[] = "2", rate_5p5m[] = "5.5", rate_11m[] = "11",
           rate_6m[] = "6", rate_9m[] = "9", rate_12m[] = "12", rate_18m[] = "18", rate_24m[] = "24",
           rate_36m[] = "36", rate_48m[] = "48", rate_54m[] = "54";
const char brate_auto[] = "AUTO", brate_1m[] = "1", brate_2m[] = "2", brate_5p5m[] = "5.5", brate_11m[] = "11";
const char ipmode_autoip[] = "AUTOIP", ipmode_dhcp[] = "DHCP", ipmode_manual[] = "MANUAL";
const char id_wireless[] = "wireless", id_wireless_infra[] = "wireless0", id_wireless_ap[] = "wireless1",
           id_wireless_wfd[] = "wireless2", id_wired[] = "wired", id_usb[] = "USB";
const char wpamode_eap_psk[] = "EAP/PSK", wpamode_eap_8021x[] = "EAP/802.1x";
const char wpa_1xauth_peap[] = "PEAP", wpa_1xauth_eap_md5[] = "EAP-MD5", wpa_1xauth_eap_tls[] = "EAP-TLS",
           wpa_1xauth_eap_ttls[] = "EAP-TTLS";
const char wpa_1xencrypt_des_56[] = "DES_56", wpa_1xencrypt_rc4_128[] = "RC4_128",
           wpa_1xencrypt_des_168[] = "DES_168";
const char wpa_encrypt_tkip[] = "TKIP", wpa_encrypt_ccmp[] = "CCMP", wpa_encrypt_wrap[] = "WRAP";
const char mixmode_encrypt_auto[] = "AUTO";
const char string_yes[] = "YES", string_no[] = "NO";
const char string_on[] = "ON", string_off[] = "OFF", string_none[] = "NONE";

}  // extern "C"

namespace qx::tagdoc {

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
// Writes exactly two uppercase digits and no terminator; callers reserve the room and end the text
// themselves.
inline void putHex(char *out, uint8_t b) {
    out[0] = kHexDigits[b >> 4];
    out[1] = kHexDigits[b & 15];
}
}  // namespace

// Checks that `hex` is an even run of hexadecimal digits; its length or -1.
static int64_t checkHex(const char *hex) {
    if (!hex) return -1;
    uint64_t n = 0;
    for (; hex[n]; ++n)
        if (hexDigit(hex[n]) < 0) return -1;
    return (n & 1) ? -1 : int64_t(n);
}

// A bad digit or an odd length fails even when it lies beyond maxBytes, and out is then untouched.
// Valid text that is too long is cut to maxBytes without an error.
int64_t decodeHex(const char *hex, uint8_t *out, uint64_t maxBytes) {
    int64_t n = checkHex(hex);
    if (n < 0) return -1;
    uint64_t count = 0;
    for (int64_t i = 0; i < n && count < maxBytes; i += 2)
        out[count++] = uint8_t(hexDigit(hex[i]) << 4 | hexDigit(hex[i + 1]));
    return int64_t(count);
}

// Reads one to four decimal parts from the top byte down, so "10.1" gives 0x0A010000. Empty text
// succeeds with 0, and *out is written only on success.
bool parseAddr(const char *s, uint64_t len, uint32_t *out) {
    uint32_t addr = 0;
    uint64_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (i == len) break;  // missing parts are 0
        // Characters below '0' wrap to large unsigned values, so one comparison with 9 rejects
        // everything that is not a digit.
        uint32_t v = uint32_t(uint8_t(s[i])) - '0', d;
        if (v > 9) return false;
        while (++i < len && (d = uint32_t(uint8_t(s[i])) - '0') <= 9) {
            v = v * 10 + d;
            // Testing after each digit keeps v small enough never to overflow, while leading zeros
            // of any number remain allowed.
            if (v > 255) return false;
        }
        addr |= v << (8 * (3 - part));
        if (i == len) break;
        if (s[i] != '.') return false;
        ++i;
        if (part == 3 && i != len) return false;  // one dot after the fourth part, nothing more
    }
    *out = addr;
    return true;
}

// Accepts up to six parts with values to 0xFF. A shorter text such as "1:2" succeeds and sets only
// the first two bytes of out, so the caller must initialise the rest.
bool parseMac(const char *s, uint64_t len, uint8_t out[6], char separator) {
    if (len == 17 && hexDigit(separator) < 0) {  // the usual form: six pairs of digits
        uint8_t bytes[6];
        int bad = 0;
        for (int k = 0; k < 6; ++k) {
            int hi = hexDigit(s[3 * k]), lo = hexDigit(s[3 * k + 1]);
            // hexDigit gives -1 for a non-digit, so a single failure anywhere turns bad negative
            // and one test after the loop is enough.
            bad |= hi | lo | (k < 5 && s[3 * k + 2] != separator ? -1 : 0);
            bytes[k] = uint8_t((hi & 15) << 4 | (lo & 15));
        }
        if (bad >= 0) {
            std::memcpy(out, bytes, 6);
            return true;
        }
    }
    // A text of 17 characters can fail above and still be valid here, for example
    // "001:02:03:04:05:6" with its uneven parts.
    uint8_t bytes[6];
    int parts = 0;
    uint64_t i = 0;
    while (i < len) {
        if (parts == 6) return false;
        int d = hexDigit(s[i]);
        if (d < 0) return false;
        uint32_t v = 0;
        while (i < len && (d = hexDigit(s[i])) >= 0) {
            v = v * 16 + uint32_t(d);
            if (v > 0xFF) return false;
            ++i;
        }
        bytes[parts++] = uint8_t(v);
        if (i == len) break;
        if (s[i] != separator) return false;
        ++i;
    }
    for (int k = 0; k < parts; ++k) out[k] = bytes[k];
    return true;
}

}  // namespace qx::tagdoc

using namespace qx::tagdoc;

extern "C" {

int64_t str2hex(const char *str, char *out, uint64_t outSize) {
    if (!str || !out || !*str) return 0;
    if (outSize < 3) {
        if (outSize) out[0] = 0;
        return 0;
    }
    uint64_t n = 0;
    // Each round needs two digits and a terminator: with outSize 6 it runs at n = 0 and 2, leaving
    // four digits and the zero.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(str); *p && n < outSize - 2; ++p) {
        putHex(out + n, *p);
        n += 2;
        out[n] = 0;
    }
    return int64_t(n);
}

// There is no source length: the output size decides how many bytes are read, (outSize - 1) / 2 of
// them. An outSize of 13 reads 6 bytes, and the caller must have that many.
int64_t fixstr2hex(const uint8_t *bytes, char *out, uint64_t outSize) {
    if (!bytes || !out) return 0;
    if (outSize < 3) {
        if (outSize) out[0] = 0;
        return 0;
    }
    uint64_t n = 0;
    for (uint64_t i = 0; n < outSize - 2; ++i) {
        putHex(out + n, bytes[i]);
        n += 2;
        out[n] = 0;
    }
    return int64_t(n);
}

int64_t bin2hexstr(const uint8_t *bytes, uint64_t count, char *out, uint64_t outSize) {
    if (!out || !outSize) return 0;
    out[0] = 0;
    if (!bytes || outSize < 3) return 0;
    uint64_t n = 0;
    for (uint64_t i = 0; i < count && n < outSize - 2; ++i) {
        putHex(out + n, bytes[i]);
        n += 2;
    }
    out[n] = 0;
    return int64_t(n);
}

int64_t ws2hex(const uint16_t *ws, char *out, uint64_t outSize) {
    if (!out || !outSize) return 0;
    out[0] = 0;
    if (!ws || outSize < 5) return 0;
    uint64_t n = 0;
    for (uint64_t i = 0; ws[i] && n < outSize - 4; ++i) {
        uint8_t b[2];
        // Copying the unit keeps its bytes in memory order, so on a little-endian machine 0x0041
        // becomes "4100".
        std::memcpy(b, &ws[i], 2);
        putHex(out + n, b[0]);
        putHex(out + n + 2, b[1]);
        n += 4;
    }
    out[n] = 0;
    return int64_t(n);
}

int64_t hex2str(const char *hex, uint64_t, char *out, uint64_t outSize) {
    if (!hex || !out) return -1;
    // With no room for output the text is still validated, so the caller can tell bad input from
    // an empty result.
    if (!outSize) return checkHex(hex) < 0 ? -1 : 0;
    int64_t n = decodeHex(hex, reinterpret_cast<uint8_t *>(out), outSize - 1);
    if (n < 0) {
        out[0] = 0;
        return -1;
    }
    out[n] = 0;
    return n;
}

// The output is raw bytes without a terminator, so the returned count is the only mark of its end.
int64_t hexstr2bin(const char *hex, uint64_t, uint8_t *out, uint64_t outSize) {
    if (!hex || !out) return -1;
    int64_t n = decodeHex(hex, out, outSize);
    if (n < 0 && outSize) out[0] = 0;
    return n;
}

int64_t hex2ws(const char *hex, uint64_t, uint16_t *out, uint64_t outSizeBytes) {
    if (!hex || !out) return -1;
    uint8_t *bytes = reinterpret_cast<uint8_t *>(out);
    if (outSizeBytes < 2) return checkHex(hex) < 0 ? -1 : 0;
    // Two bytes are held back for the zero unit that ends the text.
    int64_t n = decodeHex(hex, bytes, outSizeBytes - 2);
    if (n < 0) {
        bytes[0] = bytes[1] = 0;
        return -1;
    }
    bytes[n] = 0;
    bytes[n + 1] = 0;
    // Three decoded bytes put zeros at 3 and 4; clearing byte 5 as well makes the third unit
    // entirely zero.
    if ((n & 1) && uint64_t(n) + 2 < outSizeBytes) bytes[n + 2] = 0;  // end on a whole zero unit
    return n;
}

int str2addr(const char *text, uint32_t *out) {
    if (!text || !out) return 0;
    return parseAddr(text, std::strlen(text), out) ? 1 : 0;
}

namespace {
// The decimal text of each byte value, and its length.
struct ByteTexts {
    // At most three digits are used and the rest stays zero, which lets addr2str copy a fixed four
    // bytes per entry.
    char text[256][4];
    uint8_t length[256];
};
constexpr ByteTexts makeByteTexts() {
    ByteTexts t{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned n = 0;
        if (v >= 100) t.text[v][n++] = char('0' + v / 100);
        if (v >= 10) t.text[v][n++] = char('0' + v / 10 % 10);
        t.text[v][n++] = char('0' + v % 10);
        t.length[v] = uint8_t(n);
    }
    return t;
}
constexpr ByteTexts kByteTexts = makeByteTexts();
}  // namespace

int64_t addr2str(uint32_t address, char *out, uint64_t outSize) {
    if (!out) return 0;
    char buf[16], *tmp = outSize >= 16 ? out : buf;  // every byte written lies in the first 16
    uint64_t n = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        unsigned v = (address >> shift) & 0xFF;
        // The copy may run past the digits, but n advances by the true length and the next write
        // covers the surplus. The last part starts at 12 at most, so the copy ends within 16
        // bytes.
        std::memcpy(tmp + n, kByteTexts.text[v], 4);
        n += kByteTexts.length[v];
        tmp[n++] = shift ? '.' : 0;
    }
    --n;  // the terminator
    if (tmp == out) return int64_t(n);
    // A result that does not fit returns 0 and leaves out unwritten rather than cut short.
    if (n + 1 > outSize) return 0;
    std::memcpy(out, tmp, n + 1);
    return int64_t(n);
}

int str2mac(uint8_t out[6], const char *text, char separator) {
    if (!out || !text) return 0;
    return parseMac(text, std::strlen(text), out, separator) ? 1 : 0;
}

int64_t mac2str(const uint8_t mac[6], char *out, uint64_t outSize, char separator) {
    // Six digit pairs, five separators and the terminator take 18 bytes.
    if (!mac || !out || outSize < 18) return 0;
    for (int i = 0; i < 6; ++i) {
        putHex(out + 3 * i, mac[i]);
        out[3 * i + 2] = i < 5 ? separator : 0;
    }
    return 17;
}

uint64_t _a2ul(const char *text, char **endOut, int base) {
    if (!text) {
        if (endOut) *endOut = nullptr;
        return 0;
    }
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // The prefix is skipped only when a hex digit follows; otherwise "0x" reads as the number 0
    // and *endOut points at the x.
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hexDigit(p[2]) >= 0) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == '0' ? 8 : 10;
    }
    if (base < 2 || base > 36) {
        if (endOut) *endOut = const_cast<char *>(text);
        return 0;
    }
    uint64_t value = 0;
    bool any = false, overflow = false;
    for (;; ++p) {
        int d;
        char c = *p;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
        else break;
        if (d >= base) break;
        any = true;
        // Testing before the multiplication avoids wrapping: in base 10, 1844674407370955161
        // followed by 6 exceeds the limit of 1844674407370955160. Later digits are still consumed,
        // so *endOut lands after the whole number.
        if (value > (UINT64_MAX - uint64_t(d)) / uint64_t(base)) overflow = true;
        else value = value * uint64_t(base) + uint64_t(d);
    }
    // Without a digit *endOut returns to the start of the text, before any blanks or sign.
    if (endOut) *endOut = const_cast<char *>(any ? p : text);
    if (overflow) {
        errno = 34;
        return UINT64_MAX;
    }
    // The negation is modulo 2^64, so "-1" gives UINT64_MAX.
    return negative ? uint64_t(0) - value : value;
}

}  // extern "C"
