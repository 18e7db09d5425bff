// SPDX-License-Identifier: Apache-2.0
#include <qxnet/util.h>

#include "foundation/log.h"

#include <gtest/gtest.h>

#include <string>

// Captures stderr around calls to the debug log and checks what it wrote, first with the switch
// off, then on. The switch is global, so the test turns it off again at the end. The second test
// needs no capture: it compares whole documents before and after masking.
TEST(DebugLog, SilentByDefaultAndSwitchable) {
    qxnet_set_debug(0);
    testing::internal::CaptureStderr();
    qx::log::msg(">> Quiet");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    qxnet_set_debug(1);
    testing::internal::CaptureStderr();
    {
        // The inner block ends the scope before the captured text is fetched, so its closing "<<"
        // line is in the capture.
        qx::log::Scope scope("TMLXInit");
        qx::log::num("status", 10004);
        qx::log::secret("psk", "hunter22");
        qx::log::err("TMLXInit", 10004);
        const uint8_t bytes[] = {1, 2, 3};
        qx::log::dump("reply", bytes, sizeof bytes);
    }
    std::string out = testing::internal::GetCapturedStderr();
    qxnet_set_debug(0);
    EXPECT_NE(out.find(">> TMLXInit"), std::string::npos);
    EXPECT_NE(out.find("<< TMLXInit"), std::string::npos);
    EXPECT_NE(out.find("status = 10004"), std::string::npos);
    EXPECT_NE(out.find("err of TMLXInit (10004)"), std::string::npos);
    EXPECT_NE(out.find("010203"), std::string::npos);
    EXPECT_EQ(out.find("hunter22"), std::string::npos);
    EXPECT_NE(out.find("psk = ********"), std::string::npos);
}

// A masked value becomes eight stars whether it had 12 characters or 2, so its length does not
// show. An empty value stays empty, and a value with no closing tag is masked to the end.
TEST(DebugLog, MaskDocument) {
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"<ssid>4142</ssid><wpa_psk>736563726574</wpa_psk>",
         "<ssid>4142</ssid><wpa_psk>********</wpa_psk>"},
        {"<pswd><![CDATA[a<b]]></pswd><adminid>root</adminid>",
         "<pswd>********</pswd><adminid>root</adminid>"},
        {"<wep1x>00</wep1x><wep1/>", "<wep1x>********</wep1x><wep1/>"},
        {"<wpa_psk></wpa_psk>", "<wpa_psk></wpa_psk>"},
        {"<wpa_pskx>unterminated", "<wpa_pskx>********"},
        {"<pswd", "<pswd"},
    };
    for (const auto &c : cases) EXPECT_EQ(qx::log::maskDocument(c.in), c.out) << c.in;
}
