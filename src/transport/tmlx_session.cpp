// SPDX-License-Identifier: Apache-2.0
// TMLX sessions: session start and end over UDP, the TCP request/reply
// exchange with partial-read assembly, and the session commands.
#include "foundation/cancel.h"
#include "transport/socket.h"
#include "transport/tmlx_internal.h"

#include "foundation/internal.h"
#include "foundation/log.h"

#include <qxnet/util.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <climits>
#include <poll.h>
#include <vector>

namespace log = qx::log;
using namespace qx::transport;
namespace cancel = qx::cancel;

namespace {

// Used before the context lock is taken, so a call refused here leaves the packet ID and the
// stream untouched.
qxStatus argError(const char *name) {
    log::err(name, kStatusParamErr);
    return kStatusParamErr;
}

// TCP with a session, UDP (3 retries) otherwise.
qxStatus transfer(TMLXContext *ctx, uint16_t word, void *reply, uint32_t *replySize, uint32_t len) {
    // The request must already stand in ctx->buffer with length `len`. A length of 0 from
    // buildRequest is refused by either path as too short.
    if (ctx->sessionEstablished) return z_TransferTCP(ctx, word, reply, replySize, nullptr, ctx->buffer, &len);
    return z_TransferUDP(ctx, word, reply, replySize, false, 3, ctx->buffer, &len);
}

// UTF-16 text laid into `out` (`room` bytes, zero-padded), little- or big-endian.
void putUTF16(uint8_t *out, size_t room, const uint16_t *units, size_t count, bool bigEndian) {
    // Zeroing the whole field first both pads short text and clears an odd last byte. The loop
    // stops when a unit would not fit whole: a 64-byte field takes 32 units, and text that long
    // has no terminator.
    std::memset(out, 0, room);
    for (size_t i = 0; i < count && 2 * i + 1 < room; i++) {
        uint16_t u = units[i];
        // The letter A, 0x0041, is written as 00 41 in big-endian and 41 00 in little-endian
        // order, whatever the machine's own order is.
        out[2 * i] = uint8_t(bigEndian ? u >> 8 : u);
        out[2 * i + 1] = uint8_t(bigEndian ? u : u >> 8);
    }
}

// Reads no further than units[max - 1], so an array that is full and has no terminator gives max.
size_t unitCount(const uint16_t *units, size_t max) {
    size_t n = 0;
    while (n < max && units[n]) n++;
    return n;
}

// Rounds up to a multiple of four: 0 stays 0, 5 becomes 8 and 8 stays 8.
uint32_t roundUp4(uint32_t n) { return (n + 3u) & ~3u; }

// The session-end request, up to 4 times while unanswered; the context lock
// is held. A release step: it still runs, briefly, after a cancel.
qxStatus sendSessionEnd(TMLXContext *ctx) {
    qx::cancel::ReleaseScope release;
    uint16_t word = csWord(ctx, kTMLXCmdSessionEnd);
    qxStatus st = kStatusOK;
    for (int attempt = 1; attempt <= 4; attempt++) {
        // The request is built anew for each attempt, because a receive may have overwritten
        // ctx->buffer and the packet ID has moved on.
        uint32_t len = buildRequest(ctx, word, true, nullptr, 0);
        // Zero retries here leave the counting to this loop, which makes four sends at most. With
        // no reply buffer, a datagram from the target ends the wait without its status being read.
        st = z_TransferUDP(ctx, word, nullptr, nullptr, false, 0, ctx->buffer, &len);
        // This function doesn't go through runCommand, so it advances the packet ID itself, once
        // per attempt.
        ctx->packetID++;
        // Just a time-out is worth another attempt; success, a cancel or a socket error ends the
        // loop with that status.
        if (st != kStatusTimeout) break;
        log::msg("timeoutErr at TMLX_Session_End");
        log::msg(attempt < 4 ? "** retry **" : "** retry end **");
        if (qx::cancel::stopped()) break;
    }
    return st;
}

}  // namespace

extern "C" {

// Checks the first part of a TCP reply, which must hold the whole header, and copies the payload
// bytes that came with it. `shortfall` tells how many bytes of the packet are still to come.
// `stored` is written just when there is a payload, so the caller sets it to 0 beforehand.
qxStatus z_TMLX_GetResponeData_TCP(const uint8_t *data, uint32_t available, uint16_t requestWord,
                                   uint16_t requestPacketID, void *reply, uint32_t capacity,
                                   uint32_t *stored, uint32_t *shortfall) {
    log::msg(">> z_TMLX_GetResponeData_TCP");
    log::num("rcvResSize", available);
    if (!data || !stored || !shortfall) return kStatusParamErr;
    *shortfall = 0;
    if (available < kTMLXHeaderSize || std::memcmp(data, kTMLXMagic, 4) != 0) {
        if (available && data[0] != 0) log::msg("Not TMLX");
        return kStatusNotTMLXPacket;
    }
    uint16_t word, status, pid;
    uint32_t payload;
    z_TMLX_GetPacketHeader(data, nullptr, &word, &status, &pid, nullptr, &payload);
    if (uint16_t(word ^ kTMLXReplyBit) != requestWord) {
        log::msg("mismatich Req/Resp CommandID");
        log::num("Request CommandID", requestWord);
        log::num("Response CommandID", word);
        return kStatusReject;
    }
    // TCP repeats no request, so there is one valid packet ID. A different one means the stream
    // carries something other than this command's reply.
    if (pid != requestPacketID) {
        log::msg("mismatich Req/Resp packetID");
        log::num("Request packetID", requestPacketID);
        log::num("Response packetID", pid);
        return kStatusReject;
    }
    if (status & kTMLXFailBit) {
        log::msg("Result FailBit ON");
        qxStatus st = translateReplyStatus(status);
        if (st != kStatusOK) return st;
    }
    if (payload) {
        uint32_t n;
        // The sum is made in 64 bits because the length comes from the other side; a value near 4
        // GiB would wrap in 32 bits and look complete.
        if (uint64_t(kTMLXHeaderSize) + payload <= available) {
            n = std::min(payload, capacity);
        } else {
            // Example: 216 bytes are there and the header declares a payload of 1000. 200 payload
            // bytes are copied if the room allows, and the shortfall is 16 + 1000 - 216 = 800.
            n = std::min(available - kTMLXHeaderSize, capacity);
            *shortfall = uint32_t(kTMLXHeaderSize + uint64_t(payload) - available);
            log::num("z_TMLX_GetResponeData_TCP : insufficiencySize", *shortfall);
        }
        log::num("z_TMLX_GetResponeData_TCP : copy size", n);
        if (reply && n) std::memcpy(reply, data + kTMLXHeaderSize, n);
        *stored = n;
        log::num("z_TMLX_GetResponeData_TCP : pnbytes", n);
    }
    return kStatusOK;
}

// Adds later bytes of a reply whose header was already checked. `offset` is the total received
// with the header, and `count` says how many of those are new. No room for `reply` is passed in,
// so the caller must have made sure that the whole declared payload fits, as z_TransferTCP does.
qxStatus z_TMLX_GetResponeData_TCP_TMLXDataSet(const uint8_t *data, uint32_t count, void *reply,
                                               uint32_t *shortfall, uint32_t *offset) {
    // Inconsistent arguments leave everything as it was, including the shortfall, and still return
    // kStatusOK.
    if (!data || !shortfall || !offset || *offset < kTMLXHeaderSize || count > *offset) return kStatusOK;
    uint32_t payload = getBE32(data + 12);
    uint64_t end = uint64_t(kTMLXHeaderSize) + payload;
    if (end <= *offset) {
        *shortfall = 0;
        log::msg("z_TMLX_GetResponeData_TCP_TMLXDataSet : all of data are recieved.");
    } else {
        *shortfall = uint32_t(end - *offset);
        log::msg("z_TMLX_GetResponeData_TMLXDataSet : Insurffient Buffer.");
    }
    // The new bytes, cut at the end of the declared payload.
    uint64_t first = *offset - count;
    // Example: payload 1000, offset 616, count 400. The packet ends at 1016, so 400 bytes are
    // still missing; the new bytes 216 to 615 go to reply + 200. The lower limit keeps header
    // bytes out of the reply when the new part begins inside the header.
    if (first < kTMLXHeaderSize) first = kTMLXHeaderSize;
    uint64_t last = std::min<uint64_t>(*offset, end);
    if (reply && last > first)
        std::memcpy(static_cast<uint8_t *>(reply) + (first - kTMLXHeaderSize), data + first,
                    size_t(last - first));
    return kStatusOK;
}

qxStatus z_TransferTCP(TMLXContext *ctx, uint16_t commandWord, void *reply, uint32_t *replySize,
                       void *, const void *request, const uint32_t *requestSize) {
    if (!request || !requestSize || *requestSize < kTMLXHeaderSize || *requestSize > kTMLXBufferSize) {
        log::msg("z_TransferTCP:calloc error [psendBuf]");
        return kStatusNoMemory;
    }
    std::vector<uint8_t> sendBuf;
    try {
        sendBuf.assign(static_cast<const uint8_t *>(request),
                       static_cast<const uint8_t *>(request) + *requestSize);
    } catch (const std::bad_alloc &) {
        log::msg("z_TransferTCP:calloc error [psendBuf]");
        return kStatusNoMemory;
    }
    if (!ctx || (!ctx->tcpCont && !ctx->sessionEstablished)) return kStatusReject;
    const bool keep = reply && replySize;
    // Without a caller buffer the reply is checked and dropped.
    const uint32_t capacity = std::min<uint32_t>(keep ? *replySize : kTMLXBufferSize,
                                                 kTMLXBufferSize - kTMLXHeaderSize);
    // Receive room for the longest reply taken and one byte more, so that a
    // reply longer than it declares shows in the first read; made when the
    // reply starts to arrive: a thousand exchanges waiting on their printers
    // hold none.
    const uint32_t room = kTMLXHeaderSize + capacity + 1;
    std::unique_ptr<uint8_t[]> recvBuf;
    uint16_t packetID = getBE16(sendBuf.data() + 8);
    uint32_t sendLen = *requestSize, sendOffset = 0;
    uint32_t have = 0, declared = 0, stored = 0, shortfall = 0;
    // One deadline for the whole exchange, however the bytes trickle in.
    const cancel::Deadline deadline = cancel::Deadline::in(ctx->tcpTimeout);
    if (cancel::stopped()) return kStatusCanceled;
    // The session outlives a stream closed out of step: its next command
    // (the steps that hand the printer back, say) goes on a new stream.
    if (!ctx->tcpCont) {
        log::msg("z_TransferTCP : new stream");
        qxStatus st = openTCP(&ctx->tcpCont, &ctx->target, ctx->tcpTimeout);
        if (st != kStatusOK) return st;
    }
    int sock = ctx->tcpCont->sock;
    // An exchange left half way (a request not all sent, a reply not all
    // read) leaves the stream out of step: it is closed, so that its remains
    // never pass for a later reply.
    struct OutOfStep {
        TMLXContext *ctx;
        const uint32_t &sent, &length, &have;
        const std::unique_ptr<uint8_t[]> &in;
        ~OutOfStep() {
            bool whole = sent == length && have >= kTMLXHeaderSize &&
                         have == kTMLXHeaderSize + uint64_t(getBE32(in.get() + 12));
            if (sent == 0 || whole || !ctx->tcpCont) return;
            log::msg("z_TransferTCP : stream closed");
            closeTCP(ctx->tcpCont);
            ctx->tcpCont = nullptr;
        }
    } outOfStep{ctx, sendOffset, sendLen, have, recvBuf};

    log::num(":send_recvUDP timeout_msec", ctx->tcpTimeout);
    sendTCP_sct(&ctx->tcpCont, sendBuf.data(), &sendLen, &sendOffset);

    for (;;) {
        bool unsent = sendOffset < sendLen;
        pollfd pfd{sock, short(POLLIN | (unsent ? POLLOUT : 0)), 0};
        cancel::Wait w = cancel::waitFor(&pfd, 1, deadline);
        const bool readable = pfd.revents & (POLLIN | POLLERR | POLLHUP), writable = pfd.revents & POLLOUT;
        if (w == cancel::Wait::Failed) log::num(" select() failed. errno", errno);
        if (w == cancel::Wait::Expired) log::msg(" select() timeout");
        if (w != cancel::Wait::Ready) return cancel::statusOf(w);
        if (unsent && writable) {
            log::msg(" send.");
            if (sendTCP_sct(&ctx->tcpCont, sendBuf.data(), &sendLen, &sendOffset) != kStatusOK)
                return kStatusReject;
        } else if (unsent) {
            log::msg(" select() FD_ISSET(write)=false.");
        } else {
            log::msg(" no data to be send....");
        }
        if (!readable) {
            log::msg(" select() FD_ISSET(read)=false.");
            continue;
        }
        log::num(" receive rcvOffset ", have);
        // Read even while part of the request is unsent: a printer that
        // answers early would otherwise keep the wait ready for ever.
        constexpr uint32_t kNothing = ~0u;  // recvTCP_sct found nothing waiting
        uint32_t got = kNothing;
        if (!recvBuf) {
            // Not zeroed: only the bytes received are ever read.
            recvBuf.reset(new (std::nothrow) uint8_t[room]);
            if (!recvBuf) {
                log::msg("z_TransferTCP:calloc error [precvDataBuf]");
                return kStatusNoMemory;
            }
        }
        if (have < kTMLXHeaderSize) {
            if (recvTCP_sct(&ctx->tcpCont, recvBuf.get(), room, &got, &have) != kStatusOK)
                return kStatusReject;
            if (got == kNothing) continue;
            if (got == 0) {
                // The printer closed the stream: nothing more can arrive.
                log::msg("z_TransferTCP : peer closed");
                return kStatusTimeout;
            }
            if (have < kTMLXHeaderSize) {
                log::msg("z_TransferTCP : short packet");
                continue;
            }
            log::msg(" recvTCP succeed.");
            qxStatus st = z_TMLX_GetResponeData_TCP(recvBuf.get(), have, commandWord, packetID,
                                                    keep ? reply : nullptr, capacity, &stored,
                                                    &shortfall);
            if (st != kStatusOK) {
                log::num("recvTCP err. ErrCode:", st);
                return st;
            }
            declared = getBE32(recvBuf.get() + 12);
            if (declared > capacity) {
                log::msg(" receive buffer is not enough.");
                return kStatusReject;
            }
            if (shortfall == 0) {
                log::num(" recvTCP Complete. Header Err:", getBE16(recvBuf.get() + 6));
                if (replySize) *replySize = declared;
                return kStatusOK;
            }
            log::msg(" receive is not enough.");
            continue;
        }

        log::msg("z_TransferTCP : TMLX Data recv(Header already has be recieved.)");
        if (recvTCP_sct(&ctx->tcpCont, recvBuf.get(), room, &got, &have) != kStatusOK) {
            log::msg("z_TransferTCP : rcvTCP_sct Error");
            return kStatusReject;
        }
        if (got == kNothing) continue;
        if (got == 0) {
            log::msg("z_TransferTCP : peer closed");
            return kStatusTimeout;
        }
        z_TMLX_GetResponeData_TCP_TMLXDataSet(recvBuf.get(), got, keep ? reply : nullptr,
                                              &shortfall, &have);
        if (shortfall == 0) {
            log::num(" recvTCP Complete. Header Err:", getBE16(recvBuf.get() + 6));
            if (replySize) *replySize = declared;
            return kStatusOK;
        }
        log::msg(" receive buffer is not enough.");
    }
}

// ---- session ----

qxStatus TMLX_Session_Start(TMLXContext *ctx, const void *owner) {
    log::Scope scope("TMLX_Session_Start");
    // One session at a time per context. `owner` must point to at least kTMLXOwnerSize readable
    // bytes, as that many are copied without a length check.
    if (!ctx || !ctx->buffer || !owner || ctx->sessionEstablished) return argError("TMLX_Session_Start");
    qxStatus st;
    {
        ContextLock lock(ctx);
        log::num("retryCount", ctx->retryCount);
        log::num("timeStamp", ctx->timeStamp);
        uint8_t payload[kTMLXSessionStartSize] = {};
        payload[4] = 0x80;
        uint16_t name[33] = {};
        z_getMachineName(name, 64);
        // The payload holds the machine name at 8, little-endian, the user name at 72, big-endian,
        // and the owner data at 136. Each name field is 64 bytes, hence the limit of 32 units.
        putUTF16(payload + 8, 64, name, unitCount(name, 32), false);
        // The array is used again, so it is cleared to keep the end of a long machine name from
        // showing behind a shorter user name.
        std::memset(name, 0, sizeof name);
        z_getUserName(name, 64);
        putUTF16(payload + 72, 64, name, unitCount(name, 32), true);
        std::memcpy(payload + 136, owner, kTMLXOwnerSize);

        uint16_t word = csWord(ctx, kTMLXCmdSessionStart);
        // The session ID goes out as 0, because the printer hands one out just in its reply.
        uint32_t len = buildRequest(ctx, word, false, payload, sizeof payload);
        uint8_t stamp[4] = {};
        uint32_t stampSize = sizeof stamp;
        // The number of repeats grows from call to call. With retryCount 0 the request is sent
        // once; if that times out, the next call may send it twice, the one after three times.
        st = z_TransferUDP(ctx, word, stamp, &stampSize, false, ctx->retryCount, ctx->buffer, &len);
        if (st == kStatusOK) {
            ctx->timeStamp = getBE32(stamp);
            // The session ID comes from the reply's header, which the UDP exchange leaves in
            // ctx->buffer. It has to be read before anything builds another request there.
            ctx->sessionID = getBE16(ctx->buffer + 10);
            ctx->retryCount = 0;
            ctx->timeStamp = 0;
            if (!ctx->tcpCont) st = openTCP(&ctx->tcpCont, &ctx->target, ctx->tcpTimeout);
            if (st == kStatusOK) {
                // The flag is set last, when both the session ID and the stream exist, because
                // other commands choose TCP by it.
                ctx->sessionEstablished = 1;
            } else {
                // The printer granted a session that cannot be used: end it.
                sendSessionEnd(ctx);
                ctx->sessionID = 0;
            }
        } else if (st == kStatusAlreadyUsed) {
            log::msg(" already used!");
            // The raised count outlives this call, so a caller that tries again waits longer each
            // time. Success or another kind of error sets it back to 0.
            ctx->retryCount++;
        } else if (st == kStatusTimeout) {
            log::msg(" timeout!");
            ctx->retryCount++;
        } else {
            ctx->retryCount = 0;
            ctx->timeStamp = 0;
        }
        ctx->packetID++;
    }
    if (st != kStatusOK) log::err("TMLX_Session_Start", st);
    return st;
}

qxStatus TMLX_Session_End(TMLXContext *ctx) {
    log::Scope scope("TMLX_Session_End");
    if (!ctx) return kStatusOK;
    qxStatus st = kStatusOK;
    {
        ContextLock lock(ctx);
        // The stream is closed before the printer is told over UDP. This happens even without an
        // established session, in which case the call then returns kStatusParamErr.
        closeTCP(ctx->tcpCont);
        ctx->tcpCont = nullptr;
        if (ctx->sessionEstablished && ctx->buffer) {
            st = sendSessionEnd(ctx);
            // The session counts as ended whatever the printer answered, so a lost reply can't
            // block the next TMLX_Session_Start.
            ctx->sessionEstablished = 0;
        } else {
            st = kStatusParamErr;
        }
    }
    if (st != kStatusOK) log::err("TMLX_Session_End", st);
    return st;
}

// ---- session commands ----

qxStatus TMLX_NIC_Cmd(TMLXContext *ctx, const void *command, uint32_t *commandSize, void *reply,
                      uint32_t *replySize) {
    log::Scope scope("TMLX_NIC_Cmd");
    if (!ctx || !ctx->buffer) return argError("TMLX_NIC_Cmd");
    // A null or empty command is allowed and takes the second branch, which sends a request
    // without payload and needs no reply buffer.
    const bool withCommand = command && commandSize && *commandSize;
    if (withCommand && (!reply || !replySize || *commandSize > kTMLXBufferSize - kTMLXHeaderSize))
        return argError("TMLX_NIC_Cmd");
    return runCommand(ctx, "TMLX_NIC_Cmd", [&] {
        uint16_t word = csWord(ctx, kTMLXCmdNICCmd);
        qxStatus st;
        if (withCommand) {
            uint32_t len = buildRequest(ctx, word, true, command, *commandSize);
            st = z_TransferTCP(ctx, word, reply, replySize, nullptr, ctx->buffer, &len);
            // *commandSize tells the caller what was written: unchanged on success, 0 on failure.
            if (st == kStatusOK) {
                log::num(" write size", *commandSize);
                log::num(" read size", *replySize);
            } else {
                *commandSize = 0;
            }
        } else {
            // The reply to an empty command is thrown away. It must still fit these 32 bytes,
            // since the transfer refuses a longer payload.
            uint8_t scratch[32];
            uint32_t scratchSize = sizeof scratch;
            uint32_t len = buildRequest(ctx, word, true, nullptr, 0);
            st = z_TransferTCP(ctx, word, scratch, &scratchSize, nullptr, ctx->buffer, &len);
        }
        return st;
    });
}

qxStatus TMLX_Data_Write(TMLXContext *ctx, const void *data, uint32_t *size) {
    log::Scope scope("TMLX_Data_Write");
    if (!ctx || !ctx->buffer || !ctx->sessionEstablished || !data || !size ||
        *size > kTMLXBufferSize - kTMLXHeaderSize)
        return argError("TMLX_Data_Write");
    return runCommand(ctx, "TMLX_Data_Write", [&] {
        uint16_t word = csWord(ctx, kTMLXCmdDataWrite);
        uint32_t len = buildRequest(ctx, word, true, data, *size);
        // The room is larger than the four bytes expected, so a reply of another small size
        // arrives and is caught by the size test below.
        uint8_t accepted[8] = {};
        uint32_t acceptedSize = sizeof accepted;
        qxStatus st = z_TransferTCP(ctx, word, accepted, &acceptedSize, nullptr, ctx->buffer, &len);
        // Each transfer error is reported as kStatusBadData too, and *size then keeps the caller's
        // value. On success it is replaced by the number in the reply, which the caller should
        // compare with what it asked for.
        if (st != kStatusOK || acceptedSize != 4) return qxStatus(kStatusBadData);
        *size = getBE32(accepted);
        log::num("write size", *size);
        return qxStatus(kStatusOK);
    });
}

qxStatus TMLX_Data_Read(TMLXContext *ctx, void *data, uint32_t *size) {
    log::Scope scope("TMLX_Data_Read");
    if (!ctx || !ctx->buffer || !data || !size || !*size) return argError("TMLX_Data_Read");
    return runCommand(ctx, "TMLX_Data_Read", [&] {
        uint16_t word = csWord(ctx, kTMLXCmdDataRead);
        // The request is built while the arguments are evaluated, so it is complete before the
        // transfer starts. This read also works without a session, then over UDP.
        return transfer(ctx, word, data, size, buildRequest(ctx, word, true, nullptr, 0));
    });
}

qxStatus TMLX_Get_Session_Info(TMLXContext *ctx, void *info, uint32_t *size) {
    log::Scope scope("TMLX_Get_Session_Info");
    if (!ctx || !ctx->buffer || !info || !size || !*size) return argError("TMLX_Get_Session_Info");
    return runCommand(ctx, "TMLX_Get_Session_Info", [&] {
        uint16_t word = csWord(ctx, kTMLXCmdGetSessionInfo);
        uint32_t len = buildRequest(ctx, word, true, nullptr, 0);
        qxStatus st = z_TransferUDP(ctx, word, info, size, false, 3, ctx->buffer, &len);
        // The caller's buffer stays in network byte order; the conversions are just for the log,
        // and just when both fields arrived.
        if (st == kStatusOK && *size >= 4) {
            const auto *p = static_cast<const uint8_t *>(info);
            log::num("tcpSessionID", getBE16(p));
            log::num("sessonCount", getBE16(p + 2));
        }
        return st;
    });
}

qxStatus TMLX_Get_Timeout(TMLXContext *ctx, void *value, uint32_t *size) {
    log::Scope scope("TMLX_Get_Timeout");
    // This command has no UDP path, so an established session is required up front.
    if (!ctx || !ctx->buffer || !value || !size || !*size || !ctx->sessionEstablished)
        return argError("TMLX_Get_Timeout");
    return runCommand(ctx, "TMLX_Get_Timeout", [&] {
        uint16_t word = csWord(ctx, kTMLXCmdGetTimeout);
        uint32_t len = buildRequest(ctx, word, true, nullptr, 0);
        return z_TransferTCP(ctx, word, value, size, nullptr, ctx->buffer, &len);
    });
}

qxStatus TMLX_Set_Timeout(TMLXContext *ctx, const void *value, uint32_t size) {
    log::Scope scope("TMLX_Set_Timeout");
    // A size of 0 is valid with or without a value and sends an empty payload; a size without a
    // value is refused.
    if (!ctx || !ctx->buffer || !ctx->sessionEstablished || (size && !value) ||
        size > kTMLXBufferSize - kTMLXHeaderSize)
        return argError("TMLX_Set_Timeout");
    return runCommand(ctx, "TMLX_Set_Timeout", [&] {
        uint16_t word = csWord(ctx, kTMLXCmdSetTimeout);
        uint32_t len = buildRequest(ctx, word, true, value, size);
        // No reply data is wanted, but the transfer still waits for the reply and returns its
        // status.
        return z_TransferTCP(ctx, word, nullptr, nullptr, nullptr, ctx->buffer, &len);
    });
}

qxStatus TMLX_SoftReset(TMLXContext *ctx) {
    log::Scope scope("TMLX_SoftReset");
    if (!ctx || !ctx->buffer) return argError("TMLX_SoftReset");
    return runCommand(ctx, "TMLX_SoftReset", [&] {
        uint16_t word = csWord(ctx, kTMLXCmdSoftReset);
        // During a session the reply's header and status are checked even without a buffer.
        // Without one, the first datagram from the target ends the call.
        return transfer(ctx, word, nullptr, nullptr, buildRequest(ctx, word, true, nullptr, 0));
    });
}

qxStatus TMLX_Get_Max_LUN(TMLXContext *ctx, void *lun) {
    log::Scope scope("TMLX_Get_Max_LUN");
    if (!ctx || !ctx->buffer || !lun) return argError("TMLX_Get_Max_LUN");
    return runCommand(ctx, "TMLX_Get_Max_LUN", [&] {
        uint16_t word = csWord(ctx, kTMLXCmdGetMaxLUN);
        // Up to four bytes are written to `lun`, so the caller must provide that much room.
        uint32_t size = 4;
        return transfer(ctx, word, lun, &size, buildRequest(ctx, word, true, nullptr, 0));
    });
}

qxStatus TMLX_Notify(TMLXContext *ctx, uint16_t type, uint16_t *value, const void *data1,
                     uint32_t *size1, const void *data2, uint32_t *size2, void *out1,
                     uint32_t *out1Size, void *out2, uint32_t *out2Size) {
    log::Scope scope("TMLX_Notify");
    if (!ctx || !ctx->buffer || !value) return argError("TMLX_Notify");
    // A missing pointer or size counts as an empty block, whose length field is still sent as 0.
    uint32_t n1 = (data1 && size1) ? *size1 : 0;
    uint32_t n2 = (data2 && size2) ? *size2 : 0;
    uint32_t len1 = roundUp4(n1);
    if (uint64_t(80) + len1 + n2 > kTMLXBufferSize - kTMLXHeaderSize) return argError("TMLX_Notify");
    return runCommand(ctx, "TMLX_Notify", [&]() -> qxStatus {
        log::msg(" * Notify Request *");
        // Layout: type at 0, notify ID at 4, names at 8, first length at 72, first data at 76,
        // then the second length and data. With 5 bytes of data1, len1 is 8: the data fills 76 to
        // 80, zeros follow to 83, the second length is at 84 and data2 at 88. The length sent for
        // the first block is the rounded one.
        std::vector<uint8_t> payload(80 + len1 + n2, 0);
        uint8_t *p = payload.data();
        putBE16(p, type);
        // Type 0 goes out without an ID or names; the ID in its reply is stored further down and
        // sent with later notifications.
        if (type != 0) {
            putBE32(p + 4, ctx->notifyID);
            uint16_t user[33] = {}, machine[33] = {};
            z_getUserName(user, 64);
            z_getMachineName(machine, 64);
            std::vector<uint16_t> who(user, user + unitCount(user, 32));
            // User and machine name share one field, parted by two spaces. putUTF16 cuts the
            // result at 32 units, so a user name of 30 units leaves no room for the machine name.
            who.push_back(' ');
            who.push_back(' ');
            who.insert(who.end(), machine, machine + unitCount(machine, 32));
            putUTF16(p + 8, 64, who.data(), who.size(), true);
        }
        putBE16(p + 72, uint16_t(len1));
        if (n1) std::memcpy(p + 76, data1, n1);
        putBE16(p + 76 + len1, uint16_t(n2));
        if (n2) std::memcpy(p + 80 + len1, data2, n2);

        uint16_t word = csWord(ctx, kTMLXCmdNotify);
        uint32_t len = buildRequest(ctx, word, true, payload.data(), uint32_t(payload.size()));
        // The datagram lands in ctx->buffer; the payload goes to a buffer of its own.
        std::vector<uint8_t> r(kTMLXBufferSize, 0);
        uint32_t rsize = uint32_t(r.size());
        // Notifications use UDP even during a session. Reply payloads packed in one datagram are
        // joined in `r`.
        qxStatus st = z_TransferUDP(ctx, word, r.data(), &rsize, false, 3, ctx->buffer, &len);
        if (st == kStatusOK) {
            // The fixed part of a reply takes 12 bytes: type, value, notify ID and the length of
            // the first block. A shorter one leaves all outputs untouched.
            if (rsize < 12) {
                st = kStatusBadData;
            } else {
                uint16_t rtype = getBE16(r.data());
                *value = getBE16(r.data() + 2);
                if (rtype == 0 || rtype == 1) ctx->notifyID = getBE32(r.data() + 4);
                uint64_t rlen1 = getBE32(r.data() + 8);
                // The declared length is limited to what arrived, then to the caller's room. The
                // size handed back is the number of bytes copied, so a cut block gives no other
                // sign.
                uint64_t avail1 = std::min<uint64_t>(rlen1, rsize - 12);
                if (out1 && out1Size && *out1Size) {
                    uint32_t c = uint32_t(std::min<uint64_t>(avail1, *out1Size));
                    std::memcpy(out1, r.data() + 12, c);
                    *out1Size = c;
                }
                // The second block starts after the first one's declared length, rounded up to
                // four. With 5 bytes, its length field is at 12 + 8 = 20 and its data at 24. The
                // 64-bit arithmetic keeps a huge declared length from wrapping back into the
                // buffer.
                uint64_t at2 = 12 + ((rlen1 + 3) & ~uint64_t(3));
                if (out2 && out2Size && *out2Size) {
                    uint32_t c = 0;
                    // A reply that ends before the second length field is complete is no error;
                    // the second output is then reported as empty.
                    if (at2 + 4 <= rsize) {
                        uint64_t rlen2 = getBE32(r.data() + at2);
                        c = uint32_t(std::min<uint64_t>({rlen2, rsize - at2 - 4, *out2Size}));
                        std::memcpy(out2, r.data() + at2 + 4, c);
                    }
                    *out2Size = c;
                }
            }
        }
        // Type 4 forgets the notify ID even when the exchange failed, and even when its reply has
        // just stored one.
        if (type == 4) ctx->notifyID = 0;
        return st;
    });
}

}  // extern "C"
