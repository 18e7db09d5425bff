// SPDX-License-Identifier: Apache-2.0
// The simulator's TMLX request parsers: datagrams and stream bytes from the
// input, from one of two hosts, answered by a simulated printer with its NCC
// side (NIC commands reach it). Every answer is a well-formed reply.
//
// Each part: a flag byte (0x1 the bytes come on the stream, 0x2 from the
// second host), then the bytes.
#include "ncc_tmlx.h"
#include "parts.h"
#include "sim_core.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void wellFormed(const std::vector<uint8_t> &r) {
    if (r.size() < 16 || std::memcmp(r.data(), "TMLX", 4) != 0 || !(r[4] & 0x80) || be32(r.data() + 12) != r.size() - 16)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    constexpr uint32_t kAddress = 0x7F0077FA;  // never listened on: no socket is opened
    std::vector<qxsim::PrinterState> printers{qxsim::defaultPrinter(0, kAddress)};
    qxsim::Simulator sim(std::move(printers), qxsim::Faults{}, std::make_unique<qxsim::NccTmlxHandler>());
    qxfuzz::Parts parts(data, size);
    std::vector<uint8_t> part, stream[2];
    std::vector<std::vector<uint8_t>> answers;
    for (int n = 0; n < 64 && parts.next(part); ++n) {
        if (part.empty()) continue;
        bool onStream = part[0] & 1;
        int host = (part[0] >> 1) & 1;
        qxsim::PeerId peer{0x7F000001u + uint32_t(host), uint16_t(40000 + host), onStream};
        if (onStream) {
            stream[host].insert(stream[host].end(), part.begin() + 1, part.end());
            answers.clear();
            if (!sim.answerStream(0, stream[host], peer, answers)) stream[host].clear();
            for (const auto &a : answers) wellFormed(a);
        } else if (auto a = sim.answerDatagram(0, part.data() + 1, part.size() - 1, peer)) {
            wellFormed(*a);
        }
    }
    return 0;
}
