// SPDX-License-Identifier: Apache-2.0
// TMLX internals shared by the packet, discovery and session code.
#pragma once

#include <qxnet/tmlx.h>

#include "foundation/log.h"

#include <cstdint>
#include <pthread.h>
#include <vector>

extern "C" {

qxStatus z_TMLX_SetPacketHeader(void *header, const char *magic, uint16_t commandWord,
                                uint16_t status, uint16_t packetID, uint16_t sessionID,
                                uint32_t payloadLength);
qxStatus z_TMLX_GetPacketHeader(const void *header, char *magic, uint16_t *commandWord,
                                uint16_t *status, uint16_t *packetID, uint16_t *sessionID,
                                uint32_t *payloadLength);
qxStatus z_remakeNICInfoNative(void *records, uint32_t size);
// Walks the replies packed back to back in `data` (receivedBytes long).
qxStatus z_TMLX_GetResponeData(const uint8_t *data, uint16_t requestWord, uint16_t requestPacketID,
                               void *reply, uint32_t *replySize, uint32_t receivedBytes,
                               bool ignorePacketID);
qxStatus z_TransferUDP(TMLXContext *ctx, uint16_t commandWord, void *reply, uint32_t *replySize,
                       bool ignorePacketID, uint32_t retries, const void *request,
                       const uint32_t *requestSize);
qxStatus z_TransferTCP(TMLXContext *ctx, uint16_t commandWord, void *reply, uint32_t *replySize,
                       void *unused, const void *request, const uint32_t *requestSize);
qxStatus z_TMLX_GetResponeData_TCP(const uint8_t *data, uint32_t available, uint16_t requestWord,
                                   uint16_t requestPacketID, void *reply, uint32_t capacity,
                                   uint32_t *stored, uint32_t *shortfall);
qxStatus z_TMLX_GetResponeData_TCP_TMLXDataSet(const uint8_t *data, uint32_t count, void *reply,
                                               uint32_t *shortfall, uint32_t *offset);
qxStatus z_TransferUDPBC(TMLXContext *ctx, uint16_t commandWord, void *records, uint32_t *size,
                         bool bBCReply, uint32_t timeout, const void *request,
                         const uint32_t *requestSize, TMLXBCCallback callback, void *userData,
                         uint32_t sendCount);
qxStatus z_remakeNICInfoBC(void *records, uint32_t *size);

}  // extern "C"

namespace qx::transport {

// TMLXCancelPrinterList that is also remembered when the search on `ctx`
// has not published itself yet (the context must be live).
void cancelSearch(TMLXContext *ctx);
// Drops a cancel remembered for a search that never started on `ctx`.
void forgetPendingCancel(TMLXContext *ctx);

// Status of a reply's status word (failure bit set); 0 otherwise.
qxStatus translateReplyStatus(uint16_t statusWord);

inline void putBE16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void putBE32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline uint16_t getBE16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t getBE32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

class ContextLock {
public:
    explicit ContextLock(TMLXContext *ctx) : ctx_(ctx) { pthread_mutex_lock(&ctx_->lock); }
    ~ContextLock() { pthread_mutex_unlock(&ctx_->lock); }
    ContextLock(const ContextLock &) = delete;
    ContextLock &operator=(const ContextLock &) = delete;

private:
    TMLXContext *ctx_;
};

// The pattern of every command: lock, exchange, advance the packet ID,
// unlock, log a failure. Argument checks are the caller's.
template <typename F>
qxStatus runCommand(TMLXContext *ctx, const char *name, F &&exchange) {
    qxStatus st;
    {
        ContextLock lock(ctx);
        st = exchange();
        ctx->packetID++;
    }
    if (st != kStatusOK) qx::log::err(name, st);
    return st;
}

// Command word of a command-set command on this context.
inline uint16_t csWord(const TMLXContext *ctx, uint16_t code) {
    return uint16_t((ctx->targetCommandSet & 0xFF00) | code);
}

// The printer search behind TMLXGetPrinterList (`addresses` null) and
// TMLXGetPrinterListUC, with room for every printer that answers.
qxStatus searchPrinters(TMLXContext *ctx, const uint32_t *addresses, uint32_t addressCount,
                        uint32_t sendCount, std::vector<tmlxPrinterRec> &found);

// Builds a request (header and payload) in ctx->buffer; returns its length,
// or 0 when the payload does not fit.
uint32_t buildRequest(TMLXContext *ctx, uint16_t commandWord, bool withSession, const void *payload,
                      uint32_t payloadLength);

}  // namespace qx::transport
