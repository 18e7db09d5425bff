// SPDX-License-Identifier: Apache-2.0
// The libcups back-end's module (platform/module/module.h): the table its
// module hands the library.
#pragma once

#include "platform/cups/cups_backend.h"

namespace qx::platform::cups {

struct CupsModule {
    std::shared_ptr<Backend> (*makeLibcupsBackend)();
};

}  // namespace qx::platform::cups
