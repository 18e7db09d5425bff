// The distributed signal: a D-Bus signal on the session bus, reaching the
// observers of every process on it, or an in-process delivery when there is
// no bus. Either way an observer is called on the main context of the thread
// that registered it.
#include <qxnet/ui.hpp>

#include "foundation/log.h"

#include <qxnet/status.h>

#include <gio/gio.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace qx {
namespace {

constexpr const char *kPath = "/org/qxnet/Distributed";
constexpr const char *kInterface = "org.qxnet.Distributed";

struct Observer {
    std::string object;  // empty: any
    DistributedObserver call;
    GMainContext *context;  // the registering thread's
    guint subscription = 0;  // on the bus, else 0
    std::atomic<bool> removed{false};  // signals still queued for it are dropped
    ~Observer() { g_main_context_unref(context); }
};

struct Event {
    std::shared_ptr<Observer> observer;
    std::string object;
    DistributedUserInfo userInfo;
};

std::mutex gLock;
std::map<uint64_t, std::shared_ptr<Observer>> gObservers;
uint64_t gNextToken = 1;
std::atomic<DistributedTransport> gTransport{DistributedTransport::Auto};
GDBusConnection *gBus = nullptr;
bool gBusTried = false;

// The session bus's address, without ever starting one: the environment's,
// else the user's runtime bus socket.
std::string sessionBusAddress() {
    if (const char *a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return a;
    if (const char *dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) {
        std::string path = std::string(dir) + "/bus";
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + path;
    }
    return {};
}

// The bus connection, made on first use; null for in-process delivery.
// Called with gLock held.
GDBusConnection *bus() {
    if (gTransport.load() == DistributedTransport::InProcess) return nullptr;
    if (!gBusTried) {
        gBusTried = true;
        std::string address = sessionBusAddress();
        if (!address.empty()) {
            GError *error = nullptr;
            gBus = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            if (gBus) {
                g_dbus_connection_set_exit_on_close(gBus, FALSE);
            } else {
                log::str("no session bus, in-process delivery", error ? error->message : "");
                g_clear_error(&error);
            }
        }
    }
    return gBus && !g_dbus_connection_is_closed(gBus) ? gBus : nullptr;
}

void deliver(const Observer &o, const std::string &object, const DistributedUserInfo &info) {
    if (!o.removed && (o.object.empty() || o.object == object)) o.call(object, info);
}

GVariant *toVariant(const std::string &object, const DistributedUserInfo &info) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
    for (const auto &[k, v] : info) g_variant_builder_add(&b, "{ss}", k.c_str(), v.c_str());
    return g_variant_new("(sa{ss})", object.c_str(), &b);
}

void onSignal(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *, GVariant *parameters,
              gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{ss})"))) return;
    const gchar *object = nullptr;
    GVariantIter *iter = nullptr;
    g_variant_get(parameters, "(&sa{ss})", &object, &iter);
    DistributedUserInfo info;
    const gchar *k, *v;
    while (g_variant_iter_next(iter, "{&s&s}", &k, &v)) info[k] = v;
    g_variant_iter_free(iter);
    deliver(**static_cast<std::shared_ptr<Observer> *>(data), object, info);
}

void releaseObserver(gpointer data) { delete static_cast<std::shared_ptr<Observer> *>(data); }

gboolean runEvent(gpointer data) {
    // The event was made under gLock: taking it here orders its reading
    // after its making in a way ThreadSanitizer sees (GLib's own locking it
    // does not). Not held while delivering: an observer may post.
    { std::lock_guard lock(gLock); }
    auto *e = static_cast<Event *>(data);
    deliver(*e->observer, e->object, e->userInfo);
    return G_SOURCE_REMOVE;
}

void releaseEvent(gpointer data) { delete static_cast<Event *>(data); }

// Queues the signal on the observer's context (never runs it on the
// posting thread, even when that thread could take the context).
void queueLocal(const std::shared_ptr<Observer> &o, const std::string &object, const DistributedUserInfo &info) {
    GSource *s = g_idle_source_new();
    g_source_set_priority(s, G_PRIORITY_DEFAULT);
    g_source_set_callback(s, runEvent, new Event{o, object, info}, releaseEvent);
    g_source_attach(s, o->context);
    g_source_unref(s);
}

}  // namespace

void setDistributedTransport(DistributedTransport transport) { gTransport = transport; }

bool distributedUsesSessionBus() {
    std::lock_guard lock(gLock);
    return bus() != nullptr;
}

int32_t addDistributedObserver(DistributedObserver observer, const std::string &object, uint64_t *token) {
    log::Scope scope("addDistributedObserver");
    if (!observer) return kStatusParamErr;
    auto o = std::make_shared<Observer>();
    o->object = object;
    o->call = std::move(observer);
    o->context = g_main_context_ref_thread_default();
    std::lock_guard lock(gLock);
    if (GDBusConnection *c = bus()) {
        // GDBus calls onSignal on the thread-default context of this thread.
        o->subscription = g_dbus_connection_signal_subscribe(c, nullptr, kInterface, kTMLXDistributedName, kPath,
                                                             nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal,
                                                             new std::shared_ptr<Observer>(o), releaseObserver);
        // One round trip: the bus has the match rule when this returns, so
        // a signal another process posts from now on reaches the observer.
        GVariant *r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (r) g_variant_unref(r);
    }
    uint64_t t = gNextToken++;
    gObservers[t] = std::move(o);
    if (token) *token = t;
    return 0;
}

void removeDistributedObserver(uint64_t token) {
    std::lock_guard lock(gLock);
    auto it = gObservers.find(token);
    if (it == gObservers.end()) return;
    it->second->removed = true;
    if (it->second->subscription && gBus) g_dbus_connection_signal_unsubscribe(gBus, it->second->subscription);
    gObservers.erase(it);
}

int32_t postDistributedNotify(const std::string &object, const DistributedUserInfo &userInfo, bool) {
    log::Scope scope("postDistributedNotify");
    log::str("object", object);
    std::lock_guard lock(gLock);
    bool sent = false;
    if (GDBusConnection *c = bus()) {
        GError *error = nullptr;
        sent = g_dbus_connection_emit_signal(c, nullptr, kPath, kInterface, kTMLXDistributedName,
                                             toVariant(object, userInfo), &error);
        if (!sent) {
            log::str("err of g_dbus_connection_emit_signal", error ? error->message : "");
            g_clear_error(&error);
        } else {
            // Out on the wire before returning: a process that posts and
            // exits must not lose the signal.
            g_dbus_connection_flush_sync(c, nullptr, nullptr);
        }
    }
    // Observers off the bus, and all of them when the bus failed, get it here.
    for (const auto &[t, o] : gObservers)
        if (!sent || !o->subscription) queueLocal(o, object, userInfo);
    return 0;
}

}  // namespace qx
