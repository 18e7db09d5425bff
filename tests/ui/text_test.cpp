// SPDX-License-Identifier: Apache-2.0
#include <qxnet/resources.h>
#include <qxnet/text.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

using qx::UTF8String;

// A lone E9 byte is not valid UTF-8, so the second string is flagged and its original bytes are
// kept beside the readable text. The length counts those bytes: 4, where the converted text has 5.
TEST(UTF8String, ValidAndSingleByteText) {
    auto utf8 = UTF8String::initWithCString("Caf\xC3\xA9");
    EXPECT_FALSE(utf8->fIsSystemEncording());
    EXPECT_EQ(utf8->description(), "Caf\xC3\xA9");

    auto latin = UTF8String::initWithCString("Caf\xE9");
    EXPECT_TRUE(latin->fIsSystemEncording());
    EXPECT_EQ(latin->description(), "Caf\xC3\xA9");  // shown as text
    char out[16];
    latin->getCString(out, sizeof out);
    EXPECT_STREQ(out, "Caf\xE9");  // given back as the bytes
    EXPECT_EQ(latin->length(), 4u);
    latin->setString("Other");
    latin->getCString(out, sizeof out);
    EXPECT_STREQ(out, "Caf\xE9");  // the kept bytes stay
}

TEST(UTF8String, BoundedCopyAndLength) {
    auto s = UTF8String::initWithCString("0123456789");
    char buf[12];
    std::memset(buf, 'x', sizeof buf);
    // The size includes the terminator: 10 gives nine characters and a zero, and 11 is the least
    // that holds all ten. Byte 10 must stay untouched after the first copy.
    s->getCString(buf, 10);
    EXPECT_STREQ(buf, "012345678");
    EXPECT_EQ(buf[10], 'x');
    s->getCString(buf, 11);
    EXPECT_STREQ(buf, "0123456789");
    // Length is in bytes, not characters: two characters of two bytes each.
    EXPECT_EQ(UTF8String::initWithCString("\xC3\xA9\xC3\xA9")->length(), 4u);
    auto none = UTF8String::initWithCString(nullptr);
    // Spoils the buffer first, so the empty result must come from a terminator really written.
    buf[0] = 'x';
    none->getCString(buf, sizeof buf);
    EXPECT_STREQ(buf, "");
}

TEST(UTF8TextField, ExchangesItsContents) {
    qx::UTF8TextField field;
    field.setDisplayedText("typed");
    auto s = field.fUTF8();  // never given one
    EXPECT_EQ(s->description(), "typed");
    field.setUTF8(UTF8String::initWithCString("HomeNet"));
    EXPECT_EQ(field.displayedText(), "HomeNet");
    field.setDisplayedText("Edited");
    EXPECT_EQ(field.fUTF8()->description(), "Edited");
}

TEST(LocalizedText, ProviderOverOwnTable) {
    EXPECT_EQ(qx::localizedString("Localize_WEP"), "WEP");
    EXPECT_EQ(qx::localizedString("Localize_NoSuchKey"), "");
    // Static because the provider is a plain function pointer and cannot capture; the text pointer
    // it returns must also remain valid after it has returned.
    static std::map<std::string, std::string> table = {{"Localize_WEP", "WEP"}};
    qxnet_set_localized_text_provider(
        [](const char *key, void *) -> const char * {
            auto it = table.find(key);
            return it == table.end() ? nullptr : it->second.c_str();
        },
        nullptr);
    EXPECT_EQ(qx::localizedString("Localize_WEP"), "WEP");
    EXPECT_EQ(qx::localizedString("Localize_None"), "None");  // the host has none: ours
    // This replaces the C provider installed above, since both calls set the same hook.
    qx::setLocalizedTextProvider([](std::string_view k) { return "<" + std::string(k) + ">"; });
    EXPECT_EQ(qx::localizedString("Localize_OK"), "<Localize_OK>");
    qxnet_set_localized_text_provider(nullptr, nullptr);
    EXPECT_EQ(qx::localizedString("Localize_OK"), "OK");
}
