// SPDX-License-Identifier: Apache-2.0
// A private CUPS world for the queue tests, all inside namespaces made here
// (198.18.20.0/24): a "computer" namespace with real cupsd servers (own
// configuration, state, spool and socket in a temp folder) where qxnet
// runs, and printer namespaces with the simulator, whose --ipp puts a real
// IPP Everywhere printer (ippeveprinter) beside a printer.
#pragma once

#include "netns/netns_fixture.h"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qxtest {

// A child process, SIGTERM-ed and reaped when destroyed.
class Child {
public:
    Child() = default;
    ~Child() { stop(); }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    bool start(const std::vector<std::string> &argv, const std::string &logPath);
    void stop();
    bool running();

private:
    pid_t pid_ = -1;
};

struct Run {
    int exit = -1;
    std::string out, err;
};

// cupsd policies: Open (root is an administrator, any local user may make
// a local queue) or Refusing (queues only for a user nobody has).
enum class CupsPolicy { Open, Refusing };

// A real cupsd with its configuration, state, spool and socket in `dir`,
// running in namespace `ns`.
class Cupsd {
public:
    bool start(const std::string &ns, const std::string &dir, CupsPolicy policy, std::string &why);
    void stop() { child_.stop(); }
    std::string socket() const { return dir_ + "/cups.sock"; }

private:
    Child child_;
    std::string dir_;
};

// True when cupsd, ippeveprinter, lp and setpriv are installed (else `why`).
bool haveCups(std::string &why);

class CupsWorld {
public:
    using Policy = CupsPolicy;

    // Null with `why` when it did not come up; `hostable` is false when
    // this machine cannot host it (not root, no cupsd or ippeveprinter):
    // the test then skips.
    static std::unique_ptr<CupsWorld> start(std::string &why, bool &hostable);
    ~CupsWorld();

    static constexpr const char *kPrinter = "198.18.20.2";  // simulator + ippeveprinter
    static constexpr const char *kPlain = "198.18.20.3";    // simulator only
    static constexpr const char *kSilent = "198.18.20.4";   // takes connections, never answers
    static constexpr const char *kSerial = "QXS0201";

    // qxnet ARGS in the computer's namespace, against the server of `policy`;
    // as `user` ("" root); SIGINT after `interruptAfterMs` when > 0.
    Run qxnet(const std::vector<std::string> &args, Policy policy = Policy::Open, const std::string &user = "",
              int interruptAfterMs = 0);
    // qxnet's Wi-Fi from then on: the simulated one of this JSON file
    // (sim_wifi.h), and its preferences.
    void useSimulatedWifi(const std::string &wifiJson, const std::string &preferencesJson);
    // A shell command in the computer's namespace with CUPS_SERVER set.
    Run shell(const std::string &command, Policy policy = Policy::Open);
    std::string socket(Policy policy) const;
    // Where ippeveprinter keeps the jobs of kPrinter.
    std::string spool() const { return dir_ + "/ipp/" + kPrinter; }
    const std::string &dir() const { return dir_; }
    const std::string &hostNs() const { return host_; }
    // Another printer namespace on the same network, with `address`.
    std::string addPrinterNs(const std::string &shortName, const std::string &address);
    std::string printerNs() const { return printerNs_; }

private:
    CupsWorld() = default;
    NetnsLab lab_;
    std::string dir_, host_, printerNs_, net_;
    SimProcess sim_;
    Cupsd cupsd_[2];
    int silent_ = -1;
    std::string wifi_;
};

}  // namespace qxtest
