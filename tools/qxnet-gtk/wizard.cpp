// SPDX-License-Identifier: Apache-2.0
// The cableless wizard: find printers in setup mode, choose one and the
// network to give it, then leave the user's network for the printer's setup
// network, hand the settings over, come back and look for the printer.
// Each blocking step is a job (a worker thread; its progress shows in the
// wizard's window) that Cancel ends; whatever fails after leaving, or is
// cancelled, the user's network comes back. The network and key are checked
// with the printer's key rules before anything leaves the network.
#include "app.h"
#include "cli.h"
#include "dialogs.h"
#include "fields.h"
#include "i18n.h"
#include "masked.h"

#include <qxnet/cableless_setup.hpp>

#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <mutex>

namespace qxgtk {
namespace {

using Controller = qx::setupConnectionOnCableLess;

// A completion operation of the controller, waited for on a worker thread
// (it arrives on the main context, which the job's window keeps running).
struct Completion {
    // Guards ok and settings, which the delegate's callbacks write and a worker thread reads.
    std::mutex m;
    std::condition_variable cv;
    // Empty while no answer has come, so wait can tell "no answer yet" from an answer of failure,
    // which is false.
    std::optional<bool> ok;
    std::optional<qx::WiFiSettings> settings;

    // Replaces both values under one lock, so a reader sees an answer together with its own
    // settings. An answer that brings no settings clears the earlier ones: the hand-over's
    // completion wipes what the address read left, so that must be copied out before.
    void give(bool success, const std::optional<qx::WiFiSettings> &s = std::nullopt) {
        std::lock_guard l(m);
        ok = success;
        settings = s;
        cv.notify_all();
    }
    // Call this before starting an operation, not after: an old answer would end the next wait at
    // once, and a reset after the start could wipe an answer that had already come.
    void reset() {
        std::lock_guard l(m);
        ok.reset();
        settings.reset();
    }
    // True for an answer of success within the limit; a timeout and an answer of failure both give
    // false. Because the predicate looks at ok first, an answer given before the wait began is not
    // missed. The lock is released on return, so the caller may take m again.
    bool wait(std::chrono::seconds limit) {
        std::unique_lock l(m);
        return cv.wait_for(l, limit, [this] { return ok.has_value(); }) && *ok;
    }
};

// The values index kStepNames and the wizard's icon, state and row arrays, so a new step goes
// before StepCount and its name into the same place in the table.
enum Step { Leave, ReadMAC, HandOver, Return, Confirm, StepCount };
// N_ marks the texts for translation without translating them here; _() is applied when they are
// shown.
const char *const kStepNames[StepCount] = {N_("Leave your network for the printer's setup network"),
                                           N_("Read the printer's wireless address"), N_("Hand the printer your network"),
                                           N_("Return to your network"), N_("Find the printer on your network")};

struct Wizard {
    App &app;
    GtkWindow *window = nullptr;
    GtkStack *pages = nullptr;
    GtkWidget *cancelButton = nullptr, *backButton = nullptr, *nextButton = nullptr, *retryButton = nullptr,
              *queueButton = nullptr;
    GtkLabel *nextLabel = nullptr;
    GtkListBox *printerList = nullptr;
    GtkEntry *ssidEntry = nullptr;
    GtkWidget *keyEntry = nullptr;
    GtkLabel *networkHint = nullptr, *networkError = nullptr, *introNote = nullptr;
    // These three arrays are filled by stepsPage and indexed by Step; markStep needs them filled.
    GtkImage *stepIcons[StepCount] = {};
    GtkLabel *stepStates[StepCount] = {};
    GtkWidget *stepRows[StepCount] = {};
    GtkImage *resultIcon = nullptr;
    GtkLabel *resultTitle = nullptr, *resultText = nullptr;

    std::shared_ptr<Controller> controller = Controller::init();
    std::shared_ptr<qx::CableLessSetupDelegate> delegate = std::make_shared<qx::CableLessSetupDelegate>();
    std::shared_ptr<Completion> completion = std::make_shared<Completion>();
    // In the same order as the rows of printerList: a row's index is used as the index here, so
    // the two are replaced together in scan.
    std::vector<nlohmann::json> found;
    std::optional<std::string> currentSSID;  // the computer's network before the setup
    // Set by runSteps and cleared by showResult. While it is true, closing the window cancels the
    // job instead.
    bool running = false;                    // the steps are under way
    bool resultOK = false;                   // the result page tells of a success
    bool queued = false;                     // the printer found has a print queue now
    bool cancelled = false;                  // Cancel was pressed during the steps
    std::string ssid;                        // the network handed over, for Try Again
    std::optional<std::string> key;
    // The printer's address on the user's network, set when the last step finds it. It decides
    // whether the result page offers a print queue and whether closing refreshes the printer list.
    std::optional<uint32_t> foundAt;

    explicit Wizard(App &a) : app(a) {
        // The callbacks hold the completion itself, not the wizard: an answer that comes late
        // still has somewhere to go, and the wizard and its delegate do not keep each other alive.
        auto c = completion;
        delegate->completeConnectPrinter = [c](bool ok) { c->give(ok); };
        delegate->complateGetMacAddressFromPrinter = [c](bool ok, const std::optional<qx::WiFiSettings> &s) {
            c->give(ok, s);
        };
        controller->setDelegate(delegate);
    }
};

using WizardPtr = std::shared_ptr<Wizard>;

GtkWidget *label(const std::string &text, const char *css = nullptr) {
    GtkWidget *l = gtk_label_new(text.c_str());
    gtk_label_set_wrap(GTK_LABEL(l), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(l), 60);
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    if (css) gtk_widget_add_css_class(l, css);
    return l;
}

GtkWidget *page(const std::string &title, const std::string &intro) {
    GtkWidget *p = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_box_append(GTK_BOX(p), label(title, "title-3"));
    if (!intro.empty()) gtk_box_append(GTK_BOX(p), label(intro));
    return p;
}

// A value that is missing or not a string gives "", which callers take as "not told". The result
// is text for display; joining the setup network uses the raw value instead.
std::string foundText(const nlohmann::json &p, const char *key) {
    auto it = p.find(key);
    return it != p.end() && it->is_string() ? displayText(it->get<std::string>()) : "";
}

// Sets the buttons from the page name and from foundAt, resultOK and queued, so those must have
// their final values before the call. For example, "result" with foundAt set and queued false
// hides Back and Try Again and shows Add to Printers.
void showPage(Wizard &w, const char *name) {
    gtk_stack_set_visible_child_name(w.pages, name);
    std::string n = name;
    // A result with resultOK set but no address is no failure: the printer took the settings and
    // was not located, so running the steps again is not offered.
    bool failed = n == "result" && !w.foundAt && !w.resultOK;
    gtk_widget_set_visible(w.backButton, n == "printer" || n == "network" || failed);
    gtk_widget_set_visible(w.retryButton, failed);
    gtk_widget_set_visible(w.queueButton, n == "result" && w.foundAt && !w.queued);
    gtk_widget_set_visible(w.cancelButton, n != "result");
    gtk_widget_set_sensitive(w.cancelButton, TRUE);
    gtk_widget_set_sensitive(w.nextButton, n != "steps");
    gtk_widget_set_visible(w.nextButton, n != "steps");
    // Cancel is the one button left visible on this page, so the keyboard focus goes there.
    if (n == "steps") gtk_widget_grab_focus(w.cancelButton);
    // The text is set on the button's label child, with its mnemonic, so one button serves as
    // Search, Next, Set Up and Close.
    gtk_label_set_text_with_mnemonic(w.nextLabel, n == "intro"     ? _("_Search")
                                                  : n == "network" ? _("_Set Up")
                                                  : n == "result"  ? _("_Close")
                                                                   : _("_Next"));
}

// The state is an untranslated keyword, compared here and translated just for display. "" means
// waiting. A misspelt keyword raises no error: it shows as waiting too.
void markStep(Wizard &w, Step s, const char *state) {
    std::string st = state;
    // "Skipped" and "Cancelled" have no icon of their own and keep the one for waiting; their text
    // tells them apart.
    const char *icon = st == "Done"      ? "object-select-symbolic"
                       : st == "Failed"  ? "dialog-error-symbolic"
                       : st == "Working" ? "content-loading-symbolic"
                                         : "radio-symbolic";
    gtk_image_set_from_icon_name(w.stepIcons[s], icon);
    std::string shown = st == "Working"   ? _("Working…")
                        : st == "Done"    ? _("Done")
                        : st == "Failed"  ? _("Failed")
                        : st == "Skipped" ? _("Skipped")
                        : st == "Cancelled" ? _("Cancelled")
                                            : "";
    gtk_label_set_text(w.stepStates[s], shown.c_str());
    gtk_widget_set_visible(GTK_WIDGET(w.stepStates[s]), !shown.empty());
    // Icon and state are separate widgets, so the row gets one spoken name, such as "Find the
    // printer on your network: Done". A waiting step says so here, although nothing is written on
    // the screen.
    setAccessible(w.stepRows[s], std::string(_(kStepNames[s])) + ": " + (shown.empty() ? _("waiting") : shown));
}

// The common end of a run. running is cleared so that the window can be closed again, and resultOK
// is set before showPage, which reads it to choose the buttons.
void showResult(Wizard &w, bool ok, const std::string &title, const std::string &text) {
    gtk_image_set_from_icon_name(w.resultIcon, ok ? "object-select-symbolic" : "dialog-warning-symbolic");
    gtk_label_set_text(w.resultTitle, title.c_str());
    gtk_label_set_text(w.resultText, text.c_str());
    w.running = false;
    w.resultOK = ok;
    showPage(w, "result");
    setStatus(w.app, title);
}

// One blocking step as a job; false when the application's window was
// closed meanwhile (the wizard is then going away with it).
bool step(const WizardPtr &w, Step s, const std::string &message, std::function<bool()> work, bool &ok) {
    markStep(*w, s, "Working");
    // Stays false unless the job's end is reported; that is how the caller learns that the window
    // has gone and that it must not touch the widgets.
    bool ended = false;
    // Shared with the worker's function, which writes it; it is read here after the job has ended.
    auto result = std::make_shared<bool>(false);
    runJob(
        w->window, message,
        [work, result] {
            *result = work();
            // The job's own status is 0 even when the work failed. The outcome travels in result,
            // which leaves the status to tell of a cancel.
            return int32_t(0);
        },
        nullptr,
        [&ended, w](int32_t st) {
            ended = true;
            // Stays set for the rest of the run, so that later steps and the result text know of
            // it; runSteps clears it at the next start.
            if (st == kStatusCanceled) w->cancelled = true;
        });
    if (!ended) return false;
    // After a cancel a step counts as not done even if its work succeeded, except Return, whose
    // own outcome stands. For example, Cancel during HandOver sets cancelled; Return then
    // succeeds, and ok must be true for the result to say that the network is back.
    ok = *result && !(w->cancelled && s != Return);
    markStep(*w, s, ok ? "Done" : w->cancelled && s != Return ? "Cancelled" : "Failed");
    return true;
}

// A rule's message without the status in front ("error 10002: ").
std::string plainReason(std::string text) {
    // "error 10002: too long" becomes "too long": the first ": " is at 11, so 13 characters go.
    // Text without that start, or without a colon and space after it, is returned as it is.
    if (text.rfind("error ", 0) == 0)
        if (auto colon = text.find(": "); colon != std::string::npos) text.erase(0, colon + 2);
    return text;
}

// The network and key as the printer's settings take them; "" or what is
// wrong, with the field to mark.
std::string checkNetwork(const std::string &ssid, const std::string &key, GtkWidget *&field, Wizard &w) {
    // A wireless interface of no printer, to try the values on.
    auto scratch = std::make_unique<nccParam>();
    std::strcpy(scratch->dataWIRELESS.szID, "wireless");
    // Set before the checks it belongs to, so that an early return leaves it at the entry at
    // fault. After "" it points to the key entry and means nothing.
    field = GTK_WIDGET(w.ssidEntry);
    if (ssid.empty()) return _("Type the name of the network the printer is to join.");
    // setField reports a value it refuses as a non-empty text. The value goes into the scratch
    // settings, which are dropped on return, so this changes no printer.
    if (std::string e = qxcli::setField(*scratch, *qxcli::parseFieldName("wireless.ssid"), ssid); !e.empty())
        return format(_("The network name cannot be used: %s."), plainReason(e).c_str());
    field = w.keyEntry;
    // An empty key is accepted and not checked; runSteps passes it on as no key at all.
    if (!key.empty())
        if (std::string e = qxcli::setField(*scratch, *qxcli::parseFieldName("wireless.wpa_psk"), key); !e.empty())
            return format(_("The key cannot be used: %s."), plainReason(e).c_str());
    return "";
}

// Runs the whole setup on the main thread, one step after another, and ends at the result page.
// With again set it skips the entries and uses the ssid and key stored by the last try, since the
// key entry was emptied then.
void runSteps(const WizardPtr &w, bool again = false) {
    GtkListBoxRow *row = gtk_list_box_get_selected_row(w->printerList);
    int index = row ? gtk_list_box_row_get_index(row) : -1;
    // Without a selected printer nothing starts and the page stays as it is.
    if (index < 0 || size_t(index) >= w->found.size()) return;
    // The name as the scan gave it, because it is used to join the network; displayText is applied
    // just where it goes into a message.
    std::string setupSSID = w->found[size_t(index)].value(qx::kCLSFoundSSIDKey, "");
    if (!again) {
        std::string ssid = gtk_editable_get_text(GTK_EDITABLE(w->ssidEntry));
        std::string key = maskedText(w->keyEntry);
        // Marks of an earlier refusal go first, so that a corrected field does not stay red while
        // the other one is at fault.
        gtk_widget_remove_css_class(GTK_WIDGET(w->ssidEntry), "error");
        gtk_widget_remove_css_class(w->keyEntry, "error");
        GtkWidget *bad = nullptr;
        // Refused here, before the computer leaves its network.
        if (std::string why = checkNetwork(ssid, key, bad, *w); !why.empty()) {
            gtk_widget_add_css_class(bad, "error");
            gtk_label_set_text(w->networkError, why.c_str());
            gtk_widget_set_visible(GTK_WIDGET(w->networkError), TRUE);
            gtk_widget_grab_focus(bad);
            return;
        }
        gtk_widget_set_visible(GTK_WIDGET(w->networkError), FALSE);
        // Stored after the check has passed, so Try Again and Back work with values that were
        // accepted.
        w->ssid = ssid;
        w->key = key.empty() ? std::nullopt : std::optional<std::string>(key);
        gtk_editable_set_text(GTK_EDITABLE(w->keyEntry), "");  // kept for Try Again only
    }
    // The controller needs the network before HandOver, and it is set here while the wizard is
    // still on the main thread with no job started.
    w->controller->setNetworkToHandOver(w->ssid, w->key);
    // From here on the window's close request cancels instead of closing. The returns below either
    // go through showResult, which clears this, or follow a step that reported the window gone.
    w->running = true;
    w->cancelled = false;
    // An address from an earlier run would make showPage treat a failure of this one as a printer
    // found.
    w->foundAt.reset();
    for (int s = 0; s < StepCount; ++s) markStep(*w, Step(s), "");
    showPage(*w, "steps");

    // The jobs capture the controller, not the wizard, so the worker's code has no way to the
    // widgets.
    auto c = w->controller;
    // Without a Wi-Fi network now there is none to come back to.
    const bool returning = w->currentSSID.has_value();
    bool ok = false;
    if (!step(w, Leave, format(_("Leaving your network for %s"), displayText(setupSSID).c_str()),
              [c, setupSSID, returning] {
                  return c->changeNetworkConnection(setupSSID, returning ? qx::kCLSLeave : qx::kCLSLeaveAnyway);
              },
              ok))
        return;
    // Tested before the plain failure: step makes ok false for a cancelled Leave even if the setup
    // network was joined, so the computer may already be away from the user's network and has to
    // go back.
    if (!ok && w->cancelled) {
        // A cancelled leave holds no checkpoint once it has ended; coming back is the same step as after a failure.
        bool rejoined = false;
        if (!step(w, Return, _("Returning to your network"),
                  [c] { return c->changeNetworkConnection(std::nullopt, qx::kCLSReturnIfAny); }, rejoined))
            return;
        return showResult(*w, false, _("Setup cancelled"),
                          rejoined ? _("Your network is as it was.")
                                   : _("This computer could not rejoin your network: join it from the system's "
                                       "network settings."));
    }
    // Leave failed without a cancel. The Return step is not run here, and its row stays at
    // waiting.
    if (!ok) {
        // Separates two causes: there was a network but the controller holds none to come back to,
        // or the setup network itself could not be joined.
        std::string why = returning && !c->savedNetwork()
                              ? _("There is no network to come back to, or its key is not stored on this computer.")
                              : format(_("The printer's setup network %s could not be joined."),
                                       displayText(setupSSID).c_str());
        return showResult(*w, false, _("Leaving your network failed"),
                          why + " " + _("Your network is as it was. Check that the printer is still in setup mode and "
                                        "near this computer, then try again."));
    }

    // After leaving: whatever happens, come back before the result.
    auto comeBack = [w, c](bool &rejoined) {
        // Two answers: the return value is false when the window has gone, and rejoined tells
        // whether the network is back.
        return step(w, Return, _("Returning to your network"),
                    [c] { return c->changeNetworkConnection(std::nullopt, qx::kCLSReturnIfAny); }, rejoined);
    };
    // The common way out after leaving: come back first, then tell what failed. "what" becomes the
    // title, as in "Handing over your network failed".
    auto fail = [&](const std::string &what, const std::string &why) {
        bool rejoined = false;
        if (!comeBack(rejoined)) return;
        std::string back = rejoined ? _("Your network is back.")
                                    : _("This computer could not rejoin your network: join it from the system's "
                                        "network settings.");
        // Looked at after coming back, so that a Cancel pressed during the return counts too. what
        // and why are not used then, which is why a caller may pass them empty.
        if (w->cancelled) return showResult(*w, false, _("Setup cancelled"), back);
        // The advice to try again is added just when the network is back; otherwise the user has
        // to rejoin it first.
        showResult(*w, false, format(_("%s failed"), what.c_str()),
                   why + " " + back + (rejoined ? std::string(" ") + _("Check that the printer is still in setup mode, then try again.") : ""));
    };

    auto done = w->completion;
    // Filled by the ReadMAC job and needed after the return, when the printer is looked up by this
    // address.
    std::string mac;
    bool started = false;
    if (!step(w, ReadMAC, _("Reading the printer's wireless address"), [c, done, &started, &mac] {
            done->reset();
            // The return value tells whether the exchange could start; the printer's answer comes
            // later through the delegate. started is kept apart from the outcome because the two
            // failures are treated differently below.
            started = c->getMacAddressFromPrinter();
            bool got = started && done->wait(std::chrono::seconds(200));
            // An answer may still come in after a timeout and write the settings, so they are read
            // under the lock. wait has released it by now; the mutex is not recursive.
            std::lock_guard l(done->m);
            if (got && done->settings && done->settings->contains(CLSWiFiBSSID) &&
                (*done->settings)[CLSWiFiBSSID].is_string())
                mac = (*done->settings)[CLSWiFiBSSID].get<std::string>();
            // If the printer did not tell its address, that of the setup network's access point
            // stands in for it; if that is unknown too, mac stays empty and the search is skipped.
            if (mac.empty()) mac = c->setupBSSID().value_or("");
            return got;
        }, ok))
        return;
    if (w->cancelled) return fail("", "");
    // A read that started but got no answer does not end the run: its row shows "Failed" and the
    // hand-over is still tried, since the address serves just to find the printer afterwards.
    if (!started)
        return fail(_("Reading the printer's wireless address"), _("The setup network gave this computer no address."));

    if (!step(w, HandOver, _("Handing the printer your network"), [c, done, &started] {
            done->reset();
            // Same pattern as the address read: reset, start, wait. The reset matters here because
            // the earlier answer is still in the completion.
            started = c->setupConnectPrinter();
            return started && done->wait(std::chrono::seconds(400));
        }, ok))
        return;
    if (!ok) {
        auto e = c->exchange();
        // From the most definite cause to the least: the exchange did not start, the printer
        // reported status 18000, the exchange has an error of its own, or none of these. After a
        // cancel, fail ignores the text.
        std::string why = !started ? _("The setup network gave this computer no address.")
                          : e && e->failureStatus() == 18000
                              ? _("The printer does not see your network, or its key is wrong.")
                          : e && e->lastError() ? format(_("The printer did not answer: %s."), e->lastError()->message.c_str())
                                                : _("The printer did not accept the settings.");
        return fail(_("Handing over your network"), why);
    }

    // Coming back has to precede the search, because the printer is looked for on the user's
    // network.
    bool rejoined = false;
    if (!comeBack(rejoined)) return;
    // The printer did take the settings, but without the network it cannot be looked for, so the
    // run ends here as a failure and Confirm stays at waiting.
    if (!rejoined)
        return showResult(*w, false, _("Returning to your network failed"),
                          _("The printer has your network, but this computer could not rejoin it: join it from the "
                            "system's network settings."));
    // Still a success: the hand-over went through. foundAt stays empty, so the result page offers
    // no print queue.
    if (mac.empty()) {
        markStep(*w, Confirm, "Skipped");
        return showResult(*w, true, _("The printer has your network"),
                          _("Its wireless address is not known, so it was not looked for. Refresh the printer list in "
                            "a minute."));
    }
    std::vector<uint32_t> candidates = w->app.options.hosts;
    std::optional<uint32_t> where;
    if (!step(w, Confirm, _("Looking for the printer on your network (up to a minute)"), [mac, candidates, &where] {
            where = Controller::findPrinterByMAC(mac, candidates, std::chrono::seconds(60));
            return where.has_value();
        }, ok))
        return;
    // Not seeing the printer is no failure of the setup, so the result is a success without an
    // address, even though the step's row says "Failed".
    if (!where)
        return showResult(*w, true, _("The printer has your network"),
                          _("It was not seen on your network within a minute; it may still be joining. Refresh the "
                            "printer list in a minute."));
    // Set before showResult: showPage reads both fields to decide whether Add to Printers is
    // shown.
    w->foundAt = where;
    w->queued = false;
    showResult(*w, true, format(_("Printer found at %s on your network"), qxcli::ipText(*where).c_str()),
               _("The printer is set up. Close this window to see it in the printer list."));
}

void scan(const WizardPtr &w) {
    struct Scan {
        bool possible = false;
        std::vector<nlohmann::json> found;
        std::optional<std::string> ssid, key;
    };
    // Owned by the worker's function as well as by this one. The worker fills it, and it is read
    // here once the job has ended.
    auto r = std::make_shared<Scan>();
    auto c = w->controller;
    bool ended = false, cancelled = false;
    gtk_widget_set_visible(GTK_WIDGET(w->introNote), FALSE);
    gtk_widget_set_sensitive(w->nextButton, FALSE);  // one search at a time
    runJob(
        w->window, _("Looking for printers in setup mode (up to a minute)"),
        [r, c] {
            // Tested first, so that a computer without usable Wi-Fi is told at once instead of
            // after a search that finds nothing.
            r->possible = Controller::canCableLessSetup();
            if (!r->possible) return int32_t(0);
            r->found = c->scanForCableLessSSID();
            r->ssid = qx::AirPortInfo::initWithDefaultInterface()->getCurrentSSID();
            // Asked for just when the computer is on a network; an empty key later shows as a hint
            // to type it.
            if (r->ssid) r->key = qx::KeychainInfo::init()->getNetworkKey(*r->ssid, false);
            return int32_t(0);
        },
        nullptr, [&ended, &cancelled](int32_t st) {
            ended = true;
            cancelled = st == kStatusCanceled;
        });
    // The window went away during the search, so its widgets must not be touched.
    if (!ended) return;
    gtk_widget_set_sensitive(w->nextButton, TRUE);
    auto note = [w](const std::string &text) {
        gtk_label_set_text(w->introNote, text.c_str());
        gtk_widget_set_visible(GTK_WIDGET(w->introNote), TRUE);
    };
    // Must come before the other tests: a search cancelled early leaves possible at false and
    // found empty, which would read as "no Wi-Fi interface" or "no printer".
    if (cancelled) return note(_("Search cancelled."));
    if (!r->possible)
        return note(_("This computer has no Wi-Fi interface, or its radio is off. Switch Wi-Fi on and try again."));
    if (r->found.empty())
        return note(_("No printer in setup mode was found within a minute. Put the printer in cableless-setup mode, "
                      "keep it near this computer and search again."));
    // Reached just by a search that found something; after a failed or cancelled one the earlier
    // printers and their rows stay together.
    w->found = std::move(r->found);
    // Remembered from the time of the search; runSteps takes from it whether there is a network to
    // come back to.
    w->currentSSID = r->ssid;
    GtkWidget *child;
    while ((child = gtk_widget_get_first_child(GTK_WIDGET(w->printerList)))) gtk_list_box_remove(w->printerList, child);
    // One row for each entry, in the same order, which keeps row index and found index equal.
    for (const auto &p : w->found) {
        std::string model = foundText(p, qx::kCLSFoundModelKey), serial = foundText(p, qx::kCLSFoundSerialKey),
                    setup = foundText(p, qx::kCLSFoundSSIDKey), mac = foundText(p, qx::kCLSFoundMACKey);
        std::string title = model.empty() ? _("Printer in setup mode") : model;
        std::string detail = format(_("Setup network %s"), setup.c_str());
        // With all parts known the line reads "Setup network X · serial Y · Z", Z being the
        // wireless address; unknown parts are left out together with their separators.
        if (!serial.empty()) detail += " · " + format(_("serial %s"), serial.c_str());
        if (!mac.empty()) detail += " · " + mac;
        GtkWidget *row = listRow("printer-symbolic", title, detail);
        setAccessible(row, title + (serial.empty() ? "" : ", " + format(_("serial %s"), serial.c_str())), detail);
        gtk_list_box_append(w->printerList, row);
    }
    // found is not empty here, so row 0 exists, and Next has a printer to go on with without a
    // click.
    gtk_list_box_select_row(w->printerList, gtk_list_box_get_row_at_index(w->printerList, 0));
    gtk_editable_set_text(GTK_EDITABLE(w->ssidEntry), r->ssid ? displayText(*r->ssid).c_str() : "");
    gtk_editable_set_text(GTK_EDITABLE(w->keyEntry), r->key ? r->key->c_str() : "");
    // Three cases: no network, a network with a stored key, and a network whose key has to be
    // typed.
    gtk_label_set_text(w->networkHint,
                       !r->ssid  ? _("This computer is on no Wi-Fi network: type the network's name and key.")
                       : r->key  ? _("Your current network, with the key this computer keeps for it.")
                                 : _("Your current network. This computer keeps no key for it: type it."));
    showPage(*w, "printer");
}

// The one button's action for the page in view. The page names must match those given to the stack
// and those tested in showPage.
void next(const WizardPtr &w) {
    std::string at = gtk_stack_get_visible_child_name(w->pages);
    if (at == "intro") return scan(w);
    if (at == "printer") {
        if (!gtk_list_box_get_selected_row(w->printerList)) return;
        showPage(*w, "network");
        gtk_widget_grab_focus(w->keyEntry);
        return;
    }
    if (at == "network") return runSteps(w);
    if (at != "result") return;
    // The wizard stays alive past the close below because the caller holds its own pointer to it;
    // foundAt is still read after that.
    App &app = w->app;
    gtk_window_close(w->window);
    // Without an address there is nothing to add, and the printer list is left as it is.
    if (!w->foundAt) return;
    // The printer on the list, asked at its new address.
    if (std::find(app.added.begin(), app.added.end(), *w->foundAt) == app.added.end()) app.added.push_back(*w->foundAt);
    refreshPrinters(app);
}

// A print queue for the printer found; the result page says how it went.
void addQueue(const WizardPtr &w) {
    if (!w->foundAt) return;
    // The queue named by the model and serial the printer gave in setup mode.
    std::string model, serial;
    GtkListBoxRow *row = gtk_list_box_get_selected_row(w->printerList);
    int index = row ? gtk_list_box_row_get_index(row) : -1;
    // If no row matches, model and serial stay empty and the queue is still made, from the address
    // alone.
    if (index >= 0 && size_t(index) < w->found.size()) {
        model = foundText(w->found[size_t(index)], qx::kCLSFoundModelKey);
        serial = foundText(w->found[size_t(index)], qx::kCLSFoundSerialKey);
    }
    // Next is the Close button on this page; it is off while the job runs and the callback turns
    // it on again.
    gtk_widget_set_sensitive(w->nextButton, FALSE);
    gtk_widget_set_visible(w->cancelButton, TRUE);  // the job's Cancel, until the result page is shown again
    addToPrinters(w->app, w->window, qxcli::ipText(*w->foundAt), model, serial, [w](const qx::queue::Result &r) {
        gtk_widget_set_sensitive(w->nextButton, TRUE);
        std::string text;
        if (r.ok()) {
            // Makes showPage hide Add to Printers. After a cancel or a failure it stays false, so
            // the button remains for another try.
            w->queued = true;
            text = format(_("Print queue %s added: you can print to the printer now."), displayText(r.queue.name).c_str());
        } else if (r.status == qx::queue::Status::Canceled) {
            text = _("Adding the printer was cancelled; no print queue was made.");
        } else {
            text = r.message;
        }
        // Just the text changes; the title keeps telling where the printer was found. showPage
        // then hides Cancel again.
        gtk_label_set_text(w->resultText, text.c_str());
        showPage(*w, "result");
    });
}

// Back is visible on the printer and network pages and on a failed result, so the last line
// handles the first two: network goes to printer, printer to intro.
void back(Wizard &w) {
    std::string at = gtk_stack_get_visible_child_name(w.pages);
    if (at == "result") {
        // To the network page, with the network and key of the last try.
        gtk_editable_set_text(GTK_EDITABLE(w.keyEntry), w.key ? w.key->c_str() : "");
        showPage(w, "network");
        gtk_widget_grab_focus(w.keyEntry);
        return;
    }
    showPage(w, at == "network" ? "printer" : "intro");
}

// Builds one row per step and stores its widgets in the wizard's arrays. It must run before the
// first markStep, which writes to them.
GtkWidget *stepsPage(Wizard &w) {
    GtkWidget *p = page(_("Setting up the printer"),
                        _("This computer leaves your network for a moment. It comes back when the printer has the "
                          "settings."));
    GtkListBox *list = GTK_LIST_BOX(gtk_list_box_new());
    gtk_list_box_set_selection_mode(list, GTK_SELECTION_NONE);
    gtk_widget_add_css_class(GTK_WIDGET(list), "boxed-list");
    setAccessible(GTK_WIDGET(list), _("Setup steps"));
    for (int s = 0; s < StepCount; ++s) {
        GtkWidget *row = gtk_list_box_row_new();
        GtkWidget *box = paddedBox(GTK_ORIENTATION_HORIZONTAL, 12, 7, 7, 12);
        w.stepIcons[s] = GTK_IMAGE(gtk_image_new_from_icon_name("radio-symbolic"));
        GtkWidget *name = label(_(kStepNames[s]));
        gtk_widget_set_hexpand(name, TRUE);
        w.stepStates[s] = GTK_LABEL(label("", "dim-label"));
        gtk_box_append(GTK_BOX(box), GTK_WIDGET(w.stepIcons[s]));
        gtk_box_append(GTK_BOX(box), name);
        gtk_box_append(GTK_BOX(box), GTK_WIDGET(w.stepStates[s]));
        gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), box);
        w.stepRows[s] = row;
        gtk_list_box_append(list, row);
    }
    gtk_box_append(GTK_BOX(p), GTK_WIDGET(list));
    return p;
}

}  // namespace

void startCableLessWizard(App &app) {
    // One job at a time: the wizard's steps are jobs too, so it does not open while another one
    // runs.
    if (jobRunning()) return;
    auto w = std::make_shared<Wizard>(app);
    Dialog d = makeDialog(app.window, _("Set Up Without a Cable"));
    w->window = d.window;
    gtk_window_set_resizable(d.window, TRUE);
    gtk_window_set_default_size(d.window, 560, 440);
    // The window owns the wizard; the steps hold it too while they run.
    g_object_set_data_full(G_OBJECT(d.window), "qx-wizard", new WizardPtr(w),
                           [](gpointer p) { delete static_cast<WizardPtr *>(p); });
    // Returning TRUE keeps the window open. During the steps a close request therefore acts as
    // Cancel: the run goes on to its result page, and the user can close the window from there. A
    // search does not set running, so closing is allowed then.
    g_signal_connect(d.window, "close-request", G_CALLBACK(+[](GtkWindow *win, gpointer) -> gboolean {
                         auto *w = static_cast<WizardPtr *>(g_object_get_data(G_OBJECT(win), "qx-wizard"));
                         if (!w || !(*w)->running) return FALSE;
                         cancelJob();  // the steps end first, and the network comes back
                         return TRUE;
                     }),
                     nullptr);

    w->pages = GTK_STACK(gtk_stack_new());
    gtk_stack_set_transition_type(w->pages, GTK_STACK_TRANSITION_TYPE_NONE);
    gtk_widget_set_vexpand(GTK_WIDGET(w->pages), TRUE);

    GtkWidget *intro = page(_("Set up a printer without a cable"),
                            _("Put the printer in cableless-setup mode (see its manual) and keep it near this computer. "
                              "This computer then looks for it over Wi-Fi, gives it the network you choose and finds "
                              "it on that network."));
    w->introNote = GTK_LABEL(label("", "warning"));
    gtk_widget_set_visible(GTK_WIDGET(w->introNote), FALSE);
    gtk_box_append(GTK_BOX(intro), GTK_WIDGET(w->introNote));
    gtk_stack_add_named(w->pages, intro, "intro");

    GtkWidget *choose = page(_("Choose the printer"), _("These printers are in setup mode."));
    w->printerList = GTK_LIST_BOX(gtk_list_box_new());
    // Browse mode keeps a row selected once one is, which runSteps and addQueue rely on to find
    // the printer.
    gtk_list_box_set_selection_mode(w->printerList, GTK_SELECTION_BROWSE);
    gtk_widget_add_css_class(GTK_WIDGET(w->printerList), "boxed-list");
    setAccessible(GTK_WIDGET(w->printerList), _("Printers in setup mode"));
    GtkWidget *scroll = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), GTK_WIDGET(w->printerList));
    gtk_widget_set_vexpand(scroll, TRUE);
    gtk_box_append(GTK_BOX(choose), scroll);
    gtk_stack_add_named(w->pages, choose, "printer");

    GtkWidget *network = page(_("Choose the network"), _("The printer joins this network."));
    GtkWidget *grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    GtkWidget *ssidLabel = gtk_label_new_with_mnemonic(_("Network _name"));
    gtk_label_set_xalign(GTK_LABEL(ssidLabel), 1);
    w->ssidEntry = GTK_ENTRY(gtk_entry_new());
    gtk_widget_set_hexpand(GTK_WIDGET(w->ssidEntry), TRUE);
    gtk_label_set_mnemonic_widget(GTK_LABEL(ssidLabel), GTK_WIDGET(w->ssidEntry));
    GtkWidget *keyLabel = gtk_label_new_with_mnemonic(_("Network _key"));
    gtk_label_set_xalign(GTK_LABEL(keyLabel), 1);
    w->keyEntry = gtk_password_entry_new();
    gtk_password_entry_set_show_peek_icon(GTK_PASSWORD_ENTRY(w->keyEntry), TRUE);
    maskEditable(w->keyEntry);
    gtk_label_set_mnemonic_widget(GTK_LABEL(keyLabel), w->keyEntry);
    gtk_grid_attach(GTK_GRID(grid), ssidLabel, 0, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), GTK_WIDGET(w->ssidEntry), 1, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), keyLabel, 0, 1, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), w->keyEntry, 1, 1, 1, 1);
    gtk_box_append(GTK_BOX(network), grid);
    w->networkHint = GTK_LABEL(label("", "dim-label"));
    gtk_box_append(GTK_BOX(network), GTK_WIDGET(w->networkHint));
    w->networkError = GTK_LABEL(label("", "error"));
    gtk_widget_set_visible(GTK_WIDGET(w->networkError), FALSE);
    gtk_box_append(GTK_BOX(network), GTK_WIDGET(w->networkError));
    gtk_stack_add_named(w->pages, network, "network");

    gtk_stack_add_named(w->pages, stepsPage(*w), "steps");
    // Gives the rows their waiting state and spoken name before the page is first shown.
    for (int s = 0; s < StepCount; ++s) markStep(*w, Step(s), "");

    GtkWidget *result = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 18);
    w->resultIcon = GTK_IMAGE(gtk_image_new_from_icon_name("object-select-symbolic"));
    gtk_image_set_pixel_size(w->resultIcon, 48);
    gtk_widget_set_valign(GTK_WIDGET(w->resultIcon), GTK_ALIGN_START);
    GtkWidget *words = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    w->resultTitle = GTK_LABEL(label("", "title-3"));
    w->resultText = GTK_LABEL(label(""));
    gtk_widget_set_hexpand(words, TRUE);
    gtk_box_append(GTK_BOX(words), GTK_WIDGET(w->resultTitle));
    gtk_box_append(GTK_BOX(words), GTK_WIDGET(w->resultText));
    gtk_box_append(GTK_BOX(result), GTK_WIDGET(w->resultIcon));
    gtk_box_append(GTK_BOX(result), words);
    gtk_stack_add_named(w->pages, result, "result");
    // The progress of a step under way, over the pages and its step list;
    // the wizard's own Cancel ends it. Only the intro page waits under it
    // (for the search): the step list stays readable.
    gtk_box_append(d.content, makeJobBar(d.window, intro, false));
    gtk_box_append(d.content, GTK_WIDGET(w->pages));

    w->cancelButton = GTK_WIDGET(addDialogButton(d, _("_Cancel")));
    w->backButton = GTK_WIDGET(addDialogButton(d, _("_Back")));
    w->retryButton = GTK_WIDGET(addDialogButton(d, _("_Try Again")));
    w->queueButton = GTK_WIDGET(addDialogButton(d, _("Add to P_rinters")));
    gtk_widget_set_tooltip_text(w->queueButton, _("Make a print queue for the printer, to print to it"));
    w->nextButton = makeButton(_("_Search"));
    // showPage changes this label's text, so the button's child must be a plain label, as
    // makeButton creates it here.
    w->nextLabel = GTK_LABEL(gtk_button_get_child(GTK_BUTTON(w->nextButton)));
    gtk_widget_add_css_class(w->nextButton, "suggested-action");
    gtk_box_append(d.buttons, w->nextButton);
    gtk_window_set_default_widget(d.window, w->nextButton);
    // A bare pointer is enough for handlers that return quickly: the window's data keeps the
    // wizard while its buttons exist. Handlers that run a job take a shared pointer from that data
    // instead.
    Wizard *raw = w.get();
    // While a step or the scan runs, Cancel ends it (the network comes
    // back); otherwise it closes the wizard.
    g_signal_connect(w->cancelButton, "clicked", G_CALLBACK(+[](GtkButton *, gpointer p) {
                         if (jobRunning())
                             cancelJob();
                         else
                             gtk_window_close(static_cast<Wizard *>(p)->window);
                     }),
                     raw);
    g_signal_connect(w->retryButton, "clicked", G_CALLBACK(+[](GtkButton *b, gpointer) {
                         auto *holder = static_cast<WizardPtr *>(
                             g_object_get_data(G_OBJECT(gtk_widget_get_root(GTK_WIDGET(b))), "qx-wizard"));
                         // The copy keeps the wizard alive while runSteps waits for its jobs, even
                         // if the window and its own pointer go away meanwhile.
                         if (holder) runSteps(WizardPtr(*holder), true);
                     }),
                     nullptr);
    g_signal_connect(w->queueButton, "clicked", G_CALLBACK(+[](GtkButton *b, gpointer) {
                         auto *holder = static_cast<WizardPtr *>(
                             g_object_get_data(G_OBJECT(gtk_widget_get_root(GTK_WIDGET(b))), "qx-wizard"));
                         if (holder) addQueue(WizardPtr(*holder));
                     }),
                     nullptr);
    g_signal_connect(w->backButton, "clicked",
                     G_CALLBACK(+[](GtkButton *, gpointer p) { back(*static_cast<Wizard *>(p)); }), raw);
    g_signal_connect(w->nextButton, "clicked", G_CALLBACK(+[](GtkButton *b, gpointer) {
                         auto *holder = static_cast<WizardPtr *>(
                             g_object_get_data(G_OBJECT(gtk_widget_get_root(GTK_WIDGET(b))), "qx-wizard"));
                         if (holder) next(WizardPtr(*holder));
                     }),
                     nullptr);
    // Activating a row does what Next does on this page, except that the focus is not moved to the
    // key entry.
    g_signal_connect(w->printerList, "row-activated", G_CALLBACK(+[](GtkListBox *, GtkListBoxRow *, gpointer p) {
                         auto &w = *static_cast<Wizard *>(p);
                         showPage(w, "network");
                     }),
                     raw);
    // Has to follow the creation of the buttons and of nextLabel, because showPage sets them all.
    showPage(*w, "intro");
    gtk_window_present(d.window);
    gtk_widget_grab_focus(w->nextButton);
}

}  // namespace qxgtk
