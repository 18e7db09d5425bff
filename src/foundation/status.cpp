// SPDX-License-Identifier: Apache-2.0
#include <qxnet/status.h>

#include <cstring>

namespace {

// Maps numeric status codes to texts through one constant table. A lookup scans the table for the
// code, and each exported function picks one column of the row found: the symbolic name, the short
// error text or the one-line meaning. Each function has its own answer for a code without a row,
// so callers need not check for an unknown status first. Codes in the kStatusLibUSB range have no
// rows of their own; the name and meaning functions answer for them before they search the table.
struct StatusInfo {
    int32_t code;
    const char *name;
    const char *text;     // TMLX_TMLXErrorString's text, or nullptr
    const char *meaning;  // one line for users and logs
};

// Codes are written as plain numbers and names as strings, so nothing ties a row to the constants
// of status.h: a change there has to be repeated here by hand. Each row needs a name and a
// meaning, because those columns are returned without a null check; only `text` may be null.
constexpr StatusInfo kStatusTable[] = {
    {0, "kStatusOK", nullptr, "success"},
    {-2, "kTagDocNoMemory", nullptr, "no memory for a tag document value or list"},
    {-3, "kTagDocBufferTooSmall", nullptr, "a tag document buffer has no room"},
    {-4, "kTagDocParamErr", nullptr, "a required tag document argument is missing or empty"},
    {-5, "kTagDocNotFound", nullptr, "the element sought is not in the document"},
    {-6, "kTagDocEnd", nullptr, "end of the document reached"},
    {-7, "kTagDocSyntaxErr", nullptr, "the document breaks the accepted grammar"},
    {-8, "kTagDocBadChar", nullptr, "the document holds an invalid byte"},
    {-9, "kTagDocOverrun", nullptr, "reading past the end of the document"},
    {-10, "kTagDocBadValue", nullptr, "an element value is not acceptable"},
    {-11, "kTagDocReentered", nullptr, "a document parse was started from inside another parse"},
    {-50, "kStatusArgErr", nullptr, "a required argument is missing or unusable"},
    {-3150, "kStatusBadIPString", nullptr, "the text is not a dotted-decimal IPv4 address"},
    {-3162, "kStatusNotTMLXPacket", nullptr, "a reply is not a TMLX packet"},
    {1001, "kStatusSCUtilFailed", nullptr, "the system network configuration could not be read or changed"},
    {10001, "kStatusNotSupport", "Not support", "not supported by the printer or the library"},
    {10002, "kStatusParamErr", "Param error", "a missing or invalid argument"},
    {10003, "kStatusReject", "Reject", "the printer rejected the request or its reply did not match"},
    {10004, "kStatusTimeout", "Timeout error", "no reply in time: check the address and that the printer is on"},
    {10010, "kStatusBadData", "Bad data", "the printer's reply is malformed"},
    {10011, "kStatusDisconnected", "Disconnected error", "the device is gone"},
    {10012, "kStatusNoMemory", "No memory error", "out of memory"},
    {10013, "kStatusDeviceNotFound", "Device not found", "the device or interface does not exist"},
    {10014, "kStatusDeviceNotOpen", "Device not open", "a datagram could not be sent"},
    {10015, "kStatusOccupancyRespErr", nullptr, "the printer's occupancy reply is malformed"},
    {10016, "kStatusEmptyDocument", nullptr, "the printer's reply carries no document"},
    {10101, "kStatusAlreadyOpen", "Already open", "the printer reports the connection as already open"},
    {11001, "kStatusCanceled", nullptr, "cancelled"},
    {11002, "kStatusUSerParamInvalid", nullptr, "the key cannot be used for the automatic WPA/WPA2 setting"},
    {12001, "kStatusBroken", "Broken", "broken"},
    {12010, "kStatusWouldBlock", nullptr, "the send would block"},
    {13002, "kStatusHostCommErr13002", nullptr, "communication error reported by the host"},
    {13003, "kStatusHostCommErr13003", nullptr, "communication error reported by the host"},
    {13004, "kStatusHostCommErr13004", nullptr, "communication error reported by the host"},
    {13005, "kStatusHostCommErr13005", nullptr, "communication error reported by the host"},
    {13006, "kStatusOpenErr", nullptr, "the connection to the printer could not be opened"},
    {13007, "kStatusExclusiveAccess", nullptr, "the USB interface is held by another program"},
    {13008, "kStatusSocketErr", nullptr, "a network socket operation failed"},
    {13009, "kStatusSetParamErr", nullptr, "writing the network settings failed"},
    {13010, "kStatusGetParamErr", nullptr, "reading the settings back after a change failed"},
    {13011, "kStatusAlreadyUsed", nullptr, "the printer is busy: another computer is configuring it"},
    {13012, "kStatusNoTMLX", nullptr, "the printer does not speak TMLX"},
    {13013, "kStatusHostCommErr13013", nullptr, "communication error reported by the host"},
    {13020, "kStatusUSBNoAccess", nullptr, "a USB printer is connected but this user may not open it"},
    {13030, "kStatusListFull", nullptr, "more printers answered than the list has room for; the first ones are listed"},
    {13101, "kStatusWEPLengthErr", nullptr, "the WEP key has an invalid length"},
    {13102, "kStatusWEPHexStringErr", nullptr, "the hexadecimal WEP key contains a non-hex character"},
    {13103, "kStatusWEPStrStringErr", nullptr, "the character WEP key contains an unusable character"},
    {15000, "kStatusKeyNotDecided", nullptr, "no usable key found yet"},
    {16000, "kStatusEnableLANErr", nullptr, "switching the printer's LAN interface failed"},
    {18000, "kStatusNoAutoAPSetting", nullptr, "no access point fits the user's network, or its key is unknown"},
};

// The scan is linear and stops at the first match, so rows may stand in any order, but a second
// row with the same code would never be found. The result points into the constant table and stays
// valid for the life of the program.
const StatusInfo *find(int32_t code) {
    for (const auto &s : kStatusTable)
        if (s.code == code) return &s;
    return nullptr;
}

}  // namespace

extern "C" {

// The caller's buffer comes without a size, so it must hold the longest text of the table:
// "Disconnected error" needs 19 bytes with its NUL. A longer text added to the table raises that
// need for every caller.
void TMLX_TMLXErrorString(int32_t status, char *text) {
    if (!text) return;
    const StatusInfo *s = find(status);
    // An unknown code and a row without a text both give an empty string: 10004 gives "Timeout
    // error", while 10015 has a row but gives "". Success gives "" too, so an empty result does
    // not mean that the code is unknown.
    const char *t = (s && s->text) ? s->text : "";
    std::memcpy(text, t, std::strlen(t) + 1);
}

// Returns a string constant and never null, so the result can be printed directly and must not be
// freed.
const char *qxnet_status_name(int32_t status) {
    // Both ends of the range are included. The test comes before the search, so a row added for a
    // code in this range would have no effect here.
    if (status >= kStatusLibUSBFirst && status <= kStatusLibUSBLast) return "kStatusLibUSB";
    const StatusInfo *s = find(status);
    return s ? s->name : "kStatusUnknown";
}

const char *qxnet_status_meaning(int32_t status) {
    // The same range test as in qxnet_status_name; keep the two alike, or a code could get the
    // name of one group and the meaning of another.
    if (status >= kStatusLibUSBFirst && status <= kStatusLibUSBLast)
        return "the USB system library reported an error";
    const StatusInfo *s = find(status);
    return s ? s->meaning : "unknown status";
}

}  // extern "C"
