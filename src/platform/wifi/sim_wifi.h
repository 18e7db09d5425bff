// SPDX-License-Identifier: Apache-2.0
// The simulated network back-end: an in-memory computer with Wi-Fi and wired
// interfaces, access points in range, remembered networks with passwords,
// services, DHCP leases and checkpoints. Tests and the demo populate it and
// install it with qx::wifi::setBackend; it records every join.
#pragma once

#include "platform/wifi/wifi_backend.h"

#include <map>
#include <mutex>

namespace qx::wifi {

class SimWifi : public Backend {
public:
    // The process's own simulated network: the back-end that
    // QXNET_WIFI_BACKEND=sim selects, for the demo and hosts to populate.
    // When QXNET_SIM_WIFI names a JSON file, it starts populated from it
    // (see load), so that another process can set up the computer's Wi-Fi;
    // when QXNET_SIM_WIFI_STATE names a file, it shows the state there (see
    // setStateFile), so that another process can watch it.
    static std::shared_ptr<SimWifi> processNetwork();

    // Populates from a document:
    //   {"interfaces": [{"name": "wlan0", "wifi": true, "current": "HomeNet"}],
    //    "accessPoints": [{"interface": "wlan0", "ssid": "HomeNet", "bssid": "02:aa:00:00:00:01",
    //                      "security": 4, "strength": 80, "channel": 6}],
    //    "known": [{"ssid": "HomeNet", "security": 4, "password": "secret"}],
    //    "leaseAfterJoinMs": 500}
    // security is a WifiSecurity number; an interface with a current network
    // has held its lease for an hour. False and `error` on a bad document.
    bool load(const std::string &json, std::string &error);
    // Every join gives the interface a new DHCP lease `delay` later, as a
    // network's DHCP server would (none: leases only by setLeaseStart).
    void setLeaseAfterJoin(std::optional<std::chrono::milliseconds> delay);
    // From now on each change of an interface's network or of the live
    // checkpoints rewrites `path` (a new file renamed over it, so a reader
    // never sees half of one):
    //   {"interfaces": {"wlan0": {"current": "HomeNet", "bssid": "02:aa:00:00:00:01"}},
    //    "checkpoints": 0, "joins": ["Setup", "HomeNet"]}
    // "current" is null while an interface is on no network. Empty: none.
    void setStateFile(const std::string &path);

    struct Join {
        std::string interface, ssid, bssid;
        std::optional<std::string> password;
    };

    // ---- population ----
    // An access point's record: the frequency follows the channel (2.4 GHz
    // band for 1 to 14, else 5 GHz). Tests, the demo and load make theirs so.
    static WifiNetwork accessPoint(const std::string &ssid, const std::string &bssid, int32_t security,
                                   uint8_t strength = 60, uint32_t channel = 6);
    // An interface; Wi-Fi interfaces start joined to nothing.
    void addInterface(const std::string &name, bool wifi);
    // An access point in range of `interface`.
    void addAccessPoint(const std::string &interface, const WifiNetwork &ap);
    void clearAccessPoints(const std::string &interface);
    // A remembered network (with its password, none for open networks);
    // also a service for it. Returns its id.
    std::string addKnownNetwork(const std::string &ssid, int32_t security,
                                const std::optional<std::string> &password, const std::string &interface = "");
    // A wired service on `interface`. Returns its id.
    std::string addWiredService(const std::string &interface, const std::string &name = "");
    // Joins the interface to `ssid` now (without recording a join).
    void setCurrent(const std::string &interface, const std::optional<std::string> &ssid);
    void setRadio(bool on);
    void setPrimary(const std::string &interface);
    void setServiceActive(const std::string &serviceID, bool active,
                          std::vector<std::string> addresses = {"198.18.0.10/24"});
    void setLinkActive(const std::string &interface, bool active);
    void setLeaseStart(const std::string &interface,
                       std::optional<std::chrono::system_clock::time_point> start);
    void setServiceProxy(const std::string &serviceID, const Proxy &proxy);
    void setServiceIPv4(const std::string &serviceID, IPv4Method method);
    // How joins end from now on (Joined: as the network allows).
    void setJoinResult(JoinResult result);
    // Writes to services fail with `status` (0: they succeed).
    void failWrites(int32_t status);

    // ---- what happened ----
    std::vector<Join> joins() const;
    std::vector<std::string> refreshes() const;
    unsigned scans() const;
    std::vector<std::string> checkpoints() const;  // live ones

    // ---- Backend ----
    const char *name() const override { return "sim"; }
    bool available() override { return true; }
    std::optional<std::vector<std::string>> wifiInterfaces() override;
    std::string defaultWifiInterface() override;
    std::optional<DeviceInfo> device(const std::string &interface) override;
    bool radioPowerOn() override;
    bool scan(const std::string &interface, std::chrono::milliseconds limit) override;
    std::vector<WifiNetwork> accessPoints(const std::string &interface) override;
    std::vector<KnownNetwork> knownNetworks(const std::string &interface) override;
    JoinResult join(const std::string &interface, const std::string &ssid, const std::string &bssid,
                    const std::optional<std::string> &password, std::chrono::milliseconds limit) override;
    bool forgetNetwork(const std::string &id) override;
    std::optional<std::string> wifiSecret(const std::string &ssid) override;
    std::optional<std::vector<Service>> services() override;
    int32_t setServiceOrder(const std::vector<std::string> &order) override;
    int32_t setIPv4Method(const std::string &serviceID, IPv4Method method) override;
    int32_t setProxy(const std::string &serviceID, const Proxy &proxy) override;
    std::string primaryInterface() override;
    std::vector<DeviceInfo> devices() override;
    std::optional<std::chrono::system_clock::time_point> dhcpLeaseStart(const std::string &interface) override;
    void refresh(const std::string &interface) override;
    std::optional<Checkpoint> checkpointCreate(const std::vector<std::string> &interfaces,
                                               uint32_t rollbackTimeoutSeconds) override;
    bool checkpointRollback(const Checkpoint &checkpoint) override;
    bool checkpointDestroy(const Checkpoint &checkpoint) override;
    bool checkpointAdjustRollbackTimeout(const Checkpoint &checkpoint, uint32_t seconds) override;

private:
    struct Iface {
        bool wifi = false;
        bool link = false;
        std::optional<std::string> current;  // SSID
        std::string currentBSSID;
        std::vector<WifiNetwork> aps;
        std::optional<std::chrono::system_clock::time_point> lease;
        std::optional<std::chrono::system_clock::time_point> pendingLease;  // handed out at that time
    };
    struct Known {
        KnownNetwork net;
        std::optional<std::string> password;
    };
    struct State {
        std::map<std::string, Iface> ifaces;
        std::vector<std::string> ifaceOrder;
        std::vector<Known> known;
        std::vector<Service> services;  // in service order
        std::string primary;
        bool radio = true;
        unsigned nextID = 1;
    };
    // A remembered network and its service (lock held).
    std::string remember(const std::string &ssid, int32_t security, const std::optional<std::string> &password,
                         const std::string &boundTo, const std::string &device);
    const WifiNetwork *findAP(const Iface &i, const std::string &ssid, const std::string &bssid) const;
    Service *findService(const std::string &id);
    void activate(const std::string &interface, const std::string &ssid, const std::string &bssid);
    void publish() const;  // the state file (lock held)

    mutable std::mutex lock_;
    State s_;
    std::vector<Join> joins_;
    std::vector<std::string> refreshes_;
    unsigned scans_ = 0;
    JoinResult joinResult_ = JoinResult::Joined;
    std::optional<std::chrono::milliseconds> leaseAfterJoin_;
    int32_t failWrites_ = 0;
    std::map<std::string, State> checkpoints_;
    std::string stateFile_;
};

}  // namespace qx::wifi
