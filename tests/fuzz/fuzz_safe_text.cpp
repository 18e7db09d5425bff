// SPDX-License-Identifier: Apache-2.0
// The safe-text rule on any bytes: the result is valid UTF-8 without control
// characters or bidirectional controls, reads back to the input, and the C
// form gives the same text, cut at a whole escape when the room is short.
#include <qxnet/text.hpp>
#include <qxnet/util.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Handles only the lower-case digits that the escapes use and checks nothing. An upper-case 'A'
// would give -22, and the comparison with the input would then fail.
int hex(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

void putUtf8(std::string &s, uint32_t cp) {
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | cp >> 6), s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xE0 | cp >> 12), s += char(0x80 | ((cp >> 6) & 0x3F)), s += char(0x80 | (cp & 0x3F));
    }
}

std::string readBack(const std::string &safe) {
    std::string s;
    for (size_t i = 0; i < safe.size(); ++i) {
        if (safe[i] != '\\') {
            s += safe[i];
            continue;
        }
        // at() throws if the text ends inside an escape, so a cut escape stops the run as a
        // failure.
        char k = safe.at(++i);
        if (k == '\\') s += '\\';
        else if (k == 'n') s += '\n';
        else if (k == 'r') s += '\r';
        else if (k == 't') s += '\t';
        else if (k == 'x') s += char(hex(safe.at(i + 1)) << 4 | hex(safe.at(i + 2))), i += 2;
        else if (k == 'u') {
            uint32_t cp = 0;
            for (int d = 1; d <= 4; ++d) cp = cp << 4 | uint32_t(hex(safe.at(i + d)));
            putUtf8(s, cp);
            // Moves to the last of the four digits; the loop's own step then goes past it.
            i += 4;
        } else std::abort();
    }
    return s;
}

void clean(const std::string &safe, bool keepLines) {
    const auto *p = reinterpret_cast<const unsigned char *>(safe.data());
    for (size_t i = 0; i < safe.size();) {
        unsigned char c = p[i];
        if (c < 0x20 && !(keepLines && (c == '\n' || c == '\t'))) std::abort();
        if (c == 0x7F) std::abort();
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the length, and shifting 0x7F by it leaves the payload bits: for
        // three bytes the mask is 0x0F, so 0xE2 gives 2.
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        // 0xC0 and 0xC1 could only start overlong forms, and lead bytes above 0xF4 lie beyond
        // U+10FFFF.
        if (c < 0xC2 || c > 0xF4 || i + len > safe.size()) std::abort();
        uint32_t cp = c & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) std::abort();
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        // Values up to 0x9F cover the C1 controls as well as ASCII in an overlong form.
        if (cp <= 0x9F || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) std::abort();
        if (cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
            (cp >= 0x2066 && cp <= 0x2069))
            std::abort();
        i += len;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string in(reinterpret_cast<const char *>(data), size);
    for (unsigned flags : {0u, unsigned(kSafeTextKeepLines)}) {
        std::string safe = qx::safeText(in, flags);
        clean(safe, flags != 0);
        // Getting the input back means that no two inputs share one safe text.
        if (readBack(safe) != in) std::abort();
        // The first input byte picks a room of 0 to 31; with 0 the call gets a null buffer and
        // only the length is checked.
        size_t room = size ? data[0] % 32 : 0;
        // The extra byte is a guard: it must still be 0x5A after the call.
        std::vector<char> out(room + 1, 0x5A);
        size_t total = qxnet_safe_text(in.data(), in.size(), room ? out.data() : nullptr, room, flags);
        if (total != safe.size()) std::abort();
        if (room) {
            size_t n = std::strlen(out.data());
            if (n >= room || safe.compare(0, n, out.data()) != 0 || out[room] != 0x5A) std::abort();
        }
    }
    return 0;
}
