// SPDX-License-Identifier: Apache-2.0
#include "fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace qxcli;

namespace {

// Checks the conversions between the parameter, range and status structures and their JSON or
// FIELD=VALUE form, in memory, without a printer or a process. Presence bits decide which values
// appear in the output, and sections that are not filled in are left out. Most tests start from
// the structure built here, which has a wireless, a wired and a misc part. The tests read it as
// JSON with secrets masked or shown, or change it field by field through `parseFieldName` and then
// `setField`.
std::unique_ptr<nccParam> sample() {
    auto p = std::make_unique<nccParam>();
    // Everything not set below must read as absent: a clear presence bit hides a field, and the
    // untouched usb and wireless-ap parts must not appear in the JSON at all.
    std::memset(p.get(), 0, sizeof *p);
    std::strcpy(p->dataWIRELESS.szID, "wireless0");
    std::strcpy(p->dataWIRELESS.data80211.szSSID, "HomeNet");
    std::strcpy(p->dataWIRELESS.data80211.szWPA_PSK, "correct horse");
    p->dataWIRELESS.data80211.lEnable = k80211_SSID | k80211_WPA_PSK | k80211_WPAMode;
    p->dataWIRELESS.data80211.lWPAMode = kWPAMode_EAP_PSK;
    p->dataWIRELESS.data80211.lWPA2_Encrypt = kWPAEncrypt_CCMP;
    // The WPA2 cipher has its presence bit in the second word, `lEnable2`; setting it in `lEnable`
    // would mark something else.
    p->dataWIRELESS.data80211.lEnable2 = k80211b_WPA2_Encrypt;
    std::strcpy(p->dataWIRED.szID, "wired");
    p->dataWIRED.dataIP.lEnable = kIP_IPMode | kIP_IPAddr;
    p->dataWIRED.dataIP.lIPMode = kIPMode_DHCP;
    std::strcpy(p->dataWIRED.dataIP.szIPAddr, "192.168.1.10");
    p->dataMISC.lEnable = kMISC_PswdOn | kMISC_IPFilter;
    // Version 2 with the switch at 1 is shown as the single number 3, which fits (2 - 1) * 2 + 1.
    p->dataMISC.pswdVersion = 2;
    p->dataMISC.bPswdOn = 1;
    p->dataMISC.IPFilter[0] = {0x0A000001, 0x0A000009};
    p->dataMISC.IPFilter[1] = {0xC0A80105, 0xC0A80105};
    return p;
}

}  // namespace

TEST(CliFields, JsonShowsPresentFieldsAndMasksSecrets) {
    auto p = sample();
    // The second argument decides about secrets: false masks them, true, used further down, gives
    // them in clear.
    json j = paramToJson(*p, false);
    EXPECT_EQ(j["wireless"]["ssid"], "HomeNet");
    EXPECT_EQ(j["wireless"]["wpa_psk"], "********");
    EXPECT_EQ(j["wireless"]["wpamode"], "EAP/PSK");
    EXPECT_EQ(j["wireless"]["wpa2_encrypt"], "CCMP");
    EXPECT_FALSE(j["wireless"].contains("ch"));  // presence bit clear
    EXPECT_EQ(j["wired"]["ipmode"], "DHCP");
    EXPECT_EQ(j["misc"]["pswdon"], 3);
    EXPECT_EQ(j["misc"]["ipfilter"], json::array({"10.0.0.1-10.0.0.9", "192.168.1.5"}));
    EXPECT_FALSE(j.contains("usb"));
    EXPECT_FALSE(j.contains("wireless-ap"));
    EXPECT_EQ(paramToJson(*p, true)["wireless"]["wpa_psk"], "correct horse");
    EXPECT_NE(jsonToLines(j).find("wireless.ssid"), std::string::npos);
    // The lines are made from the JSON that is already masked, so the key cannot show up in them.
    EXPECT_EQ(jsonToLines(j).find("correct horse"), std::string::npos);
}

TEST(CliFields, SetFieldValidates) {
    auto p = sample();
    // The cases run in order on one structure, so accepted values add up and the checks after the
    // loop see the last accepted one for each field. `messagePart` only counts for refused values.
    struct Case {
        const char *field, *value;
        bool ok;
        const char *messagePart;
    } cases[] = {
        {"wireless.ssid", "Office", true, ""},
        {"wireless.ssid", "", false, "1 to 32"},
        {"wireless.wpa_psk", "short12", false, "error 10002"},
        {"wireless.wpa_psk", "long enough", true, ""},
        {"wireless.wep1", "abcdef", false, "error 13101"},
        {"wireless.wep1", "012345678z", false, "error 13102"},
        {"wireless.wep1", "ab\tcd", false, "error 13103"},
        {"wireless.wep1", "0123456789", true, ""},
        {"wired.ipmode", "manual", true, ""},
        {"wired.ipmode", "static", false, "AUTOIP, DHCP, MANUAL"},
        {"wired.ipaddress", "10.0.0.300", false, "IPv4"},
        {"wired.ipaddress", "10.0.0.3", true, ""},
        {"wired.hwaddress", "00:11:22:33:44:55", false, "read-only"},
        {"wired.nosuch", "1", false, "unknown field"},
        {"wired.ssid", "x", false, "unknown field"},
        {"usb.ifenable", "1", false, "no usb interface"},
        {"misc.pswdon", "6", false, "0 to 5"},
        {"misc.pswdon", "4", true, ""},
        {"misc.macfilter", "00:11:22:33:44:55,66:77:88:99:aa:bb", true, ""},
        {"misc.macfilter", "00:11:22:33:44", false, "not a MAC"},
        {"misc.ipfilter", "10.0.0.9-10.0.0.1", false, "range"},
        {"wireless.bssid", "aa:bb:cc:dd:ee:ff", true, ""},
        {"wireless.wpaon", "maybe", false, "0 or 1"},
        {"wireless.rate", "1,54", true, ""},
        {"wireless.rate", "1,7", false, "'7'"},
        {"wireless.friendlyname", "Kitchen \xC3\xA9", true, ""},
    };
    for (const auto &c : cases) {
        // Splitting the name only needs a known section: wired.nosuch passes here and is refused
        // by `setField`. The last two checks of this test show names that fail already at this
        // step.
        auto name = parseFieldName(c.field);
        ASSERT_TRUE(name) << c.field;
        // An empty string means the value was stored; otherwise it holds the reason. usb.ifenable
        // is a known field, yet it is refused because the sample has no usb interface.
        std::string err = setField(*p, *name, c.value);
        EXPECT_EQ(err.empty(), c.ok) << c.field << "=" << c.value << ": " << err;
        if (!c.ok) {
            EXPECT_NE(err.find(c.messagePart), std::string::npos) << err;
        }
    }
    // The empty SSID was refused after Office had been accepted, so this also shows that a refused
    // value leaves the old one in place.
    EXPECT_STREQ(p->dataWIRELESS.data80211.szSSID, "Office");
    EXPECT_EQ(p->dataWIRED.dataIP.lIPMode, kIPMode_MANUAL);
    // The value 4 becomes version 3 with the switch at 0, as (3 - 1) * 2 + 0 = 4.
    EXPECT_EQ(p->dataMISC.pswdVersion, 3u);
    EXPECT_EQ(p->dataMISC.bPswdOn, 0);
    EXPECT_EQ(p->dataMISC.MACFilter[1].mac[5], 0xbb);
    // Both rates of "1,54" are kept as bits. The refused "1,7" came later and must not have stored
    // its valid first part.
    EXPECT_EQ(p->dataWIRELESS.data80211.Rate, uint64_t(kRate_1 | kRate_54));
    // "Kitchen " fills positions 0 to 7, so the accented letter is at 8. Its two UTF-8 bytes C3 A9
    // become the one character 0xE9.
    EXPECT_EQ(p->dataWIRELESS.wsFriendlyName[8], 0xE9);
    EXPECT_FALSE(parseFieldName("nosection.ssid"));
    EXPECT_FALSE(parseFieldName("ssid"));
}

TEST(CliFields, RangeAndStatus) {
    nccRange r;
    // Filling with ones marks list entries as unused, so `weplength` comes out with just the two
    // lengths set below.
    std::memset(&r, -1, sizeof r);
    std::memset(r.rangeWIRELESS.szID, 0, 256);
    std::strcpy(r.rangeWIRELESS.szID, "wireless0");
    r.rangeWIRELESS.range80211.WEPLength[0] = 64;
    r.rangeWIRELESS.range80211.WEPLength[1] = 128;
    r.rangeWIRELESS.range80211.Rate = kRate_1 | kRate_11;
    // An empty `szID` takes the interface out of the result. Without this the fill from above
    // would leave these names as unterminated bytes.
    r.rangeWIRED.szID[0] = r.rangeUSB.szID[0] = r.rangeWIRELESSAP.szID[0] = r.rangeWIRELESSWFD.szID[0] = 0;
    r.rangeWIRELESS.rangeIP.IPMode[0] = kIPMode_DHCP;
    json j = rangeToJson(r);
    EXPECT_EQ(j["wireless"]["weplength"], json::array({64, 128}));
    EXPECT_EQ(j["wireless"]["ipmode"], json::array({"DHCP"}));
    EXPECT_EQ(j["wireless"]["rate"], json::array({"1", "11"}));
    EXPECT_FALSE(j.contains("wired"));

    // Starts zeroed, so only the two values whose bits are set may appear in the JSON.
    nccStatus s{};
    s.lEnable = kStatus_Model | kStatus_SigLvl;
    std::strcpy(s.szModel, "QX 1000");
    s.lSigLvl = 70;
    json st = statusToJson(s);
    EXPECT_EQ(st["model"], "QX 1000");
    EXPECT_EQ(st["siglvl"], 70);
    EXPECT_FALSE(st.contains("status"));
}

TEST(CliFields, EveryFieldIsListed) {
    auto fields = allFields();
    // Compares whole names, so a field of one section cannot stand in for the same field of
    // another.
    auto has = [&](const char *n) {
        return std::any_of(fields.begin(), fields.end(), [&](const FieldInfo &f) { return f.name == n; });
    };
    EXPECT_TRUE(has("misc.adminid"));
    EXPECT_TRUE(has("wireless-ap.ssid"));
    EXPECT_TRUE(has("wired.ipaddress"));
    EXPECT_TRUE(has("usb.ifenable"));
    // The list is not simply each field for each section: usb has no `ipmode`, and wired has no
    // `ssid`.
    EXPECT_FALSE(has("usb.ipmode"));
    EXPECT_FALSE(has("wired.ssid"));
}
