// SPDX-License-Identifier: Apache-2.0
// The network checkpoint of a running setup, remembered in a file of the
// user's runtime folder ($XDG_RUNTIME_DIR/qxnet/checkpoint.json) with the
// process that took it, so that a setup finds the one a killed run left
// behind. Only a checkpoint recorded there, whose process is gone and whose
// creation stamp still matches, is ever touched.
#pragma once

#include "platform/wifi/wifi_backend.h"

namespace qx::cableless {

// Rolls back (else destroys) the checkpoint a setup that did not end left
// behind, and forgets it; one whose setup still runs stays. True when one
// was rolled back (the network it saved is coming back).
bool clearStaleCheckpoint(wifi::Backend &backend);
// Records a checkpoint just taken by this process.
void rememberCheckpoint(wifi::Backend &backend, const wifi::Checkpoint &checkpoint);
// Forgets the record when it names this checkpoint.
void forgetCheckpoint(const wifi::Checkpoint &checkpoint);

}  // namespace qx::cableless
