// SPDX-License-Identifier: Apache-2.0
// Host network platform interface: what the host layer (AirPortInfo,
// KeychainInfo, SCUtil) and the cableless setup need from the computer's
// network manager. Back-ends:
//   nm    NetworkManager through libnm (the real one)
//   sim   an in-memory network (sim_wifi.h) for tests and the demo
//   none  a host without a network manager: every query answers nothing
//   standin  the real NetworkManager with a wired device playing the Wi-Fi
//         interface (tests; QXNET_WIFI_STANDIN names its description)
// Chosen at run time by QXNET_WIFI_BACKEND=nm|sim|none|standin; by default nm when
// NetworkManager answers on the system bus, else none. setBackend installs
// one for the whole process.
//
// Secrets never pass through the debug log from here.
#pragma once

#include <qxnet/host.hpp>
#include <qxnet/status.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx::wifi {

// A remembered Wi-Fi network (a stored connection profile).
struct KnownNetwork {
    std::string id;         // the back-end's own name for it (connection UUID)
    std::string name;       // display name
    std::string ssid;       // raw bytes
    int32_t security = kWifiSecurityNone;  // qx::WifiSecurity
    std::string interface;  // bound to this interface; empty: any
};

// Proxy settings of a service.
struct Proxy {
    bool autoConfig = false;  // PAC (proxy auto-configuration) on
    std::string pacURL;
    bool browserOnly = false;
    bool operator==(const Proxy &) const = default;
};

// IPv4 configuration methods of a service.
enum class IPv4Method { Auto, Manual, LinkLocal, Shared, Disabled, Other };

// Where a manager that ranks its connections puts one in the service
// order: by route metric (-1: unset, the default of its kind), then by
// autoconnect priority (higher first).
struct ServiceRank {
    int64_t routeMetric = -1;
    int32_t autoconnectPriority = 0;
    bool operator==(const ServiceRank &) const = default;
};

// A network service: a stored connection for one interface.
struct Service {
    std::string id;         // stable service ID (connection UUID)
    std::string name;
    std::string device;     // the interface it runs on, or is bound to
    bool ethernetType = false;  // wired or Wi-Fi
    bool wifi = false;
    IPv4Method ipv4 = IPv4Method::Auto;
    Proxy proxy;
    bool active = false;          // running with IPv4 state
    std::vector<std::string> ipv4Addresses;  // "a.b.c.d/prefix" while active
    std::optional<ServiceRank> rank;  // where the manager ranks connections
};

// Link and driver facts of an interface.
struct DeviceInfo {
    std::string name;
    bool wifi = false;
    bool ethernet = false;
    bool linkActive = false;   // carrier / associated
    bool hasIPv4 = false;      // IPv4 addresses configured
    std::optional<std::string> ssid;  // current SSID (Wi-Fi)
    uint32_t channel = 0;             // current channel (Wi-Fi, 0 unknown)
    int32_t security = kWifiSecurityNone;  // of the current network
    uint32_t mode = kWifiModeNone;         // qx::WifiInterfaceMode
};

struct Checkpoint {
    std::string id;  // the back-end's handle
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual const char *name() const = 0;  // "nm", "sim", "none"
    // False for the none back-end.
    virtual bool available() = 0;

    // ---- Wi-Fi ----
    virtual std::optional<std::vector<std::string>> wifiInterfaces() = 0;
    // The first Wi-Fi interface the manager would use; empty when none.
    virtual std::string defaultWifiInterface() = 0;
    virtual std::optional<DeviceInfo> device(const std::string &interface) = 0;
    virtual bool radioPowerOn() = 0;
    // Asks for a fresh scan and waits for it, at most `limit`. False when
    // the scan could not be started or did not finish in time (the access
    // points then are the last known ones).
    virtual bool scan(const std::string &interface, std::chrono::milliseconds limit) = 0;
    virtual std::vector<WifiNetwork> accessPoints(const std::string &interface) = 0;
    // Remembered networks this interface may join, in the manager's order.
    virtual std::vector<KnownNetwork> knownNetworks(const std::string &interface) = 0;
    // Joins `ssid` on the interface: activates the remembered network for it,
    // else adds one with `password` and activates it. `bssid` picks the
    // access point when not empty. Joined once active, within `limit`;
    // Unsupported when the manager cannot be asked to join at all (the
    // caller then tries the nmcli tool).
    enum class JoinResult { Joined, Failed, Unsupported };
    virtual JoinResult join(const std::string &interface, const std::string &ssid, const std::string &bssid,
                      const std::optional<std::string> &password, std::chrono::milliseconds limit) = 0;
    // Forgets the remembered network `id` (KnownNetwork::id). False when
    // there is none or the manager refuses.
    virtual bool forgetNetwork(const std::string &id) = 0;
    // The Wi-Fi password (PSK or WEP key) stored with a remembered network
    // for `ssid`; none when there is none or the manager refuses.
    virtual std::optional<std::string> wifiSecret(const std::string &ssid) = 0;

    // ---- services (system configuration) ----
    // Every service in service order (first = preferred).
    virtual std::optional<std::vector<Service>> services() = 0;
    // Reorders the services; ids not named keep their relative order after
    // the named ones. 0 when the order holds afterwards, else a status.
    virtual int32_t setServiceOrder(const std::vector<std::string> &order) = 0;
    // Puts the ranks of the services named back as they were read (the
    // exact inverse of a reorder). Ids not found are left out.
    virtual int32_t setServiceRanks(const std::map<std::string, ServiceRank> &) { return kStatusSCUtilFailed; }
    virtual int32_t setIPv4Method(const std::string &serviceID, IPv4Method method) = 0;
    virtual int32_t setProxy(const std::string &serviceID, const Proxy &proxy) = 0;
    // The interface that carries the default route; empty when none.
    virtual std::string primaryInterface() = 0;
    virtual std::vector<DeviceInfo> devices() = 0;
    // Start of the current DHCPv4 lease of the interface.
    virtual std::optional<std::chrono::system_clock::time_point> dhcpLeaseStart(const std::string &interface) = 0;
    // Asks the interface to apply its configuration again.
    virtual void refresh(const std::string &interface) = 0;

    // ---- checkpoints: a saved network state the manager rolls back to
    // unless destroyed within the timeout (0: no automatic rollback) ----
    virtual std::optional<Checkpoint> checkpointCreate(const std::vector<std::string> &interfaces,
                                                       uint32_t rollbackTimeoutSeconds) = 0;
    virtual bool checkpointRollback(const Checkpoint &checkpoint) = 0;
    virtual bool checkpointDestroy(const Checkpoint &checkpoint) = 0;
    virtual bool checkpointAdjustRollbackTimeout(const Checkpoint &checkpoint, uint32_t seconds) = 0;
    // The manager's creation stamp of a live checkpoint (its own clock),
    // which tells it from a later one at the same handle; none when it is
    // gone or the back-end cannot tell.
    virtual std::optional<int64_t> checkpointCreated(const Checkpoint &) { return std::nullopt; }
};

// The back-end in use (never null).
std::shared_ptr<Backend> backend();
// Installs a back-end for the whole process; null returns to the default.
void setBackend(std::shared_ptr<Backend> backend);

std::shared_ptr<Backend> makeNoneBackend();
// Null when libnm cannot reach NetworkManager on the system bus.
std::shared_ptr<Backend> makeNMBackend();
// Null when the description cannot be read or NetworkManager is not there.
std::shared_ptr<Backend> makeStandinBackend(const std::string &descriptionFile);

// ---- secrets that are not connection secrets (libsecret) ----
namespace secret {
std::optional<std::string> lookup(const std::string &ssid);
bool store(const std::string &ssid, const std::string &password);
bool remove(const std::string &ssid);
// Tests: no secret store at all.
void disable(bool off);
}  // namespace secret

// ---- the fallback join through the nmcli tool ----
struct ToolJoin {
    std::string tool = "nmcli";  // a bare name is looked up in the system folders
    std::chrono::milliseconds limit{90000};
    const std::atomic<bool> *cancel = nullptr;  // set: the tool is stopped
};
// Runs `nmcli --wait S [--ask] device wifi connect SSID|BSSID ifname IF`
// without a shell; the password goes on its standard input (never in the
// arguments or the environment). True when the tool exits with status 0
// within the limit; a tool that overruns or is cancelled is killed.
bool joinWithTool(const ToolJoin &how, const std::string &interface, const std::string &ssidOrBSSID,
                  const std::optional<std::string> &password);

}  // namespace qx::wifi
