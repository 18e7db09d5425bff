// SPDX-License-Identifier: Apache-2.0
// Internals shared by the tag-document sources: the reader session lock, the
// element tracker, the z_ entry points that run without taking the lock.
#pragma once

#include <qxnet/tagdoc.h>

#include "foundation/log.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qx::tagdoc {

// ---- session: one parse at a time in the process -------------------------

// Takes the process-wide reader lock for the calling thread; kTagDocReentered
// when this thread already holds it (a parse from inside a parse callback).
int32_t sessionAcquire();
void sessionRelease();
bool sessionOwned();

class Session {
public:
    Session() : status_(sessionAcquire()) {}
    ~Session() {
        if (status_ == 0) sessionRelease();
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    int32_t status() const { return status_; }

private:
    int32_t status_;
};

// One exported mapping: its log lines around the body, run inside the reader
// session; the session's status when it cannot be had.
template <class F>
int64_t runExported(const char *name, F &&body) {
    qx::log::Scope scope(name);
    Session session;
    int64_t r = session.status();
    if (r == 0) r = body();
    if (r) qx::log::err(name, int32_t(r));
    return r;
}

// ---- characters -------------------------------------------------------------

enum CharClass : uint8_t { kClsInvalid = 0, kClsNul, kClsCtrl, kClsSpace, kClsPrint };
extern const uint8_t kCharClass[256];
inline bool isInvalidByte(unsigned char c) { return kCharClass[c] == kClsInvalid; }

// ---- element tracker ----------------------------------------------------------

struct TrackEntry {
    const char *name;
    uint64_t nameLength;
    const char *text;
    uint64_t textLength;
    bool hasText;
};

struct Tracker {
    TrackEntry elemStack[4];
    uint64_t depth;
    uint64_t elemNum;
    uint64_t currHier;
    uint64_t count;
    bool inNOP;
    // A 256th sibling and those after it keep ordinal 255 instead of being a
    // syntax error (the AP search reads past them); kept across reset().
    bool saturate;

    void reset() {
        bool keep = saturate;
        std::memset(static_cast<void *>(this), 0, sizeof *this);
        saturate = keep;
    }
    // Start tag; *visible is false for "nop" and everything inside one.
    inline int32_t start(const char *name, uint64_t length, bool *visible);
    // Text; *visible is false while inside a "nop".
    inline int32_t text(const char *t, uint64_t length, bool *visible);
    inline int32_t end(const char *name, uint64_t length);
};

// The tracker the exported query callbacks share.
extern Tracker gTracker;

inline bool nameIs(const char *name, uint64_t length, const char *literal, uint64_t literalLength) {
    if (length != literalLength) return false;
    for (uint64_t i = 0; i < length; ++i)
        if (name[i] != literal[i]) return false;
    return true;
}
inline bool isNop(const char *name, uint64_t length) { return nameIs(name, length, "nop", 3); }

// Keeps the hierarchy bytes of levels 1..depth.
inline uint64_t keepLevels(uint64_t hier, uint64_t depth) {
    return depth >= 4 ? (hier & 0xFFFFFFFFu) : (hier & (0xFFFFFFFFu << ((4 - depth) * 8)) & 0xFFFFFFFFu);
}
// Adds one to the ordinal of level `depth` (1..4); false when it would pass 255.
inline bool nextOrdinal(uint64_t *hier, uint64_t depth) {
    unsigned shift = unsigned((4 - depth) * 8);
    if (((*hier >> shift) & 0xFF) == 0xFF) return false;
    *hier += uint64_t(1) << shift;
    return true;
}
// The hierarchy number with its own (lowest non-zero) level cleared.
inline uint64_t parentOf(uint64_t hier) {
    uint64_t low = hier & 0xFFFFFFFFu;
    if (!low) return 0;
    return hier & ~(uint64_t(0xFF) << (__builtin_ctzll(low) & ~7u));
}

// Byte equality of two short runs, without a library call: words from both
// ends (overlapping), never reading outside [0, length).
inline bool sameBytes(const char *a, const char *b, uint64_t length) {
    auto same = [&](uint64_t at, auto word) {
        decltype(word) x, y;
        std::memcpy(&x, a + at, sizeof x);
        std::memcpy(&y, b + at, sizeof y);
        return x == y;
    };
    if (length >= 8) {
        for (uint64_t i = 0; i + 8 < length; i += 8)
            if (!same(i, uint64_t())) return false;
        return same(length - 8, uint64_t());
    }
    if (length >= 4) return same(0, uint32_t()) && same(length - 4, uint32_t());
    if (length >= 2) return same(0, uint16_t()) && same(length - 2, uint16_t());
    return length == 0 || a[0] == b[0];
}

inline int32_t Tracker::start(const char *name, uint64_t length, bool *visible) {
    *visible = false;
    if (depth >= 4) return kTagDocSyntaxErr;
    if (!nextOrdinal(&currHier, depth + 1) && !saturate) return kTagDocSyntaxErr;
    ++elemNum;
    ++depth;
    elemStack[depth - 1] = TrackEntry{name, length, nullptr, 0, false};
    if (inNOP) return 0;
    if (isNop(name, length)) {
        inNOP = true;
        return 0;
    }
    *visible = true;
    return 0;
}

inline int32_t Tracker::text(const char *t, uint64_t length, bool *visible) {
    *visible = false;
    if (inNOP) return 0;
    if (depth == 0) return kTagDocSyntaxErr;  // text outside every element
    TrackEntry &e = elemStack[depth - 1];
    if (e.hasText) return kTagDocSyntaxErr;
    e.text = t;
    e.textLength = length;
    e.hasText = true;
    *visible = true;
    return 0;
}

inline int32_t Tracker::end(const char *name, uint64_t length) {
    if (depth < 1 || depth > 4) return kTagDocSyntaxErr;
    const TrackEntry &e = elemStack[depth - 1];
    if (e.nameLength != length || !sameBytes(e.name, name, length)) return kTagDocSyntaxErr;
    currHier = keepLevels(currHier, depth);
    elemStack[depth - 1] = TrackEntry{};
    --depth;
    if (inNOP && isNop(name, length)) inNOP = false;
    return 0;
}

// ---- reader internals ----------------------------------------------------------

// Result of the scan as it was when endDocument was called.
int32_t lastScanResult();

int32_t z_parseAll(const char *doc, uint64_t size, TagDocHandler *handler);
int32_t z_parseFirst(const char *doc, uint64_t size, TagDocHandler *handler);
int32_t z_parseNext();

// ---- queries and edit without the lock -----------------------------------------

int32_t z_getParamByIndex(const char *doc, uint64_t docSize, uint64_t index, char *nameBuf, uint64_t *nameSizeInOut,
                          char *valueBuf, uint64_t *valueSizeInOut, uint64_t *hierOut);
int32_t z_getParamByName(const char *doc, uint64_t docSize, uint64_t occurrence, const char *name,
                         uint64_t *indexOut, char *valueBuf, uint64_t *valueSizeInOut, uint64_t *hierOut);
// The edit through the exported reader (reference) and through the fast scanner.
int32_t z_setParamByParent(char *doc, uint64_t *docSizeInOut, uint64_t parentHier, const char *name,
                           const char *value, uint64_t *hierOut);
int32_t z_setParamByParentFast(char *doc, uint64_t *docSizeInOut, uint64_t parentHier, const char *name,
                               const char *value, uint64_t *hierOut);

bool useCDATAFor(const char *name, uint64_t length);

}  // namespace qx::tagdoc
