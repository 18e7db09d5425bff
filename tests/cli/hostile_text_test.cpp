// SPDX-License-Identifier: Apache-2.0
// Texts from a printer with terminal escapes, line breaks, bidirectional
// controls and bytes that are not UTF-8 (model, serial, SSIDs), against the
// qxnet binary (simulated printer on 127.0.111.2): text output and the debug
// log show them escaped, JSON carries them as they are.
#include "cli/cli_run.h"

#include <gtest/gtest.h>

using namespace qxclitest;

namespace {

// Feeds text with control sequences through a simulated printer and checks what qxnet prints of
// it. The model, serial number and access points come from the simulator's configuration, while
// the SSID is written by the first test with `set` and then read back. `terminalSafe` judges the
// text output and the debug log, and exact searches confirm the escaped spelling. The JSON test
// expects the parsed model to equal the original bytes.
const char kModel[] = "QX\x1b[2J 1000\nfake: line";
const char kSSID[] = "\x1b[2Jnet\xff";  // set by the host, shown as the printer reports it

// Nothing a terminal would act on: only printable UTF-8 and line ends.
::testing::AssertionResult terminalSafe(const std::string &text) {
    // Read as unsigned, because with a signed char the bytes from 0x80 up would be negative and
    // count as below 0x20.
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = p[i];
        // The control characters U+0080 to U+009F take two bytes in UTF-8, C2 followed by 80 to
        // 9F. The length check keeps the look at the next byte inside the text.
        bool c1 = c == 0xC2 && i + 1 < text.size() && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F;
        // The newline is the one control character let through, so even a tab fails. 0xFF does not
        // occur in valid UTF-8.
        if ((c < 0x20 && c != '\n') || c == 0x7F || c == 0xFF || c1)
            return ::testing::AssertionFailure() << "byte " << int(c) << " at " << i << " in:\n" << text;
    }
    // These three bytes are U+202E, which reverses the direction of the text that follows.
    if (text.find("\xe2\x80\xae") != std::string::npos) return ::testing::AssertionFailure() << "a bidi override";
    return ::testing::AssertionSuccess();
}

class CliHostileText : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // `dump()` throws on text that is not UTF-8, so the strings here are valid and the 0xFF
        // byte comes in through `set` instead. One SSID literal is split in two because the hex
        // escape would otherwise take in the following letter e.
        json config = {{"scanMs", 200},
                       {"printers",
                        {{{"address", "127.0.111.2"},
                          {"model", kModel},
                          {"serial", "SN\x1b[5mX\x07"},
                          {"nics", {{{"wireless", true}, {"mac", "02:51:58:00:11:02"}, {"ip", "127.0.111.2"}}}},
                          {"accessPoints",
                           {{{"ssid", "caf\xe2\x80\xae" "etterp"}, {"channel", 1}, {"signal", 60}, {"security", "wpa2"}},
                            {{"ssid", "\x1b[31mred\xc2\x9b"}, {"channel", 6}, {"signal", 40}, {"security", "none"}}}}}}}};
        sim_ = new qxtest::SimProcess;
        ok_ = startSimulator(*sim_, config.dump());
    }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(ok_); }

    static inline qxtest::SimProcess *sim_ = nullptr;
    static inline bool ok_ = false;
};

TEST_F(CliHostileText, TablesAndTheDebugLogShowItEscaped) {
    Result d = qxnet({"--debug", "discover", "--host", "127.0.111.2"});
    ASSERT_EQ(d.exit, 0) << d.err;
    EXPECT_TRUE(terminalSafe(d.out));
    EXPECT_TRUE(terminalSafe(d.err)) << "the debug log";
    // The expected text has a real backslash followed by x1b or n, not the control characters
    // themselves.
    EXPECT_NE(d.out.find("QX\\x1b[2J 1000\\nfake: line"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("serial SN\\x1b[5mX\\x07"), std::string::npos) << d.out;
    // The model contains a newline; printed raw, it would add a second line that looks like output
    // of its own.
    EXPECT_EQ(std::count(d.out.begin(), d.out.end(), '\n'), 1) << "one printer, one line";

    Result set = qxnet({"set", "127.0.111.2", std::string("wireless.ssid=") + kSSID});
    ASSERT_EQ(set.exit, 0) << set.err;
    EXPECT_TRUE(terminalSafe(set.out));
    for (const auto &args : {std::vector<std::string>{"show", "127.0.111.2", "--capabilities"},
                             std::vector<std::string>{"show", "127.0.111.2", "--raw"}}) {
        Result show = qxnet(args);
        ASSERT_EQ(show.exit, 0) << show.err;
        EXPECT_TRUE(terminalSafe(show.out));
    }
    Result show = qxnet({"show", "127.0.111.2"});
    EXPECT_NE(show.out.find("127.0.111.2  QX\\x1b[2J 1000\\nfake: line  (Vorel)"), std::string::npos) << show.out;
    // A byte that is not UTF-8 is shown as \xff, by its value.
    EXPECT_NE(show.out.find("\\x1b[2Jnet\\xff"), std::string::npos) << show.out;

    Result aps = qxnet({"ap-search", "127.0.111.2"});
    ASSERT_EQ(aps.exit, 0) << aps.err;
    EXPECT_TRUE(terminalSafe(aps.out));
    EXPECT_NE(aps.out.find("caf\\u202eetterp"), std::string::npos) << aps.out;
    EXPECT_NE(aps.out.find("\\x1b[31mred\\u009b"), std::string::npos) << aps.out;
}

TEST_F(CliHostileText, JsonCarriesTheTextsAsTheyAre) {
    Result d = qxnet({"--json", "discover", "--host", "127.0.111.2"});
    ASSERT_EQ(d.exit, 0) << d.err;
    // Checked on the raw output, before parsing turns the JSON escapes back into control
    // characters.
    EXPECT_TRUE(terminalSafe(d.out)) << "JSON escapes them itself";
    json doc = d.doc();
    ASSERT_EQ(doc["printers"].size(), 1u);
    EXPECT_EQ(doc["printers"][0]["model"], kModel);
}

}  // namespace
