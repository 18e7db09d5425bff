// SPDX-License-Identifier: Apache-2.0
// qxnet — cableless setup: the HTTPS request client and the exchange with a
// printer in setup mode over its setup web server.
//
// Answers and reports arrive on the GLib main context that was thread-default
// when the request or exchange started; the thread that runs that context
// must not block waiting for them (runMainContextUntil helps hosts without a
// main loop of their own).
#pragma once

#include <qxnet/ap.hpp>
#include <qxnet/export.h>
#include <qxnet/ncc.h>
#include <qxnet/params.h>
#include <qxnet/printer.hpp>
#include <qxnet/wireless.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" {
// Keys of the Wi-Fi settings dictionary.
QXNET_API extern const char CLSWiFiInfraKey[];    // "infra"
QXNET_API extern const char CLSWiFiDirectKey[];   // "direct"
QXNET_API extern const char CLSWiFiEncryptKey[];  // "encrypt"
QXNET_API extern const char CLSWiFiSSIDKey[];     // "ssid"
QXNET_API extern const char CLSWiFiPassKeyKey[];  // "passKey"
QXNET_API extern const char CLSWiFiBSSID[];       // "bssid"
// Prefix of the SSID of a printer in setup mode.
QXNET_API extern const char CLSCableLessSetupSSIDPrefix[];  // "Vorel_qx_"
}

namespace qx {

using Bytes = std::vector<uint8_t>;
// A Wi-Fi settings dictionary: a JSON object with the CLSWiFi* keys.
using WiFiSettings = nlohmann::json;

// ---- HTTPS request client ----

// The error of a request: the transport's code and its text.
struct URLError {
    int code = 0;
    std::string message;
};
// Codes of URLError besides the transport's own.
enum : int {
    kURLErrorPinMismatch = 90,
    kURLErrorTimedOut = 28,
    kURLErrorCanceled = 42,
    // The answer is longer than URLConnection::kMaxDeclaredLength (declared)
    // or, without a declared length, than the largest body collected: the
    // transfer ended at once, with no body.
    kURLErrorTooLarge = 63,
};

// The public key that the requests of one exchange share: empty until the
// first request that reaches the server, which records the key it showed;
// every later request must show the same key.
class QXNET_API PublicKeyPin {
public:
    // "sha256//BASE64", or "" while nothing is pinned.
    const std::string &key() const { return key_; }

private:
    friend class URLConnection;
    std::string key_;
};

namespace platform::https {
class Session;
}

// Connections that the requests of one exchange share: a request reuses the
// connection of the one before it where the server keeps it open.
class QXNET_API URLSession {
public:
    static std::shared_ptr<URLSession> make();

private:
    URLSession() = default;
    friend class URLConnection;
    std::shared_ptr<platform::https::Session> session_;
};

struct URLConnectionDelegate {
    // receiveData:didFailWithError: — the body collected (none when not
    // collected) and the error (none on success).
    std::function<void(const std::optional<Bytes> &data, const std::optional<URLError> &error)> receiveData;
};

class QXNET_API URLConnection {
public:
    // Bodies declared longer than this are not collected.
    static constexpr int64_t kMaxDeclaredLength = 24576;

    struct Settings {
        std::chrono::milliseconds connectTimeout{10000};
        std::chrono::milliseconds requestTimeout{60000};  // the whole request
        std::shared_ptr<PublicKeyPin> pin;                // none: nothing pinned
        std::shared_ptr<URLSession> session;              // none: a connection of its own
        // A release step: a process-wide cancel does not end it.
        bool releaseStep = false;
    };

    // POSTs `data` to `url`; the request is under way when this returns.
    // Without a URL (empty) or without a body nothing is sent and the
    // delegate is never called. The delegate is not owned.
    static std::shared_ptr<URLConnection> initWithURL(const std::string &url,
                                                      std::weak_ptr<URLConnectionDelegate> delegate,
                                                      std::optional<Bytes> data, Settings settings);
    static std::shared_ptr<URLConnection> initWithURL(const std::string &url,
                                                      std::weak_ptr<URLConnectionDelegate> delegate,
                                                      std::optional<Bytes> data) {
        return initWithURL(url, std::move(delegate), std::move(data), Settings{});
    }
    // Stops a request under way: no delegate call follows.
    ~URLConnection();

    const std::optional<Bytes> &receivedData() const { return received_; }
    // The HTTP status of the answer (0 before one came).
    long httpStatus() const { return httpStatus_; }
    std::weak_ptr<URLConnectionDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<URLConnectionDelegate> delegate) { delegate_ = std::move(delegate); }

    URLConnection(const URLConnection &) = delete;
    URLConnection &operator=(const URLConnection &) = delete;

private:
    URLConnection() = default;
    struct Impl;
    std::weak_ptr<URLConnectionDelegate> delegate_;
    std::optional<Bytes> received_;
    long httpStatus_ = 0;
    std::shared_ptr<Impl> impl_;
};

// Iterates the calling thread's thread-default main context until `done`
// answers true or `limit` passed; true when done.
QXNET_API bool runMainContextUntil(const std::function<bool()> &done, std::chrono::milliseconds limit);
// Runs `fn` with a new main context as the thread-default one.
QXNET_API void withPrivateMainContext(const std::function<void()> &fn);

// ---- the exchange with a printer in setup mode ----

// The reports of an exchange; an empty member is an operation the delegate
// does not answer.
struct ConnectPrinterDelegate {
    std::function<void(bool success)> CompleteNCCParameterToPrinter;                               // mode 0
    std::function<void(bool success, const std::optional<WiFiSettings> &)> ComplateGetWiFiSettingFromPrinter;  // 1, 3
    std::function<void(bool success, const std::optional<WiFiSettings> &)> ComplateGetMacAddressFromPrinter;   // 5
    std::function<void(bool success)> CompleteCancelCableLessSetupConnection;                      // mode 4
    std::function<void(bool success)> ComplateSetupWiFiSettingToPrinter;                           // mode 2
};

// Modes of an exchange (CLSMode).
enum : uint64_t {
    kCLSModeSetupNetwork = 0,   // hand the printer the user's network
    kCLSModeCloseOnly = 1,      // old firmware: only close the setup
    kCLSModeSetWiFi = 2,        // write the printer's AP / direct settings
    kCLSModeGetWiFi = 3,        // read them
    kCLSModeCancel = 4,         // cancel the printer's setup mode
    kCLSModeGetMAC = 5          // read the wireless MAC address
};

class QXNET_API connectPrinter : public std::enable_shared_from_this<connectPrinter> {
public:
    // `address`: host order (first octet in the most significant byte).
    static std::shared_ptr<connectPrinter> initConnectPrinterWithAddress(uint32_t address, uint64_t mode,
                                                                         uint16_t port = 443);
    ~connectPrinter();

    // Starts the exchange: version query first.
    void NCCParameterToPrinterWithGetVersionInfo(std::optional<std::string> ssid,
                                                 std::optional<std::string> password, bool isInfra);
    // Starts the cancel exchange (mode 4).
    void cancelCableLessSetupConnectionToPrinter();
    void setSetupWifiSettings(std::optional<WiFiSettings> settings) { setupWifiSettings_ = std::move(settings); }

    std::weak_ptr<ConnectPrinterDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<ConnectPrinterDelegate> delegate) { delegate_ = std::move(delegate); }

    uint64_t CLSMode() const { return mode_; }
    uint16_t InfoType() const { return infoType_; }
    uint16_t versionInfo() const { return version_; }
    const std::optional<WiFiSettings> &wifiSettingsInfo() const { return wifiSettingsInfo_; }
    const std::optional<WiFiSettings> &setupWifiSettings() const { return setupWifiSettings_; }

    // The answer handler of every request of the exchange.
    void receiveData(const std::optional<Bytes> &data, const std::optional<URLError> &error);

    // ---- beyond the exchange's own fields ----
    // Time-outs of each request (connect 10 s, whole request 60 s).
    void setRequestSettings(std::chrono::milliseconds connectTimeout, std::chrono::milliseconds requestTimeout);
    // The whole exchange ends within this time from its start (120 s by
    // default; at most kMaxExchangeLimit, what its longest chain of requests
    // may take); each request gets what is left. Past it, or after a
    // process-wide cancel, the exchange sends what the printer is owed (job
    // end, end of occupancy, complete setting) within the release budget,
    // then reports failure with kStatusTimeout or kStatusCanceled.
    static constexpr std::chrono::milliseconds kMaxExchangeLimit{10 * 60000 + 3000};
    void setExchangeLimit(std::chrono::milliseconds limit);
    // The requests posted so far, in order ("version", "start occupancy",
    // "job start", "AP search", "AP search result", "get information 0",
    // "get information 128", "set information 0", "set information 4096",
    // "job end", "end occupancy", "complete setting (D1, D2)").
    const std::vector<std::string> &steps() const { return steps_; }
    // The status that ended the exchange early (0 when none), the error of
    // the first request that failed, and whether the report has been made.
    int32_t failureStatus() const { return failure_; }
    // The request whose answer failed, or "".
    const std::string &failedStep() const { return failedStep_; }
    const std::optional<URLError> &lastError() const { return lastError_; }
    bool reported() const { return reported_; }
    // The first HTTP status other than 200 that an answer had, or 0.
    long httpStatus() const { return httpStatus_; }
    const std::shared_ptr<Printer> &printer() const { return fPrinter_; }
    const std::vector<std::shared_ptr<AP>> &accessPoints() const { return fAccessPoints_; }
    const std::string &address() const { return fstrIPAddress_; }

    // ---- the steps ----
    bool NCCParameterToPrinter();
    bool makeReadyToConnect(int retry);
    void disposeOfConnect();
    int32_t postNCCOccupancy(uint16_t code);
    int32_t responseNCCOccupancy(const Bytes &answer, uint16_t code);
    int32_t postNCCJobStart();
    int32_t responseNCCJobStart(const Bytes &answer);
    int32_t postNCCDataOfCommandCode(uint16_t code);
    int32_t responseNCCDataOfCommandCode(uint16_t code, const Bytes &answer);
    int32_t responseAPSearchResult(const Bytes &answer);
    bool isAutoAPSetting(APRec *rec);
    bool makeAPSettingData(const APRec *rec);
    bool makeSetupWiFiSettingsData(const nccParam *param, const nccRange *range);
    int32_t postSetNetworkInfo(uint16_t infoType);
    int32_t postGetNetworkInfo(uint16_t infoType);
    int32_t responseGetNetworkInfoResult(const Bytes &answer);
    int32_t postNCCJobEnd();
    int32_t responseNCCJobEnd(const Bytes &answer);
    void makeWiFiSettingsInfo();
    void postCompleteSetting(uint16_t data1, uint16_t data2);
    int32_t responseCompleteSetting(const Bytes &answer);
    void postGetVersionInfo();
    uint16_t responseGetVersionInfo(const Bytes &answer);

    const nccParam &newParam() const { return fNewParam_; }

    connectPrinter(const connectPrinter &) = delete;
    connectPrinter &operator=(const connectPrinter &) = delete;

private:
    connectPrinter() = default;
    enum class Endpoint { kStation, kWLANSetting, kControl };
    void post(Endpoint endpoint, Bytes packet, std::string step);
    Endpoint nccEndpoint(bool occupancy) const;
    void endStep();
    void report();
    void startClock();
    void beginRelease(int32_t status);
    void nextReleaseStep();
    void completeSettingData(uint16_t &data1, uint16_t &data2) const;

    std::weak_ptr<ConnectPrinterDelegate> delegate_;
    std::shared_ptr<URLConnectionDelegate> urlDelegate_;
    std::shared_ptr<Printer> fPrinter_;
    std::shared_ptr<URLConnection> fURLConnection_;
    ::NCCContext *fNCCContext_ = nullptr;
    nccParam fNewParam_{};
    std::optional<std::string> fstrSSID_, fstrPassword_;
    std::string fstrIPAddress_;
    uint16_t port_ = 443;
    std::vector<std::shared_ptr<AP>> fAccessPoints_;
    bool fbSetupSucceed_ = false, fbThrowCompleteSetting_ = false, fbSetNetworkSetting_ = false;
    bool fIsInfra_ = false;
    uint64_t mode_ = 0;
    uint16_t infoType_ = 0;
    uint16_t version_ = 0;
    std::optional<WiFiSettings> wifiSettingsInfo_, setupWifiSettings_;
    URLConnection::Settings requestSettings_;
    std::vector<std::string> steps_;
    int32_t failure_ = 0;
    std::optional<URLError> lastError_;
    std::string failedStep_;
    bool reported_ = false;
    long httpStatus_ = 0;
    std::shared_ptr<URLSession> session_;
    std::chrono::milliseconds exchangeLimit_{120000};
    std::chrono::steady_clock::time_point deadline_{}, releaseEnd_{};
    bool releasing_ = false, expired_ = false, sentJobEnd_ = false, sentEndOccupancy_ = false;
};

}  // namespace qx
