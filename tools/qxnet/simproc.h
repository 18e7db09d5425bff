// SPDX-License-Identifier: Apache-2.0
// Runs qxnet-printer-sim as a child process for the demo and the tests.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace qxcli {

class SimulatorProcess {
public:
    SimulatorProcess() = default;
    ~SimulatorProcess() { stop(); }
    SimulatorProcess(const SimulatorProcess &) = delete;
    SimulatorProcess &operator=(const SimulatorProcess &) = delete;

    // Starts `path` with `args` and waits (at most `timeoutMs`) for its
    // "ready" line. False with `error` set when it did not come up.
    bool start(const std::string &path, const std::vector<std::string> &args, int timeoutMs, std::string &error);
    // SIGTERM, then wait; SIGKILL after two seconds.
    void stop();
    const std::string &readyLine() const { return ready_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string ready_;
};

// qxnet-printer-sim next to this program, else on PATH.
std::string findSimulator();

}  // namespace qxcli
