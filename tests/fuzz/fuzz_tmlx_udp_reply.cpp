// SPDX-License-Identifier: Apache-2.0
// One received datagram through the UDP reply parser, as a command reply
// (packet ID checked) and as a collection (packet IDs ignored), with the
// caller's room full and small; the payload then read as the command's own
// reply forms (interface records, port configuration).
#include <qxnet/status.h>
#include <qxnet/tmlx.h>

#include "transport/tmlx_internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

void parse(const std::vector<uint8_t> &dgram, uint16_t word, uint16_t pid, uint32_t capacity, bool ignorePID) {
    // Exactly `capacity` bytes of room, so that a write past it is caught.
    std::vector<uint8_t> reply(capacity ? capacity : 1, 0xA5);
    uint32_t size = capacity;
    qxStatus st = z_TMLX_GetResponeData(dgram.data(), word, pid, capacity ? reply.data() : nullptr, &size,
                                        uint32_t(dgram.size()), ignorePID);
    if (st != kStatusOK) {
        if (size != capacity) std::abort();  // a failure leaves the size as it was
        return;
    }
    if (size > capacity || size > dgram.size()) std::abort();
    if (!capacity) return;
    // The first payload comes first, unchanged.
    if (dgram.size() >= 16 && size) {
        uint32_t declared = uint32_t(dgram[12]) << 24 | uint32_t(dgram[13]) << 16 | uint32_t(dgram[14]) << 8 | dgram[15];
        uint32_t first = std::min<uint32_t>({size, declared, uint32_t(dgram.size() - 16)});
        if (std::memcmp(reply.data(), dgram.data() + 16, first) != 0) std::abort();
    }
    std::vector<uint8_t> records(reply.begin(), reply.begin() + size);
    z_remakeNICInfoNative(records.data(), uint32_t(records.size()));
    tmlxAllPortConfig config;
    std::memset(&config, 0, sizeof config);
    std::memcpy(&config, reply.data(), std::min<size_t>(size, sizeof config));
    for (uint32_t cs : {0x100u, 0x200u, 0x300u}) {
        TMLX_GetPortWithCmdSet(&config, cs);
        int i = TMLX_GetIndexWithCmdSet(&config, cs);
        if (i < 0 || i > 3) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kTMLXBufferSize) return 0;
    std::vector<uint8_t> dgram(data, data + size);
    // The reply's own command word and packet ID, so that the walk goes
    // deep; and a device ID request that most inputs do not answer.
    uint16_t word = size >= 16 ? uint16_t(be16(data + 4) ^ 0x8000) : 0x0130;
    uint16_t pid = size >= 16 ? be16(data + 8) : 0;
    uint32_t small = size ? data[size - 1] % 40 : 0;
    for (bool ignore : {false, true}) {
        parse(dgram, word, pid, kTMLXBufferSize, ignore);
        parse(dgram, word, pid, small, ignore);
        parse(dgram, 0x0130, uint16_t(pid + 1), 1024, ignore);
    }
    return 0;
}
