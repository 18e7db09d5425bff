// SPDX-License-Identifier: Apache-2.0
// The HTTPS layer's main-context helpers: plain GLib, in the library
// whether or not the libcurl back-end's module is there.
#include "platform/https/https_backend.h"

#include <glib.h>

#include <atomic>

namespace qx::platform::https {

class Context {
public:
    explicit Context(GMainContext *c) : context(c) {}
    ~Context() { g_main_context_unref(context); }
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;
    GMainContext *const context;
};

std::shared_ptr<Context> threadDefaultContext() {
    return std::make_shared<Context>(g_main_context_ref_thread_default());
}

// A call handed to a context's thread. GLib orders the hand-over with locks
// of its own that ThreadSanitizer cannot see; the flag shows it that the
// call was made before it runs.
struct Call {
    std::function<void()> fn;
    std::atomic<bool> posted{false};
};

void invoke(const std::shared_ptr<Context> &context, std::function<void()> fn) {
    auto *call = new Call{std::move(fn)};
    call->posted.store(true, std::memory_order_release);
    g_main_context_invoke_full(
        context->context, G_PRIORITY_DEFAULT,
        [](gpointer data) {
            auto *c = static_cast<Call *>(data);
            if (c->posted.load(std::memory_order_acquire)) c->fn();
            return G_SOURCE_REMOVE;
        },
        call, [](gpointer data) {
            auto *c = static_cast<Call *>(data);
            (void)c->posted.load(std::memory_order_acquire);  // also when it never ran
            delete c;
        });
}

bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    GMainContext *context = g_main_context_ref_thread_default();
    const gint64 deadline = g_get_monotonic_time() + gint64(limit.count()) * 1000;
    bool finished;
    while (!(finished = done())) {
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
    return finished;
}

void withPrivateContext(const std::function<void()> &fn) {
    GMainContext *context = g_main_context_new();
    g_main_context_push_thread_default(context);
    fn();
    while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

}  // namespace qx::platform::https
