// SPDX-License-Identifier: Apache-2.0
// Walking a document element by element, as the mappings do: element number
// 1, 2, 3 ... fetched with the by-number query. The reference walk calls the
// query for every number (one scan each); the fast walk gives the same
// elements, values and statuses in two linear scans: the first finds the
// query's parse status and element total, the second delivers the elements.
// The one-scan walk delivers while it scans, on the guess that the document
// is well formed and closes every element; a caller whose work is thrown away
// on any error can use it (see walkElementsOnce).
#pragma once

#include "tagdoc/fastscan.h"
#include "tagdoc/internal.h"

namespace qx::tagdoc {

struct Element {
    uint64_t number;
    const char *name;  // not terminated: use nameLength
    uint64_t nameLength;
    const char *value;  // a NUL-terminated copy, unless the walk was asked for none
    uint64_t valueLength;
    uint64_t hier;
};

struct WalkBuffers {
    char *name;
    uint64_t nameCapacity;
    char *value;
    uint64_t valueCapacity;
    bool saturateSiblings = false;  // see Tracker::saturate
    // Values may point into the document, not terminated (a consumer that
    // reads them only by length): the one-pass walk then copies nothing.
    bool valuesInPlace = false;
};

struct WalkResult {
    int32_t status;       // 0: the walk reached the end of the elements
    bool firstMissing;    // element number 1 did not exist
    bool broken = false;  // the status is the document's parse status: fn saw nothing
};

// Fast: the mapping's one-pass reader where the document allows it, else the
// one-scan walk (OnePass); Reference: the by-number query for every element.
enum class WalkKind { Fast, Reference, OnePass };

namespace detail {

// What the by-number query's parse gives for a document, whatever number is sought.
struct Survey {
    Tracker t{};
    uint64_t total = 0;
    bool recorded = false;
    int32_t startDocument() {
        t.reset();
        return 0;
    }
    int32_t startElement(const char *n, uint64_t l, uint64_t) {
        bool visible;
        return t.start(n, l, &visible);
    }
    int32_t characters(const char *s, uint64_t l, int32_t, uint64_t) {
        bool visible;
        return t.text(s, l, &visible);
    }
    int32_t endElement(const char *n, uint64_t l, uint64_t) { return t.end(n, l); }
    void endDocument(int32_t, uint64_t) {
        if (t.depth == 0) {
            total = t.elemNum;
            recorded = true;
        }
    }
};

inline int32_t survey(const char *doc, uint64_t size, Survey *s) {
    if (!doc || !size) return kTagDocParamErr;
    int32_t r = fast::scan(doc, size, *s);
    return r == kTagDocEnd ? 0 : r;
}

constexpr int32_t kStopWalk = 1;  // not a status: the walk ended normally

template <class F>
struct Deliver {
    Tracker t{};
    const Survey *survey;  // null: deliver on the guess that the document closes
    const WalkBuffers &buf;
    F &fn;
    struct Pending {
        uint64_t number;
        const char *name;
        uint64_t nameLength;
        const char *value;
        uint64_t valueLength;
        uint64_t hier;
        bool visible;
    } pending{};
    bool have = false;
    bool done = false;  // nothing more is delivered
    bool firstInvisible = false;
    bool passedInvisible = false;  // guessed past a "nop" element
    bool closed = false;           // the document ended with no element open
    int32_t status = 0;

    Deliver(const Survey *s, const WalkBuffers &b, F &f) : survey(s), buf(b), fn(f) { t.saturate = b.saturateSiblings; }

    int32_t flush() {
        if (!have) return 0;
        have = false;
        const Pending &e = pending;
        if (!e.visible) {
            if (!survey) return passedInvisible = true, 0;
            return (survey->recorded && survey->total >= e.number) ? 0 : kStopWalk;
        }
        uint64_t vlen = e.value ? e.valueLength : 0;
        if (e.nameLength >= buf.nameCapacity || vlen >= buf.valueCapacity) return kTagDocBufferTooSmall;
        if (vlen) std::memcpy(buf.value, e.value, vlen);
        buf.value[vlen] = 0;
        Element el{e.number, e.name, e.nameLength, buf.value, vlen, e.hier};
        return fn(el);
    }
    // The walk's own end (a status of fn, a too-small buffer, the last element).
    // With a survey the scan stops here; a guessing walk scans on, so that a
    // broken document still gives its parse status.
    int32_t finish(int32_t r) {
        done = true;
        status = r == kStopWalk ? 0 : r;
        if (!survey) return 0;
        return r ? r : kStopWalk;
    }
    // A tracker error: the parse status of every query on this document.
    int32_t fail(int32_t r) {
        done = true;
        status = r;
        return r;
    }
    int32_t startDocument() {
        t.reset();
        return 0;
    }
    int32_t startElement(const char *n, uint64_t l, uint64_t) {
        bool visible;
        int32_t r = t.start(n, l, &visible);
        if (r) return fail(r);
        if (t.elemNum == 1 && !visible) firstInvisible = true;
        if (done) return 0;
        if ((r = flush())) return finish(r);
        pending = Pending{t.elemNum, n, l, nullptr, 0, t.currHier, visible};
        have = true;
        return 0;
    }
    int32_t characters(const char *s, uint64_t l, int32_t, uint64_t) {
        bool visible;
        int32_t r = t.text(s, l, &visible);
        if (r) return fail(r);
        if (visible && !done && have && pending.number == t.elemNum) {
            pending.value = s;
            pending.valueLength = l;
        }
        return 0;
    }
    int32_t endElement(const char *n, uint64_t l, uint64_t) {
        int32_t r = t.end(n, l);
        return r ? fail(r) : 0;
    }
    void endDocument(int32_t, uint64_t) {
        closed = t.depth == 0;
        if (done) return;
        int32_t r = flush();
        done = true;
        status = r == kStopWalk ? 0 : r;
    }
};


// The walk of walkElementsOnce over a document of the plain form only, in
// one pass with no scanner events: tags without attributes or blanks,
// character data (at most one run or CDATA section, right after an
// element's start tag), blanks between items, a NUL after the last one;
// every element closed, none named "nop", at most 4 levels and 255
// siblings. For such a document it delivers exactly the elements, values
// and result of walkElementsOnce. At anything else it returns false, having
// maybe delivered some elements: the caller drops that work and walks again.
template <class F>
bool walkPlain(const char *doc, uint64_t size, const WalkBuffers &buf, F &fn, WalkResult &out) {
    struct Open {
        const char *name;
        uint64_t length;
    } open[4];
    uint64_t depth = 0, elemNum = 0, hier = 0;
    int32_t status = 0;
    bool done = false;       // fn ended the walk, or a buffer was too small: only checking from here
    bool have = false;       // an element waits for its value
    bool takesText = false;  // right after a start tag
    Element pending{};
    auto flush = [&] {
        if (!have) return;
        have = false;
        if (pending.nameLength >= buf.nameCapacity || pending.valueLength >= buf.valueCapacity) {
            done = true;
            status = kTagDocBufferTooSmall;
            return;
        }
        if (!pending.value) {
            pending.value = buf.value;
            buf.value[0] = 0;
        } else if (!buf.valuesInPlace) {
            if (pending.valueLength) std::memcpy(buf.value, pending.value, pending.valueLength);
            buf.value[pending.valueLength] = 0;
            pending.value = buf.value;
        }
        if (int32_t r = fn(pending)) {
            done = true;
            status = r == kStopWalk ? 0 : r;
        }
    };
    const unsigned char *b = reinterpret_cast<const unsigned char *>(doc);
    uint64_t p = 0;
    for (;;) {
        if (p >= size) return false;
        const unsigned char c = b[p];
        if (c == '<') {
            if (p + 1 >= size) return false;
            const unsigned char a = b[p + 1];
            if (a == '/') {
                // The open element's name (name bytes only), then ">".
                if (depth == 0) return false;
                const Open &o = open[depth - 1];
                uint64_t s = p + 2, q = s + o.length;
                if (q >= size || b[q] != '>' || !sameBytes(o.name, doc + s, o.length)) return false;
                hier = keepLevels(hier, depth);
                --depth;
                takesText = false;
                p = q + 1;
                continue;
            }
            if (a == '!') {
                if (!takesText || size - p < 12 || std::memcmp(doc + p, "<![CDATA[", 9) != 0) return false;
                uint64_t s = p + 9, q = s;
                for (;; ++q) {
                    while (q < size && b[q] != ']' && kCharClass[b[q]] > kClsNul) ++q;
                    if (q + 3 > size) return false;
                    const unsigned char d = b[q];
                    if (d == ']' && b[q + 1] == ']' && b[q + 2] == '>') break;
                    if (kCharClass[d] == kClsNul || kCharClass[d] == kClsInvalid) return false;
                }
                if (have) pending.value = doc + s, pending.valueLength = q - s;
                takesText = false;
                p = q + 3;
                continue;
            }
            if (!fast::kTables.name[a] || a == '?') return false;
            uint64_t s = p + 1;
            uint64_t q = fast::skipTaken(doc, size, s + 1, false);
            if (q >= size || b[q] != '>' || depth >= 4 || !nextOrdinal(&hier, depth + 1) || isNop(doc + s, q - s))
                return false;
            ++elemNum;
            open[depth++] = Open{doc + s, q - s};
            if (!done) {
                flush();
                if (!done) {
                    pending = Element{elemNum, doc + s, q - s, nullptr, 0, hier};
                    have = true;
                }
            }
            takesText = true;
            p = q + 1;
            continue;
        }
        const uint8_t k = kCharClass[c];
        if (k == kClsSpace || k == kClsCtrl) {
            ++p;
            continue;
        }
        if (k == kClsNul) {
            if (depth) return false;
            if (!done) flush();
            out = WalkResult{status, elemNum == 0, false};
            return true;
        }
        // Character data: text bytes, and "]", "-", "/" that do not end a
        // CDATA section, a comment or an empty tag.
        if (!takesText) return false;
        uint64_t q = p;
        for (;;) {
            q = fast::skipTaken(doc, size, q, true);
            if (q >= size) return false;
            const unsigned char d = b[q];
            if (d == ']' || d == '-') {
                if (q + 2 < size && b[q + 1] == d && b[q + 2] == '>') return false;
            } else if (d == '/') {
                if (q + 1 < size && b[q + 1] == '>') return false;
            } else {
                break;
            }
            ++q;
        }
        if (q == p) return false;  // not character data
        if (have) pending.value = doc + p, pending.valueLength = q - p;
        takesText = false;
        p = q;
    }
}

}  // namespace detail

// Calls fn(const Element &) -> int32_t for element 1, 2, ... as the mappings
// fetch them with the by-number query: elements of "nop" are passed over, a
// non-zero result of fn ends the walk with that status.
template <class F>
WalkResult walkElements(const char *doc, uint64_t size, const WalkBuffers &buf, F &&fn,
                        WalkKind kind = WalkKind::Fast) {
    if (kind == WalkKind::Reference) {
        for (uint64_t n = 1;; ++n) {
            uint64_t ns = buf.nameCapacity, vs = buf.valueCapacity, hier = 0;
            int32_t r = z_getParamByIndex(doc, size, n, buf.name, &ns, buf.value, &vs, &hier);
            if (r == kTagDocNotFound) continue;
            if (r == kTagDocEnd) return {0, n == 1};
            if (r) return {r, false};
            Element el{n, buf.name, ns, buf.value, vs, hier};
            if ((r = fn(el))) return {r, false};
        }
    }
    if (!doc || !size) return {kTagDocParamErr, false};
    detail::Survey s;
    s.t.saturate = buf.saturateSiblings;
    int32_t r = detail::survey(doc, size, &s);
    if (r) return {r, false, true};
    detail::Deliver<F> d(&s, buf, fn);
    fast::scan(doc, size, d);
    // Element 1 is missing when there is none, or when it is a "nop" element
    // of a document whose element total is unknown (the query answers -6).
    bool firstMissing = s.t.elemNum == 0 || (d.firstInvisible && !s.recorded);
    return {d.status, firstMissing};
}

// The walk above in one scan, for callers that throw their work away on any
// error: elements are delivered as they are read. A broken document gives its
// parse status at the end, whatever fn did before. The one guess that can be
// wrong is that a "nop" element is passed over: in a document that leaves
// elements open, the by-number walk ends at the first "nop" instead. Then
// restart() is called to drop the work, and the walk runs again knowing it.
template <class F, class R>
WalkResult walkElementsOnce(const char *doc, uint64_t size, const WalkBuffers &buf, F &&fn, R &&restart) {
    if (!doc || !size) return {kTagDocParamErr, false};
    WalkResult plain;
    if (detail::walkPlain(doc, size, buf, fn, plain)) return plain;
    restart();
    detail::Deliver<F> d(nullptr, buf, fn);
    int32_t r = fast::scan(doc, size, d);
    if (r != kTagDocEnd) return {r, false, true};  // the parse status of every query
    if (d.passedInvisible && !d.closed) {
        restart();
        return walkElements(doc, size, buf, fn);
    }
    bool firstMissing = d.t.elemNum == 0 || (d.firstInvisible && !d.closed);
    return {d.status, firstMissing};
}

}  // namespace qx::tagdoc
