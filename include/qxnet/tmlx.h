// SPDX-License-Identifier: Apache-2.0
/* qxnet — the TMLX printer protocol: context, UDP commands, discovery and
 * TCP session commands. Printers listen on UDP and TCP port 8611. */
#ifndef QXNET_TMLX_H
#define QXNET_TMLX_H

#include <pthread.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <qxnet/export.h>
#include <qxnet/records.h>
#include <qxnet/status.h>

QXNET_BEGIN_DECLS

/* Address record: 28 bytes, only the IPv4 form is used. The byte order of
 * port and address depends on the owner (the context's target: host order). */
typedef struct sockAddrRec {
    uint8_t length;
    uint8_t v4_family;
    uint16_t v4_port;
    uint32_t v4_addr;
    uint8_t filler[20];
} sockAddrRec;
QXNET_STATIC_ASSERT(sizeof(sockAddrRec) == 28, "address record is 28 bytes");

struct tcpContRec;
struct udpContRec;

#define kTMLXMagic "TMLX"
#define kTMLXHeaderSize 16
#define kTMLXBufferSize 65536
#define kTMLXDefaultTCPTimeout 30000
#define kTMLXDefaultUDPTimeout 3000
#define kTMLXSearchTime 5000

/* Command codes; the command-set commands are ORed with targetCommandSet. */
enum {
    kTMLXCmdGetPortConfig = 0x0000,
    kTMLXCmdPing = 0x0001,
    kTMLXCmdEcho = 0x0002,
    kTMLXCmdGetVersionInfo = 0x00,
    kTMLXCmdGetNICInfo = 0x01,
    kTMLXCmdNICCmd = 0x02,
    kTMLXCmdSessionStart = 0x10,
    kTMLXCmdSessionEnd = 0x11,
    kTMLXCmdGetSessionInfo = 0x12,
    kTMLXCmdGetTimeout = 0x13,
    kTMLXCmdSetTimeout = 0x14,
    kTMLXCmdDataRead = 0x20,
    kTMLXCmdDataWrite = 0x21,
    kTMLXCmdGetDeviceID = 0x30,
    kTMLXCmdSoftReset = 0x31,
    kTMLXCmdGetMaxLUN = 0x32,
    kTMLXCmdNotify = 0x32
};

/* Reply status word: bit 15 failure, bits 8..14 class, bits 0..7 detail. */
enum {
    kTMLXReplyBit = 0x8000,
    kTMLXFailBit = 0x8000,
    kTMLXClassMask = 0x7F00,
    kTMLXClassNone = 0x0000,
    kTMLXClassNotSupported = 0x0100,
    kTMLXClassParamErr = 0x0200,
    kTMLXClassRejected = 0x0300,
    kTMLXClassTimeout = 0x0400,
    kTMLXClassCmdSet = 0x0500
};

/* Session-start request payload size and owner text size. */
#define kTMLXSessionStartSize 392
#define kTMLXOwnerSize 256

/* One printer target and the state of the conversation with it. */
typedef struct TMLXContext {
    uint32_t tag;                  /* kKindTMLX */
    sockAddrRec target;            /* host order */
    uint32_t targetCommandSet;     /* 0x100 printer, 0x200 scanner */
    struct tcpContRec *tcpCont;    /* established session's stream */
    struct udpContRec *udpCont;    /* interface array while a search runs */
    uint32_t tcpTimeout;
    uint32_t udpTimeout;
    uint8_t *buffer;               /* kTMLXBufferSize bytes */
    uint8_t isTMLX2;
    uint8_t sessionEstablished;
    uint16_t packetID;
    uint16_t sessionID;
    uint32_t retryCount;
    uint32_t timeStamp;
    uint8_t *deviceID_cache;
    pthread_mutex_t lock;          /* held by every command; not recursive */
    uint32_t notifyID;
    struct udpContRec *udpOwn;     /* UDP endpoint kept for the commands; opened again after an error */
} TMLXContext;

/* ---- context life cycle ---- */
QXNET_API qxStatus TMLXInit(TMLXContext **ctx, uint32_t ipAddress, uint16_t port,
                            uint32_t commandSet, bool isSearchMode);
QXNET_API qxStatus TMLXNICSelect(TMLXContext *ctx, uint32_t ipAddress, uint16_t port,
                                 uint32_t commandSet, bool isSearchMode);
QXNET_API qxStatus TMLXTerm(TMLXContext *ctx);

/* ---- UDP commands ---- */
QXNET_API qxStatus TMLX_Ping(TMLXContext *ctx, uint32_t size);
QXNET_API qxStatus TMLX_Echo(TMLXContext *ctx, const void *data, uint32_t *dataSize, void *reply,
                             uint32_t *replySize);
QXNET_API qxStatus TMLX_Get_Version_Info(TMLXContext *ctx, void *reply, uint32_t *replySize);
/* `records` receives 16-byte nicInfoV4Rec records in host order. */
QXNET_API qxStatus TMLX_Get_NIC_Info(TMLXContext *ctx, void *records, uint32_t *size,
                                     uint32_t retries);
QXNET_API qxStatus TMLX_Get_Port_Config(TMLXContext *ctx, tmlxAllPortConfig *config);
/* The device ID form: u16 length in host order, then the text. TCP when a
 * session is established, UDP otherwise. */
QXNET_API qxStatus TMLX_Get_Device_ID(TMLXContext *ctx, void *deviceID, uint32_t *size);

QXNET_API bool TMLX_Is_TMLX2(const TMLXContext *ctx);
QXNET_API bool TMLX_IsSessionEstablished(const TMLXContext *ctx);
QXNET_API uint16_t TMLXGetPortNum(const TMLXContext *ctx);
QXNET_API void TMLX_SetTCPTimeout(TMLXContext *ctx, uint32_t ms);
QXNET_API void TMLX_SetUDPTimeout(TMLXContext *ctx, uint32_t ms);

QXNET_API uint16_t TMLX_GetPortWithCmdSet(const tmlxAllPortConfig *config, uint32_t commandSet);
QXNET_API int TMLX_GetIndexWithCmdSet(const tmlxAllPortConfig *config, uint32_t commandSet);
QXNET_API uint32_t TMLX_GetRealPortNumber(uint16_t value);
QXNET_API qxStatus TMLX_SetPacketHeader(void *header, const char *magic, uint32_t commandWord,
                                        uint32_t status, uint32_t packetID, uint32_t sessionID,
                                        uint32_t payloadLength);

/* ---- discovery ---- */
/* Called once after a collection with the final records (host order). */
typedef qxStatus (*TMLXBCCallback)(void *userData, const void *records, uint32_t byteCount);

/* Broadcast network-information request. mode 0: search (context may be
 * null); 3: search with a given context; 1: broadcast, no collection time;
 * 2 and others: nothing sent. */
QXNET_API qxStatus TMLX_Get_NIC_Info_BC(TMLXContext *ctx, void *records, uint32_t *size, int mode,
                                        TMLXBCCallback callback, void *userData,
                                        uint32_t sendCount);
/* The printer search: one tmlxPrinterRec per interface record found. When
 * more than kTMLXPrinterMax answered, the list holds the first
 * kTMLXPrinterMax and the result is kStatusListFull (the list is stored);
 * a cancelled search stores its list with kStatusCanceled. */
QXNET_API qxStatus TMLXGetPrinterList(TMLXContext *ctx, tmlxPrinterList **list,
                                      uint32_t sendCount);
QXNET_API qxStatus TMLXDisposePrinterList(tmlxPrinterList *list);
/* Cancels a running search on `ctx` from any thread; the search returns at
 * once with what arrived. */
QXNET_API qxStatus TMLXCancelPrinterList(TMLXContext *ctx);

/* qxnet extension: unicast discovery. The network-information request goes
 * to each of `addresses` (host-order IPv4, port 8611) `sendCount` times; the
 * replies are collected for one window of `timeoutMs` (0: 5000 ms) that ends
 * early once every address has answered. Only replies from the listed
 * addresses count. Merge and duplicate removal as for the broadcast search;
 * TMLXCancelPrinterList cancels it too. A null context is allowed. */
QXNET_API qxStatus TMLX_Get_NIC_Info_UC(TMLXContext *ctx, const uint32_t *addresses,
                                        uint32_t addressCount, void *records, uint32_t *size,
                                        uint32_t sendCount, uint32_t timeoutMs);
/* qxnet extension: a list of network printers with room for any number. */
typedef struct tmlxPrinterListEx {
    uint32_t count;
    tmlxPrinterRec *printers; /* count records */
} tmlxPrinterListEx;

/* qxnet extension: the printer search of TMLXGetPrinterList by unicast, every
 * printer that answered listed. Freed with TMLXDisposePrinterListEx. */
QXNET_API qxStatus TMLXGetPrinterListUC(TMLXContext *ctx, const uint32_t *addresses,
                                        uint32_t addressCount, tmlxPrinterListEx **list,
                                        uint32_t sendCount);
QXNET_API qxStatus TMLXDisposePrinterListEx(tmlxPrinterListEx *list);

/* ---- session commands ---- */
/* `owner`: kTMLXOwnerSize bytes of UTF-16 text as the caller built it. */
QXNET_API qxStatus TMLX_Session_Start(TMLXContext *ctx, const void *owner);
QXNET_API qxStatus TMLX_Session_End(TMLXContext *ctx);
/* One NIC command over the session: `command` out, the answer in `reply`
 * (capacity in `replySize`, bytes stored on return). */
QXNET_API qxStatus TMLX_NIC_Cmd(TMLXContext *ctx, const void *command, uint32_t *commandSize,
                                void *reply, uint32_t *replySize);
QXNET_API qxStatus TMLX_Data_Write(TMLXContext *ctx, const void *data, uint32_t *size);
QXNET_API qxStatus TMLX_Data_Read(TMLXContext *ctx, void *data, uint32_t *size);
QXNET_API qxStatus TMLX_Get_Session_Info(TMLXContext *ctx, void *info, uint32_t *size);
QXNET_API qxStatus TMLX_Get_Timeout(TMLXContext *ctx, void *value, uint32_t *size);
QXNET_API qxStatus TMLX_Set_Timeout(TMLXContext *ctx, const void *value, uint32_t size);
QXNET_API qxStatus TMLX_SoftReset(TMLXContext *ctx);
/* `lun` has room for 4 bytes. */
QXNET_API qxStatus TMLX_Get_Max_LUN(TMLXContext *ctx, void *lun);
QXNET_API qxStatus TMLX_Notify(TMLXContext *ctx, uint16_t type, uint16_t *value, const void *data1,
                               uint32_t *size1, const void *data2, uint32_t *size2, void *out1,
                               uint32_t *out1Size, void *out2, uint32_t *out2Size);

QXNET_END_DECLS

#endif
