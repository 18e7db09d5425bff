// SPDX-License-Identifier: Apache-2.0
// Runs the qxnet binary of the build (QXNET_BIN_DIR) for the CLI tests: to
// the end, collecting its exit status and output, or in the background.
#pragma once

#include "netns/netns_fixture.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qxclitest {

using nlohmann::json;

struct Result {
    int exit = -1;
    std::string out, err;
    json doc() const { return json::parse(out, nullptr, false); }
};

inline std::string binDir() {
    const char *d = std::getenv("QXNET_BIN_DIR");
    return d ? d : ".";
}

inline std::string qxnetPath() { return binDir() + "/qxnet"; }

// `input` (when given) is its standard input.
inline Result qxnetWithInput(const std::vector<std::string> &args, const std::string *input);

inline Result qxnet(const std::vector<std::string> &args) { return qxnetWithInput(args, nullptr); }

inline Result qxnetWithInput(const std::vector<std::string> &args, const std::string &input) {
    return qxnetWithInput(args, &input);
}

inline Result qxnetWithInput(const std::vector<std::string> &args, const std::string *input) {
    char outPath[] = "/tmp/qxnet-cli-out-XXXXXX", errPath[] = "/tmp/qxnet-cli-err-XXXXXX";
    int o = mkstemp(outPath), e = mkstemp(errPath);
    close(o);
    close(e);
    std::string cmd = qxnetPath();
    for (const auto &a : args) cmd += " '" + a + "'";
    char inPath[] = "/tmp/qxnet-cli-in-XXXXXX";
    std::string in = "/dev/null";
    if (input) {
        close(mkstemp(inPath));
        std::ofstream(inPath) << *input;
        in = inPath;
    }
    cmd += " >" + std::string(outPath) + " 2>" + errPath + " <" + in;
    Result r;
    int st = std::system(cmd.c_str());
    r.exit = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    auto slurp = [](const char *p) {
        std::ifstream f(p);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    };
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    std::remove(outPath);
    std::remove(errPath);
    if (input) std::remove(inPath);
    return r;
}

// qxnet with `args` in the background, its standard input on /dev/null, its
// standard output to `out` and its standard error to `err` when given (else
// /dev/null).
inline pid_t spawn(const std::vector<std::string> &args, const char *out = nullptr, const char *err = nullptr) {
    std::string path = qxnetPath();
    std::vector<char *> argv;
    argv.push_back(path.data());
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0), dup2(null, 1), dup2(null, 2);
        if (out) dup2(open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        if (err) dup2(open(err, O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// The exit status of a spawned qxnet, or -1 when it had not ended after the
// hang guard (then it is killed) or ended on a signal.
inline int waitEnd(pid_t pid, int guardSeconds = 30) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(guardSeconds);
    int st = 0;
    while (waitpid(pid, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Starts a simulator process for the printers of `config` (a JSON
// document); false, with the reason on stderr, when it did not get ready.
inline bool startSimulator(qxtest::SimProcess &sim, const std::string &config) {
    std::string err;
    bool ok = qxtest::startWithConfig(sim, config, err);
    if (!ok) std::fprintf(stderr, "simulator: %s\n", err.c_str());
    return ok;
}

}  // namespace qxclitest
