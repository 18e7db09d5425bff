// SPDX-License-Identifier: Apache-2.0
// Wi-Fi passwords that are not network-manager connection secrets, in the
// user's Secret Service (GNOME Keyring, KWallet) through libsecret: one item
// per SSID under a schema of our own.
//
// QXNET_SECRET_BACKEND=none turns the store off. Without a session bus (no
// DBUS_SESSION_BUS_ADDRESS and no $XDG_RUNTIME_DIR/bus) there is no store:
// nothing here may start a bus of its own.
#include "foundation/log.h"
#include "platform/wifi/wifi_backend.h"

#include <libsecret/secret.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace qx::wifi::secret {

namespace {

std::atomic<bool> gDisabled{false};

const SecretSchema *schema() {
    static const SecretSchema s = {"org.qxnet.WifiPassword",
                                   SECRET_SCHEMA_NONE,
                                   {{"ssid", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

bool usable() {
    if (gDisabled) return false;
    const char *want = std::getenv("QXNET_SECRET_BACKEND");
    if (want && std::strcmp(want, "none") == 0) return false;
    const char *addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (addr && *addr) return true;
    const char *run = std::getenv("XDG_RUNTIME_DIR");
    if (!run || !*run) return false;
    return access((std::string(run) + "/bus").c_str(), F_OK) == 0;
}

// SSIDs are bytes; attributes are UTF-8 text: store a hex form of invalid
// ones so that every SSID has exactly one item.
std::string attribute(const std::string &ssid) {
    if (g_utf8_validate(ssid.data(), gssize(ssid.size()), nullptr)) return ssid;
    static const char *hex = "0123456789ABCDEF";
    std::string out = "hex:";
    for (unsigned char c : ssid) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// Drops libsecret's shared service after each operation, so that every
// operation opens its own Secret Service session and nothing outlives it.
struct Disconnect {
    ~Disconnect() { secret_service_disconnect(); }
};

void report(const char *what, GError *error) {
    if (!error) return;
    log::obj(what, error->message);
    g_error_free(error);
}

}  // namespace

void disable(bool off) { gDisabled = off; }

std::optional<std::string> lookup(const std::string &ssid) {
    if (!usable() || ssid.empty()) return std::nullopt;
    const std::string a = attribute(ssid);
    Disconnect after;
    GError *error = nullptr;
    gchar *pw = secret_password_lookup_sync(schema(), nullptr, &error, "ssid", a.c_str(), nullptr);
    report("secret lookup", error);
    if (!pw) return std::nullopt;
    std::string out(pw);
    secret_password_free(pw);
    return out;
}

bool store(const std::string &ssid, const std::string &password) {
    if (!usable() || ssid.empty()) return false;
    const std::string a = attribute(ssid);
    const std::string label = "Wi-Fi password for " + a;
    Disconnect after;
    GError *error = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(),
                                             nullptr, &error, "ssid", a.c_str(), nullptr);
    report("secret store", error);
    return ok;
}

bool remove(const std::string &ssid) {
    if (!usable() || ssid.empty()) return false;
    const std::string a = attribute(ssid);
    Disconnect after;
    GError *error = nullptr;
    gboolean ok = secret_password_clear_sync(schema(), nullptr, &error, "ssid", a.c_str(), nullptr);
    report("secret clear", error);
    return ok;
}

}  // namespace qx::wifi::secret
