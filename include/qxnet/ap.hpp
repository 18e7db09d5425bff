// SPDX-License-Identifier: Apache-2.0
// qxnet — the host-facing access point of an AP search.
#pragma once

#include <qxnet/export.h>
#include <qxnet/tagdoc.h>
#include <qxnet/text.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qx {

class QXNET_API AP {
public:
    // A missing number: the printer did not report the value.
    using Number = std::optional<int64_t>;

    // Security classes of fSec.
    enum Security : int64_t { kSecNone = 0, kSecWEP = 1, kSecWPA = 2, kSecWPA2 = 3, kSecMix = 4 };

    static std::shared_ptr<AP> initWithParam(const APSearchEntry &entry);
    // Fills `entry` from the object; nothing happens for null.
    void getParam(APSearchEntry *entry) const;
    // "sig1".."sig3" for "fSigLvl", "keyon"/"keyoff" or a localized label for
    // "fSec"; none for any other key.
    std::optional<std::string> iconName(std::string_view key) const;

    const std::shared_ptr<UTF8String> &fSSID() const { return ssid_; }
    Number fCh() const { return ch_; }
    Number fWEPOn() const { return wepOn_; }
    Number fBRate() const { return bRate_; }
    Number fRate() const { return rate_; }
    Number fSigLvl() const { return sigLvl_; }
    Number fTxLvl() const { return txLvl_; }
    Number fWPAOn() const { return wpaOn_; }
    Number fWPA2On() const { return wpa2On_; }
    Number fMixOn() const { return mixOn_; }
    Number fWPAMode() const { return wpaMode_; }
    Number fSec() const { return sec_; }
    Number fWPAEncrypt1() const { return wpaEncrypt_[0]; }
    Number fWPAEncrypt2() const { return wpaEncrypt_[1]; }
    Number fWPAEncrypt3() const { return wpaEncrypt_[2]; }
    Number fWPA2Encrypt1() const { return wpa2Encrypt_[0]; }
    Number fWPA2Encrypt2() const { return wpa2Encrypt_[1]; }
    Number fWPA2Encrypt3() const { return wpa2Encrypt_[2]; }
    Number fMixEncrypt1() const { return mixEncrypt1_; }

    // "AA:BB:CC:DD:EE:FF", or none while the BSSID is hidden.
    std::optional<std::string> fBSSID() const;
    const uint8_t *fBSSIDChar() const { return bssid_; }
    Number fKeyID() const { return int64_t(keyID_); }
    bool fIsOldNIC() const { return isOldNIC_; }
    void setShowBSSID(bool show) { showBSSID_ = show; }
    void setWepKeyID(const uint32_t *keyID) {
        if (keyID) keyID_ = *keyID;
    }

    // -1, 0, 1 for sorting a table.
    int fSSIDComparison(const AP &other) const;
    int fSecComparison(const AP &other) const;
    int fSigLvlComparison(const AP &other) const;
    int fChComparison(const AP &other) const;
    int fBSSIDComparison(const AP &other) const;

private:
    std::string ssidText() const;
    std::string bssidText() const;

    std::shared_ptr<UTF8String> ssid_;
    Number ch_, wepOn_, bRate_, rate_, sigLvl_, txLvl_;
    uint8_t bssid_[8] = {};
    bool showBSSID_ = true;
    Number wpaOn_, wpa2On_, mixOn_, wpaMode_, sec_;
    uint32_t keyID_ = 1;
    bool isOldNIC_ = false;
    Number wpaEncrypt_[3], wpa2Encrypt_[3], mixEncrypt1_;
};

}  // namespace qx
