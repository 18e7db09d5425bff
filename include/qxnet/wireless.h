// SPDX-License-Identifier: Apache-2.0
/* qxnet — wireless key validation and cipher choice. */
#ifndef QXNET_WIRELESS_H
#define QXNET_WIRELESS_H

#include <stdbool.h>
#include <stdint.h>
#include <qxnet/export.h>
#include <qxnet/params.h>
#include <qxnet/records.h>
#include <qxnet/tagdoc.h>

QXNET_BEGIN_DECLS

/* checkWepKeyStyle results. */
enum {
    kWepStyleText = 1,        /* the key text itself (5 or 13) */
    kWepStyleQuotedText = 2,  /* "key" (7 or 15) */
    kWepStyleHex = 16,        /* hex digits (10 or 26) */
    kWepStyle0xHex = 17,      /* 0x + hex digits (12 or 28) */
    kWepStyleDollarHex = 18   /* $ + hex digits (11 or 27) */
};

/* Cipher list entries: 1 TKIP, 2 CCMP, 3 WRAP; -1 an empty entry. */
#define kCipherNone (-1)

QXNET_API int32_t ModeOfWepKey(const char *key, int64_t *lengthBits, int64_t *format);
QXNET_API int32_t ModeOfWepKeyW(const uint16_t *key, uint32_t length, int64_t *lengthBits,
                                int64_t *format);
QXNET_API int32_t ISValidWepKey(const char *key, int64_t lengthBits, int64_t format);
QXNET_API int32_t ISValidWepKeyW(const uint16_t *key, uint32_t length, int64_t lengthBits,
                                 int64_t format);
QXNET_API int32_t checkWepKeyStyle(const char *key, int32_t *style);
QXNET_API int IsStringAvailableAsPassword(const char *text);
QXNET_API int IsStringAvailableAsPasswordW(const uint16_t *text, uint32_t length);
QXNET_API int IsHexStringW(const uint16_t *text, uint32_t length);
QXNET_API int32_t ISValidWpaKey(const nccData80211 *wifi, bool hasClientCert, bool hasCACert);
QXNET_API int IsSupportWPA(const nccRange80211 *range, int64_t wpaMode);
/* `list` has four entries. */
QXNET_API int isSupportEncrypt(const int8_t *list, int64_t cipher);
QXNET_API int isSupportWPAEncrypt(const nccRange80211 *range, bool isWPA2, int64_t cipher);
/* Lists of four entries; `apCiphers` may be NULL. */
QXNET_API int64_t bestEncrypt(bool isWPA2, int64_t ifType, const int8_t *apCiphers,
                              const int8_t *printerCiphers);
QXNET_API int64_t foundEncrypt(const int8_t *apCiphers, const int8_t *printerCiphers, int64_t cipher);
QXNET_API int64_t getWPAEncrypt(const nccData80211 *wifi);
QXNET_API void setWPAEncrypt(nccData80211 *wifi, int64_t cipher);
QXNET_API int isSupportScanner(const targetRec *target);
/* `name` needs kSMBNameSize bytes. */
QXNET_API int32_t smbMakeServerNameByTag(const nccParam *param, char *name);

/* An access point with the security settings chosen for it. */
typedef struct APRec {
    APSearchEntry apData;
    char szWEPKey[32];
    uint32_t lWEPLength;
    uint32_t lWEPID;
    uint32_t lAuth;
    uint32_t lWEPFormat;
    int64_t lWPAEncrypt;
    char szWPAPSK[68];
    /* Carried for hosts; the library neither sets nor reads them. */
    char szReserved1[68];
    char szReserved2[68];
    char szReserved3[68];
    int64_t lReserved1;
    int64_t lReserved2;
    int64_t lReserved3;
    uint32_t ulReserved;
} APRec;

QXNET_END_DECLS

#endif
