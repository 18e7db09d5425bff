// Text from printers and networks as the cableless commands show it.
#include "cmd_cableless.h"

#include <gtest/gtest.h>

TEST(CablelessText, ControlCharactersAndInvalidUTF8AreEscaped) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"HomeNet", "HomeNet"},
        {"caf\xc3\xa9 \xf0\x9f\x96\xa8", "caf\xc3\xa9 \xf0\x9f\x96\xa8"},  // UTF-8 stays
        {"\x1b[31mred\x7f\n", "\\x1B[31mred\\x7F\\x0A"},
        {"a\\b", "a\\x5Cb"},
        {"\xff\xfe", "\\xFF\\xFE"},
        {"\xc0\xaf", "\\xC0\\xAF"},           // overlong
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // a surrogate
        {"\xe2\x82", "\\xE2\\x82"},           // cut short
    };
    for (const auto &c : cases) EXPECT_EQ(qxcli::printable(c.in), c.out) << c.in;
}
