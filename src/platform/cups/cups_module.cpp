// SPDX-License-Identifier: Apache-2.0
// The module's side of the libcups back-end.
#include "platform/cups/cups_module.h"
#include "platform/module/client.h"

QXNET_MODULE(qx::platform::cups::CupsModule, {&qx::platform::cups::makeLibcupsBackend})
