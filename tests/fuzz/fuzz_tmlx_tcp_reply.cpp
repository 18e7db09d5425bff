// SPDX-License-Identifier: Apache-2.0
// The TCP exchange's reply assembly: the reply arrives in the segments of
// the input (parts after a flag byte) on a local socket pair, and the whole
// exchange runs as over a session. A reply taken as complete must be the
// declared payload of the bytes sent, and never more than the room given.
//
// Flag byte: bit 0 the request's command word and packet ID differ from the
// reply's; bit 1 no reply buffer; bits 2-6 a small room (0: 64 KiB); bit 7 a
// request far larger than the printer takes (it never reads it), so that the
// reply is there before the request is all sent. A whole reply that matches
// the request is always taken.
#include <qxnet/status.h>
#include <qxnet/tmlx.h>

#include "parts.h"
#include "transport/socket.h"
#include "transport/tmlx_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

TMLXContext *context() {
    static TMLXContext *ctx = [] {
        TMLXContext *c = nullptr;
        // Search mode: no printer is asked anything.
        if (TMLXInit(&c, 0, kTMLXPort, kCmdSetPrinter, true) != kStatusOK) std::abort();
        TMLX_SetTCPTimeout(c, 2000);  // a hang guard; the input always ends in a close
        return c;
    }();
    return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qxfuzz::Parts parts(data, size);
    const uint8_t flags = parts.byte();
    std::vector<std::vector<uint8_t>> segments;
    std::vector<uint8_t> stream, seg;
    while (segments.size() < 256 && parts.next(seg)) {
        if (seg.empty()) continue;  // an empty message would read as the end
        stream.insert(stream.end(), seg.begin(), seg.end());
        segments.push_back(seg);
    }

    const bool bigRequest = flags & 0x80;
    int sv[2];
    // One message per segment: each receive returns at most one of them. The
    // big request needs a stream, which takes part of it.
    if (socketpair(AF_UNIX, (bigRequest ? SOCK_STREAM : SOCK_SEQPACKET) | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    fcntl(sv[1], F_SETFL, O_NONBLOCK);
    if (bigRequest) {
        int small = 4096;
        setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
    size_t sent = 0;
    for (const auto &s : segments) {
        if (send(sv[1], s.data(), s.size(), MSG_NOSIGNAL) != ssize_t(s.size())) break;
        sent += s.size();
    }
    stream.resize(sent);
    shutdown(sv[1], SHUT_WR);

    uint16_t word = 0x0102, pid = 7;
    if (stream.size() >= 16 && !(flags & 1)) {
        word = uint16_t(be16(stream.data() + 4) ^ 0x8000);
        pid = be16(stream.data() + 8);
    }
    std::vector<uint8_t> request(bigRequest ? kTMLXBufferSize - 1024 : 16, 0x5A);
    z_TMLX_SetPacketHeader(request.data(), kTMLXMagic, word, 0, pid, 1, uint32_t(request.size() - 16));
    uint32_t requestSize = uint32_t(request.size());

    TMLXContext *ctx = context();
    // An endpoint as the session start makes it; the exchange may close it.
    auto *rec = static_cast<tcpContRec *>(std::calloc(1, sizeof(tcpContRec)));
    rec->sock = sv[0];
    rec->connected = 1;
    ctx->tcpCont = rec;
    const bool keep = !(flags & 2);
    const uint32_t room = (flags >> 2) & 0x1F ? ((flags >> 2) & 0x1F) * 3u : kTMLXBufferSize;
    std::vector<uint8_t> reply(room, 0xA5);
    uint32_t replySize = room;
    qxStatus st = z_TransferTCP(ctx, word, keep ? reply.data() : nullptr, keep ? &replySize : nullptr, nullptr,
                                request.data(), &requestSize);
    closeTCP(ctx->tcpCont);  // closes sv[0], unless the exchange did
    ctx->tcpCont = nullptr;
    close(sv[1]);

    const uint32_t capacity = std::min<uint32_t>(keep ? room : kTMLXBufferSize, kTMLXBufferSize - 16);
    const bool whole = stream.size() >= 16 && std::memcmp(stream.data(), "TMLX", 4) == 0 && !(flags & 1) &&
                       !(be16(stream.data() + 6) & kTMLXFailBit) && be32(stream.data() + 12) <= capacity &&
                       16 + uint64_t(be32(stream.data() + 12)) <= stream.size();
    if (whole && st != kStatusOK) std::abort();
    if (st == kStatusOK && keep) {
        if (stream.size() < 16) std::abort();
        uint32_t declared = be32(stream.data() + 12);
        if (replySize != declared || replySize > room || 16 + uint64_t(declared) > stream.size()) std::abort();
        if (std::memcmp(reply.data(), stream.data() + 16, declared) != 0) std::abort();
    }
    // The one-shot parser on the whole stream, with a buffer of its exact room.
    if (stream.size() >= 16) {
        uint32_t stored = 0, shortfall = 0;
        std::vector<uint8_t> out(room);
        qxStatus r = z_TMLX_GetResponeData_TCP(stream.data(), uint32_t(stream.size()), word, pid, out.data(), room,
                                               &stored, &shortfall);
        if (r == kStatusOK && stored > room) std::abort();
    }
    return 0;
}
