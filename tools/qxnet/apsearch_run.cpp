#include "apsearch_run.h"

#include <qxnet/apsearch.hpp>
#include <qxnet/printer.hpp>

#include <glib-unix.h>

#include <csignal>

namespace qxcli {

int32_t searchAccessPoints(Resolved &p, bool showProgress, std::vector<std::shared_ptr<qx::AP>> &aps) {
    // One process: the completion signal needs no bus.
    qx::setDistributedTransport(qx::DistributedTransport::InProcess);
    qx::ui::setBackend(qx::ui::makeTerminalBackend(std::nullopt, showProgress));
    qx::APSearch search;
    // SIGINT cancels the search from the main loop the window runs.
    guint interrupt = g_unix_signal_add(
        SIGINT,
        +[](gpointer s) -> gboolean {
            static_cast<qx::APSearch *>(s)->cancel(nullptr);
            return G_SOURCE_CONTINUE;
        },
        &search);
    int32_t status = search.runModalDialog(qx::Printer::fromTarget(*p.target), &aps, false);
    g_source_remove(interrupt);
    qx::ui::setBackend(nullptr);
    return status;
}

}  // namespace qxcli
