// SPDX-License-Identifier: Apache-2.0
// nccRange -> capability document.
#include <algorithm>
#include <cstdio>

#include "foundation/log.h"
#include "tagdoc/mappings.h"

namespace qx::tagdoc {

namespace {

// Builds a capability document by inserting elements one after another into the caller's buffer.
// Lists and bit masks are first turned into comma-separated text in a List, which Writer adds
// under the hier of its parent, so a parent has to be inserted before its children. Top-level
// settings come first, then a param_set for the wireless, wired and USB record if its ID is not
// empty. The first failure ends the writing and its status goes back to the caller.
struct List {
    char s[256];
    size_t n = 0;
    List() { s[0] = 0; }
    void item(const char *text) {
        if (!text) return;
        // snprintf returns the length it wanted, not the length written. With n at 250 and w at
        // 11, n becomes 255 and not 261, so sizeof s - n stays at least 1. Text that does not fit
        // is cut.
        int w = std::snprintf(s + n, sizeof s - n, "%s%s", n ? "," : "", text);
        if (w > 0) n = std::min(sizeof s - 1, n + size_t(w));
    }
    void number(long long v) {
        char t[24];
        std::snprintf(t, sizeof t, "%lld", v);
        item(t);
    }
};

template <class T>
List numbers(const T *list, unsigned count) {
    List l;
    // T(-1) compares in the element's own type. The entry with that value ends the list, and
    // whatever follows it is not printed.
    for (unsigned i = 0; i < count && list[i] != T(-1); ++i) l.number((long long)list[i]);
    return l;
}

// Keywords of the codes in [lo, hi]; other codes print nothing.
List keywords(const int8_t *list, unsigned count, const nccCodeName *table, int lo, int hi) {
    List l;
    // -1 ends the list, while another code outside lo..hi is skipped and the loop goes on.
    for (unsigned i = 0; i < count && list[i] != -1; ++i)
        if (list[i] >= lo && list[i] <= hi) l.item(nccCodeToName(table, list[i]));
    return l;
}

// Words come out in table order. The table ends at a null name, and bits without a row print
// nothing.
List maskList(uint64_t bits, const nccCodeName *table) {
    List l;
    for (; table->name; ++table)
        if (bits & uint64_t(table->code)) l.item(table->name);
    return l;
}

struct Writer {
    char *doc;
    uint64_t capacity;
    uint64_t length = 0;
    WalkKind kind;
    int32_t add(uint64_t parent, const char *name, const char *value, uint64_t *hier = nullptr) {
        uint64_t h = 0;
        int32_t r = editInsert(kind, doc, capacity, &length, parent, name, value, &h);
        // 0 is the parent value of the top level. Passing it on as a new element's hier would put
        // the children there, so it counts as an error.
        if (r == 0 && h == 0) r = kTagDocSyntaxErr;
        if (hier) *hier = h;
        return r;
    }
    // An element whose list is empty is not written.
    int32_t list(uint64_t parent, const char *name, const List &l) { return l.n ? add(parent, name, l.s) : 0; }
};

#define QX_TRY(expr)                        \
    do {                                    \
        if (int32_t r_ = (expr)) return r_; \
    } while (0)

// Opens a section and returns its hier in *ps. ID goes in before the settings because the reader
// picks the record to fill when it meets the ID. A null ipMode means a section without an IP
// element.
int32_t writeHead(Writer &w, const char *id, const int8_t ifEnable[2], const int8_t *ipMode, uint64_t *ps) {
    QX_TRY(w.add(0, "param_set", nullptr, ps));
    QX_TRY(w.add(*ps, "ID", id));
    QX_TRY(w.list(*ps, "ifenable", numbers(ifEnable, 2)));
    if (ipMode) {
        uint64_t ip;
        QX_TRY(w.add(*ps, "IP", nullptr, &ip));
        QX_TRY(w.list(ip, "ipmode", keywords(ipMode, 8, kNCCIPModeCodes, 0, 2)));
    }
    return 0;
}

int32_t write80211(Writer &w, uint64_t ps, const nccRange80211 &r, int32_t mode) {
    uint64_t h;
    QX_TRY(w.add(ps, "802.11", nullptr, &h));
    QX_TRY(w.list(h, "wlmode", keywords(r.WLMode, 8, kNCCWLModeCodes, 0, 2)));
    QX_TRY(w.list(h, "ch", numbers(r.Ch, 32)));
    QX_TRY(w.list(h, "wepon", numbers(r.WEPOn, 2)));
    QX_TRY(w.list(h, "wepid", numbers(r.WEPID, 8)));
    QX_TRY(w.list(h, "weplength", numbers(r.WEPLength, 8)));
    QX_TRY(w.list(h, "auth", keywords(r.WEPAuth, 8, kNCCAuthCodes, 0, 4)));
    QX_TRY(w.list(h, "wepformat", keywords(r.WEPFormat, 4, kNCCWEPFormatCodes, 0, 1)));
    QX_TRY(w.list(h, "pwrmng", numbers(r.PwrMng, 2)));
    QX_TRY(w.list(h, "wpaon", numbers(r.WPAOn, 2)));
    QX_TRY(w.list(h, "wpa2on", numbers(r.WPA2On, 2)));
    QX_TRY(w.list(h, "wpamode", keywords(r.WPAMode, 4, kNCCWPAModeCodes, 1, 2)));
    QX_TRY(w.list(h, "wpa_encrypt", keywords(r.WPA_Encrypt, 4, kNCCWPAEncryptCodes, 1, 3)));
    QX_TRY(w.list(h, "wpa2_encrypt", keywords(r.WPA2_Encrypt, 4, kNCCWPAEncryptCodes, 1, 3)));
    QX_TRY(w.list(h, "wpa_1xauth", keywords(r.WPA_1xAuth, 8, kNCCWPA1xAuthCodes, 1, 4)));
    QX_TRY(w.list(h, "wpa_1xencrypt", keywords(r.WPA_1xEncrypt, 4, kNCCWPA1xEncryptCodes, 1, 3)));
    QX_TRY(w.list(h, "svrmatch", keywords(r.SvrMatch, 2, kNCCSvrMatchCodes, 0, 1)));
    QX_TRY(w.list(h, "setbssidenable", numbers(r.Setbssidenable, 2)));
    QX_TRY(w.list(h, "wpa_cli_inst", numbers(r.WPA_ClientInst, 2)));
    QX_TRY(w.list(h, "wpa_ca_inst", numbers(r.WPA_CAInst, 2)));
    QX_TRY(w.list(h, "mixon", numbers(r.MixOn, 2)));
    QX_TRY(w.list(h, "mixmode_encrypt", keywords(r.MixMode_Encrypt, 6, kNCCMixModeEncryptCodes, 1, 1)));
    // The elements below are those the reader takes in test mode only.
    if (!mode) return 0;
    char v[64];
    // Hexadecimal, as the reader parses rts in base 16: 2347 is written as "92B".
    std::snprintf(v, sizeof v, "%llX:%llX", (unsigned long long)r.RTS[0], (unsigned long long)r.RTS[1]);
    QX_TRY(w.add(h, "rts", v));
    QX_TRY(w.list(h, "preamble", keywords(r.Preamble, 2, kNCCPreambleCodes, 0, 1)));
    const int64_t *pairs[] = {r.Frag, r.BcnInt, r.DataLen};
    const char *names[] = {"frag", "bcnint", "datalen"};
    for (int i = 0; i < 3; ++i) {
        // Prints the low 32 bits as a signed number, so an unset pair of -1 comes out as "-1:-1".
        std::snprintf(v, sizeof v, "%d:%d", int(int32_t(uint32_t(pairs[i][0]))), int(int32_t(uint32_t(pairs[i][1]))));
        QX_TRY(w.add(h, names[i], v));
    }
    QX_TRY(w.list(h, "brate", maskList(r.BRate, kNCCBRateBits)));
    QX_TRY(w.list(h, "rate", maskList(r.Rate, kNCCRateBits)));
    QX_TRY(w.list(h, "domain", maskList(r.Domain, kNCCDomainBits)));
    return 0;
}

// id may fill its array without a terminator, so all N bytes are copied and a NUL is put after
// them. out therefore needs N + 1 bytes, 257 for an ID of 256.
template <size_t N>
bool idSafe(const char (&id)[N], char *out) {
    std::memcpy(out, id, N);
    out[N] = 0;
    return safeCDATA(out, std::strlen(out));
}

}  // namespace

int64_t z_setAvailParam(char *doc, uint64_t *docSizeInOut, const nccRange *range, int32_t mode, WalkKind kind) {
    if (!doc || !docSizeInOut || !range) return kTagDocParamErr;
    if (!*docSizeInOut) return kTagDocBufferTooSmall;
    char wlID[257], wdID[257], usbID[257];
    // All IDs are checked before the buffer is touched, so a bad one leaves the old document in
    // place.
    if (!idSafe(range->rangeWIRELESS.szID, wlID) || !idSafe(range->rangeWIRED.szID, wdID) ||
        !idSafe(range->rangeUSB.szID, usbID))
        return kTagDocBadValue;
    // From here on a failure leaves a partly written document, with *docSizeInOut still holding
    // the capacity. It receives the document's length on success.
    doc[0] = 0;
    Writer w{doc, *docSizeInOut, 0, kind};
    QX_TRY(w.list(0, "pswdon", numbers(range->PswdOn, 2)));
    QX_TRY(w.list(0, "macfilteron", numbers(range->MACFilterOn, 2)));
    QX_TRY(w.list(0, "ipfilteron", numbers(range->IPFilterOn, 2)));
    QX_TRY(w.list(0, "SMBon", numbers(range->SMBon, 4)));
    QX_TRY(w.list(0, "enableLAN", numbers(range->EnableLAN, 4)));
    uint64_t ps;
    // Of the wireless records only rangeWIRELESS is written; an empty ID means there is no such
    // section.
    if (wlID[0]) {
        const nccRangeWIRELESS &s = range->rangeWIRELESS;
        QX_TRY(writeHead(w, wlID, s.IFEnable, s.rangeIP.IPMode, &ps));
        QX_TRY(write80211(w, ps, s.range80211, mode));
    }
    if (wdID[0]) QX_TRY(writeHead(w, wdID, range->rangeWIRED.IFEnable, range->rangeWIRED.rangeIP.IPMode, &ps));
    if (usbID[0]) QX_TRY(writeHead(w, usbID, range->rangeUSB.IFEnable, nullptr, &ps));
    *docSizeInOut = w.length;
    return 0;
}

}  // namespace qx::tagdoc

using namespace qx::tagdoc;

extern "C" {

int64_t SetAvailParamToTagDoc(char *doc, uint64_t *docSizeInOut, const nccRange *range, int32_t mode) {
    return runExported("SetAvailParamToTagDoc", [&] { return z_setAvailParam(doc, docSizeInOut, range, mode, WalkKind::Fast); });
}

// The last argument is accepted but not used.
int64_t SetAvailBasicParamToTagDoc(char *doc, uint64_t *docSizeInOut, const nccRange *range, uint64_t) {
    return SetAvailParamToTagDoc(doc, docSizeInOut, range, 0);
}

int64_t SetAvailTestParamToTagDoc(char *doc, uint64_t *docSizeInOut, const nccRange *range) {
    return SetAvailParamToTagDoc(doc, docSizeInOut, range, 1);
}

}  // extern "C"
