// SPDX-License-Identifier: Apache-2.0
// Stored Wi-Fi passwords.
#include "foundation/log.h"
#include "platform/wifi/wifi_backend.h"

#include <qxnet/host.hpp>

namespace qx {

std::shared_ptr<KeychainInfo> KeychainInfo::init() { return std::make_shared<KeychainInfo>(); }

// The lookup itself says whether there is a password.
bool KeychainInfo::isFindNetworkKey(const std::string &) { return true; }

// No value means that no password was found. The flag is handed on, but passwordFromKeychain does
// not use it.
std::optional<std::string> KeychainInfo::getNetworkKey(const std::string &ssid, bool rememberNetwork) {
    log::Scope scope("getNetworkKey:RememberNetwork:");
    return passwordFromKeychain(ssid, rememberNetwork);
}

bool storeNetworkKey(const std::string &ssid, const std::string &password) {
    // An empty SSID is refused before the secret store is asked, as in removeNetworkKey.
    if (ssid.empty()) return false;
    return wifi::secret::store(ssid, password);
}

bool removeNetworkKey(const std::string &ssid) {
    if (ssid.empty()) return false;
    return wifi::secret::remove(ssid);
}

}  // namespace qx
