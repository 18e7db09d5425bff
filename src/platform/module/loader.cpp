// SPDX-License-Identifier: Apache-2.0
// Opens back-end modules (module.h) and hands them the library's Host.
#include "platform/module/module.h"

#include "foundation/log.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <map>
#include <mutex>
#include <unistd.h>

#if !defined(QXNET_MODULE_INSTALL_DIR) || !defined(QXNET_MODULE_FOLDER)
#error "QXNET_MODULE_INSTALL_DIR and QXNET_MODULE_FOLDER: where the modules are installed"
#endif

namespace qx::module {
namespace {

// Filled by position, so the order must follow the fields of Host in module.h. Neighbours of one
// signature, such as requested and stopped, could be swapped without a compile error. Modules keep
// the pointer they are handed, so this must outlive them.
const Host kHost = {
    sizeof(Host),
    &log::enabled,
    &log::msg,
    &log::str,
    &log::num,
    &log::obj,
    &log::dump,
    &log::secret,
    &log::err,
    &log::maskDocument,
    &log::isSecretElement,
    &cancel::nowMs,
    &cancel::requested,
    &cancel::wakeFd,
    &cancel::stopped,
    &cancel::waitFor,
    &cancel::sleepMs,
    &cancel::enterRelease,
    &cancel::leaveRelease,
};

// The outcome of one attempt: a table with an empty error, or a null table with the reason.
struct Opened {
    const void *table = nullptr;
    std::string error;
};

// Guards gOpened and is held while a module loads, so code that runs during loading must not call
// open() or error().
std::mutex gLock;
std::map<std::string, Opened, std::less<>> gOpened;

// The folder of the program or shared library this code is part of.
std::string ownFolder() {
    Dl_info info{};
    link_map *map = nullptr;
    std::string path;
    // The link map's name is empty for the main program, so a statically linked copy of this code
    // falls back to /proc/self/exe.
    if (dladdr1(reinterpret_cast<void *>(&ownFolder), &info, reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP) &&
        map && map->l_name && *map->l_name) {
        path = map->l_name;
    } else {
        char exe[PATH_MAX];
        // readlink adds no terminator: the length comes from n.
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n > 0) path.assign(exe, size_t(n));
    }
    const auto slash = path.rfind('/');
    // "/opt/app/bin/tool" gives "/opt/app/bin"; an empty result makes load() skip the neighbouring
    // folder.
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// dlopen of the first place that has the file; the reasons of every place
// tried when none has it.
void *load(const std::string &file, std::string &why) {
    std::string tried;
    auto attempt = [&](const std::string &path) -> void * {
        // RTLD_NOW makes an unresolved symbol fail here, not in a later call. RTLD_LOCAL keeps the
        // module's forwarding copies of qx::log and qx::cancel from serving other libraries'
        // lookups.
        if (void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
        const char *e = dlerror();
        tried.append(tried.empty() ? "" : "; ").append(e ? e : path);
        return nullptr;
    };
    // When set, this folder is the only one tried.
    if (const char *dir = std::getenv("QXNET_MODULE_DIR"); dir && *dir) {
        if (void *h = attempt(std::string(dir) + "/" + file)) return h;
    } else {
        // Beside this library or program first (a build tree, a moved
        // installation), then where it was installed.
        const std::string own = ownFolder();
        if (!own.empty())
            if (void *h = attempt(own + "/" QXNET_MODULE_FOLDER "/" + file)) return h;
        if (own != QXNET_MODULE_INSTALL_DIR)
            if (void *h = attempt(QXNET_MODULE_INSTALL_DIR "/" + file)) return h;
    }
    why = tried;
    return nullptr;
}

Opened openNow(const char *name, std::size_t tableSize) {
    Opened out;
    const std::string file = fileName(name);
    void *handle = load(file, out.error);
    if (handle) {
        auto entry = reinterpret_cast<Entry>(dlsym(handle, kEntryName));
        if (!entry)
            out.error = file + " is not a qxnet back-end module";
        else if (!(out.table = entry(&kHost, tableSize)))
            out.error = file + " was built for another version of libqxnet";
        // Never closed: the back-end's objects and callbacks live on.
    }
    if (!out.table) {
        std::fprintf(stderr, "qxnet: the %s back-end cannot be loaded: %s (set QXNET_MODULE_DIR to the folder of %s)\n",
                     name, out.error.c_str(), file.c_str());
        log::str("module", out.error);
    }
    return out;
}

}  // namespace

std::string fileName(std::string_view name) { return std::string("qxnet-").append(name).append(".so"); }

// Failures are remembered too: a module that did not open is not tried again, even if
// QXNET_MODULE_DIR changes, and its message is printed once. The table size counts only in the
// call that opens the module.
const void *open(const char *name, std::size_t tableSize) {
    std::lock_guard lock(gLock);
    auto it = gOpened.find(std::string_view(name));
    if (it == gOpened.end()) it = gOpened.emplace(name, openNow(name, tableSize)).first;
    return it->second.table;
}

std::string error(const char *name) {
    std::lock_guard lock(gLock);
    auto it = gOpened.find(std::string_view(name));
    return it == gOpened.end() ? std::string() : it->second.error;
}

}  // namespace qx::module
