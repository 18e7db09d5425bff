// SPDX-License-Identifier: Apache-2.0
// Value conversions shared by the document mappings.
#pragma once

#include "foundation/code_tables.h"
#include "tagdoc/internal.h"

#include <climits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qx::tagdoc {

namespace detail {
struct HexValues {
    int8_t v[256];
};
constexpr HexValues makeHexValues() {
    HexValues t{};
    for (int c = 0; c < 256; ++c)
        t.v[c] = int8_t(c >= '0' && c <= '9' ? c - '0'
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                               : -1);
    return t;
}
inline constexpr HexValues kHexValues = makeHexValues();
}  // namespace detail

// Value of a hexadecimal digit, -1 for any other character.
inline int hexDigit(char c) { return detail::kHexValues.v[static_cast<unsigned char>(c)]; }
#if defined(__SSE2__)
// The values of sixteen bytes read as hex digits; *valid is false when one
// of them is not a hex digit.
[[gnu::always_inline]] inline __m128i hexNibbles(const char *p, bool *valid) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i digit = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
    __m128i letter = _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
    *valid = _mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) == 0xFFFF;
    return _mm_or_si128(_mm_and_si128(isDigit, digit),
                        _mm_andnot_si128(isDigit, _mm_add_epi8(letter, _mm_set1_epi8(10))));
}
#endif

// hex2str(hex, 0, out, outSize) for the text of a run of `len` bytes (up to
// a NUL in it, as hex2str stops there), which need not be terminated.
inline int64_t hexRunToText(const char *hex, uint64_t len, char *out, uint64_t outSize) {
    if (!hex || !out) return -1;
    const int8_t *v = detail::kHexValues.v;
    int8_t acc = 0;  // a negative value marks a non-digit
    uint64_t n = 0;
#if defined(__SSE2__)
    for (bool valid = true; n + 16 <= len; n += 16) {  // whole blocks of digits (none is a NUL)
        hexNibbles(hex + n, &valid);
        if (!valid) break;
    }
    if (n < len && n >= 16 && len - n < 16) {  // the rest, as the last sixteen
        bool valid;
        hexNibbles(hex + len - 16, &valid);
        if (valid) n = len;
    }
#endif
    for (; n < len && hex[n]; ++n) acc = int8_t(acc | v[uint8_t(hex[n])]);
    bool ok = acc >= 0 && !(n & 1);
    if (!outSize) return ok ? 0 : -1;
    if (!ok) {
        out[0] = 0;
        return -1;
    }
    uint64_t m = n / 2 < outSize - 1 ? n / 2 : outSize - 1, i = 0;
#if defined(__SSE2__)
    auto decode8 = [&](uint64_t at) {
        bool valid;
        __m128i x = hexNibbles(hex + 2 * at, &valid);
        // Each pair of nibbles, high one first, into one byte.
        __m128i pairs = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(x, _mm_set1_epi16(0xFF)), 4), _mm_srli_epi16(x, 8));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + at), _mm_packus_epi16(pairs, pairs));
    };
    for (; i + 8 <= m; i += 8) decode8(i);
    if (i < m && m >= 8) decode8(m - 8), i = m;  // the rest, as the last eight
#endif
    for (; i < m; ++i) out[i] = char(v[uint8_t(hex[2 * i])] << 4 | v[uint8_t(hex[2 * i + 1])]);
    out[m] = 0;
    return int64_t(m);
}
// Decodes an even run of hex digits into at most maxBytes bytes (no
// terminator); -1 when the text is not such a run.
int64_t decodeHex(const char *hex, uint8_t *out, uint64_t maxBytes);
// Dotted decimal and MAC text over a length (see str2addr, str2mac).
bool parseAddr(const char *s, uint64_t len, uint32_t *out);
bool parseMac(const char *s, uint64_t len, uint8_t out[6], char separator);

// A number as strtol reads it (leading blanks, a sign, digits of the base, a
// 0x prefix in base 16); false when no digit was read. *end receives the
// position after the last digit. Values beyond 64 bits are clamped.
inline bool parseLong(const char *s, const char *limit, int base, int64_t *out, const char **end) {
    const char *p = s;
    while (p < limit && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    bool negative = false;
    if (p < limit && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (base == 16 && limit - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hexDigit(p[2]) >= 0) p += 2;
    uint64_t v = 0;
    bool any = false, overflow = false;
    while (p < limit) {
        int d = hexDigit(*p);
        if (d < 0 || d >= base) break;
        any = true;
        if (v < (uint64_t(1) << 59) && base <= 16) v = v * uint64_t(base) + uint64_t(d);  // cannot pass 2^63
        else if (v > (uint64_t(INT64_MAX) + 1 - uint64_t(d)) / uint64_t(base)) overflow = true;
        else v = v * uint64_t(base) + uint64_t(d);
        ++p;
    }
    if (!any) return false;
    if (end) *end = p;
    if (overflow || (!negative && v > uint64_t(INT64_MAX))) *out = negative ? INT64_MIN : INT64_MAX;
    else *out = negative ? int64_t(0 - v) : int64_t(v);
    return true;
}

// Bit of a rate keyword of kNCCRateBits; 0 for any other text.
inline uint64_t rateBit(const char *s, uint64_t len) {
    switch (len) {
    case 1:
        switch (s[0]) {
        case '1': return kRate_1;
        case '2': return kRate_2;
        case '6': return kRate_6;
        case '9': return kRate_9;
        default: return 0;
        }
    case 2:
        switch (unsigned(uint8_t(s[0])) << 8 | uint8_t(s[1])) {
        case '1' << 8 | '1': return kRate_11;
        case '1' << 8 | '2': return kRate_12;
        case '1' << 8 | '8': return kRate_18;
        case '2' << 8 | '4': return kRate_24;
        case '3' << 8 | '6': return kRate_36;
        case '4' << 8 | '8': return kRate_48;
        case '5' << 8 | '4': return kRate_54;
        default: return 0;
        }
    case 3: return s[0] == '5' && s[1] == '.' && s[2] == '5' ? kRate_5_5 : 0;
    default: return 0;
    }
}
constexpr uint64_t kBRateKeywordBits = kRate_1 | kRate_2 | kRate_5_5 | kRate_11;

// A list of rate keywords separated by "," (every item, an empty one too, a
// keyword with its bit in `allowed`) added to *mask; false, and *mask as it
// was, otherwise.
inline bool rateBits(const char *s, uint64_t len, uint64_t allowed, uint64_t *mask) {
    uint64_t m = 0, i = 0;
    for (;;) {
        uint64_t j = i;
        while (j < len && j - i < 4 && s[j] != ',') ++j;  // no keyword is longer than 3
        uint64_t bit = rateBit(s + i, j - i);
        if (!bit || (bit & ~allowed)) return false;
        m |= bit;
        if (j == len) break;
        i = j + 1;
    }
    *mask |= m;
    return true;
}

// Code of a keyword in a code table by a scan of the table.
inline bool keywordCodeScan(const nccCodeName *table, const char *s, uint64_t len, int64_t *code) {
    for (; table->name; ++table) {
        const char *k = table->name;
        if (len && k[0] != s[0]) continue;
        uint64_t i = 0;
        while (i < len && k[i] && k[i] == s[i]) ++i;
        if (i == len && k[i] == 0) {
            *code = table->code;
            return true;
        }
    }
    return false;
}

// A keyword table with each keyword's length (foundation/code_tables.h).
struct Keyword {
    const char *text;
    uint64_t length;
    int64_t code;
};
#define QX_KEYWORD(code, text) Keyword{text, sizeof(text) - 1, code},
inline constexpr Keyword kIFtypeWords[] = {QX_CODES_IFTYPE(QX_KEYWORD)};
inline constexpr Keyword kWLModeWords[] = {QX_CODES_WLMODE(QX_KEYWORD)};
inline constexpr Keyword kAuthWords[] = {QX_CODES_AUTH(QX_KEYWORD)};
inline constexpr Keyword kWEPFormatWords[] = {QX_CODES_WEPFORMAT(QX_KEYWORD)};
inline constexpr Keyword kPreambleWords[] = {QX_CODES_PREAMBLE(QX_KEYWORD)};
inline constexpr Keyword kIPModeWords[] = {QX_CODES_IPMODE(QX_KEYWORD)};
inline constexpr Keyword kWPAModeWords[] = {QX_CODES_WPAMODE(QX_KEYWORD)};
inline constexpr Keyword kWPAEncryptWords[] = {QX_CODES_WPAENCRYPT(QX_KEYWORD)};
inline constexpr Keyword kWPA1xAuthWords[] = {QX_CODES_WPA1XAUTH(QX_KEYWORD)};
inline constexpr Keyword kWPA1xEncryptWords[] = {QX_CODES_WPA1XENCRYPT(QX_KEYWORD)};
inline constexpr Keyword kSvrMatchWords[] = {QX_CODES_SVRMATCH(QX_KEYWORD)};
inline constexpr Keyword kMixModeEncryptWords[] = {QX_CODES_MIXMODEENCRYPT(QX_KEYWORD)};
#undef QX_KEYWORD

// keywordCodeScan over a table with lengths: one length check and one
// compare of the bytes for each keyword of that length.
template <size_t N>
inline bool keywordCode(const Keyword (&table)[N], const char *s, uint64_t len, int64_t *code) {
    for (const Keyword &k : table) {
        if (k.length == len && sameBytes(k.text, s, len)) {
            *code = k.code;
            return true;
        }
    }
    return false;
}

// parseLong(s, s + len, 10, out, nullptr), read directly when the text is an
// optional "-" and up to 18 digits (nothing to skip, no overflow).
[[gnu::always_inline]] inline bool parseDecimal(const char *s, uint64_t len, int64_t *out) {
    if (len == 1 && unsigned(s[0] - '0') < 10) {
        *out = s[0] - '0';
        return true;
    }
    uint64_t i = len && s[0] == '-';
    if (len > i && len - i <= 18) {
        uint64_t x = 0, k = i;
        for (; k < len && unsigned(s[k] - '0') < 10; ++k) x = x * 10 + unsigned(s[k] - '0');
        if (k == len) {
            *out = i ? -int64_t(x) : int64_t(x);
            return true;
        }
    }
    return parseLong(s, s + len, 10, out, nullptr);
}

// Code of a cipher keyword of kNCCWPAEncryptCodes; 0 for any other text.
inline int64_t cipherCode(const char *s, uint64_t len) {
    if (len != 4) return 0;
    auto word = [](const char *t) {
        uint32_t w;
        std::memcpy(&w, t, 4);
        return w;
    };
    uint32_t w = word(s);
    return w == word("TKIP") ? 1 : w == word("CCMP") ? 2 : w == word("WRAP") ? 3 : 0;
}

// Code of a keyword given by pointer and length in a code table; false when
// the text is none of its keywords. The rate tables go by a switch.
inline bool keywordCode(const nccCodeName *table, const char *s, uint64_t len, int64_t *code) {
    if (table == kNCCRateBits || table == kNCCBRateBits) {
        uint64_t bit = rateBit(s, len);
        if (!bit || (table == kNCCBRateBits && (bit & ~kBRateKeywordBits))) return false;
        *code = int64_t(bit);
        return true;
    }
    return keywordCodeScan(table, s, len, code);
}

}  // namespace qx::tagdoc
