// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "diff_util.h"

using qxtest::Trace;

namespace {

// Runs short tagged documents through the reader and checks the events, positions and result codes
// that come back. Table and size tests go through events(), which flattens a recorded trace into
// one comparable line of text. Other tests call parseAll or the scanner primitives directly, where
// the order matters: scanInit opens the state the primitives need and scanTerm closes it. The last
// test feeds random documents to two scanners and compares their whole traces.
struct Events {
    std::string text;  // "S:a C0:1 E:a" style
    int32_t result;
};

// A size of 0 stands for the whole string plus its terminating NUL, so "<a/>" is read with size 5.
// Pass doc.size() to keep the NUL out of the reader's range.
Events events(const std::string &doc, uint64_t size = 0) {
    Trace t = qxtest::readerTrace(doc.data(), size ? size : doc.size() + 1);
    Events e{"", t.result};
    for (auto &ev : t.events) {
        if (ev.kind == 'D') continue;
        if (!e.text.empty()) e.text += ' ';
        // A negative offset means the event carries no text position, as for an empty CDATA
        // section, which prints as "C1:(null)".
        std::string s = ev.offset >= 0 ? doc.substr(size_t(ev.offset), size_t(ev.length)) : "(null)";
        if (ev.kind == 'C') e.text += "C" + std::to_string(ev.cdata) + ":" + s;
        else e.text += std::string(1, ev.kind) + ":" + s;
    }
    return e;
}

TEST(Reader, EventsOfTheAcceptedGrammar) {
    // A failing document still lists the events delivered before the error: "<a>x>y</a>" yields
    // "S:a C0:x" and then the syntax error.
    struct Case {
        const char *doc;
        const char *events;
        int32_t result;
    } cases[] = {
        {"<a>1</a>", "S:a C0:1 E:a", 0},
        {"<a/>", "S:a E:a", 0},
        {"<ID><![CDATA[wireless0]]></ID>", "S:ID C1:wireless0 E:ID", 0},
        {"<a><![CDATA[]]></a>", "S:a C1:(null) E:a", 0},
        {"<a><![CDATA[/>-->x]]></a>", "S:a C1:/>-->x E:a", 0},
        {"<a x=\"1\">", "", kTagDocSyntaxErr},
        {"<a></b>", "S:a E:b", 0},  // names are the tracker's business
        {"< a >x y </ a >", "S:a C0:x y  E:a", 0},
        {"<a/><!-- c --><b/>", "S:a E:a S:b E:b", 0},
        {"<a/><?pi x?><b/>", "S:a E:a S:b E:b", 0},
        {"<a/><!DOCTYPE a><b/>", "S:a E:a S:b E:b", 0},
        {"<a>x</a><!--1--><!--2--><b/>", "S:a C0:x E:a S:b E:b", 0},
        {"<a>\xC3</a>", "S:a", kTagDocBadChar},
        {"<a>x>y</a>", "S:a C0:x", kTagDocSyntaxErr},
        {"<a>]]></a>", "S:a", kTagDocSyntaxErr},
        {"<a><![CDATA[x", "S:a", kTagDocSyntaxErr},  // the NUL comes before "]]>"
        {"<!-- open", "", 0},                         // a comment cut by the NUL ends the document
    };
    for (const Case &c : cases) {
        Events e = events(c.doc);
        EXPECT_EQ(e.text, c.events) << c.doc;
        EXPECT_EQ(e.result, c.result) << c.doc;
    }
}

TEST(Reader, BufferWithoutNulEndsAtItsSize) {
    std::string doc = "<a>1</a>";
    Events e = events(doc, doc.size());
    EXPECT_EQ(e.text, "S:a C0:1 E:a");
    EXPECT_EQ(e.result, 0);
    // An unterminated comment runs past the buffer's end.
    std::string open = "<a/><!-- x";
    EXPECT_EQ(events(open, open.size()).result, kTagDocOverrun);
}

TEST(Reader, ArgumentsAndPositions) {
    TagDocHandler h{};
    EXPECT_EQ(parseAll(nullptr, 4, &h), kTagDocParamErr);
    EXPECT_EQ(parseAll("<a/>", 0, &h), kTagDocParamErr);
    EXPECT_EQ(parseAll("<a/>", 5, nullptr), kTagDocParamErr);
    // End tags report the "<" of "</", empty-element tags their "/".
    Trace t = qxtest::readerTrace("<a><b/></a>", 12);
    // Four events belong to the two elements; the fifth comes at the end of the document. This
    // must be an ASSERT because the indexing below relies on the count.
    ASSERT_EQ(t.events.size(), 5u);
    EXPECT_EQ(t.events[2].position, 5u);  // "/" of "<b/>"
    EXPECT_EQ(t.events[3].position, 7u);  // "<" of "</a>"
    EXPECT_EQ(t.events[4].position, 11u); // the NUL
}

TEST(Reader, PrimitivesNeedTheCallersParse) {
    char c;
    EXPECT_EQ(getNextChar(&c), kTagDocParamErr);
    TagDocHandler h{};
    ASSERT_EQ(scanInit("ab", 3, &h), 0);
    EXPECT_EQ(getNextChar(&c), 0);
    EXPECT_EQ(c, 'a');
    // Peeking must not consume: 'b' shows up as the next token here, the first getNextToken makes
    // it current, the second reaches the NUL, and a third reports the end.
    EXPECT_EQ(peekNextToken(), 0);
    uint32_t type;
    tagDocNextToken(nullptr, nullptr, &type);
    EXPECT_EQ(type, uint32_t(kTokChar));
    EXPECT_EQ(getNextToken(), 0);
    EXPECT_EQ(getNextToken(), 0);
    tagDocCurrentToken(nullptr, nullptr, &type);
    EXPECT_EQ(type, uint32_t(kTokEnd));
    EXPECT_EQ(getNextToken(), kTagDocEnd);
    scanTerm();
    EXPECT_EQ(getNextToken(), kTagDocParamErr);
}

TEST(Reader, ParseFromInsideACallbackIsRefused) {
    // Static, so the lambda can reach it without a capture and still convert to a plain function
    // pointer. The value stays 1 if the callback never runs.
    static int32_t inner = 1;
    TagDocHandler h{};
    h.startElement = [](TagDocHandler *, const char *, uint64_t) {
        TagDocHandler other{};
        inner = parseAll("<b/>", 5, &other);
        char name[8], value[8];
        uint64_t ns = 8, vs = 8, hier;
        // The lookup must be refused like the nested parse; any other result overwrites inner with
        // 99 and fails the check below.
        if (TMLXCCGetParamByIndex("<b/>", 5, 1, name, &ns, value, &vs, &hier) != kTagDocReentered) inner = 99;
        return int32_t(0);
    };
    EXPECT_EQ(parseAll("<a/>", 5, &h), 0);
    EXPECT_EQ(inner, kTagDocReentered);
    // The lock is free again afterwards.
    TagDocHandler plain{};
    EXPECT_EQ(parseAll("<a/>", 5, &plain), 0);
}

// Documents made of the reader's tokens in random order: the fast scanner
// must report the same events, positions and result.
TEST(Reader, FastScannerMatchesTheReader) {
    static const char *const pieces[] = {"<", ">", "</", "/>", "<!--", "-->", "<![CDATA[", "]]>", "<?", "?>",
                                         "<!", "a", "b", "nop", " ", "\n", "\t", "x", "-", "]", "/", "?", "=",
                                         "\"", "\x01", "\xC3", "(NUL)", "ap", "ID", "<a>",
                                         "</a>", "<a/>"};
    // The fixed seed gives the same documents on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    for (int iter = 0; iter < 20000; ++iter) {
        std::string doc;
        int n = int(rng() % 24);
        for (int i = 0; i < n; ++i) {
            unsigned k = rng() % (sizeof pieces / sizeof pieces[0]);
            // Index 26 is the "(NUL)" placeholder, since appending a C string cannot add a zero
            // byte. Inserting a piece before it shifts this index.
            if (k == 26) doc.push_back('\0');
            else doc += pieces[k];
        }
        // About half the documents include the string's terminating NUL and the rest stop right at
        // their last byte, which covers both ways of ending. An empty document without the NUL has
        // size 0 and is skipped.
        uint64_t size = doc.size() + ((rng() & 1) ? 1 : 0);
        if (size == 0) continue;
        Trace a = qxtest::readerTrace(doc.data(), size);
        Trace b = qxtest::fastTrace(doc.data(), size);
        ASSERT_EQ(a.str(), b.str()) << "document: " << testing::PrintToString(doc) << " size " << size;
    }
}

}  // namespace
