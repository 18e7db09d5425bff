// Runs the qxnet binary of the build (QXNET_BIN_DIR) and collects its
// exit status and output, for the CLI tests.
#pragma once

#include "netns/netns_fixture.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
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
    std::string cmd = binDir() + "/qxnet";
    for (const auto &a : args) cmd += " '" + a + "'";
    char inPath[] = "/tmp/qxnet-cli-in-XXXXXX";
    std::string in = "/dev/null";
    if (input) {
        int i = mkstemp(inPath);
        close(i);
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

// qxnet with `args` as a child process (standard streams on /dev/null).
inline pid_t spawnQxnet(const std::vector<std::string> &args) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0), dup2(null, 1), dup2(null, 2);
        std::vector<char *> argv;
        std::string path = binDir() + "/qxnet";
        argv.push_back(path.data());
        for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// Its exit status, or -1 when it had not ended after `guardSeconds` (then killed).
inline int waitExit(pid_t pid, int guardSeconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(guardSeconds);
    int st = 0;
    while (waitpid(pid, &st, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            return -1;
        }
        usleep(20000);
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Starts a simulator process for the printers of `config` (a JSON
// document); false, with the reason on stderr, when it did not get ready.
inline bool startSimulator(qxtest::SimProcess &sim, const std::string &config) {
    char path[] = "/tmp/qxnet-cli-sim-XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    std::ofstream(path) << config;
    std::string err;
    bool ok = sim.start({"--config", path}, err);
    std::remove(path);
    if (!ok) std::fprintf(stderr, "simulator: %s\n", err.c_str());
    return ok;
}

}  // namespace qxclitest
