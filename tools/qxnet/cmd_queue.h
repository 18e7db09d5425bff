// SPDX-License-Identifier: Apache-2.0
// qxnet queue: CUPS print queues for printers at their network address.
#pragma once

#include "cli.h"

#include <qxnet/print_queue.hpp>

#include <string>

namespace qxcli {

struct QueueOptions {
    std::string action;  // add, list, remove
    std::string target;  // add: PRINTER; remove: NAME
    std::string name;    // add --name
    bool dryRun = false;
};
Outcome runQueue(const QueueOptions &o, bool progress);
// queue add for a printer at `address` with these options (model and
// serial as known).
Outcome addQueueAt(const std::string &address, const qx::queue::AddOptions &o, bool progress);
// queue add ADDRESS, as the command does it (cableless setup --add-queue).
Outcome addQueue(const std::string &address, bool progress);

}  // namespace qxcli
