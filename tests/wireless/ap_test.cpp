// SPDX-License-Identifier: Apache-2.0
#include <qxnet/ap.hpp>
#include <qxnet/resources.h>
#include <qxnet/wireless.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using qx::AP;

namespace {

// Checks what AP derives from a search record: which fields count as present, the icon and
// security class, the copy back into a record, and the ordering of several APs. Records start
// zeroed, and lEnable holds one bit per field that is reported, so a zero value with its bit set
// differs from a field that was never reported. The tests hand such records to AP::initWithParam
// and examine the object it returns. The SSID is copied without a length check, so it must fit
// szSSID with its terminator.
APSearchEntry entry(const char *ssid, int64_t sig) {
    APSearchEntry e;
    std::memset(&e, 0, sizeof e);
    e.lEnable = kAP_SSID | kAP_SigLvl;
    std::strcpy(e.szSSID, ssid);
    e.lSigLvl = sig;
    return e;
}

APSearchEntry full() {
    APSearchEntry e = entry("HomeNet", 80);
    // Adds to the SSID and signal bits already set by entry(), so that GetParamRoundTrip can
    // compare the whole mask.
    e.lEnable |= kAP_Ch | kAP_WEPOn | kAP_BRate | kAP_Rate | kAP_TxLvl | kAP_BSSID | kAP_WPAOn |
                 kAP_WPAMode | kAP_WPA_Encrypt | kAP_WPA2On | kAP_WPA2_Encrypt | kAP_MixOn |
                 kAP_MixMode_Encrypt;
    e.lCh = 6;
    e.bWEPOn = 0;
    e.BRate = 0xF;
    e.Rate = 0xFFF;
    e.lTxLvl = 12;
    const uint8_t bssid[8] = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc, 0, 0};
    std::memcpy(e.BSSID, bssid, 8);
    e.bWPAOn = 1;
    e.lWPAMode = kAPWPAMode_EAP_PSK;
    // A -1 reads back as no value, while the fourth slots hold -1 and 2 to show that both are
    // dropped on the way out.
    const int8_t wpa[4] = {1, 2, -1, -1}, wpa2[4] = {2, 3, 1, 2};
    std::memcpy(e.WPA_Encrypt, wpa, 4);
    std::memcpy(e.WPA2_Encrypt, wpa2, 4);
    e.bWPA2On = 1;
    e.bMixOn = 0;
    e.lMixMode_Encrypt = kAPMixMode_AUTO;
    return e;
}

}  // namespace

TEST(AP, MinimalEntry) {
    auto ap = AP::initWithParam(entry("Cafe", 50));
    EXPECT_EQ(ap->fSec(), 0);
    // No WPA bit is set in lEnable, which is what makes the adapter count as old.
    EXPECT_TRUE(ap->fIsOldNIC());
    EXPECT_EQ(ap->iconName("fSigLvl"), "sig2");
    EXPECT_EQ(ap->iconName("fSec"), "keyoff");
    EXPECT_EQ(ap->iconName("fCh"), std::nullopt);
    EXPECT_FALSE(ap->fCh().has_value());
    EXPECT_EQ(ap->fKeyID(), 1);
    EXPECT_EQ(ap->fSSID()->description(), "Cafe");
}

TEST(AP, SignalIcons) {
    struct Case {
        int64_t sig;
        // The pairs sit on both sides of each limit: above 70 gives sig3, 31 to 70 gives sig2, and
        // 30 or less gives sig1.
        const char *icon;
    } cases[] = {{71, "sig3"}, {70, "sig2"}, {31, "sig2"}, {30, "sig1"}, {0, "sig1"}};
    for (const auto &c : cases) EXPECT_EQ(AP::initWithParam(entry("x", c.sig))->iconName("fSigLvl"), c.icon);
}

TEST(AP, SecurityClassAndLabels) {
    // The brackets tell a localized label from a plain icon name such as "keyon".
    qx::setLocalizedTextProvider([](std::string_view k) { return "[" + std::string(k) + "]"; });
    APSearchEntry e = entry("x", 10);
    e.lEnable |= kAP_WEPOn | kAP_WPAOn | kAP_WPA2On;
    e.bWEPOn = e.bWPAOn = e.bWPA2On = 1;
    auto ap = AP::initWithParam(e);
    EXPECT_EQ(ap->fSec(), AP::kSecWPA2);
    EXPECT_EQ(ap->iconName("fSec"), "[Localize_WPA2]");
    e.lEnable |= kAP_MixOn;
    e.bMixOn = 1;
    EXPECT_EQ(AP::initWithParam(e)->fSec(), AP::kSecMix);
    e.bWPAOn = e.bWPA2On = e.bMixOn = 0;  // reported off: a new NIC without WPA
    ap = AP::initWithParam(e);
    EXPECT_EQ(ap->fSec(), AP::kSecWEP);
    EXPECT_FALSE(ap->fIsOldNIC());
    EXPECT_EQ(ap->iconName("fSec"), "[Localize_WEP]");
    // Only the presence bit changes here, as bWPAOn was already 0, yet the label gives way to the
    // plain key icon. The cast inverts the mask at 64 bits, so just this flag is cleared.
    e.lEnable &= ~uint64_t(kAP_WPAOn);
    EXPECT_EQ(AP::initWithParam(e)->iconName("fSec"), "keyon");
    qx::setLocalizedTextProvider(nullptr);
}

TEST(AP, GetParamRoundTrip) {
    APSearchEntry in = full();
    auto ap = AP::initWithParam(in);
    EXPECT_EQ(ap->fWPAEncrypt2(), 2);
    EXPECT_FALSE(ap->fWPAEncrypt3().has_value());
    EXPECT_EQ(ap->fWPA2Encrypt3(), 1);
    APSearchEntry out;
    // The filler makes a field that getParam leaves unwritten show up as 0x55 instead of passing
    // as zero.
    std::memset(&out, 0x55, sizeof out);
    ap->getParam(&out);
    EXPECT_EQ(out.lEnable, in.lEnable);
    EXPECT_STREQ(out.szSSID, "HomeNet");
    EXPECT_EQ(out.lCh, 6);
    EXPECT_EQ(out.Rate, 0xFFFu);
    EXPECT_EQ(std::memcmp(out.BSSID, in.BSSID, 8), 0);
    const int8_t wpa[4] = {1, 2, -1, 0}, wpa2[4] = {2, 3, 1, 0};  // fourth entry not kept
    EXPECT_EQ(std::memcmp(out.WPA_Encrypt, wpa, 4), 0);
    EXPECT_EQ(std::memcmp(out.WPA2_Encrypt, wpa2, 4), 0);
    EXPECT_EQ(out.lMixMode_Encrypt, kAPMixMode_AUTO);

    APSearchEntry minimal;
    AP::initWithParam(entry("x", 1))->getParam(&minimal);
    EXPECT_EQ(minimal.lEnable, uint64_t(kAP_SSID | kAP_SigLvl | kAP_BSSID));  // BSSID always
    ap->getParam(nullptr);
}

TEST(AP, BssidTextAndComparisons) {
    auto a = AP::initWithParam(full());
    EXPECT_EQ(a->fBSSID(), "00:11:22:AA:BB:CC");
    APSearchEntry other = full();
    // The last octet becomes 01 against CC in the first AP, so the first one compares greater.
    other.BSSID[5] = 0x01;
    auto b = AP::initWithParam(other);
    EXPECT_EQ(a->fBSSIDComparison(*b), 1);
    a->setShowBSSID(false);
    EXPECT_EQ(a->fBSSID(), std::nullopt);
    EXPECT_EQ(a->fBSSIDComparison(*b), -1);  // hidden: the empty text
    uint32_t key = 3;
    a->setWepKeyID(&key);
    EXPECT_EQ(a->fKeyID(), 3);
}

TEST(AP, SortBySignalThenSsidThenStrongerSecurity) {
    APSearchEntry weak = entry("Same", 40), strong = entry("Same", 40);
    strong.lEnable |= kAP_WPA2On | kAP_WPAOn;
    strong.bWPA2On = 1;
    // The weak entry stands before the strong one, so the sort has to swap them. Signal ascends,
    // which puts both 40s ahead of both 90s, and "A" then precedes "b".
    std::vector<std::shared_ptr<AP>> aps = {AP::initWithParam(entry("b", 90)), AP::initWithParam(weak),
                                            AP::initWithParam(strong), AP::initWithParam(entry("A", 90))};
    std::sort(aps.begin(), aps.end(), [](const auto &x, const auto &y) { return x->fSigLvlComparison(*y) < 0; });
    EXPECT_EQ(aps[0]->fSec(), AP::kSecWPA2);  // equal signal, SSID, BSSID: stronger first
    EXPECT_EQ(aps[1]->fSec(), AP::kSecNone);
    EXPECT_EQ(aps[2]->fSSID()->description(), "A");
    EXPECT_EQ(aps[3]->fSSID()->description(), "b");
    EXPECT_EQ(aps[2]->fChComparison(*aps[3]), 0);
}
