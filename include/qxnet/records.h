// SPDX-License-Identifier: Apache-2.0
/* qxnet — records that cross layers: printer targets on USB and TMLX,
 * the printer lists, kind tags, command sets and the device ID form. */
#ifndef QXNET_RECORDS_H
#define QXNET_RECORDS_H

#include <stddef.h>
#include <stdint.h>
#include <qxnet/export.h>
#include <qxnet/params.h>

QXNET_BEGIN_DECLS

/* Kind tags: the first u32 of every lower-driver and NCC context. */
#define QXNET_FOURCC(a, b, c, d) \
    (((uint32_t)(a) << 24) | ((uint32_t)(b) << 16) | ((uint32_t)(c) << 8) | (uint32_t)(d))
#define kKindTMLX QXNET_FOURCC('T', 'M', 'L', 'X')
#define kKindUSB QXNET_FOURCC('U', 'S', 'B', ' ')
#define kKindNCC QXNET_FOURCC('N', 'C', 'C', ' ')

/* targetRec.type */
enum { kTargetTypeUSB = 1, kTargetTypeTMLX = 2 };

/* TMLX command sets. */
enum { kCmdSetPrinter = 0x100, kCmdSetScanner = 0x200 };

#define kTMLXPort 8611

/* USB interface classes the library cares about. */
enum { kUSBClassPrinter = 7, kUSBClassMassStorage = 8, kUSBClassVendor = 255 };

typedef struct nicInfoV4Rec {
    uint16_t hwType;
    uint16_t protocol;
    uint8_t hwAddrSize;
    uint8_t ipAddrSize;
    uint8_t hwAddr[6];
    uint32_t ipAddr;
} nicInfoV4Rec;

typedef struct tmlxPortConfig {
    uint16_t portNum;
    uint8_t cmdSet[6];
} tmlxPortConfig;

typedef struct tmlxAllPortConfig {
    tmlxPortConfig config[4];
} tmlxAllPortConfig;

typedef struct tmlxPrinterRec {
    nicInfoV4Rec nicInfo;
    uint16_t targetPortNum;
    uint32_t targetCommandSet;
    tmlxAllPortConfig portConfig;
} tmlxPrinterRec;

typedef struct usbPrinterRec {
    char printerName[256];
    char serialNo[32];
    uint16_t vendorID;
    uint16_t productID;
    uint8_t intfClass[16];
    uint8_t intfNumber;
} usbPrinterRec;

/* Device ID form: u16 length in host order, then the IEEE 1284 text. */
#define kDeviceIDSize 512

typedef struct targetRec {
    uint32_t type;
    uint32_t disable;
    nicInfoV4Rec connectNICInfo;
    char printerName[256];
    char bonjourName[256];
    char vendorName[256];
    char commandName[256];
    char sojName[256];
    char interfaeceName[256];
    char serialNumber[256];
    nccParam nccParam;
    nccRange nccRange;
    nccStatus nccStatus;
    void *caClient;
    void *caServer;
    uint8_t deviceID[kDeviceIDSize];
    union {
        usbPrinterRec usb;
        tmlxPrinterRec tmlx;
    };
} targetRec;

#define kUSBPrinterMax 16
#define kTMLXPrinterMax 128
#define kTargetMax (kUSBPrinterMax + kTMLXPrinterMax)

typedef struct usbPrinterList {
    uint32_t count;
    usbPrinterRec printers[kUSBPrinterMax];
} usbPrinterList;

typedef struct tmlxPrinterList {
    uint32_t count;
    tmlxPrinterRec printers[kTMLXPrinterMax];
} tmlxPrinterList;

/* The result of MakePrinterList: USB entries first, network entries after. */
typedef struct targetList {
    uint32_t count;
    targetRec targets[kTargetMax];
} targetList;

QXNET_STATIC_ASSERT(sizeof(nicInfoV4Rec) == 16, "nicInfoV4Rec is the 16-byte wire record");
QXNET_STATIC_ASSERT(sizeof(tmlxAllPortConfig) == 32, "port configuration payload");
QXNET_STATIC_ASSERT(offsetof(targetRec, nccParam) % 8 == 0, "nccParam 8-aligned");

/* Device ID accessors. */
QXNET_API uint16_t deviceID_strlen(const void *id);
QXNET_API const char *deviceID_str(const void *id);
QXNET_API void deviceID_strcpy(void *dst, const void *src);
/* Finds `key` in the device ID text and copies its value (up to ';') into
 * `value`, which has room for 256 bytes. */
QXNET_API void findStrFromDeviceID(const void *id, const char *key, char *value);
/* Bounded form: `valueSize` bytes of room in `value`. */
QXNET_API void qxnet_findStrFromDeviceIDN(const void *id, size_t idSize, const char *key,
                                          char *value, size_t valueSize);
QXNET_API int paramExistInParams(const char *list, const char *item);

QXNET_END_DECLS

#endif
