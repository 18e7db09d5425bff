// SPDX-License-Identifier: Apache-2.0
// The datagrams one search worker collected (parts of the input), walked as
// the collection step does: every reply parsed with packet IDs ignored, its
// interface records gathered into the search's 2048 bytes, duplicates
// removed, converted to host order and made into a printer list.
#include <qxnet/status.h>
#include <qxnet/tmlx.h>

#include "parts.h"
#include "transport/tmlx_internal.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qxfuzz::Parts parts(data, size);
    const uint16_t word = 0x0101;  // network information of the printer set
    constexpr uint32_t kRoom = 2048;
    std::vector<uint8_t> result(kRoom, 0);
    uint32_t used = 0;
    std::vector<uint8_t> dgram, payload(kTMLXBufferSize);
    int count = 0;
    while (count++ < 64 && parts.next(dgram)) {
        uint32_t n = uint32_t(payload.size());
        qxStatus st = z_TMLX_GetResponeData(dgram.data(), word, 0, payload.data(), &n, uint32_t(dgram.size()), true);
        if (st != kStatusOK) continue;
        if (n > dgram.size()) std::abort();
        for (uint32_t i = 0; i + 16 <= n && used + 16 <= kRoom; i += 16, used += 16)
            std::memcpy(result.data() + used, payload.data() + i, 16);
    }
    uint32_t kept = used;
    z_remakeNICInfoBC(result.data(), &kept);
    if (kept > used || kept % 16) std::abort();
    if (used >= 32) {  // a single record is left as it is
        for (uint32_t i = 0; i < kept; i += 16) {
            if (result[i + 4] == 0) std::abort();  // cleared records are removed
            for (uint32_t j = 0; j < i; j += 16)
                if (std::memcmp(&result[i], &result[j], 16) == 0) std::abort();
        }
        for (uint32_t i = kept; i < kRoom; ++i)
            if (result[i]) std::abort();  // the freed tail is zero
    }
    z_remakeNICInfoNative(result.data(), kept);
    std::vector<tmlxPrinterRec> list(kept / 16);
    for (size_t i = 0; i < list.size(); ++i) {
        std::memcpy(&list[i].nicInfo, result.data() + 16 * i, sizeof list[i].nicInfo);
    }
    return 0;
}
