// SPDX-License-Identifier: Apache-2.0
#include "ipp_side.h"

#include "sim_core.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qxsim {
namespace {

// Tries fixed directories in this order and ignores PATH; the first executable match wins, and an
// empty string means none was found.
std::string findProgram(const char *name) {
    for (const char *dir : {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin"}) {
        std::string p = std::string(dir) + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

// The stub next to this program (build tree), else where it is installed.
std::string findStub() {
    char self[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, size_t(n)) : std::string();
    dir = dir.substr(0, dir.rfind('/'));
    for (const std::string &p : {dir + "/qxnet-sim-ipp-stub.so", dir + "/../" QXSIM_RELATIVE_LIBDIR "/qxnet/qxnet-sim-ipp-stub.so",
                                 std::string(QXSIM_LIBDIR "/qxnet/qxnet-sim-ipp-stub.so")})
        if (access(p.c_str(), R_OK) == 0) return p;
    return {};
}

// Moves just the calling thread into the namespace; an empty name means staying put. The thread
// stays there after the descriptor is closed.
bool enter(const std::string &netns) {
    if (netns.empty()) return true;
    int fd = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

// True once a TCP connection to address:631 (in `netns`) is taken.
bool answers(const IppPrinter &p, pid_t child, std::chrono::seconds limit) {
    bool ok = false;
    // The probe has its own thread because setns changes the thread that calls it; the caller
    // keeps its namespace. `ok` is read after join, so it needs no lock.
    std::thread probe([&] {
        if (!enter(p.netns)) return;
        auto end = std::chrono::steady_clock::now() + limit;
        // waitpid gives 0 while the child runs, so a child that exits early, as with 127 after a
        // failed execve, ends the wait before the limit.
        while (!ok && std::chrono::steady_clock::now() < end && waitpid(child, nullptr, WNOHANG) == 0) {
            int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(631);
            a.sin_addr.s_addr = htonl(p.address);
            ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
            close(s);
            if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    probe.join();
    return ok;
}

}  // namespace

// Starts the printers one after another and stops at the first failure. Those already running stay
// in `children_` until stop() or the destructor ends them.
bool IppSide::start(const std::vector<IppPrinter> &printers, const std::string &spool, std::string &err) {
    std::string program = findProgram("ippeveprinter"), stub = findStub();
    if (program.empty()) {
        err = "--ipp: ippeveprinter is not installed (package cups-ipp-utils)";
        return false;
    }
    if (stub.empty()) {
        err = "--ipp: qxnet-sim-ipp-stub.so not found next to the simulator";
        return false;
    }
    for (size_t i = 0; i < printers.size(); ++i) {
        const IppPrinter &p = printers[i];
        std::string address = ipText(p.address);
        std::string dir = spool.empty() ? std::string() : spool + "/" + address;
        // The result is not looked at, so a directory left by an earlier run is used again.
        if (!dir.empty()) mkdir(dir.c_str(), 0755);
        std::vector<std::string> args = {program, "-n", address, "-p", "631", "-M", p.manufacturer, "-m", p.model,
                                         "-f", "image/pwg-raster"};
        if (!dir.empty()) args.insert(args.end(), {"-d", dir, "-k"});
        args.push_back(p.manufacturer + " " + p.model + (p.serial.empty() ? "" : " " + p.serial));
        // Everything the child needs is made before fork: it only calls
        // async-signal-safe functions.
        std::string preload = "LD_PRELOAD=" + stub;
        // These hold pointers into `args`, `preload` and the environment, so none of those may
        // change before execve.
        std::vector<char *> argv, envp;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (char **e = environ; *e; ++e)
            if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) envp.push_back(*e);
        envp.push_back(preload.data());
        envp.push_back(nullptr);
        // Opened in the parent, where a missing namespace can still be reported through `err`.
        int nsfd = p.netns.empty() ? -1 : open(("/run/netns/" + p.netns).c_str(), O_RDONLY | O_CLOEXEC);
        if (!p.netns.empty() && nsfd < 0) {
            err = "--ipp: no namespace " + p.netns;
            return false;
        }
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        // main() blocks SIGTERM, and a blocked mask survives fork and execve. Without this empty
        // mask the child would not act on the SIGTERM from stop(), whose waitpid would then hang.
        sigset_t none;
        sigemptyset(&none);
        pid_t pid = fork();
        if (pid == 0) {
            // The signal is tied to the thread that forked, so start() belongs on a thread that
            // lasts as long as the printers.
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the simulator
            if (nsfd >= 0 && setns(nsfd, CLONE_NEWNET) != 0) _exit(126);
            // The copies dup2 makes lack close-on-exec, so they stay open in the new program while
            // `null` itself closes.
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);  // the simulator's stdout carries its ready line
            dup2(null, STDERR_FILENO);  // and its stderr its own problems
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        if (nsfd >= 0) close(nsfd);
        close(null);
        if (pid < 0) {
            err = std::string("--ipp: fork: ") + std::strerror(errno);
            return false;
        }
        // Recorded before the wait, so a child that does not come up is stopped too.
        children_.push_back(pid);
        if (!answers(p, pid, std::chrono::seconds(20))) {
            err = "--ipp: ippeveprinter did not come up at " + address + ":631";
            return false;
        }
    }
    return true;
}

// All are signalled before the first wait, so they shut down side by side. Clearing the list makes
// a second call, such as the destructor's, do nothing.
void IppSide::stop() {
    for (pid_t pid : children_) kill(pid, SIGTERM);
    for (pid_t pid : children_) waitpid(pid, nullptr, 0);
    children_.clear();
}

}  // namespace qxsim
