// SPDX-License-Identifier: Apache-2.0
// The library's own texts come through gettext: a catalogue of domain
// "qxnet" for the user's language translates them. The test makes a German
// locale and catalogue of its own in a temporary folder.
#include <qxnet/resources.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <string>

TEST(LocalizedText, OwnTextsAreTranslatedByTheCatalogue) {
    char tmpl[] = "/tmp/qxnet-locale-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    const std::string dir = tmpl;
    if (std::system(("localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "localedef cannot make de_DE.UTF-8";
    std::ofstream(dir + "/de.po") << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                                     "msgid \"Communication error\"\nmsgstr \"Kommunikationsfehler\"\n";
    ASSERT_EQ(std::system(("mkdir -p " + dir + "/cat/de/LC_MESSAGES && msgfmt -o " + dir +
                           "/cat/de/LC_MESSAGES/qxnet.mo " + dir + "/de.po")
                              .c_str()),
              0);
    setenv("LOCPATH", dir.c_str(), 1);
    setenv("QXNET_LOCALEDIR", (dir + "/cat").c_str(), 1);
    unsetenv("LANGUAGE");
    ASSERT_TRUE(std::setlocale(LC_ALL, "de_DE.UTF-8"));

    EXPECT_EQ(qx::localizedString("LocalizeComErr"), "Kommunikationsfehler");
    EXPECT_EQ(qx::localizedString("Localize_OK"), "OK") << "untranslated: the English text";
    EXPECT_EQ(qx::englishString("LocalizeComErr"), "Communication error");
    qx::setLocalizedTextProvider([](std::string_view) { return std::string("host"); });
    EXPECT_EQ(qx::localizedString("LocalizeComErr"), "host") << "the host's provider comes first";
    qx::setLocalizedTextProvider(nullptr);

    std::setlocale(LC_ALL, "C");
    std::system(("rm -rf '" + dir + "'").c_str());
}
