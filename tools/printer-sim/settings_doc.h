// SPDX-License-Identifier: Apache-2.0
// The simulated printer's network settings, kept as the element texts of
// its documents, with the printer's own document writer and reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qxsim {

// Elements of one level in document order: name and value text.
class ElementList {
public:
    const std::string *find(const std::string &name) const;
    void set(const std::string &name, std::string value);  // replaces or appends
    const std::vector<std::pair<std::string, std::string>> &items() const { return items_; }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

struct NetSection {
    std::string id;     // "wireless0", "wireless1", "wired", "USB"
    ElementList top;    // ifenable, linkactive, friendlyname
    ElementList radio;  // children of "802.11" (wireless only)
    ElementList ip;     // children of "IP" (not for USB)
    ElementList radioTest;  // test-only radio elements
    bool wireless() const { return id.rfind("wireless", 0) == 0; }
};

struct NetSettings {
    ElementList misc;
    std::vector<NetSection> sections;
    bool secureForms = false;  // documents carry pswdx, wepNx, wpa_pskx

    NetSection *section(const std::string &id);
    const NetSection *section(const std::string &id) const;
};

// A visible access point of the simulated air.
struct SimAccessPoint {
    std::string ssid;
    uint8_t bssid[6] = {};
    int channel = 1;
    int signal = 60;
    bool wep = false;
    bool wpa = false;
    bool wpa2 = false;
    bool mixed = false;
    std::string wpaCiphers = "TKIP";   // comma-separated keywords
    std::string wpa2Ciphers = "CCMP";
};

struct SimStatus {
    std::string model;
    uint32_t status = 0;
    int setup = 1;
    int sigLevel = 70;
    int txLevel = 80;
};

// Factory settings of a printer with these MAC addresses (wired, wireless).
NetSettings factorySettings(const uint8_t wiredMac[6], const uint8_t wirelessMac[6], bool withAccessPointSide);

// Documents as the printer sends them.
std::string writeSettingsDocument(const NetSettings &s, bool test);
std::string writeCapabilityDocument(const NetSettings &s, bool test);
std::string writeStatusDocument(const SimStatus &s);
std::string writeAPSearchDocument(const std::vector<SimAccessPoint> &aps);

// Applies a settings document sent by a host. Either every element is valid
// and applied, or nothing changes and `error` says why.
bool applySettingsDocument(NetSettings &s, const char *doc, size_t size, bool test, std::string &error);

// A parsed tag document: elements with their text and children.
struct DocNode {
    std::string name;
    std::string text;
    std::vector<DocNode> children;
};
// The printer's own reader. False for a malformed document.
bool parseDocument(const char *doc, size_t size, std::vector<DocNode> &out, std::string &error);

// Helpers shared with the NCC side.
std::string hexOf(const std::string &bytes);
bool unhex(const std::string &hex, std::string &bytes);
std::string utf16leHex(const std::string &ascii);

}  // namespace qxsim
