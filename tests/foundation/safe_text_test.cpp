// SPDX-License-Identifier: Apache-2.0
// The safe-text rule of every text output, and the debug log that uses it.
#include <qxnet/text.hpp>
#include <qxnet/util.h>

#include "foundation/log.h"

#include <gtest/gtest.h>

#include <string>

TEST(SafeText, EscapesWhatATerminalWouldActOn) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"QX 1000", "QX 1000"},
        {"caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x96\xa8", "caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x96\xa8"},  // UTF-8 kept
        {"\x1b[2J", "\\x1b[2J"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::string("nul\0bel\x07" "del\x7f", 12), "nul\\x00bel\\x07del\\x7f"},
        {"\xc2\x9b" "31m", "\\u009b31m"},                  // C1 control (CSI)
        {"caf\xe2\x80\xae" "etterp", "caf\\u202eetterp"},  // right-to-left override
        {"\xff\xfe", "\\xff\\xfe"},                        // not UTF-8
        {"\xc3", "\\xc3"},                                 // cut sequence
        {"\xc0\xaf", "\\xc0\\xaf"},                        // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},               // surrogate
        {"back\\slash", "back\\\\slash"},
    };
    for (const auto &c : cases) EXPECT_EQ(qx::safeText(c.in), c.out) << c.in;
    // The flag keeps newline and tab, but a carriage return is still escaped.
    EXPECT_EQ(qx::safeText("<a>\n\t<b>\x1b</b>\r\n", kSafeTextKeepLines), "<a>\n\t<b>\\x1b</b>\\r\n");
}

TEST(SafeText, CFormCutsAtAWholeEscape) {
    const char text[] = "ab\x1b" "cd";
    char out[8];
    // The result is the full length without the terminator, 2 + 4 + 2 = 8, even though only 7
    // characters fit.
    EXPECT_EQ(qxnet_safe_text(text, 5, out, sizeof out, 0), 8u);
    EXPECT_STREQ(out, "ab\\x1bc");
    char small[5];
    EXPECT_EQ(qxnet_safe_text(text, 5, small, sizeof small, 0), 8u);
    EXPECT_STREQ(small, "ab") << "the escape does not fit whole";
    EXPECT_EQ(qxnet_safe_text(text, 5, nullptr, 0, 0), 8u) << "the length alone";
}

TEST(SafeText, DebugLogLinesAreSafe) {
    qxnet_set_debug(1);
    testing::internal::CaptureStderr();
    qx::log::str("PrinterName", "QX\x1b]0;owned\x07\nfake line\xff");
    qx::log::obj("ssid", "\xc2\x9bx");
    std::string out = testing::internal::GetCapturedStderr();
    qxnet_set_debug(0);
    EXPECT_NE(out.find("PrinterName = QX\\x1b]0;owned\\x07\\nfake line\\xff\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ssid: \\u009bx\n"), std::string::npos) << out;
    // The newline inside the first value is escaped, so a value cannot start a line of its own.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << "one line each";
}
