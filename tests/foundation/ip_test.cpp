// SPDX-License-Identifier: Apache-2.0
#include <qxnet/status.h>
#include <qxnet/util.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(IPv4Text, ParseAndFormat) {
    struct Case {
        const char *text;
        int32_t status;
        uint32_t address;
    } cases[] = {
        {"192.168.1.20", 0, 0xC0A80114},
        {"0.0.0.0", 0, 0},
        {"255.255.255.255", 0, 0xFFFFFFFF},
        {"192.168.1", kStatusBadIPString, 0},
        {"256.1.1.1", kStatusBadIPString, 0},
        {"1.2.3.4 ", kStatusBadIPString, 0},
        {"", kStatusBadIPString, 0},
    };
    for (const auto &c : cases) {
        // A non-zero start shows that a failed parse writes 0 and does not just leave the variable
        // alone.
        uint32_t a = 0x12345678;
        EXPECT_EQ(ubInetStringToHost(c.text, &a), c.status) << c.text;
        EXPECT_EQ(a, c.address) << c.text;
        EXPECT_EQ(IsValidIPAddress(c.text), c.status == 0) << c.text;
    }
    EXPECT_EQ(ubInetStringToHost(nullptr, nullptr), kStatusArgErr);
    char text[kIPStrSize];
    ubInetHostToString(0xFFFFFFFF, text);
    EXPECT_STREQ(text, "255.255.255.255");
    IPAddressToIPStr(0x0A000001, text);
    EXPECT_STREQ(text, "10.0.0.1");
}

TEST(IPv4Text, Ranges) {
    char text[kIPRangeStrSize];
    // With both ends zero there is nothing to print, and the caller's buffer must keep its old
    // text.
    std::strcpy(text, "keep");
    IPAddressRangeToStr(0, 0, text);
    EXPECT_STREQ(text, "keep");
    // Equal ends give a single address, and a zero start gives just the end.
    IPAddressRangeToStr(0x0A000001, 0x0A000001, text);
    EXPECT_STREQ(text, "10.0.0.1");
    IPAddressRangeToStr(0x0A000001, 0x0A0000FF, text);
    EXPECT_STREQ(text, "10.0.0.1-10.0.0.255");
    IPAddressRangeToStr(0, 0x0A0000FF, text);
    EXPECT_STREQ(text, "10.0.0.255");
    // The ends are not put in order: a start above the end is printed as it stands.
    IPAddressRangeToStr(0xFFFFFFFF, 0xFFFFFFFE, text);
    EXPECT_STREQ(text, "255.255.255.255-255.255.255.254");

    struct Case {
        const char *text;
        uint32_t from, to;
    } cases[] = {
        {"10.0.0.1-10.0.0.9", 0x0A000001, 0x0A000009},
        {"10.0.0.1", 0x0A000001, 0x0A000001},
        {"-10.0.0.1", 0, 0},  // a leading '-' is part of the one address, which is invalid
        {"10.0.0.1-", 0x0A000001, 0},
        {"10.0.0.1-10.0.0.9-3", 0x0A000001, 0},
        {"x-y", 0, 0},
        {"1234567890123456789012345678901234-10.0.0.9", 0, 0x0A000009},
    };
    for (const auto &c : cases) {
        // Neither end is expected to be 7, so a variable left unwritten is noticed.
        uint32_t from = 7, to = 7;
        StrToIPAddressRange(c.text, &from, &to);
        EXPECT_EQ(from, c.from) << c.text;
        EXPECT_EQ(to, c.to) << c.text;
    }
}

TEST(IPv4Text, NumbersAndFirstByte) {
    // Only the first four characters count: "12345" gives 1234, while "12a45" fails because its
    // letter is among them. A leading zero does not mean octal, so "0192" is 192.
    struct NumCase {
        const char *text;
        int32_t status;
        uint32_t value;
    } nums[] = {{"12345", 0, 1234}, {"1a", kStatusArgErr, 0}, {"", kStatusArgErr, 0},
                {"7", 0, 7},        {"0192", 0, 192},       {"12a45", kStatusArgErr, 0}};
    for (const auto &c : nums) {
        uint32_t v = 99;
        EXPECT_EQ(strToNum(c.text, &v), c.status) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    // The number must be closed by a period, so "192." works and "192" does not. The four-digit
    // limit applies here too: "12345678." gives 1234, which shows that the result is not held to
    // 255.
    struct FirstCase {
        const char *text;
        int32_t status;
        uint32_t first;
    } firsts[] = {{"192.", 0, 192},          {"192", kStatusArgErr, 0}, {"10.0.0.1", 0, 10},
                  {".1", kStatusArgErr, 0},  {"ab.", kStatusArgErr, 0}, {"12345678.", 0, 1234}};
    for (const auto &c : firsts) {
        uint32_t f = 99;
        EXPECT_EQ(getFirstByteOfIPAddress(c.text, &f), c.status) << c.text;
        EXPECT_EQ(f, c.first) << c.text;
    }
}

TEST(IPv4Text, Validity) {
    // Refused are 0, 127 and 224, with 223 just below that limit accepted; the second function
    // differs in letting 0 through.
    EXPECT_FALSE(IsValidFirstByteOfIP(0));
    EXPECT_FALSE(IsValidFirstByteOfIP(127));
    EXPECT_FALSE(IsValidFirstByteOfIP(224));
    EXPECT_TRUE(IsValidFirstByteOfIP(223));
    EXPECT_TRUE(IsValidFirstByteOfIP2(0));
    EXPECT_FALSE(IsValidFirstByteOfIP2(127));
    EXPECT_FALSE(IsValidIPAndSubnet(0xC0A80100, 0xFFFFFF00));  // host part zero
    EXPECT_FALSE(IsValidIPAndSubnet(0x000000FF, 0xFFFFFF00));  // network part zero
    // The mask splits this into network 0xC0A80100 and host 0x14, and neither part is zero.
    EXPECT_TRUE(IsValidIPAndSubnet(0xC0A80114, 0xFFFFFF00));
    // An array and not a literal, because the periods are removed in place; 11 characters less 3
    // periods gives the returned 8.
    char t[] = "192.168.1.1";
    EXPECT_EQ(removePeriod(t), 8);
    EXPECT_STREQ(t, "19216811");
}
