// SPDX-License-Identifier: Apache-2.0
// NCC sessions: the context, the lower drivers, packet framing and checks,
// occupancy and jobs.
#include "ncc/ncc_internal.h"

#include "foundation/log.h"
#include "foundation/cancel.h"

#include <qxnet/tmlx.h>
#include <qxnet/usb.h>
#include <qxnet/util.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace qx::ncc {

namespace {

// Guards the gClock pointer, which setClock may replace while other threads read the time or
// sleep.
std::mutex gClockLock;
const Clock *gClock = nullptr;

// Milliseconds of a monotonic clock with an arbitrary starting point. Differences between two
// readings are meaningful, a single reading is not a time of day.
uint64_t wallNowMs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

// Keeps the pointer and copies nothing, so the Clock must stay alive until another one, or null
// for the real clock, is set.
void setClock(const Clock *clock) {
    std::lock_guard lock(gClockLock);
    gClock = clock;
}

uint64_t nowMs() {
    {
        std::lock_guard lock(gClockLock);
        // The replacement runs with the lock held, so it must not call nowMs, sleepMs or setClock:
        // the mutex is not recursive.
        if (gClock && gClock->nowMs) return gClock->nowMs();
    }
    return wallNowMs();
}

void sleepMs(uint32_t ms) {
    // The function is copied out and called after the lock is released. A long replacement sleep
    // thus blocks no other thread, and it may itself use the clock functions.
    std::function<void(uint32_t)> fake;
    {
        std::lock_guard lock(gClockLock);
        if (gClock && gClock->sleepMs) fake = gClock->sleepMs;
    }
    if (fake) {
        fake(ms);
        return;
    }
    qx::cancel::sleepMs(ms);  // a cancel ends the pause at once
}

namespace {

uint16_t getBE16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t getBE32(const uint8_t *p) {
    // The casts come before the shifts because a byte is promoted to a signed int, and a first
    // byte of 0x80 or more would not fit one when shifted by 24.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void putBE32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Logs a failure and hands the status back unchanged, so it can wrap a return expression.
qxStatus fail(const char *name, qxStatus status) {
    if (status != kStatusOK) log::err(name, status);
    return status;
}

// Reads the first four bytes of a context, where its kind is kept, without knowing its type yet.
// The tag must therefore stay the first member of these structures. Null gives 0.
uint32_t lowerTag(const void *lower) {
    uint32_t tag = 0;
    if (lower) std::memcpy(&tag, lower, sizeof tag);
    return tag;
}

// Converts an NCC response header to host order in place: code and qlength
// as u16, the status word as a host-order u32 over offsets 16 to 19.
void headerToHost(uint8_t *r) {
    // Must run just once per response: on a little-endian host a second pass would swap code and
    // qlength back. Only offsets 16 and 17 of the status are read from the wire, so bytes 00 05
    // there become the u32 value 5 across all four bytes.
    uint16_t code = getBE16(r + 12);
    uint16_t qlength = getBE16(r + 14);
    uint32_t status = getBE16(r + 16);
    std::memcpy(r + 12, &code, 2);
    std::memcpy(r + 14, &qlength, 2);
    std::memcpy(r + 16, &status, 4);
}

qxStatus exchange(NCCContext *ctx, const void *request, uint32_t *requestSize, void *response,
                  uint32_t *responseSize) {
    // A direction counts as present only with a buffer, a size pointer and a size above zero. A
    // USB exchange gets nulls for a missing direction, while TMLX has a separate call for each
    // combination.
    bool haveRequest = request && requestSize && *requestSize;
    bool haveResponse = response && responseSize && *responseSize;
    if (ctx->targetType == kTargetTypeUSB) {
        return USBVendorCmd(static_cast<USBContext *>(ctx->lowerContext),
                            haveRequest ? request : nullptr, haveRequest ? requestSize : nullptr,
                            haveResponse ? response : nullptr, haveResponse ? responseSize : nullptr);
    }
    if (ctx->targetType != kTargetTypeTMLX) return kStatusParamErr;
    auto *tmlx = static_cast<TMLXContext *>(ctx->lowerContext);
    if (haveRequest && haveResponse) return TMLX_NIC_Cmd(tmlx, request, requestSize, response, responseSize);
    if (haveRequest) return TMLX_Data_Write(tmlx, request, requestSize);
    if (haveResponse) return TMLX_Data_Read(tmlx, response, responseSize);
    return kStatusParamErr;
}

// The occupancy answer: exactly 8 bytes, qlength 1, result word 1.
qxStatus checkOccupancyAnswer(const uint8_t *answer, uint32_t size, const char *what) {
    // Read big-endian straight from the buffer: headerToHost changes bytes 12 to 19 only, so these
    // first 8 are still as they arrived.
    if (size != kNCCOccupancyRespSize || getBE16(answer + 2) != 1) {
        log::msg(std::string(what) + " occupancy result size fail");
        return kStatusOccupancyRespErr;
    }
    if (getBE32(answer + 4) != 1) {
        log::msg(std::string(what) + " occupancy result fail");
        return kStatusAlreadyUsed;
    }
    log::msg(std::string(what) + " occupancy success");
    return kStatusOK;
}

// One occupancy exchange. The answer buffer is larger than the answer so
// that an answer of any other size shows as such.
qxStatus occupancyExchange(NCCContext *ctx, uint16_t code, const char *what) {
    uint8_t request[8];
    uint32_t size = sizeof request;
    // The payload is written before framing, which fills just the 4 header bytes and any padding.
    // With 4 bytes of payload the packet is exactly 8 bytes long, with qlength 1.
    putBE32(request + 4, 1);
    qxStatus s = z_makeReqPkt(request, code, 4, &size);
    if (s != kStatusOK) return s;
    uint8_t answer[24];
    uint32_t answerSize = sizeof answer;
    s = z_transfer(ctx, request, &size, answer, &answerSize);
    if (s != kStatusOK) return s;
    return checkOccupancyAnswer(answer, answerSize, what);
}

// Leaves the lower driver open; NCCOpen only borrows it, and whoever opened it closes it.
// ctrlBuffer points into the cmdBuffer block and must not be freed by itself.
void freeContext(NCCContext *ctx) {
    if (!ctx) return;
    free(ctx->cmdBuffer);  // both buffers
    free(ctx);
}

}  // namespace

// Unlike z_transfer, this neither clears the response first nor converts its header, so the answer
// stays in wire order.
qxStatus transferRaw(NCCContext *ctx, const void *request, uint32_t *requestSizeInOut,
                     void *response, uint32_t *responseSizeInOut) {
    if (!ctx) return kStatusParamErr;
    return exchange(ctx, request, requestSizeInOut, response, responseSizeInOut);
}

}  // namespace qx::ncc

using namespace qx;
using qx::ncc::fail;

extern "C" {

// ---- framing ----

qxStatus z_makeReqPkt(void *packet, uint16_t code, uint32_t payloadLength, uint32_t *sizeInOut) {
    if (!packet || !sizeInOut) return kStatusParamErr;
    // Payloads are padded to whole 4-byte words, and qlength counts those words. A payload of 5
    // gets 3 bytes of padding, a total of 12 and qlength 2. The sum is 64 bits wide so that a huge
    // length cannot wrap round and pass the size check.
    uint32_t pad = payloadLength % 4 ? 4 - payloadLength % 4 : 0;
    uint64_t required = uint64_t(payloadLength) + 4 + pad;
    if (*sizeInOut < required) {
        *sizeInOut = 0;
        return kStatusNoMemory;
    }
    *sizeInOut = uint32_t(required);
    auto *p = static_cast<uint8_t *>(packet);
    uint32_t qlength = payloadLength / 4 + (pad ? 1 : 0);
    p[0] = uint8_t(code >> 8);
    p[1] = uint8_t(code);
    p[2] = uint8_t(qlength >> 8);
    p[3] = uint8_t(qlength);
    // Only the padding is cleared. The payload belongs to the caller, who may already have put it
    // at offset 4.
    std::memset(p + 4 + payloadLength, 0, pad);
    return kStatusOK;
}

// Reads kNCCSignatureSize bytes from offset 2 without a length to check against, so the caller
// must first make sure that a whole header arrived.
int z_is_mySignature(const void *response) {
    return response && std::memcmp(static_cast<const uint8_t *>(response) + 2, kNCCSignature,
                                   kNCCSignatureSize) == 0;
}

// Expects the header in host order, as z_transfer leaves it. Length, signature and command code
// are checked before the status is looked at, and `*dataSizeOut` stays 0 on every failure after
// the null check.
qxStatus z_commandStatus(const void *response, uint32_t responseSize, uint16_t expectedCode,
                         uint32_t *dataSizeOut) {
    if (!response) return kStatusParamErr;
    if (dataSizeOut) *dataSizeOut = 0;
    if (responseSize < kNCCRespHeaderSize) {
        log::msg("too short pktSize");
        return kStatusBadData;
    }
    auto *r = static_cast<const uint8_t *>(response);
    if (!z_is_mySignature(r)) {
        log::msg("bad signature");
        return kStatusBadData;
    }
    uint16_t code, qlength;
    uint32_t status;
    std::memcpy(&code, r + 12, 2);
    std::memcpy(&qlength, r + 14, 2);
    std::memcpy(&status, r + 16, 4);
    if (code != expectedCode) {
        log::msg("bad commandCode");
        return kStatusBadData;
    }
    qxStatus result;
    switch (status) {
    case kNCCRespOK: result = kStatusOK; break;
    case kNCCRespNotSupport: result = kStatusNotSupport; break;
    case kNCCRespParamErr: result = kStatusParamErr; break;
    case kNCCRespReject: result = kStatusReject; break;
    case kNCCRespBusy: result = kStatusAlreadyUsed; break;
    default: result = kStatusBadData; break;
    }
    if (status & 0xF0) result = kStatusOK;
    if (result != kStatusOK) {
        log::num("resp->commandStatus", status);
        return result;
    }
    // qlength is one more than the number of data words: 3 means 8 bytes of data, while 1 and 0
    // both mean none.
    uint32_t dataSize = qlength > 1 ? (uint32_t(qlength) - 1) * 4 : 0;
    // The data must lie within the bytes received.
    if (dataSize > responseSize - kNCCRespHeaderSize) {
        log::num("qlength beyond the received data", qlength);
        return kStatusBadData;
    }
    if (dataSizeOut) *dataSizeOut = dataSize;
    return kStatusOK;
}

qxStatus z_transfer(NCCContext *ctx, const void *request, uint32_t *requestSizeInOut,
                    void *response, uint32_t *responseSizeInOut) {
    if (!ctx) return kStatusParamErr;
    bool haveResponse = response && responseSizeInOut && *responseSizeInOut;
    // cmdBuffer is reused between commands and never zeroed when allocated. Clearing the header
    // keeps an old answer from being taken for the new one.
    if (haveResponse) std::memset(response, 0, std::min<uint32_t>(*responseSizeInOut, kNCCRespHeaderSize));
    qxStatus s = ncc::exchange(ctx, request, requestSizeInOut, response, responseSizeInOut);
    // A shorter answer, such as the 8-byte occupancy one, has no full header and is left in wire
    // order.
    if (s == kStatusOK && haveResponse && *responseSizeInOut >= kNCCRespHeaderSize)
        ncc::headerToHost(static_cast<uint8_t *>(response));
    return s;
}

// ---- occupancy and jobs ----

qxStatus z_startOccupancy(NCCContext *ctx) {
    log::Scope scope("z_startOccupancy");
    if (!ctx) return kStatusParamErr;
    // On USB the vendor-level occupancy comes first and the NCC exchange second. If the exchange
    // fails, the vendor level is released again, so a failed start holds nothing.
    bool usb = ctx->targetType == kTargetTypeUSB;
    auto *usbCtx = static_cast<USBContext *>(ctx->lowerContext);
    if (usb) {
        qxStatus s = USBVendorStartOccupancy(usbCtx);
        if (s != kStatusOK) return fail("USBVendorStartOccupancy", s);
    }
    qxStatus s = ncc::occupancyExchange(ctx, kNCCCmdStartOccupancy, "start");
    if (s != kStatusOK && usb) USBVendorEndOccupancy(usbCtx);
    return s;
}

// Undoes z_startOccupancy in reverse: the NCC exchange first, then, only if that succeeded, the
// vendor level on USB. Other connections get a single try.
qxStatus z_endOccupancy(NCCContext *ctx) {
    log::Scope scope("z_endOccupancy");
    if (!ctx) return kStatusParamErr;
    bool usb = ctx->targetType == kTargetTypeUSB;
    int64_t budget = kNCCEndOccupancyBudgetMs;
    uint64_t mark = ncc::nowMs();
    qxStatus s;
    for (;;) {
        s = ncc::occupancyExchange(ctx, kNCCCmdEndOccupancy, "end");
        // A printer gone from the bus answers no retry over this handle.
        if (s == kStatusOK || !usb || s == kStatusDisconnected || qx::cancel::stopped()) break;
        ncc::sleepMs(1000);
        uint64_t now = ncc::nowMs();
        // The budget is charged with measured time, not with the nominal pause: an exchange of 500
        // ms followed by a 1000 ms sleep takes 1500 off. A slow exchange therefore leaves fewer
        // retries.
        budget -= int64_t(now - mark);
        mark = now;
        if (budget <= 0) break;
        log::msg("** retry **");
    }
    if (s == kStatusOK && usb) s = USBVendorEndOccupancy(static_cast<USBContext *>(ctx->lowerContext));
    return s;
}

qxStatus z_NCC_JobStart(NCCContext *ctx) {
    log::Scope scope("z_NCC_JobStart");
    if (!ctx || !ctx->cmdBuffer) return kStatusParamErr;
    // The first four bytes are room for the header that z_makeReqPkt writes; the other eight are
    // the payload, which makes 12 bytes with qlength 2.
    uint8_t request[12] = {0, 0, 0, 0, 0x00, 0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    uint32_t size = sizeof request;
    qxStatus s = z_makeReqPkt(request, kNCCCmdJobStart, 8, &size);
    if (s != kStatusOK) return s;
    // The answer goes into the context's shared command buffer and overwrites what the previous
    // command left there.
    uint32_t responseSize = kNCCBufferSize;
    s = z_transfer(ctx, request, &size, ctx->cmdBuffer, &responseSize);
    if (s != kStatusOK) return s;
    return z_commandStatus(ctx->cmdBuffer, responseSize, kNCCCmdJobStart, nullptr);
}

qxStatus z_NCC_JobEnd(NCCContext *ctx) {
    log::Scope scope("z_NCC_JobEnd");
    if (!ctx || !ctx->cmdBuffer) return kStatusParamErr;
    // There is no payload, so the packet is the 4-byte header alone with qlength 0.
    uint8_t request[4];
    uint32_t size = sizeof request;
    qxStatus s = z_makeReqPkt(request, kNCCCmdJobEnd, 0, &size);
    if (s != kStatusOK) return s;
    uint32_t responseSize = 24;
    s = z_transfer(ctx, request, &size, ctx->cmdBuffer, &responseSize);
    if (s != kStatusOK) return s;
    return z_commandStatus(ctx->cmdBuffer, responseSize, kNCCCmdJobEnd, nullptr);
}

// ---- exported framing ----

qxStatus MakeReqPkt(void *packet, uint32_t commandCode, uint32_t payloadLength, uint32_t *sizeInOut) {
    log::Scope scope("MakeReqPkt");
    if (!packet || !sizeInOut) return fail("MakeReqPkt", kStatusParamErr);
    // Just the low 16 bits of the command code reach the packet. A failure is logged here, which
    // z_makeReqPkt itself does not do.
    return fail("MakeReqPkt", z_makeReqPkt(packet, uint16_t(commandCode), payloadLength, sizeInOut));
}

// For a response still in wire order. It converts the header in the caller's buffer, so the same
// response must not be passed in twice, nor one that z_transfer has already converted.
qxStatus CommandStatus(void *response, uint32_t responseSize, uint32_t commandCode,
                       uint32_t *dataSizeOut) {
    log::Scope scope("CommandStatus");
    if (!response) return fail("CommandStatus", kStatusParamErr);
    if (responseSize >= kNCCRespHeaderSize) ncc::headerToHost(static_cast<uint8_t *>(response));
    return fail("CommandStatus",
                z_commandStatus(response, responseSize, uint16_t(commandCode), dataSizeOut));
}

// ---- lower driver ----

qxStatus OpenLowerDriver(void **lowerOut, targetRec *target) {
    log::Scope scope("OpenLowerDriver");
    // Demo mode reports success without touching `*lowerOut`, so callers cannot take OK as proof
    // of a driver.
    if (isDemoMode()) return kStatusOK;
    if (!lowerOut || !target) return fail("OpenLowerDriver", kStatusParamErr);
    *lowerOut = nullptr;
    if (target->type == kTargetTypeTMLX) {
        TMLXContext *tmlx = nullptr;
        qxStatus s = TMLXInit(&tmlx, target->tmlx.nicInfo.ipAddr, kTMLXPort, kCmdSetPrinter, false);
        if (s != kStatusOK) {
            log::err("TMLXInit", s);
            return fail("OpenLowerDriver", s);
        }
        // A TMLX2 connection also has its port configuration read into the target. If that fails
        // the connection is closed again, so an error never leaves an open driver behind.
        if (TMLX_Is_TMLX2(tmlx)) {
            s = TMLX_Get_Port_Config(tmlx, &target->tmlx.portConfig);
            if (s != kStatusOK) {
                TMLXTerm(tmlx);
                return fail("OpenLowerDriver", s);
            }
        }
        *lowerOut = tmlx;
        return kStatusOK;
    }
    if (target->type == kTargetTypeUSB) {
        USBContext *usb = nullptr;
        qxStatus s = USBInit(&usb, &target->usb);
        if (s != kStatusOK) {
            log::err("USBInit", s);
            return fail("OpenLowerDriver", s);
        }
        *lowerOut = usb;
        return kStatusOK;
    }
    return fail("OpenLowerDriver", kStatusNotSupport);
}

// The kind comes from the tag at the start of the context, so the caller need not remember which
// driver was opened.
qxStatus CloseLowerDriver(void *lower) {
    log::Scope scope("CloseLowerDriver");
    if (isDemoMode()) return kStatusOK;
    uint32_t tag = ncc::lowerTag(lower);
    if (tag == kKindTMLX) return TMLXTerm(static_cast<TMLXContext *>(lower));
    if (tag == kKindUSB) return USBTerm(static_cast<USBContext *>(lower));
    return fail("CloseLowerDriver", kStatusNotSupport);
}

// ---- session ----

qxStatus NCC_getDeviceID(NCCContext *ctx, void *buffer, uint32_t *sizeInOut) {
    log::Scope scope("NCC_getDeviceID");
    if (isDemoMode()) {
        if (ctx && ctx->target && buffer && sizeInOut) {
            // The 2 extra bytes are the length field in front of the text: 100 characters make 102
            // bytes. The count is then cut to both the ID's maximum size and the caller's buffer.
            uint32_t n = uint32_t(deviceID_strlen(ctx->target->deviceID)) + 2;
            if (n > kDeviceIDSize) n = kDeviceIDSize;
            if (n > *sizeInOut) n = *sizeInOut;
            std::memcpy(buffer, ctx->target->deviceID, n);
            *sizeInOut = n;
        }
        return kStatusOK;
    }
    if (!ctx || !buffer || !sizeInOut) return fail("NCC_getDeviceID", kStatusParamErr);
    qxStatus s;
    if (ctx->targetType == kTargetTypeUSB)
        s = USBGetDeviceID(static_cast<USBContext *>(ctx->lowerContext), buffer, sizeInOut);
    else if (ctx->targetType == kTargetTypeTMLX)
        s = TMLX_Get_Device_ID(static_cast<TMLXContext *>(ctx->lowerContext), buffer, sizeInOut);
    else
        s = kStatusParamErr;
    return fail("NCC_getDeviceID", s);
}

// Only raises the flag and waits for nothing. The store is atomic, so another thread may call this
// while the context is in use, as long as the context has not been closed.
qxStatus NCC_Cancel(NCCContext *ctx) {
    if (isDemoMode() || !ctx) return kStatusOK;
    __atomic_store_n(&ctx->isCanceled, uint8_t(1), __ATOMIC_RELAXED);
    return kStatusOK;
}

void *NCCGetLowerContext(NCCContext *ctx) { return ctx ? ctx->lowerContext : nullptr; }

// Takes back what readyPrinter started, in reverse order: job, vendor mode, occupancy, then the
// TMLX session. The flags record which steps succeeded, so a half-opened context can be closed
// too. The context is freed even if a step fails; the lower driver stays open.
qxStatus NCCClose(NCCContext *ctx, int skipExchange) {
    log::Scope scope("NCCClose");
    if (isDemoMode() || !ctx) return kStatusOK;
    if (!skipExchange) {
        // Handing the printer back still runs, briefly, after a cancel.
        qx::cancel::ReleaseScope release;
        if (ctx->isJobStarted) {
            z_NCC_JobEnd(ctx);
            ctx->isJobStarted = 0;
        }
        if (ctx->isVendorStarted) {
            USBVendorEnd(static_cast<USBContext *>(ctx->lowerContext));
            ctx->isVendorStarted = 0;
        }
        if (ctx->isOccupied) {
            z_endOccupancy(ctx);
            ctx->isOccupied = 0;
        }
        if (ctx->targetType == kTargetTypeTMLX) {
            auto *tmlx = static_cast<TMLXContext *>(ctx->lowerContext);
            if (TMLX_IsSessionEstablished(tmlx)) TMLX_Session_End(tmlx);
        }
    }
    ncc::freeContext(ctx);
    return kStatusOK;
}

namespace {

// kStatusNoTMLX unless the device ID's protocols name TMLX; `extended` when
// its commands name NCCe. Not inlined: its texts stay off the stack of the
// exchanges that follow (a thousand visits run on threads of their own).
[[gnu::noinline]] qxStatus protocolsOf(const uint8_t *deviceID, bool &extended) {
    char text[256] = {};
    qxnet_findStrFromDeviceIDN(deviceID, kDeviceIDSize, "SOJ:", text, sizeof text);
    if (text[0] == 0 || !paramExistInParams(text, "TMLX")) {
        log::msg("** this printer does not support TMLX!! **");
        return kStatusNoTMLX;
    }
    // The buffer is reused, so the SOJ text is wiped first and cannot be searched as if it were
    // the command list.
    std::memset(text, 0, sizeof text);
    qxnet_findStrFromDeviceIDN(deviceID, kDeviceIDSize, "CMD:", text, sizeof text);
    extended = paramExistInParams(text, "NCCe");
    log::msg(extended ? " *NCCe*" : " *NCC*");
    return kStatusOK;
}

// Steps of NCCOpen after the context exists.
qxStatus readyPrinter(NCCContext *ctx, void *deviceID) {
    // In and out: a non-empty ID from the caller is used as it is and saves the query, an empty
    // one is filled from the printer. The caller's buffer needs room for kDeviceIDSize bytes.
    auto *callerID = static_cast<uint8_t *>(deviceID);
    if (callerID && deviceID_strlen(callerID) != 0) {
        uint32_t n = uint32_t(deviceID_strlen(callerID)) + 2;
        if (n > kDeviceIDSize) {
            log::num("device ID too long", n);
            return kStatusParamErr;
        }
        std::memcpy(ctx->deviceID, callerID, n);
    } else {
        uint32_t size = kDeviceIDSize;
        qxStatus s = NCC_getDeviceID(ctx, ctx->deviceID, &size);
        if (s != kStatusOK) return s;
        // The length field must not claim more text than arrived.
        if (size < 2 || uint32_t(deviceID_strlen(ctx->deviceID)) + 2 > size) {
            log::num("device ID size", size);
            return kStatusBadData;
        }
        // Copied back before the later steps, so when one of them fails, the next try with the
        // same buffer skips the query.
        if (callerID) std::memcpy(callerID, ctx->deviceID, size);
    }

    bool extended = false;
    if (qxStatus s = protocolsOf(ctx->deviceID, extended)) return s;

    qxStatus s = kStatusOK;
    if (ctx->targetType == kTargetTypeTMLX) {
        auto *tmlx = static_cast<TMLXContext *>(ctx->lowerContext);
        if (!TMLX_IsSessionEstablished(tmlx)) {
            uint16_t owner[kTMLXOwnerSize / 2] = {};
            makeUnicode(kNCCOwnerName, owner, sizeof owner);
            // Only a timeout is tried again, up to four attempts in all; another result ends the
            // loop at once.
            for (int attempt = 1;; ++attempt) {
                s = TMLX_Session_Start(tmlx, owner);
                if (s != kStatusTimeout) break;
                log::msg("timeoutErr at TMLX_Session_Start");
                if (attempt == 4) {
                    log::msg("** retry end **");
                    break;
                }
                log::msg("** retry **");
            }
        }
        // Occupancy needs an established session and is asked for only when the printer's commands
        // name NCCe.
        if (s == kStatusOK && TMLX_IsSessionEstablished(tmlx) && extended && !ctx->isOccupied) {
            s = z_startOccupancy(ctx);
            if (s == kStatusOK) ctx->isOccupied = 1;
        }
    } else {
        // On USB the order is occupancy, then vendor mode, then the job. Each flag is set only
        // after its step succeeded, because NCCClose undoes exactly the flagged ones.
        if (extended && !ctx->isOccupied) {
            s = z_startOccupancy(ctx);
            if (s == kStatusOK) ctx->isOccupied = 1;
        }
        if (s == kStatusOK && !ctx->isVendorStarted) {
            s = USBVendorStart(static_cast<USBContext *>(ctx->lowerContext));
            if (s == kStatusOK) ctx->isVendorStarted = 1;
        }
    }
    // The job starts last on both connections, and NCCClose therefore ends it first.
    if (s == kStatusOK && !ctx->isJobStarted) {
        s = z_NCC_JobStart(ctx);
        if (s == kStatusOK) ctx->isJobStarted = 1;
    }
    return s;
}

}  // namespace

// Wraps an already open lower driver in a context and, unless `skipExchange` is set, brings the
// printer to a started job. On failure `lower` remains open and belongs to the caller, who may try
// again with it.
qxStatus NCCOpen(NCCContext **ctxOut, void *lower, void *deviceID, int skipExchange) {
    log::Scope scope("NCCOpen");
    if (isDemoMode()) return kStatusOK;
    if (!ctxOut || !lower) return fail("NCCOpen", kStatusParamErr);
    *ctxOut = nullptr;
    // Zeroed memory matters here: the started and occupied flags must begin at 0.
    auto *ctx = static_cast<NCCContext *>(calloc(1, sizeof(NCCContext)));
    if (!ctx) return fail("NCCOpen", kStatusNoMemory);
    ctx->tag = kKindNCC;
    ctx->lowerContext = lower;
    uint32_t tag = ncc::lowerTag(lower);
    if (tag == kKindUSB) {
        ctx->targetType = kTargetTypeUSB;
    } else if (tag == kKindTMLX) {
        ctx->targetType = kTargetTypeTMLX;
    } else {
        free(ctx);
        return fail("NCCOpen", kStatusParamErr);
    }
    // One block for both buffers, not zeroed: only the bytes an exchange
    // wrote are read, so the part a command never uses (all of the control
    // buffer for most sessions) stays out of memory, and the block has one
    // header page, not two.
    ctx->cmdBuffer = static_cast<uint8_t *>(malloc(2 * kNCCBufferSize));
    if (!ctx->cmdBuffer) {
        ncc::freeContext(ctx);
        return fail("NCCOpen", kStatusNoMemory);
    }
    ctx->ctrlBuffer = ctx->cmdBuffer + kNCCBufferSize;
    // No word has been exchanged with the printer and `deviceID` is not used. Such a context
    // should be closed with `skipExchange` or closed normally, since its flags are all 0.
    if (skipExchange) {
        *ctxOut = ctx;
        return kStatusOK;
    }
    qxStatus s = readyPrinter(ctx, deviceID);
    if (s != kStatusOK) {
        // `skipExchange` is 0 at this point, so the steps that did succeed are undone with the
        // printer before the context is freed.
        NCCClose(ctx, skipExchange);
        return fail("NCCOpen", s);
    }
    *ctxOut = ctx;
    return kStatusOK;
}

qxStatus OpenLowerAndNCC(NCCContext **ctxOut, targetRec *target, uint32_t retries) {
    log::Scope scope("OpenLowerAndNCC");
    if (!ctxOut || !target) return fail("OpenLowerAndNCC", kStatusParamErr);
    *ctxOut = nullptr;
    if (isDemoMode()) {
        // The demo context holds just the target and has no buffers or lower driver, which is why
        // CloseLowerAndNCC releases it with a plain free.
        auto *ctx = static_cast<NCCContext *>(calloc(1, sizeof(NCCContext)));
        if (!ctx) return fail("OpenLowerAndNCC", kStatusNoMemory);
        ctx->target = target;
        *ctxOut = ctx;
        return kStatusOK;
    }
    void *lower = nullptr;
    qxStatus s = kStatusOK;
    // Counts retries, not attempts: 0 still makes one attempt and 3 makes up to four.
    for (uint32_t attempt = 0; attempt <= retries; ++attempt) {
        // A driver that opened is kept across attempts, so after a failed NCCOpen only the NCC
        // part is repeated.
        if (!lower) s = OpenLowerDriver(&lower, target);
        if (lower) {
            NCCContext *ctx = nullptr;
            s = NCCOpen(&ctx, lower, target->deviceID, 0);
            if (s == kStatusOK) {
                *ctxOut = ctx;
                return kStatusOK;
            }
        }
        ncc::sleepMs(1000);
    }
    if (lower) CloseLowerDriver(lower);
    return fail("OpenLowerAndNCC", s);
}

// Accepts either an NCC context or a bare lower driver and tells them apart by the tag. Errors
// while closing are not reported; the result is always kStatusOK.
qxStatus CloseLowerAndNCC(void *ctx) {
    log::Scope scope("CloseLowerAndNCC");
    if (isDemoMode()) {
        free(ctx);
        return kStatusOK;
    }
    if (!ctx) return kStatusOK;
    if (ncc::lowerTag(ctx) == kKindNCC) {
        // Fetched first, because NCCClose frees the context that holds the pointer. The driver is
        // closed last, since ending the job and the occupancy still needs it.
        void *lower = static_cast<NCCContext *>(ctx)->lowerContext;
        NCCClose(static_cast<NCCContext *>(ctx), 0);
        CloseLowerDriver(lower);
    } else {
        CloseLowerDriver(ctx);
    }
    return kStatusOK;
}

}  // extern "C"
