// SPDX-License-Identifier: Apache-2.0
// USB lower driver: contexts, opening and closing an interface, bulk
// transfers, class and vendor requests, and the NCC vendor command exchange.
#include "transport/usb_internal.h"

#include "foundation/log.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qx::usb {

namespace {

// Length of the data stage of a vendor request; it sizes the buffer in z_vendorRequest and is also
// the length passed to the control transfer, so the two can't drift apart.
constexpr uint16_t kVendorDataSize = 8;

// Gives null both for a null context and for one with no interface attached, so callers test one
// pointer instead of two. The cast relies on z_openLowerDriver being the place that stores an
// OpenInterface here.
OpenInterface *openInterface(USBContext *ctx) {
    return ctx ? static_cast<OpenInterface *>(ctx->interface) : nullptr;
}

// Logs a failing status under the entry point's name and hands it back unchanged, so it can wrap a
// return expression.
int32_t result(const char *name, int32_t status) {
    if (status != kStatusOK) log::err(name, status);
    return status;
}

// Configuration value and alternate setting, for the class requests.
int32_t classRequestAddress(USBContext *ctx, uint8_t &configValue, uint8_t &altSetting) {
    OpenInterface *oi = openInterface(ctx);
    if (!oi || !ctx->isOpen) return kStatusParamErr;
    int32_t s = oi->handle->configuration(configValue);
    if (s != kPlatformOK) return s;
    altSetting = oi->info.altSetting;
    log::num("configVal", configValue);
    log::num("intfNumber", ctx->printer.intfNumber);
    log::num("intfAltSetting", altSetting);
    return kStatusOK;
}

// A transfer that a cancel ended reports the cancel.
int32_t cancelAware(int32_t s) { return s == kPlatformInterrupted ? int32_t(kStatusCanceled) : s; }

// Packs the interface into the high byte and the alternate setting into the low byte: interface 2
// with setting 1 gives 2 * 256 + 1 = 513, or 0x0201. Vendor requests leave the setting at 0.
uint16_t interfaceIndex(const USBContext *ctx, uint8_t altSetting = 0) {
    return uint16_t(ctx->printer.intfNumber * 256 + altSetting);
}

}  // namespace

// Builds a context for one interface class and opens it. ctxOut is written only on success, and
// the caller then owns the context and releases it with USBTerm. The record is updated as well,
// since intfNumber is stored in it.
int32_t z_usbInit(USBContext **ctxOut, usbPrinterRec *record, uint8_t intfClass) {
    log::num("intfClass", intfClass);
    // strnlen bounds the read to the field, so a name that fills the whole array without a
    // terminator is still logged correctly.
    log::str("printer->printerName", std::string(record->printerName, strnlen(record->printerName, sizeof record->printerName)));
    log::str("printer->serialNo", std::string(record->serialNo, strnlen(record->serialNo, sizeof record->serialNo)));
    log::num("printer->vendorID", record->vendorID);
    log::num("printer->productID", record->productID);

    if (!IsSupportIntfClass(record, intfClass)) {
        int32_t s = z_getUSBPrinterRecByProductAndSerial(record);
        if (s != kStatusOK) return s;
    }
    // The position of the class in the table becomes the interface number: a class found in the
    // third slot gives 2. The search runs after the lookup above, because a successful lookup
    // alone doesn't prove that the class is present.
    const uint8_t *first = std::find(std::begin(record->intfClass), std::end(record->intfClass), intfClass);
    if (first == std::end(record->intfClass)) return kStatusNotSupport;
    record->intfNumber = uint8_t(first - std::begin(record->intfClass));
    log::num("printer->intfNumber", record->intfNumber);

    auto *ctx = new (std::nothrow) USBContext{};
    if (!ctx) return kStatusNoMemory;
    ctx->tag = kKindUSB;
    ctx->timeout = kUSBDefaultTimeout;
    // The context keeps its own copy, so intfNumber has to be set in the record before this line;
    // later requests read it from the copy.
    ctx->printer = *record;
    ctx->intfClass = intfClass;

    int32_t s = z_openLowerDriver(ctx, intfClass);
    if (s != kStatusOK) {
        // USBTerm copes with a context whose open failed: with no interface attached, the stall
        // clearing and closing do nothing and only the context is freed.
        USBTerm(ctx);
        return s;
    }
    *ctxOut = ctx;
    return kStatusOK;
}

// Finds the matching device, opens its interface and records which pipes to use. On failure
// ctx->interface is null and isOpen is not set, so the context can still go to USBTerm.
int32_t z_openLowerDriver(USBContext *ctx, uint8_t intfClass) {
    auto found = z_searchUSBInterface(ctx->printer.vendorID, ctx->printer.productID, intfClass,
                                      ctx->printer.serialNo);
    if (!found) return kStatusDeviceNotFound;

    auto *oi = new (std::nothrow) OpenInterface{backend(), nullptr, found->intf};
    if (!oi) return kStatusNoMemory;
    ctx->interface = oi;

    int32_t s = kPlatformOK;
    // Only a busy interface is retried, up to kOpenAttempts tries with a pause between them. The
    // last try breaks out before sleeping, so s still holds the busy code for the check below.
    for (int attempt = 1;; ++attempt) {
        s = oi->backend->open(found->device, found->intf.number, oi->handle);
        if (s != kPlatformBusy || attempt == kOpenAttempts) break;
        oi->backend->sleep(kOpenRetryDelay);
    }
    if (s == kPlatformBusy) {
        log::msg("kIOReturnExclusiveAccess");
        delete oi;
        // Must be reset along with the delete, or z_closeLowerDriver would delete the same object
        // again during USBTerm.
        ctx->interface = nullptr;
        return kStatusExclusiveAccess;
    }
    if (s != kPlatformOK) {
        log::err("USBInterfaceOpen", s);
        delete oi;
        ctx->interface = nullptr;
        return s;
    }
    ctx->isOpen = 1;

    const auto &endpoints = oi->info.endpoints;
    // Pipe numbers are endpoint positions counted from 1, which leaves 0 to mean "no such pipe".
    // The limit of 255 keeps i + 1 within a byte: the last index, 254, gives pipe 255. If several
    // endpoints match a role, the last one wins.
    for (size_t i = 0; i < endpoints.size() && i < 255; ++i) {
        const Endpoint &e = endpoints[i];
        auto pipe = uint8_t(i + 1);
        if (e.type == EndpointType::Bulk && e.isIn()) ctx->inPipe = pipe;
        if (e.type == EndpointType::Bulk && !e.isIn()) ctx->outPipe = pipe;
        if (e.type == EndpointType::Interrupt && e.isIn()) ctx->interruptPipe = pipe;
    }
    log::num("inPipe", ctx->inPipe);
    log::num("outPipe", ctx->outPipe);
    return kStatusOK;
}

// Frees the interface even if closing the handle reports an error, and returns that error. A
// second call finds no interface and returns kStatusOK.
int32_t z_closeLowerDriver(USBContext *ctx) {
    int32_t s = kStatusOK;
    OpenInterface *oi = openInterface(ctx);
    if (!oi) return s;
    if (ctx->isOpen && oi->handle) s = oi->handle->close();
    ctx->isOpen = 0;
    delete oi;
    ctx->interface = nullptr;
    return s;
}

int32_t z_transferData(USBContext *ctx, void *buffer, uint32_t *size, bool isRead) {
    OpenInterface *oi = openInterface(ctx);
    uint8_t pipe = isRead ? ctx->inPipe : ctx->outPipe;
    if (!oi || !ctx->isOpen || pipe == 0 || pipe > oi->info.endpoints.size()) {
        *size = 0;
        return kStatusParamErr;
    }
    uint8_t endpoint = oi->info.endpoints[pipe - 1].address;
    uint32_t done = 0;
    int32_t s = oi->handle->bulk(endpoint, static_cast<uint8_t *>(buffer), *size, ctx->timeout, done);
    *size = done;
    if (s == kPlatformTimeout) s = kStatusTimeout;
    else if (s == kPlatformNoDevice) s = kStatusDisconnected;
    else s = cancelAware(s);
    if (s != kStatusOK) {
        log::err(isRead ? "ReadPipeTO" : "WritePipeTO", s);
        ctx->timeout = kUSBFailedTimeout;
    }
    return s;
}

int32_t z_vendorRequest(USBContext *ctx, uint8_t request) {
    OpenInterface *oi = openInterface(ctx);
    if (!oi || !ctx->isOpen) return kStatusParamErr;
    log::num("intfNumber", ctx->printer.intfNumber);
    uint8_t data[kVendorDataSize] = {};
    uint32_t done = 0;
    int32_t s = cancelAware(oi->handle->control(kReqTypeVendorOut, request, 0, interfaceIndex(ctx), data,
                                                kVendorDataSize, ctx->timeout, done));
    if (s == kPlatformOK)
        log::num("rq.wLenDone", done);
    else
        log::err("ControlRequestTO", s);
    return s;
}

}  // namespace qx::usb

using namespace qx;
using namespace qx::usb;

extern "C" {

// The three init functions differ only in the interface class. Each clears *ctx first, so the
// caller holds null after a failed open.
int32_t USBInit(USBContext **ctx, usbPrinterRec *record) {
    log::Scope scope("USBInit");
    if (!ctx || !record) return result("USBInit", kStatusParamErr);
    *ctx = nullptr;
    return result("USBInit", z_usbInit(ctx, record, kUSBClassPrinter));
}

int32_t USBInitScanner(USBContext **ctx, usbPrinterRec *record) {
    log::Scope scope("USBInitScanner");
    if (!ctx || !record) return result("USBInitScanner", kStatusParamErr);
    *ctx = nullptr;
    return result("USBInitScanner", z_usbInit(ctx, record, kUSBClassVendor));
}

int32_t USBInitStorage(USBContext **ctx, usbPrinterRec *record) {
    log::Scope scope("USBInitStorage");
    if (!ctx || !record) return result("USBInitStorage", kStatusParamErr);
    *ctx = nullptr;
    return result("USBInitStorage", z_usbInit(ctx, record, kUSBClassMassStorage));
}

int32_t USBTerm(USBContext *ctx) {
    log::Scope scope("USBTerm");
    if (ctx) {
        // Stalls are cleared while the handle is still open, as closing destroys it. Their results
        // and that of the close are dropped, so the call returns kStatusOK even for a null
        // context.
        USBClearPipeStall(ctx, kUSBPipeOut);
        USBClearPipeStall(ctx, kUSBPipeIn);
        z_closeLowerDriver(ctx);
        delete ctx;
    }
    return kStatusOK;
}

int32_t USBClearPipeStall(USBContext *ctx, int direction) {
    OpenInterface *oi = openInterface(ctx);
    if (!oi || (direction != kUSBPipeOut && direction != kUSBPipeIn)) return kStatusParamErr;
    // A closed interface or a missing pipe counts as success, since there is nothing to clear.
    if (!ctx->isOpen) return kStatusOK;
    uint8_t pipe = direction == kUSBPipeOut ? ctx->outPipe : ctx->inPipe;
    if (pipe == 0 || pipe > oi->info.endpoints.size()) return kStatusOK;
    int32_t s = oi->handle->clearHalt(oi->info.endpoints[pipe - 1].address);
    if (s != kPlatformOK) log::err("ClearPipeStallBothEnds", s);
    return s;
}

int32_t USBSetTimeout(USBContext *ctx, uint32_t milliseconds) {
    if (!ctx) return kStatusParamErr;
    ctx->timeout = milliseconds;
    return kStatusOK;
}

// Plain bulk traffic is refused in NCC mode, where the pipes carry USBVendorCmd exchanges. The
// const_cast is there because z_transferData takes one buffer type for both directions.
int32_t USBBulkWrite(USBContext *ctx, const void *data, uint32_t *size) {
    log::Scope scope("USBBulkWrite");
    if (!ctx || !data || !size || ctx->inNCCMode) return result("USBBulkWrite", kStatusParamErr);
    return result("USBBulkWrite", z_transferData(ctx, const_cast<void *>(data), size, false));
}

int32_t USBBulkRead(USBContext *ctx, void *buffer, uint32_t *size) {
    log::Scope scope("USBBulkRead");
    if (!ctx || !buffer || !size || ctx->inNCCMode) return result("USBBulkRead", kStatusParamErr);
    return result("USBBulkRead", z_transferData(ctx, buffer, size, true));
}

int32_t USBVendorStart(USBContext *ctx) {
    log::Scope scope("USBVendorStart");
    if (!ctx) return result("USBVendorStart", kStatusParamErr);
    if (ctx->inNCCMode) return kStatusOK;
    int32_t s = z_vendorRequest(ctx, kUSBVendorReqStart);
    // The mode flag is set only once the device has accepted the request, so after a failure bulk
    // calls still work and the start can be tried again.
    if (s == kStatusOK) {
        ctx->inNCCMode = 1;
        log::msg("context->inNCCMode is true");
    }
    return result("USBVendorStart", s);
}

int32_t USBVendorEnd(USBContext *ctx) {
    log::Scope scope("USBVendorEnd");
    if (!ctx) return result("USBVendorEnd", kStatusParamErr);
    if (!ctx->inNCCMode) return kStatusOK;
    int32_t s = z_vendorRequest(ctx, kUSBVendorReqEnd);
    // Cleared even if the request failed, which reopens plain bulk transfers; a repeated call then
    // returns kStatusOK without sending anything.
    ctx->inNCCMode = 0;
    return result("USBVendorEnd", s);
}

int32_t USBVendorStartOccupancy(USBContext *ctx) {
    log::Scope scope("USBVendorStartOccupancy");
    if (!ctx) return result("USBVendorStartOccupancy", kStatusParamErr);
    return result("USBVendorStartOccupancy", z_vendorRequest(ctx, kUSBVendorReqStartOccupancy));
}

int32_t USBVendorEndOccupancy(USBContext *ctx) {
    log::Scope scope("USBVendorEndOccupancy");
    if (!ctx) return result("USBVendorEndOccupancy", kStatusParamErr);
    return result("USBVendorEndOccupancy", z_vendorRequest(ctx, kUSBVendorReqEndOccupancy));
}

// Writes a request, then reads its reply. Either half is skipped if its buffer or size is null or
// its size is zero. A failed write skips the read and leaves *replySize untouched.
int32_t USBVendorCmd(USBContext *ctx, const void *request, uint32_t *requestSize, void *reply,
                     uint32_t *replySize) {
    log::Scope scope("USBVendorCmd");
    OpenInterface *oi = openInterface(ctx);
    if (!oi) return result("USBVendorCmd", kStatusParamErr);
    int32_t s = kStatusOK;
    if (request && requestSize && *requestSize) {
        log::num("writeSize", *requestSize);
        s = z_transferData(ctx, const_cast<void *>(request), requestSize, false);
        log::num("wroteSize", *requestSize);
    }
    if (s == kStatusOK && reply && replySize && *replySize) {
        const uint32_t capacity = *replySize;
        for (int read = 1;; ++read) {
            // Reset on each pass because z_transferData overwrites it: after an empty read it
            // would be 0, and the next read would ask for nothing.
            uint32_t size = capacity;
            s = z_transferData(ctx, reply, &size, true);
            log::num("readSize", size);
            *replySize = size;
            // Only a successful but empty read is repeated. After kVendorCmdReads such reads the
            // call ends with kStatusOK and *replySize at 0.
            if (s != kStatusOK || size != 0 || read == kVendorCmdReads) break;
            log::msg("retry");
            oi->backend->sleep(kVendorCmdReadDelay);
        }
    }
    return result("USBVendorCmd", s);
}

int32_t USBGetDeviceID(USBContext *ctx, void *deviceID, uint32_t *size) {
    log::Scope scope("USBGetDeviceID");
    OpenInterface *oi = openInterface(ctx);
    if (!oi || !deviceID || !size || *size < 2) return result("USBGetDeviceID", kStatusParamErr);
    uint8_t configValue = 0, altSetting = 0;
    int32_t s = classRequestAddress(ctx, configValue, altSetting);
    if (s != kStatusOK) return result("USBGetDeviceID", s);
    auto *bytes = static_cast<uint8_t *>(deviceID);
    auto length = uint16_t(std::min<uint32_t>(*size, kUSBDeviceIDMax));
    uint32_t done = 0;
    s = cancelAware(oi->handle->control(kReqTypeClassIn, kClassGetDeviceID,
                                        uint16_t(configValue ? configValue - 1 : 0),
                                        interfaceIndex(ctx, altSetting), bytes, length, ctx->timeout, done));
    if (s != kPlatformOK) {
        log::err("ControlRequestTO", s);
        return result("USBGetDeviceID", s);
    }
    done = std::min<uint32_t>(done, length);
    *size = done;
    // The big-endian length prefix becomes host order, bounded by the text
    // that actually arrived.
    uint16_t textLength = 0;
    if (done >= 2) textLength = uint16_t(std::min<uint32_t>((bytes[0] << 8) | bytes[1], done - 2));
    std::memcpy(bytes, &textLength, sizeof textLength);
    log::num("deviceID length", textLength);
    return kStatusOK;
}

// Sends the class reset with no data stage. The context stays open, and its pipes, timeout and NCC
// flag keep their values.
int32_t USBSoftReset(USBContext *ctx) {
    log::Scope scope("USBSoftReset");
    OpenInterface *oi = openInterface(ctx);
    if (!oi) return result("USBSoftReset", kStatusParamErr);
    uint8_t configValue = 0, altSetting = 0;
    int32_t s = classRequestAddress(ctx, configValue, altSetting);
    if (s != kStatusOK) return result("USBSoftReset", s);
    uint32_t done = 0;
    s = oi->handle->control(kReqTypeClassOut, kClassSoftReset, 0, interfaceIndex(ctx, altSetting),
                            nullptr, 0, ctx->timeout, done);
    return result("USBSoftReset", s);
}

}  // extern "C"
