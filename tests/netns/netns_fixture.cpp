// SPDX-License-Identifier: Apache-2.0
#include "netns/netns_fixture.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the simulator as a child process and builds throwaway network namespaces for tests.
// SimProcess forks the child with its standard output on a pipe, waits for the ready line, takes
// the printer addresses from it and later reads counters from the same pipe. NetnsLab does its
// work by running the ip tool and looking at exit statuses; it records each namespace it makes so
// that cleanup can delete them. Names contain the process ID, which lets a later run find and
// remove what a dead process left behind.
extern char **environ;

namespace qxtest {
namespace {

// Atomic, so labs made on different threads of one process still get different prefixes.
std::atomic<int> gLabCounter{0};

// The executable `name` names, searched in PATH when it has no slash.
std::string findInPath(const std::string &name) {
    if (name.find('/') != std::string::npos) return name;
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
    size_t start = 0;
    // The comparison includes the end of the string, so a trailing colon still yields a last,
    // empty entry. An empty entry means the current directory: "/bin:" tries /bin first and then
    // "."
    while (start <= dirs.size()) {
        size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    // With no match the bare name goes back; execv then fails in the child, which exits with 127.
    return name;
}

// Returns the exit status, or -1 when the program could not be started or was ended by a signal.
// Callers therefore only need to compare with 0.
int spawnWait(const std::vector<std::string> &argv, bool quiet = true) {
    std::vector<char *> a;
    for (const auto &s : argv) a.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (quiet) {
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid;
    int rc = posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Signal 0 delivers nothing and only checks that the process exists. EPERM also means it exists,
// but under another user.
bool alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// Namespaces left by test processes that died without cleaning up.
void removeStale() {
    DIR *d = opendir("/var/run/netns");
    if (!d) return;
    std::vector<std::string> stale;
    while (dirent *e = readdir(d)) {
        int pid = 0, n = 0;
        // Must match the prefix built in the NetnsLab constructor: "qxt4711_0br" yields 4711. The
        // suppressed %*d is not counted, so one conversion is the full result. pid > 0 matters
        // because kill() takes 0 and negative values as process groups.
        if (std::sscanf(e->d_name, "qxt%d_%*d%n", &pid, &n) >= 1 && pid > 0 && !alive(pid))
            stale.push_back(e->d_name);
    }
    closedir(d);
    for (const auto &ns : stale) NetnsLab::ip({"netns", "del", ns});
}

}  // namespace

uint32_t ipv4(const char *text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return ntohl(a.s_addr);
}

std::string simulatorPath() {
    const char *dir = std::getenv("QXNET_BIN_DIR");
    return std::string(dir ? dir : ".") + "/qxnet-printer-sim";
}

// ---- SimProcess ----

SimProcess::~SimProcess() { stop(); }

bool SimProcess::start(const std::vector<std::string> &args, std::string &error,
                       const std::string &netns, int timeoutMs) {
    std::vector<std::string> argv;
    // ip netns exec replaces itself with the simulator, so pid_ is the simulator's own process and
    // signals reach it directly.
    if (!netns.empty()) argv = {"ip", "netns", "exec", netns};
    argv.push_back(simulatorPath());
    argv.insert(argv.end(), args.begin(), args.end());
    // The argument pointers, the path and the null device are all prepared before fork(). In a
    // process with several threads the child may only make async-signal-safe calls until execv,
    // which rules out allocating memory there.
    std::vector<char *> a;
    for (auto &s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = "pipe";
        return false;
    }
    // The simulator dies with the test: a test killed on its time-out must
    // not leave printers holding their addresses for the next run.
    std::string path = findInPath(argv[0]);
    int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // The kernel sends this signal when the thread that forked ends, not only when the whole
        // process does. Call start() on a thread that outlives the simulator, so not from inside
        // runIn().
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the test died before prctl took effect, no signal would ever come. A changed parent
        // ID reveals that case.
        if (getppid() != parent) _exit(127);
        dup2(fds[1], STDOUT_FILENO);
        if (devnull >= 0) dup2(devnull, STDIN_FILENO);
        execv(path.c_str(), a.data());
        _exit(127);
    }
    int rc = pid_ < 0 ? errno : 0;
    if (devnull >= 0) close(devnull);
    // The child must hold the only write end. If it dies early, read() then reports end of file
    // and start() fails at once, without waiting for the time-out.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        pid_ = -1;
        error = "cannot start " + argv[0];
        return false;
    }
    out_ = fds[0];
    std::string line;
    if (!readLine(line, timeoutMs) || line.rfind("ready", 0) != 0) {
        error = "simulator did not get ready: '" + line + "'";
        stop();
        return false;
    }
    addresses_.clear();
    size_t pos = 5;
    while (pos < line.size()) {
        size_t sp = line.find(' ', pos + 1);
        std::string word = line.substr(pos + 1, sp == std::string::npos ? std::string::npos : sp - pos - 1);
        if (!word.empty()) addresses_.push_back(word);
        if (sp == std::string::npos) break;
        pos = sp;
    }
    return true;
}

bool SimProcess::readLine(std::string &line, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Buffered text is looked at before the deadline, as one read may bring several lines.
        // What follows the newline stays in pending_ for the next call.
        size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || out_ < 0) return false;
        pollfd p{out_, POLLIN, 0};
        int n = poll(&p, 1, int(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        char buf[4096];
        ssize_t got = read(out_, buf, sizeof buf);
        if (got <= 0) return false;
        pending_.append(buf, size_t(got));
    }
}

bool SimProcess::stats(std::vector<std::string> &lines, int timeoutMs) {
    lines.clear();
    // The check on pid_ comes first because kill() with -1 would signal every process it may
    // reach.
    if (pid_ <= 0 || kill(pid_, SIGUSR1) != 0) return false;
    // One line per printer of the ready line.
    for (size_t i = 0; i < addresses_.size(); i++) {
        std::string l;
        // The time-out applies to each line, so three printers may take up to three times
        // timeoutMs.
        if (!readLine(l, timeoutMs)) return false;
        lines.push_back(l);
    }
    return true;
}

int SimProcess::stop() {
    int result = -1;
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int st = 0;
        // Bounded wait; a simulator that hangs is killed.
        for (int i = 0; i < 200; i++) {
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                result = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &st, 0);
            pid_ = -1;
        }
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
    return result;
}

// ---- namespaces ----

bool startWithConfig(SimProcess &sim, const std::string &config, std::string &error,
                     const std::vector<std::string> &args) {
    // mkstemp writes the final name over the X characters, so this has to be a writable array.
    char path[] = "/tmp/qxnet-sim-config-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        error = std::string("mkstemp: ") + std::strerror(errno);
        return false;
    }
    // A short write counts as a failure too, and the simulator is then not started on half a
    // document.
    bool written = write(fd, config.data(), config.size()) == ssize_t(config.size());
    close(fd);
    std::vector<std::string> all = {"--config", path};
    all.insert(all.end(), args.begin(), args.end());
    // The simulator has read the file once it is ready.
    bool ok = written && sim.start(all, error);
    if (!written) error = "cannot write the simulator's config";
    unlink(path);
    return ok;
}

bool canUseNetns(std::string &why) {
    if (geteuid() != 0) {
        why = "network namespace tests need root";
        return false;
    }
    if (spawnWait({"ip", "-V"}) != 0) {
        why = "the ip tool (iproute2) is missing";
        return false;
    }
    return true;
}

bool NetnsLab::ip(const std::vector<std::string> &args) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawnWait(argv) == 0;
}

NetnsLab::NetnsLab() {
    removeStale();
    prefix_ = "qxt" + std::to_string(getpid()) + "_" + std::to_string(gLabCounter++);
}

NetnsLab::~NetnsLab() { cleanup(); }

std::string NetnsLab::addNamespace(const std::string &shortName) {
    std::string name = prefix_ + shortName;
    if (!ip({"netns", "add", name})) return {};
    // Recorded right after it was created, so cleanup deletes it even if a later step fails.
    namespaces_.push_back(name);
    ip({"-n", name, "link", "set", "lo", "up"});
    return name;
}

std::string NetnsLab::addBridge(const std::string &) {
    // All bridges of a lab share one namespace, made on the first call. The short name "br" is
    // thereby taken for other namespaces, and connect() only works after this call.
    if (bridgeNs_.empty()) {
        bridgeNs_ = addNamespace("br");
        if (bridgeNs_.empty()) return {};
    }
    std::string br = "br";
    br += std::to_string(bridges_++);
    if (!ip({"-n", bridgeNs_, "link", "add", br, "type", "bridge"}) ||
        !ip({"-n", bridgeNs_, "link", "set", br, "up"}))
        return {};
    return br;
}

bool NetnsLab::connect(const std::string &ns, const std::string &ifname, const std::string &cidr,
                       const std::string &bridge) {
    std::string peer = "p";
    peer += std::to_string(links_++);
    return ip({"-n", ns, "link", "add", ifname, "type", "veth", "peer", "name", peer, "netns", bridgeNs_}) &&
           ip({"-n", ns, "addr", "add", cidr, "brd", "+", "dev", ifname}) &&
           ip({"-n", ns, "link", "set", ifname, "up"}) &&
           ip({"-n", bridgeNs_, "link", "set", peer, "master", bridge}) &&
           ip({"-n", bridgeNs_, "link", "set", peer, "up"});
}

bool NetnsLab::runIn(const std::string &ns, const std::function<void()> &fn) {
    bool entered = false;
    // setns changes only the calling thread, so a short-lived thread enters the namespace and the
    // caller stays where it was. The join keeps the captured references valid. An exception
    // leaving fn would end the whole process, as nothing catches it on this thread.
    std::thread t([&] {
        int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        entered = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
        if (entered) fn();  // never outside the namespace
    });
    t.join();
    return entered;
}

void NetnsLab::cleanup() {
    // Deleting a namespace removes its veth ends and bridges with it.
    for (auto it = namespaces_.rbegin(); it != namespaces_.rend(); ++it) ip({"netns", "del", *it});
    namespaces_.clear();
    // With the name cleared, a later addBridge makes a fresh namespace instead of using the
    // deleted one.
    bridgeNs_.clear();
}

}  // namespace qxtest
