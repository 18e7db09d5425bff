// SPDX-License-Identifier: Apache-2.0
// Back-end modules: the back-ends that bring in heavy libraries (libnm,
// libsecret, libcurl) are built as small shared modules and opened on first
// use, so that a command which never needs them never loads those libraries.
// The library's callers see no difference.
//
// A facility with a module has
//   - a table of its entry points (a struct of plain function pointers),
//   - on the module's side, QXNET_MODULE(Table, {...}) (client.h) in one file,
//   - on the library's side, table<Table>("name") in the functions that
//     forward to it, with a fallback for a module that cannot be opened,
//   - in its sources.cmake, qxnet_add_module(name ...) (module.cmake).
//
// Module "name" is the file qxnet-name.so, looked for in $QXNET_MODULE_DIR
// when set; else in the folder qxnet<major> beside the program or shared
// library that holds this code (the build tree puts the modules beside its
// programs), then in the folder it was installed in (<libdir>/qxnet<major>).
// A module is opened once and kept for the life of the process.
#pragma once

#include "foundation/cancel.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qx::module {

// What a module uses of the library, handed to it when it is opened: the
// debug log and the process-wide cancel, which must stay one per process.
struct Host {
    uint32_t size;  // sizeof(Host) of the library that opened the module
    bool (*logEnabled)();
    void (*logMsg)(std::string_view text);
    void (*logStr)(std::string_view label, std::string_view value);
    void (*logNum)(std::string_view label, long long value);
    void (*logObj)(std::string_view label, std::string_view description);
    void (*logDump)(std::string_view label, const void *bytes, std::size_t count);
    void (*logSecret)(std::string_view label, std::string_view value);
    void (*logErr)(std::string_view name, int32_t status);
    std::string (*maskDocument)(std::string_view document);
    bool (*isSecretElement)(std::string_view name);
    uint64_t (*nowMs)();
    bool (*cancelRequested)();
    int (*wakeFd)();
    bool (*stopped)();
    cancel::Wait (*waitFor)(pollfd *fds, nfds_t count, cancel::Deadline deadline);
    qxStatus (*sleepMs)(uint32_t ms);
    void (*releaseEnter)();
    void (*releaseLeave)();
};

// The module's one exported function: its table, or null when the module was
// built for another library (a Host or table of another size).
using Entry = const void *(*)(const Host *host, std::size_t tableSize);
inline constexpr const char *kEntryName = "qxnet_module_entry";

// The table of module `name`, opened on first use; null when it cannot be
// opened, after one line on stderr (and in the debug log) that says why.
const void *open(const char *name, std::size_t tableSize);

template <class Table>
const Table *table(const char *name) {
    return static_cast<const Table *>(open(name, sizeof(Table)));
}

// Why module `name` could not be opened; empty when it was, or was not tried.
std::string error(const char *name);

// The file name of module `name` ("qxnet-name.so").
std::string fileName(std::string_view name);

}  // namespace qx::module
