// SPDX-License-Identifier: Apache-2.0
// Internal operations of the NCC layer and its time source.
#pragma once

#include <qxnet/ncc.h>

#include <cstdint>
#include <functional>
#include <memory>

extern "C" {
qxStatus z_makeReqPkt(void *packet, uint16_t code, uint32_t payloadLength, uint32_t *sizeInOut);
// One exchange over the lower driver; an NCC response header of 20 bytes or
// more is converted to host order in place.
qxStatus z_transfer(NCCContext *ctx, const void *request, uint32_t *requestSizeInOut,
                    void *response, uint32_t *responseSizeInOut);
qxStatus z_commandStatus(const void *response, uint32_t responseSize, uint16_t expectedCode,
                         uint32_t *dataSizeOut);
int z_is_mySignature(const void *response);
qxStatus z_startOccupancy(NCCContext *ctx);
qxStatus z_endOccupancy(NCCContext *ctx);
qxStatus z_NCC_JobStart(NCCContext *ctx);
qxStatus z_NCC_JobEnd(NCCContext *ctx);
qxStatus z_NCC_APSearchReq(NCCContext *ctx);
qxStatus z_NCC_APSearchResp(NCCContext *ctx, void *response, uint32_t *responseSizeInOut);
qxStatus z_NCC_ControlCommand(NCCContext *ctx, uint16_t controlCode, uint32_t parameter,
                              const void *data, uint32_t *dataSizeInOut, void *response,
                              uint32_t *responseSizeInOut);
}

namespace qx::ncc {

// A raw exchange: no header conversion (upload and download data).
qxStatus transferRaw(NCCContext *ctx, const void *request, uint32_t *requestSizeInOut,
                     void *response, uint32_t *responseSizeInOut);

// The get-network-information exchange and its document mapped into a
// zeroed record of max(size, the type's record size) bytes, made once the
// document has arrived; `out` is left alone on a failure.
qxStatus readRecord(NCCContext *ctx, uint32_t infoType, uint32_t size, std::unique_ptr<uint8_t[]> &out);

// Time source of every wait of the layer: the wall clock unless a test
// installs its own.
struct Clock {
    std::function<uint64_t()> nowMs;
    std::function<void(uint32_t ms)> sleepMs;
};
void setClock(const Clock *clock);  // null: back to the wall clock
uint64_t nowMs();
void sleepMs(uint32_t ms);

}  // namespace qx::ncc
