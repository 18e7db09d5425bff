// SPDX-License-Identifier: Apache-2.0
// The simulated printer's NCC request parser: a sequence of NCC requests
// (settings documents, AP searches, control commands, upload and download)
// from two hosts. Every answer is an occupancy answer or an NCC response
// whose qlength covers exactly what follows.
//
// Each part: a flag byte (0x1 the second host, 0x2 the bytes are upload
// data, 0x4 read download data), then the request.
#include "ncc_server.h"
#include "parts.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

void wellFormed(const std::vector<uint8_t> &r) {
    if (r.size() == 8 && (be16(r.data()) == 0x1FFE || be16(r.data()) == 0x1FFF)) return;  // occupancy
    if (r.size() < 20 || std::memcmp(r.data() + 2, "SRC80;100;", 10) != 0) std::abort();
    if (size_t(be16(r.data() + 14)) * 4 + 16 != r.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const uint8_t wired[6] = {0x02, 0x51, 0x58, 0, 0, 1}, wireless[6] = {0x02, 0x51, 0x58, 0, 1, 1};
    qxsim::NccPrinter printer("QX 1000", wired, wireless);
    printer.scanTime = std::chrono::milliseconds(0);
    qxfuzz::Parts parts(data, size);
    std::vector<uint8_t> part;
    for (int n = 0; n < 64 && parts.next(part); ++n) {
        if (part.empty()) continue;
        const std::string host = part[0] & 1 ? "tmlx:127.0.0.1:40001" : "tmlx:127.0.0.1:40000";
        const uint8_t *req = part.data() + 1;
        size_t len = part.size() - 1;
        if (part[0] & 2) {
            printer.uploadData(req, len, host);
        } else if (part[0] & 4) {
            printer.downloadData(len, host);
        } else {
            std::vector<uint8_t> answer = printer.handle(req, len, host);
            if (!answer.empty()) wellFormed(answer);
        }
    }
    return 0;
}
