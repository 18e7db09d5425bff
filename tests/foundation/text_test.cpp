// SPDX-License-Identifier: Apache-2.0
#include <qxnet/status.h>
#include <qxnet/util.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/time.h>

// Checks small text and number helpers against values worked out by hand: UTF-16, letter case,
// server names, the SSID list, size and dump text, and time. The tests share no data. Several fill
// the output with a marker or offer too little room, so that a write beyond the given size shows.
TEST(Utf16, MakeUnicodeBoundsAndTerminator) {
    uint16_t out[4];
    std::memset(out, 0xFF, sizeof out);
    // The size is in bytes: 8 bytes hold four units, which "abcd" uses up.
    makeUnicode("abcdef", out, sizeof out);  // fills the room, no terminator
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(out[3], 'd');
    uint16_t guard[6];
    std::memset(guard, 0xFF, sizeof guard);
    // Eight bytes are four of the six units, so guard[4] is the first one outside.
    makeUnicode("ab", guard, 4 * 2);
    EXPECT_EQ(guard[2], 0);
    EXPECT_EQ(guard[4], 0xFFFF);  // beyond the size: untouched
    makeUnicode("\xC3\xA9t\xC3\xA9", guard, 4 * 2);  // "été"
    EXPECT_EQ(guard[0], 0xE9);
    EXPECT_EQ(guard[1], 't');
}

TEST(Utf16, RoundTripAndErrors) {
    const char *text = "Caf\xC3\xA9 \xF0\x9F\x96\xA8";  // "Café 🖨"
    uint16_t units[32];
    uint32_t n = 0;
    ASSERT_EQ(cstrToUniCode(text, units, &n), 0);
    EXPECT_EQ(n, 7u);  // 5 BMP units and a surrogate pair
    char back[32];
    ASSERT_EQ(uniCodeToCstr(units, n, back, sizeof back), 0);
    EXPECT_STREQ(back, text);
    EXPECT_EQ(cstrToUniCode("\xFF\xFE", units, &n), kStatusArgErr);
    uint16_t lone = 0xD800;
    EXPECT_EQ(uniCodeToCstr(&lone, 1, back, sizeof back), kStatusArgErr);
    char tiny[4];
    EXPECT_EQ(uniCodeToCstr(units, n, tiny, sizeof tiny), kStatusArgErr);  // does not fit
}

TEST(Utf16, StringOps) {
    uint16_t a[16] = {'a', 'b', 0};
    const uint16_t b[] = {'c', 0};
    unicat(a, b);
    EXPECT_EQ(unilen(a), 3u);
    uint16_t c[16];
    unicpy(c, a);
    EXPECT_EQ(c[2], 'c');
    EXPECT_EQ(c[3], 0);
    uniNtoB(c);
    // On a little-endian host 'a' is 0x0061, and its big-endian form reads as 0x6100.
    EXPECT_EQ(c[0], 0x6100);
    uniBtoN(c);
    EXPECT_EQ(c[0], 'a');
}

TEST(Case, Conversions) {
    EXPECT_EQ(largeToSmall('Q'), 'q');
    EXPECT_EQ(largeToSmall('1'), '1');
    EXPECT_EQ(smallToLarge('z'), 'Z');
    char t[] = "Ab-Cd\xC3\x89";
    // The result is the length in bytes: five ASCII characters and the two bytes of one accented
    // letter, which stays as it is because only ASCII letters change.
    EXPECT_EQ(largeToSmallStr(t), 7);
    EXPECT_STREQ(t, "ab-cd\xC3\x89");
    EXPECT_EQ(smallToLargeStr(t), 7);
    EXPECT_STREQ(t, "AB-CD\xC3\x89");
}

TEST(SmbName, FromMacTexts) {
    char name[kSMBNameSize];
    // The name joins the last three groups of both addresses without separators.
    smbMakeServerName("00:11:22:33:44:55", "aa:bb:cc:dd:ee:ff", name);
    EXPECT_STREQ(name, "334455ddeeff");
    smbMakeServerName(nullptr, "aa:bb:cc:dd:ee:ff", name);
    // A null or incomplete address gives six zeros for its half, so the name has 12 digits either
    // way.
    EXPECT_STREQ(name, "000000ddeeff");
    smbMakeServerName("00:11", nullptr, name);
    EXPECT_STREQ(name, "000000000000");
    EXPECT_EQ(smbIsMounted(name), 0);
    EXPECT_EQ(smbMount(name), 0);
}

TEST(SsidList, AppendMatchCountIndex) {
    char *list = nullptr;
    uint32_t size = 0;
    // Starts as true so that the first check proves the function sets it.
    bool present = true;
    // The list may move when it grows, so the returned pointer replaces the old one.
    list = appendSSID(list, &size, "HomeNet", &present);
    EXPECT_FALSE(present);
    list = appendSSID(list, &size, "Office", &present);
    EXPECT_FALSE(present);
    // Entries lie one after another with their terminators: 7 + 1 for "HomeNet" and 6 + 1 for
    // "Office".
    EXPECT_EQ(size, 15u);
    char *same = appendSSID(list, &size, "HomeNet", &present);
    EXPECT_TRUE(present);
    EXPECT_EQ(same, list);
    EXPECT_EQ(size, 15u);

    EXPECT_TRUE(matchSSID(list, size, "Office"));
    EXPECT_FALSE(matchSSID(list, size, "Home"));      // exact only
    EXPECT_FALSE(matchSSID(list, size, "HomeNetX"));
    EXPECT_EQ(countOfSSID(list, size), 2);
    EXPECT_STREQ(getSSIDByIndex(list, size, 1), "Office");
    EXPECT_EQ(getSSIDByIndex(list, size, 2), nullptr);
    EXPECT_EQ(getSSIDByIndex(list, size, -1), nullptr);
    EXPECT_EQ(countOfSSID(list, 0), 0);
    EXPECT_EQ(getSSIDByIndex(nullptr, 0, 0), nullptr);
    // A size that cuts the last entry: no read beyond it.
    EXPECT_FALSE(matchSSID(list, 10, "Office"));
    // The caller owns the list and releases it here, once, after the last lookup.
    disposeSSIDList(list);
}

TEST(Numbers, MegaByteText) {
    // The size text of 1 MiB + 50 KiB is "1.048": the thousandths are
    // truncated, never rounded.
    struct Case {
        uint64_t bytes;
        const char *text;
    } cases[] = {{0, "0"},           {1023, "0"},           {1048576, "1.0"},
                 {1572864, "1.5"},   {512000, "0.488"},     {1048576 + 51200, "1.048"},
                 {1024, "0"},         {2048, "0.001"},      {10 * 1048576, "10.0"}, {1048576 + 102400, "1.097"}};
    // Trailing zeros are dropped down to one decimal, as in "1.5" and "1.0". Below a thousandth
    // the text is a plain "0": 1024 bytes are 0.00097, while 2048 are 0.00195 and give "0.001".
    for (const auto &c : cases) {
        uint8_t out[32] = {};
        make_mega_byte_string(c.bytes, out, sizeof out);
        // The first byte holds the length and the text follows it, so the string is built from
        // both.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 1), out[0]), c.text) << c.bytes;
    }
    uint8_t small[3] = {0, 0, 0x77};
    // Two bytes hold the length and one character, so "1.0" is cut to "1" and the length says 1.
    make_mega_byte_string(1048576, small, 2);
    EXPECT_EQ(small[0], 1);
    EXPECT_EQ(small[1], '1');
    EXPECT_EQ(small[2], 0x77);
}

TEST(Numbers, PlatformNumber) {
    uint8_t one = 0xFF;
    uint16_t two = 0xFFFF;
    uint64_t eight = 0x1122334455667788ull;
    qxNumber n1{&one, 1}, n2{&two, 2}, n8{&eight, 8}, bad{&eight, 3};
    EXPECT_EQ(getCFNumberVal(&n1), 0xFFu);
    EXPECT_EQ(getCFNumberVal(&n2), 0xFFFFu);
    EXPECT_EQ(getCFNumberVal(&n8), eight);
    // A size of 3 is no supported width and gives 0, which callers cannot tell from a stored zero.
    EXPECT_EQ(getCFNumberVal(&bad), 0u);
    EXPECT_EQ(getCFNumberVal(nullptr), 0u);
}

TEST(DumpLine, FullAndShortLines) {
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = uint8_t('A' + i);
    // These two bytes are not printable ASCII, so the comment column shows spaces for them.
    bytes[3] = 0x05;
    bytes[4] = 0x80;
    char out[kDumpLineSize];
    create16ByteDumpString(bytes, 16, 0x20, out);
    EXPECT_STREQ(out,
                 "  0x00000020 [00000032]     41424305 80464748 494a4b4c 4d4e4f50"
                 " /* ABC  FGHIJKLMNOP */");
    create16ByteDumpString(bytes, 16, 0x20, out);
    std::string full = out;
    create16ByteDumpString(bytes, 5, 0, out);
    std::string part = out;
    // 28 characters come before the hex digits; four bytes, a space and the fifth byte add 11,
    // which makes 39.
    EXPECT_EQ(part.substr(0, 27 + 12), "  0x00000000 [00000000]     41424305 80");
    // Short lines keep the comment column where a full line has it.
    EXPECT_EQ(part.find(" /* "), full.find(" /* "));
}

TEST(Time, DateTextAndDuration) {
    char out[kDateTimeStrSize];
    getCurDateTimeString(out);
    int year, day, h, m, s;
    char mon[4];
    ASSERT_EQ(std::sscanf(out, "%d/%3s/%d %d:%d:%d", &year, mon, &day, &h, &m, &s), 6) << out;
    EXPECT_GE(year, 2024);
    EXPECT_NE(std::string("JanFebMarAprMayJunJulAugSepOctNovDec").find(mon), std::string::npos);
    timeval now{};
    gettimeofday(&now, nullptr);
    EXPECT_LT(durationMSec(now.tv_sec, now.tv_usec), 60000u);
    // The arguments are the start time. There is only a lower bound, since a slow run may take
    // longer.
    EXPECT_GE(durationMSec(now.tv_sec - 2, now.tv_usec), 2000u);
}
