// SPDX-License-Identifier: Apache-2.0
// The NetworkManager back-end's module (platform/module/module.h): the
// table its module hands the library.
#pragma once

#include "platform/wifi/wifi_backend.h"

namespace qx::wifi {

struct NMModule {
    std::shared_ptr<Backend> (*makeNMBackend)();
};

}  // namespace qx::wifi
