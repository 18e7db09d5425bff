// Host identity, application name and the demo-mode switch.
#include <qxnet/status.h>
#include <qxnet/util.h>

#include "foundation/internal.h"

#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

std::mutex gAppNameLock;
std::string gAppName, gAppLocalizedName;

// The whole standard output of /bin/hostname, or nothing when it cannot run.
bool runHostname(std::string &out) {
    static const char kPath[] = "/bin/hostname";
    if (access(kPath, X_OK) != 0) return false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    char *argv[] = {const_cast<char *>(kPath), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, kPath, &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    char buf[256];
    ssize_t n;
    out.clear();
    while ((n = read(fds[0], buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (out.size() < 4096) out.append(buf, size_t(n));
    }
    close(fds[0]);
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return !out.empty();
}

}  // namespace

extern "C" {

intptr_t gDemo = 0;

bool isDemoMode(void) { return gDemo != 0; }

int32_t z_getUserName(uint16_t *out, size_t size) {
    if (!out) return kStatusArgErr;
    std::memset(out, 0, size);
    const char *name = nullptr;
    passwd pw{}, *res = nullptr;
    char buf[1024];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res) name = res->pw_name;
    if (!name) name = std::getenv("LOGNAME");
    if (!name) name = std::getenv("USER");
    if (name) makeUnicode(name, out, size);
    return 0;
}

int32_t z_getMachineName(uint16_t *out, size_t size) {
    if (!out) return kStatusArgErr;
    std::memset(out, 0, size);
    std::string name;
    if (!runHostname(name)) {
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) == 0) name = host;
    }
    makeUnicode(name.c_str(), out, size);
    return 0;
}

uint32_t getSysVersion(void) {
    utsname u{};
    if (uname(&u) != 0) return 0;
    unsigned major, minor, maint;
    if (std::sscanf(u.release, "%u.%u.%u", &major, &minor, &maint) != 3) return 0;
    return ((major / 10) << 20) | ((major % 10) << 16) | ((minor / 10) << 12) | ((minor % 10) << 8) |
           ((maint / 10) << 4) | (maint % 10);
}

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
