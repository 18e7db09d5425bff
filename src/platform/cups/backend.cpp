// SPDX-License-Identifier: Apache-2.0
// Run-time choice of the CUPS back-end.
#include "platform/cups/cups_backend.h"
#include "platform/cups/sim_cups.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qx::platform::cups {
namespace {

std::mutex gLock;
std::shared_ptr<Backend> gInstalled;

}  // namespace

Backend &backend() {
    std::lock_guard<std::mutex> g(gLock);
    if (!gInstalled) {
        const char *choice = std::getenv("QXNET_CUPS_BACKEND");
        if (choice && std::strcmp(choice, "sim") == 0) gInstalled = std::make_shared<SimBackend>();
        else gInstalled = makeLibcupsBackend();
    }
    return *gInstalled;
}

void setBackend(std::shared_ptr<Backend> b) {
    std::lock_guard<std::mutex> g(gLock);
    gInstalled = std::move(b);
}

}  // namespace qx::platform::cups
