// SPDX-License-Identifier: Apache-2.0
// The process's UI back-end.
#include <qxnet/ui_backend.hpp>

#include <mutex>

namespace qx::ui {

Window::~Window() = default;
TextView::~TextView() = default;
Backend::~Backend() = default;

namespace {
std::mutex gLock;
std::shared_ptr<Backend> gBackend;
}  // namespace

void setBackend(std::shared_ptr<Backend> b) {
    std::lock_guard lock(gLock);
    // Null is accepted: the next backend() call then makes a headless back-end.
    gBackend = std::move(b);
}

std::shared_ptr<Backend> backend() {
    std::lock_guard lock(gLock);
    // Made under the lock, so that concurrent first callers share one back-end.
    if (!gBackend) gBackend = std::make_shared<HeadlessBackend>(false);
    return gBackend;
}

}  // namespace qx::ui
