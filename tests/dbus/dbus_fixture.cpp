// SPDX-License-Identifier: Apache-2.0
#include "dbus_fixture.h"

#include <gio/gio.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Builds a throwaway D-Bus environment in a fresh folder under /tmp and takes it down again.
// start() brings up the system bus, then with the keyring option a session bus and the keyring
// daemon, then the mock, each step waiting for a sign that its service is up before the next one
// relies on it. Only then is the process's own environment switched, with the old values kept for
// the destructor. Pids are stored in the object as soon as they are known, so a start that fails
// halfway is undone by the same destructor. The cause of a failed start stays in a file-wide
// string, since no object is returned to ask.
extern char **environ;

#ifndef QXNET_DBUS_FIXTURE_DIR
#error "QXNET_DBUS_FIXTURE_DIR names the folder of nm_fixture.py"
#endif

namespace qxtest {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Cleared at the top of start(), so it tells about the latest attempt only. It is a plain global,
// as is the environment that start() changes, so worlds are to be started from one thread at a
// time.
std::string gReason;

// A full path, because spawn() uses execve, which does no PATH search.
constexpr const char *kPython = "/usr/bin/python3";

// Child with a clean signal state that dies with the test process.
struct Spawned {
    // Stays -1 when a pipe or the fork failed. A failed exec does not show here: the child then
    // ends with status 127.
    pid_t pid = -1;
    int out = -1, err = -1;  // read ends when asked for
};

// Runs argv[0] with exactly env as its environment; a stream that is not asked for goes to
// /dev/null. The pipes are close-on-exec and dup2 clears that flag on its copies, so the child
// keeps just its three standard descriptors of them.
Spawned spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, int stdinFd,
              bool captureOut, bool captureErr) {
    Spawned s;
    int po[2] = {-1, -1}, pe[2] = {-1, -1};
    if (captureOut && pipe2(po, O_CLOEXEC) != 0) return s;
    if (captureErr && pipe2(pe, O_CLOEXEC) != 0) return s;
    // Built before the fork, since the child of a process with several threads may not allocate
    // memory. The pointers borrow from argv and env, which outlive the exec.
    std::vector<char *> a, e;
    for (auto &x : argv) a.push_back(const_cast<char *>(x.c_str()));
    a.push_back(nullptr);
    for (auto &x : env) e.push_back(const_cast<char *>(x.c_str()));
    e.push_back(nullptr);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between fork and prctl, the death signal would never arrive; a
        // changed parent pid shows that case.
        if (getppid() != parent) _exit(127);
        // The signal mask passes through fork and exec. With SIGTERM blocked, the child could be
        // ended by stop() only through its SIGKILL stage.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int devnull = open("/dev/null", O_RDWR);
        dup2(stdinFd >= 0 ? stdinFd : devnull, 0);
        dup2(captureOut ? po[1] : devnull, 1);
        dup2(captureErr ? pe[1] : devnull, 2);
        execve(a[0], a.data(), e.data());
        _exit(127);
    }
    // As long as the parent holds a write end, drain() would never see the end of the output.
    if (captureOut) close(po[1]);
    if (captureErr) close(pe[1]);
    s.pid = pid;
    s.out = captureOut ? po[0] : -1;
    s.err = captureErr ? pe[0] : -1;
    return s;
}

// Sends SIGTERM, looks every 10 ms for up to five seconds, then uses SIGKILL and a blocking wait.
// The child is reaped and pid set to -1, so a second call does nothing. The guard matters because
// kill() takes 0 and -1 as whole groups of processes.
void stop(pid_t &pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    const auto end = Clock::now() + 5s;
    int st;
    while (Clock::now() < end) {
        if (waitpid(pid, &st, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    pid = -1;
}

// Reads what the descriptors give until both close or the deadline.
void drain(int out, int err, std::string &o, std::string &e, Clock::time_point deadline) {
    // poll() skips negative descriptors, so a stream is retired by setting its slot to -1. Both
    // are read in one loop, as a child blocked on a full stderr pipe would never finish its
    // stdout.
    struct pollfd p[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    while (p[0].fd >= 0 || p[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        if (poll(p, 2, int(left)) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A hang-up can be reported while data is still unread, so the slot is closed only
            // once read() returns 0 or an error.
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(p[i].fd);
                p[i].fd = -1;
            } else {
                (i ? e : o).append(buf, size_t(n));
            }
        }
    }
    for (auto &x : p)
        if (x.fd >= 0) close(x.fd);
}

// The policy lets any client own any name, which is what allows the mock to claim NetworkManager's
// name on a bus of type system.
std::string busConfig(const char *type, const std::string &socket) {
    return std::string("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>") +
           type + "</type><listen>unix:path=" + socket +
           "</listen><auth>EXTERNAL</auth>\n<policy context=\"default\"><allow send_destination=\"*\" "
           "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>\n</busconfig>\n";
}

// Opens a connection of its own to the given address, because it is used before start() has
// switched the process's variables. Every failure counts as "no owner", so the keyring loop simply
// asks again.
bool nameHasOwner(const std::string &address, const char *name) {
    GError *error = nullptr;
    GDBusConnection *c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!c) {
        g_clear_error(&error);
        return false;
    }
    g_dbus_connection_set_exit_on_close(c, FALSE);
    GVariant *v = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    gboolean has = FALSE;
    if (v) {
        g_variant_get(v, "(b)", &has);
        g_variant_unref(v);
    }
    g_clear_error(&error);
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
    return has;
}

bool exists(const char *path) { return access(path, X_OK) == 0; }

}  // namespace

const std::string &DbusWorld::reason() { return gReason; }

std::string hex(const std::string &bytes) {
    static const char *d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        // The unsigned loop variable keeps the index in 0 to 15: byte 0xff gives d[15] twice,
        // "ff", where a signed char would index below the table.
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Inherited values are dropped before the new ones are added, so that no name appears twice.
// Without a session bus the child gets no session address at all, rather than the machine's.
std::vector<std::string> DbusWorld::childEnv() const {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string s = *e;
        if (s.rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) == 0 || s.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 ||
            s.rfind("XDG_RUNTIME_DIR=", 0) == 0 || s.rfind("HOME=", 0) == 0 || s.rfind("XDG_DATA_HOME=", 0) == 0)
            continue;
        env.push_back(s);
    }
    env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + systemAddress_);
    if (!sessionAddress_.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + sessionAddress_);
    env.push_back("XDG_RUNTIME_DIR=" + dir_ + "/run");
    env.push_back("HOME=" + dir_ + "/home");
    env.push_back("XDG_DATA_HOME=" + dir_ + "/home/.local/share");
    return env;
}

// The pid is stored before the outcome is known, so a daemon that never reports is still stopped
// by the destructor. The printed line only signals readiness; the address itself is built from the
// socket path.
bool DbusWorld::startBus(const char *type, std::string &address, pid_t &pid) {
    const std::string socket = dir_ + "/" + type + ".sock", conf = dir_ + "/" + type + ".conf";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon reads it.
    std::ofstream(conf) << busConfig(type, socket);
    // --print-address to a descriptor of ours: its line means "listening".
    int ap[2];
    // Without close-on-exec on purpose of descriptor 3: if ap[1] already is 3, dup2 changes
    // nothing and a set flag would close it at the exec.
    if (pipe(ap) != 0) return false;
    const std::string c = "--config-file=" + conf;
    const pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        dup2(ap[1], 3);
        execl("/usr/bin/dbus-daemon", "dbus-daemon", "--nofork", c.c_str(), "--print-address=3", (char *)nullptr);
        _exit(127);
    }
    // With this copy closed, a daemon that dies early ends the read loop at once instead of after
    // 20 seconds.
    close(ap[1]);
    pid = child;
    std::string line;
    const auto deadline = Clock::now() + 20s;
    struct pollfd pf = {ap[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
        if (poll(&pf, 1, 100) <= 0) continue;
        char buf[512];
        ssize_t n = read(ap[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, size_t(n));
    }
    close(ap[0]);
    if (line.find("unix:") == std::string::npos) {
        gReason = std::string("the private ") + type + " bus did not start";
        return false;
    }
    address = "unix:path=" + socket;
    return true;
}

bool DbusWorld::startMock(const nlohmann::json &scenario) {
    Spawned m = spawn({kPython, "-m", "dbusmock", "--template", std::string(QXNET_DBUS_FIXTURE_DIR) + "/nm_template.py", "--system"}, childEnv(), -1,
                      false, false);
    mockPid_ = m.pid;
    // A positive pid proves only the fork; the wait command is what shows that the mock is there.
    if (mockPid_ <= 0 || !nm({"wait"})) {
        gReason = "the NetworkManager mock did not come up";
        return false;
    }
    const std::string file = dir_ + "/scenario.json";
    std::ofstream(file) << scenario.dump();
    if (!nm({"setup", file})) {
        gReason = "the NetworkManager scenario could not be set up";
        return false;
    }
    return true;
}

// Needs a running session bus. The folders are the ones childEnv() names, made parent first
// because mkdir creates one level at a time.
bool DbusWorld::startKeyring() {
    mkdir((dir_ + "/run").c_str(), 0700);
    mkdir((dir_ + "/home").c_str(), 0700);
    mkdir((dir_ + "/home/.local").c_str(), 0700);
    mkdir((dir_ + "/home/.local/share").c_str(), 0700);
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    Spawned k = spawn({"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                      childEnv(), in[0], false, false);
    close(in[0]);
    // The daemon reads the password from its stdin up to the end of file, so the write end is
    // closed right after, and the terminating NUL is left out as it would count as part of the
    // password.
    const char pw[] = "qxnet-test";
    (void)!write(in[1], pw, sizeof pw - 1);
    close(in[1]);
    keyringPid_ = k.pid;
    const auto end = Clock::now() + 20s;
    while (Clock::now() < end) {
        if (nameHasOwner(sessionAddress_, "org.freedesktop.secrets")) return true;
        std::this_thread::sleep_for(50ms);
    }
    gReason = "gnome-keyring-daemon did not come up";
    return false;
}

// From the moment w exists, each early return destroys it, which stops what already runs and
// removes the folder.
std::unique_ptr<DbusWorld> DbusWorld::start(const nlohmann::json &scenario, Options options) {
    gReason.clear();
    for (const char *tool : {"/usr/bin/dbus-daemon", kPython})
        if (!exists(tool)) {
            gReason = std::string(tool) + " is missing";
            return nullptr;
        }
    if (options.keyring && !exists("/usr/bin/gnome-keyring-daemon")) {
        gReason = "gnome-keyring-daemon is missing";
        return nullptr;
    }
    std::unique_ptr<DbusWorld> w(new DbusWorld);
    char tmpl[] = "/tmp/qxnet-dbus-XXXXXX";
    if (!mkdtemp(tmpl)) {
        gReason = "no temporary folder";
        return nullptr;
    }
    w->dir_ = tmpl;
    if (!w->startBus("system", w->systemAddress_, w->systemBusPid_)) return nullptr;
    if (options.keyring && !w->startBus("session", w->sessionAddress_, w->sessionBusPid_)) return nullptr;
    if (options.keyring && !w->startKeyring()) return nullptr;
    if (options.networkManager && !w->startMock(scenario)) return nullptr;
    // An empty optional records that the variable was unset, so that the destructor unsets it
    // instead of leaving an empty value. Earlier returns leave the map empty and the environment
    // untouched.
    for (const char *name : {"DBUS_SYSTEM_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
        const char *v = std::getenv(name);
        w->savedEnv_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    setenv("DBUS_SYSTEM_BUS_ADDRESS", w->systemAddress_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (w->dir_ + "/run").c_str(), 1);
    if (!w->sessionAddress_.empty()) {
        setenv("DBUS_SESSION_BUS_ADDRESS", w->sessionAddress_.c_str(), 1);
        // The process's shared session connection (libsecret's) must not end
        // the process when this bus goes: make it here, without that.
        if (GDBusConnection *c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(c, FALSE);
            // Holding this reference keeps GLib's shared connection alive; if it were dropped, the
            // next user would get a new one with exit-on-close on again.
            w->sharedSession_ = c;
        }
    } else {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    return w;
}

// Clients go before the buses they are connected to, and the folder goes last because the sockets
// lie in it. Steps that never ran are passed over by their -1 pid or null pointer.
DbusWorld::~DbusWorld() {
    if (sharedSession_) {
        // libsecret holds none after each of its calls: this was the last
        // reference, and the next g_bus_get makes a new connection.
        g_object_unref(static_cast<GDBusConnection *>(sharedSession_));
    }
    stop(mockPid_);
    stop(keyringPid_);
    stop(sessionBusPid_);
    stop(systemBusPid_);
    for (const auto &[name, value] : savedEnv_) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
    // Guards the recursive delete: it runs only on a path with the prefix given to mkdtemp.
    if (!dir_.empty() && dir_.rfind("/tmp/qxnet-dbus-", 0) == 0) {
        pid_t rm = spawn({"/bin/rm", "-rf", dir_}, {}, -1, false, false).pid;
        int st;
        if (rm > 0) waitpid(rm, &st, 0);
    }
}

// One deadline covers both the output and the exit. Status -1 stands for a failed fork, a death by
// signal or an overrun; output read up to then is kept.
DbusWorld::Result DbusWorld::run(const std::vector<std::string> &argv, const std::vector<std::string> &extra,
                                 int seconds) const {
    Result r;
    std::vector<std::string> env = childEnv();
    env.insert(env.end(), extra.begin(), extra.end());
    Spawned s = spawn(argv, env, -1, true, true);
    if (s.pid <= 0) return r;
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    drain(s.out, s.err, r.out, r.err, deadline);
    int st = 0;
    while (Clock::now() < deadline) {
        if (waitpid(s.pid, &st, WNOHANG) == s.pid) {
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            return r;
        }
        std::this_thread::sleep_for(10ms);
    }
    stop(s.pid);
    return r;
}

std::optional<std::string> DbusWorld::nm(const std::vector<std::string> &args) const {
    std::vector<std::string> argv = {kPython, std::string(QXNET_DBUS_FIXTURE_DIR) + "/nm_fixture.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    Result r = run(argv, {}, 40);
    if (r.status != 0) {
        std::fprintf(stderr, "nm_fixture.py %s failed: %s\n", args.empty() ? "" : args[0].c_str(), r.err.c_str());
        return std::nullopt;
    }
    return r.out;
}

// A failed script also gives an empty array, with its message on stderr. Output that is not JSON
// gives a discarded value instead of an exception.
nlohmann::json DbusWorld::calls(const std::string &path, const std::string &method) const {
    auto out = nm({"calls", path, method});
    if (!out) return nlohmann::json::array();
    return nlohmann::json::parse(*out, nullptr, false);
}

void DbusWorld::setProperty(const std::string &path, const std::string &iface, const std::string &name,
                            const std::string &type, const std::string &value) const {
    nm({"set", path, iface, name, type, value});
}

}  // namespace qxtest
