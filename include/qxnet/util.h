// SPDX-License-Identifier: Apache-2.0
/* qxnet — text, address and number utilities. */
#ifndef QXNET_UTIL_H
#define QXNET_UTIL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <qxnet/export.h>

QXNET_BEGIN_DECLS

/* Room of the fixed-form outputs. */
#define kMACStrSize 18          /* "00:11:22:33:44:55" + NUL */
#define kIPStrSize 16           /* "255.255.255.255" + NUL */
#define kIPRangeStrSize 32      /* "a.b.c.d-e.f.g.h" + NUL */
#define kSMBNameSize 13         /* 12 characters + NUL */
#define kDateTimeStrSize 32
#define kDumpLineSize 128
#define kMACListMax 100

/* ---- MAC address text ---- */
QXNET_API bool MACStrToAddress(const char *text, uint8_t mac[6], char separator);
QXNET_API void convMACAddressStrToStruct(const char *list, uint8_t *macs, int maxCount);
QXNET_API void MACAddressToStr(const uint8_t mac[6], char *text, bool useDash);
QXNET_API void convMACAddressStructToStr(const uint8_t *macs, char *text, size_t textSize, bool useDash);
QXNET_API void convMACStrToShort(char *text);

/* ---- hexadecimal text ---- */
QXNET_API bool IsHexString(const char *text);
QXNET_API int32_t hexstringToNum(const char *text, uint32_t *value);
/* `out` needs 2 * strlen(text) + 1 bytes. */
QXNET_API int ASCIIToHexString(const char *text, char *out);
/* `out` needs strlen(hex) / 2 + 1 bytes. */
QXNET_API int HexToASCIIString(const char *hex, char *out);

/* ---- IPv4 text; addresses are host-order u32 ---- */
QXNET_API int32_t ubInetStringToHost(const char *text, uint32_t *address);
QXNET_API int32_t IPStrToAPAddress(const char *text, uint32_t *address);
QXNET_API bool IsValidIPAddress(const char *text);
QXNET_API void ubInetHostToString(uint32_t address, char *text);
QXNET_API void IPAddressToIPStr(uint32_t address, char *text);
/* `text` needs kIPRangeStrSize bytes. */
QXNET_API void IPAddressRangeToStr(uint32_t from, uint32_t to, char *text);
QXNET_API void StrToIPAddressRange(const char *text, uint32_t *from, uint32_t *to);
QXNET_API int32_t getFirstByteOfIPAddress(const char *text, uint32_t *first);
QXNET_API int32_t strToNum(const char *text, uint32_t *number);
QXNET_API bool IsValidFirstByteOfIP(uint32_t byte);
QXNET_API bool IsValidFirstByteOfIP2(uint32_t byte);
QXNET_API bool IsValidIPAndSubnet(uint32_t address, uint32_t mask);
QXNET_API int removePeriod(char *text);

/* ---- UTF-16 (host order unless said) ---- */
QXNET_API void makeUnicode(const char *text, uint16_t *out, size_t size);
/* `out` must have room for the whole text: strlen(text) + 1 units. */
QXNET_API int32_t cstrToUniCode(const char *text, uint16_t *out, uint32_t *length);
QXNET_API int32_t uniCodeToCstr(const uint16_t *units, size_t count, char *out, size_t size);
QXNET_API uint16_t *unicpy(uint16_t *dst, const uint16_t *src);
QXNET_API size_t unilen(const uint16_t *s);
QXNET_API uint16_t *unicat(uint16_t *dst, const uint16_t *src);
QXNET_API void uniNtoB(uint16_t *s);
QXNET_API void uniBtoN(uint16_t *s);

/* ---- case ---- */
QXNET_API char largeToSmall(char c);
QXNET_API char smallToLarge(char c);
QXNET_API int largeToSmallStr(char *text);
QXNET_API int smallToLargeStr(char *text);

/* ---- host identity ---- */
/* Kernel release packed as decimal digits: 6.1.0 gives 0x060100. */
QXNET_API uint32_t getSysVersion(void);
QXNET_API bool getAppName(char *out, size_t size, bool asLengthPrefixed, bool preferLocalized);
/* qxnet: the host sets its application name (and a localized one, or NULL).
 * Without it, getAppName answers the program's own name. */
QXNET_API void qxnet_set_app_name(const char *name, const char *localizedName);

/* ---- demo mode ---- */
QXNET_API extern intptr_t gDemo;
QXNET_API bool isDemoMode(void);

/* ---- SMB names ---- */
/* `name` needs kSMBNameSize bytes; either MAC text may be NULL. */
QXNET_API void smbMakeServerName(const char *macText1, const char *macText2, char *name);
QXNET_API int smbIsMounted(const char *serverName);
QXNET_API int smbMount(const char *serverName);

/* ---- SSID lists: packed NUL-terminated SSIDs, released with free() ---- */
QXNET_API char *appendSSID(char *list, uint32_t *size, const char *ssid, bool *present);
QXNET_API bool matchSSID(const char *list, uint32_t size, const char *ssid);
QXNET_API int countOfSSID(const char *list, uint32_t size);
QXNET_API const char *getSSIDByIndex(const char *list, uint32_t size, int index);
QXNET_API void disposeSSIDList(char *list);

/* ---- time ---- */
/* `out` needs kDateTimeStrSize bytes. */
QXNET_API void getCurDateTimeString(char *out);
QXNET_API uint32_t durationMSec(long seconds, long microseconds);

/* ---- numbers ---- */
/* Length byte followed by the characters, at most `size` bytes in all. */
QXNET_API void make_mega_byte_string(uint64_t bytes, uint8_t *out, size_t size);

/* A platform number: `size` bytes (1, 2, 4 or 8) of an unsigned value. */
typedef struct qxNumber {
    const void *value;
    uint32_t size;
} qxNumber;
QXNET_API uint64_t getCFNumberVal(const qxNumber *number);

/* One dump line of up to 16 bytes; `out` needs kDumpLineSize bytes. */
QXNET_API void create16ByteDumpString(const uint8_t *bytes, int count, long offset, char *out);

/* ---- text for a terminal or a log ---- */
/* Flags of qxnet_safe_text. */
enum { kSafeTextKeepLines = 0x1 /* "\n" and "\t" stay as they are */ };
/* Text that came from a printer, a device or a network, made safe to show
 * on a terminal or write to a log. Control characters (C0, DEL, C1) become
 * escapes ("\n", "\r", "\t", "\x1b", "\u009b"), and so do the
 * bidirectional controls ("\u202e") and every byte that is not part of valid
 * UTF-8 ("\xff"); a backslash becomes "\\", so the escapes can be read back.
 * Everything else is kept. Writes at most `outSize` bytes, terminator
 * included, never cutting an escape in half, and returns the length of the
 * whole safe text: a result of `outSize` or more means `out` holds a cut
 * copy. C++: qx::safeText (<qxnet/text.hpp>). */
QXNET_API size_t qxnet_safe_text(const char *text, size_t length, char *out, size_t outSize,
                                 unsigned flags);

/* ---- debug log switch ---- */
/* The debug log is silent unless QXNET_DEBUG=1 is set or this is called
 * with a nonzero value. */
QXNET_API void qxnet_set_debug(int enabled);
QXNET_API int qxnet_debug_enabled(void);

/* The library's version, "MAJOR.MINOR.PATCH". Never null. */
QXNET_API const char *qxnet_version(void);

/* ---- cancellation (qxnet extension) ----
 * qxnet_cancel_all cancels every blocking call of the library in the
 * process: TMLX exchanges and connects, the printer search, NCC waits and
 * pauses. It may be called from any thread and from a signal handler (it is
 * async-signal-safe). Waits in progress, and waits begun later, end with
 * kStatusCanceled (11001) until qxnet_cancel_reset. The steps that hand a
 * printer back (NCC job end, end of occupancy, TMLX session end) still run
 * after a cancel, all of them within 500 ms of it, so that a printer that
 * still answers is released. NCC_Cancel keeps its own, narrower meaning (one
 * AP search). Reset only while no blocking call runs. */
QXNET_API void qxnet_cancel_all(void);
QXNET_API void qxnet_cancel_reset(void);
QXNET_API bool qxnet_is_canceled(void);

QXNET_END_DECLS

#endif
