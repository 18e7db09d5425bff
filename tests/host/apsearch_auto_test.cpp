// SPDX-License-Identifier: Apache-2.0
// Choosing an access point and its key from the computer's networks.
#include "sim_env.h"

#include <qxnet/apsearch.hpp>
#include <qxnet/util.h>

#include <cstring>

using namespace qx;

namespace {

// The zeroing and the copy of at most size - 1 characters keep szSSID terminated even for a long
// name. bssidLast tells access points with the same SSID apart; the address takes six of the eight
// BSSID bytes and the last two stay 0.
APSearchEntry entry(const char *ssid, uint8_t bssidLast, bool wpa, bool wpa2, bool mix = false) {
    APSearchEntry e;
    std::memset(&e, 0, sizeof e);
    // These bits say which values are present, not what they are: an entry with WPA off still has
    // kAP_WPAOn. The cipher list has no bit here, so a test that needs it adds kAP_WPA_Encrypt
    // itself.
    e.lEnable = kAP_SSID | kAP_BSSID | kAP_WPAOn | kAP_WPA2On | kAP_MixOn | kAP_WEPOn | kAP_WPAMode;
    std::strncpy(e.szSSID, ssid, sizeof e.szSSID - 1);
    const uint8_t b[8] = {0x00, 0x11, 0x22, 0x33, 0x44, bssidLast, 0, 0};
    std::memcpy(e.BSSID, b, 8);
    e.bWPAOn = wpa;
    e.bWPA2On = wpa2;
    e.bMixOn = mix;
    e.lWPAMode = kAPWPAMode_EAP_PSK;
    return e;
}

// Keeps the order of the entries, so an index returned for the objects is also the index in the
// list.
std::vector<std::shared_ptr<AP>> objects(const APSearchEntry *entries, uint64_t n) {
    std::vector<std::shared_ptr<AP>> out;
    for (uint64_t i = 0; i < n; ++i) out.push_back(AP::initWithParam(entries[i]));
    return out;
}

TEST(RemakeAPSearchResult, SplitsWPAAndWPA2OncePerEntry) {
    // The array has full capacity because remakeAPSearchResult adds its copies in place, behind
    // the first n entries.
    APSearchEntry list[kAPSearchMaxEntries];
    list[0] = entry("Both", 1, true, true);
    list[1] = entry("Mixed", 2, true, true, true);
    list[2] = entry("Wpa2", 3, false, true);
    uint64_t n = 3;
    EXPECT_EQ(APSearch::remakeAPSearchResult(list, &n), 0);
    // Only "Both" is split: "Mixed" has bMixOn set and "Wpa2" has a single mode. So 3 entries
    // become 4, the original keeps WPA, and the WPA2 copy goes to the end, at index 3.
    ASSERT_EQ(n, 4u);
    EXPECT_EQ(list[0].bWPAOn, 1);
    EXPECT_EQ(list[0].bWPA2On, 0);
    EXPECT_EQ(list[3].bWPAOn, 0);
    EXPECT_EQ(list[3].bWPA2On, 1);
    EXPECT_STREQ(list[3].szSSID, "Both");
    EXPECT_EQ(list[3].lEnable, list[0].lEnable);  // presence bits unchanged
    EXPECT_EQ(list[1].bWPAOn + list[1].bWPA2On, 2);

    // A full list is left alone; a list one short splits only its first.
    for (auto &e : list) e = entry("Both", 1, true, true);
    n = kAPSearchMaxEntries;
    APSearch::remakeAPSearchResult(list, &n);
    EXPECT_EQ(n, uint64_t(kAPSearchMaxEntries));
    EXPECT_EQ(list[0].bWPA2On, 1);
    // One slot is free: entry 0 gives its WPA2 half to the last slot, and entry 1 finds no room
    // and keeps both modes.
    n = kAPSearchMaxEntries - 1;
    APSearch::remakeAPSearchResult(list, &n);
    EXPECT_EQ(n, uint64_t(kAPSearchMaxEntries));
    EXPECT_EQ(list[0].bWPA2On, 0);
    EXPECT_EQ(list[1].bWPA2On, 1);
}

TEST(IndexFindSSIDAtNIC, PairsAndTwins) {
    uint32_t size = 0;
    bool dup = false;
    // A null list starts a new one. The returned pointer is the one to use from then on, and it is
    // released with disposeSSIDList.
    char *ssids = appendSSID(nullptr, &size, "HomeNet", &dup);

    APSearchEntry list[kAPSearchMaxEntries];
    list[0] = entry("Other", 9, false, true);
    list[1] = entry("HomeNet", 1, true, true);
    uint64_t n = 2;
    APSearch::remakeAPSearchResult(list, &n);  // HomeNet WPA at 1, WPA2 at 2
    uint32_t found = 0;
    bool wpa = false;
    // Both halves of HomeNet match the one host SSID, so found is 2 and the result is index 2, the
    // WPA2 half. wpa is set because one of the matches is a WPA entry.
    EXPECT_EQ(APSearch::indexFindSSIDAtNIC(objects(list, n), 1, ssids, size, &found, &wpa), 2u);
    EXPECT_EQ(found, 2u);
    EXPECT_TRUE(wpa);

    list[0] = entry("HomeNet", 1, false, true);
    list[1] = entry("HomeNet", 2, false, true);
    found = 0;
    wpa = false;
    // Two access points share the SSID but neither uses WPA, so found is again 2 while wpa stays
    // false, and the first of them is chosen. The count is given as 2 because n is 3 since the
    // remake and would bring in the old third entry.
    EXPECT_EQ(APSearch::indexFindSSIDAtNIC(objects(list, 2), 1, ssids, size, &found, &wpa), 1u);
    EXPECT_EQ(found, 2u);
    EXPECT_FALSE(wpa);

    // More than one host SSID: nothing is matched.
    found = 0;
    // The list still holds one SSID; the host count of 2 alone is enough to stop the matching.
    EXPECT_EQ(APSearch::indexFindSSIDAtNIC(objects(list, 2), 2, ssids, size, &found, &wpa), 0u);
    EXPECT_EQ(found, 0u);
    disposeSSIDList(ssids);
}

class AutoSetting : public SimNetTest {
protected:
    void SetUp() override {
        // The base class goes first, since the next line already uses sim.
        SimNetTest::SetUp();
        sim->addInterface("wlan0", true);
        std::memset(&target, 0, sizeof target);
        auto &r = target.nccRange.rangeWIRELESS.range80211;
        // The slots list the values the printer accepts, here off and on. CipherAndPrinterSupport
        // later writes -1 over the 1 to take the support away.
        r.WPAOn[0] = 0;
        r.WPAOn[1] = 1;
        r.WPA2On[0] = 0;
        r.WPA2On[1] = 1;
        // -1 fills the unused slots. WPA and WPA2 have separate cipher lists, so the lookup must
        // use the one that belongs to the access point's mode.
        const int8_t modes[4] = {1, 2, -1, -1}, wpaC[4] = {1, 2, -1, -1}, wpa2C[4] = {2, -1, -1, -1};
        std::memcpy(r.WPAMode, modes, 4);
        std::memcpy(r.WPA_Encrypt, wpaC, 4);
        std::memcpy(r.WPA2_Encrypt, wpa2C, 4);
        target.nccParam.dataWIRELESS.data80211.lIFtype = kIFtype_g;
        // A value found in neither cipher list, so that a fallback to the printer's current cipher
        // can be recognised in the result.
        target.nccParam.dataWIRELESS.data80211.lWPA_Encrypt = 77;
        printer = Printer::fromTarget(target);
    }
    targetRec target;
    std::shared_ptr<Printer> printer;
};

TEST_F(AutoSetting, IndexOfTheOnlyPreferredNetwork) {
    APSearchEntry list[kAPSearchMaxEntries];
    list[0] = entry("Cafe", 1, false, true);
    list[1] = entry("HomeNet", 2, true, true);
    uint64_t n = 2;
    APSearch::remakeAPSearchResult(list, &n);
    auto aps = objects(list, n);
    // After the remake the list is Cafe at 0, HomeNet WPA at 1 and HomeNet WPA2 at 2. The same
    // objects serve all three calls; only the networks remembered by the host change in between.
    EXPECT_EQ(APSearch::indexAPAutoSetting(aps), APSearch::kNoIndex);  // nothing remembered
    sim->addKnownNetwork("HomeNet", kWifiSecurityWPA2Personal, "pw");
    EXPECT_EQ(APSearch::indexAPAutoSetting(aps), 2u);  // the WPA2 copy
    sim->addKnownNetwork("Cafe", kWifiSecurityWPA2Personal, "pw");
    EXPECT_EQ(APSearch::indexAPAutoSetting(aps), APSearch::kNoIndex);  // two networks qualify
}

TEST_F(AutoSetting, KeyNormalisation) {
    struct Case {
        const char *name;
        bool wep, wpa, wpa2;
        const char *stored;
        bool ok;
        const char *wepKey, *psk;
        // The bits include the 24 that WEP adds to the key: 5 characters or 10 hex digits give 40
        // + 24 = 64, and 26 hex digits give 104 + 24 = 128. Six characters fit no length and are
        // refused. The format is 1 for text and 0 for hex.
        uint32_t wepBits, wepFormat;
    } cases[] = {
        {"quoted WEP text", true, false, false, "\"abcde\"", true, "abcde", "", 64, 1},
        {"0x WEP hex", true, false, false, "0x0123456789", true, "0123456789", "", 64, 0},
        {"$ WEP hex", true, false, false, "$0123456789abcdef0123456789", true, "0123456789abcdef0123456789", "", 128, 0},
        {"bad WEP length", true, false, false, "abcdef", false, "", "", 0, 0},
        {"$ + 64 hex WPA", false, true, false, "$0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
         true, "", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", 0, 0},
        {"WPA2 passphrase", false, false, true, "correct horse", true, "", "correct horse", 0, 0},
        {"7 characters", false, true, false, "1234567", false, "", "", 0, 0},
        {"64 non-hex", false, true, false, "g123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", false,
         "", "", 0, 0},
        {"open network", false, false, false, "whatever", false, "", "", 0, 0},
    };
    for (const auto &c : cases) {
        // Run by hand for each case, with TearDown at the end, so that the printer and its target
        // record are built anew.
        SetUp();
        // The stored type only tells WEP from the rest. The open network also has a stored
        // password here, so its refusal comes from the entry, which has no security switched on.
        sim->addKnownNetwork("Net", c.wep ? kWifiSecurityWEP : kWifiSecurityWPA2Personal, std::string(c.stored));
        APRec rec;
        std::memset(&rec, 0, sizeof rec);
        rec.apData = entry("Net", 1, c.wpa, c.wpa2);
        rec.apData.bWEPOn = c.wep;
        // Starts as true to show that the call clears it, on failure as well as on success.
        bool autoSetting = true;
        EXPECT_EQ(APSearch::isAutoDetectKeychainSetting(&rec, printer.get(), std::nullopt, nullptr, &autoSetting), c.ok)
            << c.name;
        EXPECT_FALSE(autoSetting) << c.name;
        EXPECT_STREQ(rec.szWEPKey, c.wepKey) << c.name;
        EXPECT_STREQ(rec.szWPAPSK, c.psk) << c.name;
        if (c.ok && c.wep) {
            EXPECT_EQ(rec.lWEPLength, c.wepBits) << c.name;
            EXPECT_EQ(rec.lWEPFormat, c.wepFormat) << c.name;
            EXPECT_EQ(rec.lWEPID, 1u) << c.name;
            EXPECT_EQ(rec.lAuth, 2u) << c.name;
        }
        TearDown();
    }
}

TEST_F(AutoSetting, CipherAndPrinterSupport) {
    APRec rec;
    std::memset(&rec, 0, sizeof rec);
    rec.apData = entry("Net", 1, true, false);
    rec.apData.lEnable |= kAP_WPA_Encrypt;
    const int8_t apC[4] = {1, -1, -1, -1};
    std::memcpy(rec.apData.WPA_Encrypt, apC, 4);
    // The password given wins over the stored one (none here).
    EXPECT_TRUE(APSearch::isAutoDetectKeychainSetting(&rec, printer.get(), std::string("password1"), nullptr, nullptr));
    EXPECT_STREQ(rec.szWPAPSK, "password1");
    // The access point offers cipher 1 and the printer's WPA list holds 1 and 2, so 1 is the
    // common one.
    EXPECT_EQ(rec.lWPAEncrypt, kWPAEncrypt_TKIP);
    // No common cipher: the printer's current one.
    const int8_t none[4] = {3, -1, -1, -1};
    std::memcpy(rec.apData.WPA_Encrypt, none, 4);
    EXPECT_TRUE(APSearch::isAutoDetectKeychainSetting(&rec, printer.get(), std::string("password1"), nullptr, nullptr));
    EXPECT_EQ(rec.lWPAEncrypt, 77);
    // 802.1X, or a printer without WPA: not usable.
    rec.apData.lWPAMode = kAPWPAMode_EAP_8021x;
    EXPECT_FALSE(APSearch::isAutoDetectKeychainSetting(&rec, printer.get(), std::string("password1"), nullptr, nullptr));
    // Back to a usable mode, so that the next refusal can only come from the printer's ranges.
    rec.apData.lWPAMode = kAPWPAMode_EAP_PSK;
    auto &r = printer->nccRange()->rangeWIRELESS.range80211;
    r.WPAOn[1] = -1;
    r.WPA2On[1] = -1;
    EXPECT_FALSE(APSearch::isAutoDetectKeychainSetting(&rec, printer.get(), std::string("password1"), nullptr, nullptr));
    // No password anywhere.
    EXPECT_FALSE(APSearch::isAutoDetectKeychainSetting(&rec, printer.get(), std::nullopt, nullptr, nullptr));
}

}  // namespace
