// SPDX-License-Identifier: Apache-2.0
// TMLX packets, the UDP request/reply exchange, the context and the small
// UDP commands.
#include "foundation/cancel.h"
#include "transport/socket.h"
#include "transport/tmlx_internal.h"

#include "foundation/log.h"

#include <qxnet/records.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/time.h>

namespace log = qx::log;
using namespace qx::transport;
namespace cancel = qx::cancel;

namespace qx::transport {

// Callers read kStatusOK as "the payload may be used", which covers a clear fail bit and also a
// set fail bit with class kTMLXClassNone. The class bits choose the result; the low byte counts
// just for kTMLXClassCmdSet, where 1 becomes kStatusAlreadyOpen and 2 kStatusAlreadyUsed, the
// answer that makes TMLX_Session_Start raise its retry count. Classes and codes not listed end as
// kStatusNotSupport.
qxStatus translateReplyStatus(uint16_t statusWord) {
    if (!(statusWord & kTMLXFailBit)) return kStatusOK;
    switch (statusWord & kTMLXClassMask) {
    case kTMLXClassNone:
        log::msg("No Status");
        return kStatusOK;
    case kTMLXClassNotSupported:
        log::msg("Not Supported");
        return kStatusNotSupport;
    case kTMLXClassParamErr:
        log::msg("Parameter Error");
        return kStatusParamErr;
    case kTMLXClassRejected:
        log::msg("Rejected");
        return kStatusReject;
    case kTMLXClassTimeout:
        log::msg("Timeout");
        return kStatusTimeout;
    case kTMLXClassCmdSet:
        log::msg("command set dependent");
        switch (statusWord & 0xFF) {
        case 1:
            return kStatusAlreadyOpen;
        case 2:
            return kStatusAlreadyUsed;
        default:
            log::msg("unkown code");
            return kStatusNotSupport;
        }
    default:
        log::msg("unknown status");
        return kStatusNotSupport;
    }
}

// The packet ID is the context's current one, and the transfer later expects it back, so
// ctx->packetID must not move between building and sending. A result of 0 needs no check by the
// caller: both transfer functions refuse a request shorter than a header before anything is sent.
uint32_t buildRequest(TMLXContext *ctx, uint16_t commandWord, bool withSession, const void *payload,
                      uint32_t payloadLength) {
    if (payloadLength > kTMLXBufferSize - kTMLXHeaderSize) return 0;
    z_TMLX_SetPacketHeader(ctx->buffer, kTMLXMagic, commandWord, 0, ctx->packetID,
                           withSession ? ctx->sessionID : 0, payloadLength);
    if (payloadLength) {
        // A null payload with a length sends that many zero bytes, which is how TMLX_Ping makes
        // its padding. The zeroing matters because ctx->buffer still holds whatever the last
        // exchange left there.
        if (payload)
            std::memmove(ctx->buffer + kTMLXHeaderSize, payload, payloadLength);
        else
            std::memset(ctx->buffer + kTMLXHeaderSize, 0, payloadLength);
    }
    return kTMLXHeaderSize + payloadLength;
}

}  // namespace qx::transport

namespace {

// Callers return this before they enter runCommand, so a refused call neither takes the lock nor
// uses up a packet ID.
qxStatus argError(const char *name) {
    log::err(name, kStatusParamErr);
    return kStatusParamErr;
}

// The context's own UDP endpoint, opened on first use and kept for the
// commands that follow. `packetID` holds the first packet ID it carried, so
// that replies to earlier commands can be told from this one's.
qxStatus keptEndpoint(TMLXContext *ctx, udpContRec *&ep) {
    // Reached with the context lock held when it comes through runCommand. The endpoint is stamped
    // with the current packet ID just after it opens; isEarlierReply measures from that stamp, so
    // it must be set before the first send.
    if (!ctx->udpOwn) {
        qxStatus st = openUDP_sct(&ctx->udpOwn, false);
        if (st != kStatusOK) return st;
        ctx->udpOwn->packetID = ctx->packetID;
    }
    ep = ctx->udpOwn;
    return kStatusOK;
}

// The pointer is cleared so that the next keptEndpoint call opens a new socket with a new starting
// packet ID.
void dropKeptEndpoint(TMLXContext *ctx) {
    closeUDP_sct(ctx->udpOwn, false);
    ctx->udpOwn = nullptr;
}

// A datagram answering a command sent earlier on this endpoint (its packet ID
// is one the endpoint carried before this exchange began at `first`): a
// late reply, dropped like a stranger's. A fresh endpoint never sees one.
bool isEarlierReply(const udpContRec *ep, const uint8_t *data, uint32_t size, uint16_t first) {
    // Anything too short or without the magic is not judged here; it goes on to the reply parser,
    // which reports it as not TMLX.
    if (size < kTMLXHeaderSize || std::memcmp(data, kTMLXMagic, 4) != 0) return false;
    // The 16-bit subtraction keeps this right when packet IDs wrap. With an endpoint opened at
    // 65534 and an exchange starting at 2, used is 4; a reply with ID 65535 has age 3 and is
    // dropped. A reply with ID 2 has age 0, and a retry's ID 3 has age 65535, above used, so both
    // are kept.
    uint16_t used = uint16_t(first - ep->packetID);  // packet IDs carried before
    uint16_t age = uint16_t(first - getBE16(data + 8));
    return age != 0 && age <= used && age <= 0x8000;
}

// A TMLX reply to a command other than `word` that carries none of the
// packet IDs `first`..`last` this exchange sent: a late answer to another
// exchange whose socket had this one's port (a search asks each printer more
// than once). One with an ID of this exchange is its reply, malformed.
bool strayReply(const uint8_t *data, uint32_t size, uint16_t word, uint16_t first, uint16_t last) {
    if (size < kTMLXHeaderSize || std::memcmp(data, kTMLXMagic, 4) != 0) return false;
    if (uint16_t(getBE16(data + 4) ^ kTMLXReplyBit) == word) return false;
    return uint16_t(getBE16(data + 8) - first) > uint16_t(last - first);
}

}  // namespace

extern "C" {

// Header layout, all numbers big-endian: magic at 0, command word at 4, status at 6, packet ID at
// 8, session ID at 10, payload length at 12. Code elsewhere reads offsets 8, 10 and 12 directly,
// so the layout can't change here alone. A null header is accepted and does nothing.
qxStatus z_TMLX_SetPacketHeader(void *header, const char *magic, uint16_t commandWord,
                                uint16_t status, uint16_t packetID, uint16_t sessionID,
                                uint32_t payloadLength) {
    if (!header) return kStatusOK;
    auto *h = static_cast<uint8_t *>(header);
    if (magic)
        std::memcpy(h, magic, 4);
    else
        std::memset(h, 0, 4);
    putBE16(h + 4, commandWord);
    putBE16(h + 6, status);
    putBE16(h + 8, packetID);
    putBE16(h + 10, sessionID);
    putBE32(h + 12, payloadLength);
    return kStatusOK;
}

// The 32-bit arguments keep just their low 16 bits, so a packet ID of 0x12345 goes out as 0x2345.
// The payload length keeps its full width.
qxStatus TMLX_SetPacketHeader(void *header, const char *magic, uint32_t commandWord,
                              uint32_t status, uint32_t packetID, uint32_t sessionID,
                              uint32_t payloadLength) {
    return z_TMLX_SetPacketHeader(header, magic, uint16_t(commandWord), uint16_t(status),
                                  uint16_t(packetID), uint16_t(sessionID), payloadLength);
}

// Each output may be null when the caller has no use for it. The magic is copied as four raw bytes
// without a terminator and is not checked, so callers compare it themselves first.
qxStatus z_TMLX_GetPacketHeader(const void *header, char *magic, uint16_t *commandWord,
                                uint16_t *status, uint16_t *packetID, uint16_t *sessionID,
                                uint32_t *payloadLength) {
    if (!header) return kStatusParamErr;
    const auto *h = static_cast<const uint8_t *>(header);
    if (magic) std::memcpy(magic, h, 4);
    if (commandWord) *commandWord = getBE16(h + 4);
    if (status) *status = getBE16(h + 6);
    if (packetID) *packetID = getBE16(h + 8);
    if (sessionID) *sessionID = getBE16(h + 10);
    if (payloadLength) *payloadLength = getBE32(h + 12);
    return kStatusOK;
}

// Converts the records in place from network to host byte order. It must run once per reply: on a
// little-endian machine a second pass would swap the fields back. Bytes after the last whole
// record are left alone.
qxStatus z_remakeNICInfoNative(void *records, uint32_t size) {
    log::msg(" >> z_remakeNICInfoNative");
    if (!records) return kStatusParamErr;
    auto *p = static_cast<uint8_t *>(records);
    for (uint32_t i = 0; i < size / sizeof(nicInfoV4Rec); i++) {
        uint8_t *r = p + i * sizeof(nicInfoV4Rec);
        nicInfoV4Rec rec;
        // The record goes through a local copy because the caller's buffer need not be aligned for
        // nicInfoV4Rec. The big-endian values are read from the untouched bytes at 0, 2 and 12,
        // and the copy is written back last. Address bytes C0 A8 01 02 become 0xC0A80102.
        std::memcpy(&rec, r, sizeof rec);
        rec.hwType = getBE16(r);
        rec.protocol = getBE16(r + 2);
        rec.ipAddr = getBE32(r + 12);
        std::memcpy(r, &rec, sizeof rec);
        log::num(" nicInfo [iii].ipAddr", rec.ipAddr);
    }
    return kStatusOK;
}

// On entry *replySize is the room in `reply`, on success the bytes stored; on failure it keeps its
// old value. Payloads are joined without their headers. For example, payloads of 100 and 50 bytes
// behind 16-byte headers fill 182 bytes: the walk goes from 0 to 116 to 182, finds no further
// header, and returns 150 bytes with kStatusOK.
qxStatus z_TMLX_GetResponeData(const uint8_t *data, uint16_t requestWord, uint16_t requestPacketID,
                               void *reply, uint32_t *replySize, uint32_t receivedBytes,
                               bool ignorePacketID) {
    if (!data || !replySize) return kStatusParamErr;
    const uint32_t capacity = *replySize;
    uint32_t stored = 0;
    uint64_t pos = 0;
    uint32_t walked = 0;
    qxStatus st = kStatusOK;
    auto *out = static_cast<uint8_t *>(reply);
    for (;;) {
        // A header that is not all there counts as no packet at all.
        if (receivedBytes - pos < kTMLXHeaderSize || std::memcmp(data + pos, kTMLXMagic, 4) != 0) {
            if (receivedBytes > pos && data[pos] != 0) log::msg("Not TMLX");
            st = kStatusNotTMLXPacket;
            break;
        }
        uint16_t word, status, pid;
        uint32_t declared;
        z_TMLX_GetPacketHeader(data + pos, nullptr, &word, &status, &pid, nullptr, &declared);
        // A reply carries the request's command word with kTMLXReplyBit flipped. A mismatch in any
        // packet of the datagram, not just the first, fails the whole call.
        if (uint16_t(word ^ kTMLXReplyBit) != requestWord) {
            log::msg("mismatich Req/Resp CommandID");
            log::num("Request CommandID", requestWord);
            log::num("Response CommandID", word);
            st = kStatusReject;
            break;
        }
        if (!ignorePacketID && pid != requestPacketID) {
            log::msg("mismatich Req/Resp packetID");
            log::num("Request packetID", requestPacketID);
            log::num("Response packetID", pid);
            st = kStatusReject;
            break;
        }
        if (status & kTMLXFailBit) {
            log::msg("Result FailBit ON");
            // A failure that translates to kStatusOK does not stop the walk; the payload of that
            // packet is stored like any other.
            st = translateReplyStatus(status);
            if (st != kStatusOK) break;
        }
        uint64_t avail = receivedBytes - pos - kTMLXHeaderSize;
        // A payload declared longer than the datagram is taken as far as it arrived and ends the
        // walk, since no later header could be found behind it.
        bool cut = declared > avail;
        uint32_t payload = cut ? uint32_t(avail) : declared;
        // What doesn't fit in the caller's room is dropped without an error. stored never exceeds
        // capacity, so the difference can't go below zero.
        uint32_t n = std::min(payload, capacity - stored);
        if (n && out) std::memcpy(out + stored, data + pos + kTMLXHeaderSize, n);
        if (out) stored += n;
        walked++;
        if (cut) break;
        pos += kTMLXHeaderSize + uint64_t(declared);
        if (stored >= capacity) break;
    }
    // Running out of packets is an error just when not one was read; after at least one it means
    // the end of the data.
    if (st == kStatusNotTMLXPacket && walked > 0) st = kStatusOK;
    if (st == kStatusOK) {
        *replySize = stored;
        log::num("z_TMLX_GetResponeData : pnbytes", stored);
    }
    return st;
}

qxStatus z_TransferUDP(TMLXContext *ctx, uint16_t commandWord, void *reply, uint32_t *replySize,
                       bool ignorePacketID, uint32_t retries, const void *request,
                       const uint32_t *requestSize) {
    if (!requestSize) {
        log::msg("z_TransferUDP:psdBytes is NULL");
        return kStatusNoMemory;
    }
    if (!request || *requestSize < kTMLXHeaderSize) {
        log::msg("z_TransferUDP:calloc error [psendBuf]");
        return kStatusNoMemory;
    }
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[*requestSize]);
    if (!copy) {
        log::msg("z_TransferUDP:calloc error [psendBuf]");
        return kStatusNoMemory;
    }
    std::memcpy(copy.get(), request, *requestSize);
    if (!ctx || !ctx->buffer) return kStatusParamErr;

    udpContRec *ep = ctx->udpCont;
    const bool kept = !ep;
    if (kept) {
        qxStatus st = keptEndpoint(ctx, ep);
        if (st != kStatusOK) return st;
    }
    const uint16_t firstPacketID = ctx->packetID;
    bool socketFailed = false;
    ep->received = 0;
    log::num(":send_recvUDP timeout_msec", ctx->udpTimeout);

    qxStatus st = kStatusOK;
    bool sent = false;
    uint32_t receivedBytes = 0;
    if (cancel::stopped()) {
        if (replySize) *replySize = 0;
        return kStatusCanceled;
    }
    // Each attempt has its own time-out; datagrams from elsewhere do not
    // restart it.
    cancel::Deadline attemptEnd = cancel::Deadline::in(ctx->udpTimeout);
    uint32_t len = *requestSize;
    qxStatus s = sendUDP_sct(ep, copy.get(), &len, &ctx->target, false);
    if (s == kStatusOK) {
        log::msg("   :sendUDP_sct succeed.");
        sent = true;
    } else if (s == kStatusWouldBlock) {
        log::msg("   :sendUDP_sct failed.");
    } else {
        st = kStatusReject;
        socketFailed = true;
    }

    for (uint32_t attempt = 0; st == kStatusOK && attempt <= retries;) {
        pollfd pfd{ep->sock, short(POLLIN | (sent ? 0 : POLLOUT)), 0};
        cancel::Wait w = cancel::waitFor(&pfd, 1, attemptEnd);
        const bool readable = pfd.revents & (POLLIN | POLLERR), writable = pfd.revents & POLLOUT;
        if (w == cancel::Wait::Failed) {
            log::num("    select() failed. errno", errno);
            st = kStatusReject;
            socketFailed = true;
            break;
        }
        if (w == cancel::Wait::Canceled) {
            st = kStatusCanceled;
            break;
        }
        if (w == cancel::Wait::Expired) {
            st = kStatusTimeout;
            log::msg("    select() timeout");
            attempt++;
            if (attempt <= retries) {
                uint16_t word, sid;
                uint32_t plen;
                z_TMLX_GetPacketHeader(copy.get(), nullptr, &word, nullptr, nullptr, &sid, &plen);
                log::num("    Packet_ID   ", ctx->packetID);
                ctx->packetID++;
                z_TMLX_SetPacketHeader(copy.get(), kTMLXMagic, word, 0, ctx->packetID, sid, plen);
                len = *requestSize;
                attemptEnd = cancel::Deadline::in(ctx->udpTimeout);
                if (sendUDP_sct(ep, copy.get(), &len, &ctx->target, false) == kStatusOK) {
                    log::msg("    sendUDP_sct retry succeed.");
                    sent = true;
                } else {
                    log::msg("    sendUDP_sct retry failed.");
                    sent = false;
                }
                st = kStatusOK;
            }
            continue;
        }
        if (!sent && writable) {
            len = *requestSize;
            s = sendUDP_sct(ep, copy.get(), &len, &ctx->target, false);
            if (s == kStatusOK) {
                log::msg("    sendUDP_sct retry succeed.");
                sent = true;
            } else if (s != kStatusWouldBlock) {
                log::msg("    sendUDP_sct retry failed.");
                st = kStatusReject;
                socketFailed = true;
                break;
            }
        } else if (!sent) {
            log::msg("    select() FD_ISSET(write)=false.");
        }
        if (readable && sent) {
            log::msg(" receive.");
            uint8_t *cursor = ctx->buffer;
            uint32_t room = kTMLXBufferSize;
            uint32_t from = 0, got = 0;
            uint16_t port = 0;
            s = recvUDPFrom(ep, &cursor, &room, &from, &port, &got);
            if (s == kStatusWouldBlock) continue;
            if (s == kStatusOK && (from != ctx->target.v4_addr || port != ctx->target.v4_port)) {
                // Not the printer we asked: ignore it and wait on.
                continue;
            }
            if (s == kStatusOK && kept && isEarlierReply(ep, ctx->buffer, got, firstPacketID)) continue;
            if (s == kStatusOK && strayReply(ctx->buffer, got, commandWord, firstPacketID, ctx->packetID)) continue;
            if (s == kStatusOK) {
                ep->received = 1;
                receivedBytes = got;
            } else {
                socketFailed = true;
            }
            st = s;
            break;
        }
        if (!readable) log::msg("    select() FD_ISSET(read)=false.");
    }

    if (ep->received && reply && replySize) {
        st = z_TMLX_GetResponeData(ctx->buffer, commandWord, ctx->packetID, reply, replySize,
                                   receivedBytes, ignorePacketID);
        log::msg(st == kStatusOK ? "recvUDP Complete." : "recvUDP err. ErrCode:");
    } else if (replySize && !ep->received) {
        *replySize = 0;
    }
    if (kept && socketFailed) dropKeptEndpoint(ctx);
    if (replySize && *replySize) log::num("total read size", *replySize);
    return st;
}

// ---- context life cycle ----

qxStatus TMLXInit(TMLXContext **ctxOut, uint32_t ipAddress, uint16_t port, uint32_t commandSet,
                  bool isSearchMode) {
    log::Scope scope("TMLXInit");
    log::num(" nicIPAddress", ipAddress);
    log::num(" portNum", port);
    log::num(" commandSet", commandSet);
    log::num(" isSearchMode", isSearchMode);
    if (!ctxOut) return argError("TMLXInit");
    *ctxOut = nullptr;
    auto *ctx = static_cast<TMLXContext *>(calloc(1, sizeof(TMLXContext)));
    if (!ctx) return kStatusNoMemory;
    pthread_mutex_init(&ctx->lock, nullptr);
    ctx->tag = kKindTMLX;
    // Not zeroed: only the bytes a command writes or receives are read, so
    // the room a command never uses is never brought into memory.
    ctx->buffer = static_cast<uint8_t *>(malloc(kTMLXBufferSize));
    if (!ctx->buffer) {
        TMLXTerm(ctx);
        log::err("TMLXInit", kStatusNoMemory);
        return kStatusNoMemory;
    }
    ctx->tcpTimeout = kTMLXDefaultTCPTimeout;
    ctx->udpTimeout = kTMLXDefaultUDPTimeout;
    qxStatus st = TMLXNICSelect(ctx, ipAddress, port, commandSet, isSearchMode);
    if (st != kStatusOK) {
        TMLXTerm(ctx);
        log::err("TMLXInit", st);
        return st;
    }
    *ctxOut = ctx;
    return kStatusOK;
}

qxStatus TMLXNICSelect(TMLXContext *ctx, uint32_t ipAddress, uint16_t port, uint32_t commandSet,
                       bool isSearchMode) {
    log::Scope scope("TMLXNICSelect");
    // The target can't change during a session, since the session ID and the TCP stream belong to
    // the old one.
    if (!ctx || ctx->sessionEstablished) return argError("TMLXNICSelect");
    if (ctx->target.v4_addr == ipAddress && ctx->target.v4_port == port &&
        ctx->targetCommandSet == commandSet)
        return kStatusOK;
    ctx->target.v4_family = 2;
    ctx->target.v4_port = port;
    ctx->target.v4_addr = ipAddress;
    ctx->targetCommandSet = commandSet;
    // The cached device ID and the isTMLX2 flag describe the former target, so both go before the
    // new one is looked at.
    free(ctx->deviceID_cache);
    ctx->deviceID_cache = nullptr;
    ctx->isTMLX2 = 0;
    // In search mode nothing is sent, so a context can be set up without a printer that answers.
    // Command sets other than kCmdSetPrinter are marked TMLX2 without asking; just the printer set
    // is decided by the device ID.
    if (isSearchMode) return kStatusOK;
    if (commandSet != kCmdSetPrinter) {
        ctx->isTMLX2 = 1;
        return kStatusOK;
    }
    constexpr uint32_t kRoom = 1024;
    // The array has one byte more than the size passed on, so the text stays zero-terminated even
    // when the reply fills all 1024 bytes. The cache below gets its extra byte for the same
    // reason.
    uint8_t id[kRoom + 1] = {};
    uint32_t size = kRoom;
    qxStatus st = TMLX_Get_Device_ID(ctx, id, &size);
    if (st != kStatusOK) {
        log::err("TMLXNICSelect", st);
        return st;
    }
    if (size < 2 || deviceID_strlen(id) == 0) return argError("TMLXNICSelect");
    ctx->deviceID_cache = static_cast<uint8_t *>(calloc(1, size + 1));
    if (!ctx->deviceID_cache) return kStatusNoMemory;
    std::memcpy(ctx->deviceID_cache, id, size);
    log::dump("deviceID_cache", ctx->deviceID_cache, size);
    char soj[256];
    qxnet_findStrFromDeviceIDN(ctx->deviceID_cache, size, "SOJ:", soj, sizeof soj);
    if (paramExistInParams(soj, "TMLX2")) {
        ctx->isTMLX2 = 1;
        log::msg(" *TMLX2*");
    } else {
        log::msg(" *TMLX*");
    }
    return kStatusOK;
}

qxStatus TMLXTerm(TMLXContext *ctx) {
    log::Scope scope("TMLXTerm");
    if (!ctx) return kStatusOK;
    // The session has to end first, because its request still needs the lock, the buffer and an
    // endpoint, all released below.
    if (ctx->sessionEstablished) TMLX_Session_End(ctx);
    forgetPendingCancel(ctx);
    if (ctx->udpCont) {
        // The number of elements in the udpCont array is kept in its first element.
        for (uint32_t i = 0; i < ctx->udpCont[0].count; i++) closeUDP_sct(&ctx->udpCont[i], true);
    }
    dropKeptEndpoint(ctx);
    free(ctx->deviceID_cache);
    free(ctx->buffer);
    pthread_mutex_destroy(&ctx->lock);
    free(ctx);
    return kStatusOK;
}

// ---- UDP commands ----

qxStatus TMLX_Ping(TMLXContext *ctx, uint32_t size) {
    log::Scope scope("TMLX_Ping");
    // The limit leaves room for the header in ctx->buffer, so buildRequest can't return 0 for this
    // call.
    if (!ctx || !ctx->buffer || size > kTMLXBufferSize - kTMLXHeaderSize) return argError("TMLX_Ping");
    return runCommand(ctx, "TMLX_Ping", [&] {
        uint32_t len = buildRequest(ctx, kTMLXCmdPing, false, nullptr, size);
        return z_TransferUDP(ctx, kTMLXCmdPing, nullptr, nullptr, false, 3, ctx->buffer, &len);
    });
}

qxStatus TMLX_Echo(TMLXContext *ctx, const void *data, uint32_t *dataSize, void *reply,
                   uint32_t *replySize) {
    log::Scope scope("TMLX_Echo");
    if (!ctx || !data || !dataSize || !reply || !replySize || !ctx->buffer ||
        *dataSize > kTMLXBufferSize - kTMLXHeaderSize)
        return argError("TMLX_Echo");
    return runCommand(ctx, "TMLX_Echo", [&] {
        uint32_t len = buildRequest(ctx, kTMLXCmdEcho, false, data, *dataSize);
        // The reply is received into ctx->buffer and then copied to `reply`, so *replySize limits
        // what the caller gets, not what is received.
        return z_TransferUDP(ctx, kTMLXCmdEcho, reply, replySize, false, 3, ctx->buffer, &len);
    });
}

qxStatus TMLX_Get_Version_Info(TMLXContext *ctx, void *reply, uint32_t *replySize) {
    log::Scope scope("TMLX_GET_Version_Info");
    if (!ctx || !ctx->buffer || !reply || !replySize || !*replySize)
        return argError("TMLX_GET_Version_Info");
    return runCommand(ctx, "TMLX_GET_Version_Info", [&] {
        // The command word joins the high byte of the context's command set with the command's own
        // code: set 0x0200 and code 0x11 would give 0x0211. The same word must go to the transfer,
        // which compares the reply with it.
        uint16_t word = csWord(ctx, kTMLXCmdGetVersionInfo);
        uint32_t len = buildRequest(ctx, word, false, nullptr, 0);
        return z_TransferUDP(ctx, word, reply, replySize, false, 3, ctx->buffer, &len);
    });
}

qxStatus TMLX_Get_NIC_Info(TMLXContext *ctx, void *records, uint32_t *size, uint32_t retries) {
    log::Scope scope("TMLX_Get_NIC_Info");
    if (!ctx || !ctx->buffer || !records || !size || !*size) return argError("TMLX_Get_NIC_Info");
    return runCommand(ctx, "TMLX_Get_NIC_Info", [&] {
        uint16_t word = csWord(ctx, kTMLXCmdGetNICInfo);
        uint32_t len = buildRequest(ctx, word, true, nullptr, 0);
        qxStatus st = z_TransferUDP(ctx, word, records, size, false, retries, ctx->buffer, &len);
        // *size now holds the bytes stored, so just records that arrived are converted, and a
        // failed call leaves the buffer unconverted.
        if (st == kStatusOK) z_remakeNICInfoNative(records, *size);
        return st;
    });
}

qxStatus TMLX_Get_Port_Config(TMLXContext *ctx, tmlxAllPortConfig *config) {
    log::Scope scope("TMLX_Get_Port_Config");
    if (!ctx || !ctx->buffer || !config) return argError("TMLX_Get_Port_Config");
    // A reply shorter than the structure leaves the remaining entries zero, and
    // TMLX_GetPortWithCmdSet skips entries whose port is 0.
    std::memset(config, 0, sizeof *config);
    return runCommand(ctx, "TMLX_Get_Port_Config", [&] {
        uint32_t len = buildRequest(ctx, kTMLXCmdGetPortConfig, false, nullptr, 0);
        uint32_t size = sizeof *config;
        return z_TransferUDP(ctx, kTMLXCmdGetPortConfig, config, &size, false, 3, ctx->buffer, &len);
    });
}

qxStatus TMLX_Get_Device_ID(TMLXContext *ctx, void *deviceID, uint32_t *size) {
    log::Scope scope("TMLX_Get_Device_ID");
    if (!ctx || !ctx->buffer || !deviceID || !size || !*size) return argError("TMLX_Get_Device_ID");
    return runCommand(ctx, "TMLX_Get_Device_ID", [&] {
        uint16_t word = csWord(ctx, kTMLXCmdGetDeviceID);
        uint8_t stamp[4];
        putBE32(stamp, ctx->timeStamp);
        uint32_t len = buildRequest(ctx, word, true, stamp, sizeof stamp);
        // During a session the query goes over the session's TCP stream; before one, as in
        // TMLXNICSelect, over UDP with three repeats.
        qxStatus st = ctx->sessionEstablished
                          ? z_TransferTCP(ctx, word, deviceID, size, nullptr, ctx->buffer, &len)
                          : z_TransferUDP(ctx, word, deviceID, size, false, 3, ctx->buffer, &len);
        if (st == kStatusOK) {
            auto *p = static_cast<uint8_t *>(deviceID);
            // The first two bytes are a big-endian length, rewritten here in host byte order.
            // Bytes 01 2C mean 300; if 202 bytes arrived, the length becomes 200. A one-byte reply
            // can't hold a length and is zeroed.
            if (*size >= 2) {
                // The length never claims more text than arrived.
                uint16_t n = std::min<uint32_t>(getBE16(p), *size - 2);
                std::memcpy(p, &n, sizeof n);
            } else if (*size == 1) {
                p[0] = 0;
            }
        }
        return st;
    });
}

bool TMLX_Is_TMLX2(const TMLXContext *ctx) { return ctx && ctx->isTMLX2; }
bool TMLX_IsSessionEstablished(const TMLXContext *ctx) { return ctx && ctx->sessionEstablished; }
uint16_t TMLXGetPortNum(const TMLXContext *ctx) { return ctx ? ctx->target.v4_port : kTMLXPort; }

void TMLX_SetTCPTimeout(TMLXContext *ctx, uint32_t ms) {
    // Zero selects the default. The value is read when the next exchange starts, so one already
    // running keeps its deadline.
    if (ctx) ctx->tcpTimeout = ms ? ms : kTMLXDefaultTCPTimeout;
}
void TMLX_SetUDPTimeout(TMLXContext *ctx, uint32_t ms) {
    if (ctx) ctx->udpTimeout = ms ? ms : kTMLXDefaultUDPTimeout;
}

uint16_t TMLX_GetPortWithCmdSet(const tmlxAllPortConfig *config, uint32_t commandSet) {
    if (!config) return 0;
    // The entries list just the high byte of a command set, so 0x0200 is looked up as 2. The first
    // entry with a port and that byte wins, and 0 means none was found.
    uint8_t cs = uint8_t(commandSet >> 8);
    for (const auto &e : config->config) {
        if (e.portNum == 0) continue;
        for (uint8_t b : e.cmdSet)
            if (b == cs) return e.portNum;
    }
    return 0;
}

// Gives the position among the four entries instead of the port, and doesn't look at the port
// number. The result 0 stands for the first entry as well as for no match.
int TMLX_GetIndexWithCmdSet(const tmlxAllPortConfig *config, uint32_t commandSet) {
    if (!config) return 0;
    uint8_t cs = uint8_t(commandSet >> 8);
    for (int i = 0; i < 4; i++)
        for (uint8_t b : config->config[i].cmdSet)
            if (b == cs) return i;
    return 0;
}

// Reads the four hex digits as decimal ones: 0x9100 gives 9100 and 0x0631 gives 631. Digits above
// 9 are not refused but carry over, so 0xA000 gives 10000.
uint32_t TMLX_GetRealPortNumber(uint16_t v) {
    return ((v >> 12) & 0xF) * 1000 + ((v >> 8) & 0xF) * 100 + ((v >> 4) & 0xF) * 10 + (v & 0xF);
}

}  // extern "C"
