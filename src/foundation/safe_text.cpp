// SPDX-License-Identifier: Apache-2.0
// Outside text made safe for a terminal or a log: the one escaping rule of
// every text output (the CLI's tables and lines, the debug log).
#include <qxnet/text.hpp>
#include <qxnet/util.h>

#include <cstring>

namespace qx {
namespace {

// Length of the valid UTF-8 sequence at `p` (at most `n` bytes), 0 when the
// bytes there are not one; the code point in `cp`.
size_t utf8Sequence(const unsigned char *p, size_t n, uint32_t &cp) {
    unsigned char c = p[0];
    size_t len;
    uint32_t min;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (n < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

bool isBidiControl(uint32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

const char kHex[] = "0123456789abcdef";

// Calls out(piece, size) for each piece of the safe text.
template <class Out>
void escape(const unsigned char *p, size_t n, unsigned flags, Out &&out) {
    const bool keepLines = flags & kSafeTextKeepLines;
    size_t i = 0;
    while (i < n) {
        uint32_t cp = 0;
        size_t len = utf8Sequence(p + i, n - i, cp);
        char e[8];
        if (len == 0) {
            e[0] = '\\', e[1] = 'x', e[2] = kHex[p[i] >> 4], e[3] = kHex[p[i] & 0xF];
            out(e, 4);
            ++i;
            continue;
        }
        if (cp == '\\') {
            out("\\\\", 2);
        } else if ((cp == '\n' || cp == '\t') && keepLines) {
            out(reinterpret_cast<const char *>(p + i), 1);
        } else if (cp == '\n') {
            out("\\n", 2);
        } else if (cp == '\r') {
            out("\\r", 2);
        } else if (cp == '\t') {
            out("\\t", 2);
        } else if (cp < 0x20 || cp == 0x7F) {
            e[0] = '\\', e[1] = 'x', e[2] = kHex[cp >> 4], e[3] = kHex[cp & 0xF];
            out(e, 4);
        } else if ((cp >= 0x80 && cp <= 0x9F) || isBidiControl(cp)) {
            e[0] = '\\', e[1] = 'u';
            for (int k = 0; k < 4; ++k) e[2 + k] = kHex[(cp >> (12 - 4 * k)) & 0xF];
            out(e, 6);
        } else {
            out(reinterpret_cast<const char *>(p + i), len);
        }
        i += len;
    }
}

}  // namespace

std::string safeText(std::string_view text, unsigned flags) {
    std::string s;
    s.reserve(text.size());
    escape(reinterpret_cast<const unsigned char *>(text.data()), text.size(), flags,
           [&](const char *piece, size_t n) { s.append(piece, n); });
    return s;
}

}  // namespace qx

extern "C" size_t qxnet_safe_text(const char *text, size_t length, char *out, size_t outSize, unsigned flags) {
    size_t total = 0, written = 0;
    bool full = false;
    if (text)
        qx::escape(reinterpret_cast<const unsigned char *>(text), length, flags, [&](const char *piece, size_t n) {
            total += n;
            if (full || !out || written + n + 1 > outSize) {
                full = true;  // a piece that does not fit ends the copy
                return;
            }
            std::memcpy(out + written, piece, n);
            written += n;
        });
    if (out && outSize) out[written] = 0;
    return total;
}
