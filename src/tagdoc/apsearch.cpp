// SPDX-License-Identifier: Apache-2.0
// AP-search and status documents, both directions.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "foundation/log.h"
#include "tagdoc/encode.h"
#include "tagdoc/fused.h"
#include "tagdoc/mappings.h"
#include "tagdoc/names.h"

namespace qx::tagdoc {

namespace {

// Marks "no element" in the readers' hierarchy fields. Zero cannot serve, because it is the parent
// of top-level elements.
constexpr uint64_t kNone = ~uint64_t(0);
// Room of the one-scan reader: the library asks for 64 access points.
constexpr uint64_t kScratchEntries = 64;

// The by-number query's tracker saturates for the reference walk's queries.
class ReferenceTrackerSaturation {
public:
    // Sets the flag for the lifetime of the object, so every return from the walk clears it again.
    // The destructor writes false rather than the earlier value, so these objects must not be
    // nested.
    explicit ReferenceTrackerSaturation(bool on) : on_(on) {
        if (on_) gTracker.saturate = true;
    }
    ~ReferenceTrackerSaturation() {
        if (on_) gTracker.saturate = false;
    }
    // A copy would clear the flag when it is destroyed, while the first object still needs it.
    ReferenceTrackerSaturation(const ReferenceTrackerSaturation &) = delete;
    ReferenceTrackerSaturation &operator=(const ReferenceTrackerSaturation &) = delete;

private:
    bool on_;
};

// For the writer: maskText() stops at the null name and writes keywords in table order.
const nccCodeName kAPWPAModeBits[] = {{kAPWPAMode_EAP_PSK, wpamode_eap_psk},
                                      {kAPWPAMode_EAP_8021x, wpamode_eap_8021x},
                                      {0, nullptr}};
const nccCodeName kAPMixModeBits[] = {{kAPMixMode_AUTO, mixmode_encrypt_auto}, {0, nullptr}};

[[gnu::always_inline]] inline bool decimal(const Element &e, int64_t *out) {
    return parseDecimal(e.value, e.valueLength, out);
}
// The output is written only for exactly 0 or 1, so a rejected value such as 2 leaves the field as
// it was.
[[gnu::always_inline]] inline bool bit01(const Element &e, int64_t *out) {
    int64_t v;
    if (!decimal(e, &v) || (v != 0 && v != 1)) return false;
    *out = v;
    return true;
}

// The readers' tables hold the same keywords with the same bits.
static_assert(kWPAModeWords[0].code == kAPWPAMode_EAP_PSK && kWPAModeWords[1].code == kAPWPAMode_EAP_8021x &&
              std::size(kWPAModeWords) == 2);
static_assert(kMixModeEncryptWords[0].code == kAPMixMode_AUTO && std::size(kMixModeEncryptWords) == 1);

// Items separated by ","; every item (an empty one too) must be a keyword.
template <size_t N>
bool keywordBits(const Element &e, const Keyword (&table)[N], uint64_t *mask) {
    // Bits are gathered in m and merged into the mask only after the last item, so one unknown
    // keyword leaves the mask untouched. Merging with OR means a repeated element adds to the
    // earlier bits.
    uint64_t m = 0, i = 0, len = e.valueLength;
    for (;;) {
        uint64_t j = i;
        while (j < len && e.value[j] != ',') ++j;
        int64_t bit;
        if (!keywordCode(table, e.value + i, j - i, &bit)) return false;
        m |= uint64_t(bit);
        if (j == len) break;
        i = j + 1;
    }
    *mask |= m;
    return true;
}

bool cipherList(const Element &e, int8_t list[4]) {
    // Every byte becomes -1, the mark for an unused place. Two ciphers give {first, second, -1,
    // -1}, and cipherText() stops at the first -1 when writing the list back.
    std::memset(list, 0xFF, 4);
    uint64_t i = 0, len = e.valueLength;
    for (int n = 0;; ++n) {
        uint64_t j = i;
        while (j < len && e.value[j] != ',') ++j;
        int64_t code = cipherCode(e.value + i, j - i);
        // The count is tested before list[n] is written: a fifth item arrives with n = 4 and fails
        // the whole value. Earlier items are already stored by then, so on failure the list may be
        // partly filled.
        if (n >= 4 || !code) return false;
        list[n] = int8_t(code);
        if (j == len) return true;
        i = j + 1;
    }
}

// The elements of an access point the reader takes.
constexpr bool apField(N id) {
    // Must name the same elements as the switch in APReader::element(). One missing here would be
    // treated as unknown and never reach its case.
    switch (id) {
    case N::ssid: case N::ch: case N::wepon: case N::brate: case N::rate: case N::siglvl: case N::txlvl:
    case N::bssid: case N::wpaon: case N::wpamode: case N::wpa_encrypt: case N::wpa2on: case N::wpa2_encrypt:
    case N::mixon: case N::mixmode_encrypt:
        return true;
    default:
        return false;
    }
}
// Built at compile time for the fused reader, from "ap" and the names apField() accepts.
constexpr auto kAPNames = fused::makeNameTable<6>([](N id) { return id == N::ap || apField(id); });
static_assert(kAPNames.seed != 0, "two access point names share a slot");

// Takes elements in document order and fills one entry per "ap". curAP ties child elements to the
// latest entry, and lastUnknown lets the children of an unknown element be skipped. A reader
// serves one pass; a new pass needs a fresh one.
struct APReader {
    APSearchEntry *list;
    uint64_t capacity;
    std::vector<APSearchEntry> *grown = nullptr;  // entries of our own, grown as access points come
    uint64_t filled = 0;
    uint64_t curAP = kNone, lastUnknown = kNone;
    bool full = false;

    // For walks that deliver names as text. The fused reader has already identified the element
    // and calls the other overload.
    int32_t element(const Element &e) { return element(lookupName(e.name, e.nameLength), e); }
    [[gnu::always_inline]] int32_t element(N id, const Element &e) {
        uint64_t parent = parentOf(e.hier);
        // A direct child of the unknown element just seen is ignored, even if its name is a known
        // one. The first element with another parent ends the skipping.
        if (lastUnknown == parent) return 0;
        lastUnknown = kNone;
        if (id == N::ap) {
            // An access point is valid only at the top level; a nested one fails the document.
            if (parent != 0) return kTagDocSyntaxErr;
            // Tested before an entry is taken, so a capacity of 2 stops the walk at the third "ap"
            // with two entries intact. `full` lets the caller tell this stop from an error.
            if (filled >= capacity) {
                full = true;
                return detail::kStopWalk;
            }
            if (grown && filled == grown->size()) {
                grown->emplace_back();
                // emplace_back may move the storage, so the pointer is fetched again.
                list = grown->data();
            }
            APSearchEntry &a = list[filled++];
            std::memset(&a, 0, sizeof a);
            // The zeros from the memset would not mark these places as unused, which takes -1. An
            // access point without cipher elements thus keeps an empty list.
            std::memset(a.WPA_Encrypt, 0xFF, sizeof a.WPA_Encrypt);
            std::memset(a.WPA2_Encrypt, 0xFF, sizeof a.WPA2_Encrypt);
            curAP = e.hier;
            return 0;
        }
        if (!apField(id)) {
            lastUnknown = e.hier;
            return 0;
        }
        // A known name counts only directly inside the current "ap". Elsewhere, or before the
        // first "ap", it is ignored without an error.
        if (parent != curAP || curAP == kNone) return 0;
        // For these four an empty value goes on to its parser, which decides. Any other empty
        // element is treated as absent: no error, and its bit stays clear.
        bool takesEmpty = id == N::ssid || id == N::siglvl || id == N::txlvl || id == N::bssid;
        if (e.valueLength == 0 && !takesEmpty) return 0;
        // The index is valid because curAP is set only after `filled` has been raised.
        APSearchEntry &a = list[filled - 1];
        uint64_t bit = 0;
        bool ok = true;
        switch (id) {
        case N::ssid:
            // The comma operator sets `bit` whether or not parsing worked. That does no harm,
            // since the bit reaches lEnable only after the check of `ok` below the switch.
            ok = e.valueLength <= 64 && hexRunToText(e.value, e.valueLength, a.szSSID, 64) >= 0, bit = kAP_SSID;
            break;
        case N::ch: ok = decimal(e, &a.lCh), bit = kAP_Ch; break;
        case N::siglvl: ok = decimal(e, &a.lSigLvl), bit = kAP_SigLvl; break;
        case N::txlvl: ok = decimal(e, &a.lTxLvl), bit = kAP_TxLvl; break;
        case N::wepon: ok = bit01(e, &a.bWEPOn), bit = kAP_WEPOn; break;
        case N::wpaon: ok = bit01(e, &a.bWPAOn), bit = kAP_WPAOn; break;
        case N::wpa2on: ok = bit01(e, &a.bWPA2On), bit = kAP_WPA2On; break;
        case N::mixon: ok = bit01(e, &a.bMixOn), bit = kAP_MixOn; break;
        case N::bssid:
            ok = e.valueLength <= 12 && hexRunToText(e.value, e.valueLength, reinterpret_cast<char *>(a.BSSID), 7) >= 0;
            bit = kAP_BSSID;
            break;
        case N::brate: ok = rateBits(e.value, e.valueLength, kBRateKeywordBits, &a.BRate), bit = kAP_BRate; break;
        case N::rate: ok = rateBits(e.value, e.valueLength, ~uint64_t(0), &a.Rate), bit = kAP_Rate; break;
        case N::wpamode: {
            // Starts from the bits already stored, so a second wpamode element in the same access
            // point adds to the first. On failure keywordBits() leaves m alone and the old value
            // is written back.
            uint64_t m = uint64_t(a.lWPAMode);
            ok = keywordBits(e, kWPAModeWords, &m), a.lWPAMode = int64_t(m), bit = kAP_WPAMode;
            break;
        }
        case N::mixmode_encrypt: {
            uint64_t m = uint64_t(a.lMixMode_Encrypt);
            ok = keywordBits(e, kMixModeEncryptWords, &m), a.lMixMode_Encrypt = int64_t(m), bit = kAP_MixMode_Encrypt;
            break;
        }
        case N::wpa_encrypt: ok = cipherList(e, a.WPA_Encrypt), bit = kAP_WPA_Encrypt; break;
        case N::wpa2_encrypt: ok = cipherList(e, a.WPA2_Encrypt), bit = kAP_WPA2_Encrypt; break;
        default: break;
        }
        // One bad value ends the whole read. Since the bit is set only after this, a bit in
        // lEnable means that the field holds a value read from the document.
        if (!ok) return kTagDocBadValue;
        a.lEnable |= bit;
        return 0;
    }
};

// Counting form: the "ap" elements the by-name query finds, one by one.
struct APCounter {
    // Decides which tags and text are visible. It must be told of every start, text and end event,
    // also those this counter has no interest in.
    Tracker t{};
    uint64_t count = 0;
    bool have = false;  // the latest start tag was a visible "ap"
    uint64_t valueLength = 0;
    int32_t status = 0;
    bool check() {
        // Keeps the limit of the by-name query, which reads into a 256-byte buffer: 255 characters
        // and the terminating null fit, 256 do not.
        if (have && valueLength >= 256) {
            status = kTagDocBufferTooSmall;
            return false;
        }
        return true;
    }
    int32_t startDocument() { return 0; }
    int32_t startElement(const char *n, uint64_t l, uint64_t) {
        bool visible;
        t.start(n, l, &visible);
        // An "ap" is judged only when the next start tag arrives, because its text comes after its
        // own start tag. This must run before `have` and `valueLength` are overwritten for the new
        // element.
        if (!check()) return 1;
        have = visible && nameIs(n, l, "ap", 2);
        valueLength = 0;
        if (have) ++count;
        return 0;
    }
    int32_t characters(const char *s, uint64_t l, int32_t, uint64_t) {
        bool visible;
        t.text(s, l, &visible);
        // A later visible run of text replaces the length of an earlier one; they are not added
        // up.
        if (visible && have) valueLength = l;
        return 0;
    }
    int32_t endElement(const char *n, uint64_t l, uint64_t) { return t.end(n, l), 0; }
    void endDocument(int32_t, uint64_t) {
        // No start tag follows the last "ap", so it is checked here. A status already set is kept.
        if (status == 0) check();
    }
};

// Unlike APReader it does not ask for a particular parent: a known name is read wherever it
// appears, except directly inside the unknown element just seen. A repeated element overwrites the
// earlier value.
struct StatusReader {
    nccStatus *st;
    uint64_t lastUnknown = kNone;
    int32_t element(const Element &e) {
        uint64_t parent = parentOf(e.hier);
        if (lastUnknown == parent) return 0;
        lastUnknown = kNone;
        int64_t v;
        switch (lookupName(e.name, e.nameLength)) {
        case N::model:
            // The extra byte copies the terminating null, so this reader needs values that are
            // null-terminated.
            std::memcpy(st->szModel, e.value, e.valueLength + 1);
            st->lEnable |= kStatus_Model;
            return 0;
        case N::setup:
            if (!bit01(e, &st->bSetup)) return kTagDocBadValue;
            st->lEnable |= kStatus_Setup;
            return 0;
        case N::status: {
            char *end;
            // The status is hexadecimal: "0010" is read as 16. If `end` has not moved there was no
            // digit at all, which is an error and not a zero.
            uint64_t x = _a2ul(e.value, &end, 16);
            if (end == e.value) return kTagDocBadValue;
            st->lStatus = int64_t(x);
            st->lEnable |= kStatus_Status;
            return 0;
        }
        case N::siglvl:
            if (!decimal(e, &v)) return kTagDocBadValue;
            st->lSigLvl = v;
            st->lEnable |= kStatus_SigLvl;
            return 0;
        case N::txlvl:
            if (!decimal(e, &v)) return kTagDocBadValue;
            st->lTxLvl = v;
            st->lEnable |= kStatus_TxLvl;
            return 0;
        default:
            lastUnknown = e.hier;
            return 0;
        }
    }
};

}  // namespace

// Works in two steps. With a null apList it stores the number of access points in countInOut. With
// an array, countInOut gives its room on entry and the number of entries filled on return.
int64_t z_getAPSearch(const char *doc, uint64_t docSize, APSearchEntry *apList, uint64_t *countInOut,
                      WalkKind kind) {
    if (!doc || !docSize || !countInOut) return kTagDocParamErr;
    if (!apList) {
        uint64_t n = 0;
        if (kind == WalkKind::Reference) {
            for (;;) {
                char value[256];
                // The size goes in as the room and comes back as the length, so it has to be set
                // anew for each query.
                uint64_t index, vs = sizeof value, hier;
                // Asks for the first, second, third "ap" and so on until one is not found. Each
                // query starts from the beginning of the document.
                int32_t r = z_getParamByName(doc, docSize, n + 1, "ap", &index, value, &vs, &hier);
                if (r == kTagDocNotFound) break;
                if (r) return r;
                ++n;
            }
        } else {
            detail::Survey s;
            // The document is surveyed before it is counted, so an error found there is returned
            // before any count is made.
            if (int32_t r = detail::survey(doc, docSize, &s)) return r;
            APCounter c;
            fast::scan(doc, docSize, c);
            if (c.status) return c.status;
            n = c.count;
        }
        *countInOut = n;
        // Even a successful count returns kTagDocBufferTooSmall, which tells the caller to come
        // back with an array of that size.
        return n ? kTagDocBufferTooSmall : kTagDocNotFound;
    }
    const uint64_t capacity = *countInOut;
    char name[256], value[256];
    // Access points past the array's room are not read, so a document may
    // have more than 255 of them.
    WalkBuffers buf{name, sizeof name, value, sizeof value, true};
    if (kind != WalkKind::Reference) {
        buf.valuesInPlace = true;  // APReader reads values by length
        // One scan into entries of our own: a broken document, found only at
        // its end, leaves the caller's array as it was. Up to 64 on the stack
        // (what the library asks for), more on the heap as they come.
        APSearchEntry scratch[kScratchEntries];
        std::vector<APSearchEntry> grown;
        // Gives each attempt an empty reader, so entries from an abandoned pass are not counted
        // twice. The scratch entries need no clearing, since the reader clears each one as it
        // takes it.
        auto fresh = [&] {
            APReader r{scratch, capacity};
            if (capacity > kScratchEntries) {
                grown.clear();
                // Room for every access point the document can hold ("<ap></ap>" each).
                grown.reserve(std::min<uint64_t>(capacity, docSize / 9 + 1));
                r.list = grown.data();
                r.grown = &grown;
            }
            return r;
        };
        APReader rd = fresh();
        WalkResult w;
        auto each = [&](N id, const Element &e) { return rd.element(id, e); };
        // The fused reader goes first unless one pass was asked for. If it gives up it may already
        // have filled entries, hence the fresh reader before the general walk. The last lambda
        // lets that walk start the reader over too.
        if (kind == WalkKind::OnePass || !fused::read(doc, docSize, sizeof value, kAPNames, each, w)) {
            rd = fresh();
            w = walkElementsOnce(
                doc, docSize, buf, [&](const Element &e) { return rd.element(e); }, [&] { rd = fresh(); });
        }
        // Nothing has been copied yet, so a broken document leaves the caller's array unchanged.
        if (w.broken) return w.status;
        // Done before the status check: after an error such as a bad value the entries read so far
        // reach the array, as they do in the reference walk, while countInOut keeps its old value.
        if (rd.filled) std::memcpy(static_cast<void *>(apList), rd.list, rd.filled * sizeof *apList);
        // Stopping because the array is full is a success: with room for 2 and three access points
        // in the document, the call returns 0 and a count of 2.
        if (w.status && !(rd.full && w.status == detail::kStopWalk)) return w.status;
        *countInOut = rd.filled;
        // A document without access points gives success and a count of 0 here, where the counting
        // form returns kTagDocNotFound.
        return 0;
    }
    ReferenceTrackerSaturation wide(kind == WalkKind::Reference);
    // The reference walk writes straight into the caller's array, so entries read before an error
    // stay there.
    APReader rd{apList, capacity};
    WalkResult w = walkElements(doc, docSize, buf, [&](const Element &e) { return rd.element(e); }, kind);
    if (w.status && !(rd.full && w.status == detail::kStopWalk)) return w.status;
    *countInOut = rd.filled;
    return 0;
}

int64_t z_getBasicStatus(const char *doc, uint64_t docSize, nccStatus *status, WalkKind kind) {
    if (!doc || !docSize || !status) return kTagDocParamErr;
    // Only the mask is cleared. A field whose bit is not set afterwards keeps whatever the caller
    // had in it and must not be read.
    status->lEnable = 0;
    StatusReader rd{status};
    char name[256], value[256];
    // Values in place are not requested here, because StatusReader copies the model with its
    // terminating null and parses the status as a string.
    WalkBuffers buf{name, sizeof name, value, sizeof value};
    WalkResult w = walkElements(doc, docSize, buf, [&](const Element &e) { return rd.element(e); }, kind);
    if (w.status) return w.status;
    // A document that parses but holds none of the known elements counts as not found.
    return status->lEnable ? 0 : kTagDocNotFound;
}

// ---- writers -----------------------------------------------------------------------------

namespace {

// A value other than 0 or 1 gives an empty element. In an access point the reader skips such an
// element, so the flag comes back as not set.
const char *flagText(int64_t v) { return v == 0 ? "0" : v == 1 ? "1" : ""; }

// The keywords of the set bits of a mask, lowest bit first, joined by ",".
void maskText(uint64_t mask, const nccCodeName *table, char *out, size_t size) {
    size_t n = 0;
    out[0] = 0;
    for (; table->name; ++table) {
        if (!(mask & uint64_t(table->code))) continue;
        int w = std::snprintf(out + n, size - n, "%s%s", n ? "," : "", table->name);
        // Stopping here keeps n below size. If it went past, size - n would wrap around to a huge
        // room.
        if (w < 0 || size_t(w) >= size - n) break;
        n += size_t(w);
    }
}

void cipherText(const int8_t list[4], char *out, size_t size) {
    size_t n = 0;
    out[0] = 0;
    for (int i = 0; i < 4 && list[i] != -1; ++i) {
        const char *k = nccCodeToName(kNCCWPAEncryptCodes, list[i]);
        // An unknown code is left out. The comma depends on n and not on i, so no stray comma
        // appears even when the first code is the one skipped.
        if (!k) continue;
        int w = std::snprintf(out + n, size - n, "%s%s", n ? "," : "", k);
        if (w < 0 || size_t(w) >= size - n) break;
        n += size_t(w);
    }
}

}  // namespace

// Writes the entries as top-level "ap" elements one after another, with a child for each field
// whose bit is set in lEnable. countless of the kind chosen, docSizeInOut is the buffer's room on
// entry and changes to the length written only on full success.
int64_t z_setAPSearch(char *doc, uint64_t *docSizeInOut, const APSearchEntry *apList, uint64_t count,
                      WalkKind kind) {
    if (!doc || !docSizeInOut || !*docSizeInOut || !apList || count < 1) return kTagDocParamErr;
    uint64_t capacity = *docSizeInOut, end = 0;
    doc[0] = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const APSearchEntry &a = apList[i];
        // Each access point is built as a small document of its own behind the finished ones, so
        // an insertion works only on the current one. With 1000 bytes of room and 300 used, the
        // second starts at doc + 300 with 700 left.
        char *sub = doc + end;
        uint64_t room = capacity - end, len = 0, apHier = 0, h;
        int32_t r = editInsert(kind, sub, room, &len, 0, "ap", nullptr, &apHier);
        if (r) return r;
        // One byte more than the field, because an SSID that fills szSSID has no terminating null
        // for str2hex to stop at.
        char v[256], ssid[sizeof a.szSSID + 1];
        // Values are formatted before this test, so a field that is not enabled is formatted too
        // and then dropped. The order of the calls below is the order of the elements in the
        // document.
        auto child = [&](uint64_t bit, const char *name, const char *value) -> int32_t {
            if (!(a.lEnable & bit)) return 0;
            return editInsert(kind, sub, room, &len, apHier, name, value, &h);
        };
        std::memcpy(ssid, a.szSSID, sizeof a.szSSID);
        ssid[sizeof a.szSSID] = 0;
        v[0] = 0;
        str2hex(ssid, v, sizeof v);
        if ((r = child(kAP_SSID, "ssid", v))) return r;
        std::snprintf(v, sizeof v, "%lld", (long long)a.lCh);
        if ((r = child(kAP_Ch, "ch", v))) return r;
        maskText(a.BRate, kNCCBRateBits, v, sizeof v);
        if ((r = child(kAP_BRate, "brate", v))) return r;
        maskText(a.Rate, kNCCRateBits, v, sizeof v);
        if ((r = child(kAP_Rate, "rate", v))) return r;
        if ((r = child(kAP_WEPOn, "wepon", flagText(a.bWEPOn)))) return r;
        std::snprintf(v, sizeof v, "%lld", (long long)a.lSigLvl);
        if ((r = child(kAP_SigLvl, "siglvl", v))) return r;
        std::snprintf(v, sizeof v, "%lld", (long long)a.lTxLvl);
        if ((r = child(kAP_TxLvl, "txlvl", v))) return r;
        // 13 is the 12 hex digits of a 6-byte BSSID and the terminating null.
        fixstr2hex(a.BSSID, v, 13);
        if ((r = child(kAP_BSSID, "bssid", v))) return r;
        if ((r = child(kAP_WPAOn, "wpaon", flagText(a.bWPAOn)))) return r;
        if ((r = child(kAP_WPA2On, "wpa2on", flagText(a.bWPA2On)))) return r;
        maskText(uint64_t(a.lWPAMode), kAPWPAModeBits, v, sizeof v);
        if ((r = child(kAP_WPAMode, "wpamode", v))) return r;
        cipherText(a.WPA_Encrypt, v, sizeof v);
        if ((r = child(kAP_WPA_Encrypt, "wpa_encrypt", v))) return r;
        cipherText(a.WPA2_Encrypt, v, sizeof v);
        if ((r = child(kAP_WPA2_Encrypt, "wpa2_encrypt", v))) return r;
        if ((r = child(kAP_MixOn, "mixon", flagText(a.bMixOn)))) return r;
        maskText(uint64_t(a.lMixMode_Encrypt), kAPMixModeBits, v, sizeof v);
        if ((r = child(kAP_MixMode_Encrypt, "mixmode_encrypt", v))) return r;
        // Moved only once the access point is complete; the next one starts at this offset.
        end += len;
    }
    *docSizeInOut = end;
    return 0;
}

int64_t z_setBasicStatus(char *doc, uint64_t *docSizeInOut, const nccStatus *status, WalkKind kind) {
    if (!doc || !docSizeInOut || !*docSizeInOut || !status) return kTagDocParamErr;
    char model[sizeof status->szModel + 1];
    std::memcpy(model, status->szModel, sizeof status->szModel);
    model[sizeof status->szModel] = 0;
    // The model goes into the document as plain text, unlike the SSID, which is written as hex, so
    // its characters have to be checked. This happens before doc is touched, and only if the model
    // is to be written at all.
    if ((status->lEnable & kStatus_Model) && !safeCharData(model, std::strlen(model))) return kTagDocBadValue;
    uint64_t capacity = *docSizeInOut, len = 0, h;
    doc[0] = 0;
    char v[64];
    int32_t r;
    // Parent 0 puts each element at the top level, with no enclosing element.
    auto add = [&](uint64_t bit, const char *name, const char *value) -> int32_t {
        if (!(status->lEnable & bit)) return 0;
        return editInsert(kind, doc, capacity, &len, 0, name, value, &h);
    };
    if ((r = add(kStatus_Model, "model", model))) return r;
    if ((r = add(kStatus_Setup, "setup", flagText(status->bSetup)))) return r;
    // At least four uppercase hex digits: 16 is written as "0010", which the reader parses in base
    // 16. Larger values take more digits and are not cut.
    std::snprintf(v, sizeof v, "%04llX", (unsigned long long)status->lStatus);
    if ((r = add(kStatus_Status, "status", v))) return r;
    std::snprintf(v, sizeof v, "%lld", (long long)status->lSigLvl);
    if ((r = add(kStatus_SigLvl, "siglvl", v))) return r;
    std::snprintf(v, sizeof v, "%lld", (long long)status->lTxLvl);
    if ((r = add(kStatus_TxLvl, "txlvl", v))) return r;
    *docSizeInOut = len;
    return 0;
}

}  // namespace qx::tagdoc

using namespace qx::tagdoc;

extern "C" {

// The exported functions all choose WalkKind::Fast, so this one tries the fused reader first. The
// work runs inside runExported(), which is given the exported name along with it.
int64_t GetAPSearchFromTagDoc(const char *doc, uint64_t docSize, APSearchEntry *apList, uint64_t *countInOut) {
    return runExported("GetAPSearchFromTagDoc",
                    [&] { return z_getAPSearch(doc, docSize, apList, countInOut, WalkKind::Fast); });
}

int64_t SetAPSearchToTagDoc(char *doc, uint64_t *docSizeInOut, const APSearchEntry *apList, uint64_t count) {
    return runExported("SetAPSearchToTagDoc",
                    [&] { return z_setAPSearch(doc, docSizeInOut, apList, count, WalkKind::Fast); });
}

int64_t GetBasicStatusFromTagDoc(const char *doc, uint64_t docSize, nccStatus *status) {
    return runExported("GetBasicStatusFromTagDoc",
                    [&] { return z_getBasicStatus(doc, docSize, status, WalkKind::Fast); });
}

// As with the access point writer, docSizeInOut must hold the buffer's room on entry, and a zero
// there is a parameter error.
int64_t SetBasicStatusToTagDoc(char *doc, uint64_t *docSizeInOut, const nccStatus *status) {
    return runExported("SetBasicStatusToTagDoc",
                    [&] { return z_setBasicStatus(doc, docSizeInOut, status, WalkKind::Fast); });
}

}  // extern "C"
