// SPDX-License-Identifier: Apache-2.0
// What qxnet-gtk shows around the library's blocking calls: a progress bar
// with a Cancel button inside the window while a job runs on a worker
// thread, and the alert for a status. Every blocking call of the
// application goes through runJob and every library failure through
// showStatusError.
#pragma once

#include <adwaita.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qxgtk {

// The bar that shows the jobs of `window` inside it: a spinner, the job's
// message and a Cancel button (none for a window whose own Cancel calls
// cancelJob), over `content`, which is insensitive while a job runs.
// Returns the bar, to be placed above `content`.
GtkWidget *makeJobBar(GtkWindow *window, GtkWidget *content, bool cancelButton = true);

// Runs `work` on a worker thread (a nested main loop; this call returns when
// the job has ended) with `message` in the job bar of `parent`, or, for a
// window without one, under the library's "Search" window. Cancel calls
// `cancel` (on the main thread; `work` must then return soon), by default
// the library's process-wide cancel, which is reset once `work` has
// returned. `done` then gets work's status (kStatusCanceled when cancelled).
void runJob(GtkWindow *parent, const std::string &message, std::function<int32_t()> work,
            std::function<void()> cancel, std::function<void(int32_t)> done);

// Runs `modal`, a library call that runs a modal window of its own (the AP
// search), as a job: closing the main window meanwhile waits for its end.
// False when the main window was closed meanwhile: drop the result.
bool runModalJob(const std::function<void()> &modal);

// True while a job runs (one at a time: the library's searches are
// process-wide).
bool jobRunning();
// Cancels the running job, as its Cancel button does.
void cancelJob();

// When a job runs: asks it to stop and closes `window` once it has ended
// (its `done` is then not called); true. Otherwise false.
bool closeAfterJob(GtkWindow *window);

// The library's communication-error alert for `status` (modal; returns when
// it is closed), then `then`.
void showStatusError(GtkWindow *parent, int32_t status, const std::string &action,
                     std::function<void()> then = {});
// One line for the status bar: what failed and what the status means
// ("Could not finish reading the settings of 127.0.0.2: printer busy (error 13011).").
std::string statusDetail(int32_t status, const std::string &action);

// A modal message with one OK button.
void showMessage(GtkWindow *parent, const std::string &title, const std::string &message,
                 std::function<void()> then = {});

// A modal question; `answer` gets the index of the button pressed, or -1
// when the window was closed (Escape). Return presses button
// `defaultButton` (-1: the last one), which is suggested unless it is in
// `destructive` (buttons drawn as destructive).
void askChoice(GtkWindow *parent, const std::string &title, const std::string &message,
               const std::vector<std::string> &buttons, std::function<void(int)> answer, int defaultButton = -1,
               const std::vector<int> &destructive = {});

// A modal dialog window with a content box and a row of buttons, for the
// dialogs of the application; Escape closes it. `buttons` is where they go.
struct Dialog {
    GtkWindow *window;
    GtkBox *content;
    GtkBox *buttons;
};
Dialog makeDialog(GtkWindow *parent, const std::string &title);
// Escape closes `window`.
void closeOnEscape(GtkWindow *window);
// Adds a button; the last one added with `isDefault` answers Return.
GtkButton *addDialogButton(const Dialog &d, const std::string &label, bool isDefault = false);

// A button with a mnemonic ("_Apply"), named "Apply" for assistive technologies.
GtkWidget *makeButton(const std::string &mnemonicLabel);

// Keeps Tab able to enter `stack` after it shows another page: GTK 4.8
// leaves the stack's focus child on the page hidden, and Tab then skips the
// whole stack.
void keepFocusReachable(GtkStack *stack);

// A box with margins: `top`, `bottom`, and `sides` left and right.
GtkWidget *paddedBox(GtkOrientation orientation, int spacing, int top, int bottom, int sides);
// A list row: an icon and a title over a dimmed detail line. `box` (if
// given) gets the row's box, for more widgets after the text.
GtkWidget *listRow(const char *iconName, const std::string &title, const std::string &detail, GtkWidget **box = nullptr);

// Accessible name (and optional description) of a widget.
void setAccessible(GtkWidget *w, const std::string &label, const std::string &description = "");

}  // namespace qxgtk
