// SPDX-License-Identifier: Apache-2.0
// The one-pass readers of the mappings: the walk of documents of the plain
// form (see detail::walkPlain) with the mapping's element handler called in
// the walk, values read in place, and element names dispatched through a
// collision-free table of the names that mapping knows, built at compile
// time. The walk checks nesting and end names and keeps the hierarchy
// numbers itself; at anything it does not handle it gives up, and the caller
// drops the handler's work and walks the document the exact way.
#pragma once

#include "tagdoc/names.h"
#include "tagdoc/walk.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qx::tagdoc::fused {

// The first eight bytes of a name (fewer when it is shorter), little-endian.
constexpr uint64_t headOf(const char *name, uint64_t length) {
    uint64_t w = 0;
    for (uint64_t i = 0; i < length && i < 8; ++i) w |= uint64_t(uint8_t(name[i])) << (8 * i);
    return w;
}

// The same from the document; `room` bytes may be read from `name`.
[[gnu::always_inline]] inline uint64_t headAt(const char *name, uint64_t length, uint64_t room) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (room >= 8) {
        uint64_t w;
        std::memcpy(&w, name, 8);
        return length >= 8 ? w : w & ((uint64_t(1) << (8 * length)) - 1);
    }
#endif
    (void)room;
    return headOf(name, length);
}

constexpr uint32_t slotOf(uint64_t head, uint64_t length, uint64_t seed, unsigned bits) {
    return uint32_t(((head ^ (length * 0x9E3779B97F4A7C15u)) * seed) >> (64 - bits));
}

// The names of kNames that `knows` accepts, in 2^Bits slots: one hash of the
// head and length, one compare of both, and for names over eight bytes a
// compare of the rest.
template <unsigned Bits>
struct NameTable {
    struct Slot {
        uint64_t head;
        const char *text;
        uint8_t length;  // 0: free
        N id;
    };
    uint64_t seed;
    Slot slot[1u << Bits];

    [[gnu::always_inline]] N find(const char *name, uint64_t length, uint64_t head) const {
        const Slot &e = slot[slotOf(head, length, seed, Bits)];
        if (e.length != length || e.head != head) return N::none;
        if (length > 8 && !sameBytes(e.text + 8, name + 8, length - 8)) return N::none;
        return e.id;
    }
};

// Searches for a seed that gives every accepted name a slot of its own; a
// seed of 0 when none was found (two names with the same head and length).
template <unsigned Bits, class Knows>
constexpr NameTable<Bits> makeNameTable(Knows knows) {
    constexpr unsigned n = sizeof(kNames) / sizeof(kNames[0]);
    uint64_t seed = 0x9E3779B97F4A7C15u;
    for (int attempt = 0; attempt < 4096; ++attempt, seed = seed * 6364136223846793005u + 1442695040888963407u) {
        NameTable<Bits> t{seed | 1, {}};
        bool clash = false;
        for (unsigned i = 0; i < n && !clash; ++i) {
            if (!knows(kNames[i].id)) continue;
            uint64_t head = headOf(kNames[i].text, kNames[i].length);
            auto &s = t.slot[slotOf(head, kNames[i].length, t.seed, Bits)];
            clash = s.length != 0;
            s = {head, kNames[i].text, kNames[i].length, kNames[i].id};
        }
        if (!clash) return t;
    }
    return NameTable<Bits>{0, {}};
}

// Index of the first byte at or after q (below n) that ends character data
// taken as a value: a byte outside 0x20..0x7E, "<" or ">".
[[gnu::always_inline]] inline uint64_t textEnd(const unsigned char *b, uint64_t n, uint64_t q) {
#if defined(__SSE2__)
    while (q + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + q));
        __m128i stop = _mm_or_si128(
            _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))),
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')), _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))));
        if (unsigned m = unsigned(_mm_movemask_epi8(stop))) return q + unsigned(__builtin_ctz(m));
        q += 16;
    }
#endif
    while (q < n && b[q] >= 0x20 && b[q] < 0x7F && b[q] != '<' && b[q] != '>') ++q;
    return q;
}

// Index of the first byte at or after q (below n) that may end a CDATA
// section's text: "]", or a byte outside 0x20..0x7E.
[[gnu::always_inline]] inline uint64_t cdataStop(const unsigned char *b, uint64_t n, uint64_t q) {
#if defined(__SSE2__)
    while (q + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + q));
        __m128i stop = _mm_or_si128(
            _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))),
            _mm_cmpeq_epi8(v, _mm_set1_epi8(']')));
        if (unsigned m = unsigned(_mm_movemask_epi8(stop))) return q + unsigned(__builtin_ctz(m));
        q += 16;
    }
#endif
    while (q < n && b[q] >= 0x20 && b[q] < 0x7F && b[q] != ']') ++q;
    return q;
}

#if defined(__SSE2__)
// Bits of the bytes of v that do not continue a name (see fast::Tables).
[[gnu::always_inline]] inline unsigned nameStops(__m128i v) {
    __m128i ok = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmplt_epi8(v, _mm_set1_epi8(0x7F)));
    __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')), _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(']')), _mm_cmpeq_epi8(v, _mm_set1_epi8('-'))),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8('/'))));
    return unsigned(_mm_movemask_epi8(_mm_andnot_si128(special, ok))) ^ 0xFFFFu;
}
#endif

[[gnu::always_inline]] inline bool blank(unsigned char c) {
    uint8_t k = kCharClass[c];
    return k == kClsSpace || k == kClsCtrl;
}

// Reads a document of the plain form, calling handler(N id, const Element &)
// for every element in document order, as walkElementsOnce would with a
// value buffer of `valueCapacity` bytes and values in place (an element's
// value is its text or CDATA section, empty without one). False when the
// document is not of that form: the handler may have been called for some
// elements, and the caller drops that work.
template <unsigned Bits, class H>
bool read(const char *doc, uint64_t size, uint64_t valueCapacity, const NameTable<Bits> &names, H &handler,
          WalkResult &out) {
    // An open element's name, and with SSE2 for a name of up to 13 bytes its
    // end tag "</" name ">" as a pattern and the bits of it that must match.
    struct Open {
        const char *name;
        uint64_t length;
        uint64_t head;
#if defined(__SSE2__)
        __m128i close;
        unsigned need;  // 0: no pattern
#endif
    } open[4];
    constexpr uint64_t kNopHead = headOf("nop", 3);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(doc);
    uint64_t p = 0, depth = 0, elemNum = 0, hier = 0;
    int32_t status = 0;
    bool done = false;  // the handler ended the walk, or a value was too long: only checking from here
    // Whether the end tag of element o is at t.
    auto endsAt = [&](uint64_t t, const Open &o) {
#if defined(__SSE2__)
        if (o.need && t + 16 <= size) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + t));
            return (unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, o.close))) & o.need) == o.need;
        }
#endif
        uint64_t s = t + 2, q = s + o.length;
        return q < size && b[t] == '<' && b[t + 1] == '/' && b[q] == '>' &&
               (o.length <= 8 ? headAt(doc + s, o.length, size - s) == o.head : sameBytes(o.name, doc + s, o.length));
    };
    for (;;) {
        // Between items: blanks, then a tag, or the NUL after the last element.
        if (p + 1 >= size || b[p] != '<') {
            while (p < size && blank(b[p])) ++p;
            if (p < size && b[p] == 0 && depth == 0) break;
            if (p + 1 >= size || b[p] != '<') return false;
        }
        const unsigned char a = b[p + 1];
        if (a == '/') {
            if (depth == 0) return false;
            const Open &o = open[depth - 1];
            if (!endsAt(p, o)) return false;
            hier = keepLevels(hier, depth);
            --depth;
            p += o.length + 3;
            continue;
        }
        // A start tag: a name right away, then ">".
        const uint64_t s = p + 1;
        Open o;
        uint64_t q = 0, length = 0, head = 0;
        N id = N::none;
        // A name known to the mapping ends at the first ">" (its bytes all
        // continue a name, and it is not "nop"); any other is scanned.
        auto scanned = [&] { return fast::kTables.name[a] && a != '?' && a != '!'; };
#if defined(__SSE2__)
        o.need = 0;
        if (s + 16 <= size) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + s));
            if (unsigned gt = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('>'))))) {
                uint64_t l = unsigned(__builtin_ctz(gt)), w = uint64_t(_mm_cvtsi128_si64(v));
                uint64_t h = l >= 8 ? w : w & ((uint64_t(1) << (8 * l)) - 1);
                if ((id = names.find(doc + s, l, h)) != N::none) q = s + l, length = l, head = h;
            }
            if (id == N::none) {
                if (!scanned()) return false;
                unsigned stops = nameStops(v);
                q = stops ? s + unsigned(__builtin_ctz(stops)) : fast::skipTaken(doc, size, s + 16, false);
            }
            if (q - s <= 13) {
                // The bytes from the name on, moved two up, behind "</".
                o.close = _mm_or_si128(_mm_slli_si128(v, 2),
                                       _mm_set_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '/', '<'));
                o.need = (1u << (q - s + 3)) - 1;
            }
        } else
#endif
        {
            if (!scanned()) return false;
            q = fast::skipTaken(doc, size, s + 1, false);
        }
        if (id == N::none) {
            if (q >= size || b[q] != '>') return false;
            length = q - s, head = headAt(doc + s, length, size - s);
            if (length == 3 && head == kNopHead) return false;
            id = names.find(doc + s, length, head);
        }
        if (depth >= 4 || !nextOrdinal(&hier, depth + 1)) return false;
        o.name = doc + s, o.length = length, o.head = head;
        ++elemNum;
        p = q + 1;
        // Its value: blanks, then character data or one CDATA section.
        const char *value = "";
        uint64_t valueLength = 0;
        if (p < size && b[p] <= 0x20 && blank(b[p]))
            while (p < size && blank(b[p])) ++p;
        if (p >= size) return false;
        if (b[p] != '<') {
            uint64_t e = textEnd(b, size, p);
            if (e == p) return false;
            value = doc + p, valueLength = e - p;
            p = e;
        } else if (p + 1 < size && b[p + 1] == '!') {
            if (size - p < 12 || std::memcmp(doc + p, "<![CDATA[", 9) != 0) return false;
            uint64_t t = p + 9, e = t;
            for (;; ++e) {
                e = cdataStop(b, size, e);
                if (e + 3 > size) return false;
                const unsigned char d = b[e];
                if (d == ']') {
                    if (b[e + 1] == ']' && b[e + 2] == '>') break;
                } else if (kCharClass[d] != kClsCtrl) {
                    return false;
                }
            }
            value = doc + t, valueLength = e - t;
            p = e + 3;
        }
        // An element without children closes right after its value; its
        // level needs no clearing (nothing below it was opened).
        if (endsAt(p, o)) p += length + 3;
        else open[depth++] = o;
        if (done) continue;
        if (length >= 256 || valueLength >= valueCapacity) {
            done = true;
            status = kTagDocBufferTooSmall;
            continue;
        }
        const Element e{elemNum, doc + s, length, value, valueLength, hier};
        if (int32_t r = handler(id, e)) {
            done = true;
            status = r == detail::kStopWalk ? 0 : r;
        }
    }
    out = WalkResult{status, elemNum == 0, false};
    return true;
}

}  // namespace qx::tagdoc::fused
