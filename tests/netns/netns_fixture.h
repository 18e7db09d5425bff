// SPDX-License-Identifier: Apache-2.0
// Test fixtures: the printer simulator as a child process, and network
// namespaces joined by bridges and veth pairs (addresses in 198.18.0.0/15)
// that are deleted on every way out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qxtest {

// The build's qxnet-printer-sim (QXNET_BIN_DIR).
std::string simulatorPath();

// Runs qxnet-printer-sim with `args` (optionally inside namespace `netns`
// through `ip netns exec`), waits for its ready line and stops it with
// SIGTERM when destroyed.
class SimProcess {
public:
    SimProcess() = default;
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // False (with `error`) when it did not get ready within `timeoutMs`.
    bool start(const std::vector<std::string> &args, std::string &error,
               const std::string &netns = "", int timeoutMs = 20000);
    // The addresses of the ready line.
    const std::vector<std::string> &addresses() const { return addresses_; }
    // Per-printer counters ("stats <addr> udp=N tcp=M" lines) read with SIGUSR1.
    bool stats(std::vector<std::string> &lines, int timeoutMs = 10000);
    // SIGTERM and wait; the exit status (or -1).
    int stop();
    pid_t pid() const { return pid_; }

private:
    bool readLine(std::string &line, int timeoutMs);
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    std::vector<std::string> addresses_;
};

// Starts `sim` with the printers of `config` (a JSON document, written to a
// temporary file for the start) and `args`; false, with `error`, when it did
// not get ready.
bool startWithConfig(SimProcess &sim, const std::string &config, std::string &error,
                     const std::vector<std::string> &args = {});

// True when the process may make network namespaces (root and `ip` present);
// otherwise `why` says what is missing.
bool canUseNetns(std::string &why);

// A set of namespaces for one test. Names carry the pid and a per-process
// counter, so parallel tests never meet. Everything made is deleted by the
// destructor (and by cleanup()), also when a step failed half-way.
class NetnsLab {
public:
    NetnsLab();
    ~NetnsLab();
    NetnsLab(const NetnsLab &) = delete;
    NetnsLab &operator=(const NetnsLab &) = delete;

    // A new namespace; returns its full name. Loopback is brought up.
    std::string addNamespace(const std::string &shortName);
    // A bridge living in a namespace of its own; returns the bridge's handle.
    std::string addBridge(const std::string &shortName);
    // A veth pair from namespace `ns` (interface `ifname`, address
    // `cidr` like "198.18.0.2/24") to `bridge`.
    bool connect(const std::string &ns, const std::string &ifname, const std::string &cidr,
                 const std::string &bridge);
    // Runs `fn` on a thread that has entered namespace `ns`; threads it
    // starts stay there. Returns false (fn not run) when entering failed.
    bool runIn(const std::string &ns, const std::function<void()> &fn);
    void cleanup();
    // "ip ..." with arguments; true on exit status 0.
    static bool ip(const std::vector<std::string> &args);

private:
    std::string prefix_;
    std::vector<std::string> namespaces_;
    std::string bridgeNs_;
    int bridges_ = 0;
    int links_ = 0;
};

// Host-order IPv4 address of a dotted text.
uint32_t ipv4(const char *text);

}  // namespace qxtest
