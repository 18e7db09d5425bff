// SPDX-License-Identifier: Apache-2.0
// A scanner with local state that reports exactly the events, positions and
// result of the process-wide reader (reader.cpp) for every input, but reads
// each byte once and inlines the callbacks. The mappings walk documents with
// it; the fuzz targets compare the two.
#pragma once

#include "tagdoc/internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qx::tagdoc::fast {

// Bytes that continue character data (printable but < > ] - /, and space)
// or a name (the same without space).
struct Tables {
    uint8_t text[256];
    uint8_t name[256];
};
constexpr Tables makeTables() {
    Tables t{};
    for (int c = 0x20; c <= 0x7E; ++c) {
        bool special = c == '<' || c == '>' || c == ']' || c == '-' || c == '/';
        t.text[c] = special ? 0 : 1;
        t.name[c] = (special || c == ' ') ? 0 : 1;
    }
    return t;
}
inline constexpr Tables kTables = makeTables();

// Index of the first byte at or after q (below n) that does not continue
// character data (text) or a name; sixteen bytes at a time where the buffer
// allows.
[[gnu::always_inline]] inline uint64_t skipTaken(const char *b, uint64_t n, uint64_t q, bool text) {
#if defined(__SSE2__)
    const __m128i lowest = _mm_set1_epi8(text ? 0x1F : 0x20);
    const __m128i highest = _mm_set1_epi8(0x7F);
    while (q + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + q));
        __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(v, lowest), _mm_cmplt_epi8(v, highest));
        __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')), _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(']')), _mm_cmpeq_epi8(v, _mm_set1_epi8('-'))),
                         _mm_cmpeq_epi8(v, _mm_set1_epi8('/'))));
        unsigned stop = unsigned(_mm_movemask_epi8(_mm_andnot_si128(special, ok))) ^ 0xFFFFu;
        if (stop) return q + unsigned(__builtin_ctz(stop));
        q += 16;
    }
#endif
    const uint8_t *table = text ? kTables.text : kTables.name;
    while (q < n && table[static_cast<unsigned char>(b[q])]) ++q;
    return q;
}

// Visitor interface:
//   int32_t startDocument();
//   int32_t startElement(const char *name, uint64_t length, uint64_t position);
//   int32_t characters(const char *text, uint64_t length, int32_t isCDATA, uint64_t position);
//   int32_t endElement(const char *name, uint64_t length, uint64_t position);
//   void endDocument(int32_t scanResult, uint64_t position);
template <class V>
class Scanner {
public:
    Scanner(const char *buf, uint64_t size, V &v) : b_(buf), n_(size), v_(v) {}

    // The scan result as the reader's scanAll gives it (-6 at the end).
    int32_t run() {
        int32_t r = v_.startDocument();
        while (r == 0) {
            r = plainItems();
            if (r == kUnusual) r = element();
        }
        v_.endDocument(r, idx_);
        return r;
    }

private:
    const char *b_;
    uint64_t n_;
    V &v_;
    uint64_t p_ = 0;              // next byte not consumed
    uint64_t idx_ = ~uint64_t(0); // the reader's docBufIndex

    static constexpr int32_t kUnusual = 1;  // not a status: element() takes the next item

    // Reads items of the plain forms (a tag "<" name ">" or "</" name ">",
    // character data without "]", "-" or "/", blanks) in one loop, with the
    // events, positions and results element() would give them. Returns a
    // callback's non-zero result, or kUnusual at anything else, with nothing
    // of that item consumed.
    int32_t plainItems() {
        uint64_t p = p_, idx = idx_;
        int32_t r = 0;
        while (r == 0 && p + 1 < n_) {
            unsigned char c = static_cast<unsigned char>(b_[p]);
            if (c == '<') {
                unsigned char after = static_cast<unsigned char>(b_[p + 1]);
                bool end = after == '/';
                uint64_t start = end ? p + 2 : p + 1;
                if (!end && (!kTables.name[after] || after == '!' || after == '?')) break;
                if (start >= n_ || !kTables.name[static_cast<unsigned char>(b_[start])]) break;
                uint64_t q = skipTaken(start + 1, false);
                if (q >= n_ || b_[q] != '>') break;
                p_ = q + 1, idx_ = idx = q;
                r = end ? v_.endElement(b_ + start, q - start, p) : v_.startElement(b_ + start, q - start, q);
                p = q + 1;
            } else if (kTables.name[c]) {
                uint64_t q = skipTaken(p + 1, true);
                if (q < n_ && (b_[q] == ']' || b_[q] == '-' || b_[q] == '/')) break;
                p_ = q, idx_ = idx = q - 1;
                r = v_.characters(b_ + p, q - p, 0, idx);
                p = q;
            } else if (kCharClass[c] == kClsSpace || kCharClass[c] == kClsCtrl) {
                do idx = p++;
                while (p < n_ && (kCharClass[static_cast<unsigned char>(b_[p])] == kClsSpace ||
                                  kCharClass[static_cast<unsigned char>(b_[p])] == kClsCtrl));
            } else {
                break;
            }
        }
        p_ = p, idx_ = idx;
        return r ? r : kUnusual;
    }

    bool match(uint64_t q, const char *t, uint64_t len) const {
        if (q + len > n_) return false;
        return std::memcmp(b_ + q, t, len) == 0;
    }

    // Type of the token at q and its length; a negative status at or past the
    // end or on an invalid byte.
    int32_t token(uint64_t q, uint64_t *len) const {
        if (q > n_) return kTagDocOverrun;
        if (q == n_) return kTagDocEnd;
        unsigned char c = static_cast<unsigned char>(b_[q]);
        *len = 1;
        switch (kCharClass[c]) {
        case kClsInvalid:
            return kTagDocBadChar;
        case kClsNul:
            return kTokEnd;
        case kClsCtrl:
            return kTokCtrlSpace;
        case kClsSpace:
            return kTokSpace;
        default:
            break;
        }
        switch (c) {
        case '<': {
            char after = q + 1 < n_ ? b_[q + 1] : 0;
            if (after == '!') {
                if (match(q, "<![CDATA[", 9)) return *len = 9, kTokCDSectStart;
                if (match(q, "<!--", 4)) return *len = 4, kTokCommentStart;
                return *len = 2, kTokDeclStart;
            }
            if (after == '?') return *len = 2, kTokPIStart;
            if (after == '/') return *len = 2, kTokETagStart;
            return kTokSTagStart;
        }
        case ']':
            if (match(q, "]]>", 3)) return *len = 3, kTokCDSectEnd;
            return kTokChar;
        case '-':
            if (match(q, "-->", 3)) return *len = 3, kTokCommentEnd;
            return kTokChar;
        case '/':
            if (match(q, "/>", 2)) return *len = 2, kTokEmptyTagEnd;
            return kTokChar;
        case '>':
            return kTokTagEnd;
        default:
            return kTokChar;
        }
    }

    // ignoreS: a run of blanks; then the status of a look at the next token.
    int32_t blanks() {
        for (;;) {
            if (p_ >= n_) return p_ > n_ ? kTagDocOverrun : kTagDocEnd;
            uint8_t k = kCharClass[static_cast<unsigned char>(b_[p_])];
            if (k == kClsSpace || k == kClsCtrl) {
                idx_ = p_++;
                continue;
            }
            return k == kClsInvalid ? kTagDocBadChar : 0;
        }
    }

    [[gnu::always_inline]] uint64_t skipTaken(uint64_t q, bool text) const { return fast::skipTaken(b_, n_, q, text); }

    // Continues a run of character tokens from p_ (text: spaces too).
    [[gnu::always_inline]] void run(bool text) {
        while (p_ < n_) {
            p_ = skipTaken(p_, text);
            if (p_ >= n_) break;
            unsigned char c = static_cast<unsigned char>(b_[p_]);
            if ((c == ']' && !match(p_, "]]>", 3)) || (c == '-' && !match(p_, "-->", 3)) ||
                (c == '/' && !match(p_, "/>", 2))) {
                ++p_;
                continue;
            }
            break;
        }
        idx_ = p_ - 1;
    }

    int32_t name(const char **name, uint64_t *length) {
        uint64_t len = 1;
        int32_t t = token(p_, &len);
        if (t < 0) return t;
        if (t != kTokChar) return kTagDocSyntaxErr;
        uint64_t start = p_++;
        run(false);
        if (p_ >= n_) return p_ > n_ ? kTagDocOverrun : kTagDocEnd;
        if (isInvalidByte(static_cast<unsigned char>(b_[p_]))) return kTagDocBadChar;
        *name = b_ + start;
        *length = p_ - start;
        return 0;
    }

    // The common form of a tag's rest: a name right away, then ">". True with
    // the name and p_ on the ">"; false with nothing consumed.
    bool plainName(const char **name, uint64_t *length) {
        if (p_ >= n_ || !kTables.name[static_cast<unsigned char>(b_[p_])]) return false;
        uint64_t start = p_, idx = idx_;
        ++p_;
        run(false);
        if (p_ < n_ && b_[p_] == '>') {
            *name = b_ + start;
            *length = p_ - start;
            return true;
        }
        p_ = start;
        idx_ = idx;
        return false;
    }

    int32_t sTag() {
        idx_ = p_++;
        const char *nm;
        uint64_t nl;
        if (plainName(&nm, &nl)) {
            idx_ = p_++;
            return v_.startElement(nm, nl, idx_);
        }
        int32_t r;
        if ((r = blanks())) return r;
        uint64_t len = 1;
        if ((r = name(&nm, &nl))) return r;
        if ((r = blanks())) return r;
        int32_t t = token(p_, &len);
        if (t < 0) return t;
        idx_ = p_;
        p_ += len;
        if (t != kTokTagEnd && t != kTokEmptyTagEnd) return kTagDocSyntaxErr;
        if ((r = v_.startElement(nm, nl, idx_))) return r;
        if (t == kTokEmptyTagEnd) return v_.endElement(nm, nl, idx_);
        return 0;
    }

    int32_t eTag() {
        uint64_t at = idx_ = p_;
        p_ += 2;
        const char *nm;
        uint64_t nl, len = 1;
        if (plainName(&nm, &nl)) {
            idx_ = p_++;
            return v_.endElement(nm, nl, at);
        }
        int32_t r;
        if ((r = blanks())) return r;
        if ((r = name(&nm, &nl))) return r;
        if ((r = blanks())) return r;
        int32_t t = token(p_, &len);
        if (t < 0) return t;
        idx_ = p_;
        p_ += len;
        if (t != kTokTagEnd) return kTagDocSyntaxErr;
        return v_.endElement(nm, nl, at);
    }

    int32_t charData() {
        uint64_t start = p_++;
        run(true);
        return v_.characters(b_ + start, p_ - start, 0, idx_);
    }

    int32_t cdSect() {
        idx_ = p_ + 8;
        uint64_t start = p_ + 9, q = start;
        for (;;) {
            if (q >= n_) return kTagDocEnd;
            unsigned char c = static_cast<unsigned char>(b_[q]);
            if (c == ']' && match(q, "]]>", 3)) break;
            idx_ = q++;
            if (c == 0) return kTagDocSyntaxErr;
            if (isInvalidByte(c)) return kTagDocBadChar;
        }
        uint64_t length = q - start;
        idx_ = q;
        p_ = q + 3;
        return v_.characters(length ? b_ + start : nullptr, length, 1, idx_);
    }

    int32_t skip(int32_t startType, const char *endText, uint64_t endLen) {
        for (;;) {
            uint64_t len = 1;
            token(p_, &len);
            idx_ = p_ + len - 1;
            uint64_t q = idx_ + 1;
            for (;;) {
                if (q >= n_) {
                    idx_ = n_;
                    p_ = n_ + 1;
                    break;
                }
                if (b_[q] == endText[0] && match(q, endText, endLen)) {
                    idx_ = q + endLen - 1;
                    p_ = idx_ + 1;
                    break;
                }
                if (b_[q] == 0) {
                    p_ = q;
                    break;
                }
                idx_ = q++;
            }
            int32_t t = token(p_, &len);
            if (t < 0) return t;
            if (t != startType) return 0;
        }
    }

    int32_t element() {
        // The frequent items first: a start tag, an end tag or character data
        // that begins with a name byte, as the token rules classify them.
        if (p_ + 1 < n_) {
            unsigned char c = static_cast<unsigned char>(b_[p_]);
            if (c == '<') {
                unsigned char after = static_cast<unsigned char>(b_[p_ + 1]);
                if (kTables.name[after] && after != '!' && after != '?') return sTag();
                if (after == '/') return eTag();
            } else if (kTables.name[c]) {
                return charData();
            }
        }
        uint64_t len = 1;
        int32_t t = token(p_, &len);
        if (t < 0) return t;
        switch (t) {
        case kTokEnd:
            idx_ = p_++;
            return kTagDocEnd;
        case kTokSpace:
        case kTokCtrlSpace:
            return blanks();
        case kTokChar:
            return charData();
        case kTokSTagStart:
            return sTag();
        case kTokETagStart:
            return eTag();
        case kTokCommentStart:
            return skip(kTokCommentStart, "-->", 3);
        case kTokCDSectStart:
            return cdSect();
        case kTokPIStart:
            return skip(kTokPIStart, "?>", 2);
        case kTokDeclStart:
            return skip(kTokDeclStart, ">", 1);
        default:
            return kTagDocSyntaxErr;
        }
    }
};

template <class V>
inline int32_t scan(const char *buf, uint64_t size, V &v) {
    Scanner<V> s(buf, size, v);
    return s.run();
}

}  // namespace qx::tagdoc::fast
