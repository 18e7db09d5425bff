// SPDX-License-Identifier: Apache-2.0
// NCC operations: network information, AP search, upload and download,
// control commands and the one-call wrappers.
#include "ncc/ncc_internal.h"

#include "foundation/log.h"

#include <qxnet/tagdoc.h>
#include <qxnet/util.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

using namespace qx;

namespace {

// Logs failures only and returns the status unchanged, so a caller can end with return fail(name,
// s) on success and failure alike.
qxStatus fail(const char *name, qxStatus status) {
    if (status != kStatusOK) log::err(name, status);
    return status;
}

// High byte first whatever the host order: 0x1234 becomes 12 34.
void putBE16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void putBE32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// A request with a small payload, its response into `response`.
qxStatus simpleCommand(NCCContext *ctx, uint16_t code, const uint8_t *payload, uint32_t payloadSize,
                       uint8_t *response, uint32_t capacity, uint32_t *dataSizeOut) {
    // Four header bytes plus at most 12 bytes of payload. A larger payload is refused before
    // anything is copied or sent.
    uint8_t request[16] = {};
    if (payloadSize > sizeof request - 4) return kStatusParamErr;
    // The payload goes behind the 4-byte header. A command without payload passes null, so the
    // copy is skipped for size 0.
    if (payloadSize) std::memcpy(request + 4, payload, payloadSize);
    // Goes in as the room of the packet buffer and is then handed to z_transfer as the request
    // size.
    uint32_t size = sizeof request;
    qxStatus s = z_makeReqPkt(request, code, payloadSize, &size);
    if (s != kStatusOK) return s;
    uint32_t responseSize = capacity;
    s = z_transfer(ctx, request, &size, response, &responseSize);
    if (s != kStatusOK) return s;
    // The answer is checked against the code just sent, and dataSizeOut may be null for commands
    // whose answer carries no data of interest.
    return z_commandStatus(response, responseSize, code, dataSizeOut);
}

// Get-network-information exchange; the document is at cmdBuffer + 20.
qxStatus getInfo(NCCContext *ctx, uint32_t infoType, uint32_t *docSize) {
    // The information type fills the first two bytes in big-endian order, cut to 16 bits; the
    // other two stay zero.
    uint8_t payload[4] = {};
    putBE16(payload, uint16_t(infoType));
    qxStatus s = simpleCommand(ctx, kNCCCmdGetNetworkInfo, payload, sizeof payload, ctx->cmdBuffer,
                               kNCCBufferSize, docSize);
    // An empty document is an error only for types that have a record to fill. For a type that
    // NCCGetParamSize does not know, it passes as success with size 0.
    if (s == kStatusOK && *docSize == 0 && NCCGetParamSize(infoType) != 0) {
        log::msg("empty document");
        return kStatusEmptyDocument;
    }
    return s;
}

uint32_t recordSize(uint32_t infoType) { return NCCGetParamSize(infoType); }

// Fills a record from the copy held in the target, without any exchange. A null or zero size means
// the whole record; a smaller nonzero size cuts the copy, and the size copied is reported back.
// Unknown types leave record and size untouched.
void copyDemoRecord(const targetRec *target, uint32_t infoType, void *record, uint32_t *sizeInOut) {
    if (!target || !record) return;
    const void *src = nullptr;
    uint32_t n = 0;
    switch (infoType) {
    case kNCCInfoCurrentBasic:
    case kNCCInfoCurrentTest: src = &target->nccParam; n = sizeof(nccParam); break;
    case kNCCInfoAvailBasic:
    case kNCCInfoAvailTest: src = &target->nccRange; n = sizeof(nccRange); break;
    case kNCCInfoBasicStatus: src = &target->nccStatus; n = sizeof(nccStatus); break;
    default: return;
    }
    if (sizeInOut && *sizeInOut && *sizeInOut < n) n = *sizeInOut;
    std::memcpy(record, src, n);
    if (sizeInOut) *sizeInOut = n;
}

}  // namespace

namespace qx::ncc {

qxStatus readRecord(NCCContext *ctx, uint32_t infoType, uint32_t size, std::unique_ptr<uint8_t[]> &out) {
    uint32_t xmlSize = 0;
    qxStatus s = getInfo(ctx, infoType, &xmlSize);
    if (s != kStatusOK) return s;
    log::num("xmlSize", xmlSize);
    // The document is mapped into a zeroed record made once it has arrived,
    // so a visit waiting on the printer holds none. The readers write at
    // most their record's full size.
    const uint32_t room = std::max<uint32_t>({size, recordSize(infoType), 1});
    std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[room]());
    if (!scratch) return kStatusNoMemory;
    const char *doc = reinterpret_cast<const char *>(ctx->cmdBuffer + kNCCRespHeaderSize);
    void *into = scratch.get();
    int64_t m = 0;
    switch (infoType) {
    case kNCCInfoCurrentBasic:
        m = GetCurrentBasicParamFromTagDoc(doc, xmlSize, static_cast<nccParam *>(into), size);
        break;
    case kNCCInfoCurrentTest:
        m = GetCurrentTestParamFromTagDoc(doc, xmlSize, static_cast<nccParam *>(into), size);
        break;
    case kNCCInfoAvailBasic:
        m = GetAvailBasicParamFromTagDoc(doc, xmlSize, static_cast<nccRange *>(into), size);
        break;
    case kNCCInfoAvailTest:
        m = GetAvailTestParamFromTagDoc(doc, xmlSize, static_cast<nccRange *>(into), size);
        break;
    case kNCCInfoBasicStatus:
        m = GetBasicStatusFromTagDoc(doc, xmlSize, static_cast<nccStatus *>(into));
        break;
    default:
        break;  // nothing to map: the record stays zeroed
    }
    if (m != 0) return qxStatus(m);
    out = std::move(scratch);
    return kStatusOK;
}

}  // namespace qx::ncc

extern "C" {

// Zero means that the type has no record. getInfo relies on this to tell a missing document from
// one that need not exist, and NCC_GetNetworkInfo sizes its scratch memory by it.
uint32_t NCCGetParamSize(uint32_t infoType) {
    switch (infoType) {
    case kNCCInfoCurrentBasic:
    case kNCCInfoCurrentTest: return sizeof(nccParam);
    case kNCCInfoAvailBasic:
    case kNCCInfoAvailTest: return sizeof(nccRange);
    case kNCCInfoBasicStatus: return sizeof(nccStatus);
    default: return 0;
    }
}

// ---- network information ----

qxStatus NCC_GetNetworkInfo(NCCContext *ctx, uint32_t infoType, void *record, uint32_t *recordSizeInOut) {
    log::Scope scope("NCC_GetNetworkInfo");
    if (isDemoMode()) {
        if (ctx) copyDemoRecord(ctx->target, infoType, record, recordSizeInOut);
        return kStatusOK;
    }
    if (!ctx || !record || !recordSizeInOut) return fail("NCC_GetNetworkInfo", kStatusParamErr);
    // A failed read leaves the caller's record as the last successful read
    // filled it; the caller gets the `size` bytes it gave room for.
    const uint32_t size = *recordSizeInOut;
    std::unique_ptr<uint8_t[]> mapped;
    qxStatus s = ncc::readRecord(ctx, infoType, size, mapped);
    if (s != kStatusOK) return fail("NCC_GetNetworkInfo", s);
    std::memcpy(record, mapped.get(), size);
    if (recordSize(infoType)) *recordSizeInOut = recordSize(infoType);
    return kStatusOK;
}

// Hands out the document as received, without mapping it into a record. No terminating zero is
// added, so the caller has to go by the returned size.
qxStatus NCC_GetNetworkInfoXML(NCCContext *ctx, uint32_t infoType, void *buffer, uint32_t *sizeInOut) {
    log::Scope scope("NCC_GetNetworkInfoXML");
    if (isDemoMode()) return kStatusOK;
    if (!ctx || !buffer || !sizeInOut) return fail("NCC_GetNetworkInfoXML", kStatusParamErr);
    uint32_t xmlSize = 0;
    qxStatus s = getInfo(ctx, infoType, &xmlSize);
    if (s != kStatusOK) return fail("NCC_GetNetworkInfoXML", s);
    // With too little room nothing is copied, but the needed size is reported. A caller can
    // allocate that much and ask again, which runs a new exchange.
    if (xmlSize > *sizeInOut) {
        *sizeInOut = xmlSize;
        return fail("NCC_GetNetworkInfoXML", kStatusNoMemory);
    }
    std::memcpy(buffer, ctx->cmdBuffer + kNCCRespHeaderSize, xmlSize);
    *sizeInOut = xmlSize;
    return kStatusOK;
}

// Maps the record to a document, sends it as one packet and checks the answer. Just the two
// current-parameter types can be written; the ranges and the status are refused.
qxStatus NCC_SetNetworkInfo(NCCContext *ctx, uint32_t infoType, const nccParam *record,
                            uint32_t *recordSizeInOut) {
    log::Scope scope("NCC_SetNetworkInfo");
    if (isDemoMode()) {
        ncc::sleepMs(512);
        return kStatusOK;
    }
    if (!ctx || !record || !recordSizeInOut) return fail("NCC_SetNetworkInfo", kStatusParamErr);
    if (infoType != kNCCInfoCurrentBasic && infoType != kNCCInfoCurrentTest)
        return fail("NCC_SetNetworkInfo", kStatusParamErr);
    // The document is built directly behind the place of the 4-byte header, in the buffer it is
    // sent from. z_makeReqPkt later puts the header in front of it, so no second copy is needed,
    // and the room for the document is 4 bytes less than the buffer.
    char *doc = reinterpret_cast<char *>(ctx->cmdBuffer + 4);
    uint64_t xmlSize = kNCCBufferSize - 4;
    int64_t w;
    if (infoType == kNCCInfoCurrentTest) {
        w = SetCurrentTestParamToTagDoc(doc, &xmlSize, record, *recordSizeInOut);
        if (w != 0) log::err("SetCurrentTestParamToTagDoc", qxStatus(w));
    } else {
        w = SetCurrentBasicParamToTagDoc(doc, &xmlSize, record, *recordSizeInOut);
        if (w != 0) log::err("SetCurrentBasicParamToTagDoc", qxStatus(w));
    }
    if (w != 0 || xmlSize == 0) {
        log::msg("*** NG Tag Data ***");
        // The record may hold passwords and keys: only its size goes to the log.
        log::num("record size", *recordSizeInOut);
        return fail("NCC_SetNetworkInfo", qxStatus(w));
    }
    log::num("xmlSize", int64_t(xmlSize));
    // The masked copy is built only when logging is on. The document can carry the record's
    // passwords and keys, so it must go through maskDocument before it reaches the log.
    if (log::enabled()) log::str("document", log::maskDocument(std::string_view(doc, xmlSize)));
    uint32_t size = kNCCBufferSize;
    qxStatus s = z_makeReqPkt(ctx->cmdBuffer, kNCCCmdSetNetworkInfo, uint32_t(xmlSize), &size);
    if (s != kStatusOK) return fail("NCC_SetNetworkInfo", s);
    // Room for the 20-byte response header and 4 bytes more; the answer's data size is not asked
    // for.
    uint8_t response[24];
    uint32_t responseSize = sizeof response;
    s = z_transfer(ctx, ctx->cmdBuffer, &size, response, &responseSize);
    if (s == kStatusOK) s = z_commandStatus(response, responseSize, kNCCCmdSetNetworkInfo, nullptr);
    return fail("NCC_SetNetworkInfo", s);
}

// ---- AP search ----

qxStatus z_NCC_APSearchReq(NCCContext *ctx) {
    return simpleCommand(ctx, kNCCCmdAPSearchReq, nullptr, 0, ctx->cmdBuffer, 24, nullptr);
}

// Takes the capacity of `response` in responseSizeInOut and returns the size of the data behind
// the header. The transfer works on a local copy, so its own byte count does not reach the
// caller's variable.
qxStatus z_NCC_APSearchResp(NCCContext *ctx, void *response, uint32_t *responseSizeInOut) {
    uint8_t request[4];
    uint32_t size = sizeof request;
    qxStatus s = z_makeReqPkt(request, kNCCCmdAPSearchResp, 0, &size);
    if (s != kStatusOK) return s;
    uint32_t capacity = *responseSizeInOut;
    s = z_transfer(ctx, request, &size, response, &capacity);
    if (s != kStatusOK) return s;
    return z_commandStatus(response, capacity, kNCCCmdAPSearchResp, responseSizeInOut);
}

// Starts a search, waits up to kNCCAPSearchWaitMs, then fetches the list in a second command.
// countInOut is the room of apList in entries on input and the number of entries filled on output.
qxStatus NCC_APSearch(NCCContext *ctx, APSearchEntry *apList, uint32_t *countInOut) {
    log::Scope scope("NCC_APSearch");
    if (isDemoMode()) return kStatusOK;
    if (!ctx || !apList || !countInOut) return fail("NCC_APSearch", kStatusParamErr);
    // Drops a cancel request left over from before this search. The flag is accessed atomically
    // because a cancel can be set while the wait loop is running.
    __atomic_store_n(&ctx->isCanceled, uint8_t(0), __ATOMIC_RELAXED);
    // Entries are read into a zeroed scratch list that replaces the caller's
    // on success only: a failed search leaves the caller's list as it was.
    std::vector<APSearchEntry> found;
    try {
        // An oversized count makes the allocation throw; bad_alloc is turned into a status here
        // rather than leaving a function with C linkage.
        found.assign(*countInOut, APSearchEntry{});
    } catch (const std::bad_alloc &) {
        return fail("NCC_APSearch", kStatusNoMemory);
    }
    qxStatus s = z_NCC_APSearchReq(ctx);
    if (s != kStatusOK) return fail("NCC_APSearch", s);

    uint64_t start = ncc::nowMs();
    bool canceled = false;
    // Cancellation is tested before the clock and before the sleep, so a cancel during the wait is
    // seen after the current sleep of kNCCAPSearchPollMs ends. Either the context's own flag or
    // the library-wide one stops the wait.
    for (;;) {
        canceled = __atomic_load_n(&ctx->isCanceled, __ATOMIC_RELAXED) != 0 || qxnet_is_canceled();
        if (canceled || ncc::nowMs() - start >= kNCCAPSearchWaitMs) break;
        ncc::sleepMs(kNCCAPSearchPollMs);
    }

    uint32_t dataSize = kNCCBufferSize;
    // The result is fetched after a cancel too, before the cancel is looked at. In that case the
    // answer and its status are dropped, and kStatusCanceled is returned even if the fetch failed.
    s = z_NCC_APSearchResp(ctx, ctx->cmdBuffer, &dataSize);
    if (canceled) {
        *countInOut = 0;
        __atomic_store_n(&ctx->isCanceled, uint8_t(0), __ATOMIC_RELAXED);
        log::msg("nccCanceled");
        return fail("NCC_APSearch", kStatusCanceled);
    }
    if (s != kStatusOK) return fail("NCC_APSearch", s);
    uint64_t count = 0;
    // An answer without data counts as a successful search that found nothing: count stays 0 and
    // the caller's list is zeroed below.
    if (dataSize != 0) {
        // Tells the reader how many entries fit and comes back as its count. With no room at all,
        // found.data() may be null, so the caller's pointer is passed instead, together with a
        // count of 0.
        count = found.size();
        int64_t m = GetAPSearchFromTagDoc(reinterpret_cast<const char *>(ctx->cmdBuffer + kNCCRespHeaderSize),
                                          dataSize, found.empty() ? apList : found.data(), &count);
        if (m != 0) {
            log::err("GetAPSearchFromTagDoc", qxStatus(m));
            return fail("NCC_APSearch", kStatusBadData);
        }
    }
    // The whole list is replaced, so entries past the last one found become zero. The count is
    // limited to the room given: for room of 10 and a reader count of 14, the caller gets 10.
    if (!found.empty()) std::memcpy(apList, found.data(), sizeof(APSearchEntry) * found.size());
    *countInOut = uint32_t(std::min<uint64_t>(count, found.size()));
    return kStatusOK;
}

// ---- upload and download ----

qxStatus NCC_StartUpload(NCCContext *ctx, uint32_t uploadSize) {
    log::Scope scope("NCC_StartUpload");
    if (isDemoMode()) return kStatusOK;
    // One transfer at a time per context: a running upload or download blocks a new start until
    // its end call succeeds.
    if (!ctx || ctx->isUploading || ctx->isDownloading) return fail("NCC_StartUpload", kStatusParamErr);
    // Four zero bytes mark the start, where NCC_EndUpload sends a 1 in the second byte. The total
    // size follows in big-endian order: 1048576 is sent as 00 10 00 00.
    uint8_t payload[8] = {0, 0, 0, 0};
    putBE32(payload + 4, uploadSize);
    uint8_t response[24];
    qxStatus s = simpleCommand(ctx, kNCCCmdUpload, payload, sizeof payload, response, sizeof response, nullptr);
    // Set only after the command succeeded, so a failed start can be tried again, and NCC_Upload
    // refuses to send until then.
    if (s == kStatusOK) ctx->isUploading = 1;
    return fail("NCC_StartUpload", s);
}

// Sends a block as it is, without a command header, which is why it needs the state set by
// NCC_StartUpload. No response is read for the block.
qxStatus NCC_Upload(NCCContext *ctx, const void *data, uint32_t *sizeInOut) {
    log::Scope scope("NCC_Upload");
    if (isDemoMode()) return kStatusOK;
    if (!ctx || !data || !sizeInOut || !ctx->isUploading) return fail("NCC_Upload", kStatusParamErr);
    return fail("NCC_Upload", ncc::transferRaw(ctx, data, sizeInOut, nullptr, nullptr));
}

qxStatus NCC_EndUpload(NCCContext *ctx) {
    log::Scope scope("NCC_EndUpload");
    if (isDemoMode()) return kStatusOK;
    if (!ctx || !ctx->isUploading) return fail("NCC_EndUpload", kStatusParamErr);
    uint8_t payload[4] = {0, 1, 0, 0};
    uint8_t response[24];
    qxStatus s = simpleCommand(ctx, kNCCCmdUpload, payload, sizeof payload, response, sizeof response, nullptr);
    // If the end command fails, the upload stays open: NCC_EndUpload can be called again, while a
    // new start is still refused.
    if (s == kStatusOK) ctx->isUploading = 0;
    return fail("NCC_EndUpload", s);
}

qxStatus NCC_StartDownload(NCCContext *ctx, uint32_t *downloadSizeOut) {
    log::Scope scope("NCC_StartDownload");
    if (isDemoMode()) {
        if (downloadSizeOut) *downloadSizeOut = 1048576;
        return kStatusOK;
    }
    // Once the pointers are known to be valid, the size is zeroed, so later failures leave 0 there
    // instead of an old value.
    if (!ctx || !downloadSizeOut) return fail("NCC_StartDownload", kStatusParamErr);
    *downloadSizeOut = 0;
    if (ctx->isUploading || ctx->isDownloading) return fail("NCC_StartDownload", kStatusParamErr);
    uint8_t payload[4] = {0, 0, 0, 0};
    uint8_t response[24];
    uint32_t dataSize = 0;
    qxStatus s = simpleCommand(ctx, kNCCCmdDownload, payload, sizeof payload, response, sizeof response,
                               &dataSize);
    if (s != kStatusOK) return fail("NCC_StartDownload", s);
    // The four size bytes are read only if the answer really carried them; the response buffer is
    // not initialized.
    if (dataSize < 4) return fail("NCC_StartDownload", kStatusBadData);
    // The size in the answer is little-endian, unlike the big-endian fields of the requests: 00 00
    // 10 00 gives 1048576.
    const uint8_t *p = response + kNCCRespHeaderSize;
    *downloadSizeOut = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    ctx->isDownloading = 1;
    return kStatusOK;
}

// The counterpart of NCC_Upload: null request arguments make the raw exchange a pure read into the
// caller's buffer.
qxStatus NCC_Download(NCCContext *ctx, void *buffer, uint32_t *sizeInOut) {
    log::Scope scope("NCC_Download");
    if (isDemoMode()) return kStatusOK;
    if (!ctx || !buffer || !sizeInOut || !ctx->isDownloading) return fail("NCC_Download", kStatusParamErr);
    return fail("NCC_Download", ncc::transferRaw(ctx, nullptr, nullptr, buffer, sizeInOut));
}

qxStatus NCC_EndDownload(NCCContext *ctx) {
    log::Scope scope("NCC_EndDownload");
    if (isDemoMode()) return kStatusOK;
    if (!ctx || !ctx->isDownloading) return fail("NCC_EndDownload", kStatusParamErr);
    uint8_t payload[4] = {0, 1, 0, 0};
    uint8_t response[24];
    qxStatus s = simpleCommand(ctx, kNCCCmdDownload, payload, sizeof payload, response, sizeof response, nullptr);
    // Cleared on success only, so a failed end can be repeated and other transfers stay blocked
    // until it works.
    if (s == kStatusOK) ctx->isDownloading = 0;
    return fail("NCC_EndDownload", s);
}

// ---- control commands ----

qxStatus z_NCC_ControlCommand(NCCContext *ctx, uint16_t controlCode, uint32_t parameter, const void *data,
                              uint32_t *dataSizeInOut, void *response, uint32_t *responseSizeInOut) {
    if (!ctx || !ctx->cmdBuffer || !ctx->ctrlBuffer) return kStatusParamErr;
    uint32_t dataSize = data && dataSizeInOut ? *dataSizeInOut : 0;
    // The 8 bytes are the control code, two zero bytes and the parameter. The sum is kept in 64
    // bits because a data size near 0xFFFFFFFF would wrap to a small number in 32 bits and pass
    // the check below.
    uint64_t payload = 8 + uint64_t(dataSize);
    if (payload > kNCCBufferSize) return kStatusNoMemory;
    uint32_t size = kNCCBufferSize;
    qxStatus s = z_makeReqPkt(ctx->cmdBuffer, kNCCCmdControl, uint32_t(payload), &size);
    if (s != kStatusOK) return s;
    uint8_t *p = ctx->cmdBuffer + 4;
    putBE16(p, controlCode);
    p[2] = p[3] = 0;
    putBE32(p + 4, parameter);
    if (dataSize) std::memcpy(p + 8, data, dataSize);

    // The request occupies cmdBuffer, so without a caller's buffer the answer goes to ctrlBuffer
    // and the two do not overlap.
    uint8_t *answer = ctx->ctrlBuffer;
    uint32_t capacity = kNCCBufferSize;
    // Both pointer and size are needed to use the caller's buffer. Its size is read as the
    // capacity and then set to 0, so a failed exchange reports no data.
    bool callerBuffer = response && responseSizeInOut;
    if (callerBuffer) {
        answer = static_cast<uint8_t *>(response);
        capacity = *responseSizeInOut;
        *responseSizeInOut = 0;
    }
    s = z_transfer(ctx, ctx->cmdBuffer, &size, answer, &capacity);
    if (s != kStatusOK) return s;
    uint32_t answerData = 0;
    s = z_commandStatus(answer, capacity, kNCCCmdControl, &answerData);
    // Reports the data size from the answer's header; the data itself starts behind the response
    // header in the caller's buffer.
    if (s == kStatusOK && callerBuffer) *responseSizeInOut = answerData;
    return s;
}

namespace {

// Shared body of the commands that have neither parameter nor data. A null context is refused in
// demo mode too, and demoWait adds a one-second pause there.
qxStatus control(NCCContext *ctx, const char *name, uint16_t code, bool demoWait) {
    log::Scope scope(name);
    if (!ctx) return fail(name, kStatusParamErr);
    if (isDemoMode()) {
        if (demoWait) ncc::sleepMs(1000);
        return kStatusOK;
    }
    return fail(name, z_NCC_ControlCommand(ctx, code, 0, nullptr, nullptr, nullptr, nullptr));
}

}  // namespace

qxStatus NCC_Reset(NCCContext *ctx) { return control(ctx, "NCC_Reset", kNCCCtrlReset, true); }
qxStatus NCC_InitSetting(NCCContext *ctx) { return control(ctx, "NCC_InitSetting", kNCCCtrlInitSetting, true); }
qxStatus NCC_InitFirmware(NCCContext *ctx) {
    return control(ctx, "NCC_InitFirmware", kNCCCtrlInitFirmware, true);
}
qxStatus NCC_End(NCCContext *ctx) { return control(ctx, "NCC_End", kNCCCtrlEnd, false); }
qxStatus NCC_EchoStart(NCCContext *ctx) { return control(ctx, "NCC_EchoStart", kNCCCtrlEchoStart, false); }

qxStatus NCC_TxStart(NCCContext *ctx, uint32_t parameter, const void *data, uint32_t *dataSizeInOut) {
    log::Scope scope("NCC_TxStart");
    if (!ctx || !data || !dataSizeInOut) return fail("NCC_TxStart", kStatusParamErr);
    if (isDemoMode()) return kStatusOK;
    return fail("NCC_TxStart",
                z_NCC_ControlCommand(ctx, kNCCCtrlTxStart, parameter, data, dataSizeInOut, nullptr, nullptr));
}

}  // extern "C"

namespace {

// Opens the lower driver and an NCC session on it, runs op and closes both in reverse order. If
// NCCOpen fails, only the driver is closed. The result is that of the first failing open or of op;
// the close calls do not affect it. The target must not be null, since its deviceID is read here.
template <typename Op>
qxStatus withSession(const char *name, targetRec *target, Op op) {
    void *lower = nullptr;
    qxStatus s = OpenLowerDriver(&lower, target);
    if (s != kStatusOK) return fail(name, s);
    NCCContext *ctx = nullptr;
    s = NCCOpen(&ctx, lower, target->deviceID, 0);
    if (s == kStatusOK) {
        s = op(ctx);
        NCCClose(ctx, 0);
    }
    CloseLowerDriver(lower);
    return fail(name, s);
}

}  // namespace

extern "C" {

// ---- one-call wrappers ----

qxStatus GetNCCParameter(targetRec *target, void *record, uint32_t infoType) {
    log::Scope scope("GetNCCParameter");
    if (isDemoMode()) {
        copyDemoRecord(target, infoType, record, nullptr);
        return kStatusOK;
    }
    if (!target || !record) return fail("GetNCCParameter", kStatusParamErr);
    return withSession("GetNCCParameter", target, [&](NCCContext *ctx) {
        // The caller passes no size, so the record must have room for the full record of infoType.
        // An unknown type gives size 0, and nothing is copied into it.
        uint32_t size = recordSize(infoType);
        return NCC_GetNetworkInfo(ctx, infoType, record, &size);
    });
}

qxStatus SetNCCParameter(targetRec *target, const nccParam *record, uint32_t infoType) {
    log::Scope scope("SetNCCParameter");
    if (isDemoMode()) return kStatusOK;
    if (!target || !record) return fail("SetNCCParameter", kStatusParamErr);
    return withSession("SetNCCParameter", target, [&](NCCContext *ctx) {
        // For a type that cannot be written the size is 0, and NCC_SetNetworkInfo rejects the call
        // after the session has been opened.
        uint32_t size = infoType == kNCCInfoCurrentBasic || infoType == kNCCInfoCurrentTest ? sizeof(nccParam) : 0;
        return NCC_SetNetworkInfo(ctx, infoType, record, &size);
    });
}

qxStatus InitNIC(targetRec *target, int initFirmware) {
    log::Scope scope("InitNIC");
    if (isDemoMode()) {
        ncc::sleepMs(1000);
        return kStatusOK;
    }
    if (!target) return fail("InitNIC", kStatusParamErr);
    return withSession("InitNIC", target, [&](NCCContext *ctx) {
        return initFirmware ? NCC_InitFirmware(ctx) : NCC_InitSetting(ctx);
    });
}

}  // extern "C"
