// SPDX-License-Identifier: Apache-2.0
// The distributed signal: a D-Bus signal on the session bus, reaching the
// observers of every process on it, or an in-process delivery when there is
// no bus. Either way an observer is called on the main context of the thread
// that registered it.
#include <qxnet/ui.hpp>

#include "foundation/log.h"
#include "platform/bus/session_bus.h"

#include <qxnet/status.h>

#include <glib.h>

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
    unsigned subscription = 0;  // on the bus, else 0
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
platform::bus::Connection *gBus = nullptr;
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
platform::bus::Connection *bus() {
    if (gTransport.load() == DistributedTransport::InProcess) return nullptr;
    if (!gBusTried) {
        gBusTried = true;
        std::string address = sessionBusAddress();
        if (!address.empty()) {
            std::string error;
            gBus = platform::bus::connect(address, error);
            if (!gBus) log::str("no session bus, in-process delivery", error);
        }
    }
    return gBus && !platform::bus::isClosed(gBus) ? gBus : nullptr;
}

void deliver(const Observer &o, const std::string &object, const DistributedUserInfo &info) {
    if (!o.removed && (o.object.empty() || o.object == object)) o.call(object, info);
}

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
    if (platform::bus::Connection *c = bus()) {
        // Called on the thread-default context of this thread.
        o->subscription = platform::bus::subscribe(
            c, kInterface, kTMLXDistributedName, kPath,
            [o](const std::string &object, const DistributedUserInfo &info) { deliver(*o, object, info); });
        // One round trip: the bus has the match rule when this returns, so
        // a signal another process posts from now on reaches the observer.
        platform::bus::roundTrip(c);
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
    if (it->second->subscription && gBus) platform::bus::unsubscribe(gBus, it->second->subscription);
    gObservers.erase(it);
}

int32_t postDistributedNotify(const std::string &object, const DistributedUserInfo &userInfo, bool) {
    log::Scope scope("postDistributedNotify");
    log::str("object", object);
    std::lock_guard lock(gLock);
    bool sent = false;
    if (platform::bus::Connection *c = bus()) {
        std::string error;
        sent = platform::bus::emit(c, kPath, kInterface, kTMLXDistributedName, object, userInfo, error);
        if (!sent) log::str("err of g_dbus_connection_emit_signal", error);
    }
    // Observers off the bus, and all of them when the bus failed, get it here.
    for (const auto &[t, o] : gObservers)
        if (!sent || !o->subscription) queueLocal(o, object, userInfo);
    return 0;
}

}  // namespace qx
