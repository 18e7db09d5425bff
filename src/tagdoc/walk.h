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
    const char *value;  // NUL-terminated copy
    uint64_t valueLength;
    uint64_t hier;
};

struct WalkBuffers {
    char *name;
    uint64_t nameCapacity;
    char *value;
    uint64_t valueCapacity;
    bool saturateSiblings = false;  // see Tracker::saturate
};

struct WalkResult {
    int32_t status;       // 0: the walk reached the end of the elements
    bool firstMissing;    // element number 1 did not exist
    bool broken = false;  // the status is the document's parse status: fn saw nothing
};

enum class WalkKind { Fast, Reference };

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
