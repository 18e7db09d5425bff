// SPDX-License-Identifier: Apache-2.0
// The notification centre and the per-thread notification queues.
#include <qxnet/ui.hpp>

#include "foundation/log.h"

#include <glib.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

namespace qx {
namespace {

// One registration. In post an empty name matches every notification name and a null object every
// sender.
struct Entry {
    NotificationCenter::Token token;
    std::string name;
    // Compared by address and not dereferenced here, so the sender's type doesn't matter.
    const void *object;
    NotificationCenter::Observer observer;
};

// Guards gObservers and gNextToken. It is not recursive, so no observer may be called while it is
// held.
std::mutex gObserversLock;
std::vector<Entry> gObservers;
NotificationCenter::Token gNextToken = 1;

// The queue of one thread on one main context. Shared with the idle source
// that drains it, so a thread may end while its notifications wait.
struct Queue {
    // The queue owns one reference to the context, dropped in the destructor.
    GMainContext *context;
    std::mutex lock;
    std::deque<Notification> items;
    // True while an idle source is attached that has yet to take the items, so one source serves
    // many posts. Guarded by `lock`, like the items.
    bool scheduled = false;

    // Takes over the caller's reference instead of adding one.
    explicit Queue(GMainContext *c) : context(c) {}
    ~Queue() { g_main_context_unref(context); }
};

thread_local std::shared_ptr<Queue> tQueue;

// A thread can change its default context, so the cached queue is used only while the context is
// the same. Otherwise a new queue replaces it, and the old one lives on through its idle source
// until its items are delivered.
std::shared_ptr<Queue> currentQueue() {
    GMainContext *context = g_main_context_ref_thread_default();
    if (tQueue && tQueue->context == context) {
        // The cached queue already holds a reference, so the one just obtained is surplus.
        g_main_context_unref(context);
        return tQueue;
    }
    tQueue = std::make_shared<Queue>(context);
    return tQueue;
}

// The user info is not part of the key: notifications that differ in it alone count as duplicates.
bool sameKey(const Notification &a, const Notification &b) { return a.name == b.name && a.object == b.object; }

// Takes all waiting items in one step and delivers them with the lock released, because an
// observer may post to this same queue and would otherwise deadlock.
gboolean drain(gpointer data) {
    auto &queue = *static_cast<std::shared_ptr<Queue> *>(data);
    std::deque<Notification> due;
    {
        std::lock_guard lock(queue->lock);
        due.swap(queue->items);
        // Cleared together with the swap, so a post made during delivery attaches a new source and
        // its item comes in a later pass.
        queue->scheduled = false;
    }
    for (const auto &n : due) NotificationCenter::defaultCenter().post(n);
    return G_SOURCE_REMOVE;
}

// GLib calls this when the source is destroyed, whether or not drain ran, and so the queue
// reference is released in both cases.
void releaseQueue(gpointer data) { delete static_cast<std::shared_ptr<Queue> *>(data); }

}  // namespace

NotificationCenter &NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, const void *object, Observer observer) {
    std::lock_guard lock(gObserversLock);
    Token t = gNextToken++;
    gObservers.push_back({t, std::move(name), object, std::move(observer)});
    return t;
}

// An unknown token does nothing. A post that has already copied its observers may still call this
// one after the removal, so what it uses must outlast such a call.
void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(gObserversLock);
    std::erase_if(gObservers, [token](const Entry &e) { return e.token == token; });
}

// Calls the matching observers on the posting thread, in order of registration. They are copied
// first and called without the lock, so an observer may add or remove observers or post again;
// those changes take effect from the next post.
void NotificationCenter::post(const Notification &n) {
    std::vector<Observer> due;
    {
        std::lock_guard lock(gObserversLock);
        for (const auto &e : gObservers)
            if ((e.name.empty() || e.name == n.name) && (!e.object || e.object == n.object)) due.push_back(e.observer);
    }
    for (const auto &o : due) o(n);
}

// Delivers later, from the posting thread's default context, which must be iterated for that to
// happen. While an item waits, another with the same name and sender is dropped and 0 is still
// returned. If one sender posts communication errors 13007 and then 13008 before the drain,
// observers get 13007.
int32_t postNotify(Notification n) {
    log::Scope scope("postNotify");
    auto queue = currentQueue();
    std::lock_guard lock(queue->lock);
    if (std::any_of(queue->items.begin(), queue->items.end(), [&](const Notification &q) { return sameKey(q, n); }))
        return 0;
    queue->items.push_back(std::move(n));
    if (!queue->scheduled) {
        queue->scheduled = true;
        GSource *idle = g_idle_source_new();
        // Idle priority lets pending events of default priority go first, which gives repeated
        // posts time to merge.
        g_source_set_priority(idle, G_PRIORITY_DEFAULT_IDLE);
        // The source gets its own heap-held shared_ptr, which keeps the queue alive even if the
        // thread ends first.
        g_source_set_callback(idle, drain, new std::shared_ptr<Queue>(queue), releaseQueue);
        g_source_attach(idle, queue->context);
        g_source_unref(idle);
    }
    return 0;
}

// Delivers before returning, on the calling thread. A waiting item with the same key is removed
// first, so observers don't get the older one afterwards. That may leave the queue empty with its
// source still attached; drain then simply has nothing to post.
int32_t postNotifyNow(Notification n) {
    log::Scope scope("postNotifyNow");
    auto queue = currentQueue();
    {
        std::lock_guard lock(queue->lock);
        std::erase_if(queue->items, [&](const Notification &q) { return sameKey(q, n); });
    }
    // Outside the lock, since an observer may call postNotify on this thread.
    NotificationCenter::defaultCenter().post(n);
    return 0;
}

// ---- the setup-flow vocabulary ----

namespace {

// The helpers below choose between `idle`, queued and merged with duplicates, and `now`, delivered
// before the call returns.
int32_t idle(const char *name, const void *sender, UserInfo info = {}) {
    return postNotify(Notification{name, sender, std::move(info)});
}
int32_t now(const char *name, const void *sender, UserInfo info = {}) {
    return postNotifyNow(Notification{name, sender, std::move(info)});
}
// A value that is none is left out of the user info.
template <class T>
void put(UserInfo &info, const char *key, std::shared_ptr<T> object) {
    // Receivers must therefore be ready for a missing key, not for a null object.
    if (object) info[key] = std::move(object);
}

}  // namespace

int32_t postPrinterSelectedNotify(const void *sender, std::shared_ptr<Printer> printer, uint32_t go) {
    // Widened to int64_t, which holds the whole uint32_t range, so receivers must read the value
    // as that type.
    UserInfo info{{kGoKey, int64_t(go)}};
    put(info, kPrinterKey, std::move(printer));
    return idle(kTMLXPrinterSelectedNotification, sender, std::move(info));
}

int32_t postAPSelectedNotify(const void *sender, std::shared_ptr<AP> ap, bool isSetup, bool isAutoSetting,
                             bool setBSSID) {
    UserInfo info{{kIsSetupKey, isSetup}, {kIsAutoSettingKey, isAutoSetting}, {kIsSetBSSID, setBSSID}};
    put(info, kAPKey, std::move(ap));
    return idle(kTMLXAPSelectedNotification, sender, std::move(info));
}

int32_t postWEPKeyChangedNotify(const void *sender, std::shared_ptr<AP> ap) {
    UserInfo info;
    put(info, kAPKey, std::move(ap));
    return idle(kTMLXWEPKeyChangedNotification, sender, std::move(info));
}

int32_t postRetSelectPrinterNotify(const void *sender, uint32_t value) {
    return idle(kTMLXRetPrinterSelectNotification, sender, {{kKoushinKey, int64_t(value)}});
}

int32_t postCommunicationErrNotify(const void *sender, int32_t status) {
    return idle(kTMLXCommunicationErrNotification, sender, {{kErrorKey, int64_t(status)}});
}

int32_t postGoPCNICInfoNotify(const void *sender, std::shared_ptr<Printer> printer) {
    UserInfo info;
    put(info, kPrinterKey, std::move(printer));
    // Sent at once: observers have run by the time the caller continues.
    return now(kTMLXGoPCNICInfoNotification, sender, std::move(info));
}

int32_t postGoPrinterWirelessLANSetting(const void *sender) {
    return now(kTMLXGoPrinterWirelessLANSettingNotification, sender);
}

int32_t postSettingPrinterNotify(const void *sender) { return idle(kTMLXGoSettingPrinterNotification, sender); }

int32_t postConnectUSBCableNotify(const void *sender, bool mode) {
    return idle(kTMLXGoConnectUSBCableNotification, sender, {{kConnectUSBCableMode, mode}});
}

int32_t postWirelessSettingInfoNotify(const void *sender) {
    return idle(kTMLXGoWirelessSettingInfoNotification, sender);
}

int32_t postConfirmPrinterSettingNotify(const void *sender) {
    return idle(kTMLXGoConfirmPrinterSettingNotification, sender);
}

namespace {
// Both kinds of completion share one notification name and differ in kIsMSLaunchKey. As that is
// not part of the queue's key, a second completion from the same sender is dropped while the first
// is waiting.
int32_t setupComplete(const void *sender, std::shared_ptr<Printer> printer, bool msLaunch) {
    UserInfo info{{kIsDetectedKey, true}, {kIsMSLaunchKey, msLaunch}};
    put(info, kPrinterKey, std::move(printer));
    return idle(kTMLXSetupCompleteNotification, sender, std::move(info));
}
}  // namespace

int32_t postEasySetupCompleteNotify(const void *sender, std::shared_ptr<Printer> printer) {
    return setupComplete(sender, std::move(printer), true);
}

int32_t postSetupCompleteNotify(const void *sender, std::shared_ptr<Printer> printer) {
    return setupComplete(sender, std::move(printer), false);
}

}  // namespace qx
