// SPDX-License-Identifier: Apache-2.0
// Edge cases of the queries, the edit, the encodings and the mappings.
#include <gtest/gtest.h>

#include <qxnet/tagdoc.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Fixes the exact results of the document functions at their limits: return codes, reported sizes,
// and what is left in the caller's buffers. Documents are written as string literals, read into
// records or edited in place, and compared field by field or as text. Size arguments usually carry
// the capacity in and the length out, so the tests set them again before each call. This helper
// gives the size of a document including its NUL, as the readers are passed it. Many records and
// buffers are filled with a marker byte first, so that untouched bytes can be told from written
// ones.
uint64_t sz(const std::string &d) { return d.size() + 1; }

// ---- queries ---------------------------------------------------------------------

TEST(Query, ByIndexNamesHierarchiesAndEnd) {
    std::string doc = "<param_set><ID>x</ID><ifenable>1</ifenable></param_set>";
    struct {
        uint64_t index;
        int32_t result;
        const char *name;
        // Indexes count elements from 1 in document order. A hierarchy number has one byte per
        // level from the top down: 0x01020000 is the second child of the first top-level element.
        // One index past the last element gives kTagDocEnd.
        uint64_t hier;
    } cases[] = {{1, 0, "param_set", 0x01000000}, {2, 0, "ID", 0x01010000}, {3, 0, "ifenable", 0x01020000},
                 {4, kTagDocEnd, "", 0}};
    for (auto &c : cases) {
        char name[32] = "", value[32] = "";
        uint64_t ns = sizeof name, vs = sizeof value, hier = 0;
        EXPECT_EQ(TMLXCCGetParamByIndex(doc.c_str(), sz(doc), c.index, name, &ns, value, &vs, &hier), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(name, c.name);
            EXPECT_EQ(hier, c.hier);
        }
    }
}

TEST(Query, NopElementsAreInvisibleButNumbered) {
    // In document order p is 1, the first a is 2, nop is 3, the a inside it is 4 and the last a is
    // 5. Index 4 is therefore not found although it is counted, and index 5 is the third child of
    // p.
    std::string doc = "<p><a/><nop><a/></nop><a/></p>";
    char name[8], value[8];
    uint64_t ns = 8, vs = 8, hier = 0;
    EXPECT_EQ(TMLXCCGetParamByIndex(doc.c_str(), sz(doc), 4, name, &ns, value, &vs, &hier), kTagDocNotFound);
    ns = vs = 8;
    EXPECT_EQ(TMLXCCGetParamByIndex(doc.c_str(), sz(doc), 5, name, &ns, value, &vs, &hier), 0);
    EXPECT_EQ(hier, 0x01030000u);
    uint64_t index = 0;
    vs = 8;
    // Asks for the second element named a. The one inside nop is passed over, so the answer is
    // index 5. The name length of 2 counts the NUL.
    EXPECT_EQ(TMLXCCGetParamByName(doc.c_str(), sz(doc), 2, "a", 2, &index, value, &vs, &hier), 0);
    EXPECT_EQ(index, 5u);
    ns = vs = 8;
    // This number means the first child of the second child, which is the a inside nop; it stays
    // hidden for this query too.
    EXPECT_EQ(TMLXCCGetParamByHier(doc.c_str(), sz(doc), &index, name, &ns, value, &vs, 0x01020100), kTagDocNotFound);
    ns = vs = 8;
    EXPECT_EQ(TMLXCCGetParamByHier(doc.c_str(), sz(doc), &index, name, &ns, value, &vs, 0x01010000), 0);
    EXPECT_EQ(index, 2u);
}

TEST(Query, ValueCapacity) {
    std::string doc = "<v>0123456789</v>";
    char name[8], value[16];
    uint64_t ns = 8, vs = 10, hier;
    // Ten digits and a NUL need 11 bytes. With room for 10 the call fails and reports the 11 it
    // needs; on success the size is the length without the NUL, 10.
    EXPECT_EQ(TMLXCCGetParamByIndex(doc.c_str(), sz(doc), 1, name, &ns, value, &vs, &hier), kTagDocBufferTooSmall);
    EXPECT_EQ(vs, 11u);
    ns = 8, vs = 11;
    EXPECT_EQ(TMLXCCGetParamByIndex(doc.c_str(), sz(doc), 1, name, &ns, value, &vs, &hier), 0);
    EXPECT_EQ(vs, 10u);
    EXPECT_STREQ(value, "0123456789");
}

TEST(Query, MalformedDocumentsReportNothing) {
    const char *docs[] = {"<a><b>1</b>2<c/></a>",        // a second text: fine, one text per element
                          "<a>1<b/>2</a>",               // text, child, more text
                          "<a><b><c><d><e/></d></c></b></a>",  // fifth level
                          "<a></b>"};
    int32_t expected[] = {0, kTagDocSyntaxErr, kTagDocSyntaxErr, kTagDocSyntaxErr};
    for (size_t i = 0; i < 4; ++i) {
        char name[8], value[8];
        uint64_t ns = 8, vs = 8, hier;
        // Element 1 is opened before the fault in each of the bad documents, yet the query for it
        // fails. The rest of the document is thus checked before an element is reported.
        EXPECT_EQ(TMLXCCGetParamByIndex(docs[i], std::strlen(docs[i]) + 1, 1, name, &ns, value, &vs, &hier),
                  expected[i])
            << docs[i];
    }
}

// ---- the edit ---------------------------------------------------------------------------

TEST(Edit, BuildsDocumentsAndNumbersElements) {
    char doc[64] = "";
    uint64_t size = sizeof doc, hier = 0;
    // Parent 0 stands for the top level and a null value makes an empty element. Name lengths
    // count the NUL, while the size returned does not: 9 for <ap></ap>.
    ASSERT_EQ(TMLXCCSetParamByParent(doc, &size, 0, "ap", 3, nullptr, 0, &hier), 0);
    EXPECT_STREQ(doc, "<ap></ap>");
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(hier, 0x01000000u);
    // The last call left the text length here. Without this reset the next one would take 9 as the
    // capacity of the buffer.
    size = sizeof doc;
    ASSERT_EQ(TMLXCCSetParamByParent(doc, &size, 0, "ap", 3, nullptr, 0, &hier), 0);
    EXPECT_EQ(hier, 0x02000000u);
    size = sizeof doc;
    // The new element goes inside the first ap, just before its end tag, and gets number 1 under
    // that parent. The second ap moves along behind it.
    ASSERT_EQ(TMLXCCSetParamByParent(doc, &size, 0x01000000, "ssid", 5, "4142", 5, &hier), 0);
    EXPECT_STREQ(doc, "<ap><ssid><![CDATA[4142]]></ssid></ap><ap></ap>");
    EXPECT_EQ(hier, 0x01010000u);
    // A parent that does not exist: nothing happens.
    std::string before = doc;
    size = sizeof doc;
    EXPECT_EQ(TMLXCCSetParamByParent(doc, &size, 0x05000000, "x", 2, "1", 2, &hier), 0);
    // The call still returns 0, so a hierarchy number of zero is what tells the caller that
    // nothing was added. The size also keeps the capacity it came in with.
    EXPECT_EQ(hier, 0u);
    EXPECT_EQ(size, sizeof doc);
    EXPECT_EQ(before, doc);
}

TEST(Edit, OneByteShortLeavesTheDocumentAlone) {
    char doc[32] = "<a></a>";
    // That makes 16 bytes. With 15 the edit is refused and the text stays as it was; with exactly
    // 16 it succeeds.
    uint64_t need = 7 + 8 + 1;  // document, "<b>1</b>" and the NUL
    uint64_t size = need - 1, hier = 0;
    EXPECT_EQ(TMLXCCSetParamByParent(doc, &size, 0, "b", 2, "1", 2, &hier), kTagDocBufferTooSmall);
    EXPECT_STREQ(doc, "<a></a>");
    size = need;
    EXPECT_EQ(TMLXCCSetParamByParent(doc, &size, 0, "b", 2, "1", 2, &hier), 0);
    EXPECT_STREQ(doc, "<a></a><b>1</b>");
}

TEST(Edit, NeverWritesIntoABrokenDocument) {
    // The text ends inside a start tag, so no place for an insertion can be found, although the
    // buffer has plenty of room.
    char doc[32] = "<a\0";
    uint64_t size = sizeof doc, hier = 0;
    EXPECT_EQ(TMLXCCSetParamByParent(doc, &size, 0, "b", 2, "1", 2, &hier), kTagDocSyntaxErr);
    EXPECT_STREQ(doc, "<a");
}

// ---- encodings ----------------------------------------------------------------------------

TEST(Encoding, Hex) {
    char out[256];
    EXPECT_EQ(str2hex("AB", out, sizeof out), 4);
    EXPECT_STREQ(out, "4142");
    // Only whole pairs are written. Four bytes hold one pair and the NUL, since a second pair
    // would need five; the result is the shortened length and not an error.
    EXPECT_EQ(str2hex("AB", out, 4), 2);
    EXPECT_STREQ(out, "41");
    // An odd number of digits is refused, and so is a character that is no hex digit; the latter
    // leaves an empty string in the output.
    EXPECT_EQ(hex2str("414", 0, out, sizeof out), -1);
    EXPECT_EQ(hex2str("4G", 0, out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    // Two bytes hold one character and the NUL, so decoding also shortens its result to fit.
    EXPECT_EQ(hex2str("4142", 0, out, 2), 1);
    EXPECT_STREQ(out, "A");
    const uint8_t bssid[8] = {0xA0, 0, 0xC2, 0xD3, 0xE4, 0xF5, 0, 0};
    // The zero in the second place does not end this conversion as it would end a string. Six
    // bytes give twelve digits, which with the NUL fill the 13 bytes allowed.
    EXPECT_EQ(fixstr2hex(bssid, out, 13), 12);
    EXPECT_STREQ(out, "A000C2D3E4F5");
    const uint16_t ws[] = {u'Q', u'\u00e9', 0};
    // Each 16-bit character takes four hex digits, so two characters give 8. On the way back the
    // sizes are in bytes, hence 4 for the same two characters, with a zero character after them.
    EXPECT_EQ(ws2hex(ws, out, sizeof out), 8);
    uint16_t back[8];
    EXPECT_EQ(hex2ws(out, 0, back, sizeof back), 4);
    EXPECT_EQ(back[0], u'Q');
    EXPECT_EQ(back[1], u'\u00e9');
    EXPECT_EQ(back[2], 0);
}

TEST(Encoding, AddressesAndNumbers) {
    uint32_t a;
    struct {
        const char *text;
        int ok;
        // Parts that are missing at the end count as zero, so 1.2 becomes 0x01020000. One closing
        // dot is accepted; a fifth part or a part above 255 is refused.
        uint32_t value;
    } cases[] = {{"192.168.0.1", 1, 0xC0A80001}, {"1.2", 1, 0x01020000}, {"", 1, 0},
                 {"1.2.3.4.", 1, 0x01020304},    {"1.2.3.4.5", 0, 0},     {"1.2.3.256", 0, 0}};
    for (auto &c : cases) {
        a = 0;
        EXPECT_EQ(str2addr(c.text, &a), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(a, c.value) << c.text;
        }
    }
    char out[32];
    // The address has 15 characters and needs 16 bytes with its NUL. One byte less gives 0 here,
    // not a shortened text.
    EXPECT_EQ(addr2str(0xC0A864C8, out, 15), 0);
    EXPECT_EQ(addr2str(0xC0A864C8, out, 16), 15);
    EXPECT_STREQ(out, "192.168.100.200");
    for (auto [addr, text] : {std::pair<uint32_t, const char *>{0, "0.0.0.0"}, {0x0A00630A, "10.0.99.10"},
                              {0xFFFFFFFF, "255.255.255.255"}, {0x01640A00, "1.100.10.0"}}) {
        EXPECT_EQ(addr2str(addr, out, sizeof out), int64_t(std::strlen(text))) << text;
        EXPECT_STREQ(out, text);
    }
    uint8_t mac[6];
    EXPECT_EQ(str2mac(mac, "00:1a:2B:3c:4D:5e", ':'), 1);
    EXPECT_EQ(mac[5], 0x5E);
    // The separator in the text has to be the one passed in.
    EXPECT_EQ(str2mac(mac, "00:1a:2B:3c:4D:5e", '-'), 0);
    EXPECT_EQ(str2mac(mac, "100:00", ':'), 0);
    uint8_t other[6];
    for (const char *bad : {"0g:1a:2b:3c:4d:5e", "00:1a:2b:3c:4d;5e", "00:1a:2b:3c:4d:5e:00"})
        EXPECT_EQ(str2mac(other, bad, ':'), 0) << bad;
    EXPECT_EQ(str2mac(other, "00:1a:2b:3c:4d:5e:", ':'), 1);  // a separator may end the text
    EXPECT_EQ(str2mac(other, "0:1:2:3:4:5", ':'), 1);
    EXPECT_EQ(other[5], 5);
    // Groups may have one digit, or three as long as the value fits a byte, as 000 does here.
    EXPECT_EQ(str2mac(other, "000:01:2:3:4:FF", ':'), 1);
    EXPECT_EQ(other[1], 1);
    EXPECT_EQ(other[5], 0xFF);
    // Six pairs and five separators make 17 characters, so 18 bytes are the least that will do.
    EXPECT_EQ(mac2str(mac, out, 17, ':'), 0);
    EXPECT_EQ(mac2str(mac, out, 18, ':'), 17);
    EXPECT_STREQ(out, "00:1A:2B:3C:4D:5E");
    char *end;
    const char *hex = "0x1F";
    // In base 16 a 0x prefix is accepted, and the end pointer is left after the last digit used.
    // The decimal call below stops at the A and takes a null end pointer.
    EXPECT_EQ(_a2ul(hex, &end, 16), 31u);
    EXPECT_EQ(end, hex + 4);
    EXPECT_EQ(_a2ul("12AB", nullptr, 10), 12u);
    // Cleared first so that an older error cannot satisfy the check. Seventeen F digits are 68
    // bits, too many for 64, which sets errno to 34, ERANGE on Linux.
    errno = 0;
    _a2ul("FFFFFFFFFFFFFFFFF", nullptr, 16);
    EXPECT_EQ(errno, 34);
}

// ---- current settings ------------------------------------------------------------------------

struct Read {
    int64_t status;
    nccParam p;
};

Read readCurrent(const std::string &doc, int mode = 0, uint64_t size = sizeof(nccParam)) {
    Read r;
    // Fields that read as zero or empty afterwards must have been set by the call, and bytes that
    // still hold 0x33 were not touched by it.
    std::memset(&r.p, 0x33, sizeof r.p);
    r.status = GetCurrentParamFromTagDoc(doc.c_str(), sz(doc), &r.p, size, mode);
    return r;
}

// Wrats a body in one section. The ID decides which part of the record it goes to, and for
// wireless IDs the mode in the body has a say as well.
std::string ps(const std::string &id, const std::string &body) {
    return "<param_set><ID>" + id + "</ID>" + body + "</param_set>";
}

TEST(CurrentRead, WiredSectionAlone) {
    Read r = readCurrent(ps("wired", "<ifenable>1</ifenable><IP><ipmode>DHCP</ipmode>"
                                     "<ipaddress>192.168.001.010</ipaddress></IP>"));
    ASSERT_EQ(r.status, 0);
    EXPECT_STREQ(r.p.dataWIRED.szID, "wired");
    EXPECT_EQ(r.p.dataWIRED.lEnable, kIF_IFEnable);
    // The enable bits name exactly the two IP elements that occurred in the document.
    EXPECT_EQ(r.p.dataWIRED.dataIP.lEnable, kIP_IPMode | kIP_IPAddr);
    // The address is rewritten in its short form. The parts are decimal in spite of their leading
    // zeros: 010 is 10, not 8.
    EXPECT_STREQ(r.p.dataWIRED.dataIP.szIPAddr, "192.168.1.10");
    // A section that the document does not mention comes back with no enable bits and an empty ID,
    // not with the 0x33 filling.
    EXPECT_EQ(r.p.dataWIRELESS.lEnable, 0);
    EXPECT_EQ(r.p.dataWIRELESS.szID[0], 0);
    // An 802.11 element under the wired section changes no wireless section.
    r = readCurrent(ps("wired", "<802.11><wlmode>infra</wlmode></802.11>"));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.p.dataWIRELESS.data80211.lEnable, 0);
}

TEST(CurrentRead, SectionsAreSortedByMode) {
    std::string ap0 = ps("wireless0", "<802.11><wlmode>ap</wlmode></802.11>");
    Read full = readCurrent(ap0);
    ASSERT_EQ(full.status, 0);
    // The mode ap moves the section to the access point part although its ID is wireless0, and the
    // plain wireless part stays empty.
    EXPECT_STREQ(full.p.dataWIRELESSAP.szID, "wireless0");
    EXPECT_EQ(full.p.dataWIRELESS.szID[0], 0);
    // The short record ends before the access point part. That section is then dropped: it does
    // not land in the plain wireless part, and nothing is written beyond the given size.
    Read shortRec = readCurrent(ap0, 0, kNCCParamShortSize);
    ASSERT_EQ(shortRec.status, 0);
    EXPECT_EQ(shortRec.p.dataWIRELESS.szID[0], 0);
    EXPECT_EQ(uint8_t(shortRec.p.dataWIRELESSAP.szID[0]), 0x33);  // never touched
    // The section goes to the plain wireless part because of its infra mode; the 1 in the ID does
    // not prevent that. The ID is kept whole, with its suffix.
    Read infra1 = readCurrent(ps("wireless1-x", "<802.11><wlmode>infra</wlmode></802.11>"));
    EXPECT_STREQ(infra1.p.dataWIRELESS.szID, "wireless1-x");
}

TEST(CurrentRead, ValueTable) {
    auto top = [](const std::string &e) { return e; };
    auto radio = [](const std::string &e, int mode = 0) {
        (void)mode;
        return ps("wireless0", "<802.11>" + e + "</802.11>");
    };
    struct Case {
        std::string doc;
        // Mode 1 reads test elements as well. A bad domain list is therefore an error in mode 1,
        // while mode 0 skips the same element as unknown and succeeds.
        int mode;
        int64_t status;
    } cases[] = {
        {top("<pswdon>3</pswdon>"), 0, 0},
        {top("<pswdon>6</pswdon>"), 0, kTagDocBadValue},
        {top("<maxNUM>80</maxNUM>"), 0, 0},
        {top("<ipfilter>10.0.0.1:10.0.0.9,192.168.1.5</ipfilter>"), 0, 0},
        {top("<ipfilter>10.0.0.9:10.0.0.1</ipfilter>"), 0, kTagDocBadValue},
        {radio("<domain>10,30,99</domain>"), 1, 0},
        {radio("<domain>10;20</domain>"), 1, kTagDocBadValue},
        {radio("<domain>10;20</domain>"), 0, 0},  // test element in a basic reading: unknown
        {radio("<rate>1,2,7</rate>"), 1, kTagDocBadValue},
        {radio("<ch>6abc</ch>"), 0, 0},
        {radio("<ch>abc</ch>"), 0, kTagDocBadValue},
        {radio("<ch></ch>"), 0, 0},
        {radio("<wpa_1xuser>" + std::string(130, 'A') + "</wpa_1xuser>"), 0, 0},
        {radio("<wepformat>STRING</wepformat><wep1>4G</wep1>"), 0, kTagDocBadValue},
        {ps("wired", "<IP><ipaddress>10.0.0.256</ipaddress></IP>"), 0, kTagDocBadValue},
        {"", 0, kTagDocNotFound},
        {top("<unknown><adminid>x</adminid></unknown>"), 0, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(readCurrent(c.doc, c.mode).status, c.status) << c.doc;

    Read r = readCurrent("<pswdon>4</pswdon><maxNUM>80</maxNUM>"
                         "<ipfilter>10.0.0.1:10.0.0.9,192.168.1.5</ipfilter>");
    // One number carries two fields: 4 means version 3 with the password switched off.
    EXPECT_EQ(r.p.dataMISC.pswdVersion, 3u);
    EXPECT_EQ(r.p.dataMISC.bPswdOn, 0);
    // A count above the limit is not refused but lowered to it: 80 becomes 50.
    EXPECT_EQ(r.p.dataMISC.lFilterMaxNUM, 50);
    // A single address is stored as a range with equal ends, and the entry after the last range is
    // zero.
    EXPECT_EQ(r.p.dataMISC.IPFilter[1].from_addr, 0xC0A80105u);
    EXPECT_EQ(r.p.dataMISC.IPFilter[1].to_addr, 0xC0A80105u);
    EXPECT_EQ(r.p.dataMISC.IPFilter[2].from_addr, 0u);
    r = readCurrent(radio("<domain>10,30,99</domain><ch>6abc</ch>"), 1);
    // The values 10 and 30 account for the two bits in 0x5; the unknown 99 adds none and is no
    // error. The channel is taken from the leading digits, so 6abc gives 6.
    EXPECT_EQ(r.p.dataWIRELESS.data80211.Domain, 0x5u);
    EXPECT_EQ(r.p.dataWIRELESS.data80211.lCh, 6);
    r = readCurrent(ps("wired", "<IP><ipaddress>10.1</ipaddress></IP>"));
    // Missing parts are filled with zeros here too, and the record holds the full form.
    EXPECT_STREQ(r.p.dataWIRED.dataIP.szIPAddr, "10.1.0.0");
    // The unknown element's children are skipped.
    r = readCurrent("<unknown><adminid>x</adminid></unknown>");
    EXPECT_EQ(r.p.dataMISC.lEnable, 0);
    // After a failure no section of the record is marked present.
    r = readCurrent("<adminid>x</adminid><pswdon>6</pswdon>");
    // The admin ID was valid and came before the bad value, but its enable bit is gone as well. A
    // caller cannot use part of a document that failed.
    EXPECT_EQ(r.p.dataMISC.lEnable, 0);
    EXPECT_EQ(GetCurrentParamFromTagDoc("<a/>", 0, &r.p, sizeof r.p, 0), kTagDocParamErr);
}

TEST(CurrentRead, SecureFormsCount) {
    std::string doc = "<pswdx>pw</pswdx>" + ps("wireless0", "<802.11><wep2x>1B18</wep2x>"
                                                            "<wpa_pskx>3B3B</wpa_pskx></802.11>");
    Read r = readCurrent(doc);
    ASSERT_EQ(r.status, 0);
    // The count goes up once for each element in its x form: pswdx, wep2x and wpa_pskx.
    EXPECT_EQ(r.p.dataMISC.bSecure, 3);
    // The password in its x form does not set the ordinary password bit, so code that looks only
    // at that bit will not see it.
    EXPECT_EQ(r.p.dataMISC.lEnable & kMISC_Pswd, 0);
    EXPECT_STREQ(r.p.dataWIRELESS.data80211.szWEP2, "4142");
    EXPECT_STREQ(r.p.dataWIRELESS.data80211.szWPA_PSK, "aa");
}

// ---- capabilities ----------------------------------------------------------------------------

int64_t readAvail(const std::string &doc, nccRange *r, int mode = 0) {
    return GetAvailParamFromTagDoc(doc.c_str(), sz(doc), r, sizeof *r, mode);
}

TEST(AvailRead, ListsAndFailures) {
    auto radio = [](const std::string &id, const std::string &e) {
        return ps(id, "<802.11>" + e + "</802.11>");
    };
    std::string chans33;
    // Leaves a comma after the last number. That is not what gets the list refused, since 1,2, is
    // accepted further down; 33 entries are too many.
    for (int i = 1; i <= 33; ++i) chans33 += std::to_string(i) + ",";
    struct Case {
        std::string doc;
        int mode;
        int64_t status;
    } cases[] = {
        {radio("wireless0", "<ch>" + chans33 + "</ch>"), 0, kTagDocBadValue},
        {"<SMBon>1,2,3,4,5</SMBon>", 0, kTagDocBadValue},
        {radio("wireless0", "<wepon>0,2</wepon>"), 0, kTagDocBadValue},
        {radio("wireless0", "<ch>1,,2</ch>"), 0, kTagDocBadValue},
        {radio("wireless0", "<rts>92B</rts>"), 1, kTagDocBadValue},
        {radio("wireless0", "<rts>92B</rts>"), 0, 0},
        {radio("wireless0", "<auth>OPEN,WEP</auth>"), 0, kTagDocBadValue},
    };
    for (const Case &c : cases) {
        nccRange r;
        std::memset(&r, 0x33, sizeof r);
        nccRange before = r;
        EXPECT_EQ(readAvail(c.doc, &r, c.mode), c.status) << c.doc;
        if (c.status) {
            // A failed capability read leaves the whole record as it was. This differs from the
            // current settings, where a failure clears the enable bits.
            EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0) << "record touched: " << c.doc;
        }
    }
    nccRange r;
    ASSERT_EQ(readAvail(radio("wireless0", "<ch>1,2,</ch><weplength>64,128</weplength><ch>149</ch>"
                                            "<rts>0:92B</rts>"),
                        &r, 1),
              0);
    // The second ch element writes over the first entry and leaves the others, so the list is 149,
    // 2 and the end mark -1. Held in a signed byte, 149 becomes 149 - 256 = -107.
    EXPECT_EQ(r.rangeWIRELESS.range80211.Ch[0], int8_t(-107));  // refilled from the first entry
    EXPECT_EQ(r.rangeWIRELESS.range80211.Ch[1], 2);
    EXPECT_EQ(r.rangeWIRELESS.range80211.Ch[2], -1);
    EXPECT_EQ(r.rangeWIRELESS.range80211.WEPLength[1], 128);
    EXPECT_EQ(r.rangeWIRELESS.range80211.WEPLength[2], -1);
    // The rts range is written in hex: 92B is 9 * 256 + 2 * 16 + 11 = 2347.
    EXPECT_EQ(r.rangeWIRELESS.range80211.RTS[1], 2347);
    // One ap anywhere in the mode list is enough to send the section to the access point part,
    // even after infra.
    for (const char *modes : {"ap", "infra,ap"}) {
        ASSERT_EQ(readAvail(radio("wireless1", std::string("<wlmode>") + modes + "</wlmode>"), &r), 0);
        EXPECT_STREQ(r.rangeWIRELESSAP.szID, "wireless1") << modes;
    }
    ASSERT_EQ(readAvail(radio("wireless1", "<wlmode>wfd</wlmode>"), &r), 0);
    EXPECT_STREQ(r.rangeWIRELESSWFD.szID, "wireless1");
}

// ---- AP search and status ---------------------------------------------------------------------

TEST(APSearchRead, Table) {
    std::string two = "<ap><ssid>4142</ssid><ch>6</ch></ap><ap><wepon>1</wepon><wpa_encrypt>TKIP,CCMP</wpa_encrypt></ap>";
    APSearchEntry aps[64];
    uint64_t n = 64;
    ASSERT_EQ(GetAPSearchFromTagDoc(two.c_str(), sz(two), aps, &n), 0);
    ASSERT_EQ(n, 2u);
    // The two enable bits stand for the elements present, ssid and ch. The second entry has wepon
    // and wpa_encrypt instead, which gives 0x404.
    EXPECT_EQ(aps[0].lEnable, 0x3u);
    EXPECT_STREQ(aps[0].szSSID, "AB");
    EXPECT_EQ(aps[1].lEnable, 0x404u);
    EXPECT_EQ(aps[1].WPA_Encrypt[1], 2);
    EXPECT_EQ(aps[1].WPA_Encrypt[2], -1);
    // With room for one entry the second ap is dropped and the call still succeeds, so a full
    // array may mean that there were more.
    n = 1;
    EXPECT_EQ(GetAPSearchFromTagDoc(two.c_str(), sz(two), aps, &n), 0);
    EXPECT_EQ(n, 1u);
    n = 0;
    // A null array is accepted here with a count of zero. The result is kTagDocNotFound because
    // the document has no ap element at all.
    EXPECT_EQ(GetAPSearchFromTagDoc("<x/>", 5, nullptr, &n), kTagDocNotFound);
    EXPECT_EQ(n, 0u);
    struct {
        const char *doc;
        int64_t status;
    } cases[] = {{"<ap><ap/></ap>", kTagDocSyntaxErr},
                 {"<ap><wepon>2</wepon></ap>", kTagDocBadValue},
                 {"<ap><rate>1,7</rate></ap>", kTagDocBadValue},
                 {"<ap><ch></ch></ap>", 0}};
    for (auto &c : cases) {
        n = 64;
        EXPECT_EQ(GetAPSearchFromTagDoc(c.doc, std::strlen(c.doc) + 1, aps, &n), c.status) << c.doc;
    }
}

TEST(StatusRead, OnlyUnknownElements) {
    nccStatus s;
    EXPECT_EQ(GetBasicStatusFromTagDoc("<x>1</x>", 9, &s), kTagDocNotFound);
    // The record is otherwise uninitialised. With no enable bit set the writer reads no other
    // field as present, and produces an empty document of size 0.
    s.lEnable = 0;
    char doc[64];
    uint64_t size = sizeof doc;
    EXPECT_EQ(SetBasicStatusToTagDoc(doc, &size, &s), 0);
    EXPECT_EQ(size, 0u);
}

// ---- writers ------------------------------------------------------------------------------------

std::string write(const nccParam &p, int mode = 0, int64_t *status = nullptr, uint64_t capacity = 8192) {
    // The filling shows up in a comparison if the writer reports more bytes than it wrote. After a
    // failure the whole buffer is returned, not a part cut to size.
    std::string buf(capacity, '#');
    buf[0] = 0;
    uint64_t size = capacity;
    int64_t r = SetCurrentParamToTagDoc(buf.data(), &size, &p, sizeof p, mode);
    if (status) *status = r;
    return r == 0 ? buf.substr(0, size) : buf;
}

nccParam blank() {
    nccParam p;
    // Zero means no enable bits and no section IDs, which is why writing this record gives an
    // empty text. Tests then switch on just the fields they need.
    std::memset(&p, 0, sizeof p);
    return p;
}

TEST(CurrentWrite, ShapesAndValues) {
    EXPECT_EQ(write(blank()), "");
    nccParam p = blank();
    p.dataMISC.lEnable = kMISC_PswdOn;
    p.dataMISC.bPswdOn = 1;
    p.dataMISC.pswdVersion = 1;
    std::strcpy(p.dataWIRELESS.szID, "wireless0");
    p.dataWIRELESS.lEnable = kIF_IFEnable;
    p.dataWIRELESS.bIFEnable = 1;
    p.dataWIRELESS.data80211.lEnable = k80211_WLMode;
    p.dataWIRELESS.dataIP.lEnable = kIP_IPMode;
    p.dataWIRELESS.dataIP.lIPMode = kIPMode_DHCP;
    // The mode was enabled but left at zero, which is written as infra. Within a section the order
    // is fixed: ID, ifenable, 802.11, then IP.
    EXPECT_EQ(write(p), "<pswdon>1</pswdon><param_set><ID><![CDATA[wireless0]]></ID><ifenable>1</ifenable>"
                        "<802.11><wlmode>infra</wlmode></802.11><IP><ipmode>DHCP</ipmode></IP></param_set>");

    p = blank();
    std::strcpy(p.dataWIRELESS.szID, "wireless0");
    p.dataWIRELESS.data80211.lEnable = k80211_RTS;
    p.dataWIRELESS.data80211.lRTS = 2347;
    // The threshold is a test element, so mode 0 leaves it out but still writes the 802.11 element
    // around it. Mode 1 writes it in hex, 2347 as 92B.
    EXPECT_EQ(write(p, 0), "<param_set><ID><![CDATA[wireless0]]></ID><802.11></802.11></param_set>");
    EXPECT_EQ(write(p, 1), "<param_set><ID><![CDATA[wireless0]]></ID><802.11><rts>92B</rts></802.11></param_set>");

    p = blank();
    p.dataWIRELESSAP.lEnable = kIF_IFEnable;  // no ID: skipped
    p.dataMISC.lEnable = kMISC_FilterMaxNUM | kMISC_PswdOn | kMISC_IPFilter;
    p.dataMISC.lFilterMaxNUM = 64;
    p.dataMISC.bPswdOn = 1;
    p.dataMISC.pswdVersion = 0;
    p.dataMISC.IPFilter[0] = {0x0A000001, 0x0A000009};
    p.dataMISC.IPFilter[1] = {0xC0A80105, 0xC0A80105};
    // Version 0 with the password on is written as 5, whereas version 1 gave 1 above. The count 64
    // is lowered to 50 as in reading, and a range with equal ends shrinks to a single address.
    EXPECT_EQ(write(p), "<pswdon>5</pswdon><maxNUM>50</maxNUM><ipfilter>10.0.0.1:10.0.0.9,192.168.1.5</ipfilter>");

    p = blank();
    std::strcpy(p.dataWIRED.szID, "wired");
    p.dataWIRED.dataIP.lEnable = kIP_IPAddr | kIP_SubMask;
    std::strcpy(p.dataWIRED.dataIP.szSubMask, "bad");
    EXPECT_EQ(write(p), "<param_set><ID><![CDATA[wired]]></ID><IP><ipaddress>0.0.0.0</ipaddress>"
                        "<submask></submask></IP></param_set>");

    p = blank();
    std::strcpy(p.dataWIRELESS.szID, "wireless0");
    p.dataWIRELESS.data80211.lEnable = k80211_IFtype | k80211_WEP1;
    p.dataWIRELESS.data80211.lIFtype = 3;
    std::strcpy(p.dataWIRELESS.data80211.szWEP1, "AB");
    // Type 3 has no name to write, so its element stays empty. The key goes out as hex as long as
    // the format is not enabled; once it is, below, the key is written as it stands.
    EXPECT_NE(write(p).find("<IFtype></IFtype><wep1>4142</wep1>"), std::string::npos);
    p.dataWIRELESS.data80211.lEnable |= k80211_WEPFormat;
    EXPECT_NE(write(p).find("<wep1>AB</wep1>"), std::string::npos);
}

TEST(CurrentWrite, SecureFormsAndBufferTooSmall) {
    nccParam p = blank();
    // Selects the x forms of the password and the keys. The reader counts these elements into the
    // same field.
    p.dataMISC.bSecure = 1;
    p.dataMISC.lEnable = kMISC_Pswd;
    std::strcpy(p.dataMISC.szPswd, "pw");
    std::strcpy(p.dataWIRELESS.szID, "wireless0");
    p.dataWIRELESS.data80211.lEnable = k80211_WEP1 | k80211_WPA_PSK;
    p.dataWIRELESS.data80211.lWEPFormat = kWEPFormat_HEX;
    std::strcpy(p.dataWIRELESS.data80211.szWEP1, "4142");
    std::strcpy(p.dataWIRELESS.data80211.szWPA_PSK, "aa");
    std::string doc = write(p);
    EXPECT_NE(doc.find("<pswdx><![CDATA[pw]]></pswdx>"), std::string::npos);
    EXPECT_NE(doc.find("<wep1x>1B18</wep1x>"), std::string::npos);
    EXPECT_NE(doc.find("<wpa_pskx>3B3B</wpa_pskx>"), std::string::npos);
    // Writing the same record twice must give the same text, so the x forms cannot depend on
    // anything that changes between calls.
    EXPECT_EQ(doc, write(p));
    int64_t status;
    std::string small(20, '#');
    uint64_t size = small.size();
    status = SetCurrentParamToTagDoc(small.data(), &size, &p, sizeof p, 0);
    EXPECT_EQ(status, kTagDocBufferTooSmall);
    // Unlike the queries, the writer does not report the size it would have needed; the capacity
    // stays as passed in.
    EXPECT_EQ(size, 20u);
}

// Values that would break the document are refused before anything is written.
TEST(CurrentWrite, RefusesValuesTheReaderWouldReject) {
    struct {
        const char *what;
        // A plain function pointer, so the lambdas in the table cannot capture and get the record
        // as their argument.
        void (*set)(nccParam &);
    } cases[] = {
        {"admin <", [](nccParam &p) { p.dataMISC.lEnable = kMISC_AdminID; std::strcpy(p.dataMISC.szAdminID, "a<b"); }},
        {"admin tab", [](nccParam &p) { p.dataMISC.lEnable = kMISC_AdminID; std::strcpy(p.dataMISC.szAdminID, "a\tb"); }},
        {"firmver >", [](nccParam &p) { p.dataMISC.lEnable = kMISC_FirmVer; std::strcpy(p.dataMISC.szFirmVer, "1>2"); }},
        {"pswdx ]]>", [](nccParam &p) {
             p.dataMISC.lEnable = kMISC_Pswd;
             p.dataMISC.bSecure = 1;
             std::strcpy(p.dataMISC.szPswd, "x]]>y");
         }},
        {"ID ]]>", [](nccParam &p) { std::strcpy(p.dataWIRED.szID, "wired]]>"); }},
        {"ID high byte", [](nccParam &p) { std::strcpy(p.dataUSB.szID, "USB\xC3"); }},
    };
    for (auto &c : cases) {
        nccParam p = blank();
        c.set(p);
        std::string buf(512, '#');
        uint64_t size = buf.size();
        EXPECT_EQ(SetCurrentParamToTagDoc(buf.data(), &size, &p, sizeof p, 0), kTagDocBadValue) << c.what;
        EXPECT_EQ(size, 512u) << c.what;
        // Even the first byte still holds the filling, so the values are checked before the writer
        // starts and not while it goes along.
        EXPECT_EQ(buf, std::string(512, '#')) << c.what;
    }
    nccParam p = blank();
    p.dataMISC.lEnable = kMISC_Pswd;
    std::strcpy(p.dataMISC.szPswd, "x]]><");  // plain form is hex: fine
    std::string doc = write(p);
    nccParam back;
    ASSERT_EQ(GetCurrentParamFromTagDoc(doc.c_str(), sz(doc), &back, sizeof back, 0), 0);
    // A full round trip: the markup characters pass through the document as hex digits and come
    // back unchanged.
    EXPECT_STREQ(back.dataMISC.szPswd, "x]]><");
}

TEST(AvailWrite, ListsAndTestElements) {
    nccRange r;
    // Sets each signed list entry to -1, the end mark, so lists start out empty. The IDs below
    // have to be emptied separately, as 0xFF bytes would pass for text.
    std::memset(&r, 0xFF, sizeof r);
    r.rangeWIRELESS.szID[0] = r.rangeWIRED.szID[0] = r.rangeUSB.szID[0] = 0;
    r.rangeWIRELESS.range80211.BRate = r.rangeWIRELESS.range80211.Rate = r.rangeWIRELESS.range80211.Domain = 0;
    char doc[2048];
    uint64_t size = sizeof doc;
    ASSERT_EQ(SetAvailParamToTagDoc(doc, &size, &r, 0), 0);
    EXPECT_EQ(size, 0u);
    std::strcpy(r.rangeWIRELESS.szID, "wireless0");
    r.rangeWIRELESS.range80211.WLMode[0] = 0;
    r.rangeWIRELESS.range80211.WLMode[1] = 3;
    r.rangeWIRELESS.range80211.Frag[0] = 256;
    r.rangeWIRELESS.range80211.Frag[1] = 2346;
    size = sizeof doc;
    ASSERT_EQ(SetAvailParamToTagDoc(doc, &size, &r, 1), 0);
    std::string s(doc, size);
    // Mode 3 has no name and is left out of the list. When it is the only one, as at the end of
    // this test, the whole element is missing.
    EXPECT_NE(s.find("<wlmode>infra</wlmode>"), std::string::npos);
    // The range was never set, so both ends are still -1. Hex output shows that as a 64-bit number
    // of sixteen F digits, while frag and bcnint are written in decimal.
    EXPECT_NE(s.find("<rts>FFFFFFFFFFFFFFFF:FFFFFFFFFFFFFFFF</rts>"), std::string::npos);
    EXPECT_NE(s.find("<frag>256:2346</frag>"), std::string::npos);
    EXPECT_NE(s.find("<bcnint>-1:-1</bcnint>"), std::string::npos);
    r.rangeWIRELESS.range80211.WLMode[0] = 3;
    size = sizeof doc;
    ASSERT_EQ(SetAvailParamToTagDoc(doc, &size, &r, 0), 0);
    EXPECT_EQ(std::string(doc, size).find("wlmode"), std::string::npos);
}

// ---- the lock --------------------------------------------------------------------------------------

TEST(Lock, ThreadsAreSerialised) {
    std::string doc;
    for (int i = 0; i < 40; ++i) doc += "<ap><ssid>4142</ssid><ch>" + std::to_string(i) + "</ch></ap>";
    std::vector<std::thread> threads;
    // One counter per thread, so the threads share no counter and need no lock for it. The checks
    // are made in the main thread after joining.
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                char name[16], value[16];
                uint64_t ns = 16, vs = 16, hier;
                // Each ap brings three elements, so the one with number i in the loop has index 3
                // * i + 1. Index 22 is the ap with i = 7.
                if (TMLXCCGetParamByIndex(doc.c_str(), sz(doc), 3 * 7 + 1, name, &ns, value, &vs, &hier) != 0 ||
                    std::strcmp(name, "ap") != 0)
                    ++bad[t];
                APSearchEntry aps[40];
                uint64_t n = 40;
                // The last entry must have channel 39, the value written for it when the document
                // was built. Results mixed up between threads would show here.
                if (GetAPSearchFromTagDoc(doc.c_str(), sz(doc), aps, &n) != 0 || n != 40 || aps[39].lCh != 39)
                    ++bad[t];
            }
        });
    }
    for (auto &th : threads) th.join();
    for (int b : bad) EXPECT_EQ(b, 0);
}

}  // namespace
