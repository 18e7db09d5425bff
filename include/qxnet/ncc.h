// SPDX-License-Identifier: Apache-2.0
/* qxnet — NCC, the printer's network-configuration command set: the NCC
 * session on a lower driver (TMLX or USB), packet framing and checks,
 * occupancy and jobs, the NCC operations and their one-call wrappers, and
 * the planning of which settings a change must send. */
#ifndef QXNET_NCC_H
#define QXNET_NCC_H

#include <stdint.h>
#include <qxnet/export.h>
#include <qxnet/params.h>
#include <qxnet/records.h>
#include <qxnet/status.h>
#include <qxnet/tagdoc.h>

QXNET_BEGIN_DECLS

/* Size of each of the context's two packet buffers. */
#define kNCCBufferSize 12288
/* Response header: 2 bytes, signature, code, qlength, status, 2 bytes. */
#define kNCCRespHeaderSize 20
#define kNCCSignature "SRC80;100;"
#define kNCCSignatureSize 10
/* Size of the fixed occupancy answer. */
#define kNCCOccupancyRespSize 8

/* Info types. */
enum {
    kNCCInfoCurrentBasic = 0,
    kNCCInfoCurrentTest = 1,
    kNCCInfoAvailBasic = 128,
    kNCCInfoAvailTest = 129,
    kNCCInfoBasicStatus = 255
};

/* Command codes. */
enum {
    kNCCCmdAPSearchReq = 0x1001,
    kNCCCmdAPSearchResp = 0x1002,
    kNCCCmdGetNetworkInfo = 0x1003,
    kNCCCmdSetNetworkInfo = 0x1004,
    kNCCCmdControl = 0x1005,
    kNCCCmdUpload = 0x1010,
    kNCCCmdDownload = 0x1011,
    kNCCCmdJobStart = 0x1B10,
    kNCCCmdJobEnd = 0x1BFF,
    kNCCCmdStartOccupancy = 0x1FFE,
    kNCCCmdEndOccupancy = 0x1FFF
};

/* Control codes carried by kNCCCmdControl. */
enum {
    kNCCCtrlReset = 1,
    kNCCCtrlInitSetting = 2,
    kNCCCtrlInitFirmware = 3,
    kNCCCtrlEnd = 0x8000,
    kNCCCtrlTxStart = 0x8001,
    kNCCCtrlEchoStart = 0x8002
};

/* Printer-side command status values of a response. */
enum {
    kNCCRespOK = 0,
    kNCCRespNotSupport = 3,
    kNCCRespParamErr = 5,
    kNCCRespReject = 7,
    kNCCRespBusy = 9
};

/* Time an AP search leaves the printer to scan, and the cancel poll. */
#define kNCCAPSearchWaitMs 6000
#define kNCCAPSearchPollMs 100
/* Budget of the end of occupancy over USB. */
#define kNCCEndOccupancyBudgetMs 120000

/* The owner text of the TMLX session. */
#define kNCCOwnerName "Printer Control Command - Vorel QX Network Tool for MacOSX"

/* One open NCC session. */
typedef struct NCCContext {
    uint32_t tag;            /* kKindNCC */
    uint32_t targetType;     /* kTargetTypeUSB or kTargetTypeTMLX */
    void *lowerContext;      /* borrowed */
    uint8_t isOccupied;
    uint8_t isVendorStarted;
    uint8_t isJobStarted;
    uint8_t isUploading;
    uint8_t isDownloading;
    uint8_t *cmdBuffer;      /* kNCCBufferSize bytes */
    uint8_t *ctrlBuffer;     /* kNCCBufferSize bytes */
    uint8_t isCanceled;      /* written by NCC_Cancel from any thread */
    uint8_t deviceID[kDeviceIDSize];
    targetRec *target;       /* demo mode only */
} NCCContext;

/* ---- lower driver ---- */
QXNET_API qxStatus OpenLowerDriver(void **lowerOut, targetRec *target);
QXNET_API qxStatus CloseLowerDriver(void *lower);

/* ---- session ---- */
/* `deviceID` (may be null): the device ID form, kDeviceIDSize bytes of room.
 * A non-empty one is used as given; otherwise the printer's is read and
 * copied into it. */
QXNET_API qxStatus NCCOpen(NCCContext **ctxOut, void *lower, void *deviceID, int skipExchange);
QXNET_API qxStatus NCCClose(NCCContext *ctx, int skipExchange);
QXNET_API void *NCCGetLowerContext(NCCContext *ctx);
QXNET_API qxStatus NCC_getDeviceID(NCCContext *ctx, void *buffer, uint32_t *sizeInOut);
QXNET_API qxStatus NCC_Cancel(NCCContext *ctx);

QXNET_API qxStatus OpenLowerAndNCC(NCCContext **ctxOut, targetRec *target, uint32_t retries);
QXNET_API qxStatus CloseLowerAndNCC(void *ctx);

/* ---- framing ---- */
/* The payload is (or will be) at packet offset 4; `sizeInOut` is the
 * packet's capacity on entry and its length on return. */
QXNET_API qxStatus MakeReqPkt(void *packet, uint32_t commandCode, uint32_t payloadLength,
                              uint32_t *sizeInOut);
/* Converts the response header to host order in place and checks it;
 * `dataSizeOut` receives the size of the data after the header. */
QXNET_API qxStatus CommandStatus(void *response, uint32_t responseSize, uint32_t commandCode,
                                 uint32_t *dataSizeOut);

/* ---- operations ---- */
QXNET_API qxStatus NCC_GetNetworkInfo(NCCContext *ctx, uint32_t infoType, void *record,
                                      uint32_t *recordSizeInOut);
/* `sizeInOut`: the buffer's capacity on entry, the document's size on
 * return. A document larger than the capacity gives 10012, the size needed
 * and nothing copied. */
QXNET_API qxStatus NCC_GetNetworkInfoXML(NCCContext *ctx, uint32_t infoType, void *buffer,
                                         uint32_t *sizeInOut);
/* Info types 0 and 1; any other type is refused with 10002. */
QXNET_API qxStatus NCC_SetNetworkInfo(NCCContext *ctx, uint32_t infoType, const nccParam *record,
                                      uint32_t *recordSizeInOut);
QXNET_API qxStatus NCC_APSearch(NCCContext *ctx, APSearchEntry *apList, uint32_t *countInOut);

QXNET_API qxStatus NCC_StartUpload(NCCContext *ctx, uint32_t uploadSize);
QXNET_API qxStatus NCC_Upload(NCCContext *ctx, const void *data, uint32_t *sizeInOut);
QXNET_API qxStatus NCC_EndUpload(NCCContext *ctx);
QXNET_API qxStatus NCC_StartDownload(NCCContext *ctx, uint32_t *downloadSizeOut);
QXNET_API qxStatus NCC_Download(NCCContext *ctx, void *buffer, uint32_t *sizeInOut);
QXNET_API qxStatus NCC_EndDownload(NCCContext *ctx);

QXNET_API qxStatus NCC_Reset(NCCContext *ctx);
QXNET_API qxStatus NCC_InitSetting(NCCContext *ctx);
QXNET_API qxStatus NCC_InitFirmware(NCCContext *ctx);
QXNET_API qxStatus NCC_End(NCCContext *ctx);
QXNET_API qxStatus NCC_TxStart(NCCContext *ctx, uint32_t parameter, const void *data,
                               uint32_t *dataSizeInOut);
QXNET_API qxStatus NCC_EchoStart(NCCContext *ctx);

/* ---- one-call wrappers ---- */
QXNET_API qxStatus GetNCCParameter(targetRec *target, void *record, uint32_t infoType);
QXNET_API qxStatus SetNCCParameter(targetRec *target, const nccParam *record, uint32_t infoType);
QXNET_API qxStatus InitNIC(targetRec *target, int initFirmware);

/* ---- change planning ---- */
/* Bit 0 of the result: something is to be sent. */
QXNET_API uint64_t SetNCCParamEnable(nccParam *current, nccParam *wanted, int resendDHCP,
                                     int compareManualOnly, int apply, uint64_t *pendingClientCert,
                                     uint64_t *pendingCACert);
QXNET_API void SetNCCDataWIRELESSEnable(nccDataWIRELESS *current, nccDataWIRELESS *wanted,
                                        int resendDHCP, int compareManualOnly, int apply,
                                        uint64_t *pendingClientCert, uint64_t *pendingCACert,
                                        int lanSwitchInUse, uint8_t *changedOut);
QXNET_API int NCCParamChanged(const nccParam *current, const nccParam *wanted);
QXNET_API qxStatus SetEnableLAN(targetRec *target, int64_t enableLAN);
QXNET_API int IsImplementedStatus(qxStatus *statusInOut);
QXNET_API int isNeedPassword(const nccDataMISC *misc);
QXNET_API uint32_t NCCGetParamSize(uint32_t infoType);

QXNET_END_DECLS

#endif
