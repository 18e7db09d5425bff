// Runs the qxnet binary of the build (QXNET_BIN_DIR) and collects its
// exit status and output, for the CLI tests.
#pragma once

#include "netns/netns_fixture.h"

#include <nlohmann/json.hpp>

#include <cstdio>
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

inline Result qxnet(const std::vector<std::string> &args) {
    char outPath[] = "/tmp/qxnet-cli-out-XXXXXX", errPath[] = "/tmp/qxnet-cli-err-XXXXXX";
    int o = mkstemp(outPath), e = mkstemp(errPath);
    close(o);
    close(e);
    std::string cmd = binDir() + "/qxnet";
    for (const auto &a : args) cmd += " '" + a + "'";
    cmd += " >" + std::string(outPath) + " 2>" + errPath + " </dev/null";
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
    return r;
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
