// SPDX-License-Identifier: Apache-2.0
#include "real_nm.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Sets up a real NetworkManager in network namespaces of its own and runs commands against it.
// Proc starts and reaps single child processes, and everything else is built on it. RealNM::start
// checks the tools, redirects this process's D-Bus and runtime variables to a private folder,
// brings the namespaces up by script, waits for device w0 and activates the HomeNet profile before
// it hands the object over. Commands leave their output in files under dir_, which are read back
// once the command has ended. The destructor takes everything down again, also after a start that
// failed halfway.
extern char **environ;

namespace qxtest {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Keeps the names of several worlds in one process apart; the process id in the prefix does the
// same between processes.
std::atomic<int> gCounter{0};

// A file that does not exist yet reads as empty, so start() can poll for output before the child
// has created it.
std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Strips newlines and spaces at the end only.
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

bool haveTool(const char *path) { return access(path, X_OK) == 0; }

}  // namespace

// Falls back to the current folder when QXNET_BIN_DIR is not set.
std::string binPath(const std::string &name) {
    const char *dir = std::getenv("QXNET_BIN_DIR");
    return std::string(dir ? dir : ".") + "/" + name;
}

// ---- Proc ----

Proc::~Proc() {
    // A child that is still running is killed and then waited for, so that no zombie stays behind.
    if (running()) {
        signal(SIGKILL);
        wait(10s);
    }
}

// Entries of env replace inherited variables of the same name, and argv[0] is looked up in PATH.
// The return value tells only whether the spawn worked; the program's own result comes from
// wait().
bool Proc::start(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &outFile,
                 const std::string &errFile) {
    std::vector<char *> a, e;
    for (const auto &s : argv) a.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    std::vector<std::string> all;
    for (char **p = environ; *p; ++p) all.push_back(*p);
    for (const auto &x : env) {
        // The key includes its '=', so replacing PATH= does not remove PATH_X=. Every entry must
        // contain one: without it the key would be empty and match the whole list.
        const std::string key = x.substr(0, x.find('=') + 1);
        std::erase_if(all, [&](const std::string &y) { return y.rfind(key, 0) == 0; });
        all.push_back(x);
    }
    // The pointers are taken only now that the list is complete, because adding a string can move
    // the earlier ones.
    for (auto &s : all) e.push_back(s.data());
    e.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Files and not pipes: a child with much output cannot block on a full pipe while nobody reads
    // it.
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Its own process group, so that a terminal's Ctrl-C never reaches it.
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&at, 0);
    // The result is an error number, not -1 with errno, so it is compared with 0.
    int rc = posix_spawnp(&pid_, a[0], &fa, &at, a.data(), e.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    // Forgets the result of an earlier child, which wait() would otherwise return for this one.
    status_.reset();
    if (rc != 0) pid_ = -1;
    return rc == 0;
}

// Gives nullopt when the limit passes or there is no child to wait for. Once collected, the status
// is kept and returned by later calls as well.
std::optional<int> Proc::wait(std::chrono::milliseconds limit) {
    if (status_) return status_;
    if (pid_ <= 0) return std::nullopt;
    const auto end = Clock::now() + limit;
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            // A death by signal is reported as 128 plus its number, as shells do: SIGKILL gives
            // 128 + 9 = 137.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            // The system may reuse the id of a reaped child, so it must not be signalled any more.
            pid_ = -1;
            return status_;
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        // Checked after waitpid, so a limit of zero still polls once; running() depends on that.
        if (Clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

void Proc::signal(int sig) {
    // The guard matters: kill() with -1, the value for no child, would signal every process the
    // caller is allowed to.
    if (pid_ > 0) kill(pid_, sig);
}

// Asking also reaps a child that has ended and stores its status.
bool Proc::running() { return pid_ > 0 && !wait(0ms); }

// ---- RealNM ----

bool RealNM::script(const std::vector<std::string> &args) const {
    std::vector<std::string> argv = {"/bin/sh", std::string(QXNET_REALNM_DIR) + "/nm_world.sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    Proc p;
    if (!p.start(argv, {}, dir_ + "/script.out", dir_ + "/script.err")) return false;
    auto st = p.wait(120s);
    // True only for exit code 0 within 120 s. After a time-out the destructor of p kills the
    // script.
    return st && *st == 0;
}

// On failure the result is null with the reason in why. skip tells the two kinds apart: true for a
// missing prerequisite, false when the set-up itself went wrong.
std::unique_ptr<RealNM> RealNM::start(const Options &options, std::string &why, bool &skip) {
    skip = true;
    if (geteuid() != 0) {
        why = "a real NetworkManager in namespaces needs root";
        return nullptr;
    }
    for (const char *t : {"/usr/sbin/NetworkManager", "/usr/bin/nmcli", "/usr/sbin/dnsmasq", "/usr/bin/dbus-daemon",
                          "/usr/bin/python3"})
        if (!haveTool(t)) {
            why = std::string(t) + " is missing";
            return nullptr;
        }
    skip = false;
    // Owned from here on, so each early return below runs the destructor and undoes what was done
    // so far.
    std::unique_ptr<RealNM> w(new RealNM);
    char tmpl[] = "/tmp/qxrealnm.XXXXXX";
    if (!mkdtemp(tmpl)) {
        why = "mkdtemp";
        return nullptr;
    }
    w->dir_ = tmpl;
    // For process 1234 the first world gets the prefix qxt1234_r0 and the host namespace
    // qxt1234_r0h.
    w->prefix_ = "qxt" + std::to_string(getpid()) + "_r" + std::to_string(gCounter++);
    w->host_ = w->prefix_ + "h";
    w->printer_ = w->prefix_ + "p";
    // Saved only when set, so that the destructor can tell a value to restore from a variable to
    // remove.
    if (const char *b = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) w->savedBus_ = b;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", w->bus().c_str(), 1);
    if (const char *r = std::getenv("XDG_RUNTIME_DIR")) w->savedRuntime_ = r;
    const std::string runtime = w->dir_ + "/run";
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // Set before the script runs, so that a world that came up only in part is taken down as well.
    w->up_ = true;
    if (!w->script({"up", w->dir_, w->prefix_})) {
        why = "the namespaces did not come up: " + readFile(w->dir_ + "/script.err") + w->log();
        return nullptr;
    }
    // The daemon answers once it lists w0, ready to be activated.
    if (!waitFor([&] { return w->get({"-g", "GENERAL.STATE", "device", "show", "w0"}).rfind("30", 0) == 0; },
                 60s)) {
        // The log is copied into the message now, because the destructor deletes the folder it
        // lies in.
        why = "NetworkManager did not take w0: " + w->log();
        return nullptr;
    }
    if (options.air) {
        w->air_ = std::make_unique<Proc>();
        w->air_->start({"/usr/bin/python3", std::string(QXNET_REALNM_DIR) + "/air.py", w->prefix_ + "a", "w0",
                        "HomeNet=brhome", "Vorel_qx_*=brsetup"},
                       w->env(), w->dir_ + "/air.out", w->dir_ + "/air.err");
        // Ends on the ready line or on the death of the process, so a script that fails at once
        // does not use up the 30 s. The check below then tells the two apart.
        if (!waitFor([&] { return readFile(w->dir_ + "/air.out").rfind("ready", 0) == 0 || !w->air_->running(); },
                     30s) ||
            !w->air_->running()) {
            why = "the air did not start: " + readFile(w->dir_ + "/air.err");
            return nullptr;
        }
    } else {
        // Without the simulated air, the far end of w0 is joined to the home bridge directly. The
        // command names its namespace with -n and so does not run inside the host's.
        w->run({"ip", "-n", w->prefix_ + "a", "link", "set", "dev", "w0air", "master", "brhome"}, {}, 10, false);
    }
    // Without autoconnect, the profile comes up only when it is asked for.
    auto add = w->nmcli({"connection", "add", "type", "ethernet", "con-name", "HomeNet", "ifname", "w0",
                         "ipv4.method", "auto", "ipv6.method", "disabled", "connection.autoconnect", "no",
                         "ipv4.dhcp-vendor-class-identifier", "qxhome"});
    w->home_ = w->get({"-g", "connection.uuid", "connection", "show", "HomeNet"});
    if (add.status != 0 || w->home_.empty()) {
        why = "no home profile: " + add.err;
        return nullptr;
    }
    auto up = w->nmcli({"--wait", "60", "connection", "up", "HomeNet"});
    // nmcli's success alone is not enough: the profile must be active and the address must come
    // from the home network.
    if (up.status != 0 || !w->homeIsBack(60s)) {
        why = "the home network did not come up: " + up.err + w->log();
        return nullptr;
    }
    return w;
}

RealNM::~RealNM() {
    // Stopped first, since it works on the namespaces that the script removes next.
    air_.reset();
    // Runs before the variables are restored and the folder is deleted: it inherits the private
    // bus address and writes its output to dir_.
    if (up_) script({"down", dir_, prefix_});
    if (savedBus_)
        setenv("DBUS_SYSTEM_BUS_ADDRESS", savedBus_->c_str(), 1);
    else
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (savedRuntime_)
        setenv("XDG_RUNTIME_DIR", savedRuntime_->c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    // Setting QXNET_KEEP_REALNM leaves the folder with its logs for inspection.
    if (!dir_.empty() && !std::getenv("QXNET_KEEP_REALNM")) {
        Proc rm;
        if (rm.start({"rm", "-rf", dir_}, {}, "/dev/null", "/dev/null")) rm.wait(30s);
    }
}

std::vector<std::string> RealNM::env(const std::vector<std::string> &extra) const {
    std::vector<std::string> e = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus(), "XDG_RUNTIME_DIR=" + dir_ + "/run"};
    // Later entries win in Proc::start, so a caller can override the two above.
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
}

RealNM::Result RealNM::run(std::vector<std::string> argv, const std::vector<std::string> &extra, int seconds,
                           bool inHost) const {
    if (inHost) argv.insert(argv.begin(), {"ip", "netns", "exec", host_});
    Result r;
    // One counter for all worlds, and atomic, so commands running at the same time do not share
    // output files.
    static std::atomic<int> n{0};
    const std::string base = dir_ + "/run" + std::to_string(n++);
    Proc p;
    if (!p.start(argv, env(extra), base + ".out", base + ".err")) return r;
    auto st = p.wait(std::chrono::seconds(seconds));
    // On a time-out the command is killed and reaped before its files are read; the status is then
    // -1, with whatever output it had written.
    if (!st) {
        p.signal(SIGKILL);
        p.wait(10s);
    }
    r.status = st.value_or(-1);
    r.out = readFile(base + ".out");
    r.err = readFile(base + ".err");
    unlink((base + ".out").c_str());
    unlink((base + ".err").c_str());
    return r;
}

RealNM::Result RealNM::nmcli(const std::vector<std::string> &args) const {
    // Without this option nmcli's terse output puts a backslash before colons, which would spoil
    // comparisons with names and addresses.
    std::vector<std::string> argv = {"nmcli", "--escape", "no"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, {}, 90, false);
}

// A failed command and an empty value both give an empty string.
std::string RealNM::get(const std::vector<std::string> &args) const {
    auto r = nmcli(args);
    return r.status == 0 ? trim(r.out) : std::string();
}

// Tests the condition at least once. The limit is checked between tries only, so a slow condition
// can overrun it.
bool RealNM::waitFor(const std::function<bool()> &pred, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        if (pred()) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(50ms);
    }
}

std::string RealNM::activeProfile() const {
    // GENERAL.CONNECTION is set from the start of an activation: the state
    // must say activated as well.
    auto r = nmcli({"-g", "GENERAL.STATE,GENERAL.CONNECTION", "device", "show", "w0"});
    if (r.status != 0) return {};
    std::istringstream in(r.out);
    std::string state, name;
    // The two values come on lines of their own, in the order in which the command asks for them.
    std::getline(in, state);
    std::getline(in, name);
    return state.rfind("100", 0) == 0 ? name : std::string();
}

std::string RealNM::address() const {
    auto r = nmcli({"-g", "IP4.ADDRESS", "device", "show", "w0"});
    return r.status == 0 ? trim(r.out) : std::string();
}

bool RealNM::homeIsBack(std::chrono::milliseconds limit) const {
    return waitFor([&] { return activeProfile() == "HomeNet" && address().rfind("198.18.60.", 0) == 0; }, limit);
}

std::vector<std::string> RealNM::profiles() const {
    std::vector<std::string> out;
    auto r = nmcli({"-g", "NAME", "connection", "show"});
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.push_back(l);
    return out;
}

bool RealNM::dhcp(const std::string &which, bool on) const {
    return script({"dhcp", dir_, prefix_, which, on ? "on" : "off"});
}

std::string RealNM::log() const { return "\n--- NetworkManager log ---\n" + readFile(dir_ + "/nm.log"); }

}  // namespace qxtest
