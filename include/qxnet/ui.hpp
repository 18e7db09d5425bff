// SPDX-License-Identifier: Apache-2.0
// qxnet — user-interface glue: the setup-flow notifications, the
// distributed signal, alert panels, modal windows and the "Search" progress
// window. Toolkits plug in through <qxnet/ui_backend.hpp>.
#pragma once

#include <qxnet/export.h>
#include <qxnet/ui_backend.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace qx {

class Printer;
class AP;

// ---- notifications -------------------------------------------------------

inline constexpr const char *kTMLXPrinterSelectedNotification = "TMLXPrinterSelectedNotification";
inline constexpr const char *kTMLXAPSelectedNotification = "TMLXAPSelectedNotification";
inline constexpr const char *kTMLXWEPKeyChangedNotification = "TMLXWEPKeyChangedNotification";
inline constexpr const char *kTMLXRetPrinterSelectNotification = "TMLXRetPrinterSelectNotification";
inline constexpr const char *kTMLXCommunicationErrNotification = "TMLXCommunicationErrNotification";
inline constexpr const char *kTMLXGoPCNICInfoNotification = "TMLXGoPCNICInfoNotification";
inline constexpr const char *kTMLXGoPrinterWirelessLANSettingNotification =
    "TMLXGoPrinterWirelessLANSettingNotification";
inline constexpr const char *kTMLXGoSettingPrinterNotification = "TMLXGoSettingPrinterNotification";
inline constexpr const char *kTMLXGoConnectUSBCableNotification = "TMLXGoConnectUSBCableNotification";
inline constexpr const char *kTMLXGoWirelessSettingInfoNotification = "TMLXGoWirelessSettingInfoNotification";
inline constexpr const char *kTMLXGoConfirmPrinterSettingNotification = "TMLXGoConfirmPrinterSettingNotification";
inline constexpr const char *kTMLXSetupCompleteNotification = "TMLXSetupCompleteNotification";

// User-info keys.
inline constexpr const char *kPrinterKey = "PrinterKey";
inline constexpr const char *kGoKey = "GoKey";
inline constexpr const char *kAPKey = "APKey";
inline constexpr const char *kIsSetupKey = "IsSetupKey";
inline constexpr const char *kIsAutoSettingKey = "IsAutoSettingKey";
inline constexpr const char *kIsSetBSSID = "IsSetBSSID";
inline constexpr const char *kKoushinKey = "KoushinKey";
inline constexpr const char *kErrorKey = "ErrorKey";
inline constexpr const char *kConnectUSBCableMode = "ConnectUSBCableMode";
inline constexpr const char *kIsDetectedKey = "IsDetectedKey";
inline constexpr const char *kIsMSLaunchKey = "IsMSLaunchKey";

// A user-info value: a flag, a number, a printer or an access point.
using NotificationValue = std::variant<bool, int64_t, std::shared_ptr<Printer>, std::shared_ptr<AP>>;
using UserInfo = std::map<std::string, NotificationValue>;

struct Notification {
    std::string name;
    const void *object = nullptr;  // the sender, compared by identity
    UserInfo userInfo;
};

// Observers are called on the thread that delivers the notification: the
// posting thread for postNotifyNow, the thread that runs the posting
// thread's main context for postNotify.
class QXNET_API NotificationCenter {
public:
    using Observer = std::function<void(const Notification &)>;
    using Token = uint64_t;

    static NotificationCenter &defaultCenter();

    // `name` empty: every name; `object` null: every sender.
    Token addObserver(std::string name, const void *object, Observer observer);
    void removeObserver(Token token);
    // Delivers at once on the calling thread, outside any queue.
    void post(const Notification &notification);

private:
    NotificationCenter() = default;
};

// The calling thread's notification queue, on the thread-default GLib main
// context (g_main_context_ref_thread_default: the global default context
// unless the thread pushed its own). A notification still queued absorbs a
// new one with the same name and sender. Both return 0.
//   postNotify     posts when the context is idle;
//   postNotifyNow  drops the queued ones it absorbs and posts at once.
QXNET_API int32_t postNotify(Notification notification);
QXNET_API int32_t postNotifyNow(Notification notification);

// The setup-flow vocabulary. The first argument is the sender. Return 0.
QXNET_API int32_t postPrinterSelectedNotify(const void *sender, std::shared_ptr<Printer> printer, uint32_t go);
QXNET_API int32_t postAPSelectedNotify(const void *sender, std::shared_ptr<AP> ap, bool isSetup,
                                       bool isAutoSetting, bool setBSSID);
QXNET_API int32_t postWEPKeyChangedNotify(const void *sender, std::shared_ptr<AP> ap);
QXNET_API int32_t postRetSelectPrinterNotify(const void *sender, uint32_t value);
QXNET_API int32_t postCommunicationErrNotify(const void *sender, int32_t status);
QXNET_API int32_t postGoPCNICInfoNotify(const void *sender, std::shared_ptr<Printer> printer);
QXNET_API int32_t postGoPrinterWirelessLANSetting(const void *sender);
QXNET_API int32_t postSettingPrinterNotify(const void *sender);
QXNET_API int32_t postConnectUSBCableNotify(const void *sender, bool mode);
QXNET_API int32_t postWirelessSettingInfoNotify(const void *sender);
QXNET_API int32_t postConfirmPrinterSettingNotify(const void *sender);
QXNET_API int32_t postEasySetupCompleteNotify(const void *sender, std::shared_ptr<Printer> printer);
QXNET_API int32_t postSetupCompleteNotify(const void *sender, std::shared_ptr<Printer> printer);

// ---- the distributed signal ---------------------------------------------

// The signal's name; its object is a text naming the event.
inline constexpr const char *kTMLXDistributedName = "TMLXDistributedName2";
inline constexpr const char *kTMLXSearchAPsCompleteNotification = "TMLXSearchAPsCompleteNotification";

using DistributedUserInfo = std::map<std::string, std::string>;
using DistributedObserver = std::function<void(const std::string &object, const DistributedUserInfo &userInfo)>;

// How the signal travels. Auto: a D-Bus signal on the session bus
// (org.qxnet.Distributed, member TMLXDistributedName2, reaching observers
// in this and other processes) when one is reachable through
// DBUS_SESSION_BUS_ADDRESS or $XDG_RUNTIME_DIR/bus, else in-process.
// InProcess: never touch a bus (a host that is a single process).
enum class DistributedTransport { Auto, InProcess };
QXNET_API void setDistributedTransport(DistributedTransport transport);
// True when the signal goes over the session bus (connects on first use).
QXNET_API bool distributedUsesSessionBus();

// Registers `observer` for signals whose object equals `object` (empty:
// any). It is called on the thread-default main context of the thread that
// registered it, as soon as that context runs. Returns 0 and the token.
QXNET_API int32_t addDistributedObserver(DistributedObserver observer, const std::string &object,
                                         uint64_t *token = nullptr);
// From the registering thread: no call reaches the observer afterwards,
// not even for a signal already on its way.
QXNET_API void removeDistributedObserver(uint64_t token);
// Posts the signal from any thread; `deliverImmediately` is accepted (the
// signal is always delivered at once). Returns 0.
QXNET_API int32_t postDistributedNotify(const std::string &object, const DistributedUserInfo &userInfo = {},
                                        bool deliverImmediately = true);

// ---- alerts and modal windows ---------------------------------------------

// Texts that are none are left out; no button titles give one "OK" button.
// The result is the modal response (1000, 1001, 1002).
QXNET_API int showAlertPanel(ui::AlertStyle style, const std::optional<std::string> &title,
                             const std::optional<std::string> &message, const std::optional<std::string> &first,
                             const std::optional<std::string> &second = std::nullopt,
                             const std::optional<std::string> &third = std::nullopt,
                             ui::Window *window = nullptr);
QXNET_API int showCriticalAlertPanel(const std::optional<std::string> &title,
                                     const std::optional<std::string> &message,
                                     const std::optional<std::string> &first,
                                     const std::optional<std::string> &second = std::nullopt,
                                     const std::optional<std::string> &third = std::nullopt,
                                     ui::Window *window = nullptr);
QXNET_API int showInformationalAlertPanel(const std::optional<std::string> &title,
                                          const std::optional<std::string> &message,
                                          const std::optional<std::string> &first,
                                          const std::optional<std::string> &second = std::nullopt,
                                          const std::optional<std::string> &third = std::nullopt,
                                          ui::Window *window = nullptr);
// As showAlertPanel, but the Return key does not press the first button.
QXNET_API int showAlertPanelWithoutDefaultButton(ui::AlertStyle style, const std::optional<std::string> &title,
                                                 const std::optional<std::string> &message,
                                                 const std::optional<std::string> &first,
                                                 const std::optional<std::string> &second = std::nullopt,
                                                 const std::optional<std::string> &third = std::nullopt,
                                                 ui::Window *window = nullptr);

// The message key of the communication-error alert for a status
// ("LocalizeErr_13002" ... ; "LocalizeErr_13008" for every status not listed).
QXNET_API std::string communicationErrMessageKey(int32_t status);
// The critical alert "LocalizeComErr" / message / "Localize_OK" for a status.
QXNET_API int showCommunicationErrAlert(int32_t status, ui::Window *window = nullptr);

// Centres `window`, attaches it to `parent` (or brings the application
// forward when there is none), shows it and runs a nested main loop on the
// calling thread's thread-default context until stopModal or abortModal;
// then detaches it and closes it if it is still visible. Returns the
// response. Call on the UI thread.
QXNET_API int runModalDialogAsChildWindow(ui::Window &window, ui::Window *parent);
// Ends the innermost modal run of the calling thread with a response; a
// stop asked for before the run has started ends it as soon as it starts.
QXNET_API void stopModalWithCode(int response);
QXNET_API void stopModal();   // kModalResponseStop
QXNET_API void abortModal();  // kModalResponseAbort

// The host application's name: the one it set (qxnet_set_app_name), else
// g_get_application_name(), else none.
QXNET_API std::optional<std::string> applicationNameFromBundle();

// ---- the "Search" window --------------------------------------------------

// The controller of the progress window: message, progress indicator and
// cancel button (the back-end's "Search" window, made at construction and
// centred).
class QXNET_API Search {
public:
    Search();
    virtual ~Search();
    Search(const Search &) = delete;
    Search &operator=(const Search &) = delete;

    // The window and its three controls (oMessage, oProgress, oCancelButton).
    ui::SearchWindow &window() { return *window_; }
    // The cancel button's action; nothing here, subclasses give it a meaning.
    virtual void cancel(const void *sender);

private:
    std::unique_ptr<ui::SearchWindow> window_;
};

}  // namespace qx
