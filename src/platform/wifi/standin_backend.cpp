// SPDX-License-Identifier: Apache-2.0
// The Wi-Fi stand-in: a wired device of the real NetworkManager plays the
// Wi-Fi interface. Its access points are the ones a description file lists;
// joining one activates a wired profile of that name bound to the device
// (made when there is none), so that activation, DHCP, leases, checkpoints
// and rollback are the daemon's own. Everything but the radio is the nm
// back-end's. For tests, where a peer plays the network the active profile
// names; selected by QXNET_WIFI_BACKEND=standin with QXNET_WIFI_STANDIN=FILE:
//   {"device": "w0",
//    "networks": [{"ssid": "HomeNet", "bssid": "02:aa:00:00:00:01", "security": 4,
//                  "password": "home-key-1", "strength": 80, "channel": 6}]}
// (security is a WifiSecurity number; the password is the stored one).
#include "foundation/cancel.h"
#include "foundation/log.h"
#include "platform/wifi/wifi_backend.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Wraps the NetworkManager back-end so that one wired device answers as a Wi-Fi interface. The
// factory parses the description into a list of networks and hands it, with the device name and
// the real back-end, to the wrapper. Scans, access points and passwords are answered from that
// fixed list, while services, devices and checkpoints are asked of the real back-end on each call.
// The two sides meet by name: a service on the device whose name equals an SSID counts as that
// network. A join runs nmcli as a child process instead of calling the wrapped back-end, and its
// effect shows the next time the services are read.
extern char **environ;

namespace qx::wifi {

namespace {

using Clock = std::chrono::steady_clock;

struct Network {
    WifiNetwork ap;
    std::optional<std::string> password;
};

// Runs nmcli with `args` until it exits, the deadline or a cancel; true on
// exit status 0.
bool nmcli(const std::vector<std::string> &args, Clock::time_point deadline) {
    // argv points into the strings held here, so the vector is completed before a pointer is taken
    // and must outlive the spawn. Adding a string later could reallocate and leave the pointers
    // dangling.
    std::vector<std::string> all = {"/usr/bin/nmcli"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // With all three standard streams on /dev/null, nmcli cannot wait for typed input or mix its
    // output with ours. The exit status is the one result that comes back.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // No shell is involved, so an SSID with spaces or quotes arrives as one argument. posix_spawn
    // returns the error number itself, hence the test against 0.
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    for (;;) {
        // WNOHANG returns 0 while the child still runs. Asking for the status before looking at
        // the clock means a child that has already exited is judged by its status, even past the
        // deadline.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (r < 0 && errno != EINTR) return false;
        if (Clock::now() >= deadline || cancel::stopped()) break;
        cancel::sleepMs(20);
    }
    // The child is killed and then waited for without WNOHANG, so that it does not stay behind as
    // a zombie.
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
}

// Requests naming another interface differ by method: device() passes the real answer through,
// whereas scan, access points, known networks and join answer false, empty or Failed.
class StandinBackend final : public Backend {
public:
    StandinBackend(std::shared_ptr<Backend> nm, std::string device, std::vector<Network> networks)
        : nm_(std::move(nm)), device_(std::move(device)), networks_(std::move(networks)) {}

    const char *name() const override { return "standin"; }
    bool available() override { return true; }

    std::optional<std::vector<std::string>> wifiInterfaces() override {
        return std::vector<std::string>{device_};
    }
    std::string defaultWifiInterface() override { return device_; }

    std::optional<DeviceInfo> device(const std::string &interface) override {
        auto d = nm_->device(interface);
        // An absent device must leave here, before the dereference below.
        if (!d || interface != device_) return d;
        return asWifi(*d);
    }

    bool radioPowerOn() override { return true; }
    // The list is fixed, so there is nothing to wait for and the limit goes unused.
    bool scan(const std::string &interface, std::chrono::milliseconds) override { return interface == device_; }

    std::vector<WifiNetwork> accessPoints(const std::string &interface) override {
        std::vector<WifiNetwork> out;
        if (interface == device_)
            for (const auto &n : networks_) out.push_back(n.ap);
        return out;
    }

    std::vector<KnownNetwork> knownNetworks(const std::string &interface) override {
        std::vector<KnownNetwork> out;
        auto svcs = nm_->services();
        // A failed services query also gives an empty list, so the caller cannot tell it from
        // having no profiles.
        if (interface != device_ || !svcs) return out;
        for (const auto &s : *svcs) {
            if (s.device != device_) continue;
            // Null for a profile on the device that the description does not list. It is still
            // reported, with no security.
            const Network *n = find(s.name);
            // The profile name serves as display name and as SSID, because join() creates profiles
            // with the SSID as their name.
            out.push_back({s.id, s.name, s.name, n ? n->ap.security : kWifiSecurityNone, device_});
        }
        return out;
    }

    // The BSSID and password parameters are unnamed because neither affects the result: a join
    // with another password goes the same way.
    JoinResult join(const std::string &interface, const std::string &ssid, const std::string &,
                    const std::optional<std::string> &, std::chrono::milliseconds limit) override {
        if (interface != device_ || ssid.empty() || !find(ssid)) return JoinResult::Failed;
        // One deadline covers both adding the profile and activating it.
        const auto deadline = Clock::now() + limit;
        bool known = false;
        if (auto svcs = nm_->services())
            for (const auto &s : *svcs) known = known || (s.name == ssid && s.device == device_);
        // A profile of the same name on another device does not count as known. Autoconnect is off
        // so that the new profile waits for the explicit activation below.
        if (!known && !nmcli({"connection", "add", "type", "ethernet", "con-name", ssid, "ifname", device_,
                              "ipv4.method", "auto", "ipv6.method", "disabled", "connection.autoconnect", "no"},
                             deadline))
            return JoinResult::Failed;
        // What is left of the limit, in whole seconds. With 30 s given and 1.4 s spent, 28.6 s
        // becomes 28. With 0.4 s left the cast gives 0, which nmcli takes as not waiting for the
        // activation, so it is raised to 1; the deadline passed alongside still ends the run on
        // time.
        const auto seconds = std::max<int64_t>(
            1, std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now()).count());
        return nmcli({"--wait", std::to_string(seconds), "connection", "up", "id", ssid, "ifname", device_},
                     deadline)
                   ? JoinResult::Joined
                   : JoinResult::Failed;
    }

    bool forgetNetwork(const std::string &id) override { return nm_->forgetNetwork(id); }

    std::optional<std::string> wifiSecret(const std::string &ssid) override {
        const Network *n = find(ssid);
        // An unknown SSID and a listed network without a password both give none.
        return n ? n->password : std::nullopt;
    }

    std::optional<std::vector<Service>> services() override {
        auto svcs = nm_->services();
        if (svcs)
            for (auto &s : *svcs)
                if (s.device == device_) s.wifi = true;
        return svcs;
    }
    int32_t setServiceOrder(const std::vector<std::string> &order) override { return nm_->setServiceOrder(order); }
    int32_t setServiceRanks(const std::map<std::string, ServiceRank> &ranks) override {
        return nm_->setServiceRanks(ranks);
    }
    int32_t setIPv4Method(const std::string &id, IPv4Method m) override { return nm_->setIPv4Method(id, m); }
    int32_t setProxy(const std::string &id, const Proxy &p) override { return nm_->setProxy(id, p); }
    std::string primaryInterface() override { return nm_->primaryInterface(); }
    std::vector<DeviceInfo> devices() override {
        auto out = nm_->devices();
        for (auto &d : out)
            if (d.name == device_) d = asWifi(d);
        return out;
    }
    std::optional<std::chrono::system_clock::time_point> dhcpLeaseStart(const std::string &interface) override {
        return nm_->dhcpLeaseStart(interface);
    }
    void refresh(const std::string &interface) override { nm_->refresh(interface); }
    std::optional<Checkpoint> checkpointCreate(const std::vector<std::string> &interfaces, uint32_t t) override {
        return nm_->checkpointCreate(interfaces, t);
    }
    bool checkpointRollback(const Checkpoint &c) override { return nm_->checkpointRollback(c); }
    bool checkpointDestroy(const Checkpoint &c) override { return nm_->checkpointDestroy(c); }
    bool checkpointAdjustRollbackTimeout(const Checkpoint &c, uint32_t s) override {
        return nm_->checkpointAdjustRollbackTimeout(c, s);
    }
    std::optional<int64_t> checkpointCreated(const Checkpoint &c) override { return nm_->checkpointCreated(c); }

private:
    // The first entry wins when an SSID is listed twice. The pointer stays valid for the life of
    // the object, since the list does not change after construction.
    const Network *find(const std::string &ssid) const {
        for (const auto &n : networks_)
            if (n.ap.ssid == ssid) return &n;
        return nullptr;
    }

    // The device as a Wi-Fi interface: associated with the network whose
    // profile is active on it.
    DeviceInfo asWifi(DeviceInfo d) {
        d.wifi = true;
        d.ethernet = false;
        // Starts from not associated, whatever the cable's carrier says. It stays so when the
        // services cannot be read or none is active on the device.
        d.ssid.reset();
        d.linkActive = false;
        d.mode = kWifiModeNone;
        if (auto svcs = nm_->services())
            for (const auto &s : *svcs)
                if (s.device == device_ && s.active) {
                    // An active profile missing from the description still counts as associated,
                    // under its own name, with no security and channel 0 for unknown.
                    const Network *n = find(s.name);
                    d.linkActive = true;
                    d.mode = kWifiModeStation;
                    d.ssid = s.name;
                    d.security = n ? n->ap.security : kWifiSecurityNone;
                    d.channel = n ? n->ap.channel : 0;
                }
        return d;
    }

    std::shared_ptr<Backend> nm_;
    std::string device_;
    std::vector<Network> networks_;
};

}  // namespace

std::shared_ptr<Backend> makeStandinBackend(const std::string &descriptionFile) {
    std::ifstream in(descriptionFile);
    std::stringstream text;
    text << in.rdbuf();
    // The last argument turns parse exceptions off. A file that cannot be opened leaves the text
    // empty, which parses to a discarded value and fails the object test below.
    auto doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (!doc.is_object() || !doc.value("device", nlohmann::json()).is_string() ||
        !doc.value("networks", nlohmann::json()).is_array()) {
        log::str("Wi-Fi stand-in: unusable description", descriptionFile);
        return nullptr;
    }
    std::vector<Network> networks;
    for (const auto &j : doc["networks"]) {
        // An entry without an SSID string is skipped, and the rest of the description still
        // applies.
        if (!j.is_object() || !j.value("ssid", nlohmann::json()).is_string()) continue;
        Network n;
        n.ap.ssid = j["ssid"].get<std::string>();
        n.ap.bssid = j.value("bssid", std::string());
        n.ap.security = j.value("security", int32_t(kWifiSecurityNone));
        // Clamped as an int before narrowing: 300 becomes 100, where a bare cast to uint8_t would
        // give 44.
        n.ap.strength = uint8_t(std::clamp(j.value("strength", 70), 0, 100));
        n.ap.channel = j.value("channel", 6u);
        if (j.contains("password") && j["password"].is_string()) n.password = j["password"].get<std::string>();
        networks.push_back(std::move(n));
    }
    // Made after the description has been accepted, so an unusable file returns without contacting
    // NetworkManager.
    auto nm = makeNMBackend();
    if (!nm) return nullptr;
    return std::make_shared<StandinBackend>(std::move(nm), doc["device"].get<std::string>(), std::move(networks));
}

}  // namespace qx::wifi
