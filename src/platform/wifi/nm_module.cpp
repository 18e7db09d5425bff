// SPDX-License-Identifier: Apache-2.0
// The module's side of the NetworkManager back-end.
#include "platform/module/client.h"
#include "platform/wifi/nm_module.h"

QXNET_MODULE(qx::wifi::NMModule, {&qx::wifi::makeNMBackend})
