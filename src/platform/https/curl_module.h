// SPDX-License-Identifier: Apache-2.0
// The libcurl back-end's module (platform/module/module.h): the table its
// module hands the library.
#pragma once

#include "platform/https/https_backend.h"

namespace qx::platform::https {

struct CurlModule {
    std::shared_ptr<Transfer> (*post)(Request request, Callbacks callbacks);
    std::shared_ptr<Session> (*newSession)();
};

}  // namespace qx::platform::https
