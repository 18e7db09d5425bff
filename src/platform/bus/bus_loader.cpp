// SPDX-License-Identifier: Apache-2.0
// The library's side of the GDBus back-end: opens its module on first use.
// Without the module there is no bus connection.
#include "platform/bus/session_bus.h"
#include "platform/module/module.h"

namespace qx::platform::bus {

namespace {
const BusModule *module() {
    static const BusModule *m = module::table<BusModule>("session-bus");
    return m;
}
}  // namespace

Connection *connect(const std::string &address, std::string &error) {
    if (const BusModule *m = module()) return m->connect(address, error);
    error = "the session-bus module is missing";
    return nullptr;
}

// Only a connection the module made ever reaches the rest.
bool isClosed(Connection *c) { return module()->isClosed(c); }
unsigned subscribe(Connection *c, const char *interface, const char *member, const char *path, Handler handler) {
    return module()->subscribe(c, interface, member, path, std::move(handler));
}
void unsubscribe(Connection *c, unsigned id) { module()->unsubscribe(c, id); }
void roundTrip(Connection *c) { module()->roundTrip(c); }
bool emit(Connection *c, const char *path, const char *interface, const char *member, const std::string &object,
          const DistributedUserInfo &userInfo, std::string &error) {
    return module()->emit(c, path, interface, member, object, userInfo, error);
}

}  // namespace qx::platform::bus
