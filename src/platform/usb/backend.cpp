// SPDX-License-Identifier: Apache-2.0
// Run-time choice of the USB back-end.
#include "platform/usb/sim_usb.h"
#include "platform/usb/usb_backend.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qx::usb {

namespace {

// Hands out the process's USB back-end: the one installed with setBackend(), or else a default
// picked from the environment.
std::mutex gBackendLock;
std::shared_ptr<Backend> gBackend;  // installed one; null: the default

std::shared_ptr<Backend> defaultBackend() {
    // Chosen once, on first need, so later changes to the variable have no effect. Installing null
    // brings this same object back.
    static const std::shared_ptr<Backend> chosen = [] {
        const char *name = std::getenv("QXNET_USB_BACKEND");
        if (name && std::strcmp(name, "sim") == 0) return std::shared_ptr<Backend>(SimUsbBus::processBus());
        return makeLibusbBackend();
    }();
    return chosen;
}

}  // namespace

std::shared_ptr<Backend> backend() {
    {
        std::lock_guard lock(gBackendLock);
        if (gBackend) return gBackend;
    }
    return defaultBackend();
}

void setBackend(std::shared_ptr<Backend> backend) {
    std::lock_guard lock(gBackendLock);
    gBackend = std::move(backend);
}

}  // namespace qx::usb
