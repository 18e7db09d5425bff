// SPDX-License-Identifier: Apache-2.0
/* qxnet — USB lower driver: listing the maker's USB printers, opening one
 * interface (printer class, vendor-specific scanner, mass storage), bulk
 * transfers, the printer-class device ID and soft reset requests, the vendor
 * requests of configuration mode and occupancy, and the vendor command
 * exchange that carries NCC over USB.
 *
 * Statuses: 0, a library code of status.h, or a USB platform code passed
 * through unchanged. On Linux platform codes are libusb errors moved into
 * their own range: QXNET_LIBUSB_STATUS(code), -20001 .. -20099 (status.h).
 *
 * The USB back-end is chosen at run time: libusb by default; the simulated
 * back-end of the printer simulator and the tests when the environment holds
 * QXNET_USB_BACKEND=sim or when a test installs it. */
#ifndef QXNET_USB_H
#define QXNET_USB_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <qxnet/export.h>
#include <qxnet/records.h>

QXNET_BEGIN_DECLS

/* Interface classes that a USB context can be opened for (records.h):
 * kUSBClassPrinter 7, kUSBClassVendor 255, kUSBClassMassStorage 8. */

/* Vendor requests (bRequest) of the printer's configuration interface. */
enum {
    kUSBVendorReqStart = 120,          /* configuration mode on */
    kUSBVendorReqEnd = 121,            /* configuration mode off */
    kUSBVendorReqStartOccupancy = 122,
    kUSBVendorReqEndOccupancy = 123
};

/* Transfer time-outs in milliseconds. */
enum {
    kUSBDefaultTimeout = 60000,        /* at creation */
    kUSBFailedTimeout = 1000           /* after the first failed bulk transfer */
};

/* Largest device ID a single request asks for. */
#define kUSBDeviceIDMax 4096

/* USBClearPipeStall directions. */
enum { kUSBPipeOut = 0, kUSBPipeIn = 1 };

/* A USB lower-driver context. Created by USBInit, USBInitScanner or
 * USBInitStorage, released by USBTerm. The first field is the kind tag
 * kKindUSB ('USB '). */
typedef struct USBContext {
    uint32_t tag;
    usbPrinterRec printer;   /* copy of the caller's record */
    void *interface;         /* the opened interface; NULL when none */
    uint8_t isOpen;
    uint8_t outPipe;         /* pipe indexes, 1-based; 0 when absent */
    uint8_t inPipe;
    uint8_t interruptPipe;
    uint8_t inNCCMode;       /* configuration mode is on */
    uint32_t timeout;        /* ms, for every transfer and request */
    uint8_t intfClass;       /* class the context was opened for */
} USBContext;

/* ---- listing and matching ---- */

/* Lists the printer-class interfaces of devices whose vendor and product ID
 * match (stored or byte-swapped; 65535 matches any). At most 16 records.
 * The caller releases the list with USBDisposePrinterList. */
QXNET_API int32_t USBGetPrinterList(uint16_t vendorID, uint16_t productID, usbPrinterList **list);
QXNET_API void USBDisposePrinterList(usbPrinterList *list);
/* qxnet: whether this process may open the printers USBGetPrinterList would
 * look at (same vendor and product matching, a printer-class interface).
 * 0 when it may open every one (or there are none); kStatusUSBNoAccess when
 * one is present that it may not open (USBGetPrinterList leaves it out):
 * `node` then receives its device node, e.g. "/dev/bus/usb/001/002", cut to
 * `nodeSize` and terminated. 10002 for a null `node` or a zero size. */
QXNET_API int32_t qxnet_usb_check_access(uint16_t vendorID, uint16_t productID, char *node, size_t nodeSize);
/* Same vendor, product and serial number. */
QXNET_API bool IsSameUSBDevice(const usbPrinterRec *a, const usbPrinterRec *b);
/* The device has an interface of this class. */
QXNET_API bool IsSupportIntfClass(const usbPrinterRec *record, uint8_t intfClass);

/* ---- opening and closing ----
 * The caller's record is updated in place (interface classes, vendor and
 * product, intfNumber of the class opened). */
QXNET_API int32_t USBInit(USBContext **ctx, usbPrinterRec *record);
QXNET_API int32_t USBInitScanner(USBContext **ctx, usbPrinterRec *record);
QXNET_API int32_t USBInitStorage(USBContext **ctx, usbPrinterRec *record);
/* Clears stalls, closes the interface and frees the context. Always 0. */
QXNET_API int32_t USBTerm(USBContext *ctx);
/* direction: kUSBPipeOut or kUSBPipeIn. */
QXNET_API int32_t USBClearPipeStall(USBContext *ctx, int direction);
QXNET_API int32_t USBSetTimeout(USBContext *ctx, uint32_t milliseconds);

/* ---- transfers and requests ----
 * Sizes by pointer are capacity (or bytes to write) on entry and bytes
 * transferred on return. */
QXNET_API int32_t USBBulkWrite(USBContext *ctx, const void *data, uint32_t *size);
QXNET_API int32_t USBBulkRead(USBContext *ctx, void *buffer, uint32_t *size);
QXNET_API int32_t USBVendorStart(USBContext *ctx);
QXNET_API int32_t USBVendorEnd(USBContext *ctx);
QXNET_API int32_t USBVendorStartOccupancy(USBContext *ctx);
QXNET_API int32_t USBVendorEndOccupancy(USBContext *ctx);
/* NCC carrier: bulk write of `request` (when given), then bulk reads of up
 * to `replySize` bytes while a read returns 0 bytes (at most 20, 0.5 s
 * apart). `request`/`reply` may be NULL or have size 0. */
QXNET_API int32_t USBVendorCmd(USBContext *ctx, const void *request, uint32_t *requestSize,
                               void *reply, uint32_t *replySize);
/* Reads the device ID into `deviceID` (capacity `size`, at least 2) in the
 * device ID form: u16 host-order length, then the text. */
QXNET_API int32_t USBGetDeviceID(USBContext *ctx, void *deviceID, uint32_t *size);
QXNET_API int32_t USBSoftReset(USBContext *ctx);

QXNET_END_DECLS

#endif
