// SPDX-License-Identifier: Apache-2.0
// The fallback join through the nmcli tool.
#include "foundation/cancel.h"
#include "foundation/log.h"
#include "platform/wifi/wifi_backend.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Joins a Wi-Fi network by running a command-line tool as a child process and taking its exit
// status as the answer. joinWithTool checks the arguments, locates the program, spawns it with its
// output discarded and feeds the password to its standard input. It then hands the child to reap,
// which polls until the child exits or the time limit or a cancel ends it; the caller is blocked
// for that whole time.
extern char **environ;

namespace qx::wifi {

namespace {

// A name with a slash is taken as a path and returned unchecked, so a bad one shows only when the
// spawn fails. Other names are sought in these fixed directories, in order and without PATH; empty
// means not found.
std::string findTool(const std::string &tool) {
    if (tool.find('/') != std::string::npos) return tool;
    for (const char *dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
        std::string path = std::string(dir) + tool;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

// Waits for the child until the deadline, the caller's cancel or the
// process-wide one; kills it then (with a short grace after a cancel).
bool reap(pid_t pid, std::chrono::steady_clock::time_point deadline, const std::atomic<bool> *stop) {
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (r < 0 && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline || (stop && stop->load()) || cancel::stopped()) break;
        cancel::sleepMs(20);
    }
    // From here the result is false, even if the child still exits with 0 during the grace period.
    kill(pid, SIGTERM);
    const auto grace = std::chrono::steady_clock::now() +
                       (cancel::requested() ? std::chrono::milliseconds(300) : std::chrono::milliseconds(2000));
    while (std::chrono::steady_clock::now() < grace) {
        if (waitpid(pid, &status, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    // Collects the killed child's status; without this wait it would stay a zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
}

}  // namespace

bool joinWithTool(const ToolJoin &how, const std::string &interface, const std::string &target,
                  const std::optional<std::string> &password) {
    log::Scope scope("joinWithTool");
    if (target.empty() || target.find('\0') != std::string::npos) return false;
    // The tool reads one line: a password with a line break cannot pass.
    if (password && password->find_first_of("\n\r", 0) != std::string::npos) return false;
    const std::string path = findTool(how.tool);
    if (path.empty()) {
        log::msg("joinWithTool: nmcli not found");
        return false;
    }
    // The tool takes whole seconds: 2500 ms becomes 2, and 400 ms would become 0, which tells
    // nmcli not to wait at all, hence the floor of 1.
    const auto seconds = std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(how.limit).count());
    std::vector<std::string> args = {path, "--wait", std::to_string(seconds)};
    // Makes the tool ask for the password on standard input, which keeps it out of the argument
    // list that other processes can read.
    if (password) args.push_back("--ask");
    for (const char *a : {"device", "wifi", "connect"}) args.push_back(a);
    args.push_back(target);
    if (!interface.empty()) {
        args.push_back("ifname");
        args.push_back(interface);
    }
    std::vector<char *> argv;
    // These pointers lead into the strings of args, so args must not change from here until the
    // spawn.
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Standard input is one end of a socket pair, so that a tool that exits
    // early cannot raise SIGPIPE in this process.
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The duplicates lose the close-on-exec flag while the originals keep it, so the child is left
    // with descriptors 0 to 2 only from this set.
    posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
    if (devnull >= 0) {
        posix_spawn_file_actions_adddup2(&fa, devnull, 1);
        posix_spawn_file_actions_adddup2(&fa, devnull, 2);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // A child inherits blocked and ignored signals; resetting both lets the SIGTERM from reap take
    // effect.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(sv[1]);
    if (devnull >= 0) close(devnull);
    if (rc != 0) {
        close(sv[0]);
        log::num("joinWithTool: spawn failed", rc);
        return false;
    }
    if (password) {
        std::string line = *password + "\n";
        size_t off = 0;
        while (off < line.size()) {
            ssize_t n = send(sv[0], line.data() + off, line.size() - off, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            off += size_t(n);
        }
        std::fill(line.begin(), line.end(), '\0');
    }
    // Gives the tool an end of input, so that one that asks for more, or asks when there is no
    // password, does not wait for it.
    shutdown(sv[0], SHUT_WR);
    // The extra five seconds let the tool's own limit expire first: with a limit of 30 s it gives
    // up at 30 and is killed at 35.
    bool ok = reap(pid, std::chrono::steady_clock::now() + how.limit + std::chrono::seconds(5), how.cancel);
    close(sv[0]);
    log::num("joinWithTool: joined", ok);
    return ok;
}

}  // namespace qx::wifi
