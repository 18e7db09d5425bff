// SPDX-License-Identifier: Apache-2.0
#include <qxnet/ap.hpp>
#include <qxnet/resources.h>

#include "foundation/compare.h"

#include <cstdio>
#include <cstring>

namespace qx {
namespace {

// Returns -1, 0 or 1. Two missing numbers are equal, so the order stays consistent for sorting.
int compareNumbers(const AP::Number &a, const AP::Number &b) {
    // A missing number sorts before every reported one.
    if (!a || !b) return a ? 1 : b ? -1 : 0;
    return *a < *b ? -1 : *a > *b ? 1 : 0;
}

bool nonZero(const AP::Number &n) { return n && *n != 0; }

}  // namespace

std::shared_ptr<AP> AP::initWithParam(const APSearchEntry &e) {
    auto ap = std::make_shared<AP>();
    const uint64_t bits = e.lEnable;
    // A record that does not report the WPA flag at all marks an old card. iconName then shows a
    // key symbol in place of the security text.
    ap->isOldNIC_ = !(bits & kAP_WPAOn);
    if (bits & kAP_SSID) {
        // The record's name may fill its whole array without a terminator. The extra zero byte
        // ends it.
        char ssid[sizeof e.szSSID + 1] = {};
        std::memcpy(ssid, e.szSSID, sizeof e.szSSID);
        ap->ssid_ = UTF8String::initWithCString(ssid);
    }
    if (bits & kAP_Ch) ap->ch_ = e.lCh;
    if (bits & kAP_WEPOn) ap->wepOn_ = e.bWEPOn;
    if (bits & kAP_BRate) ap->bRate_ = int64_t(e.BRate);
    if (bits & kAP_Rate) ap->rate_ = int64_t(e.Rate);
    if (bits & kAP_SigLvl) ap->sigLvl_ = e.lSigLvl;
    if (bits & kAP_TxLvl) ap->txLvl_ = e.lTxLvl;
    if (bits & kAP_BSSID) std::memcpy(ap->bssid_, e.BSSID, sizeof ap->bssid_);
    if (bits & kAP_WPAOn) ap->wpaOn_ = e.bWPAOn;
    if (bits & kAP_WPA2On) ap->wpa2On_ = e.bWPA2On;
    if (bits & kAP_MixOn) ap->mixOn_ = e.bMixOn;
    if (bits & kAP_WPAMode) ap->wpaMode_ = e.lWPAMode;

    // Later lines override earlier ones, so the order is the priority: mixed, WPA2, WPA, WEP. With
    // WPA and WPA2 both on and mixed off, the result is kSecWPA2. A missing flag counts as off.
    int64_t sec = kSecNone;
    if (nonZero(ap->wepOn_)) sec = kSecWEP;
    if (nonZero(ap->wpaOn_)) sec = kSecWPA;
    if (nonZero(ap->wpa2On_)) sec = kSecWPA2;
    if (nonZero(ap->mixOn_)) sec = kSecMix;
    ap->sec_ = sec;

    for (int i = 0; i < 3; ++i) {
        // -1 marks an unused slot and stays an empty number.
        if ((bits & kAP_WPA_Encrypt) && e.WPA_Encrypt[i] != -1) ap->wpaEncrypt_[i] = e.WPA_Encrypt[i];
        if ((bits & kAP_WPA2_Encrypt) && e.WPA2_Encrypt[i] != -1) ap->wpa2Encrypt_[i] = e.WPA2_Encrypt[i];
    }
    if (bits & kAP_MixMode_Encrypt) ap->mixEncrypt1_ = e.lMixMode_Encrypt;
    return ap;
}

void AP::getParam(APSearchEntry *e) const {
    if (!e) return;
    // Fields without a value must read as zero, not as leftovers of the caller's memory.
    std::memset(e, 0, sizeof *e);
    uint64_t bits = 0;
    if (ssid_) {
        ssid_->getCString(e->szSSID, sizeof e->szSSID);
        bits |= kAP_SSID;
    }
    // Writes the field and its bit together. A missing number leaves both clear, so a reader can
    // tell it from a reported 0.
    auto put = [&bits](const Number &n, auto &field, uint64_t bit) {
        if (!n) return;
        field = static_cast<std::remove_reference_t<decltype(field)>>(*n);
        bits |= bit;
    };
    put(ch_, e->lCh, kAP_Ch);
    put(wepOn_, e->bWEPOn, kAP_WEPOn);
    put(bRate_, e->BRate, kAP_BRate);
    put(rate_, e->Rate, kAP_Rate);
    put(sigLvl_, e->lSigLvl, kAP_SigLvl);
    put(txLvl_, e->lTxLvl, kAP_TxLvl);
    std::memcpy(e->BSSID, bssid_, sizeof e->BSSID);
    // The address has no missing state here, so its bit is set in every case.
    bits |= kAP_BSSID;
    put(wpaOn_, e->bWPAOn, kAP_WPAOn);
    put(wpa2On_, e->bWPA2On, kAP_WPA2On);
    put(mixOn_, e->bMixOn, kAP_MixOn);
    put(wpaMode_, e->lWPAMode, kAP_WPAMode);
    // The reverse of the -1 handling in initWithParam: one known cipher c gives {c, -1, -1}, while
    // a list with no values leaves its bit clear.
    auto putList = [&bits](const Number (&from)[3], int8_t (&to)[4], uint64_t bit) {
        if (!from[0] && !from[1] && !from[2]) return;
        for (int i = 0; i < 3; ++i) to[i] = from[i] ? int8_t(*from[i]) : int8_t(-1);
        bits |= bit;
    };
    putList(wpaEncrypt_, e->WPA_Encrypt, kAP_WPA_Encrypt);
    putList(wpa2Encrypt_, e->WPA2_Encrypt, kAP_WPA2_Encrypt);
    put(mixEncrypt1_, e->lMixMode_Encrypt, kAP_MixMode_Encrypt);
    e->lEnable = bits;
}

std::optional<std::string> AP::iconName(std::string_view key) const {
    if (key == "fSigLvl") {
        // A missing level counts as 0. The limits belong to the lower step: 30 gives sig1, 31 and
        // 70 give sig2, 71 gives sig3.
        int64_t s = sigLvl_.value_or(0);
        return s > 70 ? "sig3" : s > 30 ? "sig2" : "sig1";
    }
    if (key == "fSec") {
        int64_t s = sec_.value_or(kSecNone);
        if (isOldNIC_) return s == kSecWEP ? "keyon" : "keyoff";
        switch (s) {
        case kSecWEP: return localizedString("Localize_WEP");
        case kSecWPA: return localizedString("Localize_WPA");
        case kSecWPA2: return localizedString("Localize_WPA2");
        case kSecMix: return localizedString("Localize_MIX");
        default: return localizedString("Localize_None");
        }
    }
    return std::nullopt;
}

std::string AP::bssidText() const {
    // Six pairs of hex digits, five colons and the terminator make 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", bssid_[0], bssid_[1], bssid_[2],
                  bssid_[3], bssid_[4], bssid_[5]);
    return text;
}

std::optional<std::string> AP::fBSSID() const {
    if (!showBSSID_) return std::nullopt;
    return bssidText();
}

std::string AP::ssidText() const { return ssid_ ? ssid_->description() : std::string(); }

int AP::fSSIDComparison(const AP &o) const { return localizedCaseInsensitiveCompare(ssidText(), o.ssidText()); }
int AP::fSecComparison(const AP &o) const { return compareNumbers(sec_, o.sec_); }
int AP::fChComparison(const AP &o) const { return compareNumbers(ch_, o.ch_); }

// Compares what is shown: two entries with hidden addresses are equal here.
int AP::fBSSIDComparison(const AP &o) const {
    return localizedCaseInsensitiveCompare(fBSSID().value_or(""), o.fBSSID().value_or(""));
}

// Ties on level are settled by name, then address, then security. It uses bssidText, so the order
// does not change when addresses are hidden. The minus sign puts the higher security number first
// among entries of the same name and address, such as the two halves of a split entry.
int AP::fSigLvlComparison(const AP &o) const {
    if (int r = compareNumbers(sigLvl_, o.sigLvl_)) return r;
    if (int r = fSSIDComparison(o)) return r;
    if (int r = localizedCaseInsensitiveCompare(bssidText(), o.bssidText())) return r;
    return -fSecComparison(o);
}

}  // namespace qx
