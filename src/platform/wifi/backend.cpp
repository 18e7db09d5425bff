// SPDX-License-Identifier: Apache-2.0
// Run-time choice of the host network back-end, and the none back-end.
#include "foundation/log.h"
#include "platform/wifi/sim_wifi.h"
#include "platform/wifi/wifi_backend.h"

#include <qxnet/status.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qx::wifi {

namespace {

class NoneBackend final : public Backend {
public:
    const char *name() const override { return "none"; }
    bool available() override { return false; }
    std::optional<std::vector<std::string>> wifiInterfaces() override { return std::nullopt; }
    std::string defaultWifiInterface() override { return {}; }
    std::optional<DeviceInfo> device(const std::string &) override { return std::nullopt; }
    bool radioPowerOn() override { return false; }
    bool scan(const std::string &, std::chrono::milliseconds) override { return false; }
    std::vector<WifiNetwork> accessPoints(const std::string &) override { return {}; }
    std::vector<KnownNetwork> knownNetworks(const std::string &) override { return {}; }
    JoinResult join(const std::string &, const std::string &, const std::string &,
                    const std::optional<std::string> &, std::chrono::milliseconds) override {
        return JoinResult::Failed;
    }
    bool forgetNetwork(const std::string &) override { return false; }
    std::optional<std::string> wifiSecret(const std::string &) override { return std::nullopt; }
    std::optional<std::vector<Service>> services() override { return std::nullopt; }
    int32_t setServiceOrder(const std::vector<std::string> &) override { return kStatusSCUtilFailed; }
    int32_t setIPv4Method(const std::string &, IPv4Method) override { return kStatusSCUtilFailed; }
    int32_t setProxy(const std::string &, const Proxy &) override { return kStatusSCUtilFailed; }
    std::string primaryInterface() override { return {}; }
    std::vector<DeviceInfo> devices() override { return {}; }
    std::optional<std::chrono::system_clock::time_point> dhcpLeaseStart(const std::string &) override {
        return std::nullopt;
    }
    void refresh(const std::string &) override {}
    std::optional<Checkpoint> checkpointCreate(const std::vector<std::string> &, uint32_t) override {
        return std::nullopt;
    }
    bool checkpointRollback(const Checkpoint &) override { return false; }
    bool checkpointDestroy(const Checkpoint &) override { return false; }
    bool checkpointAdjustRollbackTimeout(const Checkpoint &, uint32_t) override { return false; }
};

// Guards both pointers below; it is not recursive, so nothing that runs under it may call
// backend() or setBackend().
std::mutex gLock;
std::shared_ptr<Backend> gInstalled;
std::shared_ptr<Backend> gDefault;

std::shared_ptr<Backend> chooseDefault() {
    const char *want = std::getenv("QXNET_WIFI_BACKEND");
    if (want && std::strcmp(want, "none") == 0) return makeNoneBackend();
    if (want && std::strcmp(want, "sim") == 0) return SimWifi::processNetwork();
    if (want && std::strcmp(want, "standin") == 0) {
        const char *file = std::getenv("QXNET_WIFI_STANDIN");
        if (auto b = file ? makeStandinBackend(file) : nullptr) return b;
        log::msg("host network: no Wi-Fi stand-in (QXNET_WIFI_STANDIN); network settings answer nothing");
        return makeNoneBackend();
    }
    if (auto nm = makeNMBackend()) return nm;
    log::msg("host network: no NetworkManager on the system bus; Wi-Fi and network settings answer nothing");
    return makeNoneBackend();
}

}  // namespace

std::shared_ptr<Backend> makeNoneBackend() { return std::make_shared<NoneBackend>(); }

// An installed back-end wins over the default. The default is built on first need under the lock,
// so two threads arriving together cannot build two; the second waits until the first has
// finished.
std::shared_ptr<Backend> backend() {
    std::lock_guard lock(gLock);
    if (gInstalled) return gInstalled;
    if (!gDefault) gDefault = chooseDefault();
    return gDefault;
}

// Passing null uncovers the default again, and a default built earlier is reused as it was.
// Threads that already hold the old back-end keep it alive through their shared_ptr. If this was
// the last reference, its destructor runs here while gLock is held.
void setBackend(std::shared_ptr<Backend> backend) {
    std::lock_guard lock(gLock);
    gInstalled = std::move(backend);
}

}  // namespace qx::wifi
