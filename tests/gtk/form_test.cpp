// SPDX-License-Identifier: Apache-2.0
// The settings form of qxnet-gtk: what it shows and what an edit sends.
#include "form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

using namespace qxgtk;

namespace {

// The lEnable masks decide which values count as reported: a value stored without its bit is not
// treated as such, whereas szID has no bit set here and is still listed as wireless.ID. The tests
// below depend on these exact values and bits, so a change here can alter the expected lists,
// counts and edits.
std::unique_ptr<nccParam> sample() {
    auto p = std::make_unique<nccParam>();
    std::memset(p.get(), 0, sizeof *p);
    std::strcpy(p->dataWIRELESS.szID, "wireless0");
    p->dataWIRELESS.lEnable = kIF_IFEnable;
    p->dataWIRELESS.bIFEnable = 1;
    auto &r = p->dataWIRELESS.data80211;
    std::strcpy(r.szSSID, "HomeNet");
    std::strcpy(r.szWPA_PSK, "correct horse");
    // The channel bit is deliberately absent from this mask, since the first test expects no
    // wireless.ch field.
    r.lEnable = k80211_SSID | k80211_WPA_PSK | k80211_WPAMode | k80211_WPAOn;
    r.lWPAMode = kWPAMode_EAP_PSK;
    r.bWPAOn = 1;
    std::strcpy(p->dataWIRED.szID, "wired");
    p->dataWIRED.lEnable = kIF_IFEnable;
    p->dataWIRED.bIFEnable = 1;
    p->dataWIRED.dataIP.lEnable = kIP_IPMode | kIP_IPAddr;
    p->dataWIRED.dataIP.lIPMode = kIPMode_DHCP;
    std::strcpy(p->dataWIRED.dataIP.szIPAddr, "192.168.1.10");
    p->dataMISC.lEnable = kMISC_PswdOn | kMISC_IPFilter | kMISC_EnableLAN;
    p->dataMISC.pswdVersion = 2;
    p->dataMISC.bPswdOn = 1;
    p->dataMISC.lEnableLAN = 1;
    p->dataMISC.IPFilter[0] = {0x0A000001, 0x0A000009};
    return p;
}

// Looks a field up by its full name, section prefix included. The pointer goes into the given form
// and is valid only while that form lives, so callers keep the form in a local variable. Null
// means that the form has no such field.
const FormField *find(const std::vector<FormSection> &form, const std::string &name) {
    for (const auto &s : form)
        for (const auto &f : s.fields)
            if (f.name == name) return &f;
    return nullptr;
}

bool contains(const std::vector<std::string> &v, const std::string &s) { return std::find(v.begin(), v.end(), s) != v.end(); }

}  // namespace

TEST(GtkForm, ShowsWhatThePrinterReportedGroupedBySection) {
    auto form = buildForm(*sample());
    std::vector<std::string> sections;
    for (const auto &s : form) sections.push_back(s.name);
    EXPECT_EQ(sections, (std::vector<std::string>{"misc", "wireless", "wired"}));

    // Section 1 is wireless by the order expected just above. The group is appended for basic
    // fields only, so the bare wireless.wpamode at the end also checks that it is not basic and
    // comes after the basic ones.
    std::vector<std::string> wireless;
    for (const auto &f : form[1].fields) wireless.push_back(f.name + (f.basic ? " " + f.group : ""));
    EXPECT_EQ(wireless, (std::vector<std::string>{"wireless.ssid Network", "wireless.wpaon Security",
                                                  "wireless.wpa_psk Security", "wireless.ID Interface",
                                                  "wireless.ifenable Interface", "wireless.wpamode"}));

    const FormField *ssid = find(form, "wireless.ssid");
    // ASSERT and not EXPECT, so that a missing field ends the test before the null pointer is
    // used.
    ASSERT_TRUE(ssid);
    EXPECT_EQ(ssid->title, "Network name (SSID)");
    EXPECT_EQ(ssid->value, "HomeNet");
    EXPECT_TRUE(ssid->basic);
    const FormField *key = find(form, "wireless.wpa_psk");
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->secret);  // the entry masks it; its text is the key itself
    EXPECT_EQ(key->value, "correct horse");
    EXPECT_EQ(find(form, "wireless.wpamode")->kind, "keyword");
    EXPECT_EQ(find(form, "wireless.wpamode")->value, "EAP/PSK");
    EXPECT_FALSE(find(form, "wireless.ch"));  // not reported
    EXPECT_TRUE(find(form, "misc.enableLAN")->readOnly);  // switched with its own command
    EXPECT_EQ(find(form, "misc.ipfilter")->value, "10.0.0.1-10.0.0.9");
}

// Takes the text of each editable field from the form and hands it straight back. This holds only
// if the shown text parses to the value already stored, so it covers formatting and parsing
// together.
TEST(GtkForm, EveryFieldGivenBackUnchangedSendsNothing) {
    auto p = sample();
    std::vector<Edit> edits;
    for (const auto &s : buildForm(*p))
        for (const auto &f : s.fields)
            if (!f.readOnly) edits.emplace_back(f.name, f.value);
    // Keeps the test from passing on a form that is empty or nearly so; at least six editable
    // fields are needed.
    ASSERT_GT(edits.size(), 5u);
    EditPlan plan = planEdits(*p, edits);
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(plan.errors.empty()) << plan.errors.front().first << ": " << plan.errors.front().second;
    EXPECT_FALSE(plan.send);
    EXPECT_EQ(plan.notSent.size(), edits.size());
}

// Covers three cases: an edit with a new value, an edit that repeats the stored value, and a
// reported field (wired.ipaddress) with no edit at all. Only the first may be sent, and the change
// lands in plan.wanted, a record separate from the one passed in.
TEST(GtkForm, OnlyTheChangedFieldIsSent) {
    auto p = sample();
    EditPlan plan = planEdits(*p, {{"wireless.ssid", "GuiNet"}, {"wireless.wpa_psk", "correct horse"}});
    ASSERT_TRUE(plan.errors.empty());
    EXPECT_TRUE(plan.send);
    EXPECT_TRUE(contains(plan.sent, "wireless.ssid"));
    EXPECT_FALSE(contains(plan.sent, "wireless.wpa_psk"));
    EXPECT_FALSE(contains(plan.sent, "wired.ipaddress"));
    EXPECT_TRUE(contains(plan.notSent, "wireless.wpa_psk"));
    EXPECT_STREQ(plan.wanted->dataWIRELESS.data80211.szSSID, "GuiNet");
    EXPECT_STREQ(p->dataWIRELESS.data80211.szSSID, "HomeNet");  // the printer's record is untouched
}

// Each bad value just breaks a limit: 33 characters for the SSID, 5 for a key that needs at least
// 8, and 300 in an address octet that ends at 255. One error is enough to hold back the whole
// plan, the valid channel edit included.
TEST(GtkForm, BadValuesAreReportedAndNothingIsSent) {
    auto p = sample();
    EditPlan plan = planEdits(*p, {{"wireless.ssid", std::string(33, 'x')},
                                   {"wireless.wpa_psk", "short"},
                                   {"wired.ipaddress", "192.168.1.300"},
                                   {"wireless.ch", "6"} /* fine: a field need not have been reported */});
    EXPECT_FALSE(plan.send);
    // Stops here on a wrong count, as the lines below index the list. Errors come in the order of
    // the edits.
    ASSERT_EQ(plan.errors.size(), 3u);
    EXPECT_EQ(plan.errors[0].first, "wireless.ssid");
    EXPECT_EQ(plan.errors[1].first, "wireless.wpa_psk");
    EXPECT_EQ(plan.errors[2].first, "wired.ipaddress");
    EXPECT_NE(plan.errors[1].second.find("8 to 63"), std::string::npos);
}

// Bytes that do not form valid UTF-8 are escaped one by one, so a bad sequence of three bytes
// gives three escapes. The literal "a\x01" "b\x7F" is split because a hex escape takes in every
// hex digit that follows, and the b would become part of it.
TEST(GtkForm, PrinterTextIsMadeFitForLabels) {
    struct Case {
        std::string raw, shown;
    } cases[] = {
        {"Caf\xC3\xA9 \xE2\x82\xAC", "Caf\xC3\xA9 \xE2\x82\xAC"},  // UTF-8 as it is
        {"Caf\xE9", "Caf\\xE9"},                                     // a Latin-1 byte
        {"a\x01" "b\x7F", "a\\x01b\\x7F"},                           // control characters
        {"\xC0\x80", "\\xC0\\x80"},                                  // overlong
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                         // a surrogate
        {"\xF0\x9F\x98", "\\xF0\\x9F\\x98"},                         // cut short
    };
    for (const auto &c : cases) EXPECT_EQ(displayText(c.raw), c.shown) << c.raw;
}

TEST(GtkForm, MnemonicsAreUniqueAndLeaveTheTitlesPlain) {
    auto form = buildForm(*sample());
    for (auto &sec : form) {
        assignMnemonics(sec, "apvlrts");  // the page's buttons and the Security choice
        // Starts with the same reserved letters that assignMnemonics was given, and begins afresh
        // for each section, as letters need to be unique only within one page.
        std::string used = "apvlrts";
        for (const auto &f : sec.fields) {
            EXPECT_EQ(stripMnemonic(f.label), f.title) << f.name;  // status texts and names read the title
            auto at = f.label.find('_');
            // A read-only field gets no marker and uses up no letter.
            if (f.readOnly) {
                EXPECT_EQ(f.label, f.title) << f.name;
                continue;
            }
            ASSERT_NE(at, std::string::npos) << f.name << " has no mnemonic";
            // Compared in lower case, since a mnemonic on N and one on n are the same key. The
            // cast matters because tolower is undefined for negative char values.
            char c = char(std::tolower(static_cast<unsigned char>(f.label[at + 1])));
            EXPECT_EQ(used.find(c), std::string::npos) << f.name << ": '" << c << "' twice on the page";
            used += c;
        }
    }
    // The first free letter of a word, else any free one; a title's own underscores kept.
    FormSection sec;
    for (const char *title : {"Network name", "Name", "wpa_psk", "nn"}) {
        FormField f;
        f.name = std::string("a.") + title;
        f.title = title;
        f.kind = "text";
        f.basic = true;
        sec.fields.push_back(f);
    }
    // With w reserved, Network name takes n. Name finds n used and falls to a. wpa_psk skips w and
    // takes p, and its own underscore is doubled so that it is not read as a marker. For nn no
    // letter is left, so the label equals the title.
    assignMnemonics(sec, "w");
    EXPECT_EQ(sec.fields[0].label, "_Network name");
    EXPECT_EQ(sec.fields[1].label, "N_ame");
    EXPECT_EQ(sec.fields[2].label, "w_pa__psk");
    EXPECT_EQ(sec.fields[3].label, "nn");  // nothing left
    EXPECT_EQ(stripMnemonic(sec.fields[2].label), "wpa_psk");
}

// A numeric error prefix moves to the end in brackets. Text with no number after the word error,
// or with nothing after the colon, stays as it is. The last part checks that planEdits already
// returns its reasons in this form.
TEST(GtkForm, ReasonsLeadWithTheirMeaning) {
    struct {
        const char *message, *shown;
    } rows[] = {
        {"error 10002: at most 32 bytes", "at most 32 bytes (error 10002)"},
        {"at most 32 bytes", "at most 32 bytes"},
        {"error : nothing", "error : nothing"},
        {"error 12:", "error 12:"},
    };
    for (const auto &r : rows) EXPECT_EQ(userReason(r.message), r.shown) << r.message;
    auto p = sample();
    EditPlan plan = planEdits(*p, {{"wireless.wpa_psk", "short"}});
    ASSERT_EQ(plan.errors.size(), 1u);
    EXPECT_FALSE(plan.errors[0].second.starts_with("error")) << plan.errors[0].second;
}

// The results of find are used without a null check, so this relies on sample() setting both the
// kIP_IPMode and kIP_IPAddr bits for the wired interface.
TEST(GtkForm, IPMethodAndAddressesAreGroupedAsTheDesktopDoes) {
    auto form = buildForm(*sample());
    EXPECT_EQ(find(form, "wired.ipmode")->group, "IPv4");
    EXPECT_EQ(find(form, "wired.ipmode")->title, "IPv4 method");
    EXPECT_EQ(find(form, "wired.ipaddress")->group, "Addresses");
}
