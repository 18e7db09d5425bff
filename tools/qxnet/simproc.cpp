// SPDX-License-Identifier: Apache-2.0
#include "simproc.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qxcli {

// Runs the simulator as a child process and reads its standard output through a pipe. The path
// found here goes to start, which forks and waits for the first line; a bare name makes it search
// PATH. A failed wait ends in stop, which also serves the destructor. In pid_ and out_, -1 means
// there is nothing to reap or close.
std::string findSimulator() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = 0;
        std::string dir(self);
        dir = dir.substr(0, dir.rfind('/'));
        for (const char *rel : {"/qxnet-printer-sim", "/../tools/printer-sim/qxnet-printer-sim"}) {
            std::string p = dir + rel;
            if (access(p.c_str(), X_OK) == 0) return p;
        }
    }
    return "qxnet-printer-sim";
}

// Overwrites pid_ and out_ without looking at them, so a running child must be stopped before
// another start.
bool SimulatorProcess::start(const std::string &path, const std::vector<std::string> &args, int timeoutMs,
                             std::string &error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    // Built before the fork so the child need not allocate. The pointers borrow from path and
    // args.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path.c_str()));
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // The simulator ends with this process, however it ends.
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal would come, so the child checks
        // and leaves.
        if (getppid() != parent) _exit(127);
        dup2(fds[1], STDOUT_FILENO);
        if (path.find('/') == std::string::npos)
            execvp(path.c_str(), argv.data());
        else
            execv(path.c_str(), argv.data());
        _exit(127);
    }
    // Saved at once, because close may change errno.
    int rc = pid_ < 0 ? errno : 0;
    // With the parent's write end closed, a child that dies early shows up as end of file and not
    // as a timeout.
    close(fds[1]);
    out_ = fds[0];
    if (rc != 0) {
        pid_ = -1;
        error = "cannot start " + path + ": " + std::strerror(rc);
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string buf;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, int(left)) <= 0) continue;
        char c[256];
        ssize_t n = read(out_, c, sizeof c);
        if (n <= 0) break;
        // A line may arrive in pieces, so text gathers until a newline; only the first line is
        // judged.
        buf.append(c, size_t(n));
        size_t nl = buf.find('\n');
        if (nl != std::string::npos) {
            ready_ = buf.substr(0, nl);
            if (ready_.starts_with("ready")) return true;
            break;
        }
    }
    error = ready_.empty() ? path + " did not report ready" : path + ": " + ready_;
    stop();
    return false;
}

void SimulatorProcess::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // 200 rounds of 10 ms make the two seconds of grace.
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    if (out_ >= 0) {
        close(out_);
        out_ = -1;
    }
}

}  // namespace qxcli
