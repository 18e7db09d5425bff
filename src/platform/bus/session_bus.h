// SPDX-License-Identifier: Apache-2.0
// The message bus under the distributed signal: GDBus (GIO), a module
// opened when a process first uses the bus (platform/module/module.h), so a
// process that never does loads no GIO. Without the module there is no bus
// and delivery stays in the process.
#pragma once

#include <qxnet/ui.hpp>

#include <functional>
#include <string>

namespace qx::platform::bus {

struct Connection;  // the back-end's own

using Handler = std::function<void(const std::string &object, const DistributedUserInfo &userInfo)>;

// A connection to the message bus at `address`; null, with the reason in
// `error`, when there is none.
Connection *connect(const std::string &address, std::string &error);
bool isClosed(Connection *connection);
// Calls `handler` on the calling thread's default main context for every
// signal `interface`.`member` on `path` of the form (s, a{ss}); 0 on failure.
unsigned subscribe(Connection *connection, const char *interface, const char *member, const char *path,
                   Handler handler);
void unsubscribe(Connection *connection, unsigned id);
// One round trip: the bus has seen everything sent before it returns.
void roundTrip(Connection *connection);
// Emits the signal and flushes it onto the wire; false, with the reason.
bool emit(Connection *connection, const char *path, const char *interface, const char *member,
          const std::string &object, const DistributedUserInfo &userInfo, std::string &error);

// The module's table.
struct BusModule {
    Connection *(*connect)(const std::string &address, std::string &error);
    bool (*isClosed)(Connection *connection);
    unsigned (*subscribe)(Connection *connection, const char *interface, const char *member, const char *path,
                          Handler handler);
    void (*unsubscribe)(Connection *connection, unsigned id);
    void (*roundTrip)(Connection *connection);
    bool (*emit)(Connection *connection, const char *path, const char *interface, const char *member,
                 const std::string &object, const DistributedUserInfo &userInfo, std::string &error);
};

}  // namespace qx::platform::bus
