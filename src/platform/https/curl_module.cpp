// SPDX-License-Identifier: Apache-2.0
// The module's side of the libcurl back-end.
#include "platform/https/curl_module.h"
#include "platform/module/client.h"

namespace h = qx::platform::https;

QXNET_MODULE(h::CurlModule, {&h::post, &h::newSession})
