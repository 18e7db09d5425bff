// SPDX-License-Identifier: Apache-2.0
#include "dialogs.h"

#include "i18n.h"

#include <qxnet/status.h>
#include <qxnet/ui.hpp>
#include <qxnet/ui_gtk.hpp>
#include <qxnet/util.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>

namespace qxgtk {

void setAccessible(GtkWidget *w, const std::string &label, const std::string &description) {
    // The name given here replaces the one of the widget's own labels (a
    // row's title, a mnemonic label): GTK 4.8 would say both.
    gtk_accessible_reset_relation(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_RELATION_LABELLED_BY);
    gtk_accessible_update_property(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
    if (!description.empty()) {
        gtk_accessible_reset_relation(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_RELATION_DESCRIBED_BY);
        gtk_accessible_update_property(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, description.c_str(), -1);
    }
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

void keepFocusReachable(GtkStack *stack) {
    g_signal_connect(stack, "notify::visible-child", G_CALLBACK(+[](GtkStack *s, GParamSpec *, gpointer) {
                         GtkWidget *w = GTK_WIDGET(s);
                         GtkWidget *shown = gtk_stack_get_visible_child(s);
                         GtkWidget *held = gtk_widget_get_focus_child(w);
                         if (!held || held == shown) return;
                         // The focus itself on the hidden page goes too, to the top of the window.
                         if (GtkRoot *root = gtk_widget_get_root(w))
                             if (GtkWidget *focus = gtk_root_get_focus(root); focus && gtk_widget_is_ancestor(focus, held))
                                 gtk_root_set_focus(root, nullptr);
                         gtk_widget_set_focus_child(w, nullptr);
                     }),
                     nullptr);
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

void closeOnEscape(GtkWindow *win) {
    GtkEventController *keys = gtk_shortcut_controller_new();
    gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(keys), GTK_SHORTCUT_SCOPE_MANAGED);
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(keys),
                                         gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                                                          gtk_named_action_new("window.close")));
    gtk_widget_add_controller(GTK_WIDGET(win), keys);
}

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
    gtk_widget_set_vexpand(content, TRUE);
    GtkWidget *buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_halign(buttons, GTK_ALIGN_END);
    gtk_box_append(GTK_BOX(outer), content);
    gtk_box_append(GTK_BOX(outer), buttons);
    gtk_window_set_child(win, outer);
    closeOnEscape(win);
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

}  // namespace

void askChoice(GtkWindow *parent, const std::string &title, const std::string &message,
               const std::vector<std::string> &buttons, std::function<void(int)> answer, int defaultButton,
               const std::vector<int> &destructive) {
    GtkWidget *d = adw_message_dialog_new(parent, title.c_str(), message.empty() ? nullptr : message.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    if (defaultButton < 0) defaultButton = int(buttons.size()) - 1;
    for (size_t i = 0; i < buttons.size(); ++i) {
        std::string id = std::to_string(i);
        adw_message_dialog_add_response(ADW_MESSAGE_DIALOG(d), id.c_str(), buttons[i].c_str());
        bool bad = std::find(destructive.begin(), destructive.end(), int(i)) != destructive.end();
        if (bad)
            adw_message_dialog_set_response_appearance(ADW_MESSAGE_DIALOG(d), id.c_str(), ADW_RESPONSE_DESTRUCTIVE);
        else if (int(i) == defaultButton && buttons.size() > 1)
            adw_message_dialog_set_response_appearance(ADW_MESSAGE_DIALOG(d), id.c_str(), ADW_RESPONSE_SUGGESTED);
    }
    std::string def = std::to_string(defaultButton);
    adw_message_dialog_set_default_response(ADW_MESSAGE_DIALOG(d), def.c_str());
    // Escape and the close button answer "close": -1.
    adw_message_dialog_set_close_response(ADW_MESSAGE_DIALOG(d), "close");
    auto *fn = new std::function<void(int)>(std::move(answer));
    g_signal_connect_data(d, "response", G_CALLBACK(+[](AdwMessageDialog *, const char *response, gpointer p) {
                              auto &fn = *static_cast<std::function<void(int)> *>(p);
                              std::string r = response;
                              int index = r == "close" ? -1 : std::atoi(r.c_str());
                              if (fn) std::exchange(fn, nullptr)(index);
                          }),
                          fn, [](gpointer p, GClosure *) { delete static_cast<std::function<void(int)> *>(p); },
                          GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(d));
}

void showMessage(GtkWindow *parent, const std::string &title, const std::string &message, std::function<void()> then) {
    askChoice(parent, title, message, {_("_OK")}, [then = std::move(then)](int) {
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
    // TRANSLATORS: %1$s is what failed ("reading the settings of 127.0.0.2"),
    // %2$s the library's meaning of its status, %3$d the status, for support.
    return format(_("Could not finish %1$s: %2$s (error %3$d)."), action.c_str(), qxnet_status_meaning(status),
                  int(status));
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

// The job bar of a window.
struct JobBar {
    GtkRevealer *revealer;
    GtkLabel *message;
    GtkSpinner *spinner;
    GtkWidget *cancel;
    GtkWidget *content;
};

struct Job {
    JobWindow *search = nullptr;  // the library's window, for a window without a bar
    JobBar *bar = nullptr;
    std::function<void()> cancel;
    bool cancelled = false;
    GtkWindow *closeWhenDone = nullptr;  // the main window, closed while the job ran
};

// Points to a Job on the stack of runJob or runModalJob, so it may be set only while asJob is
// running that job.
Job *gRunning = nullptr;  // main thread only

void requestCancel(Job *job) {
    if (job->cancelled || !job->cancel) return;
    job->cancelled = true;
    if (job->search) {
        job->search->window().setCancelButtonShown(false);
        job->search->window().setMessage(_("Cancelling…"));
    }
    if (job->bar) {
        gtk_widget_set_sensitive(job->bar->cancel, FALSE);
        gtk_label_set_text(job->bar->message, _("Cancelling…"));
    }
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

GtkWidget *makeJobBar(GtkWindow *window, GtkWidget *content, bool cancelButton) {
    auto *bar = new JobBar{};
    bar->content = content;
    GtkWidget *box = paddedBox(GTK_ORIENTATION_HORIZONTAL, 12, 6, 6, 12);
    gtk_widget_add_css_class(box, "toolbar");
    bar->spinner = GTK_SPINNER(gtk_spinner_new());
    bar->message = GTK_LABEL(gtk_label_new(""));
    gtk_label_set_xalign(bar->message, 0);
    gtk_label_set_wrap(bar->message, TRUE);
    gtk_widget_set_hexpand(GTK_WIDGET(bar->message), TRUE);
    bar->cancel = makeButton(_("_Cancel"));
    gtk_widget_set_valign(bar->cancel, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(bar->spinner));
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(bar->message));
    gtk_box_append(GTK_BOX(box), bar->cancel);
    gtk_widget_set_visible(bar->cancel, cancelButton);
    GtkWidget *frame = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(frame), box);
    gtk_box_append(GTK_BOX(frame), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    bar->revealer = GTK_REVEALER(gtk_revealer_new());
    gtk_revealer_set_transition_type(bar->revealer, GTK_REVEALER_TRANSITION_TYPE_NONE);
    gtk_revealer_set_child(bar->revealer, frame);
    setAccessible(GTK_WIDGET(bar->revealer), _("Progress"));
    gtk_widget_set_visible(GTK_WIDGET(bar->revealer), FALSE);
    g_signal_connect(bar->cancel, "clicked", G_CALLBACK(+[](GtkButton *, gpointer) {
                         if (gRunning) requestCancel(gRunning);
                     }),
                     nullptr);
    g_object_set_data_full(G_OBJECT(window), "qx-job-bar", bar, [](gpointer p) { delete static_cast<JobBar *>(p); });
    return GTK_WIDGET(bar->revealer);
}

bool jobRunning() { return gRunning != nullptr; }

void cancelJob() {
    if (gRunning) requestCancel(gRunning);
}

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
    Job job;
    // Without a cancel of its own a job ends on the library's: every wait
    // of the library then ends at once, and the cancel is reset after it.
    bool processWide = !cancel;
    job.cancel = processWide ? std::function<void()>([] { qxnet_cancel_all(); }) : std::move(cancel);
    auto *bar = parent ? static_cast<JobBar *>(g_object_get_data(G_OBJECT(parent), "qx-job-bar")) : nullptr;
    std::unique_ptr<JobWindow> search;
    if (bar) {
        job.bar = bar;
    } else {
        search = std::make_unique<JobWindow>();
        job.search = search.get();
        search->window().setMessage(message + "…");
        search->window().setCancelButtonShown(true);
        search->onCancel = [&job] { requestCancel(&job); };
    }
    int32_t status = 0;
    bool open = asJob(job, [&] {
        // The worker ends the wait from the main context; the join below
        // orders its writes before the main thread reads them.
        struct End {
            bool modal, ended = false;
        } end{bar == nullptr};
        std::thread worker([&status, &work, &end] {
            status = work();
            g_idle_add(
                [](gpointer p) -> gboolean {
                    auto *e = static_cast<End *>(p);
                    e->ended = true;
                    if (e->modal) qx::stopModal();
                    g_main_context_wakeup(nullptr);
                    return G_SOURCE_REMOVE;
                },
                &end);
        });
        if (bar) {
            std::string text = message + "…";
            gtk_label_set_text(bar->message, text.c_str());
            gtk_widget_set_sensitive(bar->cancel, TRUE);
            gtk_widget_set_sensitive(bar->content, FALSE);
            gtk_spinner_start(bar->spinner);
            gtk_widget_set_visible(GTK_WIDGET(bar->revealer), TRUE);
            gtk_revealer_set_reveal_child(bar->revealer, TRUE);
            gtk_widget_grab_focus(bar->cancel);
            while (!end.ended) g_main_context_iteration(nullptr, TRUE);
            gtk_spinner_stop(bar->spinner);
            gtk_revealer_set_reveal_child(bar->revealer, FALSE);
            // Folded, GTK 4.8's revealer still takes its child's height.
            gtk_widget_set_visible(GTK_WIDGET(bar->revealer), FALSE);
            gtk_widget_set_sensitive(bar->content, TRUE);
        } else {
            qx::ui::SearchWindow &w = search->window();
            w.startProgress();
            auto parentWindow = qx::ui::gtk::wrapWindow(parent);
            qx::runModalDialogAsChildWindow(w, parentWindow.get());
            w.stopProgress();
        }
        worker.join();
        // The modal run may end before the idle call has run: it still
        // refers to `end`.
        while (!end.ended) g_main_context_iteration(nullptr, TRUE);
        if (processWide && job.cancelled) qxnet_cancel_reset();
    });
    if (job.cancelled && status == 0 && processWide) status = kStatusCanceled;
    if (open && done) done(status);
}

bool runModalJob(const std::function<void()> &modal) {
    Job job;
    // With no `search` and no `cancel`, a close request during this job is only noted and carried
    // out when `modal` returns.
    return asJob(job, modal);
}

}  // namespace qxgtk
