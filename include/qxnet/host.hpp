// SPDX-License-Identifier: Apache-2.0
// qxnet — the computer's own network: Wi-Fi interfaces, stored Wi-Fi
// passwords and the network configuration the cableless setup saves,
// changes and restores.
#pragma once

#include <qxnet/export.h>
#include <qxnet/host.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qx {

// Security value of a network (what the joined-network table holds).
// Values 0 to 9 have fixed meanings for the security classes; the larger
// ones are the newer kinds, which the security class counts as unknown.
enum WifiSecurity : int32_t {
    kWifiSecurityNone = 0,
    kWifiSecurityWEP = 1,
    kWifiSecurityWPAPersonal = 2,
    kWifiSecurityWPAWPA2Personal = 3,
    kWifiSecurityWPA2Personal = 4,
    kWifiSecurityPersonal = 5,  // personal, kind not known
    kWifiSecurityDynamicWEP = 6,
    kWifiSecurityWPAEnterprise = 7,
    kWifiSecurityWPAWPA2Enterprise = 8,
    kWifiSecurityWPA2Enterprise = 9,
    kWifiSecurityEnterprise = 10,  // enterprise, kind not known
    kWifiSecurityWPA3Personal = 11,
    kWifiSecurityWPA3Enterprise = 12,
    kWifiSecurityOWE = 13,
    kWifiSecurityUnknown = 99,
};

// Security class (kHostSecurity*, host.h) of a security value.
QXNET_API int securityClassOf(int64_t securityValue);

// A network in range, from a scan.
struct WifiNetwork {
    std::string ssid;   // raw bytes (no NUL)
    std::string bssid;  // "AA:BB:CC:DD:EE:FF"
    int32_t security = kWifiSecurityUnknown;
    uint32_t channel = 0;
    uint32_t frequency = 0;  // MHz
    uint8_t strength = 0;    // percent
    bool operator<(const WifiNetwork &o) const { return ssid != o.ssid ? ssid < o.ssid : bssid < o.bssid; }
    bool operator==(const WifiNetwork &o) const = default;
};

// Interface modes of defaultInterfaceMode.
enum WifiInterfaceMode : uint32_t {
    kWifiModeNone = 0,
    kWifiModeStation = 1,
    kWifiModeIBSS = 2,
    kWifiModeHostAP = 3,
};

class QXNET_API AirPortInfo {
public:
    // ---- base group: per named interface ----
    // Always an object; one whose back-end or interface is missing answers
    // none / false / 0.
    static std::shared_ptr<AirPortInfo> initWithInterfacename(const std::string &name);
    // Names of every Wi-Fi interface; none when Wi-Fi cannot be asked.
    std::optional<std::vector<std::string>> interfaceNames();
    std::optional<std::string> getCurrentSSID();
    // SSID -> security value of every remembered network the interface may
    // join; empty without an interface.
    std::map<std::string, int64_t> rememberJoinedNetworks();
    bool loadAirPort();

    // ---- group CoreWLANOnly: the default Wi-Fi interface ----
    static std::shared_ptr<AirPortInfo> initWithDefaultInterface();
    uint32_t defaultInterfaceMode();
    int defaultInterfaceSecurity();  // security class 0..3
    std::string defaultInterfaceName();
    bool isPowerOn();
    std::optional<WifiNetwork> currentNetwork();
    // One scan of everything in range (fresh results, bounded wait).
    std::optional<std::set<WifiNetwork>> scanNetwork();
    std::optional<WifiNetwork> scanNetwork(const std::optional<std::string> &ssid);
    bool connectToNetwork(const WifiNetwork &network, const std::optional<std::string> &password);
    bool loadCoreWLAN();

    // Name of the back-end that loading found ("nm", "sim", "none"); empty
    // until a load ran.
    const std::string &fAirPortClass() const { return class_; }
    // The interface this object stands for; empty when there is none.
    const std::string &interfaceName() const { return interface_; }

    AirPortInfo(const AirPortInfo &) = delete;
    AirPortInfo &operator=(const AirPortInfo &) = delete;
    AirPortInfo() = default;

private:
    std::string class_;
    std::string interface_;
};

// Remembered SSIDs of every Wi-Fi interface in order (duplicates across
// interfaces kept); empty when nothing was joined before or there is no Wi-Fi.
QXNET_API std::optional<std::vector<std::string>> preferredSSIDs();
// The stored password of `ssid`, or none.
QXNET_API std::optional<std::string> passwordFromKeychain(const std::string &ssid, bool remember);

class QXNET_API KeychainInfo {
public:
    static std::shared_ptr<KeychainInfo> init();
    // True whenever a lookup can be tried (the lookup itself is getNetworkKey).
    bool isFindNetworkKey(const std::string &ssid);
    std::optional<std::string> getNetworkKey(const std::string &ssid, bool rememberNetwork);
};

// Stores `password` for `ssid` in the user's secret store (items that are not
// NetworkManager connection secrets). False when there is no secret store.
QXNET_API bool storeNetworkKey(const std::string &ssid, const std::string &password);
QXNET_API bool removeNetworkKey(const std::string &ssid);

// The network configuration as a dictionary from store key to entity, in the
// shape the cableless setup saves and restores.
using Dictionary = nlohmann::json;

// What getEthernetInfoFromDriver fills.
struct EthernetInfo {
    uint32_t flags;
    uint32_t linkStatus;
    uint8_t ssid[68];
    uint32_t channel;
    uint16_t encryption;
    uint8_t wepKey[68];
};
enum : uint32_t {
    kEthInfoLinkStatus = 1,
    kEthInfoSSID = 2,
    kEthInfoChannel = 4,
    kEthInfoEncryption = 8,
    kEthInfoWEPKey = 16,
    kEthLinkActive = 2,  // in linkStatus
};

// Status 0, or 1001 (kStatusSCUtilFailed) without a more specific code.
QXNET_API int32_t SCErrorCode(bool success);
QXNET_API int32_t getEthernetInfoFromDriver(const char *name, EthernetInfo *info);

class QXNET_API SCUtil {
public:
    // Store keys and property names of the dictionaries.
    static std::string globalIPv4SetupKey();                    // Setup:/Network/Global/IPv4
    static std::string serviceIPv4SetupKey(const std::string &serviceID);
    static std::string serviceProxiesSetupKey(const std::string &serviceID);
    static constexpr const char *kServiceOrder = "ServiceOrder";
    static constexpr const char *kConfigMethod = "ConfigMethod";
    static constexpr const char *kConfigMethodDHCP = "DHCP";
    static constexpr const char *kHTTPSEnable = "HTTPSEnable";

    static bool isLinkActiveAndWaitAtInterface(const std::string &name);
    static bool isPrimaryAndWaitAtInterface(const std::string &name);
    static bool isInterfaceEnable();
    static bool isTypeEthernetAtInterfaceName(const std::string &name);
    static std::optional<std::string> copyWithServiceIDAtInterfaceName(const std::optional<std::string> &name);
    static std::optional<std::vector<std::string>> copyWithEthernetInterfaceNames();
    static std::optional<std::vector<std::string>> copyWithServiceOrderOfNetwork();
    static Dictionary copyWithProxiesAtInterfaceName(const std::string &name);
    static std::optional<Dictionary> copyWithArrayOfChangedServiceIDListAtInterfaceName(const std::string &name);
    static int32_t copyInterfaceInfoAtInterface(Dictionary *out, const std::string &name);
    static int32_t copyCableLessSetupInterfaceInfoAtInterface(Dictionary *out, const std::string &name);
    static int32_t setInterfaceInfoAtInterface(const Dictionary *info, const std::string &name);
    static int32_t setHTTPSEnableAtInterface(const Dictionary *proxies, const std::string &name);
    static int32_t setConfigMethodAtInterface(const Dictionary *ipv4, const std::string &name);
    static int32_t setServiceOrderOfInterface(const Dictionary *globalIPv4);
    static std::optional<std::chrono::system_clock::time_point>
    copyWithDHCPInfoGetLeaseStartTimeAtInterface(const std::string &name);
    // Packed SSID list (release with disposeSSIDList), or NULL.
    static char *copyWithAllHostSSID(uint32_t *count, uint32_t *size);
};

}  // namespace qx
