// SPDX-License-Identifier: Apache-2.0
// IPv4 address text, ranges and number text.
#include <qxnet/status.h>
#include <qxnet/util.h>

#include "foundation/log.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

extern "C" {

int32_t ubInetStringToHost(const char *text, uint32_t *address) {
    qx::log::msg("########## >> ipStrLib:ubInetStringToHost");
    if (!address) return kStatusArgErr;
    *address = 0;
    if (!text) return kStatusArgErr;
    qx::log::str("text", text);
    in_addr a{};
    int32_t status = kStatusBadIPString;
    if (inet_pton(AF_INET, text, &a) == 1) {
        *address = ntohl(a.s_addr);
        status = 0;
    }
    qx::log::num("host", *address);
    qx::log::msg("########## << ipStrLib:ubInetStringToHost");
    return status;
}

int32_t IPStrToAPAddress(const char *text, uint32_t *address) {
    int32_t status = ubInetStringToHost(text, address);
    if (status) qx::log::err("IPStrToAPAddress", status);
    return status;
}

bool IsValidIPAddress(const char *text) {
    uint32_t a;
    return ubInetStringToHost(text, &a) == 0;
}

// The buffer must have room for kIPStrSize bytes.
void ubInetHostToString(uint32_t address, char *text) {
    qx::log::msg("########## >> ipStrLib:ubInetHostToString");
    if (text)
        std::snprintf(text, kIPStrSize, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                      (address >> 8) & 0xFF, address & 0xFF);
    qx::log::msg("########## << ipStrLib:ubInetHostToString");
}

void IPAddressToIPStr(uint32_t address, char *text) { ubInetHostToString(address, text); }

// Zero stands for a missing end, and equal ends are written once. With both zero, text is left
// untouched. The longest range takes 32 bytes with its NUL.
void IPAddressRangeToStr(uint32_t from, uint32_t to, char *text) {
    if (!text) return;
    if (from) ubInetHostToString(from, text);
    if (to && to != from) {
        if (from) {
            size_t n = std::strlen(text);
            // Overwrites the NUL of the first address; the second call writes a new one.
            text[n] = '-';
            ubInetHostToString(to, text + n + 1);
        } else {
            ubInetHostToString(to, text);
        }
    }
}

void StrToIPAddressRange(const char *text, uint32_t *from, uint32_t *to) {
    if (from) *from = 0;
    if (to) *to = 0;
    if (!text || !from || !to) return;
    auto parse = [](const char *s, size_t n, uint32_t *out) {
        // An overlong part is skipped, and its result keeps the 0 set above.
        if (n >= 32) return;
        char buf[32];
        std::memcpy(buf, s, n);
        buf[n] = 0;
        ubInetStringToHost(buf, out);
    };
    const char *dash = std::strchr(text, '-');
    // A single address fills both ends. A leading dash sends the whole text to the parser, which
    // refuses it, so both ends stay 0.
    if (!dash || dash == text) {
        parse(text, std::strlen(text), from);
        *to = *from;
    } else {
        parse(text, size_t(dash - text), from);
        parse(dash + 1, std::strlen(dash + 1), to);
    }
}

int32_t strToNum(const char *text, uint32_t *number) {
    if (!number) return kStatusArgErr;
    *number = 0;
    if (!text || !*text) return kStatusArgErr;
    uint32_t v = 0;
    // Reads four characters at most, so the value cannot overflow: "12345" gives 1234.
    for (int i = 0; i < 4 && text[i]; ++i) {
        if (text[i] < '0' || text[i] > '9') return kStatusArgErr;
        v = v * 10 + uint32_t(text[i] - '0');
    }
    *number = v;
    return 0;
}

int32_t getFirstByteOfIPAddress(const char *text, uint32_t *first) {
    if (!first) return kStatusArgErr;
    *first = 0;
    if (!text) return kStatusArgErr;
    uint32_t address;
    // A complete address gives its top byte. Otherwise the text before the first dot is tried, so
    // "192.x" still gives 192. That path does not limit the number to 255: "300.1" gives 300.
    if (ubInetStringToHost(text, &address) == 0) {
        *first = address >> 24;
        return 0;
    }
    const char *dot = std::strchr(text, '.');
    if (!dot || dot == text) {
        qx::log::err("getFirstByteOfIPAddress", kStatusArgErr);
        return kStatusArgErr;
    }
    char buf[8];
    size_t n = size_t(dot - text);
    if (n > 7) n = 7;
    std::memcpy(buf, text, n);
    buf[n] = 0;
    uint32_t v;
    int32_t status = strToNum(buf, &v);
    if (status == 0)
        *first = v;
    else
        qx::log::err("getFirstByteOfIPAddress", status);
    return status;
}

// Refuses 0, the loopback network 127, and 224 upwards, where multicast begins. The second form
// accepts 0.
bool IsValidFirstByteOfIP(uint32_t byte) { return byte != 0 && byte != 127 && byte < 224; }
bool IsValidFirstByteOfIP2(uint32_t byte) { return byte != 127 && byte < 224; }

bool IsValidIPAndSubnet(uint32_t address, uint32_t mask) {
    return (address & mask) != 0 && (address & ~mask) != 0;
}

int removePeriod(char *text) {
    if (!text) return 0;
    char *w = text;
    for (const char *r = text; *r; ++r)
        if (*r != '.') *w++ = *r;
    *w = 0;
    return int(w - text);
}

}  // extern "C"
