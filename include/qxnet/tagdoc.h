// SPDX-License-Identifier: Apache-2.0
/* qxnet — tag documents: the reader, the element queries and the edit, the
 * value encodings and keyword constants, and the mappings between
 * param_set documents and the records of params.h.
 *
 * Documents end at their first NUL byte or after the size given, whichever
 * comes first. All parsing shares one process-wide reader; the library
 * serialises it with one lock, so calls from several threads run one after
 * the other. A parse started from inside a parse callback on the same thread
 * fails with kTagDocReentered (-11). */
#ifndef QXNET_TAGDOC_H
#define QXNET_TAGDOC_H

#include <stdint.h>
#include <qxnet/export.h>
#include <qxnet/params.h>
#include <qxnet/status.h>

QXNET_BEGIN_DECLS

/* ---- lexical constants of the reader --------------------------------------- */

QXNET_API extern const char WHITESPACE[];   /* 0x07 0x09 0x0A 0x0C 0x0D 0x20 */
QXNET_API extern const char EQUAL[];        /* "=" (documents carry no attributes) */
QXNET_API extern const char QUOTE[];        /* "\"" */
QXNET_API extern const char STAG_START[];   /* "<" */
QXNET_API extern const char TAG_END[];      /* ">" */
QXNET_API extern const char ETAG_START[];   /* "</" */
QXNET_API extern const char EMPTYTAG_END[]; /* "/>" */
QXNET_API extern const char COMMENT_START[];/* "<!--" */
QXNET_API extern const char COMMENT_END[];  /* "-->" */
QXNET_API extern const char CDSECT_START[]; /* "<![CDATA[" */
QXNET_API extern const char CDSECT_END[];   /* "]]>" */
QXNET_API extern const char PI_START[];     /* "<?" */
QXNET_API extern const char PI_END[];       /* "?>" */
QXNET_API extern const char DECL_START[];   /* "<!" */

/* Token types of the tokenizer. */
enum {
    kTokEnd = 1,
    kTokSpace = 2,
    kTokChar = 3,
    kTokSTagStart = 4,
    kTokETagStart = 5,
    kTokTagEnd = 6,
    kTokEmptyTagEnd = 7,
    kTokCommentStart = 8,
    kTokCommentEnd = 9,
    kTokCDSectStart = 10,
    kTokCDSectEnd = 11,
    kTokPIStart = 12,
    kTokPIEnd = 13, /* reserved, never produced */
    kTokDeclStart = 14,
    kTokCtrlSpace = 15
};

/* ---- handler record ----------------------------------------------------------- */

typedef struct TagDocHandler TagDocHandler;

typedef int32_t (*TagDocDocumentProc)(TagDocHandler *handler);
typedef int32_t (*TagDocElementProc)(TagDocHandler *handler, const char *name, uint64_t nameLength);
typedef int32_t (*TagDocCharactersProc)(TagDocHandler *handler, const char *text, uint64_t textLength,
                                        int32_t isCDATA);

/* Callbacks return 0 to go on; any other value stops the scan and becomes
 * its result (the result of endDocument is ignored). Names and texts point
 * into the document and are not terminated. */
struct TagDocHandler {
    TagDocDocumentProc startDocument;
    TagDocElementProc startElement;
    TagDocCharactersProc characters;
    TagDocElementProc endElement;
    TagDocDocumentProc endDocument;

    /* query state, owned by the operation that set up the parse */
    uint64_t elemNumber;  /* by number: sought; others: matched element's number */
    uint64_t count;       /* by name: occurrence sought; others: matches */
    uint64_t hier;        /* by hierarchy: sought; others and edit: result */
    uint64_t parentHier;  /* edit: parent of the new element, 0 = top level */
    const char *name;
    uint64_t nameLength;
    const char *value;
    uint64_t valueLength;
    uint64_t elemTotal;   /* number of start tags, set at the end of the document */
    const char *doc;
    uint64_t docSize;     /* edit: capacity on entry, new length after insertion */
    int64_t editResult;   /* edit: 1 inserted, 0 not yet, negative: insertion failed */

    uint64_t position;    /* index of the last byte consumed before each callback */
};

/* ---- parse entry points and scanner --------------------------------------------- */

/* Results: 0 or a negative status of status.h (kTagDoc...). */
QXNET_API int32_t parseAll(const char *doc, uint64_t size, TagDocHandler *handler);
QXNET_API int32_t parseFirst(const char *doc, uint64_t size, TagDocHandler *handler);
QXNET_API int32_t parseNext(void);

/* The primitives below act on the parse that the calling thread started
 * (scanInit, parseFirst, or a parse whose callback is running); called from a
 * thread without one they return kTagDocParamErr. */
QXNET_API int32_t scanInit(const char *doc, uint64_t size, TagDocHandler *handler);
QXNET_API void scanTerm(void);
QXNET_API int32_t scanAll(void);
QXNET_API int32_t scanFirst(void);
QXNET_API int32_t scanNext(void);
QXNET_API int32_t scanElement(void);
QXNET_API int32_t scanSTag(void);
QXNET_API int32_t scanETag(void);
QXNET_API int32_t scanCharData(void);
QXNET_API int32_t scanCDSect(void);
QXNET_API int32_t scanComment(void);
QXNET_API int32_t scanPI(void);
QXNET_API int32_t scanDecl(void);
QXNET_API int32_t ignoreComment(void);
QXNET_API int32_t ignorePI(void);
QXNET_API int32_t ignoreDecl(void);
QXNET_API int32_t scanProlog(void);

QXNET_API int32_t getNextChar(char *out);
QXNET_API int32_t peekNextChar(char *out);
QXNET_API int32_t getNextToken(void);
QXNET_API int32_t peekNextToken(void);
QXNET_API int32_t skipUntil(const char *text, int32_t unused);
QXNET_API int32_t skipString(const char *text, int32_t unused);
QXNET_API int32_t ignoreS(void);
QXNET_API int32_t ignoreCS(void);

/* The current and look-ahead tokens of the calling thread's parse. */
QXNET_API void tagDocCurrentToken(const char **token, uint64_t *length, uint32_t *type);
QXNET_API void tagDocNextToken(const char **token, uint64_t *length, uint32_t *type);

/* ---- queries and edit ---------------------------------------------------------------- */

/* Hierarchy numbers: byte 3 is the ordinal among top-level elements, byte 2
 * among the parent's children at level 2, and so on; (1,2,0,0) is 0x01020000. */
QXNET_API int32_t TMLXCCGetParamByIndex(const char *doc, uint64_t docSize, uint64_t index, char *nameBuf,
                                        uint64_t *nameSizeInOut, char *valueBuf, uint64_t *valueSizeInOut,
                                        uint64_t *hierOut);
QXNET_API int32_t TMLXCCGetParamByHier(const char *doc, uint64_t docSize, uint64_t *indexOut, char *nameBuf,
                                       uint64_t *nameSizeInOut, char *valueBuf, uint64_t *valueSizeInOut,
                                       uint64_t hier);
QXNET_API int32_t TMLXCCGetParamByName(const char *doc, uint64_t docSize, uint64_t occurrence, const char *name,
                                       uint64_t nameSize, uint64_t *indexOut, char *valueBuf,
                                       uint64_t *valueSizeInOut, uint64_t *hierOut);
/* docSizeInOut: capacity of the buffer holding the NUL-terminated document on
 * entry; the new length (without the NUL) after an insertion. */
QXNET_API int32_t TMLXCCSetParamByParent(char *doc, uint64_t *docSizeInOut, uint64_t parentHier, const char *name,
                                         uint64_t nameSize, const char *value, uint64_t valueSize,
                                         uint64_t *hierOut);

QXNET_API int32_t copyParams(const TagDocHandler *handler, uint64_t *indexOut, char *nameBuf,
                             uint64_t *nameSizeInOut, char *valueBuf, uint64_t *valueSizeInOut, uint64_t *hierOut);

/* Element writer: each advances the cursor past what it wrote and writes
 * nothing for a null text or a length of 0. */
QXNET_API void writeSTag(char **cursor, const char *name, uint64_t length);
QXNET_API void writeCDSect(char **cursor, const char *text, uint64_t length);
QXNET_API void writeCharData(char **cursor, const char *text, uint64_t length);
QXNET_API void writeETag(char **cursor, const char *name, uint64_t length);
QXNET_API int32_t insertElement(TagDocHandler *handler, int32_t useCDATA);

QXNET_API int32_t startDocument_Get(TagDocHandler *h);
QXNET_API int32_t endDocument_Get(TagDocHandler *h);
QXNET_API int32_t startElement_GetByIndex(TagDocHandler *h, const char *name, uint64_t length);
QXNET_API int32_t characters_GetByIndex(TagDocHandler *h, const char *text, uint64_t length, int32_t isCDATA);
QXNET_API int32_t endElement_GetByIndex(TagDocHandler *h, const char *name, uint64_t length);
QXNET_API int32_t startElement_GetByHier(TagDocHandler *h, const char *name, uint64_t length);
QXNET_API int32_t characters_GetByHier(TagDocHandler *h, const char *text, uint64_t length, int32_t isCDATA);
QXNET_API int32_t endElement_GetByHier(TagDocHandler *h, const char *name, uint64_t length);
QXNET_API int32_t startElement_GetByName(TagDocHandler *h, const char *name, uint64_t length);
QXNET_API int32_t characters_GetByName(TagDocHandler *h, const char *text, uint64_t length, int32_t isCDATA);
QXNET_API int32_t endElement_GetByName(TagDocHandler *h, const char *name, uint64_t length);
QXNET_API int32_t startDocument_Set(TagDocHandler *h);
QXNET_API int32_t startElement_SetByParent(TagDocHandler *h, const char *name, uint64_t length);
QXNET_API int32_t characters_SetByParent(TagDocHandler *h, const char *text, uint64_t length, int32_t isCDATA);
QXNET_API int32_t endElement_SetByParent(TagDocHandler *h, const char *name, uint64_t length);
QXNET_API int32_t endDocument_Set(TagDocHandler *h);

/* ---- value encodings -------------------------------------------------------------------- */

QXNET_API int64_t str2hex(const char *str, char *out, uint64_t outSize);
QXNET_API int64_t fixstr2hex(const uint8_t *bytes, char *out, uint64_t outSize);
QXNET_API int64_t bin2hexstr(const uint8_t *bytes, uint64_t count, char *out, uint64_t outSize);
QXNET_API int64_t ws2hex(const uint16_t *ws, char *out, uint64_t outSize);
QXNET_API int64_t hex2str(const char *hex, uint64_t unusedLength, char *out, uint64_t outSize);
QXNET_API int64_t hexstr2bin(const char *hex, uint64_t unusedLength, uint8_t *out, uint64_t outSize);
QXNET_API int64_t hex2ws(const char *hex, uint64_t unusedLength, uint16_t *out, uint64_t outSizeBytes);
QXNET_API int str2addr(const char *text, uint32_t *out);
QXNET_API int64_t addr2str(uint32_t address, char *out, uint64_t outSize);
QXNET_API int str2mac(uint8_t out[6], const char *text, char separator);
QXNET_API int64_t mac2str(const uint8_t mac[6], char *out, uint64_t outSize, char separator);
QXNET_API uint64_t _a2ul(const char *text, char **endOut, int base);

/* ---- keyword constants ------------------------------------------------------------------ */

QXNET_API extern const char IFtype_a[], IFtype_b[], IFtype_g[], IFtype_n[];
QXNET_API extern const char wlmode_infra[], wlmode_adhoc[], wlmode_80211adh[], wlmode_ap[], wlmode_wfd[];
QXNET_API extern const char auth_open[], auth_shared[], auth_auto[], auth_open_auto[], auth_shared_auto[];
QXNET_API extern const char wepformat_hex[], wepformat_string[];
QXNET_API extern const char preamble_long[], preamble_short[];
QXNET_API extern const char rate_auto[], rate_1m[], rate_2m[], rate_5p5m[], rate_11m[], rate_6m[], rate_9m[],
    rate_12m[], rate_18m[], rate_24m[], rate_36m[], rate_48m[], rate_54m[];
QXNET_API extern const char brate_auto[], brate_1m[], brate_2m[], brate_5p5m[], brate_11m[];
QXNET_API extern const char ipmode_autoip[], ipmode_dhcp[], ipmode_manual[];
QXNET_API extern const char id_wireless[], id_wireless_infra[], id_wireless_ap[], id_wireless_wfd[], id_wired[],
    id_usb[];
QXNET_API extern const char wpamode_eap_psk[], wpamode_eap_8021x[];
QXNET_API extern const char wpa_1xauth_peap[], wpa_1xauth_eap_md5[], wpa_1xauth_eap_tls[], wpa_1xauth_eap_ttls[];
QXNET_API extern const char wpa_1xencrypt_des_56[], wpa_1xencrypt_rc4_128[], wpa_1xencrypt_des_168[];
QXNET_API extern const char wpa_encrypt_tkip[], wpa_encrypt_ccmp[], wpa_encrypt_wrap[];
QXNET_API extern const char mixmode_encrypt_auto[];
QXNET_API extern const char string_yes[], string_no[];
QXNET_API extern const char string_on[], string_off[], string_none[];

/* ---- current settings (nccParam) ----------------------------------------------------------- */

/* paramSize: kNCCParamSize for the full layout, anything else is the short
 * layout. mode: 0 basic document, non-zero test document. */
QXNET_API int64_t GetCurrentParamFromTagDoc(const char *doc, uint64_t docSize, nccParam *param, uint64_t paramSize,
                                            int32_t mode);
QXNET_API int64_t GetCurrentBasicParamFromTagDoc(const char *doc, uint64_t docSize, nccParam *param,
                                                 uint64_t paramSize);
QXNET_API int64_t GetCurrentTestParamFromTagDoc(const char *doc, uint64_t docSize, nccParam *param,
                                                uint64_t paramSize);

/* docSizeInOut: capacity on entry, document length (without NUL) on success.
 * A value that would break the document (see tagdoc writers) is refused with
 * kTagDocBadValue before anything is written. */
QXNET_API int64_t SetCurrentParamToTagDoc(char *doc, uint64_t *docSizeInOut, const nccParam *param,
                                          uint64_t paramSize, int32_t mode);
QXNET_API int64_t SetCurrentBasicParamToTagDoc(char *doc, uint64_t *docSizeInOut, const nccParam *param,
                                               uint64_t paramSize);
QXNET_API int64_t SetCurrentTestParamToTagDoc(char *doc, uint64_t *docSizeInOut, const nccParam *param,
                                              uint64_t paramSize);
/* Append the param_set of one wireless section to the document in doc. */
QXNET_API int64_t SetCurrentWirelessParamToTagDoc(char *doc, uint64_t *docSizeInOut, const nccDataWIRELESS *section,
                                                  int32_t mode, int64_t secure);
QXNET_API int64_t SetCurrentWirelessDataParamToTagDoc(char *doc, uint64_t *docSizeInOut,
                                                      const nccDataWIRELESS *section, uint64_t sectionSize,
                                                      int64_t secure);

/* ---- capabilities (nccRange) ----------------------------------------------------------------- */

/* rangeSize: kNCCRangeSize for the full layout, anything else is the short layout. */
QXNET_API int64_t GetAvailParamFromTagDoc(const char *doc, uint64_t docSize, nccRange *range, uint64_t rangeSize,
                                          int32_t mode);
QXNET_API int64_t GetAvailBasicParamFromTagDoc(const char *doc, uint64_t docSize, nccRange *range,
                                               uint64_t rangeSize);
QXNET_API int64_t GetAvailTestParamFromTagDoc(const char *doc, uint64_t docSize, nccRange *range,
                                              uint64_t rangeSize);
QXNET_API int64_t SetAvailParamToTagDoc(char *doc, uint64_t *docSizeInOut, const nccRange *range, int32_t mode);
QXNET_API int64_t SetAvailBasicParamToTagDoc(char *doc, uint64_t *docSizeInOut, const nccRange *range,
                                             uint64_t unused);
QXNET_API int64_t SetAvailTestParamToTagDoc(char *doc, uint64_t *docSizeInOut, const nccRange *range);

/* ---- AP search and status ------------------------------------------------------------------------ */

typedef struct APSearchEntry {
    uint64_t lEnable;
    char szSSID[68];
    int64_t lCh;
    int64_t bWEPOn;
    uint64_t BRate;
    uint64_t Rate;
    int64_t lSigLvl;
    int64_t lTxLvl;
    uint8_t BSSID[8];
    int64_t bWPAOn;
    int64_t lWPAMode;
    int8_t WPA_Encrypt[4];
    int64_t bWPA2On;
    int8_t WPA2_Encrypt[4];
    int64_t bMixOn;
    int64_t lMixMode_Encrypt;
} APSearchEntry;

/* APSearchEntry.lEnable */
enum {
    kAP_SSID = 0x1,
    kAP_Ch = 0x2,
    kAP_WEPOn = 0x4,
    kAP_BRate = 0x8,
    kAP_Rate = 0x10,
    kAP_SigLvl = 0x20,
    kAP_TxLvl = 0x40,
    kAP_BSSID = 0x80,
    kAP_WPAOn = 0x100,
    kAP_WPAMode = 0x200,
    kAP_WPA_Encrypt = 0x400,
    kAP_WPA2On = 0x800,
    kAP_WPA2_Encrypt = 0x1000,
    kAP_MixOn = 0x2000,
    kAP_MixMode_Encrypt = 0x4000
};
/* APSearchEntry.lWPAMode and lMixMode_Encrypt bits */
enum { kAPWPAMode_EAP_PSK = 0x1, kAPWPAMode_EAP_8021x = 0x2, kAPMixMode_AUTO = 0x1 };

/* Number of entries the library asks for. */
#define kAPSearchMaxEntries 64

/* apList null: countInOut receives the number of ap elements, result -3 when
 * there is at least one, -5 when none. Otherwise countInOut is the capacity
 * on entry and the number filled on success. */
QXNET_API int64_t GetAPSearchFromTagDoc(const char *doc, uint64_t docSize, APSearchEntry *apList,
                                        uint64_t *countInOut);
QXNET_API int64_t SetAPSearchToTagDoc(char *doc, uint64_t *docSizeInOut, const APSearchEntry *apList,
                                      uint64_t count);
QXNET_API int64_t GetBasicStatusFromTagDoc(const char *doc, uint64_t docSize, nccStatus *status);
QXNET_API int64_t SetBasicStatusToTagDoc(char *doc, uint64_t *docSizeInOut, const nccStatus *status);

QXNET_END_DECLS

#endif
