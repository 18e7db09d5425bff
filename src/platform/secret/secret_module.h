// SPDX-License-Identifier: Apache-2.0
// The secret store's module (platform/module/module.h): the table its
// module hands the library.
#pragma once

#include "platform/wifi/wifi_backend.h"

namespace qx::wifi::secret {

struct SecretModule {
    std::optional<std::string> (*lookup)(const std::string &ssid);
    bool (*store)(const std::string &ssid, const std::string &password);
    bool (*remove)(const std::string &ssid);
};

}  // namespace qx::wifi::secret
