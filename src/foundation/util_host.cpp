// SPDX-License-Identifier: Apache-2.0
// Host identity, application name and the demo-mode switch.
#include <qxnet/status.h>
#include <qxnet/util.h>

#include "foundation/internal.h"
#include "foundation/utf.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// Guards both names below, so a reader does not see one half of a change.
std::mutex gAppNameLock;
std::string gAppName, gAppLocalizedName;

// The machine name as /bin/hostname prints it (the node name and its line
// end), without starting a process: the program's presence is checked once,
// the node name on every call (one uname). The UTF-16 form is kept until the
// node name changes.
struct MachineName {
    std::mutex lock;
    std::string node;
    std::u16string units;
    // Evaluated when the cache is built, at the first z_getMachineName call.
    bool viaProgram = access("/bin/hostname", X_OK) == 0;
};

// The login name of the effective user, looked up once per user ID.
struct UserName {
    std::mutex lock;
    // Stands for "no lookup yet", so the first call does one.
    uid_t uid = uid_t(-1);
    std::string name;
};

// Empty when both system calls fail. The spare last byte of host stays zero, so a cut name is
// still terminated.
std::string nodeName() {
    utsname u{};
    if (uname(&u) == 0) return u.nodename;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) return host;
    return {};
}

// Takes size in bytes and copies whole units only: 7 bytes hold 3. It adds no terminator; the
// caller has zeroed the buffer beforehand.
void storeUnits(const std::u16string &units, uint16_t *out, size_t size) {
    size_t n = std::min(units.size(), size / 2);
    std::memcpy(out, units.data(), n * 2);
}

}  // namespace

extern "C" {

intptr_t gDemo = 0;

bool isDemoMode(void) { return gDemo != 0; }

int32_t z_getUserName(uint16_t *out, size_t size) {
    if (!out) return kStatusArgErr;
    std::memset(out, 0, size);
    static UserName cache;
    std::string name;
    {
        std::lock_guard lock(cache.lock);
        uid_t uid = geteuid();
        if (uid != cache.uid) {
            const char *found = nullptr;
            passwd pw{}, *res = nullptr;
            char buf[1024];
            // The account database comes first, then LOGNAME, then USER. The name may point into
            // buf, so it is copied into the cache before buf goes out of scope.
            if (getpwuid_r(uid, &pw, buf, sizeof buf, &res) == 0 && res) found = res->pw_name;
            if (!found) found = std::getenv("LOGNAME");
            if (!found) found = std::getenv("USER");
            cache.name = found ? found : "";
            // Set even when no name was found, so a failed lookup is not repeated for the same
            // user. The caller then gets status 0 and a zeroed buffer.
            cache.uid = uid;
        }
        name = cache.name;
    }
    if (!name.empty()) makeUnicode(name.c_str(), out, size);
    return 0;
}

int32_t z_getMachineName(uint16_t *out, size_t size) {
    if (!out) return kStatusArgErr;
    std::memset(out, 0, size);
    static MachineName cache;
    std::string node = nodeName();
    std::lock_guard lock(cache.lock);
    if (node != cache.node || cache.units.empty()) {
        std::string text = node;
        if (cache.viaProgram && !text.empty()) text += '\n';
        // A failed conversion can leave partial units, so they are dropped. Empty units also make
        // the next call try again.
        if (!qx::utf::toUtf16(text, cache.units)) cache.units.clear();
        cache.node = node;
    }
    storeUnits(cache.units, out, size);
    return 0;
}

uint32_t getSysVersion(void) {
    utsname u{};
    if (uname(&u) != 0) return 0;
    unsigned major, minor, maint;
    if (std::sscanf(u.release, "%u.%u.%u", &major, &minor, &maint) != 3) return 0;
    // Each part below 100 is stored as two decimal digits, four bits each: "5.15.3" gives 0x51503.
    // A release without three numbers gives 0.
    return ((major / 10) << 20) | ((major % 10) << 16) | ((minor / 10) << 12) | ((minor % 10) << 8) |
           ((maint / 10) << 4) | (maint % 10);
}

// Null clears a name; with both empty, getAppName falls back to the name the program was started
// under.
void qxnet_set_app_name(const char *name, const char *localizedName) {
    std::lock_guard lock(gAppNameLock);
    gAppName = name ? name : "";
    gAppLocalizedName = localizedName ? localizedName : "";
}

bool getAppName(char *out, size_t size, bool asLengthPrefixed, bool preferLocalized) {
    if (!out || size == 0) return false;
    std::string name;
    {
        std::lock_guard lock(gAppNameLock);
        name = (preferLocalized && !gAppLocalizedName.empty()) ? gAppLocalizedName : gAppName;
    }
    if (name.empty()) name = program_invocation_short_name ? program_invocation_short_name : "";
    if (name.empty()) return false;
    if (asLengthPrefixed) {
        size_t n = name.size();
        // The length byte takes one place and can count to 255 at most. This form has no NUL, so
        // readers must go by the length.
        if (n > size - 1) n = size - 1;
        if (n > 255) n = 255;
        out[0] = char(uint8_t(n));
        std::memcpy(out + 1, name.data(), n);
    } else {
        size_t n = name.size();
        if (n > size - 1) n = size - 1;
        std::memcpy(out, name.data(), n);
        out[n] = 0;
    }
    return true;
}

}  // extern "C"
