// The library's access-point choice for a setup exchange.
#include "cableless/auto_setting.h"

#include <qxnet/util.h>

#include <cstring>
#include <mutex>

namespace qx::cableless {
namespace {

std::mutex gLock;
std::optional<AutoSettingOps> gOverride;

int remake(APSearchEntry *entries, uint64_t *count) {
    if (!entries || !count) return 0;
    uint64_t original = *count;
    for (uint64_t i = 0; i < original && *count < kAPSearchMaxEntries; ++i) {
        APSearchEntry &e = entries[i];
        if (e.bWPAOn && e.bWPA2On && !e.bMixOn) {
            entries[*count] = e;
            entries[*count].bWPAOn = 0;
            ++*count;
            e.bWPA2On = 0;
        }
    }
    return 0;
}

uint64_t findSSID(const std::vector<std::shared_ptr<AP>> &aps, uint32_t numberOfSSID, const char *ssids,
                  uint32_t size, uint32_t *found, bool *supportWPA) {
    uint64_t result = 0;
    std::optional<APSearchEntry> first;
    for (size_t i = 0; i < aps.size(); ++i) {
        APSearchEntry e{};
        aps[i]->getParam(&e);
        if (numberOfSSID != 1 || !matchSSID(ssids, size, e.szSSID)) continue;
        if (!first) {
            first = e;
            result = i;
        } else if (std::memcmp(first->BSSID, e.BSSID, sizeof e.BSSID) != 0) {
            result = i;
        } else if (first->bWPAOn && e.bWPA2On) {
            if (supportWPA) *supportWPA = true;
            result = i;
        } else if (first->bWPA2On && e.bWPAOn) {
            if (supportWPA) *supportWPA = true;
        }
        if (found) ++*found;
    }
    return result;
}

// The key given by the caller; the computer's stored keys are consulted by
// the host layers' own choice.
bool givenKey(APRec *rec, Printer *printer, const std::optional<std::string> &password, const void *, bool *autoSetting) {
    if (!rec || !password || password->empty()) return false;
    if (autoSetting) *autoSetting = false;
    const APSearchEntry &ap = rec->apData;
    const std::string &key = *password;
    if (ap.bWEPOn) {
        int64_t bits = 0, format = 0;
        if (ModeOfWepKey(key.c_str(), &bits, &format) != 0) return false;
        std::strncpy(rec->szWEPKey, key.c_str(), sizeof rec->szWEPKey - 1);
        rec->lWEPLength = uint32_t(bits);
        rec->lWEPFormat = uint32_t(format);
        rec->lWEPID = 1;
        rec->lAuth = 2;
        return true;
    }
    if (!(ap.bWPAOn || ap.bWPA2On || ap.bMixOn)) return true;
    bool hex64 = key.size() == 64 && key.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    if (ap.lWPAMode != 1 || !((key.size() >= 8 && key.size() <= 63) || hex64)) return false;
    std::strncpy(rec->szWPAPSK, key.c_str(), sizeof rec->szWPAPSK - 1);
    if (!ap.bMixOn && printer) {
        const nccRange80211 &range = printer->nccRange()->rangeWIRELESS.range80211;
        int64_t ifType = printer->nccParam()->dataWIRELESS.data80211.lIFtype;
        int64_t cipher = ap.bWPAOn ? bestEncrypt(false, ifType, ap.WPA_Encrypt, range.WPA_Encrypt)
                                   : bestEncrypt(true, ifType, ap.WPA2_Encrypt, range.WPA2_Encrypt);
        rec->lWPAEncrypt = cipher != kCipherNone ? cipher : printer->nccParam()->dataWIRELESS.data80211.lWPA_Encrypt;
    }
    return true;
}

AutoSettingOps libraryOps() {
    AutoSettingOps ops;
    ops.remakeAPSearchResult = remake;
    ops.indexFindSSIDAtNIC = findSSID;
    ops.indexAPAutoSetting = [](const std::vector<std::shared_ptr<AP>> &) { return kNoIndex; };
    ops.isAutoDetectKeychainSetting = givenKey;
    return ops;
}

}  // namespace

AutoSettingOps autoSettingOps() {
    std::lock_guard lock(gLock);
    return gOverride ? *gOverride : libraryOps();
}

void setAutoSettingOps(const AutoSettingOps *ops) {
    std::lock_guard lock(gLock);
    if (ops)
        gOverride = *ops;
    else
        gOverride.reset();
}

}  // namespace qx::cableless
