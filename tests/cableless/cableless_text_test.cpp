// SPDX-License-Identifier: Apache-2.0
// Text from printers and networks as the cableless commands show it: the
// library's one safe-text rule.
#include <qxnet/text.hpp>

#include <gtest/gtest.h>

TEST(CablelessText, ControlCharactersAndInvalidUTF8AreEscaped) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"HomeNet", "HomeNet"},
        {"caf\xc3\xa9 \xf0\x9f\x96\xa8", "caf\xc3\xa9 \xf0\x9f\x96\xa8"},  // UTF-8 stays
        {"\x1b[31mred\x7f\n", "\\x1b[31mred\\x7f\\n"},
        {"a\\b", "a\\\\b"},
        {"\xff\xfe", "\\xff\\xfe"},
        {"\xc0\xaf", "\\xc0\\xaf"},           // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
        {"\xe2\x82", "\\xe2\\x82"},           // cut short
    };
    for (const auto &c : cases) EXPECT_EQ(qx::safeText(c.in), c.out) << c.in;
}
