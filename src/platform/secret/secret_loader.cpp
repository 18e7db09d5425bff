// SPDX-License-Identifier: Apache-2.0
// The library's side of the secret store: opens its module on first use.
// Without the module there is no store (nothing found, nothing kept).
#include "platform/module/module.h"
#include "platform/secret/secret_module.h"

#include <atomic>

namespace qx::wifi::secret {

namespace {

std::atomic<bool> gDisabled{false};

// The switch is kept here, so that a call it turns away opens nothing.
const SecretModule *use() {
    if (gDisabled) return nullptr;
    static const SecretModule *module = module::table<SecretModule>("secret");
    return module;
}

}  // namespace

std::optional<std::string> lookup(const std::string &ssid) {
    const SecretModule *m = use();
    return m ? m->lookup(ssid) : std::nullopt;
}

bool store(const std::string &ssid, const std::string &password) {
    const SecretModule *m = use();
    return m && m->store(ssid, password);
}

bool remove(const std::string &ssid) {
    const SecretModule *m = use();
    return m && m->remove(ssid);
}

void disable(bool off) { gDisabled = off; }

}  // namespace qx::wifi::secret
