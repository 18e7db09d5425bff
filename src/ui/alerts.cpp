// SPDX-License-Identifier: Apache-2.0
// Alert panels, the communication-error alert, modal window runs and the
// host application's name.
#include <qxnet/resources.h>
#include <qxnet/ui.hpp>
#include <qxnet/util.h>

#include "foundation/log.h"

#include <glib.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace qx {
namespace {

// Both public panel functions end here and differ in returnPressesDefault alone. Without a UI
// backend nothing is shown and the caller gets the answer of the first button, so it must be the
// one acceptable with no user present.
int runAlert(ui::AlertStyle style, const std::optional<std::string> &title, const std::optional<std::string> &message,
             const std::optional<std::string> &first, const std::optional<std::string> &second,
             const std::optional<std::string> &third, ui::Window *window, bool returnPressesDefault) {
    ui::AlertRequest a;
    a.style = style;
    a.title = title;
    a.message = message;
    // Absent labels are skipped and the later ones move up: with no first label and "Cancel" as
    // second, "Cancel" becomes button 0. A label that is present but empty still makes a button.
    for (const auto *b : {&first, &second, &third})
        if (*b) a.buttons.push_back(**b);
    if (a.buttons.empty()) a.buttons.push_back(localizedString("Localize_OK"));
    a.returnPressesDefault = returnPressesDefault;
    a.parent = window;
    auto b = ui::backend();
    int r = b ? b->runAlert(a) : ui::kAlertFirstButtonReturn;
    log::num("alert response", r);
    return r;
}

// The modal runs of one thread, innermost last.
struct ModalRun {
    // Owned by runModalDialogAsChildWindow, which creates and releases it; the struct itself lives
    // on that function's stack.
    GMainLoop *loop;
    // Empty until the run is stopped, which also marks whether a stop has already been accepted.
    std::optional<int> response;
};
// Being per thread, a stop reaches runs of the calling thread and no others.
thread_local std::vector<ModalRun *> tRuns;
// A stop that came while no run was active on this thread; the next run takes it and clears it.
thread_local std::optional<int> tPendingStop;

}  // namespace

int showAlertPanel(ui::AlertStyle style, const std::optional<std::string> &title,
                   const std::optional<std::string> &message, const std::optional<std::string> &first,
                   const std::optional<std::string> &second, const std::optional<std::string> &third,
                   ui::Window *window) {
    log::Scope scope("showAlertPanel");
    return runAlert(style, title, message, first, second, third, window, true);
}

int showCriticalAlertPanel(const std::optional<std::string> &title, const std::optional<std::string> &message,
                           const std::optional<std::string> &first, const std::optional<std::string> &second,
                           const std::optional<std::string> &third, ui::Window *window) {
    return showAlertPanel(ui::AlertStyle::Critical, title, message, first, second, third, window);
}

int showInformationalAlertPanel(const std::optional<std::string> &title, const std::optional<std::string> &message,
                                const std::optional<std::string> &first, const std::optional<std::string> &second,
                                const std::optional<std::string> &third, ui::Window *window) {
    return showAlertPanel(ui::AlertStyle::Informational, title, message, first, second, third, window);
}

int showAlertPanelWithoutDefaultButton(ui::AlertStyle style, const std::optional<std::string> &title,
                                       const std::optional<std::string> &message,
                                       const std::optional<std::string> &first,
                                       const std::optional<std::string> &second,
                                       const std::optional<std::string> &third, ui::Window *window) {
    log::Scope scope("showAlertPanelWithoutDefaultButton");
    return runAlert(style, title, message, first, second, third, window, false);
}

// The listed codes have a text of their own in the library's table. Any other status falls back to
// the 13008 text: 13007 gives "LocalizeErr_13007", 13012 gives "LocalizeErr_13008".
std::string communicationErrMessageKey(int32_t status) {
    switch (status) {
    case 13002: case 13003: case 13004: case 13005: case 13006: case 13007:
    case 13009: case 13010: case 13011: case 13013:
        return "LocalizeErr_" + std::to_string(status);
    default:
        return "LocalizeErr_13008";
    }
}

int showCommunicationErrAlert(int32_t status, ui::Window *window) {
    log::Scope scope("showCommunicationErrAlert");
    log::num("status", status);
    return showCriticalAlertPanel(localizedString("LocalizeComErr"),
                                  localizedString(communicationErrMessageKey(status)),
                                  localizedString("Localize_OK"), std::nullopt, std::nullopt, window);
}

// Blocks until stopModalWithCode ends the run, while the thread's main context keeps dispatching.
// Runs may nest: a handler called from the loop can open another window, and its run must end
// before this one can return.
int runModalDialogAsChildWindow(ui::Window &window, ui::Window *parent) {
    log::Scope scope("runModalDialogAsChildWindow");
    auto b = ui::backend();
    window.center();
    // Remembered so that the window is detached afterwards only if attaching worked.
    const bool attached = parent && window.attachToParent(*parent);
    window.show();
    if (!parent && b) b->activateApplication();

    int response = ui::kModalResponseAbort;
    // The stop arrived before the loop existed, for instance while the window was being shown.
    // Entering the loop now would wait for a stop that has already happened, so its code is used
    // directly.
    if (tPendingStop) {
        response = *tPendingStop;
        tPendingStop.reset();
    } else {
        // The loop runs on the thread's own default context, so sources attached there, such as
        // the notification queues, are still served during the dialog.
        GMainContext *context = g_main_context_ref_thread_default();
        ModalRun run{g_main_loop_new(context, FALSE), std::nullopt};
        // The pointer stays valid because this frame does not return before pop_back.
        tRuns.push_back(&run);
        g_main_loop_run(run.loop);
        tRuns.pop_back();
        g_main_loop_unref(run.loop);
        g_main_context_unref(context);
        // If the loop was quit by something other than stopModalWithCode, no response is set and
        // the run counts as aborted.
        response = run.response.value_or(ui::kModalResponseAbort);
    }

    if (attached) window.detachFromParent();
    // The window may have been closed already while the loop ran.
    if (window.isVisible()) window.close();
    log::num("modal response", response);
    return response;
}

// Ends the innermost run of the calling thread. Within a run the first code wins, and later ones
// are ignored until it has unwound; with no run active, the latest code replaces a pending one.
void stopModalWithCode(int response) {
    if (tRuns.empty()) {
        tPendingStop = response;
        return;
    }
    ModalRun *run = tRuns.back();
    if (run->response) return;
    run->response = response;
    // Ends the loop once control is back in it; the code after this call still runs first.
    g_main_loop_quit(run->loop);
}

void stopModal() { stopModalWithCode(ui::kModalResponseStop); }
void abortModal() { stopModalWithCode(ui::kModalResponseAbort); }

std::optional<std::string> applicationNameFromBundle() {
    char name[256] = {};
    const bool have = getAppName(name, sizeof name, false, false) && name[0];
    // A name set through qxnet_set_app_name wins. Without one getAppName
    // answers the program's name, and a GLib application name is better.
    const char *program = program_invocation_short_name;
    // A name equal to the program's counts as not set: for a program "demo" reporting "demo", GLib
    // is asked first, and "demo" is returned below if GLib has nothing.
    if (have && !(program && std::string(name) == program)) return std::string(name);
    if (const char *glibName = g_get_application_name(); glibName && *glibName) return std::string(glibName);
    if (have) return std::string(name);
    return std::nullopt;
}

}  // namespace qx
