// SPDX-License-Identifier: Apache-2.0
// Capability document -> nccRange.
#include "foundation/log.h"
#include "tagdoc/encode.h"
#include "tagdoc/fused.h"
#include "tagdoc/mappings.h"
#include "tagdoc/names.h"

namespace qx::tagdoc {

namespace {

// Feeds the document's elements in order to an AvailReader, which fills a private work record; the
// caller's record is written after the whole walk has succeeded. The reader remembers the hier of
// the latest param_set, 802.11 and IP element and takes a setting if its parent is the one
// remembered. An ID element selects the wireless, wired or USB record that the elements after it
// fill, so ID has to come before the settings it governs. Lists in the record end at the first -1
// entry. The mode decides whether the radio elements meant for testing are read.
constexpr uint64_t kNone = ~uint64_t(0);
enum class Kind { None, Wireless, Wired, USB };

// Splits a list value into its items: a final "," is allowed, an empty item
// is not; fn(item, length) -> bool.
template <class F>
bool items(const char *s, uint64_t len, F &&fn) {
    // One final comma is dropped, so "1,2," reads as "1,2". "1,," becomes "1,", whose second item
    // is empty and fails below.
    if (len && s[len - 1] == ',') --len;
    if (len == 0) return false;
    uint64_t i = 0;
    for (;;) {
        uint64_t j = i;
        while (j < len && s[j] != ',') ++j;
        // Items before the failing one have already gone to fn, so on false the caller's output
        // may be partly filled.
        if (j == i || !fn(s + i, j - i)) return false;
        if (j == len) return true;
        i = j + 1;
    }
}

// A number read as by strtol that fills the whole item.
bool itemNumber(const char *s, uint64_t l, int base, int64_t *v) {
    // Eighteen digits stay below 10^18 and fit in int64_t; nineteen might not. The cast to
    // unsigned turns characters below '0' into huge numbers, so one comparison rejects both sides.
    if (base == 10 && l && l <= 18) {  // plain digits: no blank, sign or overflow to handle
        uint64_t x = 0, i = 0;
        for (; i < l && unsigned(s[i] - '0') < 10; ++i) x = x * 10 + unsigned(s[i] - '0');
        if (i == l) {
            *v = int64_t(x);
            return true;
        }
    }
    // Blanks, signs, long numbers and other bases come here. The test on end refuses an item with
    // text after its number, such as "12x".
    const char *end;
    return parseLong(s, s + l, base, v, &end) && end == s + l;
}

// items() with itemNumber() for each item, in one pass over plain digits.
template <class T>
[[gnu::always_inline]] inline bool numberList(const Element &e, T *list, unsigned capacity, int64_t lo, int64_t hi) {
    const char *s = e.value;
    uint64_t len = e.valueLength;
    // Same rules for the final comma and the empty list as in items(); the two have to stay alike.
    if (len && s[len - 1] == ',') --len;
    if (len == 0) return false;
    unsigned n = 0;
    for (uint64_t i = 0;;) {
        uint64_t j = i, x = 0;
        while (j < len && unsigned(s[j] - '0') < 10) x = x * 10 + unsigned(s[j++] - '0');
        // x may have wrapped on a long run of digits. That does no harm, because a run of more
        // than 18 is read again by itemNumber.
        int64_t v = int64_t(x);
        // In "5, 6" the second item starts with a blank, so j == i; j then moves to the item's end
        // and itemNumber reads " 6".
        if (j == i || j - i > 18 || (j < len && s[j] != ',')) {  // not just digits: the item as itemNumber reads it
            while (j < len && s[j] != ',') ++j;
            if (j == i || !itemNumber(s + i, j - i, 10, &v)) return false;
        }
        // One item too many fails the whole list; it is not cut to fit. The test comes before the
        // store, so list needs no spare entry.
        if (n >= capacity || v < lo || v > hi) return false;
        list[n++] = T(v);
        if (j == len) return true;
        i = j + 1;
    }
}

// Stores the codes in document order. Entries past the last item keep the 0xFF bytes set by
// start() in z_getAvailParam, which read as -1 and end the list.
template <size_t N>
bool keywordList(const Element &e, int8_t *list, unsigned capacity, const Keyword (&table)[N]) {
    unsigned n = 0;
    return items(e.value, e.valueLength, [&](const char *s, uint64_t l) {
        int64_t v;
        if (n >= capacity || !keywordCode(table, s, l, &v)) return false;
        list[n++] = int8_t(v);
        return true;
    });
}

// Reads two numbers joined by ":". In base 16 "100:92B" gives 256 and 2347. out is written once
// both halves have been read, so a bad value leaves it alone.
bool pair(const Element &e, int base, int64_t out[2]) {
    const char *s = e.value, *limit = s + e.valueLength, *end;
    int64_t a, b;
    // end is compared with limit before it is read, since the value is not terminated and *end
    // would lie outside it.
    if (!parseLong(s, limit, base, &a, &end) || end == limit || *end != ':') return false;
    s = end + 1;
    if (!parseLong(s, limit, base, &b, &end) || end != limit) return false;
    out[0] = a;
    out[1] = b;
    return true;
}

// Starts from the bits already in *mask, so repeated elements add up, and stores the result only
// if every item was a known word. The table's codes are the bits themselves; a word given twice
// changes nothing.
bool rateMask(const Element &e, const nccCodeName *table, uint64_t *mask) {
    uint64_t m = *mask;
    bool ok = items(e.value, e.valueLength, [&](const char *s, uint64_t l) {
        int64_t bit;
        if (!keywordCode(table, s, l, &bit)) return false;
        m |= uint64_t(bit);
        return true;
    });
    if (ok) *mask = m;
    return ok;
}

// Used as -kAny..kAny where a list has no limits of its own. Of all int64_t values only INT64_MIN
// falls outside.
constexpr int64_t kAny = INT64_MAX;

// State carried from one element to the next. slot is non-null exactly when kind is Wireless, and
// element() relies on that when it follows the pointer. mode and work have no initial value, so
// they must be set before the first element.
struct AvailReader {
    nccRange work;
    int32_t mode;
    uint64_t curParamSet = kNone, cur80211 = kNone, curIP = kNone, lastUnknown = kNone;
    Kind kind = Kind::None;
    nccRangeWIRELESS *slot = nullptr;

    // Forgets the old section first. A value that matches no section leaves kind at None, and the
    // settings after it are passed over without an error.
    int32_t selectSection(const Element &e) {
        kind = Kind::None;
        slot = nullptr;
        if (e.valueLength >= 256) return kTagDocBadValue;
        char v[256];  // the value terminated (values come by length)
        std::memcpy(v, e.value, e.valueLength);
        v[e.valueLength] = 0;
        char *id = nullptr;
        // Only prefixes are compared: 8 characters for the family, then 9 for the slot. Text after
        // them is kept in szID but has no part in the choice.
        if (std::strncmp(v, id_wireless, 8) == 0) {
            // slots and ids run in parallel; a change in the order of one needs the same change in
            // the other.
            nccRangeWIRELESS *slots[] = {&work.rangeWIRELESS, &work.rangeWIRELESSAP, &work.rangeWIRELESSWFD};
            const char *ids[] = {id_wireless_infra, id_wireless_ap, id_wireless_wfd};
            for (int i = 0; i < 3; ++i) {
                if (std::strncmp(v, ids[i], 9) == 0) {
                    slot = slots[i];
                    kind = Kind::Wireless;
                    id = slot->szID;
                }
            }
        } else if (std::strncmp(v, id_wired, 5) == 0) {
            kind = Kind::Wired;
            id = work.rangeWIRED.szID;
        } else if (std::strncmp(v, id_usb, 3) == 0) {
            kind = Kind::USB;
            id = work.rangeUSB.szID;
        }
        // Copies the terminator too, up to 256 bytes in all, which szID has to hold. A non-empty
        // szID later marks the section as present.
        if (id) std::memcpy(id, v, e.valueLength + 1);
        return 0;
    }

    // Takes the parser's success, not its failure: true gives 0.
    static int32_t bad(bool ok) { return ok ? 0 : kTagDocBadValue; }

    // Elements of an "802.11" section: those read in test mode only, and all.
    static constexpr bool testRadio(N id) {
        return id == N::rts || id == N::preamble || id == N::frag || id == N::bcnint || id == N::datalen ||
               id == N::brate || id == N::rate || id == N::domain;
    }
    static constexpr bool radio(N id) {
        return testRadio(id) || id == N::wlmode || id == N::ch || id == N::wepon || id == N::wepid ||
               id == N::weplength || id == N::auth || id == N::wepformat || id == N::pwrmng || id == N::wpaon ||
               id == N::wpa2on || id == N::wpamode || id == N::wpa_encrypt || id == N::wpa2_encrypt ||
               id == N::wpa_1xauth || id == N::wpa_1xencrypt || id == N::svrmatch || id == N::wpa_cli_inst ||
               id == N::setbssidenable || id == N::wpa_ca_inst || id == N::mixon || id == N::mixmode_encrypt;
    }
    // The names the reader takes in some mode.
    static constexpr bool knows(N id) {
        // The name table for the fused read is built from this, so a name newly handled in
        // element() has to be added here or in radio() as well.
        switch (id) {
        case N::param_set: case N::e80211: case N::IP: case N::pswdon: case N::macfilteron: case N::ipfilteron:
        case N::SMBon: case N::enableLAN: case N::ID: case N::ifenable: case N::ipmode:
            return true;
        default:
            return radio(id);
        }
    }

    int32_t element(const Element &e) { return element(lookupName(e.name, e.nameLength), e); }
    // Returns 0 for an element taken and for one passed over alike; an error status ends up as the
    // result of the whole read.
    [[gnu::always_inline]] int32_t element(N id, const Element &e) {
        uint64_t parent = parentOf(e.hier);
        // Drops the direct children of an unknown element, even those with known names.
        // lastUnknown stays set for further children and is cleared by the first element with
        // another parent.
        if (lastUnknown == parent) return 0;
        lastUnknown = kNone;
        switch (id) {
        case N::param_set:
            curParamSet = e.hier;
            return 0;
        case N::e80211:
            cur80211 = e.hier;
            return 0;
        case N::IP:
            curIP = e.hier;
            return 0;
        case N::pswdon: case N::macfilteron: case N::ipfilteron: case N::SMBon: case N::enableLAN:
            // These count at the top level only, where the parent is 0. An empty value is treated
            // as if the element were absent.
            if (parent != 0 || e.valueLength == 0) return 0;
            switch (id) {
            case N::pswdon: return bad(numberList(e, work.PswdOn, 2, 0, 5));
            case N::macfilteron: return bad(numberList(e, work.MACFilterOn, 2, 0, 1));
            case N::ipfilteron: return bad(numberList(e, work.IPFilterOn, 2, 0, 1));
            case N::SMBon: return bad(numberList(e, work.SMBon, 4, -kAny, kAny));
            default: return bad(numberList(e, work.EnableLAN, 4, -kAny, kAny));
            }
        case N::ID:
            // There is no test for an empty value here: it goes to selectSection and ends the
            // previous selection.
            if (parent != curParamSet) return 0;
            return selectSection(e);
        case N::ifenable: {
            if (parent != curParamSet || e.valueLength == 0) return 0;
            int8_t *list = kind == Kind::Wireless ? slot->IFEnable
                           : kind == Kind::Wired  ? work.rangeWIRED.IFEnable
                           : kind == Kind::USB    ? work.rangeUSB.IFEnable
                                                  : nullptr;
            return list ? bad(numberList(e, list, 2, 0, 1)) : 0;
        }
        case N::ipmode: {
            if (parent != curIP || e.valueLength == 0) return 0;
            // USB has no list of IP modes, so list stays null and the element is ignored.
            int8_t *list = kind == Kind::Wireless ? slot->rangeIP.IPMode
                           : kind == Kind::Wired  ? work.rangeWIRED.rangeIP.IPMode
                                                  : nullptr;
            return list ? bad(keywordList(e, list, 8, kIPModeWords)) : 0;
        }
        default:
            break;
        }
        // Without test mode the test elements are handled just like unknown ones, so their
        // children are dropped too.
        if (!radio(id) || (testRadio(id) && !mode)) {
            lastUnknown = e.hier;
            return 0;
        }
        if (parent != cur80211 || e.valueLength == 0 || kind != Kind::Wireless) return 0;
        nccRange80211 &r = slot->range80211;
        // The parsers see a bare pointer, so the capacities given here by hand must not exceed the
        // sizes of the arrays.
        switch (id) {
        case N::wlmode: return bad(keywordList(e, r.WLMode, 8, kWLModeWords));
        case N::ch: return bad(numberList(e, r.Ch, 32, -kAny, kAny));
        case N::wepon: return bad(numberList(e, r.WEPOn, 2, 0, 1));
        case N::wepid: return bad(numberList(e, r.WEPID, 8, -kAny, kAny));
        case N::weplength: return bad(numberList(e, r.WEPLength, 8, -kAny, kAny));
        case N::auth: return bad(keywordList(e, r.WEPAuth, 8, kAuthWords));
        case N::wepformat: return bad(keywordList(e, r.WEPFormat, 4, kWEPFormatWords));
        case N::pwrmng: return bad(numberList(e, r.PwrMng, 2, 0, 1));
        case N::wpaon: return bad(numberList(e, r.WPAOn, 2, 0, 1));
        case N::wpa2on: return bad(numberList(e, r.WPA2On, 2, 0, 1));
        case N::wpamode: return bad(keywordList(e, r.WPAMode, 4, kWPAModeWords));
        case N::wpa_encrypt: return bad(keywordList(e, r.WPA_Encrypt, 4, kWPAEncryptWords));
        case N::wpa2_encrypt: return bad(keywordList(e, r.WPA2_Encrypt, 4, kWPAEncryptWords));
        case N::wpa_1xauth: return bad(keywordList(e, r.WPA_1xAuth, 8, kWPA1xAuthWords));
        case N::wpa_1xencrypt: return bad(keywordList(e, r.WPA_1xEncrypt, 4, kWPA1xEncryptWords));
        case N::svrmatch: return bad(keywordList(e, r.SvrMatch, 2, kSvrMatchWords));
        case N::wpa_cli_inst: return bad(numberList(e, r.WPA_ClientInst, 2, 0, 1));
        case N::setbssidenable: return bad(numberList(e, r.Setbssidenable, 2, 0, 1));
        case N::wpa_ca_inst: return bad(numberList(e, r.WPA_CAInst, 2, 0, 1));
        case N::mixon: return bad(numberList(e, r.MixOn, 2, 0, 1));
        case N::mixmode_encrypt: return bad(keywordList(e, r.MixMode_Encrypt, 6, kMixModeEncryptWords));
        case N::rts: return bad(pair(e, 16, r.RTS));
        case N::preamble: return bad(keywordList(e, r.Preamble, 4, kPreambleWords));
        case N::frag: return bad(pair(e, 10, r.Frag));
        case N::bcnint: return bad(pair(e, 10, r.BcnInt));
        case N::datalen: return bad(pair(e, 10, r.DataLen));
        case N::brate: return bad(rateMask(e, kNCCBRateBits, &r.BRate));
        case N::rate: return bad(rateMask(e, kNCCRateBits, &r.Rate));
        // The last argument keeps the bits of earlier domain elements, as rateMask does for the
        // rates.
        case N::domain: {
            uint64_t len = e.valueLength;
            return bad(domainList(e.value, len, &r.Domain, true));
        }
        default:
            return 0;
        }
    }
};

constexpr auto kAvailNames = fused::makeNameTable<9>(AvailReader::knows);
// If a name added to knows() trips this, the table could not give each name a slot of its own.
static_assert(kAvailNames.seed != 0, "two capability names share a slot");

bool listHolds(const int8_t *list, unsigned capacity, int8_t code) {
    for (unsigned i = 0; i < capacity && list[i] != -1; ++i)
        if (list[i] == code) return true;
    return false;
}

}  // namespace

// Reference and OnePass each name one walker. Any other kind tries the fused read first and falls
// back to the one-pass walk if that returns false.
int64_t z_getAvailParam(const char *doc, uint64_t docSize, nccRange *range, uint64_t rangeSize, int32_t mode,
                        WalkKind kind) {
    if (!doc || !docSize || !range) return kTagDocParamErr;
    if (rangeSize < kNCCRangeShortSize) return kTagDocParamErr;  // smaller than any layout
    // Any size but the exact full one, even a larger one, is served as the short layout.
    bool full = rangeSize == kNCCRangeSize;

    AvailReader rd;
    auto start = [&] {
        rd.mode = mode;
        rd.curParamSet = rd.cur80211 = rd.curIP = rd.lastUnknown = kNone;
        rd.kind = Kind::None;
        rd.slot = nullptr;
        // All bytes 0xFF make each signed list entry -1, that is, every list empty.
        std::memset(&rd.work, 0xFF, sizeof rd.work);
        for (nccRangeWIRELESS *w : {&rd.work.rangeWIRELESS, &rd.work.rangeWIRELESSAP, &rd.work.rangeWIRELESSWFD}) {
            // The masks need 0 instead: rateMask and domainList OR into them, and the fill would
            // otherwise show every rate and domain as present.
            w->range80211.BRate = w->range80211.Rate = w->range80211.Domain = 0;
            w->szID[0] = 0;
        }
        rd.work.rangeWIRED.szID[0] = 0;
        rd.work.rangeUSB.szID[0] = 0;
    };
    start();

    char name[256], value[256];
    WalkBuffers buf{name, sizeof name, value, sizeof value};
    buf.valuesInPlace = true;  // AvailReader reads values by length
    auto each = [&](const Element &e) { return rd.element(e); };
    auto fusedEach = [&](N id, const Element &e) { return rd.element(id, e); };
    WalkResult w;
    if (kind == WalkKind::Reference) {
        w = walkElements(doc, docSize, buf, each, kind);
    } else if (kind == WalkKind::OnePass || !fused::read(doc, docSize, sizeof value, kAvailNames, fusedEach, w)) {
        // A fused read that gave up may have stored values already, so the state is reset before
        // the document is read again.
        start();
        w = walkElementsOnce(doc, docSize, buf, each, start);
    }
    // Nothing has been copied yet, so on an error the caller's record is as it was.
    if (w.status) return w.status;
    if (w.firstMissing) return kTagDocNotFound;

    if (full) {
        for (nccRangeWIRELESS *s : {&rd.work.rangeWIRELESS, &rd.work.rangeWIRELESSAP, &rd.work.rangeWIRELESSWFD}) {
            // A section not in the document leaves the caller's record for it unchanged.
            if (!s->szID[0]) continue;
            // The target follows from the modes the section lists, not from its ID. A list with
            // both ap and wfd goes to the AP record, one with neither to rangeWIRELESS. If two
            // sections have the same target, the later copy stays.
            nccRangeWIRELESS *to = listHolds(s->range80211.WLMode, 8, kWLMode_ap)    ? &range->rangeWIRELESSAP
                                   : listHolds(s->range80211.WLMode, 8, kWLMode_wfd) ? &range->rangeWIRELESSWFD
                                                                                     : &range->rangeWIRELESS;
            std::memcpy(to, s, sizeof *s);
        }
    } else {
        // Copied even if the section was absent; szID is then empty and the lists read -1.
        std::memcpy(&range->rangeWIRELESS, &rd.work.rangeWIRELESS, sizeof range->rangeWIRELESS);
    }
    // Copied member by member, because a caller with the short layout has no room for the whole
    // record.
    std::memcpy(&range->rangeWIRED, &rd.work.rangeWIRED, sizeof range->rangeWIRED);
    std::memcpy(&range->rangeUSB, &rd.work.rangeUSB, sizeof range->rangeUSB);
    std::memcpy(range->PswdOn, rd.work.PswdOn, sizeof range->PswdOn);
    std::memcpy(range->MACFilterOn, rd.work.MACFilterOn, sizeof range->MACFilterOn);
    std::memcpy(range->IPFilterOn, rd.work.IPFilterOn, sizeof range->IPFilterOn);
    std::memcpy(range->SMBon, rd.work.SMBon, sizeof range->SMBon);
    std::memcpy(range->EnableLAN, rd.work.EnableLAN, sizeof range->EnableLAN);
    return 0;
}

}  // namespace qx::tagdoc

using namespace qx::tagdoc;

extern "C" {

int64_t GetAvailParamFromTagDoc(const char *doc, uint64_t docSize, nccRange *range, uint64_t rangeSize,
                                int32_t mode) {
    return runExported("GetAvailParamFromTagDoc",
                       [&] { return z_getAvailParam(doc, docSize, range, rangeSize, mode, WalkKind::Fast); });
}

int64_t GetAvailBasicParamFromTagDoc(const char *doc, uint64_t docSize, nccRange *range, uint64_t rangeSize) {
    return GetAvailParamFromTagDoc(doc, docSize, range, rangeSize, 0);
}

int64_t GetAvailTestParamFromTagDoc(const char *doc, uint64_t docSize, nccRange *range, uint64_t rangeSize) {
    return GetAvailParamFromTagDoc(doc, docSize, range, rangeSize, 1);
}

}  // extern "C"
