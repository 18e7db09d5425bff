// SPDX-License-Identifier: Apache-2.0
// The distributed signal's bus through GDBus.
#include "platform/bus/session_bus.h"

#include <gio/gio.h>

namespace qx::platform::bus {

namespace {

// Carries a signal made of one string and a string-to-string map over a message bus. Callers hold
// an opaque Connection that is really a GDBusConnection, cast back here. On the way out, emit
// packs its arguments with toVariant; on the way in, onSignal accepts the same (sa{ss}) form,
// unpacks it and calls the Handler that subscribe put on the heap.
GDBusConnection *gdbus(Connection *c) { return reinterpret_cast<GDBusConnection *>(c); }

// g_variant_new ends the builder, so it needs no clearing. The result is a floating reference,
// which the emitting call takes over. Object "doc" with page=2 becomes ('doc', {'page': '2'}).
GVariant *toVariant(const std::string &object, const DistributedUserInfo &info) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
    for (const auto &[k, v] : info) g_variant_builder_add(&b, "{ss}", k.c_str(), v.c_str());
    return g_variant_new("(sa{ss})", object.c_str(), &b);
}

void onSignal(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *, GVariant *parameters,
              gpointer data) {
    // g_variant_get needs a matching type, and a sender may have used another.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{ss})"))) return;
    const gchar *object = nullptr;
    GVariantIter *iter = nullptr;
    // The & borrows the strings from parameters; the iterator is allocated and must be freed.
    g_variant_get(parameters, "(&sa{ss})", &object, &iter);
    DistributedUserInfo info;
    const gchar *k, *v;
    while (g_variant_iter_next(iter, "{&s&s}", &k, &v)) info[k] = v;
    g_variant_iter_free(iter);
    (*static_cast<Handler *>(data))(object, info);
}

void releaseHandler(gpointer data) { delete static_cast<Handler *>(data); }

}  // namespace

Connection *connect(const std::string &address, std::string &error) {
    GError *e = nullptr;
    GDBusConnection *c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &e);
    if (c) {
        // With this on, GIO would end the process when the bus goes away.
        g_dbus_connection_set_exit_on_close(c, FALSE);
    } else {
        error = e ? e->message : "";
        g_clear_error(&e);
    }
    return reinterpret_cast<Connection *>(c);
}

bool isClosed(Connection *c) { return g_dbus_connection_is_closed(gdbus(c)); }

// The subscription owns the heap copy of the handler until GDBus calls releaseHandler.
unsigned subscribe(Connection *c, const char *interface, const char *member, const char *path, Handler handler) {
    // GDBus calls onSignal on the thread-default context of this thread.
    return g_dbus_connection_signal_subscribe(gdbus(c), nullptr, interface, member, path, nullptr,
                                              G_DBUS_SIGNAL_FLAGS_NONE, onSignal, new Handler(std::move(handler)),
                                              releaseHandler);
}

void unsubscribe(Connection *c, unsigned id) { g_dbus_connection_signal_unsubscribe(gdbus(c), id); }

// The bus handles one connection's messages in order, so the reply shows that earlier ones, such
// as a match rule from subscribe, were handled. Without a reply it gives up after 5000 ms.
void roundTrip(Connection *c) {
    GVariant *r = g_dbus_connection_call_sync(gdbus(c), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
}

bool emit(Connection *c, const char *path, const char *interface, const char *member, const std::string &object,
          const DistributedUserInfo &userInfo, std::string &error) {
    GError *e = nullptr;
    if (!g_dbus_connection_emit_signal(gdbus(c), nullptr, path, interface, member, toVariant(object, userInfo), &e)) {
        error = e ? e->message : "";
        g_clear_error(&e);
        return false;
    }
    // Out on the wire before returning: a process that posts and exits must
    // not lose the signal.
    g_dbus_connection_flush_sync(gdbus(c), nullptr, nullptr);
    return true;
}

}  // namespace qx::platform::bus
