// SPDX-License-Identifier: Apache-2.0
// One Get... mapping (chosen by QX_FUZZ_MAPPING) on arbitrary bytes, its
// one-pass reader compared with the one-scan walk; small inputs are also
// compared with the element-by-element walk.
#include <qxnet/tagdoc.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tagdoc/mappings.h"

using namespace qx::tagdoc;

namespace {

// The 0x77 filler gives each walk the same starting bytes, padding included. A field that one walk
// writes and the other leaves alone then shows up as a difference.
template <class T>
void fill(T *p, size_t n = 1) {
    std::memset(static_cast<void *>(p), 0x77, sizeof(T) * n);
}

// Runs the same reader under two or three walk kinds and aborts unless return value and output
// bytes agree, for failing documents too. The fast result stays in a, while b is reused, so run
// must replace what its vector held and not append to it.
template <class F>
void compare(const char *doc, size_t size, F &&run) {
    std::vector<uint8_t> a, b;
    int64_t ra = run(doc, size, WalkKind::Fast, a);
    int64_t rw = run(doc, size, WalkKind::OnePass, b);
    if (ra != rw || a != b) std::abort();
    if (size > 1500) return;  // the reference walk is quadratic
    int64_t rb = run(doc, size, WalkKind::Reference, b);
    if (ra != rb || a != b) std::abort();
}

// Takes the raw bytes of n objects, padding included, which is why the callers fill the objects
// first. assign drops the previous contents, so one vector can serve several runs.
template <class T>
void keep(std::vector<uint8_t> &out, const T *p, size_t n = 1) {
    const uint8_t *b = reinterpret_cast<const uint8_t *>(p);
    out.assign(b, b + sizeof(T) * n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::vector<char> doc(data, data + size);
#if QX_FUZZ_MAPPING == 1
    // Four combinations of mode and record size. The whole record is kept even for the short size,
    // so bytes beyond that size are compared as well.
    for (int mode : {0, 1})
        for (uint64_t psize : {uint64_t(kNCCParamSize), uint64_t(kNCCParamShortSize)})
            compare(doc.data(), size, [&](const char *d, size_t n, WalkKind k, std::vector<uint8_t> &out) {
                nccParam *p = new nccParam;
                fill(p);
                int64_t r = z_getCurrentParam(d, n, p, psize, mode, k);
                keep(out, p);
                delete p;
                return r;
            });
    // Zeroed and not filled with 0x77, because this record goes on to the writer, and a field that
    // the document does not set would otherwise carry filler into it.
    nccParam p;
    std::memset(&p, 0, sizeof p);
    if (GetCurrentParamFromTagDoc(doc.data(), size, &p, sizeof p, 1) == 0) {
        // What was read can be written (or is refused) and read back.
        std::vector<char> out(16384);
        // Goes in as the room in out and comes back as the length written, which the read-back
        // below uses.
        uint64_t n = out.size();
        if (SetCurrentParamToTagDoc(out.data(), &n, &p, sizeof p, 1) == 0) {
            nccParam back;
            int64_t r = GetCurrentParamFromTagDoc(out.data(), n + 1, &back, sizeof back, 1);
            // Only the result code of the read-back is checked, not the fields. Not found is
            // accepted only when nothing was written (n is 0).
            if (r != 0 && !(n == 0 && r == kTagDocNotFound)) std::abort();
        }
    }
#elif QX_FUZZ_MAPPING == 2
    for (int mode : {0, 1})
        compare(doc.data(), size, [&](const char *d, size_t n, WalkKind k, std::vector<uint8_t> &out) {
            nccRange r;
            fill(&r);
            int64_t s = z_getAvailParam(d, n, &r, sizeof r, mode, k);
            keep(out, &r);
            return s;
        });
    nccRange r;
    std::memset(&r, 0, sizeof r);  // sections that get no slot keep what the caller had
    if (GetAvailTestParamFromTagDoc(doc.data(), size, &r, sizeof r) == 0) {
        std::vector<char> out(16384);
        uint64_t n = out.size();
        if (SetAvailTestParamToTagDoc(out.data(), &n, &r) == 0) {
            nccRange back;
            int64_t s = GetAvailTestParamFromTagDoc(out.data(), n + 1, &back, sizeof back);
            if (s != 0 && !(n == 0 && s == kTagDocNotFound)) std::abort();
        }
    }
#elif QX_FUZZ_MAPPING == 3
    for (uint64_t cap : {0, 2, 64, 300})
        compare(doc.data(), size, [&](const char *d, size_t n, WalkKind k, std::vector<uint8_t> &out) {
            // With cap 0 the reader gets a null array and a count of 0, but the vector still holds
            // one filler entry, so that keep has something to copy.
            std::vector<APSearchEntry> aps(cap ? cap : 1);
            fill(aps.data(), aps.size());
            uint64_t count = cap;
            int64_t s = z_getAPSearch(d, n, cap ? aps.data() : nullptr, &count, k);
            keep(out, aps.data(), aps.size());
            // Has to follow keep, whose assign would wipe a count pushed earlier.
            out.push_back(uint8_t(count));
            return s;
        });
#elif QX_FUZZ_MAPPING == 4
    // This reader takes neither a mode nor a record size, so a single comparison covers it.
    compare(doc.data(), size, [&](const char *d, size_t n, WalkKind k, std::vector<uint8_t> &out) {
        nccStatus s;
        fill(&s);
        int64_t r = z_getBasicStatus(d, n, &s, k);
        keep(out, &s);
        return r;
    });
#endif
    return 0;
}
