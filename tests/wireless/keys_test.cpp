// SPDX-License-Identifier: Apache-2.0
#include <qxnet/status.h>
#include <qxnet/util.h>
#include <qxnet/wireless.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {
// Turns each char into one 16-bit unit of the same value, which holds for the ASCII keys used
// here, so that one table can drive both the narrow and the wide function.
std::u16string wide(const std::string &s) { return std::u16string(s.begin(), s.end()); }
}  // namespace

// The length picks the kind of key before its characters are looked at: 5 or 13 characters are
// text, 10 or 26 are hex digits. So 25 'A's plus "g" is 26 long, is judged as hex and fails at the
// "g", while "abcdef\tghijkl" is 13 long, is judged as text and fails at the tab. Six characters
// or none fit no length.
TEST(WepKey, ModeOfWepKeyNarrowAndWide) {
    struct Case {
        std::string key;
        int32_t status;
        int64_t bits, format;
    } cases[] = {
        {"ab c!", 0, 64, kWEPFormat_STRING},
        {"0123456789", 0, 64, kWEPFormat_HEX},
        {"abcdefghijklm", 0, 128, kWEPFormat_STRING},
        {std::string(26, 'A'), 0, 128, kWEPFormat_HEX},
        {std::string(25, 'A') + "g", kStatusWEPHexStringErr, 0, 0},
        {"abcdef\tghijkl", kStatusWEPStrStringErr, 0, 0},
        {"abcdef", kStatusWEPLengthErr, 0, 0},
        {"", kStatusWEPLengthErr, 0, 0},
    };
    for (const auto &c : cases) {
        // -7 marks an output that was not touched; no row expects it as a bit count.
        int64_t bits = -7, format = -7;
        EXPECT_EQ(ModeOfWepKey(c.key.c_str(), &bits, &format), c.status) << c.key;
        EXPECT_EQ(bits, c.status ? -7 : c.bits) << c.key;  // written only on success
        EXPECT_EQ(format, c.status ? -7 : c.format) << c.key;
        std::u16string w = wide(c.key);
        int64_t wb = -7, wf = -7;
        // The wide form takes its length as an argument, in units. The cast is needed because
        // char16_t and uint16_t are distinct types.
        EXPECT_EQ(ModeOfWepKeyW(reinterpret_cast<const uint16_t *>(w.data()), uint32_t(w.size()), &wb, &wf),
                  c.status)
            << c.key;
        // Compared with the narrow result rather than the table, so a failing key must leave the
        // wide outputs at -7 too.
        EXPECT_EQ(wb, bits);
    }
    // A wide unit outside ASCII is never printable.
    const uint16_t accented[5] = {'a', 'b', 0xE9, 'c', 'd'};
    // Five units are a text length, so 0xE9 alone decides the status; the outputs may be null on
    // this path.
    EXPECT_EQ(ModeOfWepKeyW(accented, 5, nullptr, nullptr), kStatusWEPStrStringErr);
}

// Here the caller states size and format, and the key is checked against them instead of being
// classified. 152 bits take 16 text characters or 32 hex digits, so 13 characters fail there
// although they would make a 128-bit key. "01234567x9" has the 10 digits of a 64-bit key, which
// leaves the "x" as the error.
TEST(WepKey, IsValidWepKey) {
    struct Case {
        std::string key;
        int64_t bits, format;
        int32_t status;
    } cases[] = {
        {"abcdefghijklmnop", 152, kWEPFormat_STRING, 0},
        {"abcdefghijklm", 152, kWEPFormat_STRING, kStatusWEPLengthErr},
        {"01234567x9", 64, kWEPFormat_HEX, kStatusWEPHexStringErr},
        {std::string(32, 'f'), 152, kWEPFormat_HEX, 0},
        {"0123456789", 128, kWEPFormat_HEX, kStatusWEPLengthErr},
        {"anything at all", 40, kWEPFormat_STRING, 0},  // unknown length: not length-checked
        {"no\x7f", 40, kWEPFormat_STRING, kStatusWEPStrStringErr},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ISValidWepKey(c.key.c_str(), c.bits, c.format), c.status) << c.key;
        std::u16string w = wide(c.key);
        EXPECT_EQ(ISValidWepKeyW(reinterpret_cast<const uint16_t *>(w.data()), uint32_t(w.size()), c.bits,
                                 c.format),
                  c.status)
            << c.key;
    }
}

// A key may be bare, quoted, or hex behind "$" or "0x". A form that does not match as a whole
// falls back to the length check: "0X" in capitals, a closing quote of the other kind, or
// "$012345678z" with its bad digit are all length errors. The bare "012345678z" has a hex length,
// 10, and so gets the hex error.
TEST(WepKey, CheckWepKeyStyle) {
    struct Case {
        std::string key;
        int32_t status, style;
    } cases[] = {
        {"$" + std::string(26, 'a'), 0, kWepStyleDollarHex},
        {"0x0123456789", 0, kWepStyle0xHex},
        {"0X0123456789", kStatusWEPLengthErr, 0},
        {"\"abcde\"", 0, kWepStyleQuotedText},
        {"\"abcde'", kStatusWEPLengthErr, 0},
        {"abcde", 0, kWepStyleText},
        {"\t\t\t\t\t", 0, kWepStyleText},  // text keys are not checked by character
        {"0123456789", 0, kWepStyleHex},
        {"012345678z", kStatusWEPHexStringErr, 0},
        {"$0123456789", 0, kWepStyleDollarHex},
        {"$012345678z", kStatusWEPLengthErr, 0},
        {"abcd", kStatusWEPLengthErr, 0},
        {std::string(29, 'a'), kStatusWEPLengthErr, 0},
        {"abcdefgh", kStatusWEPLengthErr, 0},
    };
    for (const auto &c : cases) {
        int32_t style = 0;
        EXPECT_EQ(checkWepKeyStyle(c.key.c_str(), &style), c.status) << c.key;
        // Failing rows hold 0 as a filler for the style, so what a failure leaves in the output is
        // not compared.
        if (!c.status) {
            EXPECT_EQ(style, c.style) << c.key;
        }
    }
}

// Space (0x20) and "~" (0x7E) are the two ends of the accepted range. 0x7F lies just past it, and
// the bytes 0xC3 0xA9 of a UTF-8 letter lie outside it as well. An empty string is refused.
TEST(Passwords, AvailableAsPasswordAndHexW) {
    EXPECT_EQ(IsStringAvailableAsPassword("pass word~"), 1);
    EXPECT_EQ(IsStringAvailableAsPassword(""), 0);
    EXPECT_EQ(IsStringAvailableAsPassword("caf\xC3\xA9"), 0);
    const uint16_t ok[] = {'a', ' ', '~'};
    const uint16_t bad[] = {'a', 0x7F};
    EXPECT_EQ(IsStringAvailableAsPasswordW(ok, 3), 1);
    EXPECT_EQ(IsStringAvailableAsPasswordW(bad, 2), 0);
    // The length argument rules, not the content: the array accepted above is refused at length 0.
    EXPECT_EQ(IsStringAvailableAsPasswordW(ok, 0), 0);
    const uint16_t hex[] = {'0', 'F', 'a'};
    EXPECT_EQ(IsHexStringW(hex, 3), 1);
    // The 'a' would pass as a hex digit; the space after it does not.
    EXPECT_EQ(IsHexStringW(ok, 3), 0);
    EXPECT_EQ(IsHexStringW(hex, 0), 0);
}

namespace {
// Builds a record with WPA on, TKIP and a pre-shared key. The record is zeroed first because
// strncpy copies at most one byte less than the field and adds no terminator to a key that fills
// it; the last byte must already be 0.
nccData80211 wpaPsk(const std::string &psk) {
    nccData80211 w;
    std::memset(&w, 0, sizeof w);
    w.bWPAOn = 1;
    w.lWPA_Encrypt = kWPAEncrypt_TKIP;
    w.lWPAMode = kWPAMode_EAP_PSK;
    std::strncpy(w.szWPA_PSK, psk.c_str(), sizeof w.szWPA_PSK - 1);
    return w;
}
}  // namespace

// Between 8 and 63 characters the key is a passphrase, so 63 'z's pass. At 64 it has to be hex
// digits: 64 'a's pass, but 63 'a's plus "g" do not.
TEST(WpaKey, PreSharedKey) {
    struct Case {
        std::string psk;
        int32_t status;
    } cases[] = {
        {"1234567", kStatusParamErr},         {"12345678", 0},
        {std::string(63, 'z'), 0},            {std::string(64, 'a'), 0},
        {std::string(63, 'a') + "g", kStatusParamErr},
    };
    for (const auto &c : cases) {
        nccData80211 w = wpaPsk(c.psk);
        EXPECT_EQ(ISValidWpaKey(&w, false, false), c.status) << c.psk;
    }
    // The passphrase is one accepted above, so the results below depend on the cipher and mode
    // settings alone.
    nccData80211 off = wpaPsk("12345678");
    off.lWPA_Encrypt = 0;  // WPA on without a cipher is not configured
    EXPECT_EQ(ISValidWpaKey(&off, false, false), kStatusParamErr);
    // Mixed mode brings its own cipher field, which is enough even though lWPA_Encrypt is still 0.
    off.bMixOn = 1;
    off.lMixMode_Encrypt = kMixModeEncrypt_AUTO;
    EXPECT_EQ(ISValidWpaKey(&off, false, false), 0);
    // An unknown mode is refused although key and cipher settings still hold.
    off.lWPAMode = 3;
    EXPECT_EQ(ISValidWpaKey(&off, false, false), kStatusParamErr);
}

// With 802.1x the pre-shared key may stay empty; server, user and password are filled once and
// shared by the rows. The rows vary the method and the two certificate flags: PEAP fails without
// the CA certificate, TLS fails without the client certificate, MD5 passes with neither, and the
// unknown method 9 fails with both.
TEST(WpaKey, Enterprise) {
    nccData80211 w = wpaPsk("");
    w.lWPAMode = kWPAMode_EAP_8021x;
    std::strcpy(w.szWPA_1xServer, "radius");
    w.lWPA_1xEncrypt = kWPA1xEncrypt_RC4_128;
    std::strcpy(w.szWPA_1xUser, "alice");
    std::strcpy(w.szWPA_1xPswd, "secret");
    struct Case {
        int64_t auth;
        bool client, ca;
        int32_t status;
    } cases[] = {
        {kWPA1xAuth_PEAP, false, true, 0},     {kWPA1xAuth_PEAP, true, false, kStatusParamErr},
        {kWPA1xAuth_EAP_TTLS, false, true, 0}, {kWPA1xAuth_EAP_MD5, false, false, 0},
        {kWPA1xAuth_EAP_TLS, true, true, 0},   {kWPA1xAuth_EAP_TLS, false, true, kStatusParamErr},
        {9, true, true, kStatusParamErr},
    };
    for (const auto &c : cases) {
        w.lWPA_1xAuth = c.auth;
        EXPECT_EQ(ISValidWpaKey(&w, c.client, c.ca), c.status) << c.auth;
    }
    // The loop leaves method 9 behind, which would fail whatever the certificates, so TLS is set
    // again.
    w.lWPA_1xAuth = kWPA1xAuth_EAP_TLS;
    w.bWPA_ClientInst = 1;
    w.bWPA_CAInst = 1;  // certificates the printer reports count too
    EXPECT_EQ(ISValidWpaKey(&w, false, false), 0);
    // Clearing the first byte empties the server name. Both certificates are passed as present, so
    // the missing server is what fails.
    w.szWPA_1xServer[0] = 0;
    EXPECT_EQ(ISValidWpaKey(&w, true, true), kStatusParamErr);
}

TEST(Ciphers, SupportAndBest) {
    nccRange80211 r;
    // All bits set makes a signed field of any width -1, the value that marks an unused slot in
    // the cipher lists below.
    std::memset(&r, -1, sizeof r);
    EXPECT_EQ(IsSupportWPA(&r, kWPAMode_EAP_PSK), 0);
    // WPAOn lists the values the printer accepts, so 1 has to be found among its slots; here it is
    // in the second. The mode must be listed too, except that asking for mode 0 also gives 1.
    r.WPAOn[0] = 0;
    r.WPAOn[1] = 1;
    r.WPAMode[0] = kWPAMode_EAP_PSK;
    EXPECT_EQ(IsSupportWPA(&r, kWPAMode_EAP_PSK), 1);
    EXPECT_EQ(IsSupportWPA(&r, kWPAMode_EAP_8021x), 0);
    EXPECT_EQ(IsSupportWPA(&r, 0), 1);

    const int8_t both[4] = {kWPAEncrypt_TKIP, kWPAEncrypt_CCMP, -1, -1};
    const int8_t tkip[4] = {kWPAEncrypt_TKIP, -1, -1, -1};
    // Only the WPA2 list is filled. The flag selects the list, so the same cipher is found with
    // true and missed with false.
    std::memcpy(r.WPA2_Encrypt, tkip, 4);
    EXPECT_EQ(isSupportWPAEncrypt(&r, true, kWPAEncrypt_TKIP), 1);
    EXPECT_EQ(isSupportWPAEncrypt(&r, false, kWPAEncrypt_TKIP), 0);

    // The choice is made among ciphers in both lists. With both available, interface type g gives
    // TKIP or CCMP depending on the flag, while type n gives CCMP even with false.
    EXPECT_EQ(bestEncrypt(false, kIFtype_g, both, both), kWPAEncrypt_TKIP);
    EXPECT_EQ(bestEncrypt(true, kIFtype_g, both, both), kWPAEncrypt_CCMP);
    EXPECT_EQ(bestEncrypt(false, kIFtype_n, both, both), kWPAEncrypt_CCMP);
    // The lists are not symmetric: a null first list sets no limit, a null second one leaves
    // nothing to choose.
    EXPECT_EQ(bestEncrypt(true, kIFtype_g, nullptr, tkip), kWPAEncrypt_TKIP);
    EXPECT_EQ(bestEncrypt(true, kIFtype_g, both, nullptr), kCipherNone);
    const int8_t wrap[4] = {kWPAEncrypt_WRAP, -1, -1, -1};
    EXPECT_EQ(bestEncrypt(true, kIFtype_g, wrap, tkip), kCipherNone);
    EXPECT_EQ(foundEncrypt(nullptr, both, kWPAEncrypt_CCMP), kWPAEncrypt_CCMP);
}

TEST(Ciphers, GetAndSetWpaEncrypt) {
    nccData80211 w;
    std::memset(&w, 0, sizeof w);
    setWPAEncrypt(&w, kWPAEncrypt_CCMP);  // neither on: nothing changes
    EXPECT_EQ(w.lWPA_Encrypt, 0);
    EXPECT_EQ(w.lWPA2_Encrypt, 0);
    EXPECT_EQ(getWPAEncrypt(&w), 0);
    w.bWPA2On = 1;
    // With WPA2 alone switched on, the cipher goes to the WPA2 field, and the getter reads it from
    // there.
    setWPAEncrypt(&w, kWPAEncrypt_CCMP);
    EXPECT_EQ(w.lWPA2_Encrypt, kWPAEncrypt_CCMP);
    EXPECT_EQ(getWPAEncrypt(&w), kWPAEncrypt_CCMP);
    w.bWPAOn = 1;
    w.lWPA_Encrypt = kWPAEncrypt_TKIP;
    // With both on, the getter reports the WPA cipher, TKIP, and not the CCMP still held for WPA2.
    EXPECT_EQ(getWPAEncrypt(&w), kWPAEncrypt_TKIP);
    // Cipher 0 is ignored; it does not clear the field.
    setWPAEncrypt(&w, 0);
    EXPECT_EQ(w.lWPA_Encrypt, kWPAEncrypt_TKIP);
}

// The name is the last three bytes of the wireless address followed by those of the wired one. A
// section counts only if its ID is set, so the wireless half is "000000" at first although its
// address is filled in, and "AABBCC" once the ID is there.
TEST(SmbName, FromSettingsRecord) {
    auto p = std::make_unique<nccParam>();
    std::memset(p.get(), 0, sizeof *p);
    std::strcpy(p->dataWIRELESS.dataIP.szHWAddr, "00:11:22:AA:BB:CC");
    std::strcpy(p->dataWIRED.szID, "wired");
    std::strcpy(p->dataWIRED.dataIP.szHWAddr, "00:11:22:DD:EE:FF");
    char name[kSMBNameSize];
    EXPECT_EQ(smbMakeServerNameByTag(p.get(), name), 0);
    EXPECT_STREQ(name, "000000DDEEFF");  // wireless section has no ID
    std::strcpy(p->dataWIRELESS.szID, "wireless0");
    smbMakeServerNameByTag(p.get(), name);
    EXPECT_STREQ(name, "AABBCCDDEEFF");
}

TEST(Scanner, PortOrInterfaceClass) {
    auto t = std::make_unique<targetRec>();
    std::memset(t.get(), 0, sizeof *t);
    EXPECT_EQ(isSupportScanner(nullptr), 0);
    t->type = kTargetTypeTMLX;
    t->tmlx.portConfig.config[0].portNum = 0x1186;
    t->tmlx.portConfig.config[0].cmdSet[0] = 1;
    EXPECT_EQ(isSupportScanner(t.get()), 0);
    // The matching entry sits in the second slot, so the search must go on past a port that does
    // not match.
    t->tmlx.portConfig.config[1].portNum = 0x1187;
    t->tmlx.portConfig.config[1].cmdSet[0] = 2;  // the scanner command set 0x200
    EXPECT_EQ(isSupportScanner(t.get()), 1);
    // The interface classes start from zero again, so the USB result rests on the two set below.
    std::memset(&t->usb, 0, sizeof t->usb);
    t->type = kTargetTypeUSB;
    t->usb.intfClass[0] = kUSBClassPrinter;
    EXPECT_EQ(isSupportScanner(t.get()), 0);
    t->usb.intfClass[1] = kUSBClassVendor;
    EXPECT_EQ(isSupportScanner(t.get()), 1);
}
