// SPDX-License-Identifier: Apache-2.0
// The library's side of the libcurl back-end: opens its module on first use.
// Without the module every transfer fails at once (kBackendMissing, the
// module's error as its message) and the main-context helpers run on plain
// GLib, so that a host's wait still ends.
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

GMainContext *glibContext(const std::shared_ptr<Context> &context) {
    return reinterpret_cast<GMainContext *>(context.get());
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

std::shared_ptr<Context> threadDefaultContext() {
    if (const CurlModule *m = module()) return m->threadDefaultContext();
    GMainContext *context = g_main_context_ref_thread_default();
    return std::shared_ptr<Context>(std::shared_ptr<GMainContext>(context, g_main_context_unref),
                                    reinterpret_cast<Context *>(context));
}

void invoke(const std::shared_ptr<Context> &context, std::function<void()> fn) {
    if (const CurlModule *m = module()) return m->invoke(context, std::move(fn));
    g_main_context_invoke_full(
        glibContext(context), G_PRIORITY_DEFAULT,
        [](gpointer data) {
            (*static_cast<std::function<void()> *>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()> *>(data); });
}

bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    if (const CurlModule *m = module()) return m->runUntil(done, limit);
    GMainContext *context = g_main_context_ref_thread_default();
    const gint64 deadline = g_get_monotonic_time() + gint64(limit.count()) * 1000;
    while (!done()) {
        const gint64 left = deadline - g_get_monotonic_time();
        if (left <= 0) break;
        GSource *wake = g_timeout_source_new(guint((left + 999) / 1000));
        g_source_set_callback(wake, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(wake, context);
        g_main_context_iteration(context, TRUE);
        g_source_destroy(wake);
        g_source_unref(wake);
    }
    g_main_context_unref(context);
    return done();
}

std::shared_ptr<Session> newSession() {
    if (const CurlModule *m = module()) return m->newSession();
    return std::make_shared<Session>();  // nothing to share: every transfer fails at once
}

void withPrivateContext(const std::function<void()> &fn) {
    if (const CurlModule *m = module()) return m->withPrivateContext(fn);
    GMainContext *context = g_main_context_new();
    g_main_context_push_thread_default(context);
    fn();
    while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

}  // namespace qx::platform::https
