// SPDX-License-Identifier: Apache-2.0
/* qxnet — network parameter records: current settings (nccParam),
 * accepted values (nccRange) and status (nccStatus), their codes and
 * presence bits. Plain C aggregates, naturally aligned; the sizes are
 * part of the interface and checked below. */
#ifndef QXNET_PARAMS_H
#define QXNET_PARAMS_H

#include <stddef.h>
#include <stdint.h>
#include <qxnet/export.h>

/* These plain records hold a printer's network settings, the values it accepts and its status, and
   C and C++ callers share them by exact byte layout. Each settings section pairs its values with a
   mask of presence bits, so a reader tests the bit first and then takes the field, since zero is a
   real code for many of them. Enumerated fields hold small codes that the keyword tables turn into
   document text and back. Sections added later sit at the end of the parameter and range records,
   so a shorter, older layout stays a valid prefix of the long one. */
QXNET_BEGIN_DECLS

/* ---- current settings ---------------------------------------------------- */

typedef struct nccMACEntry {
    /* Six bytes with an alignment of one, so array entries are packed with no padding: 100 of them
       take exactly 600 bytes. */
    uint8_t mac[6];
} nccMACEntry;

typedef struct nccIPRangeEntry {
    uint64_t from_addr;
    uint64_t to_addr;
} nccIPRangeEntry;

/* Both limits set array sizes inside nccDataMISC: 100 * 6 + 50 * 16 = 1400 of its 2040 bytes.
   Changing either one moves every later field and fails the size checks. */
#define kNCCMACFilterMax 100
#define kNCCIPFilterMax 50

typedef struct nccDataMISC {
    /* Mask of kMISC_ bits telling which fields below carry a value. */
    int64_t lEnable;
    char szAdminID[256];
    char szPswd[256];
    /* Travels together with pswdVersion as the single "pswdon" number, which the NCC_PSWDON_
       macros pack and unpack. There is one presence bit, kMISC_PswdOn, and none named for the
       version. */
    int64_t bPswdOn;
    uint64_t pswdVersion;
    int64_t bSecure;
    char szFirmVer[32];
    int64_t lExtMode;
    int64_t bMACFilterOn;
    nccMACEntry MACFilter[kNCCMACFilterMax];
    int64_t bIPFilterOn;
    nccIPRangeEntry IPFilter[kNCCIPFilterMax];
    int64_t bFirmLANUpdate;
    int64_t bFirmUSBUpdate;
    int64_t lFilterMaxNUM;
    int64_t lSMBon;
    int64_t lEnableLAN;
} nccDataMISC;

typedef struct nccDataIP {
    int64_t lEnable;
    int64_t lIPMode;
    /* Sixteen bytes just hold the longest dotted IPv4 address, 15 characters, plus the terminating
       zero. The mask and gateway have the same room. */
    char szIPAddr[16];
    char szHWAddr[32];
    char szSubMask[16];
    char szGateWay[16];
} nccDataIP;

typedef struct nccData80211 {
    /* First of two presence masks. It covers the fields from lIFtype to lSvrMatch with the k80211_
       bits; the fields after lEnable2 are covered by that second mask. */
    int64_t lEnable;
    int64_t lIFtype;
    int64_t lWLMode;
    char szSSID[68];
    int64_t lCh;
    int64_t bWEPOn;
    int64_t lWEPLength;
    /* A 104-bit WEP key is 26 hex digits or 13 characters, so either form fits with its
       terminator. */
    char szWEP1[32];
    char szWEP2[32];
    char szWEP3[32];
    char szWEP4[32];
    int64_t lWEPID;
    int64_t lAuth;
    int64_t lWEPFormat;
    int64_t bPwrMng;
    int64_t lRTS;
    int64_t lPreamble;
    int64_t lFrag;
    int64_t lBcnInt;
    int64_t lDataLen;
    uint64_t BRate;
    uint64_t Rate;
    uint64_t Domain;
    int64_t bWPAOn;
    int64_t lWPAMode;
    int64_t lWPA_Encrypt;
    /* Room for a WPA key in its longest form, 64 hex digits, and a terminator. */
    char szWPA_PSK[68];
    char szWPA_1xUser[68];
    char szWPA_1xPswd[68];
    char szWPA_1xServer[68];
    int64_t lWPA_1xAuth;
    int64_t lWPA_1xEncrypt;
    int64_t lSvrMatch;
    /* Second presence mask, using the k80211b_ bits, which start again from 0x1. Testing a bit
       against the wrong mask compiles but reads another field's presence: 0x1 is lIFtype in
       lEnable and bWPA_ClientInst here. */
    int64_t lEnable2;
    int64_t bWPA_ClientInst;
    int64_t bWPA_CAInst;
    int64_t lWPA_CertSize;
    char szWPA_CliCert_Pswd[68];
    int64_t bWPA2On;
    /* One byte wide, unlike the other encryption codes, and followed by seven bytes of padding.
       Code that copies it as a 64-bit value would take in that padding. */
    int8_t lWPA2_Encrypt;
    int64_t bSetbssidenable;
    uint8_t BSSID[8];
    int64_t bMixOn;
    int64_t lMixMode_Encrypt;
} nccData80211;

typedef struct nccDataWIRELESS {
    int64_t lEnable;
    char szID[256];
    int64_t bIFEnable;
    int64_t bLinkActive;
    /* Fixed 16-bit units rather than wchar_t, whose width differs between platforms, so the field
       is 128 bytes everywhere. */
    uint16_t wsFriendlyName[64];
    nccDataIP dataIP;
    nccData80211 data80211;
} nccDataWIRELESS;

typedef struct nccDataWIRED {
    int64_t lEnable;
    char szID[256];
    int64_t bIFEnable;
    int64_t bLinkActive;
    uint16_t wsFriendlyName[64];
    nccDataIP dataIP;
} nccDataWIRED;

typedef struct nccDataUSB {
    int64_t lEnable;
    char szID[256];
    int64_t bIFEnable;
} nccDataUSB;

typedef struct nccParam {
    nccDataMISC dataMISC;
    nccDataWIRELESS dataWIRELESS;
    nccDataWIRED dataWIRED;
    nccDataUSB dataUSB;
    /* Both trailing sections lie beyond kNCCParamShortSize, so they must not be touched in a
       buffer that has only the short layout. */
    nccDataWIRELESS dataWIRELESSAP;
    nccDataWIRELESS dataWIRELESSWFD;
} nccParam;

/* ---- accepted values ----------------------------------------------------- */

typedef struct nccRangeIP {
    int8_t IPMode[8];
} nccRangeIP;

typedef struct nccRange80211 {
    /* The flag and code lists are single bytes while lengths and limits are 64-bit, so the
       compiler pads between them: WEPID ends at offset 50 and WEPLength starts at 56. Reordering
       fields changes the layout. */
    int8_t WLMode[8];
    int8_t Ch[32];
    int8_t WEPOn[2];
    int8_t WEPID[8];
    int64_t WEPLength[8];
    int8_t WEPAuth[8];
    int8_t WEPFormat[4];
    int8_t PwrMng[2];
    int64_t RTS[2];
    int8_t Preamble[4];
    int64_t Frag[2];
    int64_t BcnInt[2];
    int64_t DataLen[2];
    uint64_t BRate;
    uint64_t Rate;
    uint64_t Domain;
    int8_t WPAOn[2];
    int8_t WPAMode[4];
    int8_t WPA_Encrypt[4];
    int8_t WPA_1xAuth[8];
    int8_t WPA_1xEncrypt[4];
    int8_t SvrMatch[2];
    int8_t WPA_ClientInst[2];
    int8_t WPA_CAInst[2];
    int8_t WPA2On[2];
    int8_t WPA2_Encrypt[4];
    int8_t Setbssidenable[2];
    int8_t MixOn[2];
    int8_t MixMode_Encrypt[6];
} nccRange80211;

typedef struct nccRangeWIRELESS {
    char szID[256];
    int8_t IFEnable[2];
    nccRangeIP rangeIP;
    nccRange80211 range80211;
} nccRangeWIRELESS;

/* Holds only byte-sized members, so it needs no alignment or tail padding; that is why its size,
   266, is no multiple of 8. */
typedef struct nccRangeWIRED {
    char szID[256];
    int8_t IFEnable[2];
    nccRangeIP rangeIP;
} nccRangeWIRED;

typedef struct nccRangeUSB {
    char szID[256];
    int8_t IFEnable[2];
} nccRangeUSB;

typedef struct nccRange {
    int8_t PswdOn[2];
    int8_t MACFilterOn[2];
    nccRangeWIRELESS rangeWIRELESS;
    nccRangeWIRED rangeWIRED;
    nccRangeUSB rangeUSB;
    int8_t IPFilterOn[2];
    int8_t SMBon[4];
    int8_t EnableLAN[4];
    /* Starts at offset 1096, two padding bytes after EnableLAN ends at 1094. */
    nccRangeWIRELESS rangeWIRELESSAP;
    nccRangeWIRELESS rangeWIRELESSWFD;
} nccRange;

/* ---- status --------------------------------------------------------------- */

typedef struct nccStatus {
    int64_t lEnable;
    char szModel[256];
    int64_t lStatus;
    int64_t bSetup;
    int64_t lSigLvl;
    int64_t lTxLvl;
} nccStatus;

/* ---- sizes ---------------------------------------------------------------- */

#define kNCCParamSize 6776
#define kNCCRangeSize 2200
#define kNCCStatusSize 296
/* Short layouts of older hosts: nccParam up to and including dataUSB,
 * nccRange up to and including EnableLAN. */
#define kNCCParamShortSize (offsetof(nccParam, dataUSB) + sizeof(nccDataUSB))
/* Computed from the end of EnableLAN, not from the start of rangeWIRELESSAP, which would count the
   two padding bytes and give 1096 instead of 1094. */
#define kNCCRangeShortSize (offsetof(nccRange, EnableLAN) + sizeof(((nccRange *)0)->EnableLAN))

/* The build stops if a field edit, or a platform that aligns 64-bit integers differently, changes
   a layout. For nccParam the sum is 2040 + 1320 + 504 + 272 + 1320 + 1320 = 6776. */
QXNET_STATIC_ASSERT(sizeof(nccParam) == kNCCParamSize, "nccParam size");
QXNET_STATIC_ASSERT(sizeof(nccRange) == kNCCRangeSize, "nccRange size");
QXNET_STATIC_ASSERT(sizeof(nccStatus) == kNCCStatusSize, "nccStatus size");
QXNET_STATIC_ASSERT(sizeof(nccDataMISC) == 2040, "dataMISC size");
QXNET_STATIC_ASSERT(sizeof(nccDataWIRELESS) == 1320, "wireless section size");
QXNET_STATIC_ASSERT(sizeof(nccDataWIRED) == 504, "dataWIRED size");
QXNET_STATIC_ASSERT(sizeof(nccDataUSB) == 272, "dataUSB size");
QXNET_STATIC_ASSERT(sizeof(nccRangeWIRELESS) == 552, "wireless range section size");
QXNET_STATIC_ASSERT(sizeof(nccRangeWIRED) == 266, "rangeWIRED size");
QXNET_STATIC_ASSERT(sizeof(nccRangeUSB) == 258, "rangeUSB size");
QXNET_STATIC_ASSERT(kNCCParamShortSize == 4136, "short nccParam ends after dataUSB");
QXNET_STATIC_ASSERT(kNCCRangeShortSize == 1094, "short nccRange ends after EnableLAN");
/* Shows that no padding separates the short layout from the sections added after it. */
QXNET_STATIC_ASSERT(offsetof(nccParam, dataWIRELESSAP) == 4136, "dataWIRELESSAP follows dataUSB");

/* ---- codes ---------------------------------------------------------------- */

enum { kIFtype_a = 0, kIFtype_b = 1, kIFtype_g = 2, kIFtype_3 = 3, kIFtype_n = 4 };
enum { kWLMode_infra = 0, kWLMode_adhoc = 1, kWLMode_80211adhoc = 2, kWLMode_ap = 3, kWLMode_wfd = 4 };
enum { kAuth_OPEN = 0, kAuth_SHARED = 1, kAuth_AUTO = 2, kAuth_OPEN_AUTO = 3, kAuth_SHARED_AUTO = 4 };
enum { kWEPFormat_HEX = 0, kWEPFormat_STRING = 1 };
enum { kPreamble_LONG = 0, kPreamble_SHORT = 1 };
enum { kIPMode_AUTOIP = 0, kIPMode_DHCP = 1, kIPMode_MANUAL = 2 };
/* This and the other WPA enumerations start at 1, so a zeroed field matches none of their codes. */
enum { kWPAMode_EAP_PSK = 1, kWPAMode_EAP_8021x = 2 };
enum { kWPAEncrypt_TKIP = 1, kWPAEncrypt_CCMP = 2, kWPAEncrypt_WRAP = 3 };
enum { kWPA1xAuth_PEAP = 1, kWPA1xAuth_EAP_MD5 = 2, kWPA1xAuth_EAP_TLS = 3, kWPA1xAuth_EAP_TTLS = 4 };
enum { kWPA1xEncrypt_DES_56 = 1, kWPA1xEncrypt_RC4_128 = 2, kWPA1xEncrypt_DES_168 = 3 };
enum { kSvrMatch_NO = 0, kSvrMatch_YES = 1 };
enum { kMixModeEncrypt_AUTO = 1 };

/* Rate masks (Mbit/s). BRate uses the first four. */
enum {
    /* Values combine by OR: 0xF means 1, 2, 5.5 and 11 Mbit/s, and 0xFFF means all twelve rates. */
    kRate_1 = 0x1, kRate_2 = 0x2, kRate_5_5 = 0x4, kRate_11 = 0x8,
    kRate_6 = 0x10, kRate_9 = 0x20, kRate_12 = 0x40, kRate_18 = 0x80,
    kRate_24 = 0x100, kRate_36 = 0x200, kRate_48 = 0x400, kRate_54 = 0x800
};
/* Regulatory-domain mask bits and the domain codes they stand for. */
enum {
    /* Mask bits and domain codes overlap in value and must not be mixed: 0x10 as a mask is France,
       but as a code it is FCC. A mask of 0x5 stands for codes 0x10 and 0x30. */
    kDomain_FCC = 0x1,   /* code 0x10 */
    kDomain_IC = 0x2,    /* code 0x20 */
    kDomain_ETSI = 0x4,  /* code 0x30 */
    kDomain_Spain = 0x8, /* code 0x31 */
    kDomain_France = 0x10, /* code 0x32 */
    kDomain_MKK = 0x20,  /* code 0x40 */
    kDomain_MKK1 = 0x40  /* code 0x41 */
};

/* One keyword <-> code pair of a code table. */
typedef struct nccCodeName {
    /* Zero is also a valid code in several tables, so a loop must stop on a null name, not on a
       zero code. */
    int64_t code;
    const char *name;
} nccCodeName;

/* Tables of the enumerated fields, each ended by {0, NULL}. Defined in the
 * library; the keyword texts are those the documents use. */
QXNET_API extern const nccCodeName kNCCIFtypeCodes[];
QXNET_API extern const nccCodeName kNCCWLModeCodes[];
QXNET_API extern const nccCodeName kNCCAuthCodes[];
QXNET_API extern const nccCodeName kNCCWEPFormatCodes[];
QXNET_API extern const nccCodeName kNCCPreambleCodes[];
QXNET_API extern const nccCodeName kNCCIPModeCodes[];
QXNET_API extern const nccCodeName kNCCWPAModeCodes[];
QXNET_API extern const nccCodeName kNCCWPAEncryptCodes[];
QXNET_API extern const nccCodeName kNCCWPA1xAuthCodes[];
QXNET_API extern const nccCodeName kNCCWPA1xEncryptCodes[];
QXNET_API extern const nccCodeName kNCCSvrMatchCodes[];
QXNET_API extern const nccCodeName kNCCMixModeEncryptCodes[];
QXNET_API extern const nccCodeName kNCCOnOffCodes[];
/* Bit tables: code is the mask bit. Domain names are the hex domain codes. */
QXNET_API extern const nccCodeName kNCCBRateBits[];
QXNET_API extern const nccCodeName kNCCRateBits[];
QXNET_API extern const nccCodeName kNCCDomainBits[];

/* Keyword of a code in a table, or NULL. */
QXNET_API const char *nccCodeToName(const nccCodeName *table, int64_t code);
/* Code of a keyword (exact, case-sensitive); returns 1 and stores the code
 * when found, 0 otherwise. */
QXNET_API int nccNameToCode(const nccCodeName *table, const char *name, int64_t *code);

/* "pswdon" value <-> (pswdVersion, bPswdOn). */
#define NCC_PSWDON_VALUE(version, on) ((int64_t)(2 * ((int64_t)(version) - 1) + (on)))
#define NCC_PSWDON_VERSION(value) ((uint64_t)((value) / 2 + 1))
#define NCC_PSWDON_ON(value) ((int64_t)((value) % 2))

/* ---- presence bits ---------------------------------------------------------- */

/* dataMISC.lEnable */
enum {
    kMISC_AdminID = 0x1,
    kMISC_Pswd = 0x2,
    kMISC_PswdOn = 0x4,
    kMISC_FirmVer = 0x8,
    kMISC_ExtMode = 0x10,
    kMISC_MACFilterOn = 0x20,
    kMISC_MACFilter = 0x40,
    kMISC_IPFilterOn = 0x80,
    kMISC_IPFilter = 0x100,
    kMISC_FirmLANUpdate = 0x200,
    kMISC_FirmUSBUpdate = 0x400,
    kMISC_FilterMaxNUM = 0x800,
    kMISC_SMBon = 0x1000,
    kMISC_EnableLAN = 0x2000
};

/* lEnable of the wireless, wired and USB sections (USB: IFEnable only). */
enum {
    /* Numbering starts at 0x2, and szID has no bit in this set. */
    kIF_IFEnable = 0x2,
    kIF_LinkActive = 0x4,
    kIF_FriendlyName = 0x8
};

/* dataIP.lEnable */
enum {
    /* For example, 0x1B marks the mode, address, mask and gateway as present and leaves out the
       hardware address. */
    kIP_IPMode = 0x1,
    kIP_IPAddr = 0x2,
    kIP_HWAddr = 0x4,
    kIP_SubMask = 0x8,
    kIP_GateWay = 0x10
};

/* data80211.lEnable */
#define k80211_IFtype 0x1LL
#define k80211_WLMode 0x2LL
#define k80211_SSID 0x4LL
#define k80211_Ch 0x8LL
#define k80211_WEPOn 0x10LL
#define k80211_WEPLength 0x20LL
#define k80211_WEP1 0x40LL
#define k80211_WEP2 0x80LL
#define k80211_WEP3 0x100LL
#define k80211_WEP4 0x200LL
#define k80211_WEPID 0x400LL
#define k80211_Auth 0x800LL
#define k80211_WEPFormat 0x1000LL
#define k80211_PwrMng 0x2000LL
#define k80211_RTS 0x4000LL
#define k80211_Preamble 0x8000LL
#define k80211_Frag 0x10000LL
#define k80211_BcnInt 0x20000LL
#define k80211_DataLen 0x40000LL
#define k80211_BRate 0x80000LL
#define k80211_Rate 0x100000LL
#define k80211_Domain 0x200000LL
#define k80211_WPAOn 0x400000LL
#define k80211_WPAMode 0x800000LL
#define k80211_WPA_Encrypt 0x1000000LL
#define k80211_WPA_PSK 0x2000000LL
#define k80211_WPA_1xUser 0x4000000LL
#define k80211_WPA_1xPswd 0x8000000LL
#define k80211_WPA_1xServer 0x10000000LL
#define k80211_WPA_1xAuth 0x20000000LL
#define k80211_WPA_1xEncrypt 0x40000000LL
/* Bit 31 does not fit a signed 32-bit enumerator. The LL suffix also keeps the complement 64 bits
   wide, so clearing this bit leaves the upper half of the mask alone. */
#define k80211_SvrMatch 0x80000000LL

/* data80211.lEnable2 */
#define k80211b_ClientInst 0x1LL
#define k80211b_CAInst 0x2LL
#define k80211b_CertSize 0x4LL
#define k80211b_CliCertPswd 0x8LL
#define k80211b_WPA2On 0x10LL
#define k80211b_WPA2_Encrypt 0x20LL
#define k80211b_Setbssidenable 0x40LL
#define k80211b_BSSID 0x80LL
#define k80211b_MixOn 0x100LL
#define k80211b_MixMode_Encrypt 0x200LL

/* nccStatus.lEnable */
enum {
    /* A level or status of zero can be told from one not reported only by these bits. */
    kStatus_Model = 0x1,
    kStatus_Status = 0x2,
    kStatus_Setup = 0x4,
    kStatus_SigLvl = 0x8,
    kStatus_TxLvl = 0x10
};

QXNET_END_DECLS

#endif
