// SPDX-License-Identifier: Apache-2.0
// The setup web server of a simulated printer in cableless-setup mode:
// HTTPS with a self-signed certificate made at start, the two NCC endpoints
// (answered by the printer's NccPrinter) and the control endpoint (version
// query, complete setting).
#pragma once

#include "ncc_server.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace qxsim {

// A self-signed certificate (CN=printer) with a new P-256 key.
struct TlsIdentity {
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    TlsIdentity() = default;
    ~TlsIdentity();
    TlsIdentity(const TlsIdentity &) = delete;
    TlsIdentity &operator=(const TlsIdentity &) = delete;
    bool make();
};

// Faults of the setup server. A set names request numbers (1 = the first
// request the server receives); an empty set with its flag on means every
// request.
struct SetupFaults {
    struct Target {
        bool on = false;
        std::set<uint32_t> requests;
        bool hits(uint32_t n) const { return on && (requests.empty() || requests.count(n)); }
    };
    Target drop;       // no answer at all (the client's time-out ends it)
    Target close;      // the connection closes half-way through the answer
    Target malformed;  // 24 bytes that are no valid answer
    Target empty;      // an empty body
    uint32_t delayMs = 0;     // every answer waits this long
    bool occupied = false;    // another host holds the printer
    bool newCertificate = false;  // another key from the second TLS handshake on
};

// "drop@3,close@2+5,malformed,empty@4,delay=200ms,occupied,new-cert".
bool parseSetupFaults(const std::string &spec, SetupFaults &out, std::string &err);
extern const char *const kSetupFaultHelp;

struct SetupConfig {
    uint32_t address = 0;   // host order; 0 = every address
    uint16_t port = 443;    // 0: any free port (see SetupServer::port)
    uint16_t version = 0x111;
    std::string netns;      // listen inside this namespace
    SetupFaults faults;
};

// Parses a printer's "setup" key (a JSON object text): "address", "port",
// "version" (number or text like "0x110"), "faults". `cfg` holds the
// defaults on entry.
bool parseSetupConfig(const std::string &json, SetupConfig &cfg, std::string &err);

struct SetupStats {
    uint64_t requests = 0;
    uint64_t station = 0, wlan = 0, control = 0;  // per endpoint
    uint64_t versionQueries = 0;
    uint64_t completes = 0;
    std::optional<std::pair<uint16_t, uint16_t>> lastComplete;  // Data1, Data2
    bool done = false;  // left setup mode after a complete setting (1, 1)
};

class SetupServer {
public:
    // `onSetupDone` runs once, after the answer to a complete setting (1, 1).
    SetupServer(SetupConfig cfg, std::shared_ptr<NccPrinter> ncc, std::function<void()> onSetupDone);
    ~SetupServer();
    SetupServer(const SetupServer &) = delete;
    SetupServer &operator=(const SetupServer &) = delete;

    bool start(std::string &err);
    void stop();
    uint16_t port() const { return port_; }
    SetupStats stats() const;
    // " https=N station=A wlan=B control=C complete=D1,D2 setup=on|done
    // occupied=yes|no job=yes|no".
    std::string statsText() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    uint16_t port_ = 0;
};

}  // namespace qxsim
