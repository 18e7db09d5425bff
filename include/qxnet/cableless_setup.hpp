// SPDX-License-Identifier: Apache-2.0
// qxnet — the cableless setup controller: find printers in setup mode, move
// the computer's Wi-Fi to a printer's setup network and back, run the
// exchanges with the printer, and report to the host.
//
// scanForCableLessSSID, changeNetworkConnection and the printer operations
// block for seconds to minutes: call them from a thread other than the one
// that runs the host's main context. The exchanges run, and the completion
// operations arrive, on the main context that was thread-default when the
// controller was made.
#pragma once

#include <qxnet/cableless.hpp>
#include <qxnet/export.h>
#include <qxnet/host.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qx {

// Keys of a found-printer dictionary.
inline constexpr const char *kCLSFoundSSIDKey = "cableLessSSID";
inline constexpr const char *kCLSFoundModelKey = "modelName";
inline constexpr const char *kCLSFoundSerialKey = "serialNumber";
inline constexpr const char *kCLSFoundMACKey = "MACAddress";
// The setup SSID joined when the host names none.
inline constexpr const char *kCLSDefaultSetupSSID = "Vorel_qx_Setup";

// Connection modes of changeNetworkConnection.
enum : uint32_t {
    kCLSLeave = 0,            // leave for the setup network; a network to come back to is required
    kCLSReturn = 1,           // rejoin the given SSID, else the saved network
    kCLSLeaveAnyway = 2,      // leave, also without a network to come back to
    kCLSReturnIfAny = 3,      // as 1; nothing to rejoin counts as success
    kCLSReturnToPrinters = 4  // rejoin the given SSID, else the one in wifiSettings
};

// The host's completion operations; an empty member is one it does not answer.
struct CableLessSetupDelegate {
    std::function<void(bool success)> completeConnectPrinter;
    std::function<void(bool success, const std::optional<WiFiSettings> &)> complateGetWiFiSettingFromPrinter;
    std::function<void(bool success, const std::optional<WiFiSettings> &)> complateGetMacAddressFromPrinter;
    std::function<void(bool success)> completeCancelCableLessSetupConnection;
    std::function<void(bool success)> completeSetupWiFiSettingToPrinter;
};

class QXNET_API setupConnectionOnCableLess : public std::enable_shared_from_this<setupConnectionOnCableLess> {
public:
    static bool canCableLessSetup();
    // Applies a configuration dictionary (snapshot or setup configuration)
    // to the default Wi-Fi interface.
    static bool setWiFiConfiguration(const Dictionary &configuration);

    static std::shared_ptr<setupConnectionOnCableLess> init();
    // A checkpoint still held is rolled back: the user's network returns.
    ~setupConnectionOnCableLess();

    // Found-printer dictionaries; empty when none was found in time.
    std::vector<nlohmann::json> scanForCableLessSSID();
    bool changeNetworkConnection(const std::optional<std::string> &ssid, uint32_t connectionMode);
    uint32_t interfaceMode();
    bool setupConnectPrinter();
    bool setupWiFiSettingToPrinter(const WiFiSettings &settings);
    bool getWiFiSettingFromPrinter();
    bool getMacAddressFromPrinter();
    bool cancelCableLessSetupConnection();
    bool isDHCPLeaseStartAndWaitAtInterface(const std::string &name);

    std::weak_ptr<CableLessSetupDelegate> delegate() const;
    void setDelegate(std::weak_ptr<CableLessSetupDelegate> delegate);
    std::optional<Dictionary> infraConfigurations() const;
    void setInfraConfigurations(std::optional<Dictionary> configuration);
    std::optional<Dictionary> cableLessSetupConfigurations() const;
    void setCableLessSetupConfigurations(std::optional<Dictionary> configuration);
    std::optional<WiFiSettings> wifiSettings() const;
    uint16_t versionInfo() const;

    // ---- beyond the controller's own operations ----
    struct Timing {
        std::chrono::milliseconds scanLimit{60000}, scanPause{1000};
        std::chrono::milliseconds leaveMinimum{10000};  // from reading the current network to joining
        std::chrono::milliseconds leaseWait{60000}, poll{100};
        std::chrono::milliseconds joinLimit{30000}, findLimit{60000};
        uint32_t rollbackTimeoutSeconds = 300;  // of the checkpoint, renewed at each step; init() reads CableLessRollbackTimeout
        std::chrono::milliseconds requestConnect{10000}, requestTimeout{60000};
        std::chrono::milliseconds exchangeLimit{120000};  // each exchange with the printer, whole
    };
    void setTiming(const Timing &timing);
    Timing timing() const;
    // The setup web server's address (host order) and port; by default the
    // CableLessPrinterAddress preference.
    void setPrinterAddress(uint32_t address, uint16_t port);
    // The network handed to the printer in mode 0 instead of the saved one.
    void setNetworkToHandOver(std::string ssid, std::optional<std::string> password);
    // The network the leave step saved, to come back to.
    std::optional<WifiNetwork> savedNetwork() const;
    // True while a network checkpoint of the leave step is held.
    bool holdsCheckpoint() const;
    // Keeps the network as it is now: the checkpoint is dropped.
    void keepCurrentNetwork();
    // The exchange under way or last run.
    std::shared_ptr<connectPrinter> exchange() const;
    // The BSSID of the setup network joined by the leave step.
    std::optional<std::string> setupBSSID() const;

    // Looks for the printer whose wireless MAC address is `mac` among
    // `candidates` (host-order addresses, unicast TMLX) until `limit`; its
    // address. With no candidates, the subnet of the Wi-Fi interface's
    // address (at most 1024 addresses).
    static std::optional<uint32_t> findPrinterByMAC(const std::string &mac, std::vector<uint32_t> candidates,
                                                    std::chrono::milliseconds limit);

    setupConnectionOnCableLess(const setupConnectionOnCableLess &) = delete;
    setupConnectionOnCableLess &operator=(const setupConnectionOnCableLess &) = delete;

private:
    setupConnectionOnCableLess();
    // Rolls the network back (or rejoins the saved one); true when it is back.
    bool restore();
    // Releases the previous exchange and starts a new one on the context.
    bool startExchange(uint64_t mode, std::function<void(const std::shared_ptr<connectPrinter> &)> start);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qx
