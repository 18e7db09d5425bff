// SPDX-License-Identifier: Apache-2.0
// A real NetworkManager for one test, confined to namespaces the test makes
// (nm_world.sh): the computer's namespace holds lo and w0 only, the daemon
// manages w0 alone, talks on a private system bus, keeps its state in the
// test's folder, and gets DHCP from dnsmasq in peer namespaces (198.18.60.0/24
// the home network, 198.18.61.0/24 the printer's setup network). With
// `air`, a watcher moves w0's far end onto the bridge of the network whose
// profile is active on w0. Everything is stopped and deleted when the
// fixture goes, also when a test fails.
//
// While it lives, the process's DBUS_SYSTEM_BUS_ADDRESS names the private bus
// and XDG_RUNTIME_DIR a folder of the test's (children get both with env()).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qxtest {

// A child process with its output in files.
class Proc {
public:
    Proc() = default;
    ~Proc();
    Proc(const Proc &) = delete;
    Proc &operator=(const Proc &) = delete;
    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &outFile,
               const std::string &errFile);
    // The exit status (128+N after signal N), or none when it overran.
    std::optional<int> wait(std::chrono::milliseconds limit);
    void signal(int sig);
    bool running();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

class RealNM {
public:
    struct Options {
        bool air = false;  // the far end follows the active profile; else it stays on brhome
    };
    // Null when it cannot run here (then `why`; skip when `skip`).
    static std::unique_ptr<RealNM> start(const Options &options, std::string &why, bool &skip);
    ~RealNM();

    const std::string &dir() const { return dir_; }
    const std::string &hostNs() const { return host_; }
    const std::string &printerNs() const { return printer_; }
    std::string bus() const { return "unix:path=" + dir_ + "/bus.sock"; }
    // The environment of a child that should see the private bus.
    std::vector<std::string> env(const std::vector<std::string> &extra = {}) const;

    struct Result {
        int status = -1;
        std::string out, err;
    };
    // Runs a program (inside the computer's namespace when `inHost`).
    Result run(std::vector<std::string> argv, const std::vector<std::string> &extra = {}, int seconds = 60,
               bool inHost = true) const;
    Result nmcli(const std::vector<std::string> &args) const;
    // `nmcli -g FIELD ...` trimmed.
    std::string get(const std::vector<std::string> &args) const;

    // Polls `pred` until it holds or `limit` passes.
    static bool waitFor(const std::function<bool()> &pred, std::chrono::milliseconds limit);

    // "HomeNet": a wired profile on w0 (the home DHCP server's vendor
    // class), activated with its address before start() returns.
    std::string homeUUID() const { return home_; }
    // The profile active on w0 ("" when none), and w0's IPv4 address.
    std::string activeProfile() const;
    std::string address() const;
    // True once HomeNet is active on w0 with a home address.
    bool homeIsBack(std::chrono::milliseconds limit) const;
    // The profiles' names.
    std::vector<std::string> profiles() const;
    // Turns a DHCP server on or off: "home" or "setup".
    bool dhcp(const std::string &which, bool on) const;
    // The daemon's log so far, for a failing test's message.
    std::string log() const;

    RealNM(const RealNM &) = delete;
    RealNM &operator=(const RealNM &) = delete;

private:
    RealNM() = default;
    bool script(const std::vector<std::string> &args) const;
    std::string dir_, prefix_, host_, printer_, home_;
    std::optional<std::string> savedBus_, savedRuntime_;
    bool up_ = false;
    std::unique_ptr<Proc> air_;
};

// The build's programs (QXNET_BIN_DIR).
std::string binPath(const std::string &name);

}  // namespace qxtest
