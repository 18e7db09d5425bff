// SPDX-License-Identifier: Apache-2.0
// The module's side of the secret store.
#include "platform/module/client.h"
#include "platform/secret/secret_module.h"

namespace s = qx::wifi::secret;

QXNET_MODULE(s::SecretModule, {&s::lookup, &s::store, &s::remove})
