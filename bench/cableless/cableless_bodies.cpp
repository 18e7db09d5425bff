// SPDX-License-Identifier: Apache-2.0
// Writes the request bodies of a `qxnet cableless get` (version query and
// the six NCC requests, framed as the exchange frames them) into a folder,
// so that one curl process can post the same seven requests.
#include <qxnet/ncc.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> ncc(uint16_t code, std::vector<uint8_t> payload) {
    std::vector<uint8_t> packet(4 + payload.size() + 4, 0);
    if (!payload.empty()) std::memcpy(packet.data() + 4, payload.data(), payload.size());
    uint32_t size = uint32_t(packet.size());
    if (MakeReqPkt(packet.data(), code, uint32_t(payload.size()), &size) != 0) return {};
    packet.resize(size);
    return packet;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: cableless_bodies DIR\n");
        return 2;
    }
    const std::vector<std::pair<const char *, std::vector<uint8_t>>> bodies = {
        {"1-version", {0x10, 0x00, 0x00, 0x00}},
        {"2-start-occupancy", ncc(0x1FFE, {0, 0, 0, 1})},
        {"3-job-start", ncc(0x1B10, {0x00, 0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00})},
        {"4-get-0", ncc(0x1003, {0, 0, 0, 0})},
        {"5-get-128", ncc(0x1003, {0, 0x80, 0, 0})},
        {"6-job-end", ncc(0x1BFF, {})},
        {"7-end-occupancy", ncc(0x1FFF, {0, 0, 0, 1})},
    };
    for (const auto &[name, body] : bodies) {
        std::string path = std::string(argv[1]) + "/" + name;
        std::FILE *f = std::fopen(path.c_str(), "wb");
        if (!f || body.empty() || std::fwrite(body.data(), 1, body.size(), f) != body.size()) return 1;
        std::fclose(f);
    }
    return 0;
}
