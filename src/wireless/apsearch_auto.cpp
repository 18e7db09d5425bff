// SPDX-License-Identifier: Apache-2.0
// Choosing an access point of an AP search result and its key, without a
// window.
#include "foundation/log.h"

#include <qxnet/apsearch.hpp>
#include <qxnet/host.hpp>
#include <qxnet/status.h>
#include <qxnet/util.h>

#include <algorithm>
#include <cstring>

namespace qx {

namespace {

bool on(int64_t flag) { return flag != 0; }

// Numbers the access point did not report come out as 0, so a missing flag reads as off.
APSearchEntry entryOf(const AP &ap) {
    APSearchEntry e{};
    ap.getParam(&e);
    return e;
}

// Bounded by the array, as a name may fill it without a terminator.
std::string ssidOf(const APSearchEntry &e) { return std::string(e.szSSID, strnlen(e.szSSID, sizeof e.szSSID)); }

// Clears the whole field first, so nothing of a longer old value remains and the result is
// terminated. Longer text is cut to N - 1 bytes.
template <size_t N>
void copyText(char (&dst)[N], const std::string &src) {
    std::memset(dst, 0, N);
    std::memcpy(dst, src.data(), std::min(src.size(), N - 1));
}

}  // namespace

// Splits an entry that offers WPA and WPA2 separately into two. If the second of three entries has
// both flags, it keeps WPA, and a WPA2 copy becomes the fourth; the count goes from 3 to 4. Mixed
// entries stay whole. The buffer must have room for kAPSearchMaxEntries whatever the count says,
// and once it is full the remaining entries stay unsplit.
int APSearch::remakeAPSearchResult(APSearchEntry *entries, uint64_t *count) {
    log::Scope scope("remakeAPSearchResult:apNump:");
    if (!entries || !count) return 0;
    const uint64_t original = std::min<uint64_t>(*count, kAPSearchMaxEntries);
    uint64_t n = original;
    // Entries appended by a split lie at original.. and are never split.
    for (uint64_t i = 0; i < original && n < kAPSearchMaxEntries; ++i) {
        APSearchEntry &e = entries[i];
        if (!on(e.bWPAOn) || !on(e.bWPA2On) || on(e.bMixOn)) continue;
        // Copied before the flags of e change.
        APSearchEntry copy = e;
        copy.bWPAOn = 0;
        copy.bWPA2On = 1;
        entries[n++] = copy;
        e.bWPAOn = 1;
        e.bWPA2On = 0;
    }
    *count = n;
    return 0;
}

// Returns the index of the access point matching the one given name. Index 0 also means no match,
// so the count is needed to tell them apart. The count is only added to and supportWPA is only
// ever set to true, so the caller must initialise both.
uint64_t APSearch::indexFindSSIDAtNIC(const std::vector<std::shared_ptr<AP>> &aps, uint32_t numberOfSSID,
                                      const char *ssids, uint32_t sizeOfSSIDs, uint32_t *foundSSIDsCount,
                                      bool *supportWPA) {
    log::Scope scope("indexFindSSIDAtNIC:numberOfSSID:SSIDs:sizeOfSSIDs:foundSSIDsCount:supportWPA:");
    uint64_t result = 0;
    if (numberOfSSID != 1 || !ssids) return result;
    std::optional<APSearchEntry> first;
    for (size_t i = 0; i < aps.size(); ++i) {
        if (!aps[i]) continue;
        APSearchEntry e = entryOf(*aps[i]);
        char ssid[sizeof e.szSSID + 1] = {};
        std::memcpy(ssid, e.szSSID, sizeof e.szSSID);
        if (!matchSSID(ssids, sizeOfSSIDs, ssid)) continue;
        if (!first) {
            first = e;
            result = i;
        } else if (std::memcmp(first->BSSID, e.BSSID, sizeof e.BSSID) != 0) {
            // Later matches are compared with the first one. A different address moves the index
            // on, so the last such match wins.
            result = i;
        } else if (on(first->bWPAOn) && on(e.bWPA2On)) {
            // Same address, WPA first and WPA2 now: the two halves of a split entry. The index
            // moves to the WPA2 half; in the reverse order below it stays where it is.
            if (supportWPA) *supportWPA = true;
            result = i;
        } else if (on(first->bWPA2On) && on(e.bWPAOn)) {
            if (supportWPA) *supportWPA = true;
        }
        if (foundSSIDsCount) ++*foundSSIDsCount;
    }
    return result;
}

// Picks an access point only if the choice is unambiguous. Names must match a preferred one byte
// for byte, and kNoIndex means that nothing was chosen.
uint64_t APSearch::indexAPAutoSetting(const std::vector<std::shared_ptr<AP>> &aps) {
    log::Scope scope("indexAPAutoSetting:");
    auto preferred = preferredSSIDs();
    if (!preferred || preferred->empty()) return kNoIndex;
    uint64_t result = kNoIndex;
    std::optional<APSearchEntry> first;
    for (size_t i = 0; i < aps.size(); ++i) {
        if (!aps[i]) continue;
        APSearchEntry e = entryOf(*aps[i]);
        const std::string ssid = ssidOf(e);
        for (const auto &p : *preferred) {
            if (p != ssid) continue;
            if (!first) {
                first = e;
                result = i;
            } else if (std::memcmp(first->BSSID, e.BSSID, sizeof e.BSSID) != 0) {
                return kNoIndex;  // two different networks qualify
            } else if (on(first->bWPAOn) && on(e.bWPA2On)) {
                // For a split pair the WPA2 half is taken. If that half came first, result already
                // points to it.
                result = i;
            }
        }
    }
    return result;
}

// Fills rec with a usable key for the network in rec->apData, which the caller must have set. True
// means the key passed the checks for that network's security. The keychain must know the name
// even when a password is passed in.
bool APSearch::isAutoDetectKeychainSetting(APRec *rec, Printer *targetPrinter,
                                           const std::optional<std::string> &password, const void *,
                                           bool *autoSetting) {
    log::Scope scope("isAutoDetectKeychainSetting:targetPrinter:password:survay:autoSetting:");
    if (!rec) return false;
    const APSearchEntry &ap = rec->apData;
    const std::string ssid = ssidOf(ap);
    // Stays like this for an empty key or a network without security, so both return false.
    int32_t status = kStatusKeyNotDecided;

    auto keychain = KeychainInfo::init();
    if (!keychain->isFindNetworkKey(ssid)) return false;
    // Reached only when the keychain has an entry; an earlier return leaves the caller's value
    // alone.
    if (autoSetting) *autoSetting = false;
    // A password from the caller goes before the stored one.
    std::optional<std::string> pw = password ? password : keychain->getNetworkKey(ssid, false);
    if (!pw) return false;

    const bool wpaFamily = on(ap.bWPAOn) || on(ap.bWPA2On) || on(ap.bMixOn);
    std::string key = *pw;
    bool normalised = false;
    if (on(ap.bWEPOn)) {
        int32_t style = 0;
        // Strips the notation around a WEP key so that ModeOfWepKey sees a plain length: a quoted
        // key of 7 characters becomes 5, 0x with 10 digits goes from 12 to 10, and $ with 10
        // digits from 11 to 10. A key in no known style is left as it is and fails there.
        if (checkWepKeyStyle(key.c_str(), &style) == 0) {
            normalised = true;
            if (style == kWepStyleQuotedText) key = key.substr(1, key.size() - 2);
            else if (style == kWepStyle0xHex) key = key.substr(2);
            else if (style == kWepStyleDollarHex) key = key.substr(1);
        }
    }
    // The $ notation for a WPA key: 65 characters become 64 hex digits.
    if (!normalised && wpaFamily && key.size() == 65 && key[0] == '$') key = key.substr(1);
    const size_t keyLength = key.size();
    key.resize(std::min<size_t>(key.size(), 255));

    if (keyLength != 0) {
        if (on(ap.bWEPOn)) {
            int64_t bits = 0, format = 0;
            status = ModeOfWepKey(key.c_str(), &bits, &format);
            if (status == 0) {
                rec->lWEPLength = uint32_t(bits);
                rec->lWEPFormat = uint32_t(format);
                copyText(rec->szWEPKey, key);
                rec->lWEPID = 1;
                rec->lAuth = 2;
            }
        } else if (wpaFamily) {
            // Presumed invalid until every test below has passed. Without a printer there is no
            // range to test against, so it stays that way.
            status = kStatusUSerParamInvalid;
            const bool hex64 = keyLength == 64 && std::all_of(key.begin(), key.end(), [](unsigned char c) {
                                   return std::isxdigit(c) != 0;
                               });
            if (targetPrinter) {
                nccRange *range = targetPrinter->nccRange();
                const nccRange80211 &r80211 = range->rangeWIRELESS.range80211;
                const nccData80211 &cur = targetPrinter->nccParam()->dataWIRELESS.data80211;
                // The printer must support the mode, and the key must be a passphrase of 8 to 63
                // characters or exactly 64 hex digits. So 7 characters fail, and so do 64 with a
                // letter beyond f.
                if (IsSupportWPA(&r80211, ap.lWPAMode) && ap.lWPAMode == kAPWPAMode_EAP_PSK &&
                    ((keyLength >= 8 && keyLength <= 63) || hex64)) {
                    copyText(rec->szWPAPSK, key);
                    // For a mixed network the record's cipher is left untouched.
                    if (!on(ap.bMixOn)) {
                        int64_t cipher = kCipherNone;
                        if ((ap.lEnable & kAP_WPA_Encrypt) && on(ap.bWPAOn))
                            cipher = bestEncrypt(false, cur.lIFtype, ap.WPA_Encrypt, r80211.WPA_Encrypt);
                        else if ((ap.lEnable & kAP_WPA2_Encrypt) && on(ap.bWPA2On))
                            cipher = bestEncrypt(true, cur.lIFtype, ap.WPA2_Encrypt, r80211.WPA2_Encrypt);
                        // With no cipher in common, or none reported, the printer's current WPA
                        // cipher is kept.
                        rec->lWPAEncrypt = cipher == kCipherNone ? cur.lWPA_Encrypt : cipher;
                    }
                    status = 0;
                }
            }
        }
    }
    std::fill(key.begin(), key.end(), '\0');
    if (status != 0) log::num("isAutoDetectKeychainSetting status", status);
    return status == 0;
}

}  // namespace qx
