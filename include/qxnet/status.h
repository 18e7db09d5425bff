// SPDX-License-Identifier: Apache-2.0
/* qxnet — status codes shared by every layer.
 * One flat signed 32-bit space; 0 is success. */
#ifndef QXNET_STATUS_H
#define QXNET_STATUS_H

#include <stdint.h>
#include <qxnet/export.h>

QXNET_BEGIN_DECLS

typedef int32_t qxStatus;

enum {
    kStatusOK = 0,

    /* tag documents */
    kTagDocNoMemory = -2,
    kTagDocBufferTooSmall = -3,
    kTagDocParamErr = -4,
    kTagDocNotFound = -5,
    kTagDocEnd = -6,
    kTagDocSyntaxErr = -7,
    kTagDocBadChar = -8,
    kTagDocOverrun = -9,
    kTagDocBadValue = -10,
    /* A parse was started while another parse was running on the same thread
     * (from inside a parse callback). qxnet's own code. */
    kTagDocReentered = -11,

    kStatusArgErr = -50,
    kStatusBadIPString = -3150,
    kStatusNotTMLXPacket = -3162,

    kStatusNotSupport = 10001,
    kStatusParamErr = 10002,
    kStatusReject = 10003,
    kStatusTimeout = 10004,
    kStatusBadData = 10010,
    kStatusDisconnected = 10011,
    kStatusNoMemory = 10012,
    kStatusDeviceNotFound = 10013,
    kStatusDeviceNotOpen = 10014,
    kStatusOccupancyRespErr = 10015,
    /* The printer answered a document request with no document. */
    kStatusEmptyDocument = 10016,
    kStatusAlreadyOpen = 10101,
    kStatusCanceled = 11001,
    kStatusUSerParamInvalid = 11002,
    kStatusBroken = 12001,
    kStatusWouldBlock = 12010,
    kStatusOpenErr = 13006,
    kStatusExclusiveAccess = 13007,
    kStatusSocketErr = 13008,
    kStatusSetParamErr = 13009,
    kStatusGetParamErr = 13010,
    kStatusAlreadyUsed = 13011,
    kStatusNoTMLX = 13012,
    /* A printer of the maker is on USB but this process may not open its
     * device node (no udev rule giving the user access). qxnet's own code. */
    kStatusUSBNoAccess = 13020,
    /* More printers answered than the list has room for: the list is stored
     * and full. qxnet's own code. */
    kStatusListFull = 13030,
    kStatusWEPLengthErr = 13101,
    kStatusWEPHexStringErr = 13102,
    kStatusWEPStrStringErr = 13103,
    kStatusKeyNotDecided = 15000,
    kStatusEnableLANErr = 16000,
    kStatusNoAutoAPSetting = 18000,

    /* The system-configuration utility's failure without a more specific code. */
    kStatusSCUtilFailed = 1001
};

/* Codes the host application may pass to the alert routine; the library
 * itself never returns them. */
enum {
    kStatusHostCommErr13002 = 13002,
    kStatusHostCommErr13003 = 13003,
    kStatusHostCommErr13004 = 13004,
    kStatusHostCommErr13005 = 13005,
    kStatusHostCommErr13013 = 13013
};

/* libusb errors reach callers as kStatusLibUSBBase + libusb code, so
 * LIBUSB_ERROR_IO (-1) is -20001 and LIBUSB_ERROR_OTHER (-99) is -20099.
 * The range -20001 .. -20099 is reserved for them. */
enum {
    kStatusLibUSBBase = -20000,
    kStatusLibUSBFirst = -20099,
    kStatusLibUSBLast = -20001
};
#define QXNET_LIBUSB_STATUS(libusbCode) ((qxStatus)(kStatusLibUSBBase + (libusbCode)))

/* Room TMLX_TMLXErrorString needs: "Disconnected error" and its terminator. */
#define kTMLXErrorStringSize 19

/* Writes the short text of a TMLX status ("Timeout error", ...) or "" for
 * codes that have none. `text` must hold kTMLXErrorStringSize bytes. */
QXNET_API void TMLX_TMLXErrorString(int32_t status, char *text);

/* qxnet: the constant's name of a status ("kStatusTimeout"), or
 * "kStatusUnknown" for a value the library does not know. Never null. */
QXNET_API const char *qxnet_status_name(int32_t status);

/* qxnet: one line that says what a status means to a user. Never null. */
QXNET_API const char *qxnet_status_meaning(int32_t status);

QXNET_END_DECLS

#endif
