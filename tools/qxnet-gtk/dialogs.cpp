/*
 * Builds the application's modal windows and keeps the interface alive while blocking work runs.
 * Dialogs start from makeDialog, get their buttons through addDialogButton, and runChoice makes
 * sure that each question is answered once. Jobs go through asJob, which notes the current one in
 * gRunning for as long as its nested main loop runs: runJob adds a worker thread and a progress
 * window, while runModalJob leaves the window to its caller. A main window closed during a job is
 * noted on that job by closeAfterJob, and asJob closes it at the end. The job state is used on the
 * main thread alone.
 */
#include "dialogs.h"

#include <qxnet/status.h>
#include <qxnet/ui.hpp>
#include <qxnet/ui_gtk.hpp>

#include <thread>

namespace qxgtk {

void setAccessible(GtkWidget *w, const std::string &label, const std::string &description) {
    // The -1 ends GTK's variable list of properties. An empty description is skipped, so one set
    // earlier stays in place.
    gtk_accessible_update_property(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
    if (!description.empty())
        gtk_accessible_update_property(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, description.c_str(), -1);
}

GtkWidget *paddedBox(GtkOrientation orientation, int spacing, int top, int bottom, int sides) {
    GtkWidget *b = gtk_box_new(orientation, spacing);
    gtk_widget_set_margin_top(b, top);
    gtk_widget_set_margin_bottom(b, bottom);
    gtk_widget_set_margin_start(b, sides);
    gtk_widget_set_margin_end(b, sides);
    return b;
}

GtkWidget *listRow(const char *iconName, const std::string &title, const std::string &detail, GtkWidget **box) {
    GtkWidget *row = gtk_list_box_row_new();
    GtkWidget *inner = paddedBox(GTK_ORIENTATION_HORIZONTAL, 12, 7, 7, 12);
    GtkWidget *icon = gtk_image_new_from_icon_name(iconName);
    gtk_image_set_pixel_size(GTK_IMAGE(icon), 24);
    GtkWidget *text = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    // The text column takes all spare width, which pushes widgets added later to the right edge of
    // the row.
    gtk_widget_set_hexpand(text, TRUE);
    GtkWidget *name = gtk_label_new(title.c_str());
    gtk_widget_add_css_class(name, "heading");
    gtk_label_set_xalign(GTK_LABEL(name), 0);
    GtkWidget *sub = gtk_label_new(detail.c_str());
    gtk_widget_add_css_class(sub, "dim-label");
    gtk_label_set_xalign(GTK_LABEL(sub), 0);
    gtk_box_append(GTK_BOX(text), name);
    gtk_box_append(GTK_BOX(text), sub);
    gtk_box_append(GTK_BOX(inner), icon);
    gtk_box_append(GTK_BOX(inner), text);
    gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), inner);
    // The box still belongs to the row, so the caller gets a plain pointer and must not release
    // it.
    if (box) *box = inner;
    return row;
}

GtkWidget *makeButton(const std::string &mnemonicLabel) {
    // A label child of our own: the button's own mnemonic label would give
    // it the accessible name "_Apply Apply".
    GtkWidget *b = gtk_button_new();
    GtkWidget *l = gtk_label_new_with_mnemonic(mnemonicLabel.c_str());
    // Lets the underlined letter press the button, though the label is only its child.
    gtk_label_set_mnemonic_widget(GTK_LABEL(l), b);
    gtk_button_set_child(GTK_BUTTON(b), l);
    return b;
}

// The window comes back unshown, so the caller can fill it before presenting it. It is fixed in
// size unless the caller changes that, as the access-point chooser does.
Dialog makeDialog(GtkWindow *parent, const std::string &title) {
    GtkWindow *win = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(win, title.c_str());
    gtk_window_set_modal(win, TRUE);
    gtk_window_set_resizable(win, FALSE);
    if (parent) gtk_window_set_transient_for(win, parent);
    gtk_window_set_titlebar(win, gtk_header_bar_new());
    gtk_window_set_destroy_with_parent(win, TRUE);
    GtkWidget *outer = paddedBox(GTK_ORIENTATION_VERTICAL, 18, 18, 18, 18);
    GtkWidget *content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    // In a window made taller the content takes the extra height, and the buttons stay at the
    // bottom.
    gtk_widget_set_vexpand(content, TRUE);
    GtkWidget *buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_halign(buttons, GTK_ALIGN_END);
    gtk_box_append(GTK_BOX(outer), content);
    gtk_box_append(GTK_BOX(outer), buttons);
    gtk_window_set_child(win, outer);
    return {win, GTK_BOX(content), GTK_BOX(buttons)};
}

GtkButton *addDialogButton(const Dialog &d, const std::string &label, bool isDefault) {
    GtkWidget *b = makeButton(label);
    gtk_box_append(d.buttons, b);
    if (isDefault) {
        gtk_widget_add_css_class(b, "suggested-action");
        gtk_window_set_default_widget(d.window, b);
        // Focus goes to the default button as well, so that Return reaches it from the start.
        gtk_window_set_focus(d.window, b);
    }
    return GTK_BUTTON(b);
}

namespace {

GtkWidget *wrappedLabel(const std::string &text, bool heading) {
    GtkWidget *l = gtk_label_new(text.c_str());
    gtk_label_set_wrap(GTK_LABEL(l), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(l), 50);
    gtk_label_set_xalign(GTK_LABEL(l), 0);
    // Message text can be selected and copied, a heading cannot.
    gtk_label_set_selectable(GTK_LABEL(l), !heading);
    if (heading) gtk_widget_add_css_class(l, "title-4");
    return l;
}

// One answer per dialog: the first button pressed, or -1 on close.
struct Choice {
    std::function<void(int)> answer;
    bool answered = false;
    // The flag is set before the callback runs, so a second call, even one made from inside the
    // callback, does nothing.
    void give(int i) {
        if (answered) return;
        answered = true;
        if (answer) answer(i);
    }
};

// Shows the window and returns at once, and the answer comes later through one of two paths. A
// button gives its index and then destroys the window. Any other way of closing reaches only the
// cleanup function, which gives -1.
void runChoice(const Dialog &d, const std::vector<GtkButton *> &buttons, std::function<void(int)> answer) {
    auto *choice = new Choice{std::move(answer)};
    g_object_set_data_full(G_OBJECT(d.window), "qx-choice", choice, [](gpointer p) {
        auto *c = static_cast<Choice *>(p);
        // After a button press this has no effect, since the choice is already answered.
        c->give(-1);
        delete c;
    });
    for (size_t i = 0; i < buttons.size(); ++i) {
        // The handler's user data is the window, so each button carries its own index.
        g_object_set_data(G_OBJECT(buttons[i]), "qx-index", GINT_TO_POINTER(int(i)));
        g_signal_connect(buttons[i], "clicked", G_CALLBACK(+[](GtkButton *b, gpointer win) {
                             auto *c = static_cast<Choice *>(g_object_get_data(G_OBJECT(win), "qx-choice"));
                             int index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "qx-index"));
                             // The answer may open another modal window: hide this one first.
                             gtk_widget_set_visible(GTK_WIDGET(win), FALSE);
                             if (c) c->give(index);
                             gtk_window_destroy(GTK_WINDOW(win));
                         }),
                         d.window);
    }
    gtk_window_present(d.window);
}

}  // namespace

void askChoice(GtkWindow *parent, const std::string &title, const std::string &message,
               const std::vector<std::string> &buttons, std::function<void(int)> answer, int defaultButton) {
    Dialog d = makeDialog(parent, title);
    gtk_box_append(d.content, wrappedLabel(title, true));
    if (!message.empty()) gtk_box_append(d.content, wrappedLabel(message, false));
    // Three buttons and -1 make index 2 the default. With an empty list the index stays -1 and no
    // button is made.
    if (defaultButton < 0) defaultButton = int(buttons.size()) - 1;
    std::vector<GtkButton *> made;
    for (size_t i = 0; i < buttons.size(); ++i) made.push_back(addDialogButton(d, buttons[i], int(i) == defaultButton));
    runChoice(d, made, std::move(answer));
}

void showMessage(GtkWindow *parent, const std::string &title, const std::string &message, std::function<void()> then) {
    // The index is ignored, so `then` runs whether OK was pressed or the window was closed.
    askChoice(parent, title, message, {"_OK"}, [then = std::move(then)](int) {
        if (then) then();
    });
}

void showStatusError(GtkWindow *parent, int32_t status, const std::string &, std::function<void()> then) {
    // The wrapper is held in a local variable so that the pointer passed on stays valid while the
    // alert is up.
    auto window = qx::ui::gtk::wrapWindow(parent);
    qx::showCommunicationErrAlert(status, window.get());
    if (then) then();
}

std::string statusDetail(int32_t status, const std::string &action) {
    return "Could not finish " + action + " (error " + std::to_string(status) + ": " + qxnet_status_meaning(status) + ").";
}

namespace {

// The library's "Search" window with a Cancel button that calls the job's.
class JobWindow : public qx::Search {
public:
    std::function<void()> onCancel;
    void cancel(const void *) override {
        if (onCancel) onCancel();
    }
};

struct Job {
    JobWindow *search = nullptr;  // none: a library call that runs its own window
    std::function<void()> cancel;
    bool cancelled = false;
    GtkWindow *closeWhenDone = nullptr;  // the main window, closed while the job ran
};

// Points to a Job on the stack of runJob or runModalJob, so it may be set only while asJob is
// running that job.
Job *gRunning = nullptr;  // main thread only

void requestCancel(Job *job) {
    // The second test also covers jobs from runModalJob, which have neither a cancel function nor
    // a `search`: they return here, before the null `search` is used.
    if (job->cancelled || !job->cancel) return;
    job->cancelled = true;
    job->search->window().setCancelButtonShown(false);
    job->search->window().setMessage("Cancelling…");
    job->cancel();
}

// Runs `body` as the current job; false when the main window was closed
// meanwhile (it is closed now, and the job's result is to be dropped).
bool asJob(Job &job, const std::function<void()> &body) {
    // The previous job is remembered, so a job started inside another one hands back to it at the
    // end.
    Job *outer = gRunning;
    gRunning = &job;
    // Keeps the application from quitting for lack of windows or other holds while the nested loop
    // is still on the stack.
    g_application_hold(g_application_get_default());
    body();
    // Restored before the window is closed below, so a closeAfterJob call made during that close
    // sees the outer job or none, and not the one just finished.
    gRunning = outer;
    g_application_release(g_application_get_default());
    if (!job.closeWhenDone) return true;
    gtk_window_close(job.closeWhenDone);
    return false;
}

}  // namespace

bool jobRunning() { return gRunning != nullptr; }

// True tells the caller to put off closing. A job without a cancel function simply runs to its
// end, and the window closes then.
bool closeAfterJob(GtkWindow *window) {
    if (!gRunning) return false;
    gRunning->closeWhenDone = window;
    requestCancel(gRunning);
    return true;
}

void runJob(GtkWindow *parent, const std::string &message, std::function<int32_t()> work,
            std::function<void()> cancel, std::function<void(int32_t)> done) {
    // Both objects live on this stack frame and are captured by reference. That holds because the
    // function does not return before the modal run has ended and the worker has been joined.
    JobWindow search;
    Job job;
    job.search = &search;
    job.cancel = std::move(cancel);
    qx::ui::SearchWindow &w = search.window();
    w.setMessage(message + "…");
    w.setCancelButtonShown(job.cancel != nullptr);
    search.onCancel = [&job] { requestCancel(&job); };
    int32_t status = 0;
    bool open = asJob(job, [&] {
        // The worker ends the window's modal run from the main context; the
        // join below orders its writes before the main thread reads them.
        std::thread worker([&status, &work] {
            status = work();
            // The worker must not touch GTK itself, so it only queues a callback. If the work ends
            // at once, the callback waits until the main loop next runs.
            g_idle_add(
                [](gpointer) -> gboolean {
                    qx::stopModal();
                    return G_SOURCE_REMOVE;
                },
                nullptr);
        });
        w.startProgress();
        auto parentWindow = qx::ui::gtk::wrapWindow(parent);
        qx::runModalDialogAsChildWindow(w, parentWindow.get());
        // Needed on every normal path: destroying a thread that has not been joined ends the
        // program.
        worker.join();
        w.stopProgress();
    });
    // Called after asJob has put gRunning back, so `done` may start a further job or open a window
    // of its own.
    if (open && done) done(status);
}

bool runModalJob(const std::function<void()> &modal) {
    Job job;
    // With no `search` and no `cancel`, a close request during this job is only noted and carried
    // out when `modal` returns.
    return asJob(job, modal);
}

}  // namespace qxgtk
