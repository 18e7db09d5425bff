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
// queue add for a printer already found at `address` (cableless setup --add-queue).
Outcome addQueueAt(const std::string &address, const qx::queue::AddOptions &o, bool progress);

}  // namespace qxcli
