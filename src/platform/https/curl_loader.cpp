// SPDX-License-Identifier: Apache-2.0
// The library's side of the libcurl back-end: opens its module on first use.
// Without the module every transfer fails at once (kBackendMissing, the
// module's error as its message), from the main context as a transfer would.
#include "platform/https/curl_module.h"
#include "platform/module/module.h"

#include <glib.h>

#include <atomic>

namespace qx::platform::https {

namespace {

constexpr const char *kModule = "https-curl";
// A transfer that could not start because its module is missing.
constexpr int kBackendMissing = 2;

const CurlModule *module() {
    static const CurlModule *m = module::table<CurlModule>(kModule);
    return m;
}

// Reports the failure from the main context, as a transfer would.
class Failed final : public Transfer, public std::enable_shared_from_this<Failed> {
public:
    explicit Failed(Callbacks callbacks) : callbacks_(std::move(callbacks)) {}
    void start() {
        auto *self = new std::shared_ptr<Failed>(shared_from_this());
        GMainContext *context = g_main_context_ref_thread_default();
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer data) {
                Failed &t = **static_cast<std::shared_ptr<Failed> *>(data);
                if (t.canceled_ || !t.callbacks_.done) return G_SOURCE_REMOVE;
                Result result;
                result.code = kBackendMissing;
                result.message = "HTTPS back-end: " + module::error(kModule);
                t.callbacks_.done(result);
                return G_SOURCE_REMOVE;
            },
            self, [](gpointer data) { delete static_cast<std::shared_ptr<Failed> *>(data); });
        g_main_context_unref(context);
    }
    void cancel() override { canceled_ = true; }

private:
    Callbacks callbacks_;
    std::atomic<bool> canceled_{false};
};

}  // namespace

std::shared_ptr<Transfer> post(Request request, Callbacks callbacks) {
    if (const CurlModule *m = module()) return m->post(std::move(request), std::move(callbacks));
    auto failed = std::make_shared<Failed>(std::move(callbacks));
    failed->start();
    return failed;
}

std::shared_ptr<Session> newSession() {
    if (const CurlModule *m = module()) return m->newSession();
    return std::make_shared<Session>();  // nothing to share: every transfer fails at once
}

}  // namespace qx::platform::https
