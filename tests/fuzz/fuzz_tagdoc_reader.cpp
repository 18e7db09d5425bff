// SPDX-License-Identifier: Apache-2.0
// The reader driven through each query and the edit, checked against the
// fast scanner that the mappings use.
#include <qxnet/tagdoc.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tagdoc/diff_util.h"
#include "tagdoc/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // Exactly `size` bytes, so that a read past docSize is caught.
    std::vector<char> doc(data, data + size);
    qxtest::Trace a = qxtest::readerTrace(doc.data(), size);
    qxtest::Trace b = qxtest::fastTrace(doc.data(), size);
    if (!(a == b)) std::abort();

    char name[64], value[64];
    uint64_t index, hier;
    for (uint64_t n = 1; n <= 4; ++n) {
        uint64_t ns = sizeof name, vs = sizeof value;
        int32_t r = TMLXCCGetParamByIndex(doc.data(), size, n, name, &ns, value, &vs, &hier);
        if (r == 0) {
            uint64_t ns2 = sizeof name, vs2 = sizeof value, idx2;
            char name2[64], value2[64];
            if (TMLXCCGetParamByHier(doc.data(), size, &idx2, name2, &ns2, value2, &vs2, hier) != 0) continue;
            if (std::strcmp(name, name2) != 0) std::abort();
        }
        vs = sizeof value;
        TMLXCCGetParamByName(doc.data(), size, n, "ap", 3, &index, value, &vs, &hier);
    }

    // The edit on a NUL-terminated copy with some room, through the exported
    // reader and through the fast scanner: same document, same result.
    size_t cap = size + 64;
    std::vector<char> e1(cap, 0), e2(cap, 0);
    std::memcpy(e1.data(), data, size);
    std::memcpy(e2.data(), data, size);
    uint64_t s1 = cap, s2 = cap, h1 = 0, h2 = 0;
    uint64_t parent = size > 1 ? (uint64_t(data[0] % 3) << 24) | (uint64_t(data[1] % 3) << 16) : 0;
    int32_t r1 = TMLXCCSetParamByParent(e1.data(), &s1, parent, "ssid", 5, "41", 3, &h1);
    int32_t r2 = qx::tagdoc::z_setParamByParentFast(e2.data(), &s2, parent, "ssid", "41", &h2);
    if (r1 != r2 || s1 != s2 || h1 != h2 || e1 != e2) std::abort();
    return 0;
}
