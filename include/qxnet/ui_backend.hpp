// SPDX-License-Identifier: Apache-2.0
// qxnet — the user-interface back-end: what the library's alerts, modal
// windows, search progress window and text fields need from a toolkit.
//
// The library never talks to a toolkit itself. Every alert, window and text
// field goes through the installed Backend:
//
//   headless  (the default)   answers scripted responses and records calls;
//                             without a script every alert answers its first
//                             button. For tests, and for hosts without a UI.
//   terminal                  an alert is a message on stderr and, when stdin
//                             and stderr are terminals, a prompt for the
//                             button; the search window is a progress line.
//   GTK 4                     library qxnet-ui-gtk (<qxnet/ui_gtk.hpp>), for
//                             a GTK host; libqxnet itself never links GTK.
//
//   qx::ui::setBackend(qx::ui::makeTerminalBackend());
//
// Threads: alerts and windows belong on the thread that runs the host's
// main loop (the thread whose GLib main context is the default one); the
// back-end's calls are made there. A modal run (runModalDialogAsChildWindow)
// spins a nested GLib main loop on the calling thread's thread-default
// context; the back-end only shows and hides the window.
#pragma once

#include <qxnet/export.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx::ui {

// Alert styles (the values are the ones hosts pass around).
enum class AlertStyle : int { Warning = 0, Informational = 1, Critical = 2 };

// Responses of an alert: the first, second and third button.
enum : int {
    kAlertFirstButtonReturn = 1000,
    kAlertSecondButtonReturn = 1001,
    kAlertThirdButtonReturn = 1002,
};
// Responses of a modal window run.
enum : int {
    kModalResponseStop = -1000,   // stopModal()
    kModalResponseAbort = -1001,  // abortModal()
};

class Window;

// One alert to show, already localized. `buttons` holds one to three
// titles in order; an alert made without any gets one "OK" button.
struct AlertRequest {
    AlertStyle style = AlertStyle::Warning;
    std::optional<std::string> title;    // the alert's message text
    std::optional<std::string> message;  // its informative text
    std::vector<std::string> buttons;
    // False: the Return key does not press the first button.
    bool returnPressesDefault = true;
    // The window the alert belongs to, or null. A toolkit may make the
    // alert transient for it; it never changes the outcome.
    Window *parent = nullptr;
};

// A toplevel window the library runs modally. Made by the back-end (the
// search window) or wrapping a host window (a parent; see the GTK header).
class QXNET_API Window {
public:
    virtual ~Window();
    virtual void center() = 0;
    // Makes this window a child ordered above `parent`; false when the
    // parent cannot hold child windows (nothing changes then).
    virtual bool attachToParent(Window &parent) = 0;
    virtual void detachFromParent() = 0;
    // Shows the window for a modal run (modal over the host's windows).
    virtual void show() = 0;
    virtual bool isVisible() const = 0;
    virtual void close() = 0;
    // The toolkit's window (a GtkWindow *), or null.
    virtual void *nativeHandle() const { return nullptr; }
};

// The "Search" window: a message, a progress indicator, a cancel button.
class QXNET_API SearchWindow : public Window {
public:
    virtual void setMessage(const std::string &text) = 0;
    virtual std::string message() const = 0;
    // Takes the cancel button out of the window (false) or puts it back.
    virtual void setCancelButtonShown(bool shown) = 0;
    virtual bool cancelButtonShown() const = 0;
    virtual void startProgress() = 0;
    virtual void stopProgress() = 0;
    virtual bool progressRunning() const = 0;

    // Called on the UI thread when the user presses the cancel button.
    std::function<void()> onCancel;
};

// The widget side of a text field: its displayed text.
class QXNET_API TextView {
public:
    virtual ~TextView();
    virtual std::string text() const = 0;
    virtual void setText(const std::string &text) = 0;
    // The toolkit's widget (a GtkWidget *, a GtkEditable), or null.
    virtual void *nativeHandle() const { return nullptr; }
};

class QXNET_API Backend {
public:
    virtual ~Backend();
    // Runs an application-modal alert; 1000 + the index of the button
    // pressed. Returns at once when the toolkit cannot make the alert: 1000.
    virtual int runAlert(const AlertRequest &alert) = 0;
    // Brings the application ahead of the other applications.
    virtual void activateApplication() = 0;
    // A new "Search" window, hidden, cancel button shown, progress stopped.
    virtual std::unique_ptr<SearchWindow> makeSearchWindow() = 0;
    // A new text field's widget; null: the field keeps a plain text.
    virtual std::unique_ptr<TextView> makeTextView() = 0;
};

// Installs the process's back-end; null returns to the default (headless,
// every alert answering its first button, nothing recorded).
QXNET_API void setBackend(std::shared_ptr<Backend> backend);
QXNET_API std::shared_ptr<Backend> backend();

// The headless back-end: scripted answers, every call recorded.
class QXNET_API HeadlessBackend : public Backend {
public:
    // One recorded call. `what`: "alert", "activate", "search-window",
    // "text-view", and for a search window made here "center", "attach",
    // "detach", "show", "close", "message" (detail: the text),
    // "cancel-button" (detail: "shown" or "hidden"), "progress" (detail:
    // "start" or "stop").
    struct Call {
        std::string what;
        std::string detail;
        AlertRequest alert;  // for "alert"
    };

    // `record`: keep the calls (the default back-end, installed when a host
    // installs none, keeps nothing).
    explicit HeadlessBackend(bool record = true);

    // The next alerts answer these responses in turn, then 1000.
    void scriptResponses(std::vector<int> responses);
    std::vector<Call> calls() const;
    // Just the alerts, in order.
    std::vector<AlertRequest> alerts() const;
    void clear();
    // Whether attachToParent succeeds for windows made here.
    void setParentsHoldChildren(bool yes);
    // Called after each recorded call, on the calling thread, without the
    // back-end's lock held.
    void setOnCall(std::function<void(const Call &)> hook);

    int runAlert(const AlertRequest &alert) override;
    void activateApplication() override;
    std::unique_ptr<SearchWindow> makeSearchWindow() override;
    std::unique_ptr<TextView> makeTextView() override;

    struct State;  // internal

private:
    std::shared_ptr<State> state_;
};

// The terminal back-end. `interactive`: prompt for the button of an alert
// with a choice (none: when stdin and stderr are terminals). `progress`:
// the search window draws a progress line on stderr (none: when stderr is a
// terminal).
QXNET_API std::shared_ptr<Backend> makeTerminalBackend(std::optional<bool> interactive = std::nullopt,
                                                       std::optional<bool> progress = std::nullopt);

}  // namespace qx::ui
