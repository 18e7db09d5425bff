// SPDX-License-Identifier: Apache-2.0
#include "apsearch_run.h"

#include <qxnet/apsearch.hpp>
#include <qxnet/printer.hpp>

namespace qxcli {

int32_t searchAccessPoints(Resolved &p, bool showProgress, unsigned busyWaitSeconds,
                           std::vector<std::shared_ptr<qx::AP>> &aps) {
    // One process: the completion signal needs no bus.
    qx::setDistributedTransport(qx::DistributedTransport::InProcess);
    qx::ui::setBackend(qx::ui::makeTerminalBackend(std::nullopt, showProgress));
    qx::APSearch search;
    search.setOpenBudget(busyWaitSeconds * 1000u);
    // SIGINT and SIGTERM cancel the search through the process-wide cancel
    // (installInterruptHandlers), which the search polls.
    int32_t status = search.runModalDialog(qx::Printer::fromTarget(*p.target), &aps, false);
    qx::ui::setBackend(nullptr);
    return status;
}

}  // namespace qxcli
