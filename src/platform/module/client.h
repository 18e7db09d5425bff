// SPDX-License-Identifier: Apache-2.0
// The module's side of a back-end module (module.h): QXNET_MODULE names the
// facility's table and its entry points; client.cpp, linked into every
// module, forwards the module's debug log and cancel calls to the library
// that opened it.
#pragma once

#include "platform/module/module.h"

namespace qx::module {
// Keeps the library's Host for this module; false when it is not this
// build's.
bool attach(const Host *host);
}  // namespace qx::module

#define QXNET_MODULE(Table, ...)                                                                          \
    extern "C" __attribute__((visibility("default"))) const void *qxnet_module_entry(                      \
        const qx::module::Host *host, std::size_t tableSize) {                                             \
        if (tableSize != sizeof(Table) || !qx::module::attach(host)) return nullptr;                        \
        static const Table table = __VA_ARGS__;                                                            \
        return &table;                                                                                      \
    }
