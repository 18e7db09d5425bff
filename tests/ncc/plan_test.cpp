// SPDX-License-Identifier: Apache-2.0
// Change planning: which fields a change sends.
#include <qxnet/ncc.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// A printer's settings: every section present, WPA2-PSK on the station side.
std::unique_ptr<nccParam> printerSettings() {
    // The record starts zeroed, so all enable words are 0 and fields not set below are equal in
    // any copy.
    auto p = std::make_unique<nccParam>();
    std::strcpy(p->dataMISC.szAdminID, "ADMIN");
    for (auto *w : {&p->dataWIRELESS, &p->dataWIRELESSAP, &p->dataWIRELESSWFD}) {
        w->bIFEnable = 1;
        w->dataIP.lIPMode = kIPMode_DHCP;
        w->data80211.lIFtype = kIFtype_g;
        std::strcpy(w->data80211.szSSID, "home");
        w->data80211.bWPA2On = 1;
        w->data80211.lWPAMode = kWPAMode_EAP_PSK;
        std::strcpy(w->data80211.szWPA_PSK, "secret-psk");
        w->data80211.lWPA2_Encrypt = kWPAEncrypt_CCMP;
    }
    // dataWIRELESSWFD gets no ID, and the planner treats a section without one as absent whatever
    // its other fields hold.
    std::strcpy(p->dataWIRELESS.szID, "wireless0");
    std::strcpy(p->dataWIRELESSAP.szID, "wireless1");
    p->dataWIRELESSAP.data80211.lWLMode = kWLMode_ap;
    std::strcpy(p->dataWIRED.szID, "wired");
    p->dataWIRED.bIFEnable = 1;
    p->dataWIRED.dataIP.lIPMode = kIPMode_DHCP;
    std::strcpy(p->dataUSB.szID, "USB");
    p->dataUSB.bIFEnable = 1;
    return p;
}

std::unique_ptr<nccParam> copyOf(const nccParam &p) { return std::make_unique<nccParam>(p); }

TEST(NccPlan, IdenticalRecordsSendNothing) {
    auto cur = printerSettings();
    auto want = copyOf(*cur);
    // Stale words everywhere, also bits the planner never sets.
    want->dataMISC.lEnable = -1;
    for (auto *w : {&want->dataWIRELESS, &want->dataWIRELESSAP, &want->dataWIRELESSWFD}) {
        w->lEnable = -1;
        w->dataIP.lEnable = -1;
        w->data80211.lEnable = -1;
        w->data80211.lEnable2 = -1;
    }
    want->dataWIRED.lEnable = -1;
    want->dataWIRED.dataIP.lEnable = -1;
    want->dataUSB.lEnable = -1;
    EXPECT_EQ(SetNCCParamEnable(cur.get(), want.get(), 0, 0, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(want->dataMISC.lEnable, 0);
    for (auto *w : {&want->dataWIRELESS, &want->dataWIRELESSAP}) {
        EXPECT_EQ(w->lEnable, 0);
        EXPECT_EQ(w->dataIP.lEnable, 0);
        EXPECT_EQ(w->data80211.lEnable, 0);
        EXPECT_EQ(w->data80211.lEnable2, 0);
    }
    // The Wi-Fi Direct section has no interface ID: its sub-records keep their words.
    EXPECT_EQ(want->dataWIRELESSWFD.lEnable, 0);
    EXPECT_EQ(want->dataWIRELESSWFD.dataIP.lEnable, -1);
    EXPECT_EQ(want->dataWIRELESSWFD.data80211.lEnable, -1);
    EXPECT_EQ(want->dataWIRED.lEnable, 0);
    EXPECT_EQ(want->dataWIRED.dataIP.lEnable, 0);
    EXPECT_EQ(want->dataUSB.lEnable, 0);
    EXPECT_EQ(NCCParamChanged(cur.get(), want.get()), 0);
}

TEST(NccPlan, SSIDChangeAndBSSIDSubstitution) {
    auto cur = printerSettings();
    auto want = copyOf(*cur);
    std::strcpy(want->dataWIRELESS.data80211.szSSID, "office");
    // The fifth argument is 0, so cur keeps "home" and the NCCParamChanged call below still has a
    // difference to find.
    EXPECT_EQ(SetNCCParamEnable(cur.get(), want.get(), 0, 0, 0, nullptr, nullptr) & 1, 1u);
    EXPECT_EQ(want->dataWIRELESS.data80211.lEnable, k80211_SSID);
    EXPECT_EQ(want->dataWIRELESS.data80211.lEnable2, 0);
    EXPECT_EQ(NCCParamChanged(cur.get(), want.get()), 1);

    // A printer that takes a BSSID: an all-zero wanted BSSID becomes FF:FF:...
    cur->dataWIRELESS.data80211.lEnable2 = k80211b_Setbssidenable;
    cur->dataWIRELESS.data80211.bSetbssidenable = 1;
    want = copyOf(*cur);
    std::strcpy(want->dataWIRELESS.data80211.szSSID, "office");
    SetNCCParamEnable(cur.get(), want.get(), 0, 0, 1, nullptr, nullptr);
    // The k80211b_Setbssidenable bit copied from cur is gone: the word now lists what to send, not
    // what the printer reported.
    EXPECT_EQ(want->dataWIRELESS.data80211.lEnable2, k80211b_BSSID);
    const uint8_t ff[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(want->dataWIRELESS.data80211.BSSID, ff, 6), 0);
    EXPECT_EQ(std::memcmp(cur->dataWIRELESS.data80211.BSSID, ff, 6), 0) << "applied to both";
    EXPECT_STREQ(cur->dataWIRELESS.data80211.szSSID, "office");

    // A given BSSID is sent when it differs, without an SSID change too.
    want = copyOf(*cur);
    std::memcpy(want->dataWIRELESS.data80211.BSSID, "\x02\x00\x00\x00\x00\x01", 6);
    SetNCCParamEnable(cur.get(), want.get(), 0, 0, 0, nullptr, nullptr);
    EXPECT_EQ(want->dataWIRELESS.data80211.lEnable, 0);
    EXPECT_EQ(want->dataWIRELESS.data80211.lEnable2, k80211b_BSSID);
}

TEST(NccPlan, WEPKeyCompanionsAndOffSwitches) {
    auto cur = printerSettings();
    auto &c80211 = cur->dataWIRELESS.data80211;
    // Puts the station side on WEP with WPA2 off. The later cases in this test copy the same cur
    // and rely on that.
    c80211.bWEPOn = 1;
    c80211.bWPA2On = 0;
    std::strcpy(c80211.szWEP2, "abcde");
    auto want = copyOf(*cur);
    std::strcpy(want->dataWIRELESS.data80211.szWEP2, "12345");
    SetNCCParamEnable(cur.get(), want.get(), 0, 0, 0, nullptr, nullptr);
    // A changed key brings the key format with it, although the format itself is equal in both
    // records.
    EXPECT_EQ(want->dataWIRELESS.data80211.lEnable, k80211_WEP2 | k80211_WEPFormat);

    // With WPA, WPA2 and mixed mode off a changed PSK is not sent.
    want = copyOf(*cur);
    std::strcpy(want->dataWIRELESS.data80211.szWPA_PSK, "other-psk");
    EXPECT_EQ(SetNCCParamEnable(cur.get(), want.get(), 0, 0, 0, nullptr, nullptr), 0u);

    // An 802.11n interface type is never sent.
    want = copyOf(*cur);
    // The type differs from the printer's kIFtype_g, yet the planner reports no change at all.
    want->dataWIRELESS.data80211.lIFtype = kIFtype_n;
    EXPECT_EQ(SetNCCParamEnable(cur.get(), want.get(), 0, 0, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(want->dataWIRELESS.data80211.lEnable, 0);
}

TEST(NccPlan, IPModeRules) {
    // resend and manualOnly are the third and fourth arguments of SetNCCParamEnable. A change to
    // manual sends address, mask and gateway even though they are equal in both records; resend
    // repeats an unchanged mode for DHCP but not for AUTOIP.
    struct Case {
        int64_t from, to;
        int resend, manualOnly;
        int64_t bits;
    } cases[] = {
        {kIPMode_DHCP, kIPMode_AUTOIP, 0, 1, 0},
        {kIPMode_DHCP, kIPMode_AUTOIP, 0, 0, kIP_IPMode},
        {kIPMode_DHCP, kIPMode_MANUAL, 0, 1, kIP_IPMode | kIP_IPAddr | kIP_SubMask | kIP_GateWay},
        {kIPMode_DHCP, kIPMode_DHCP, 1, 0, kIP_IPMode},
        {kIPMode_DHCP, kIPMode_DHCP, 0, 0, 0},
        {kIPMode_AUTOIP, kIPMode_AUTOIP, 1, 0, 0},
        {kIPMode_MANUAL, kIPMode_MANUAL, 0, 0, kIP_IPAddr},  // only the address differs
    };
    for (auto &c : cases) {
        auto cur = printerSettings();
        cur->dataWIRELESS.dataIP.lIPMode = c.from;
        std::strcpy(cur->dataWIRELESS.dataIP.szIPAddr, "10.0.0.5");
        std::strcpy(cur->dataWIRELESS.dataIP.szSubMask, "255.0.0.0");
        auto want = copyOf(*cur);
        want->dataWIRELESS.dataIP.lIPMode = c.to;
        if (c.from == kIPMode_MANUAL) std::strcpy(want->dataWIRELESS.dataIP.szIPAddr, "10.0.0.6");
        SetNCCParamEnable(cur.get(), want.get(), c.resend, c.manualOnly, 1, nullptr, nullptr);
        EXPECT_EQ(want->dataWIRELESS.dataIP.lEnable, c.bits) << c.from << "->" << c.to;
        // Under compareManualOnly the mode is not copied.
        EXPECT_EQ(cur->dataWIRELESS.dataIP.lIPMode, c.manualOnly ? c.from : c.to);
    }
}

TEST(NccPlan, SectionsWithoutIDAndTheLANSwitch) {
    auto cur = printerSettings();
    cur->dataWIRED.szID[0] = 0;
    auto want = copyOf(*cur);
    want->dataWIRED.bIFEnable = 0;
    // Stale bits: a section skipped for its missing ID must still have its own word cleared, or
    // they would be sent.
    want->dataWIRED.lEnable = 0x7;
    EXPECT_EQ(SetNCCParamEnable(cur.get(), want.get(), 0, 0, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(want->dataWIRED.lEnable, 0);

    // With the LAN switch in the printer's settings bIFEnable is not sent,
    // lEnableLAN is.
    cur = printerSettings();
    // Here the bit in cur means that the printer reported a LAN switch; it makes lEnableLAN take
    // the place of bIFEnable in the plan.
    cur->dataMISC.lEnable = kMISC_EnableLAN;
    want = copyOf(*cur);
    want->dataWIRED.bIFEnable = 0;
    // A leftover bit in the sub-record, which has to be cleared as well.
    want->dataWIRED.dataIP.lEnable = 0x1;
    want->dataMISC.lEnableLAN = 2;
    EXPECT_EQ(SetNCCParamEnable(cur.get(), want.get(), 0, 0, 1, nullptr, nullptr), 1u);
    EXPECT_EQ(want->dataMISC.lEnable, kMISC_EnableLAN);
    EXPECT_EQ(want->dataWIRED.lEnable, 0);
    EXPECT_EQ(want->dataWIRED.dataIP.lEnable, 0);
    // Copied into cur because this call passed 1 as the fifth argument.
    EXPECT_EQ(cur->dataMISC.lEnableLAN, 2);

    // The password goes only with the switch on.
    cur = printerSettings();
    want = copyOf(*cur);
    std::strcpy(want->dataMISC.szPswd, "pw");
    EXPECT_EQ(SetNCCParamEnable(cur.get(), want.get(), 0, 0, 0, nullptr, nullptr), 0u);
    // The same want is planned again. Now the switch differs from cur as well, so its bit goes out
    // together with the password's.
    want->dataMISC.bPswdOn = 1;
    SetNCCParamEnable(cur.get(), want.get(), 0, 0, 0, nullptr, nullptr);
    EXPECT_EQ(want->dataMISC.lEnable, kMISC_PswdOn | kMISC_Pswd);
}

TEST(NccPlan, FriendlyNameAndPendingCertificates) {
    auto cur = printerSettings();
    auto want = copyOf(*cur);
    const uint16_t name[] = {'Q', 'X', 0};
    // Copies 6 bytes, three 16-bit units including the terminator; the rest of the field stays
    // zero.
    std::memcpy(want->dataWIRED.wsFriendlyName, name, sizeof name);
    SetNCCParamEnable(cur.get(), want.get(), 0, 0, 1, nullptr, nullptr);
    EXPECT_EQ(want->dataWIRED.lEnable, kIF_FriendlyName);
    EXPECT_EQ(cur->dataWIRED.wsFriendlyName[1], 'X');

    // EAP-TLS keeps a pending client and CA certificate; EAP-MD5 uses none.
    for (int64_t method : {kWPA1xAuth_EAP_TLS, kWPA1xAuth_EAP_MD5}) {
        cur = printerSettings();
        cur->dataWIRELESS.data80211.lWPAMode = kWPAMode_EAP_8021x;
        cur->dataWIRELESS.data80211.lWPA_1xAuth = method;
        cur->dataWIRELESSAP.szID[0] = 0;
        want = copyOf(*cur);
        // Markers for two pending certificates. They are passed by pointer because the planner
        // sets them to 0 when the chosen method has no use for them.
        uint64_t client = 11, ca = 22;
        uint8_t changed = 0;
        // The two records are identical, so with EAP-TLS changed becomes 1 because of the pending
        // certificates alone. With EAP-MD5 both are dropped and it stays 0.
        SetNCCDataWIRELESSEnable(&cur->dataWIRELESS, &want->dataWIRELESS, 0, 0, 0, &client, &ca, 0, &changed);
        if (method == kWPA1xAuth_EAP_TLS) {
            EXPECT_EQ(client, 11u);
            EXPECT_EQ(ca, 22u);
            EXPECT_EQ(changed, 1);
        } else {
            EXPECT_EQ(client, 0u);
            EXPECT_EQ(ca, 0u);
            EXPECT_EQ(changed, 0);
        }
    }
}

}  // namespace
