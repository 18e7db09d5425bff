// SPDX-License-Identifier: Apache-2.0
// Run-time choice of the CUPS back-end.
#include "platform/cups/cups_backend.h"
#include "platform/cups/sim_cups.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

namespace qx::platform::cups {
namespace {

std::mutex gLock;
std::shared_ptr<Backend> gInstalled;

// The simulated server as the environment sets it up, for runs of the
// programs against it: QXNET_CUPS_SIM_PRINTERS, addresses (comma-separated)
// of driverless IPP printers; QXNET_CUPS_SIM_GRANTS, who may make queues
// ("local" by default, "admin", "nobody"); QXNET_CUPS_SIM_SERVER "down", a
// server that refuses every connection.
std::shared_ptr<SimBackend> simFromEnvironment() {
    auto sim = std::make_shared<SimBackend>();
    if (const char *list = std::getenv("QXNET_CUPS_SIM_PRINTERS")) {
        std::istringstream in(list);
        std::string address;
        while (std::getline(in, address, ','))
            if (!address.empty())
                sim->addPrinter("ipp://" + address + "/ipp/print",
                                {"Vorel QX", "", "", "", "", {"application/pdf", "image/pwg-raster"}});
    }
    const char *grants = std::getenv("QXNET_CUPS_SIM_GRANTS");
    if (grants && std::strcmp(grants, "admin") == 0) sim->setGrants(SimBackend::Grants::AdminOnly);
    if (grants && std::strcmp(grants, "nobody") == 0) sim->setGrants(SimBackend::Grants::Nobody);
    const char *server = std::getenv("QXNET_CUPS_SIM_SERVER");
    if (server && std::strcmp(server, "down") == 0) sim->setDown(true);
    return sim;
}

}  // namespace

Backend &backend() {
    std::lock_guard<std::mutex> g(gLock);
    if (!gInstalled) {
        const char *choice = std::getenv("QXNET_CUPS_BACKEND");
        if (choice && std::strcmp(choice, "sim") == 0) gInstalled = simFromEnvironment();
        else gInstalled = makeLibcupsBackend();
    }
    return *gInstalled;
}

void setBackend(std::shared_ptr<Backend> b) {
    std::lock_guard<std::mutex> g(gLock);
    gInstalled = std::move(b);
}

}  // namespace qx::platform::cups
