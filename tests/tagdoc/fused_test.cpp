// SPDX-License-Identifier: Apache-2.0
// The mappings' one-pass readers against the walks they stand in for: the
// element walk of the plain form (same elements, values, hierarchy numbers
// and result, or the same refusal) and the whole mappings (same records and
// statuses), on the data files, generated documents and their mutations.
#include <gtest/gtest.h>

#include <qxnet/constants.h>
#include <qxnet/tagdoc.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "docs.h"
#include "tagdoc/fused.h"
#include "tagdoc/mappings.h"

using namespace qx::tagdoc;
using qxtest::dataFile;

namespace {

// The filter admits each id except N::none, so the reader reports an id for the names it knows.
// plainWalk() takes its ids from lookupName() instead, so comparing two lists of Seen also checks
// this table against that lookup.
constexpr auto kAllNames = fused::makeNameTable<9>([](N id) { return id != N::none; });
static_assert(kAllNames.seed != 0);

// Holds copies of the name and value. An Element carries only pointers and lengths, and the
// buffers that plainWalk() lends to the walk are gone once it returns.
struct Seen {
    uint64_t number, hier;
    std::string name, value;
    N id;
    bool operator==(const Seen &) const = default;
};

// A refused document leaves plain false and the other members at their defaults. Two refusals
// therefore compare equal, however far each reader got before it gave up.
struct Walked {
    bool plain;
    int32_t status = 0;
    bool firstMissing = false;
    std::vector<Seen> elements;
    bool operator==(const Walked &) const = default;
};

// The walk of the plain form and the one-pass reader over one document, with
// a handler that fails at element `failAt` (0: never) and a value buffer of
// `capacity` bytes.
Walked plainWalk(const std::string &doc, uint64_t size, uint64_t failAt, uint64_t capacity) {
    // The capacity argument is passed on as the size of value, so it must not exceed 4096. The
    // tests here pass at most 256.
    char name[256], value[4096];
    WalkBuffers buf{name, sizeof name, value, capacity};
    buf.valuesInPlace = true;
    Walked w;
    auto fn = [&](const Element &e) {
        w.elements.push_back({e.number, e.hier, std::string(e.name, e.nameLength),
                              std::string(e.value, e.valueLength), lookupName(e.name, e.nameLength)});
        // The element is recorded before the failure is returned, so the failing one belongs to
        // the list. A reader that kept calling its handler after the failure would show extra
        // elements.
        return e.number == failAt ? kTagDocBadValue : 0;
    };
    WalkResult r;
    w.plain = detail::walkPlain(doc.data(), size, buf, fn, r);
    // The handler may already have run for elements ahead of the place that breaks the form. They
    // are dropped because the two readers need not notice that place after the same number of
    // calls.
    if (!w.plain) w.elements.clear();
    else w.status = r.status, w.firstMissing = r.firstMissing;
    return w;
}

// The counterpart of plainWalk(). The id recorded is the one the reader hands to its handler, not
// one looked up again from the name, so a wrong id shows up as a differing element.
Walked fusedRead(const std::string &doc, uint64_t size, uint64_t failAt, uint64_t capacity) {
    Walked w;
    auto fn = [&](N id, const Element &e) {
        w.elements.push_back(
            {e.number, e.hier, std::string(e.name, e.nameLength), std::string(e.value, e.valueLength), id});
        return e.number == failAt ? kTagDocBadValue : 0;
    };
    WalkResult r;
    w.plain = fused::read(doc.data(), size, capacity, kAllNames, fn, r);
    if (!w.plain) w.elements.clear();
    else w.status = r.status, w.firstMissing = r.firstMissing;
    return w;
}

// Keeps the raw bytes of a whole record, so a comparison covers padding and fields the mapping
// left alone as well as those it set.
struct Outcome {
    int64_t status;
    std::string bytes;
    bool operator==(const Outcome &) const = default;
};

template <class T>
std::string bytesOf(const T *v, size_t n = 1) {
    return std::string(reinterpret_cast<const char *>(v), sizeof *v * n);
}

// Every mapping the one-pass readers serve, in each of its forms.
std::vector<Outcome> mappings(const std::string &doc, uint64_t size, WalkKind kind) {
    // The position in this list is the "mapping" number in failure messages. Mode 0 gives 0 (full
    // record), 1 (short record) and 2 (capabilities), mode 1 gives 3 to 5 in the same order, and 6
    // to 8 are the searches with room for 2, 64 and 300 entries.
    std::vector<Outcome> out;
    for (int mode : {0, 1}) {
        for (uint64_t psize : {uint64_t(kNCCParamSize), uint64_t(kNCCParamShortSize)}) {
            nccParam p;
            // The record has its full size even when the short size is passed, and starts as a
            // known pattern. A write beyond the short size, or into a field one walk sets and the
            // other does not, then shows up in the comparison.
            std::memset(&p, 0x77, sizeof p);
            int64_t r = z_getCurrentParam(doc.data(), size, &p, psize, mode, kind);
            out.push_back({r, bytesOf(&p)});
        }
        nccRange g;
        std::memset(&g, 0x77, sizeof g);
        int64_t r = z_getAvailParam(doc.data(), size, &g, sizeof g, mode, kind);
        out.push_back({r, bytesOf(&g)});
    }
    // Generated searches hold 1 to 70 or 200 to 319 access points, so these capacities give arrays
    // that are too small for the document as well as arrays with room to spare.
    for (uint64_t capacity : {2, 64, 300}) {
        std::vector<APSearchEntry> aps(capacity);
        std::memset(static_cast<void *>(aps.data()), 0x77, aps.size() * sizeof aps[0]);
        uint64_t count = capacity;
        int64_t r = z_getAPSearch(doc.data(), size, aps.data(), &count, kind);
        // The returned count is appended as text, so that one comparison of bytes covers the
        // entries and the count together.
        out.push_back({r, bytesOf(aps.data(), aps.size()) + std::to_string(count)});
    }
    return out;
}

// Documents shaped like the printer's: the children each mapping reads
// under each parent, now and then a name from anywhere, an unknown one or
// "nop"; values of every form the readers convert and some they refuse; blanks,
// CDATA, and the odd broken end tag.
class Generator {
public:
    explicit Generator(uint32_t seed) : rng_(seed) {}

    std::string document() {
        std::string d;
        // Drawn once for the whole document. About two in three documents get no odd values or
        // broken end tags, which leaves plenty of them for the one-pass form to accept; otherwise
        // the comparison would mostly see refusals.
        odd_ = pick(3) == 0;
        bool aps = pick(3) == 0;
        // One access-point document in four holds 200 to 319 of them, which puts the count on
        // either side of the 255 siblings the one-pass reader takes. Other documents have 1 to 12
        // elements at the top level.
        int n = aps ? int(pick(4) == 0 ? 200 + pick(120) : 1 + pick(70)) : 1 + int(pick(12));
        for (int i = 0; i < n; ++i) element(d, aps ? "ap" : top(), 1);
        // One document in twenty goes without the NUL, so its end is given by the size alone.
        if (pick(20)) d += '\0';
        return d;
    }

private:
    std::mt19937 rng_;
    bool odd_ = false;  // this document may hold what the one-pass form does not
    // A plain remainder is used on mt19937, whose sequence the standard fixes, so a seed gives the
    // same documents with each standard library. n must not be zero.
    uint32_t pick(uint32_t n) { return uint32_t(rng_() % n); }
    // The vector must not be empty, since pick(0) would divide by zero. name() checks the list of
    // children for that before it calls this.
    template <class T>
    const T &any(const std::vector<T> &v) {
        return v[pick(uint32_t(v.size()))];
    }

    // "param_set" stands in the list three times, so it is drawn 3 times in 22. It is the parent
    // of the deep sections, which a single entry would make rare.
    std::string top() {
        static const std::vector<std::string> names = {
            "adminid",   "pswdon", "pswd",       "pswdx",    "firmver",  "firmLANupdate", "firmUSBupdate",
            "maxNUM",    "SMBon",  "enableLAN",  "extmode",  "macfilteron", "macfilter", "ipfilteron",
            "ipfilter",  "param_set", "param_set", "param_set", "model", "status", "setup", "siglvl"};
        return any(names);
    }

    // Returns a reference into static storage, so it outlives the call. A name without an entry
    // gets the empty list, by which element() knows a leaf and name() knows that it must draw from
    // the whole name table.
    const std::vector<std::string> &childrenOf(const std::string &parent) {
        static const std::map<std::string, std::vector<std::string>> kids = {
            {"param_set", {"ID", "ifenable", "linkactive", "friendlyname", "802.11", "IP"}},
            {"802.11",
             {"IFtype", "wlmode", "ssid", "ch", "wepon", "weplength", "wepid", "wep1", "wep2", "wep3", "wep4",
              "wep1x", "wep2x", "wep3x", "wep4x", "auth", "wepformat", "pwrmng", "wpaon", "wpa2on", "wpamode",
              "wpa_encrypt", "wpa2_encrypt", "wpa_psk", "wpa_pskx", "wpa_1xuser", "wpa_1xpswd", "wpa_1xserver",
              "wpa_1xauth", "wpa_1xencrypt", "svrmatch", "wpa_cli_inst", "setbssidenable", "bssid",
              "wpa_ca_inst", "wpa_cert_size", "wpa_cli_cert_pswd", "mixon", "mixmode_encrypt", "rts",
              "preamble", "frag", "bcnint", "datalen", "brate", "rate", "domain"}},
            {"IP", {"ipmode", "ipaddress", "hwaddress", "submask", "gateway"}},
            {"ap",
             {"ssid", "ch", "brate", "rate", "wepon", "siglvl", "txlvl", "bssid", "wpaon", "wpa2on", "wpamode",
              "wpa_encrypt", "wpa2_encrypt", "mixon", "mixmode_encrypt"}},
        };
        static const std::vector<std::string> none;
        auto it = kids.find(parent);
        return it == kids.end() ? none : it->second;
    }

    // Of 40 draws, 34 give a child that belongs under the parent, three give a name from the whole
    // table, one gives "ap", and two give an unknown name, one of which becomes "nop" in an odd
    // document.
    std::string name(const std::string &parent) {
        uint32_t r = pick(40);
        if (r == 0) return odd_ ? "nop" : "zz";
        if (r == 1) return "zz";
        if (r == 2) return "ap";
        if (r < 6) return kNames[pick(sizeof kNames / sizeof kNames[0])].text;
        const std::vector<std::string> &kids = childrenOf(parent);
        return kids.empty() ? std::string(kNames[pick(sizeof kNames / sizeof kNames[0])].text) : any(kids);
    }

    std::string value() {
        static const std::vector<std::string> values = {
            "", "0", "1", "2", "5", "-40", "64", "2048", "1F", "0x1F", "-", "99999999999999999999", "41", "4142",
            "414", "zz", "1,2,5.5,11", "1,2,5.5,11,6,12,24,54", "1,", ",", "1,,2", "EAP/PSK", "EAP/802.1x", "AUTO",
            "TKIP,CCMP", "TKIP,CCMP,WRAP,TKIP,CCMP", "CCMP", "192.168.1.20", "10.0.0.1:10.0.0.9", "10.0.0.9:10.0.0.1",
            "256.1.1.1", "00:1a:2b:3c:4d:5e", "00:1A:2B:3C:4D:01,00:1A:2B:3C:4D:02", "020000000000", "A0B1C2D3E4F5",
            "wireless0", "wireless1", "wireless2", "wired0", "usb0", "DHCP", "STATIC", "n", "infra", "ap", "wfd",
            "STRING", "HEX", "YES", "PEAP", "RC4_128", "3B38393E3F", "393528283F392E7A", "57006900", "a]b", "a-b",
            "a/b", "x y", " 6", "6 ", "1\n", "\t2", "0,1", "1:2", "1F:20", "100:3000", "0A,1,10,20,30,40",
            "10,zz"};
        static const std::vector<std::string> odd = {"a>b", "a]]>b", "a-->b", "a/>b", "\x7f", "\xc3\xa9", "1\n2"};
        // Only an odd document draws from the second list, for about one value in eight. Those
        // values hold what the plain form may refuse, such as ">" in text, a control byte or a
        // line break between two runs.
        return odd_ && pick(8) == 0 ? any(odd) : any(values);
    }

    void blanks(std::string &d) {
        static const char *const kinds[] = {" ", "\n", "\r\n", "\t", "  \n "};
        if (pick(8) == 0) d += kinds[pick(5)];
    }

    // Of ten forms, six write text, two write CDATA and two write nothing. Text is followed by
    // children only one time in four, because text together with children is less likely to be
    // accepted. Nesting starts at level 1 and stops at 5, one level deeper than the one-pass
    // reader takes.
    void element(std::string &d, const std::string &n, int level) {
        blanks(d);
        d += "<" + n + ">";
        uint32_t form = pick(10);
        if (form < 6) {
            d += value();
        } else if (form < 8) {
            blanks(d);
            d += "<![CDATA[" + value() + "]]>";
        }
        if (level < 5 && (form >= 6 || pick(4) == 0) && !childrenOf(n).empty()) {
            int kids = 1 + int(pick(n == "802.11" ? 40 : 6));
            for (int i = 0; i < kids; ++i) element(d, name(n), level + 1);
        } else if (level < 5 && pick(30) == 0) {
            // Now and then an element that got no children above, a leaf included, gets a single
            // child, so the readers also meet nesting that the mappings do not expect.
            element(d, name(n), level + 1);
        }
        blanks(d);
        d += !odd_ || pick(200) ? "</" + n + ">" : "</" + n + "x>";
    }
};

// Works on its own copy, so the caller's seed stays as it was. Only the generator's state carries
// over from one call to the next.
std::string mutated(std::string doc, std::mt19937 &rng) {
    static const char bytes[] = "<>/!-[]?x0,: \n\x01\x7f";
    int edits = 1 + int(rng() % 3);
    // An edit can empty the document, and a remainder by its size would then divide by zero, so
    // the loop stops there.
    for (int k = 0; k < edits && !doc.empty(); ++k) {
        size_t at = rng() % doc.size();
        switch (rng() % 4) {
        case 0: doc[at] = bytes[rng() % (sizeof bytes - 1)]; break;
        case 1: doc.erase(at, 1 + rng() % 8); break;
        case 2: doc.insert(at, doc.substr(rng() % doc.size(), 1 + rng() % 40)); break;
        default: doc.resize(at); break;
        }
    }
    return doc;
}

// Both comparisons on one document (as given and without its last byte).
void compare(const std::string &doc, std::mt19937 &rng) {
    // Leaving off the last byte usually removes the closing NUL, and in a document without one it
    // cuts into the last tag. The bytes behind the shorter size are still in memory, so a reader
    // that looks past its size can give a different result.
    for (uint64_t size : {uint64_t(doc.size()), uint64_t(doc.size() ? doc.size() - 1 : 0)}) {
        if (!size) continue;
        // One run in four has a handler that fails at an element from 1 to 40, and one in four has
        // room for only 1 to 16 value bytes. Both readers get the same draw.
        uint64_t failAt = rng() % 4 ? 0 : 1 + rng() % 40, capacity = rng() % 4 ? 256 : 1 + rng() % 16;
        Walked a = plainWalk(doc, size, failAt, capacity), b = fusedRead(doc, size, failAt, capacity);
        ASSERT_EQ(a.plain, b.plain) << testing::PrintToString(doc.substr(0, size));

        ASSERT_EQ(a.status, b.status) << testing::PrintToString(doc.substr(0, size));
        ASSERT_EQ(a.firstMissing, b.firstMissing) << testing::PrintToString(doc.substr(0, size));
        // Checked ahead of the loop, which indexes both lists by the length of the first.
        ASSERT_EQ(a.elements.size(), b.elements.size()) << testing::PrintToString(doc.substr(0, size));
        for (size_t i = 0; i < a.elements.size(); ++i)
            ASSERT_EQ(a.elements[i], b.elements[i]) << "element " << i << " of "
                                                    << testing::PrintToString(doc.substr(0, size));
        // The Fast and OnePass walks are compared here. SameResultsAsTheQueryWalk holds Fast
        // against the Reference walk, on small documents only.
        std::vector<Outcome> fast = mappings(doc, size, WalkKind::Fast), walk = mappings(doc, size, WalkKind::OnePass);
        for (size_t m = 0; m < fast.size(); ++m) {
            ASSERT_EQ(fast[m].status, walk[m].status) << "mapping " << m << " " << testing::PrintToString(doc);
            size_t at = 0;
            while (at < fast[m].bytes.size() && fast[m].bytes[at] == walk[m].bytes[at]) ++at;
            ASSERT_EQ(at, fast[m].bytes.size())
                << "mapping " << m << " differs at byte " << at << " " << testing::PrintToString(doc);
        }
    }
}

std::vector<std::string> dataFiles() {
    std::vector<std::string> docs;
    for (const char *f : {"current_basic.xml", "current_test.xml", "capability_basic.xml", "capability_test.xml",
                          "status.xml", "apsearch_64.xml", "apsearch_128.xml", "apsearch_255.xml"}) {
        std::string d = dataFile(f);
        EXPECT_FALSE(d.empty()) << f;
        // The NUL is added as part of the string, so size() already counts it and the callers pass
        // it without adding one.
        docs.push_back(d + '\0');
    }
    return docs;
}

}  // namespace

// The data files are of the plain form: the one-pass readers take them.
TEST(FusedReader, TakesThePrintersDocuments) {
    for (const std::string &d : dataFiles()) {
        Walked w = fusedRead(d, d.size(), 0, 256);
        EXPECT_TRUE(w.plain);
        EXPECT_EQ(w.status, 0);
        EXPECT_FALSE(w.elements.empty());
    }
}

// What the one-pass reader refuses, and what it takes at the form's edges.
TEST(FusedReader, FormEdges) {
    struct Case {
        const char *doc;
        bool plain;
        bool nul = true;  // a NUL follows the text
    } cases[] = {
        {"<a>1</a>", true},
        {"<a>1</a>\n\t ", false, false},
        {"<a>1</a", false},
        {"<a x=\"1\">1</a>", false},
        {"<a >1</a>", false},
        {"<a>1</a >", false},
        {"<a/>", false},
        {"<a>1</b>", false},
        {"<a><b>1</a></b>", false},
        {"<a><b>1</b>2</a>", false},       // text after a child
        {"<a>1\n2</a>", false},            // two runs of text
        {"<a>1<![CDATA[2]]></a>", false},  // text and CDATA
        {"<a><![CDATA[1]]><![CDATA[2]]></a>", false},
        {"<a><!-- c --></a>", false},
        {"<?x?><a/>", false},
        {"<nop>1</nop>", false},
        {"<a><b><c><d><e>1</e></d></c></b></a>", false},  // five levels
        {"<a><b><c><d>1</d></c></b></a>", true},
        {"<a>1>2</a>", false},
        {"<a>1]]>2</a>", false},
        {"<a>x\x01</a>", false},
        {"<a>x\x7f</a>", false},
        {"<a><![CDATA[x\x01]]></a>", false},
        {"<a><![CDATA[<>]]]></a>", true},
        {"<a><![CDATA[\n\t]]></a>", true},
        {"<a> \n<![CDATA[x]]>\r\n</a>", true},
        {"<a> x y \n</a>", true},
        {"<a>-]/</a>", true},
        {"\n<a>1</a>\n<b></b>", true},
        {"", true},
        {"x", false},
        {"</a>", false},
    };
    for (const Case &c : cases) {
        std::string doc = std::string(c.doc) + std::string(c.nul ? 1 : 0, '\0');
        Walked a = plainWalk(doc, doc.size(), 0, 256), b = fusedRead(doc, doc.size(), 0, 256);
        EXPECT_EQ(b.plain, c.plain) << testing::PrintToString(c.doc);
        // The table's verdict is checked on the one-pass reader and the walk is then checked
        // against that reader, so both are held to the table. EXPECT lets the remaining cases run
        // after a mismatch.
        EXPECT_EQ(a, b) << testing::PrintToString(c.doc);
    }
    // 255 siblings are taken, a 256th is not.
    std::string many;
    for (int i = 0; i < 255; ++i) many += "<ap></ap>";
    EXPECT_TRUE(fusedRead(many + '\0', many.size() + 1, 0, 256).plain);
    many += "<ap></ap>";
    EXPECT_FALSE(fusedRead(many + '\0', many.size() + 1, 0, 256).plain);
}

TEST(FusedReader, SameResultsAsTheWalks) {
    std::mt19937 rng(22);
    std::vector<std::string> seeds = dataFiles();
    Generator gen(5);
    for (int i = 0; i < 500; ++i) seeds.push_back(gen.document());
    for (const std::string &seed : seeds) {
        compare(seed, rng);
        // An ASSERT inside compare() leaves only that function. Without this check one fault would
        // be reported again for each document that follows.
        if (HasFatalFailure()) return;
        for (int i = 0; i < 3; ++i) {
            // Each mutation starts from the seed and not from the previous mutation, so a document
            // carries at most three edits.
            compare(mutated(seed, rng), rng);
            if (HasFatalFailure()) return;
        }
    }
}

// Small generated documents also against the element-by-element query walk.
TEST(FusedReader, SameResultsAsTheQueryWalk) {
    Generator gen(9);
    int compared = 0;
    for (int i = 0; i < 2000 && compared < 300; ++i) {
        std::string doc = gen.document();
        // Long documents are passed over without being counted, so up to 2000 are generated to
        // find 300 short ones.
        if (doc.size() > 1500) continue;
        ++compared;
        std::vector<Outcome> fast = mappings(doc, doc.size(), WalkKind::Fast),
                             ref = mappings(doc, doc.size(), WalkKind::Reference);
        for (size_t m = 0; m < fast.size(); ++m) {
            ASSERT_EQ(fast[m].status, ref[m].status) << "mapping " << m << " " << testing::PrintToString(doc);
            // Compares with == inside ASSERT_TRUE, so a failure does not print the raw bytes of
            // two records.
            ASSERT_TRUE(fast[m].bytes == ref[m].bytes) << "mapping " << m << " " << testing::PrintToString(doc);
        }
    }
    // Guards against a test that passes because nearly all generated documents were too long to be
    // compared.
    EXPECT_GT(compared, 100);
}
