// SPDX-License-Identifier: Apache-2.0
#include <qxnet/util.h>

#include "foundation/internal.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

using Mac = std::array<uint8_t, 6>;

// A separator of 0 lets the text use dashes. A group may have one digit, so "b" gives 0x0b, and in
// the third row parsing ends at the comma after the sixth group.
TEST(MacText, Parse) {
    struct Case {
        const char *text;
        char sep;
        bool valid;
        Mac bytes;
    } cases[] = {
        {"00:1E:8f:0a:b:C", ':', true, {0x00, 0x1e, 0x8f, 0x0a, 0x0b, 0x0c}},
        {"00-1e-8f-0a-0b-0c", 0, true, {0x00, 0x1e, 0x8f, 0x0a, 0x0b, 0x0c}},
        {"aa:bb:cc:dd:ee:ff,11:22:33:44:55:66", ':', true, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
        {"00:1e:8f:0a:0b", ':', false, {}},         // 5 groups
        {"00:1e:8f:0a:0b:0c:", ':', false, {}},     // separator last
        {"00:1e::0a:0b:0c", ':', false, {}},        // empty group
        {"00:1e:8f0:0a:0b:0c", ':', false, {}},     // 3 digits
        {"00:1e:8f:0a:0b:0c:0d", ':', false, {}},   // 7 groups
        {"00:1g:8f:0a:0b:0c", ':', false, {}},      // not hex
        {"00-1e-8f-0a-0b-0c", ':', false, {}},      // wrong separator
        {"", ':', false, {}},
    };
    for (const auto &c : cases) {
        Mac out;
        // The marker bytes would show a partial write: a rejected text must leave all six as they
        // were, even when its first groups were good.
        out.fill(0xEE);
        EXPECT_EQ(MACStrToAddress(c.text, out.data(), c.sep), c.valid) << c.text;
        if (c.valid)
            EXPECT_EQ(out, c.bytes) << c.text;
        else
            EXPECT_EQ(out, Mac({0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE})) << c.text;  // untouched
    }
}

TEST(MacText, ListToStruct) {
    uint8_t macs[4 * 6];
    // The marker makes the zeros expected in slots 2 and 3 below proof that the function clears
    // the slots it does not fill.
    std::memset(macs, 0xEE, sizeof macs);
    convMACAddressStrToStruct("00:11:22:33:44:55,66:77:88:99:aa:bb", macs, 4);
    EXPECT_EQ(macs[0], 0x00);
    EXPECT_EQ(macs[5], 0x55);
    EXPECT_EQ(macs[6], 0x66);
    EXPECT_EQ(macs[11], 0xbb);
    for (int i = 12; i < 24; ++i) EXPECT_EQ(macs[i], 0) << i;

    // An invalid or empty entry keeps its slot, zero; a trailing comma adds nothing.
    convMACAddressStrToStruct("bad,,00:11:22:33:44:55,", macs, 4);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(macs[i], 0) << i;
    // "bad" and the empty entry take slots 0 and 1, so the valid address lands in slot 2 and its
    // last byte is at 2 * 6 + 5 = 17.
    EXPECT_EQ(macs[17], 0x55);

    // Never more than the room given.
    uint8_t one[6 + 6] = {};
    // This is the first byte after the single slot; storing the second address would turn it into
    // 0x66.
    one[6] = 0x77;
    convMACAddressStrToStruct("00:11:22:33:44:55,66:77:88:99:aa:bb", one, 1);
    EXPECT_EQ(one[6], 0x77);
}

TEST(MacText, StructToList) {
    uint8_t macs[100 * 6] = {0x00, 0x1e, 0x8f, 0x0a, 0x0b, 0x0c};
    char text[64];
    // No count is passed, so the all-zero slots after the first address must add nothing to the
    // text.
    convMACAddressStructToStr(macs, text, sizeof text, false);
    EXPECT_STREQ(text, "00:1e:8f:0a:0b:0c");
    std::memcpy(macs + 6, "\x01\x02\x03\x04\x05\x06", 6);
    convMACAddressStructToStr(macs, text, sizeof text, true);
    EXPECT_STREQ(text, "00-1e-8f-0a-0b-0c,01-02-03-04-05-06");
    // The next entry would not fit: stop before it.
    char small[30];
    // Two addresses need 17 + 1 + 17 characters and a terminator, 36 bytes, so only the first goes
    // into 30.
    convMACAddressStructToStr(macs, small, sizeof small, false);
    EXPECT_STREQ(small, "00:1e:8f:0a:0b:0c");
    // The smallest room for one address: 17 characters and the terminator.
    char exact[18];
    convMACAddressStructToStr(macs, exact, sizeof exact, false);
    EXPECT_STREQ(exact, "00:1e:8f:0a:0b:0c");
}

TEST(MacText, ToStrAndShort) {
    const uint8_t mac[6] = {0xAB, 0x01, 0x02, 0x03, 0x04, 0xFF};
    char text[kMACStrSize];
    MACAddressToStr(mac, text, false);
    EXPECT_STREQ(text, "ab:01:02:03:04:ff");
    // Works in place, dropping the five separators: 17 characters become 12.
    convMACStrToShort(text);
    EXPECT_STREQ(text, "ab01020304ff");
    char shortText[] = "ab:01";
    convMACStrToShort(shortText);  // too short: left alone
    EXPECT_STREQ(shortText, "ab:01");
}

TEST(HexText, Conversions) {
    EXPECT_TRUE(IsHexString("0aF9"));
    EXPECT_FALSE(IsHexString(""));
    EXPECT_FALSE(IsHexString("0x1"));
    EXPECT_FALSE(IsHexString(nullptr));

    uint32_t v = 0;
    hexstringToNum("ff", &v);
    EXPECT_EQ(v, 0xFFu);
    hexstringToNum("123456789", &v);  // only 8 digits
    EXPECT_EQ(v, 0x12345678u);
    EXPECT_EQ(z_hexToNum('B'), 11);
    // There is no error result: a character that is not a hex digit gives its distance from '0',
    // here 74, so the input has to be checked beforehand.
    EXPECT_EQ(z_hexToNum('z'), uint8_t('z' - '0'));

    char hex[16];
    // The result counts the digits written, two for each character, without the terminator.
    EXPECT_EQ(ASCIIToHexString("Hi!", hex), 6);
    EXPECT_STREQ(hex, "486921");
    char back[8];
    EXPECT_EQ(HexToASCIIString("4869215", back), 3);  // odd digit ignored
    EXPECT_STREQ(back, "Hi!");
    char two[2];
    z_numToHexStr(0xA5, two);
    // The two digits come without a terminator, so the length must be given.
    EXPECT_EQ(std::string(two, 2), "a5");
}
