// Seam until the automatic AP settings (apsearch_auto.cpp) are merged:
// that file defines remakeAPSearchResult, and this one goes then.
#include <qxnet/apsearch.hpp>

namespace qx {

int APSearch::remakeAPSearchResult(APSearchEntry *entries, uint64_t *count) {
    if (!entries || !count) return 0;
    const uint64_t original = *count < kAPSearchMaxEntries ? *count : kAPSearchMaxEntries;
    uint64_t n = original;
    for (uint64_t i = 0; i < original && n < kAPSearchMaxEntries; ++i) {
        APSearchEntry &e = entries[i];
        if (!e.bWPAOn || !e.bWPA2On || e.bMixOn) continue;
        entries[n] = e;
        entries[n++].bWPAOn = 0;
        e.bWPA2On = 0;
    }
    *count = n;
    return 0;
}

}  // namespace qx
