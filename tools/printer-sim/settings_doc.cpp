// SPDX-License-Identifier: Apache-2.0
// The simulated printer's settings documents: writer, reader and the
// printer's checks of the values a host sends.
#include "settings_doc.h"

#include <qxnet/constants.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

namespace qxsim {

// ---- element lists ----

const std::string *ElementList::find(const std::string &name) const {
    // Searches in list order and returns a pointer into the list, or null for an unknown name. Do
    // not hold the pointer across a set() that may add an element.
    for (auto &[n, v] : items_)
        if (n == name) return &v;
    return nullptr;
}

void ElementList::set(const std::string &name, std::string value) {
    // An existing name keeps its place and a new one goes to the end. The writer follows this
    // order, so the order of first setting decides the order in the document.
    for (auto &[n, v] : items_)
        if (n == name) {
            v = std::move(value);
            return;
        }
    items_.emplace_back(name, std::move(value));
}

NetSection *NetSettings::section(const std::string &id) {
    // The pointer leads into the section list, so adding or erasing sections can leave it
    // dangling.
    for (auto &s : sections)
        if (s.id == id) return &s;
    return nullptr;
}

const NetSection *NetSettings::section(const std::string &id) const {
    for (auto &s : sections)
        if (s.id == id) return &s;
    return nullptr;
}

// ---- encodings ----

std::string hexOf(const std::string &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a byte above 7F held in a signed char would give a negative table
    // index.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool unhex(const std::string &hex, std::string &bytes) {
    bytes.clear();
    // An odd count of digits cannot form bytes. Empty input is valid and gives no bytes. After a
    // bad digit `bytes` may hold the part decoded so far, so callers must go by the result.
    if (hex.size() % 2) return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int a = hexDigit(hex[i]), b = hexDigit(hex[i + 1]);
        if (a < 0 || b < 0) return false;
        bytes += char(a * 16 + b);
    }
    return true;
}

std::string utf16leHex(const std::string &ascii) {
    // Each ASCII character becomes its byte followed by a zero byte, so "QX" gives 51005800.
    std::string bytes;
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return hexOf(bytes);
}

static std::string macText(const uint8_t m[6]) {
    // Six pairs and five colons take 17 characters, plus the terminating zero.
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return buf;
}

static std::string xorMask(std::string bytes) {
    // XOR with the same mask undoes itself, so this one function serves both outgoing() and
    // incoming().
    for (auto &c : bytes) c = char(uint8_t(c) ^ kSecureMask);
    return bytes;
}

// ---- factory settings ----

NetSettings factorySettings(const uint8_t wiredMac[6], const uint8_t wirelessMac[6], bool withAccessPointSide) {
    // Values are stored in canonical form, with names and keys as hex digits; the secure forms
    // exist just in documents. The order of these calls and of the sections is the order in which
    // the writer puts them out.
    NetSettings s;
    s.misc.set("adminid", "ADMIN");
    s.misc.set("pswdon", "0");
    s.misc.set("pswd", "");
    s.misc.set("firmver", "1.00");
    s.misc.set("SMBon", "0");
    s.misc.set("enableLAN", "1");
    s.misc.set("extmode", "00");
    s.misc.set("macfilteron", "0");
    s.misc.set("macfilter", "");
    s.misc.set("ipfilteron", "0");
    s.misc.set("ipfilter", "");

    NetSection w;
    w.id = "wireless0";
    w.top.set("ifenable", "1");
    w.top.set("linkactive", "1");
    w.top.set("friendlyname", utf16leHex("QX Wireless"));
    w.radio.set("IFtype", "g");
    w.radio.set("wlmode", "infra");
    w.radio.set("ssid", hexOf("home-net"));
    w.radio.set("ch", "6");
    w.radio.set("wepon", "0");
    w.radio.set("weplength", "64");
    w.radio.set("wepformat", "HEX");
    w.radio.set("auth", "AUTO");
    w.radio.set("wepid", "1");
    // The keys are empty but present, so the document carries an empty element for each of them.
    for (const char *k : {"wep1", "wep2", "wep3", "wep4"}) w.radio.set(k, "");
    w.radio.set("wpaon", "1");
    w.radio.set("wpa2on", "1");
    w.radio.set("wpamode", "EAP/PSK");
    w.radio.set("wpa_encrypt", "TKIP");
    w.radio.set("wpa2_encrypt", "CCMP");
    w.radio.set("wpa_psk", hexOf("sim-passphrase"));
    w.radio.set("setbssidenable", "1");
    w.radio.set("bssid", "000000000000");
    w.radio.set("mixon", "0");
    w.radio.set("mixmode_encrypt", "AUTO");
    // These values live in a list of their own, so that a document can leave them out unless test
    // elements are asked for.
    w.radioTest.set("rts", "92B");
    w.radioTest.set("preamble", "LONG");
    w.radioTest.set("frag", "2346");
    w.radioTest.set("bcnint", "100");
    w.radioTest.set("datalen", "1500");
    w.radioTest.set("brate", "1,2");
    w.radioTest.set("rate", "1,2,5.5,11,54");
    w.radioTest.set("domain", "10,30");
    w.ip.set("ipmode", "DHCP");
    w.ip.set("ipaddress", "192.168.1.20");
    w.ip.set("hwaddress", macText(wirelessMac));
    w.ip.set("submask", "255.255.255.0");
    w.ip.set("gateway", "192.168.1.1");
    s.sections.push_back(w);

    // Without this section, a document that addresses "wireless1" is refused as an unknown
    // interface.
    if (withAccessPointSide) {
        NetSection a;
        a.id = "wireless1";
        a.top.set("ifenable", "0");
        a.radio.set("wlmode", "ap");
        a.radio.set("ssid", hexOf("QX-Direct"));
        a.radio.set("ch", "11");
        a.radio.set("wpaon", "0");
        a.radio.set("wpa2on", "1");
        a.radio.set("wpamode", "EAP/PSK");
        a.radio.set("wpa2_encrypt", "CCMP");
        a.radio.set("wpa_psk", hexOf("direct-pass"));
        a.ip.set("ipmode", "MANUAL");
        a.ip.set("ipaddress", "192.168.223.1");
        a.ip.set("submask", "255.255.255.0");
        a.ip.set("gateway", "0.0.0.0");
        s.sections.push_back(a);
    }

    NetSection d;
    d.id = "wired";
    d.top.set("ifenable", "0");
    d.top.set("linkactive", "0");
    d.top.set("friendlyname", utf16leHex("QX Wired"));
    // DHCP goes with the zero address below. Switching to MANUAL needs a real address in the same
    // document, or consistent() refuses the change.
    d.ip.set("ipmode", "DHCP");
    d.ip.set("ipaddress", "0.0.0.0");
    d.ip.set("hwaddress", macText(wiredMac));
    d.ip.set("submask", "0.0.0.0");
    d.ip.set("gateway", "0.0.0.0");
    s.sections.push_back(d);

    NetSection u;
    // USB gets no IP values, so its part of the settings document has no IP block.
    u.id = "USB";
    u.top.set("ifenable", "1");
    s.sections.push_back(u);
    return s;
}

// ---- writer ----

namespace {

bool isCDATA(const std::string &name) {
    // These values go into CDATA even when they hold no markup. The name tested is the one
    // written, so the secure name "pswdx" is listed beside "pswd".
    return name == "ID" || name == "ssid" || name == "pswd" || name == "pswdx" || name == "friendlyname";
}

// The documents have no entity references and take ASCII only: a value
// with markup characters goes into a CDATA section (its "]]>" cut to
// "]]?"), and bytes a document cannot carry become '?'.
void element(std::string &out, const std::string &name, const std::string &raw) {
    std::string value = raw;
    for (char &c : value)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    // "a]]>b" is written as "a]]?b", since the original text would close the CDATA section early.
    // The search can resume at the same spot because the altered text no longer matches.
    for (size_t at = value.find("]]>"); at != std::string::npos; at = value.find("]]>", at)) value[at + 2] = '?';
    out += '<';
    out += name;
    out += '>';
    // An empty value is written as a bare pair of tags, even for the names that otherwise take
    // CDATA.
    if ((isCDATA(name) || value.find_first_of("<>") != std::string::npos) && !value.empty()) {
        out += "<![CDATA[";
        out += value;
        out += "]]>";
    } else {
        out += value;
    }
    out += "</";
    out += name;
    out += '>';
}

// The secure form of a canonical value, or the value itself.
std::pair<std::string, std::string> outgoing(const std::string &name, const std::string &value, bool secure) {
    // The new name tells the reader which form it gets, so name and value must change together.
    // The password travels as its plain bytes, "6162" becoming "ab", while the WEP and WPA keys
    // are masked and put back into hex. A value that is not valid hex keeps its plain name and
    // form.
    if (!secure) return {name, value};
    std::string bytes;
    if (name == "pswd" && unhex(value, bytes)) return {"pswdx", bytes};
    if ((name == "wep1" || name == "wep2" || name == "wep3" || name == "wep4") && unhex(value, bytes))
        return {name + "x", hexOf(xorMask(bytes))};
    if (name == "wpa_psk" && unhex(value, bytes)) return {"wpa_pskx", hexOf(xorMask(bytes))};
    return {name, value};
}

}  // namespace

std::string writeSettingsDocument(const NetSettings &s, bool test) {
    std::string out;
    // The misc elements stand at the top level, outside a param_set, which is how
    // applySettingsDocument() tells them apart.
    for (auto &[n, v] : s.misc.items()) {
        auto [name, value] = outgoing(n, v, s.secureForms);
        element(out, name, value);
    }
    for (auto &sec : s.sections) {
        out += "<param_set>";
        element(out, "ID", sec.id);
        for (auto &[n, v] : sec.top.items()) element(out, n, v);
        // The reader refuses an 802.11 block for a section that is not wireless, so none is
        // written there.
        if (sec.wireless()) {
            out += "<802.11>";
            for (auto &[n, v] : sec.radio.items()) {
                // Keys sit in the radio list, so it needs the secure forms too; the top and IP
                // lists hold none and are written as they are.
                auto [name, value] = outgoing(n, v, s.secureForms);
                element(out, name, value);
            }
            if (test)
                for (auto &[n, v] : sec.radioTest.items()) element(out, n, v);
            out += "</802.11>";
        }
        // A section without IP values gets no IP element at all, not an empty one.
        if (!sec.ip.items().empty()) {
            out += "<IP>";
            for (auto &[n, v] : sec.ip.items()) element(out, n, v);
            out += "</IP>";
        }
        out += "</param_set>";
    }
    return out;
}

std::string writeCapabilityDocument(const NetSettings &s, bool test) {
    // The document is built from fixed texts; the settings decide just which interfaces appear in
    // it.
    std::string out = "<pswdon>0,1</pswdon><macfilteron>0,1</macfilteron><ipfilteron>0,1</ipfilteron>"
                      "<SMBon>0,1</SMBon><enableLAN>0,1,2</enableLAN>";
    for (auto &sec : s.sections) {
        out += "<param_set><ID><![CDATA[" + sec.id + "]]></ID><ifenable>0,1</ifenable>";
        if (sec.wireless()) {
            // The access point side announces its own mode and three channels. These lists are
            // what a host is told; incoming values are tested against the check tables further
            // down, which also take channel 14, for example.
            bool ap = sec.id == "wireless1";
            out += "<802.11>";
            out += ap ? "<wlmode>ap</wlmode><ch>1,6,11</ch>"
                      : "<wlmode>infra,adhoc</wlmode><ch>1,2,3,4,5,6,7,8,9,10,11,12,13</ch>";
            out += "<wepon>0,1</wepon><wepid>1,2,3,4</wepid><weplength>64,128</weplength>"
                   "<auth>AUTO,OPEN,SHARED</auth><wepformat>HEX,STRING</wepformat><wpaon>0,1</wpaon>"
                   "<wpa2on>0,1</wpa2on><wpamode>EAP/PSK</wpamode><wpa_encrypt>TKIP,CCMP</wpa_encrypt>"
                   "<wpa2_encrypt>TKIP,CCMP</wpa2_encrypt><setbssidenable>0,1</setbssidenable>"
                   "<mixon>0,1</mixon><mixmode_encrypt>AUTO</mixmode_encrypt>";
            // Here a colon marks a range and a comma separates choices. The ranges of frag, bcnint
            // and datalen equal the limits in radioTestChecks(), so change both together.
            if (test)
                out += "<rts>0:92B</rts><preamble>LONG,SHORT</preamble><frag>256:2346</frag>"
                       "<bcnint>20:1000</bcnint><datalen>64:1500</datalen><brate>1,2,5.5,11</brate>"
                       "<rate>1,2,5.5,11,6,9,12,18,24,36,48,54</rate><domain>10,20,30,40</domain>";
            out += "</802.11>";
        }
        if (sec.id != "USB") out += "<IP><ipmode>AUTOIP,DHCP,MANUAL</ipmode></IP>";
        out += "</param_set>";
    }
    return out;
}

std::string writeStatusDocument(const SimStatus &s) {
    char status[16];
    // The status is padded to at least four hex digits, so 0x1A is sent as "001A", while the
    // numbers below are decimal.
    std::snprintf(status, sizeof status, "%04X", s.status);
    std::string out;
    element(out, "model", s.model);
    element(out, "status", status);
    element(out, "setup", std::to_string(s.setup));
    element(out, "siglvl", std::to_string(s.sigLevel));
    element(out, "txlvl", std::to_string(s.txLevel));
    return out;
}

std::string writeAPSearchDocument(const std::vector<SimAccessPoint> &aps) {
    std::string out;
    for (auto &ap : aps) {
        out += "<ap>";
        // The name is sent as hex, so bytes that element() would turn into '?' survive.
        element(out, "ssid", hexOf(ap.ssid));
        element(out, "ch", std::to_string(ap.channel));
        element(out, "rate", "1,2,5.5,11,54");
        element(out, "wepon", ap.wep ? "1" : "0");
        element(out, "siglvl", std::to_string(ap.signal));
        // The explicit length of 6 is needed because the address may contain zero bytes, which
        // would end a C string.
        element(out, "bssid", hexOf(std::string(reinterpret_cast<const char *>(ap.bssid), 6)));
        element(out, "wpaon", ap.wpa ? "1" : "0");
        element(out, "wpa2on", ap.wpa2 ? "1" : "0");
        // A network without WPA, WPA2 or mixed mode gets no mode element, and each cipher element
        // appears just with its own protocol.
        if (ap.wpa || ap.wpa2 || ap.mixed) element(out, "wpamode", "EAP/PSK");
        if (ap.wpa) element(out, "wpa_encrypt", ap.wpaCiphers);
        if (ap.wpa2) element(out, "wpa2_encrypt", ap.wpa2Ciphers);
        element(out, "mixon", ap.mixed ? "1" : "0");
        // The cipher of the mixed mode, which a host hands back in its settings.
        if (ap.mixed) element(out, "mixmode_encrypt", "AUTO");
        out += "</ap>";
    }
    return out;
}

// ---- reader ----

namespace {

// A small recursive reader over the bytes from p to end. content() reads what is inside an element
// and calls startTag() for a child, which calls content() again. The position moves forward only,
// and a failure sets the error and travels up as false. Attributes are refused, and entity
// references stay as plain text.
struct Reader {
    const char *p, *end;
    std::string error;

    bool startsWith(const char *s) const {
        // The remaining length is compared first, so the memory compare does not read past the
        // end.
        size_t n = std::strlen(s);
        return size_t(end - p) >= n && std::memcmp(p, s, n) == 0;
    }
    bool skipPast(const char *s) {
        size_t n = std::strlen(s);
        // If the text is not found, p has moved close to the end; the callers give up in that
        // case.
        for (; size_t(end - p) >= n; ++p)
            if (std::memcmp(p, s, n) == 0) {
                p += n;
                return true;
            }
        return false;
    }
    bool nameChar(char c) const { return c > ' ' && c != '<' && c != '>' && c != '/' && c != '='; }

    // Content up to the end tag of `name`; fills text and children.
    bool content(DocNode &node, int depth) {
        // The longer openings are tested before a plain '<', since they begin with the same
        // character and would otherwise be taken for a start tag.
        while (p < end) {
            if (startsWith("<![CDATA[")) {
                p += 9;
                const char *s = p;
                if (!skipPast("]]>")) return fail("unterminated CDATA");
                // p already stands behind the "]]>", hence the 3. CDATA is appended to the text
                // around it, so a<![CDATA[b]]>c reads as "abc".
                node.text.append(s, p - 3);
            } else if (startsWith("<!--")) {
                if (!skipPast("-->")) return fail("unterminated comment");
            } else if (startsWith("<?")) {
                if (!skipPast("?>")) return fail("unterminated processing instruction");
            } else if (startsWith("</")) {
                p += 2;
                const char *s = p;
                while (p < end && nameChar(*p)) ++p;
                // The root has an empty name, so a stray </x> at the top level fails here.
                if (std::string(s, p) != node.name) return fail("mismatched end tag");
                while (p < end && std::isspace(uint8_t(*p))) ++p;
                if (p >= end || *p != '>') return fail("bad end tag");
                ++p;
                return true;
            } else if (*p == '<') {
                // Limits the recursion on deeply nested input. The root is depth 0, so nine levels
                // of elements are accepted and a tenth is refused.
                if (depth > 8) return fail("nested too deep");
                DocNode child;
                if (!startTag(child, depth + 1)) return false;
                node.children.push_back(std::move(child));
            } else {
                node.text += *p++;
            }
        }
        // Running out of input is the normal end for the root, but inside an element it means a
        // missing end tag.
        return depth == 0 ? true : fail("document ends inside an element");
    }

    bool startTag(DocNode &node, int depth) {
        // The caller has already seen the '<' at this position.
        ++p;  // '<'
        const char *s = p;
        while (p < end && nameChar(*p)) ++p;
        if (p == s) return fail("empty element name");
        node.name.assign(s, p);
        while (p < end && std::isspace(uint8_t(*p))) ++p;
        // An element closed in its start tag has no text and no children, so content() must not be
        // called to look for an end tag.
        if (startsWith("/>")) {
            p += 2;
            return true;
        }
        // After the name and blanks nothing but '>' may follow, which is why an attribute fails
        // here.
        if (p >= end || *p != '>') return fail("bad start tag");
        ++p;
        return content(node, depth);
    }

    bool fail(const char *why) {
        error = why;
        return false;
    }
};

// Trims blanks around a text (the printer does not care about them).
std::string trimmed(const std::string &t) {
    // A text of blanks alone gives an empty string. The casts are needed because isspace() is
    // undefined for negative values.
    size_t a = 0, b = t.size();
    while (a < b && std::isspace(uint8_t(t[a]))) ++a;
    while (b > a && std::isspace(uint8_t(t[b - 1]))) --b;
    return t.substr(a, b - a);
}

}  // namespace

bool parseDocument(const char *doc, size_t size, std::vector<DocNode> &out, std::string &error) {
    // The document ends at the first zero byte or at `size`, whichever comes first, so zero
    // padding behind it is ignored.
    size_t n = strnlen(doc, size);
    Reader r{doc, doc + n, {}};
    // The nameless root collects the top-level elements, since a document may have several. They
    // are moved to `out` at the end, so a failed parse leaves `out` as it was.
    DocNode root;
    root.name = "";
    if (!r.content(root, 0)) {
        error = r.error;
        return false;
    }
    // Blanks and line breaks between top-level elements are fine; other text is an error.
    if (!trimmed(root.text).empty()) {
        error = "text outside elements";
        return false;
    }
    out = std::move(root.children);
    return true;
}

// ---- the printer's checks ----

namespace {

using Check = std::function<bool(const std::string &)>;

bool number(const std::string &v, long lo, long hi) {
    // Nine digits at most keeps stol() within range even where long has 32 bits, since 999999999
    // is below 2147483647. Signs and blanks are refused, while leading zeros pass, so "007" is 7.
    if (v.empty() || v.size() > 9) return false;
    for (char c : v)
        if (!std::isdigit(uint8_t(c))) return false;
    long n = std::stol(v);
    return n >= lo && n <= hi;
}

bool oneOf(const std::string &v, std::initializer_list<const char *> words) {
    // The comparison is exact, including upper and lower case.
    for (auto *w : words)
        if (v == w) return true;
    return false;
}

bool listOf(const std::string &v, std::initializer_list<const char *> words) {
    if (v.empty()) return false;
    size_t start = 0;
    // Splits at commas and needs every item to be a listed word, so "1,2,5.5" can pass while
    // "1,,2" and "1," fail on their empty item.
    for (;;) {
        size_t comma = v.find(',', start);
        std::string item = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!oneOf(item, words)) return false;
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// The limits count bytes and not digits, so 1 to 32 bytes means 2 to 64 hex digits.
bool hexBytes(const std::string &v, size_t minBytes, size_t maxBytes) {
    std::string b;
    return unhex(v, b) && b.size() >= minBytes && b.size() <= maxBytes;
}

bool ipv4(const std::string &v) {
    int parts = 0;
    size_t i = 0;
    // The bound includes the end of the text, so that a trailing dot gives an empty last part,
    // which number() refuses.
    while (i <= v.size()) {
        size_t dot = v.find('.', i);
        std::string part = v.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
        // The size test stops parts padded with zeros such as "0001", whose value would be in
        // range.
        if (!number(part, 0, 255) || part.size() > 3) return false;
        ++parts;
        if (dot == std::string::npos) break;
        i = dot + 1;
    }
    return parts == 4;
}

bool macList(const std::string &v) {
    // An empty list is valid and stands for no entries; an empty item within a list is not.
    if (v.empty()) return true;
    size_t start = 0, count = 0;
    for (;;) {
        size_t comma = v.find(',', start);
        std::string item = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item.size() != 17) return false;
        for (size_t k = 0; k < 17; ++k) {
            // In "02:51:58:00:00:01" the colons stand at places 2, 5, 8, 11 and 14, where the
            // remainder by 3 is 2; the other places must be hex digits.
            if (k % 3 == 2 ? item[k] != ':' : hexDigit(item[k]) < 0) return false;
        }
        // The count is raised before the test, so 100 entries are accepted and the next one is
        // refused.
        if (++count > 100) return false;
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

bool ipList(const std::string &v) {
    if (v.empty()) return true;
    size_t start = 0, count = 0;
    for (;;) {
        size_t comma = v.find(',', start);
        std::string item = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t colon = item.find(':');
        if (colon == std::string::npos ? !ipv4(item) : !ipv4(item.substr(0, colon)) || !ipv4(item.substr(colon + 1)))
            return false;
        // Up to 50 items are accepted, a pair counting as one.
        if (++count > 50) return false;
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

bool flag(const std::string &v) { return v == "0" || v == "1"; }

// An empty value is an unset key. Otherwise the key is 5 or 13 bytes, so 10 or 26 hex digits; the
// separate weplength element is not consulted.
bool wepKey(const std::string &v) { return v.empty() || hexBytes(v, 5, 5) || hexBytes(v, 13, 13); }

// The value is the hex form of what a user would enter. 64 characters must themselves be hex
// digits, which makes 128 digits in the value; a passphrase is 8 to 63 printable ASCII characters.
// "sim-passphrase" has 14 characters and arrives as 28 digits.
bool psk(const std::string &v) {
    std::string b;
    if (!unhex(v, b)) return false;
    if (b.size() == 64) {
        for (char c : b)
            if (hexDigit(c) < 0) return false;
        return true;
    }
    if (b.size() < 8 || b.size() > 63) return false;
    for (char c : b)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

const std::map<std::string, Check> &miscChecks() {
    // The table is built once, on the first call, and shared from then on. An element must have an
    // entry here before a host can change it, since applyLevel() stores only names it finds in a
    // table.
    static const std::map<std::string, Check> m = {
        {"adminid", [](auto &v) { return v.size() < 32 && v.find_first_of("<>&") == std::string::npos; }},
        {"pswdon", [](auto &v) { return number(v, 0, 5); }},
        {"pswd", [](auto &v) { return hexBytes(v, 0, 32); }},
        {"SMBon", [](auto &v) { return number(v, 0, 1); }},
        {"enableLAN", [](auto &v) { return number(v, 0, 2); }},
        {"extmode", [](auto &v) { return !v.empty() && v.size() <= 8 && v.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos; }},
        {"macfilteron", flag},
        {"macfilter", macList},
        {"ipfilteron", flag},
        {"ipfilter", ipList},
    };
    return m;
}

const std::map<std::string, Check> &topChecks() {
    // The name is hex of two-byte characters, so its digits come in fours; 126 bytes hold up to 63
    // such characters. An empty name passes.
    static const std::map<std::string, Check> m = {
        {"ifenable", flag},
        {"friendlyname", [](auto &v) { return v.size() % 4 == 0 && hexBytes(v, 0, 126); }},
    };
    return m;
}

const std::map<std::string, Check> &radioChecks() {
    // The names are the canonical ones, because incoming() has already renamed forms such as
    // "wep1x". Each value is judged by itself, without regard to the section it is for or to the
    // other elements.
    static const std::map<std::string, Check> m = {
        {"IFtype", [](auto &v) { return oneOf(v, {"a", "b", "g", "n"}); }},
        {"wlmode", [](auto &v) { return oneOf(v, {"infra", "adhoc", "802.11adhoc", "ap", "wfd"}); }},
        {"ssid", [](auto &v) { return hexBytes(v, 1, 32); }},
        {"ch", [](auto &v) { return number(v, 1, 14); }},
        {"wepon", flag},
        {"weplength", [](auto &v) { return v == "64" || v == "128"; }},
        {"wepformat", [](auto &v) { return oneOf(v, {"HEX", "STRING"}); }},
        {"auth", [](auto &v) { return oneOf(v, {"OPEN", "SHARED", "AUTO", "OPEN_AUTO", "SHARED_AUTO"}); }},
        {"wepid", [](auto &v) { return number(v, 1, 4); }},
        {"wep1", wepKey}, {"wep2", wepKey}, {"wep3", wepKey}, {"wep4", wepKey},
        {"pwrmng", flag},
        {"wpaon", flag},
        {"wpa2on", flag},
        {"wpamode", [](auto &v) { return oneOf(v, {"EAP/PSK", "EAP/802.1x"}); }},
        {"wpa_encrypt", [](auto &v) { return oneOf(v, {"TKIP", "CCMP", "WRAP"}); }},
        {"wpa2_encrypt", [](auto &v) { return oneOf(v, {"TKIP", "CCMP", "WRAP"}); }},
        {"wpa_psk", psk},
        {"wpa_1xuser", [](auto &v) { return hexBytes(v, 0, 64); }},
        {"wpa_1xpswd", [](auto &v) { return hexBytes(v, 0, 64); }},
        {"wpa_1xserver", [](auto &v) { return hexBytes(v, 0, 64); }},
        {"wpa_1xauth", [](auto &v) { return oneOf(v, {"PEAP", "EAP-MD5", "EAP-TLS", "EAP-TTLS"}); }},
        {"wpa_1xencrypt", [](auto &v) { return oneOf(v, {"DES_56", "RC4_128", "DES_168"}); }},
        {"svrmatch", [](auto &v) { return oneOf(v, {"YES", "NO"}); }},
        {"wpa_cli_inst", flag},
        {"wpa_ca_inst", flag},
        {"bssid", [](auto &v) { return v.size() == 12 && hexBytes(v, 6, 6); }},
        {"mixon", flag},
        {"mixmode_encrypt", [](auto &v) { return v == "AUTO"; }},
    };
    return m;
}

const std::map<std::string, Check> &radioTestChecks() {
    // Kept apart from the radio table so that applySettingsDocument() can leave it out when test
    // elements are not allowed.
    static const std::map<std::string, Check> m = {
        {"rts", [](auto &v) { return !v.empty() && v.size() <= 4 && v.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos; }},
        {"preamble", [](auto &v) { return oneOf(v, {"LONG", "SHORT"}); }},
        {"frag", [](auto &v) { return number(v, 256, 2346); }},
        {"bcnint", [](auto &v) { return number(v, 20, 1000); }},
        {"datalen", [](auto &v) { return number(v, 64, 1500); }},
        {"brate", [](auto &v) { return listOf(v, {"1", "2", "5.5", "11"}); }},
        {"rate", [](auto &v) { return listOf(v, {"1", "2", "5.5", "11", "6", "9", "12", "18", "24", "36", "48", "54"}); }},
        {"domain", [](auto &v) { return listOf(v, {"10", "20", "30", "31", "32", "40", "41"}); }},
    };
    return m;
}

const std::map<std::string, Check> &ipChecks() {
    // An all-zero address passes here; whether it is allowed depends on the mode, which
    // consistent() looks at afterwards.
    static const std::map<std::string, Check> m = {
        {"ipmode", [](auto &v) { return oneOf(v, {"AUTOIP", "DHCP", "MANUAL"}); }},
        {"ipaddress", ipv4},
        {"submask", ipv4},
        {"gateway", ipv4},
    };
    return m;
}

// Incoming secure forms become the canonical element and value.
bool incoming(std::string &name, std::string &value) {
    std::string bytes;
    if (name == "pswdx") {
        name = "pswd";
        // This form carries plain bytes, so the value is turned into hex without a mask: "ab"
        // becomes "6162", the reverse of outgoing().
        value = hexOf(value);
        return true;
    }
    if (name == "wep1x" || name == "wep2x" || name == "wep3x" || name == "wep4x") {
        if (!unhex(value, bytes)) return false;
        // Dropping the last letter turns "wep1x" into "wep1", the name used in the check table and
        // the settings.
        name.pop_back();
        value = hexOf(xorMask(bytes));
        return true;
    }
    if (name == "wpa_pskx") {
        if (!unhex(value, bytes)) return false;
        name = "wpa_psk";
        // The hex is decoded, unmasked and encoded again, so that psk() then tests the real key
        // and not its masked form.
        value = hexOf(xorMask(bytes));
        return true;
    }
    return true;
}

bool applyLevel(ElementList &target, const std::vector<DocNode> &nodes, const std::map<std::string, Check> &checks,
                const std::map<std::string, Check> *testChecks, ElementList *testTarget, std::string &error) {
    // Works through the elements in document order, so the last of several with the same name
    // wins. Values before a bad one have already been stored when this returns false; the caller
    // must therefore pass a copy it can throw away.
    for (auto &n : nodes) {
        std::string name = n.name, value = trimmed(n.text);
        if (!incoming(name, value)) {
            // The error gives the name the host sent, not the canonical one, so it can be found in
            // the document.
            error = "bad secure value of " + n.name;
            return false;
        }
        auto it = checks.find(name);
        if (it != checks.end()) {
            // The check sees the trimmed, canonical value, and that is also what gets stored.
            if (!it->second(value)) {
                error = "bad value of " + n.name;
                return false;
            }
            target.set(name, value);
            continue;
        }
        // Without the test table, a test element is treated like an unknown one: it is passed over
        // and is no error.
        if (testChecks && testTarget) {
            auto t = testChecks->find(name);
            if (t != testChecks->end()) {
                if (!t->second(value)) {
                    error = "bad value of " + n.name;
                    return false;
                }
                testTarget->set(name, value);
                continue;
            }
        }
        // Elements the printer does not set (firmver, linkactive, hwaddress ...) are passed over.
    }
    return true;
}

// The printer's own consistency checks after a change.
bool consistent(const NetSettings &s, std::string &error) {
    // Looks at the whole settings and not just at what the document changed, since mode and
    // address may come from different documents. Sections without an ipmode, such as USB, pass.
    for (auto &sec : s.sections) {
        const std::string *mode = sec.ip.find("ipmode");
        if (mode && *mode == "MANUAL") {
            const std::string *addr = sec.ip.find("ipaddress");
            if (!addr || *addr == "0.0.0.0") {
                error = sec.id + ": manual address missing";
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool applySettingsDocument(NetSettings &s, const char *doc, size_t size, bool test, std::string &error) {
    std::vector<DocNode> nodes;
    if (!parseDocument(doc, size, nodes, error)) return false;
    // Changes go into a copy that replaces the original at the very end, so a document with one
    // bad value changes nothing.
    NetSettings next = s;
    std::vector<DocNode> misc;
    for (auto &n : nodes) {
        if (n.name != "param_set") {
            // Top-level elements outside a param_set are collected and applied together after the
            // loop.
            misc.push_back(n);
            continue;
        }
        const DocNode *id = nullptr;
        // The ID is looked up before the other children are read, so it need not come first.
        for (auto &c : n.children)
            if (c.name == "ID") id = &c;
        if (!id) {
            error = "param_set without ID";
            return false;
        }
        // The section must exist already; a document can change an interface but not create one.
        NetSection *sec = next.section(trimmed(id->text));
        if (!sec) {
            error = "unknown interface " + trimmed(id->text);
            return false;
        }
        // Elements directly under the param_set are gathered here, so that they can be checked as
        // one level after the nested blocks.
        std::vector<DocNode> top;
        for (auto &c : n.children) {
            if (c.name == "ID") continue;
            if (c.name == "802.11") {
                // An 802.11 block for a wired or USB section fails the whole document instead of
                // being passed over.
                if (!sec->wireless()) {
                    error = "802.11 for " + sec->id;
                    return false;
                }
                // The test list is passed in either case, but without its table applyLevel() does
                // not touch it.
                if (!applyLevel(sec->radio, c.children, radioChecks(), test ? &radioTestChecks() : nullptr,
                                &sec->radioTest, error))
                    return false;
            } else if (c.name == "IP") {
                if (sec->id == "USB") {
                    error = "IP for USB";
                    return false;
                }
                if (!applyLevel(sec->ip, c.children, ipChecks(), nullptr, nullptr, error)) return false;
            } else {
                top.push_back(c);
            }
        }
        if (!applyLevel(sec->top, top, topChecks(), nullptr, nullptr, error)) return false;
    }
    if (!applyLevel(next.misc, misc, miscChecks(), nullptr, nullptr, error)) return false;
    // This has to run after the last level is applied, because mode and address may stand in
    // either order within a document.
    if (!consistent(next, error)) return false;
    s = std::move(next);
    return true;
}

}  // namespace qxsim
