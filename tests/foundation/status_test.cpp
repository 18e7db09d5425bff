// SPDX-License-Identifier: Apache-2.0
#include <qxnet/status.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Checks the lookups from status codes to text: a fixed table of error strings copied into a
// buffer, then the names and meanings returned as pointers. Codes without an entry have defined
// results, an empty string in the first case and a fallback name in the second.
TEST(Status, ErrorStringTable) {
    struct Case {
        int32_t code;
        const char *text;
    } cases[] = {
        {10001, "Not support"},        {10002, "Param error"},     {10003, "Reject"},
        {10004, "Timeout error"},      {10010, "Bad data"},        {10011, "Disconnected error"},
        {10012, "No memory error"},    {10013, "Device not found"}, {10014, "Device not open"},
        {10101, "Already open"},       {12001, "Broken"},          {13011, ""},
        {0, ""},                       {-5, ""},                   {99999, ""},
    };
    for (const auto &c : cases) {
        char text[kTMLXErrorStringSize];
        // With no terminator in the buffer beforehand, the rows that expect "" pass only if the
        // function writes one.
        std::memset(text, 'x', sizeof text);
        TMLX_TMLXErrorString(c.code, text);
        EXPECT_STREQ(text, c.text) << c.code;
    }
}

TEST(Status, EveryCodeHasNameAndMeaning) {
    // The list is kept by hand, so a new status code is checked only once it is added here.
    const int32_t codes[] = {-2,    -3,    -4,    -5,    -6,    -7,    -8,    -9,    -10,
                             -50,   -3150, -3162, 10001, 10002, 10003, 10004, 10010, 10011,
                             10012, 10013, 10014, 10015, 10016, 10101, 11001, 11002, 12001, 12010,
                             13006, 13007, 13008, 13009, 13010, 13011, 13012, 13101, 13102,
                             13103, 15000, 16000, 18000};
    for (int32_t c : codes) {
        EXPECT_STRNE(qxnet_status_name(c), "kStatusUnknown") << c;
        EXPECT_STRNE(qxnet_status_meaning(c), "unknown status") << c;
    }
    EXPECT_STREQ(qxnet_status_name(13011), "kStatusAlreadyUsed");
    EXPECT_STREQ(qxnet_status_name(424242), "kStatusUnknown");
    // Wrapped libusb errors share one name.
    EXPECT_STREQ(qxnet_status_name(QXNET_LIBUSB_STATUS(-1)), "kStatusLibUSB");
}
