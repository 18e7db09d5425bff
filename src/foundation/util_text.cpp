// SPDX-License-Identifier: Apache-2.0
// UTF-16 text, case, SMB names, SSID lists, time, size text and dump lines.
#include <qxnet/status.h>
#include <qxnet/util.h>

#include "foundation/log.h"
#include "foundation/utf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/time.h>

extern "C" {

// ---- UTF-16 ----

void makeUnicode(const char *text, uint16_t *out, size_t size) {
    if (!out) return;
    std::memset(out, 0, size);
    if (!text) return;
    std::u16string u;
    if (!qx::utf::toUtf16(text, u)) return;
    // Cuts to the units that fit: size 10 holds 5. The clear above supplies the terminator only if
    // fewer units are copied.
    size_t n = u.size() < size / 2 ? u.size() : size / 2;
    std::memcpy(out, u.data(), n * 2);
}

// Writes no terminator; the caller takes the end from *length, which counts 16-bit units and not
// bytes.
int32_t cstrToUniCode(const char *text, uint16_t *out, uint32_t *length) {
    if (!text || !out || !length) return kStatusArgErr;
    std::u16string u;
    if (!qx::utf::toUtf16(text, u)) return kStatusArgErr;
    // UTF-8 never needs more units than bytes, so the text's room suffices.
    std::memcpy(out, u.data(), u.size() * 2);
    *length = uint32_t(u.size());
    return 0;
}

int32_t uniCodeToCstr(const uint16_t *units, size_t count, char *out, size_t size) {
    if (!units || !out || size == 0) return kStatusArgErr;
    std::string s;
    // All or nothing: text that does not fit with its terminator is refused, not cut, and out
    // becomes an empty string.
    if (!qx::utf::toUtf8(units, count, s) || s.size() + 1 > size) {
        out[0] = 0;
        return kStatusArgErr;
    }
    std::memcpy(out, s.c_str(), s.size() + 1);
    return 0;
}

size_t unilen(const uint16_t *s) {
    if (!s) return 0;
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

uint16_t *unicpy(uint16_t *dst, const uint16_t *src) {
    if (!dst || !src) return dst;
    // The extra unit carries the terminator, and memmove allows the two buffers to overlap.
    std::memmove(dst, src, (unilen(src) + 1) * 2);
    return dst;
}

// dst must have room for both texts and one terminator, since no size is passed in.
uint16_t *unicat(uint16_t *dst, const uint16_t *src) {
    if (!dst || !src) return dst;
    unicpy(dst + unilen(dst), src);
    return dst;
}

// Swapping bytes is its own inverse, so both directions share this: 0x0041 becomes 0x4100 and
// back. A zero unit looks the same in either order, so the loop finds the end of both forms.
static void swapUnits(uint16_t *s) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (!s) return;
    for (; *s; ++s) *s = uint16_t((*s << 8) | (*s >> 8));
#else
    (void)s;
#endif
}

void uniNtoB(uint16_t *s) { swapUnits(s); }
void uniBtoN(uint16_t *s) { swapUnits(s); }

// ---- case ----

char largeToSmall(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
// Changes ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
char smallToLarge(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// Converts in place and returns the length of the text, not the number of letters changed.
int largeToSmallStr(char *text) {
    if (!text) return 0;
    int n = 0;
    for (; text[n]; ++n) text[n] = largeToSmall(text[n]);
    return n;
}

int smallToLargeStr(char *text) {
    if (!text) return 0;
    int n = 0;
    for (; text[n]; ++n) text[n] = smallToLarge(text[n]);
    return n;
}

// ---- SMB names ----

void smbMakeServerName(const char *macText1, const char *macText2, char *name) {
    if (!name) return;
    // Filling with '0' first keeps the name at twelve characters when a MAC text is null or too
    // short; its half stays "000000". The buffer needs 13 bytes.
    std::memset(name, '0', 12);
    name[12] = 0;
    const char *texts[2] = {macText1, macText2};
    for (int t = 0; t < 2; ++t) {
        const char *m = texts[t];
        if (!m || std::strlen(m) < 17) continue;
        // Positions of the digits in the last three groups: "00:1b:2c:3d:4e:5f" gives "3d4e5f".
        // The length check above makes index 16 valid.
        static constexpr int kPos[6] = {9, 10, 12, 13, 15, 16};
        for (int i = 0; i < 6; ++i) name[6 * t + i] = m[kPos[i]];
    }
    qx::log::str(" serverName", name);
}

int smbIsMounted(const char *) { return 0; }
int smbMount(const char *) { return 0; }

// ---- SSID lists ----

static const char *nextEntry(const char *p, const char *end) {
    const void *nul = std::memchr(p, 0, size_t(end - p));
    return nul ? static_cast<const char *>(nul) + 1 : end;
}

bool matchSSID(const char *list, uint32_t size, const char *ssid) {
    if (!list || !ssid) return false;
    size_t len = std::strlen(ssid);
    const char *end = list + size;
    for (const char *p = list; p < end; p = nextEntry(p, end)) {
        size_t room = size_t(end - p);
        // Comparing len + 1 bytes includes the terminator, so "home" does not match "home2". The
        // length test keeps the comparison inside the list.
        if (len < room && std::memcmp(p, ssid, len + 1) == 0) return true;
    }
    return false;
}

// Counts terminators, so an unterminated tail is not an entry, but an empty string is.
int countOfSSID(const char *list, uint32_t size) {
    if (!list) return 0;
    int n = 0;
    for (uint32_t i = 0; i < size; ++i)
        if (list[i] == 0) ++n;
    return n;
}

const char *getSSIDByIndex(const char *list, uint32_t size, int index) {
    // The count check also ensures that the steps below cannot run past the last entry.
    if (!list || index < 0 || index >= countOfSSID(list, size)) return nullptr;
    const char *end = list + size;
    const char *p = list;
    for (int i = 0; i < index; ++i) p = nextEntry(p, end);
    return p;
}

// Takes over the list, which must come from malloc or calloc, and returns the one to use from then
// on. A null list counts as empty, whatever *size holds.
char *appendSSID(char *list, uint32_t *size, const char *ssid, bool *present) {
    if (!size || !ssid || !present) return list;
    *present = false;
    uint32_t old = list ? *size : 0;
    if (list && matchSSID(list, old, ssid)) {
        *present = true;
        return list;
    }
    size_t len = std::strlen(ssid);
    auto *grown = static_cast<char *>(std::calloc(size_t(old) + len + 1, 1));
    // On failure the old list and size stay valid. The flag is set as well, so callers that count
    // entries when it is false do not count this one.
    if (!grown) {
        *present = true;
        return list;
    }
    if (list) std::memcpy(grown, list, old);
    std::memcpy(grown + old, ssid, len + 1);
    // The old block can go only now that its bytes are copied; the caller's earlier pointer is
    // dead after this.
    std::free(list);
    *size = uint32_t(old + len + 1);
    return grown;
}

void disposeSSIDList(char *list) { std::free(list); }

// ---- time ----

void getCurDateTimeString(char *out) {
    if (!out) return;
    static constexpr const char *kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // tm_year counts from 1900 and tm_mon from 0, giving text such as "2024/Mar/05 07:08:09". out
    // must hold kDateTimeStrSize bytes.
    std::snprintf(out, kDateTimeStrSize, "%d/%s/%02d %02d:%02d:%02d", t.tm_year + 1900,
                  kMonths[t.tm_mon % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    qx::log::str("dateStr", out);
}

uint32_t durationMSec(long seconds, long microseconds) {
    timeval now{};
    gettimeofday(&now, nullptr);
    long s = long(now.tv_sec) - seconds;
    long us = long(now.tv_usec) - microseconds;
    // Borrows a second: from 10 s 900000 us to 12 s 100000 us gives 2 s and -800000 us, then 1 s
    // and 200000 us, so 1200 ms.
    if (us < 0) {
        us += 1000000;
        s -= 1;
    }
    double ms = double(s) * 1000.0 + double(us) / 1000.0;
    return uint32_t(ms);
}

// ---- numbers ----

void make_mega_byte_string(uint64_t bytes, uint8_t *out, size_t size) {
    if (!out || size == 0) return;
    // th is the remainder in thousandths of a megabyte, rounded down. 1572864 bytes give kb 1536,
    // mb 1 and th 512 * 1000 / 1024 = 500, printed as "1.5".
    uint64_t kb = bytes / 1024, mb = kb / 1024, th = (kb % 1024) * 1000 / 1024;
    char text[40];
    if (mb == 0 && th == 0) {
        std::strcpy(text, "0");
    } else if (th == 0) {
        std::snprintf(text, sizeof text, "%llu.0", (unsigned long long)mb);
    } else {
        char frac[4];
        std::snprintf(frac, sizeof frac, "%03llu", (unsigned long long)th);
        // Drops trailing zeros but keeps the first digit: "500" becomes "5" and "050" becomes
        // "05".
        for (int i = 2; i > 0 && frac[i] == '0'; --i) frac[i] = 0;
        std::snprintf(text, sizeof text, "%llu.%s", (unsigned long long)mb, frac);
    }
    size_t n = std::strlen(text);
    // The result is a length byte followed by the characters, with no terminator. One byte of size
    // goes to the length, which itself cannot exceed 255.
    if (n > size - 1) n = size - 1;
    if (n > 255) n = 255;
    out[0] = uint8_t(n);
    std::memcpy(out + 1, text, n);
}

// Values are zero-extended, so two bytes of 0xFF give 65535. The wider cases use memcpy because
// value may not be aligned.
uint64_t getCFNumberVal(const qxNumber *number) {
    if (!number || !number->value) return 0;
    switch (number->size) {
    case 1: return *static_cast<const uint8_t *>(number->value);
    case 2: { uint16_t v; std::memcpy(&v, number->value, 2); return v; }
    case 4: { uint32_t v; std::memcpy(&v, number->value, 4); return v; }
    case 8: { uint64_t v; std::memcpy(&v, number->value, 8); return v; }
    default: return 0;
    }
}

// ---- dump line ----

void create16ByteDumpString(const uint8_t *bytes, int count, long offset, char *out) {
    if (!out) return;
    // Null bytes still produce a line, with the offset and blank columns.
    if (!bytes || count < 0) count = 0;
    if (count > 16) count = 16;
    int n = std::snprintf(out, kDumpLineSize, "  0x%08lx [%08ld]    ", offset, offset);
    if (n < 0) n = 0;
    std::string s(out, size_t(n));
    char hex[3];
    for (int i = 0; i < count; ++i) {
        if (i % 4 == 0) s.push_back(' ');
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        s.append(hex);
    }
    // Pads missing bytes and their group gaps so that the text column lines up: 5 bytes get 11
    // blank pairs and the gaps before columns 8 and 12.
    for (int j = count; j < 16; ++j) {
        if (j % 4 == 0 && j > 0) s.push_back(' ');
        s.append("  ");
    }
    s.append(" /* ");
    for (int i = 0; i < count; ++i) s.push_back((bytes[i] < 0x10 || bytes[i] > 0x7F) ? ' ' : char(bytes[i]));
    s.append(" */");
    // Keeps the line and its terminator within kDumpLineSize, the room out must have.
    if (s.size() > kDumpLineSize - 1) s.resize(kDumpLineSize - 1);
    std::memcpy(out, s.c_str(), s.size() + 1);
}

}  // extern "C"
