// SPDX-License-Identifier: Apache-2.0
// The access-point search of the CLI: the library's AP search session under
// the terminal back-end (progress line, alerts on stderr).
#pragma once

#include "cli.h"

#include <qxnet/ap.hpp>

#include <memory>
#include <vector>

namespace qxcli {

// Searches through the printer, trying a busy one for `busyWaitSeconds`;
// SIGINT cancels. Status 0 with the access points (dual-mode ones split),
// or the failure's status.
int32_t searchAccessPoints(Resolved &printer, bool showProgress, unsigned busyWaitSeconds,
                           std::vector<std::shared_ptr<qx::AP>> &aps);

}  // namespace qxcli
