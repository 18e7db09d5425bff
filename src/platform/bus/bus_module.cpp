// SPDX-License-Identifier: Apache-2.0
// The module's side of the GDBus back-end.
#include "platform/bus/session_bus.h"
#include "platform/module/client.h"

namespace b = qx::platform::bus;

QXNET_MODULE(b::BusModule, {&b::connect, &b::isClosed, &b::subscribe, &b::unsubscribe, &b::roundTrip, &b::emit})
