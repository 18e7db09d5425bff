// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <qxnet/constants.h>
#include <qxnet/tagdoc.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "docs.h"
#include "tagdoc/encode.h"
#include "tagdoc/mappings.h"
#include "tagdoc/names.h"

using namespace qx::tagdoc;
using qxtest::dataFile;

namespace {

// Counts the terminating NUL, which c_str() provides, so the readers are given the text together
// with its end.
uint64_t sz(const std::string &d) { return d.size() + 1; }

// The record is cleared first, so that comparisons of whole sections see equal bytes in padding
// and in fields the document does not set. With no status pointer the read is expected to succeed;
// with one, the result goes to the caller unchecked.
nccParam readCurrent(const std::string &doc, int mode, int64_t *status = nullptr) {
    nccParam p;
    std::memset(&p, 0, sizeof p);
    int64_t r = GetCurrentParamFromTagDoc(doc.c_str(), sz(doc), &p, sizeof p, mode);
    if (status) *status = r;
    else EXPECT_EQ(r, 0);
    return p;
}

// size goes in as the room in the buffer and comes back as the length of the text. The string is
// cut to that length, so two results can be compared with ==. The check is an EXPECT because
// ASSERT needs a function that returns void.
std::string writeCurrent(const nccParam &p, int mode, uint64_t capacity = 16384) {
    std::string buf(capacity, '\0');
    uint64_t size = capacity;
    EXPECT_EQ(SetCurrentParamToTagDoc(buf.data(), &size, &p, sizeof p, mode), 0);
    buf.resize(size);
    return buf;
}

// Keeps only the low byte of each unit and stops at the first zero unit, so it suits names whose
// characters fit in one byte.
std::string u16(const uint16_t *ws) {
    std::string s;
    for (; *ws; ++ws) s.push_back(char(*ws));
    return s;
}

TEST(CurrentSettings, FullDocument) {
    std::string doc = dataFile("current_basic.xml");
    ASSERT_FALSE(doc.empty());
    nccParam p = readCurrent(doc, 0);
    const nccDataMISC &m = p.dataMISC;
    EXPECT_STREQ(m.szAdminID, "admin");
    EXPECT_STREQ(m.szPswd, "s3cret-Admin");
    EXPECT_EQ(m.pswdVersion, 2u);
    EXPECT_EQ(m.bPswdOn, 1);
    EXPECT_EQ(m.lFilterMaxNUM, 50);
    EXPECT_EQ(m.lExtMode, 0x1F);
    // The fifth filter ends in 5, and in the slot after it the same byte is still zero from the
    // clearing in readCurrent().
    EXPECT_EQ(m.MACFilter[4].mac[5], 5);
    EXPECT_EQ(m.MACFilter[5].mac[5], 0);
    EXPECT_EQ(m.IPFilter[1].from_addr, m.IPFilter[1].to_addr);
    EXPECT_EQ(m.IPFilter[2].to_addr, (172u << 24) | (16u << 16) | (255u << 8) | 254u);
    // pswdx leaves the password bit clear; every secure element counts.
    EXPECT_EQ(m.lEnable & kMISC_Pswd, 0);
    EXPECT_EQ(m.bSecure, 1 + 3 * (4 + 1));

    const nccDataWIRELESS &w = p.dataWIRELESS;
    EXPECT_STREQ(w.szID, "wireless0");
    EXPECT_EQ(u16(w.wsFriendlyName), "Wireless LAN");
    EXPECT_STREQ(w.data80211.szSSID, "Home \xe2\x98\x85 Net");
    EXPECT_STREQ(w.data80211.szWEP1, "abcde");  // STRING keys of wireless0 come back as characters
    EXPECT_STREQ(w.data80211.szWPA_PSK, "correct horse battery");
    EXPECT_EQ(w.data80211.lWPA2_Encrypt, kWPAEncrypt_CCMP);
    EXPECT_EQ(w.data80211.BSSID[5], 0xF5);
    EXPECT_STREQ(w.dataIP.szHWAddr, "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(w.data80211.lEnable & k80211_RTS, 0);  // test element, basic document
    // The section's ID decides which part of the record it fills: wireless0 goes to dataWIRELESS,
    // wireless1 to dataWIRELESSAP and wireless2 to dataWIRELESSWFD. The key of wireless1 stays as
    // hex digits, while that of wireless0 above was turned into characters.
    EXPECT_STREQ(p.dataWIRELESSAP.szID, "wireless1");
    EXPECT_STREQ(p.dataWIRELESSAP.data80211.szWEP1, "0A0B0C0D0E");
    EXPECT_STREQ(p.dataWIRELESSWFD.szID, "wireless2");
    EXPECT_STREQ(p.dataWIRED.dataIP.szIPAddr, "192.168.1.10");
    EXPECT_STREQ(p.dataUSB.szID, "USB");
    EXPECT_EQ(p.dataUSB.lEnable, kIF_IFEnable);
}

// Record fields the writer sends back: everything but the count of secure
// elements met, which depends on how many the document had.
void expectSameSettings(nccParam a, nccParam b) {
    // The counts must be non-zero in both records before they are set aside. The parameters are
    // copies, so clearing them here does not change the caller's records.
    EXPECT_NE(a.dataMISC.bSecure, 0);
    EXPECT_NE(b.dataMISC.bSecure, 0);
    a.dataMISC.bSecure = b.dataMISC.bSecure = 0;
    // Sections are compared one at a time, so a failure names the section. memcmp also sees
    // padding, which is why both records must have started from the same fill, as readCurrent()
    // makes sure.
    EXPECT_EQ(std::memcmp(&a.dataMISC, &b.dataMISC, sizeof a.dataMISC), 0);
    EXPECT_EQ(std::memcmp(&a.dataWIRELESS, &b.dataWIRELESS, sizeof a.dataWIRELESS), 0);
    EXPECT_EQ(std::memcmp(&a.dataWIRELESSAP, &b.dataWIRELESSAP, sizeof a.dataWIRELESSAP), 0);
    EXPECT_EQ(std::memcmp(&a.dataWIRELESSWFD, &b.dataWIRELESSWFD, sizeof a.dataWIRELESSWFD), 0);
    EXPECT_EQ(std::memcmp(&a.dataWIRED, &b.dataWIRED, sizeof a.dataWIRED), 0);
    EXPECT_EQ(std::memcmp(&a.dataUSB, &b.dataUSB, sizeof a.dataUSB), 0);
}

TEST(CurrentSettings, RoundTripBasicAndTest) {
    for (int mode : {0, 1}) {
        std::string doc = dataFile(mode ? "current_test.xml" : "current_basic.xml");
        nccParam first = readCurrent(doc, mode);
        // This element is read from the test document only; FullDocument checks that it stays
        // unset for the basic one.
        if (mode) {
            EXPECT_EQ(first.dataWIRELESS.data80211.lRTS, 2347);
        }
        std::string written = writeCurrent(first, mode);
        nccParam second = readCurrent(written, mode);
        // "pswdx" leaves the password's presence bit clear, so it is not sent back.
        EXPECT_STREQ(second.dataMISC.szPswd, "");
        std::memset(second.dataMISC.szPswd, 0, sizeof second.dataMISC.szPswd);
        // Puts the first record's password into the second, because the memcmp over dataMISC would
        // otherwise fail on the one field that is known not to be sent back.
        std::memcpy(second.dataMISC.szPswd, first.dataMISC.szPswd, sizeof first.dataMISC.szPswd);
        expectSameSettings(first, second);
        // Reading and writing must settle after one round: the second record, with the borrowed
        // password but its presence bit still clear, has to give the same text as the first.
        EXPECT_EQ(written, writeCurrent(second, mode)) << "writing the same record twice";
    }
}

TEST(Capabilities, RoundTripAndSlots) {
    for (int mode : {0, 1}) {
        std::string doc = dataFile(mode ? "capability_test.xml" : "capability_basic.xml");
        nccRange r;
        std::memset(&r, 0x5A, sizeof r);  // padding compares equal below
        ASSERT_EQ(GetAvailParamFromTagDoc(doc.c_str(), sz(doc), &r, sizeof r, mode), 0);
        EXPECT_STREQ(r.rangeWIRELESSAP.szID, "wireless1");
        EXPECT_STREQ(r.rangeWIRELESSWFD.szID, "wireless2");
        // The channel is stored in a signed byte, so 149 is kept as 149 - 256 = -107.
        EXPECT_EQ(r.rangeWIRELESS.range80211.Ch[16], int8_t(-107));  // channel 149
        // -1 follows the last item of a list, so this list has two lengths.
        EXPECT_EQ(r.rangeWIRELESS.range80211.WEPLength[2], -1);
        if (mode) {
            EXPECT_EQ(r.rangeWIRELESS.range80211.RTS[1], 2347);
        }
        std::string out(8192, '\0');
        uint64_t size = out.size();
        ASSERT_EQ(SetAvailParamToTagDoc(out.data(), &size, &r, mode), 0);
        out.resize(size);
        nccRange back;
        std::memset(&back, 0x5A, sizeof back);
        ASSERT_EQ(GetAvailParamFromTagDoc(out.c_str(), sz(out), &back, sizeof back, mode), 0);
        // The access-point and Wi-Fi Direct sections are never written.
        EXPECT_EQ(std::memcmp(&r, &back, offsetof(nccRange, rangeWIRELESSAP)), 0);
        // The fill byte is still there: the reader leaves a section alone when the document does
        // not have it.
        EXPECT_EQ(uint8_t(back.rangeWIRELESSAP.szID[0]), 0x5A);
        // In the written section <IP> comes ahead of <802.11>. If the first text were missing,
        // find() would give npos, which is not less than any position, so the check would fail as
        // well.
        EXPECT_LT(out.find("<ID><![CDATA[wireless0]]></ID><ifenable>0,1</ifenable><IP>"), out.find("<802.11>"));
    }
}

TEST(APSearch, SixtyFourAccessPointsRoundTrip) {
    std::string doc = dataFile("apsearch_64.xml");
    std::vector<APSearchEntry> aps(64);
    uint64_t count = 0;
    // With no array the call stores the number of access points and reports that the buffer is too
    // small. A caller can size its array from that count and call again.
    EXPECT_EQ(GetAPSearchFromTagDoc(doc.c_str(), sz(doc), nullptr, &count), kTagDocBufferTooSmall);
    EXPECT_EQ(count, 64u);
    count = aps.size();
    ASSERT_EQ(GetAPSearchFromTagDoc(doc.c_str(), sz(doc), aps.data(), &count), 0);
    ASSERT_EQ(count, 64u);
    EXPECT_STREQ(aps[7].szSSID, "Net-07 \xc3\xa9t\xc3\xa9");
    EXPECT_EQ(aps[7].lSigLvl, -47);
    EXPECT_EQ(aps[7].BSSID[5], 7);
    EXPECT_EQ(aps[7].WPA_Encrypt[1], kWPAEncrypt_CCMP);
    // -1 ends the list of ciphers, so this access point has two.
    EXPECT_EQ(aps[7].WPA_Encrypt[2], -1);
    EXPECT_EQ(aps[7].lEnable, 0x7FFFu);
    std::string out(65536, '\0');
    uint64_t size = out.size();
    ASSERT_EQ(SetAPSearchToTagDoc(out.data(), &size, aps.data(), count), 0);
    out.resize(size);
    std::vector<APSearchEntry> back(64);
    uint64_t n = back.size();
    ASSERT_EQ(GetAPSearchFromTagDoc(out.c_str(), sz(out), back.data(), &n), 0);
    ASSERT_EQ(n, 64u);
    // Both vectors start value-initialised, so fields that neither read sets do not make the
    // entries differ.
    EXPECT_EQ(std::memcmp(aps.data(), back.data(), 64 * sizeof(APSearchEntry)), 0);
}

// More access points than 255 siblings: those past the array's room are not
// read, so the search is not failed for them. A document broken at its end
// still fails and leaves the caller's array as it was. Both walks agree.
TEST(APSearch, MoreThan255AccessPointsAndABrokenEnd) {
    std::string many;
    // Each access point carries its own index as the channel, which lets the checks below tell
    // which one landed in a slot.
    for (int i = 0; i < 300; ++i) many += "<ap><ssid>4142</ssid><ch>" + std::to_string(i) + "</ch></ap>";
    for (WalkKind kind : {WalkKind::Fast, WalkKind::Reference}) {
        for (uint64_t capacity : {uint64_t(4), uint64_t(64), uint64_t(100), uint64_t(300), uint64_t(1000)}) {
            std::vector<APSearchEntry> aps(capacity);
            uint64_t count = capacity;
            ASSERT_EQ(z_getAPSearch(many.c_str(), sz(many), aps.data(), &count, kind), 0) << capacity;
            ASSERT_EQ(count, std::min<uint64_t>(capacity, 300));
            // The entries kept are the first ones, in document order: with room for 4 the last
            // slot holds channel 3, and with room for 1000 it is slot 299 that holds channel 299.
            EXPECT_EQ(aps[count - 1].lCh, int64_t(count - 1));
        }
        for (uint64_t capacity : {uint64_t(64), uint64_t(200)}) {
            // An entry is 36, 37 or 38 bytes long, depending on the digits of its index. The first
            // 6000 bytes hold 160 whole entries (360 + 3330 + 2280 = 5970) and stop inside the
            // next one, at "</". The break therefore lies past the room of the array of 64 but
            // within that of the array of 200.
            std::string broken = many.substr(0, 40 * 150) + "<ap></x>";
            std::vector<APSearchEntry> aps(capacity);
            // A pattern instead of zeros, so that an entry written before the error was found
            // would show up in the comparison with the copy.
            std::memset(aps.data(), 0x5A, aps.size() * sizeof aps[0]);
            std::vector<APSearchEntry> before = aps;
            uint64_t count = aps.size();
            EXPECT_EQ(z_getAPSearch(broken.c_str(), sz(broken), aps.data(), &count, kind), kTagDocSyntaxErr);
            EXPECT_EQ(count, capacity);
            EXPECT_EQ(std::memcmp(aps.data(), before.data(), aps.size() * sizeof aps[0]), 0) << capacity;
        }
    }
    // Other documents keep the reader's limit of 255 children per parent.
    char name[8], value[8];
    uint64_t ns = sizeof name, vs = sizeof value, hier;
    // Only element 1 is asked for, yet the call fails on the 300 siblings as a whole.
    EXPECT_EQ(TMLXCCGetParamByIndex(many.c_str(), sz(many), 1, name, &ns, value, &vs, &hier), kTagDocSyntaxErr);
}

TEST(Status, RoundTrip) {
    std::string doc = dataFile("status.xml");
    nccStatus s;
    // Cleared like the record read back below, so the final memcmp finds the same padding in both.
    std::memset(&s, 0, sizeof s);
    ASSERT_EQ(GetBasicStatusFromTagDoc(doc.c_str(), sz(doc), &s), 0);
    EXPECT_STREQ(s.szModel, "QX-7100 Series");
    EXPECT_EQ(s.lStatus, 0x1F);
    EXPECT_EQ(s.lEnable, 0x1F);
    char out[256];
    uint64_t size = sizeof out;
    ASSERT_EQ(SetBasicStatusToTagDoc(out, &size, &s), 0);
    // The status is written as four hex digits with leading zeros, so 0x1F becomes 001F.
    EXPECT_NE(std::string(out).find("<status>001F</status>"), std::string::npos);
    nccStatus back;
    std::memset(&back, 0, sizeof back);
    // The size that came back leaves out the NUL, so one is added to hand it to the reader.
    ASSERT_EQ(GetBasicStatusFromTagDoc(out, size + 1, &back), 0);
    EXPECT_EQ(std::memcmp(&s, &back, sizeof s), 0);
}

// ---- the fast walks give what the element-by-element walk gives -------------------------

struct Outcome {
    // Bytes of the whole record, or the count as text, so that one comparison shows any difference
    // in what a mapping left behind.
    int64_t status;
    std::string bytes;
    bool operator==(const Outcome &) const = default;
};

template <class T>
std::string bytesOf(const T &v) {
    return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}

std::vector<Outcome> allMappings(const std::string &doc, uint64_t size, WalkKind kind) {
    // The position in this list is the "mapping" number in failure messages: 0 to 2 are the full
    // record, short record and capabilities in mode 0, 3 to 5 the same in mode 1, 6 the search
    // with an array, 7 the search without one and 8 the status.
    std::vector<Outcome> out;
    for (int mode : {0, 1}) {
        for (uint64_t psize : {uint64_t(kNCCParamSize), uint64_t(kNCCParamShortSize)}) {
            nccParam p;
            std::memset(&p, 0x77, sizeof p);
            int64_t r = z_getCurrentParam(doc.data(), size, &p, psize, mode, kind);
            out.push_back({r, bytesOf(p)});
        }
        nccRange g;
        std::memset(&g, 0x77, sizeof g);
        int64_t r = z_getAvailParam(doc.data(), size, &g, sizeof g, mode, kind);
        out.push_back({r, bytesOf(g)});
    }
    // Room for only four entries, so a seed with more access points also exercises what happens
    // past the end of the array.
    std::vector<APSearchEntry> aps(4);
    std::memset(aps.data(), 0x77, aps.size() * sizeof aps[0]);
    uint64_t count = aps.size();
    int64_t r = z_getAPSearch(doc.data(), size, aps.data(), &count, kind);
    out.push_back({r, std::string(reinterpret_cast<const char *>(aps.data()), aps.size() * sizeof aps[0]) +
                          std::to_string(count)});
    // A starting value that is easy to recognise: if a walk leaves the count alone on an error, 99
    // is what gets compared.
    count = 99;
    r = z_getAPSearch(doc.data(), size, nullptr, &count, kind);
    out.push_back({r, std::to_string(count)});
    nccStatus st;
    std::memset(&st, 0x77, sizeof st);
    r = z_getBasicStatus(doc.data(), size, &st, kind);
    out.push_back({r, bytesOf(st)});
    return out;
}

TEST(FastWalk, SameResultsAsTheQueryWalk) {
    std::vector<std::string> seeds;
    for (const char *f : {"current_basic.xml", "current_test.xml", "capability_basic.xml", "capability_test.xml",
                          "status.xml"})
        seeds.push_back(dataFile(f));
    std::string aps = dataFile("apsearch_64.xml");
    // A prefix keeps the document short for the element-by-element walk, and it ends wherever 1400
    // bytes happen to end.
    seeds.push_back(aps.substr(0, 1400));
    seeds.push_back("<a><nop><ap/></nop><ap><ch>1</ch></ap>");       // closed: elements after nop are read
    seeds.push_back("<a><nop/><ap><ch>1</ch></ap>");                  // left open: the walk ends at nop
    seeds.push_back("<ap><ch>1</ch>x</ap><ap/>");                    // text after a child
    seeds.push_back("<nop/>");
    // Settings read in one scan: what a "nop" or a late error does to what was already read.
    seeds.push_back("<adminid>a</adminid><nop/><firmver>2</firmver><param_set>");  // open: ends at nop
    seeds.push_back("<adminid>a</adminid><nop/><firmver>2</firmver>");             // closed: firmver read
    seeds.push_back("<nop/><pswdon>9</pswdon><param_set>");      // open: the bad value is never reached
    seeds.push_back("<pswdon>9</pswdon><maxNUM>1</maxNUM><a></b>");  // a bad value, then a broken tag
    seeds.push_back("<pswdon>0,9</pswdon><nop></nop><SMBon>1</SMBon><x>");
    // The plain one-pass form and its edges: values that start with or hold
    // "-", "/" or "]", CDATA (empty too), blanks and control bytes, five
    // levels, a value too long for the buffer, two values in one element.
    seeds.push_back("<ap><siglvl>-40</siglvl><wpamode>EAP/PSK</wpamode><ssid><![CDATA[41]]></ssid></ap>\n");
    seeds.push_back("<ap>\t<ssid><![CDATA[]]></ssid>\r\n<ch> 6 </ch><brate>]1</brate></ap>");
    seeds.push_back("<param_set><ID><![CDATA[wireless0]]></ID><802.11><ssid>41</ssid><wpa_psk>k-]/</wpa_psk>"
                    "</802.11><IP><ipmode>DHCP</ipmode></IP></param_set>");
    seeds.push_back("<a><b><c><d><e>1</e></d></c></b></a><adminid>x</adminid>");
    seeds.push_back("<adminid>" + std::string(3000, 'a') + "</adminid><firmver>1</firmver>");
    seeds.push_back("<adminid>a<![CDATA[b]]></adminid><firmver>1</firmver>");
    seeds.push_back("<adminid>a]]>b</adminid>");
    std::mt19937 rng(7);
    static const char bytes[] = "<>/!-[]?x0,: \n\x01";
    for (const std::string &seed : seeds) {
        for (int i = 0; i < 60; ++i) {
            std::string doc = seed;
            int edits = 1 + int(rng() % 3);
            // An erase or a cut can leave nothing, and the remainder by the size would then divide
            // by zero.
            for (int k = 0; k < edits && !doc.empty(); ++k) {
                size_t at = rng() % doc.size();
                switch (rng() % 3) {
                case 0: doc[at] = bytes[rng() % (sizeof bytes - 1)]; break;
                case 1: doc.erase(at, 1 + rng() % 8); break;
                default: doc.resize(at); break;
                }
            }
            // The first round puts the seed back, so each seed is also compared unedited. The
            // other 59 rounds keep their edits.
            if (i == 0) doc = seed;
            // Half of the time the size counts the string's own NUL, which data() provides behind
            // the last character; otherwise the document ends with its last byte.
            uint64_t size = doc.size() + (rng() & 1);
            if (!size) continue;
            std::vector<Outcome> fast = allMappings(doc, size, WalkKind::Fast);
            std::vector<Outcome> ref = allMappings(doc, size, WalkKind::Reference);
            for (size_t m = 0; m < fast.size(); ++m) {
                ASSERT_EQ(fast[m].status, ref[m].status) << "mapping " << m << " " << testing::PrintToString(doc);
                size_t at = 0;
                while (at < fast[m].bytes.size() && fast[m].bytes[at] == ref[m].bytes[at]) ++at;
                // Reports the offset of the first differing byte, which leads to the field in the
                // record.
                ASSERT_EQ(at, fast[m].bytes.size()) << "mapping " << m << " differs at byte " << at << " "
                                                    << testing::PrintToString(doc);
            }
        }
    }
}

// The rate and cipher tables' switches give what a scan of the tables gives.
TEST(Keywords, RateSwitchMatchesTheTables) {
    // Near misses for a switch that may look at only some of the characters: a name cut short, one
    // letter too many, the wrong case, a blank before or after, and a missing digit. The tables'
    // own names are added below, up to the entry whose name is null.
    std::vector<std::string> texts = {"", "0", "3", "5", "5.", ".5", "5,5", "55", "10", "111", "54 ", " 1", "1,",
                                      "5.55", "TKI", "TKIPP", "tkip", "CCM", "WRAp", "AUTO"};
    for (const nccCodeName *t : {kNCCRateBits, kNCCBRateBits, kNCCWPAEncryptCodes})
        for (; t->name; ++t) texts.push_back(t->name);
    for (const nccCodeName *table : {kNCCRateBits, kNCCBRateBits})
        for (const std::string &s : texts) {
            // Both start from the same value, so the last check also catches a lookup that writes
            // a code for a text it does not know, when the scan does not.
            int64_t a = -1, b = -1;
            bool fast = keywordCode(table, s.data(), s.size(), &a);
            EXPECT_EQ(fast, keywordCodeScan(table, s.data(), s.size(), &b)) << s;
            EXPECT_EQ(a, b) << s;
        }
    for (const std::string &s : texts) {
        int64_t b = 0;
        bool known = keywordCodeScan(kNCCWPAEncryptCodes, s.data(), s.size(), &b);
        // cipherCode() has no separate result for an unknown name and returns 0 for it, so the
        // scan's miss is mapped to 0 here.
        EXPECT_EQ(cipherCode(s.data(), s.size()), known ? b : 0) << s;
    }
    // Lists: each item as the scan reads it.
    const char *lists[] = {"", ",", "1", "1,2,5.5,11", "1,2,5.5,11,6,12,24,54", "1,,2", "1,2,", "54,1111", "11,5.55", "6"};
    for (const char *l : lists) {
        uint64_t len = std::strlen(l);
        for (const nccCodeName *table : {kNCCRateBits, kNCCBRateBits}) {
            // One bit is set beforehand to show that rateBits() adds to what is there instead of
            // replacing it.
            uint64_t want = 0x8000, got = 0x8000;
            bool ok = true;
            // The end of the list is tested after an item is scanned, so a trailing comma leaves
            // one more, empty item. In "1,2," the last comma is at 3, i becomes 4, which is the
            // length, and an item of length 0 goes to the scan.
            for (uint64_t i = 0;;) {
                uint64_t j = i;
                while (j < len && l[j] != ',') ++j;
                int64_t bit;
                if (!keywordCodeScan(table, l + i, j - i, &bit)) {
                    ok = false;
                    break;
                }
                want |= uint64_t(bit);
                if (j == len) break;
                i = j + 1;
            }
            // A list that fails at a later item must leave the caller's bits untouched, so the
            // bits gathered from its earlier items are dropped.
            if (!ok) want = 0x8000;
            // rateBits() is not given a table. The mask tells it which rates count, and all ones
            // sets no limit.
            uint64_t allowed = table == kNCCBRateBits ? kBRateKeywordBits : ~uint64_t(0);
            EXPECT_EQ(rateBits(l, len, allowed, &got), ok) << l;
            EXPECT_EQ(got, want) << l;
        }
    }
}

// The decode of a run of known length gives what hex2str gives.
TEST(Keywords, HexRunMatchesHex2str) {
    const std::string hex32 = "4E65742D303020C3A974C3A9aBcDeF09";
    // The literal with a NUL is split because "\042" would be read as a single octal escape. The
    // faults in the long runs are the neighbours of the valid ranges in ASCII: "/" and ":" around
    // the digits, "@" and "G" around A to F, and "`" just before a.
    const std::string texts[] = {"", "4", "41", "4142", "41g2", "4G", "414", "aBcD", "00", "4142434445",
                                 std::string("41\0" "42", 5), " 41", "41 ",
                                 // whole blocks of sixteen, and a fault in the first, second or last one
                                 hex32, hex32 + "4", hex32 + "41", hex32 + hex32, "G" + hex32.substr(1),
                                 hex32.substr(0, 20) + ":" + hex32.substr(21), hex32.substr(0, 31) + "/",
                                 hex32.substr(0, 15) + "`" + hex32.substr(16), hex32.substr(0, 9) + "@" + hex32,
                                 hex32.substr(0, 17) + std::string(1, '\0') + hex32, hex32 + "4G",
                                 hex32 + std::string(1, '\0') + "41", hex32.substr(0, 26)};
    for (const std::string &s : texts)
        for (uint64_t size : {0, 1, 2, 3, 8, 9, 17, 40}) {
            // Both buffers are as large as the largest size tried and filled alike. Comparing all
            // 40 bytes, not just the size given, shows a write beyond that size or a different
            // state after a refusal.
            char a[40], b[40];
            std::memset(a, 0x55, sizeof a);
            std::memset(b, 0x55, sizeof b);
            EXPECT_EQ(hexRunToText(s.c_str(), s.size(), a, size), hex2str(s.c_str(), 0, b, size)) << s << " " << size;
            EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << s << " " << size;
        }
    // A run inside a longer text: only its bytes count.
    const std::string doc = "4142434<";
    char a[8], b[8];
    // Four digits of the longer run give "AB"; the digits that follow must not be taken in. The
    // run of seven below is refused for its odd length, and the "<" behind it is not used to
    // complete a pair.
    EXPECT_EQ(hexRunToText(doc.data(), 4, a, sizeof a), hex2str("4142", 0, b, sizeof b));
    EXPECT_STREQ(a, b);
    EXPECT_EQ(hexRunToText(doc.data(), 7, a, sizeof a), -1);
}

// The lookup's word-wise hash is the hash the name table was built with.
TEST(Keywords, NameHashIsTheTablesHash) {
    // Lengths of 1, 2, 3, 5 and 13 leave a different number of bytes over when a name is hashed in
    // words, and these names need not be in the table.
    std::vector<std::string> names = {"a", "x", "ab", "abc", "nop", "802.1", "wpa_1xserverx"};
    for (const NameEntry &e : kNames) names.push_back(e.text);
    for (const std::string &n : names)
        EXPECT_EQ(nameHashOf(n.data(), n.size(), kNameSlots.seed), nameHash(n.data(), n.size(), kNameSlots.seed)) << n;
    for (const NameEntry &e : kNames) EXPECT_EQ(lookupName(e.text, e.length), e.id) << e.text;
    // As long as "firmLANupdate" and different only in its last letter, so the lookup has to
    // compare the text to its end.
    EXPECT_EQ(lookupName("firmLANupdatx", 13), N::none);
}

// The direct read of plain decimals gives what the general number read gives.
TEST(Keywords, DecimalMatchesParseLong) {
    // The long ones lie around the range of int64_t: eighteen nines fit, nineteen are above the
    // maximum of 9223372036854775807, and the last negative number is one below the minimum.
    const char *texts[] = {"", "-", "0", "7", "-40", "+5", " 3", "12a", "-0", "999999999999999999",
                           "9999999999999999999", "-9223372036854775809", "1-", "--1", "0x10", "00012"};
    for (const char *t : texts) {
        // Both start from 77, so the texts that are refused also show whether the two functions
        // treat the result alike.
        int64_t a = 77, b = 77;
        uint64_t n = std::strlen(t);
        EXPECT_EQ(parseDecimal(t, n, &a), parseLong(t, t + n, 10, &b, nullptr)) << t;
        EXPECT_EQ(a, b) << t;
    }
}

}  // namespace

// Number lists of the capability document, item by item as strtol reads them.
TEST(Capability, NumberLists) {
    // values lists the items without the -1 that ends a list. Numbers are cut to a signed byte:
    // 10^18 is a multiple of 256, so 1000000000000000001 is kept as 1, and the clamped maximum has
    // 0xFF as its low byte, which is -1.
    struct Case {
        const char *list;
        int64_t status;
        std::vector<int> values;
    } cases[] = {
        {"1,2,14", 0, {1, 2, 14}},
        {"1,", 0, {1}},
        {"-5,+6, 7", 0, {-5, 6, 7}},
        {"0012", 0, {12}},
        {",", kTagDocBadValue, {}},
        {",1", kTagDocBadValue, {}},
        {"1,,2", kTagDocBadValue, {}},
        {"1,2,,", kTagDocBadValue, {}},
        {"5 ", kTagDocBadValue, {}},
        {"1;2", kTagDocBadValue, {}},
        {"0x10", kTagDocBadValue, {}},
        {"1a", kTagDocBadValue, {}},
        {"-", kTagDocBadValue, {}},
        {"1000000000000000001", 0, {int8_t(1000000000000000001 & 0xFF)}},  // 19 digits, kept as the field's type
        {"99999999999999999999", 0, {-1}},                                  // clamped, then cut to the field
    };
    for (const Case &c : cases) {
        std::string doc = std::string("<param_set><ID>wireless0</ID><802.11><ch>") + c.list +
                          "</ch></802.11></param_set>";
        nccRange r;
        std::memset(&r, 0, sizeof r);
        int64_t status = GetAvailBasicParamFromTagDoc(doc.c_str(), sz(doc), &r, sizeof r);
        EXPECT_EQ(status, c.status) << c.list;
        if (status) continue;
        std::vector<int> got;
        for (int8_t v : r.rangeWIRELESS.range80211.Ch) {
            // -1 ends the list only once the expected number of items is there, because it can
            // also be an item, as in the clamped case. For "1,2,14" the loop takes three values
            // and stops at the fourth slot.
            if (v == -1 && got.size() >= c.values.size()) break;
            got.push_back(v);
        }
        EXPECT_EQ(got, c.values) << c.list;
    }
    // 32 items fit, a 33rd does not; a flag list holds 0 and 1 only.
    std::string many;
    // The text ends in a comma, which is allowed after the last item, so this is a list of exactly
    // 32. Adding "33" after that comma makes the list one too long.
    for (int i = 0; i < 32; ++i) many += std::to_string(i + 1) + ",";
    nccRange r;
    std::string doc = "<param_set><ID>wireless0</ID><802.11><ch>" + many + "</ch></802.11></param_set>";
    EXPECT_EQ(GetAvailBasicParamFromTagDoc(doc.c_str(), sz(doc), &r, sizeof r), 0);
    EXPECT_EQ(r.rangeWIRELESS.range80211.Ch[31], 32);
    doc = "<param_set><ID>wireless0</ID><802.11><ch>" + many + "33</ch></802.11></param_set>";
    EXPECT_EQ(GetAvailBasicParamFromTagDoc(doc.c_str(), sz(doc), &r, sizeof r), kTagDocBadValue);
    doc = "<param_set><ID>wireless0</ID><802.11><wepon>0,2</wepon></802.11></param_set>";
    EXPECT_EQ(GetAvailBasicParamFromTagDoc(doc.c_str(), sz(doc), &r, sizeof r), kTagDocBadValue);
}

// Masked keys and friendly names of a section: the forms the reader takes
// and what it refuses.
TEST(Current, MaskedKeysAndFriendlyNames) {
    // Wraps the given elements in a wireless1 section and reads them in mode 0 into a cleared
    // record. The status goes back through the pointer, since refused documents are expected here.
    auto read = [](const std::string &inner, int64_t *status) {
        std::string doc = "<param_set><ID>wireless1</ID>" + inner + "</param_set>";
        nccParam p;
        std::memset(&p, 0, sizeof p);
        *status = GetCurrentParamFromTagDoc(doc.c_str(), sz(doc), &p, sizeof p, 0);
        return p;
    };
    // The expected key is each byte XORed with 0x5A and written as hex digits again: 1b gives 41
    // and 18 gives 42, so "1b18" reads as "4142". Thirty digits are taken and 32 are refused. key
    // is null where the read must fail and there is nothing to compare.
    struct Key {
        std::string value;
        int64_t status;
        const char *key;
    } keys[] = {
        {"1b18", 0, "4142"},
        {"", 0, ""},
        {"5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A", 0, "000000000000000000000000000000"},
        {"5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A", kTagDocBadValue, nullptr},  // 32 digits
        {"1B1", kTagDocBadValue, nullptr},
        {"1G", kTagDocBadValue, nullptr},
        {"1b 8", kTagDocBadValue, nullptr},
    };
    for (const Key &k : keys) {
        int64_t status;
        nccParam p = read("<802.11><wlmode>ap</wlmode><wep1x>" + k.value + "</wep1x></802.11>", &status);
        EXPECT_EQ(status, k.status) << k.value;
        if (k.key) {
            EXPECT_STREQ(p.dataWIRELESSAP.data80211.szWEP1, k.key) << k.value;
        }
    }
    // The digits are the bytes of 16-bit units, low byte first, so 41 00 is "A". Half a byte, as
    // in the text of eleven digits, is refused, while half a unit is taken: 41 00 42 gives "AB"
    // because the byte after 42 is zero.
    struct Name {
        std::string value;
        int64_t status;
        std::string text;
    } names[] = {
        {"41004200", 0, "AB"},
        {"41004200430", kTagDocBadValue, ""},
        {"410042", 0, "AB"},  // an odd byte count ends on a whole zero unit
        {"", 0, ""},
        {"4z00", kTagDocBadValue, ""},
        {std::string(252, '0') + "4100", kTagDocBadValue, ""},  // 256 digits
    };
    for (const Name &n : names) {
        int64_t status;
        nccParam p = read("<friendlyname>" + n.value + "</friendlyname>", &status);
        EXPECT_EQ(status, n.status) << n.value;
        if (!n.status) {
            // The name is looked up in dataWIRELESS although the section's ID is wireless1,
            // whereas the keys above were found in dataWIRELESSAP.
            EXPECT_EQ(u16(p.dataWIRELESS.wsFriendlyName), n.text) << n.value;
        }
    }
    // 127 bytes of text keep 126 and their terminator.
    int64_t status;
    // 254 digits make 127 bytes, one fewer than the 128 refused in the table above. The first four
    // bytes are 0x44 and the rest 0x11.
    nccParam p = read("<friendlyname>" + std::string(8, '4') + std::string(246, '1') + "</friendlyname>", &status);
    EXPECT_EQ(status, 0);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(p.dataWIRELESS.wsFriendlyName);
    EXPECT_EQ(bytes[0], 0x44);
    EXPECT_EQ(bytes[125], 0x11);
    // The input had 0x11 as its byte 126. It gives way to the terminator, which takes two bytes
    // because the text is made of 16-bit units.
    EXPECT_EQ(bytes[126], 0);
    EXPECT_EQ(bytes[127], 0);
}
