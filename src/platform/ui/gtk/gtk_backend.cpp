// SPDX-License-Identifier: Apache-2.0
// The GTK 4 back-end: message dialogs for alerts, the "Search" window from
// its GtkBuilder description, GtkEntry text fields.
#include <qxnet/resources.h>
#include <qxnet/ui.hpp>
#include <qxnet/ui_gtk.hpp>

#include <gtk/gtk.h>
#include <libintl.h>

#include <optional>
#include <string>

namespace qx::ui::gtk {
namespace {

// GtkSearchWindow finds its widgets by these ids, so they must match its constructor. With
// hide-on-close a closed window is only hidden, and show() can present it again.
const char kSearchUI[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<interface>
  <object class="GtkWindow" id="Search">
    <property name="title"></property>
    <property name="modal">true</property>
    <property name="resizable">false</property>
    <property name="deletable">false</property>
    <property name="hide-on-close">true</property>
    <property name="default-width">360</property>
    <child>
      <object class="GtkBox">
        <property name="orientation">vertical</property>
        <property name="spacing">12</property>
        <property name="margin-top">18</property>
        <property name="margin-bottom">18</property>
        <property name="margin-start">18</property>
        <property name="margin-end">18</property>
        <child>
          <object class="GtkLabel" id="oMessage">
            <property name="wrap">true</property>
            <property name="xalign">0</property>
          </object>
        </child>
        <child>
          <object class="GtkProgressBar" id="oProgress">
            <property name="pulse-step">0.1</property>
          </object>
        </child>
        <child>
          <object class="GtkButton" id="oCancelButton">
            <property name="halign">end</property>
          </object>
        </child>
      </object>
    </child>
  </object>
</interface>
)";

// The handle is cast unchecked: only windows whose native handle is a GtkWindow, as those of this
// back-end are, may come here.
GtkWindow *windowOf(Window *w) { return w ? static_cast<GtkWindow *>(w->nativeHandle()) : nullptr; }

// Runs a nested main loop on the thread-default context until `done`.
void spinUntil(const bool &done) {
    // `done` must be set by a callback that this context dispatches: the iteration blocks until a
    // source is ready and would not notice a bare write from another thread. Other sources run
    // meanwhile, so callers can be re-entered.
    GMainContext *context = g_main_context_ref_thread_default();
    while (!done) g_main_context_iteration(context, TRUE);
    g_main_context_unref(context);
}

// The Window operations of a GtkWindow, for a Window or a SearchWindow.
// A transient window is centred over its parent by the toolkit.
template <class Base>
class GtkWindowOps : public Base {
public:
    void center() override {}
    bool attachToParent(Window &parent) override {
        GtkWindow *p = windowOf(&parent);
        // Without a native parent nothing changes, and the caller learns it from the false.
        if (!p) return false;
        gtk_window_set_transient_for(window_, p);
        return true;
    }
    void detachFromParent() override { gtk_window_set_transient_for(window_, nullptr); }
    void show() override { gtk_window_present(window_); }
    // This is the widget's own visible flag; a minimised or covered window still counts as
    // visible.
    bool isVisible() const override { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
    void *nativeHandle() const override { return window_; }

protected:
    // Set by the derived constructor, which takes a reference that its own destructor gives back;
    // nothing is released here.
    GtkWindow *window_ = nullptr;
};

// Wraps a window that belongs to the application. Destroying the wrapper drops its reference and
// leaves the window open.
class HostWindow : public GtkWindowOps<Window> {
public:
    explicit HostWindow(GtkWindow *w) { window_ = GTK_WINDOW(g_object_ref(w)); }
    ~HostWindow() override { g_object_unref(window_); }
    void close() override { gtk_window_close(window_); }
};

class GtkSearchWindow : public GtkWindowOps<SearchWindow> {
public:
    GtkSearchWindow() {
        GtkBuilder *b = gtk_builder_new_from_string(kSearchUI, -1);
        // The builder's reference goes with it below, so the window needs one of ours. The label,
        // bar and button are borrowed: they live as long as the window holds them.
        window_ = GTK_WINDOW(g_object_ref(gtk_builder_get_object(b, "Search")));
        message_ = GTK_LABEL(gtk_builder_get_object(b, "oMessage"));
        progress_ = GTK_PROGRESS_BAR(gtk_builder_get_object(b, "oProgress"));
        cancel_ = GTK_BUTTON(gtk_builder_get_object(b, "oCancelButton"));
        g_object_unref(b);
        gtk_button_set_label(cancel_, dgettext("qxnet", "Cancel"));
        if (auto name = applicationNameFromBundle()) gtk_window_set_title(window_, name->c_str());
        // The handlers get a bare `this`, so the destructor must disconnect them before the object
        // goes.
        g_signal_connect(cancel_, "clicked", G_CALLBACK(+[](GtkButton *, gpointer self) {
                             auto *w = static_cast<GtkSearchWindow *>(self);
                             if (w->onCancel) w->onCancel();
                         }),
                         this);
        // Closing the window from the title bar would leave the search
        // running without a window: it counts as cancel, when there is one.
        g_signal_connect(window_, "close-request", G_CALLBACK(+[](GtkWindow *, gpointer self) -> gboolean {
                             auto *w = static_cast<GtkSearchWindow *>(self);
                             // closing_ tells close() from the user's own attempt. FALSE lets GTK
                             // go on and hide the window; TRUE keeps it on screen until the owner
                             // calls close(). While the cancel button is hidden, the user's
                             // attempt has no effect.
                             if (w->closing_) return FALSE;
                             if (w->cancelButtonShown() && w->onCancel) w->onCancel();
                             return TRUE;
                         }),
                         this);
    }
    ~GtkSearchWindow() override {
        // The order matters: the timer holds a bare pointer to the progress bar and must end
        // before the widgets do, and the handlers must be gone before destruction can emit
        // anything.
        stopProgress();
        g_signal_handlers_disconnect_by_data(cancel_, this);
        g_signal_handlers_disconnect_by_data(window_, this);
        // Closing would only hide the window; destroying it makes GTK drop its own reference, and
        // ours follows.
        gtk_window_destroy(window_);
        g_object_unref(window_);
    }

    void close() override {
        // gtk_window_close emits close-request before it returns, so the flag need only be set
        // around the call.
        closing_ = true;
        gtk_window_close(window_);
        closing_ = false;
    }

    void setMessage(const std::string &text) override { gtk_label_set_text(message_, text.c_str()); }
    std::string message() const override { return gtk_label_get_text(message_); }
    void setCancelButtonShown(bool shown) override { gtk_widget_set_visible(GTK_WIDGET(cancel_), shown); }
    // Reads the button's own flag, not whether it is on screen, so the answer also holds while the
    // window is hidden.
    bool cancelButtonShown() const override { return gtk_widget_get_visible(GTK_WIDGET(cancel_)); }
    void startProgress() override {
        // A second timer would overwrite the id of the first, which could then no longer be
        // stopped.
        if (pulse_) return;
        // Ten pulses a second, each moving the block by the pulse-step of 0.1: about one second
        // for the length of the bar.
        pulse_ = g_timeout_add(100, +[](gpointer bar) -> gboolean {
            gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
            return G_SOURCE_CONTINUE;
        }, progress_);
    }
    void stopProgress() override {
        if (!pulse_) return;
        g_source_remove(pulse_);
        // Zero means no timer: startProgress() and progressRunning() rely on it, and a second stop
        // does nothing.
        pulse_ = 0;
        // Setting a fraction also takes the bar out of pulse mode, so it rests empty.
        gtk_progress_bar_set_fraction(progress_, 0);
    }
    bool progressRunning() const override { return pulse_ != 0; }

private:
    GtkLabel *message_;
    GtkProgressBar *progress_;
    GtkButton *cancel_;
    guint pulse_ = 0;
    bool closing_ = false;
};

class EntryView : public TextView {
public:
    // A new widget's reference is floating; sinking it makes it ours, so the entry survives
    // removal from the container it is put in.
    EntryView() : entry_(GTK_WIDGET(g_object_ref_sink(gtk_entry_new()))) {}
    ~EntryView() override { g_object_unref(entry_); }
    std::string text() const override { return gtk_editable_get_text(GTK_EDITABLE(entry_)); }
    void setText(const std::string &text) override { gtk_editable_set_text(GTK_EDITABLE(entry_), text.c_str()); }
    void *nativeHandle() const override { return entry_; }

private:
    GtkWidget *entry_;
};

class GtkBackend : public Backend {
public:
    // The application may be null; each use of app_ checks for that.
    explicit GtkBackend(GtkApplication *app) : app_(app ? GTK_APPLICATION(g_object_ref(app)) : nullptr) {}
    ~GtkBackend() override {
        if (app_) g_object_unref(app_);
    }

    int runAlert(const AlertRequest &a) override {
        GtkWindow *parent = windowOf(a.parent);
        // With no parent given, the alert belongs to the application's active window; there may be
        // none, and the dialog then stands alone.
        if (!parent && app_) parent = gtk_application_get_active_window(app_);
        GtkMessageType type = a.style == AlertStyle::Critical      ? GTK_MESSAGE_ERROR
                              : a.style == AlertStyle::Informational ? GTK_MESSAGE_INFO
                                                                     : GTK_MESSAGE_WARNING;
        // Title and message go through "%s", so that a percent sign in them is shown as text and
        // not read as a format.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        GtkWidget *dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                                   a.title ? a.title->c_str() : "");
        if (!dialog) return kAlertFirstButtonReturn;
        // Escape or the close button destroys the dialog before the wait
        // ends: a reference of our own keeps it until then.
        g_object_ref(dialog);
        GtkMessageDialog *md = GTK_MESSAGE_DIALOG(dialog);
        if (a.message) gtk_message_dialog_format_secondary_text(md, "%s", a.message->c_str());
        std::vector<std::string> buttons = a.buttons;
        // At least one button is needed: the number of the last one, computed below, would
        // otherwise fall before the first.
        if (buttons.empty()) buttons.push_back(localizedString("Localize_OK"));
        // Responses count up from kAlertFirstButtonReturn in the order of the buttons: with three,
        // the last answers kAlertFirstButtonReturn + 2, which is also `last` below.
        for (size_t i = 0; i < buttons.size(); ++i)
            gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), int(kAlertFirstButtonReturn + i));
        if (a.returnPressesDefault) gtk_dialog_set_default_response(GTK_DIALOG(dialog), kAlertFirstButtonReturn);
        struct Result {
            bool done = false;
            int response = kAlertFirstButtonReturn;
            int last;
        } result{false, kAlertFirstButtonReturn, int(kAlertFirstButtonReturn + buttons.size() - 1)};
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog *, int response, gpointer data) {
                             auto *r = static_cast<Result *>(data);
                             // Closing the dialog without a button is its last button (the
                             // one that declines, when there is a choice).
                             r->response = response >= kAlertFirstButtonReturn && response <= r->last ? response
                                                                                                        : r->last;
                             r->done = true;
                         }),
                         &result);
        G_GNUC_END_IGNORE_DEPRECATIONS
        gtk_window_present(GTK_WINDOW(dialog));
        // Blocks the caller while the context keeps running, until the response handler sets done.
        spinUntil(result.done);
        // `result` lives on this stack frame, so the handler must go before destroying the dialog
        // can emit another response. Our reference is dropped last, since the user may already
        // have closed the dialog.
        g_signal_handlers_disconnect_by_data(dialog, &result);
        gtk_window_destroy(GTK_WINDOW(dialog));
        g_object_unref(dialog);
        return result.response;
    }

    void activateApplication() override {
        if (!app_) return;
        if (GtkWindow *w = gtk_application_get_active_window(app_)) gtk_window_present(w);
    }

    std::unique_ptr<SearchWindow> makeSearchWindow() override {
        auto w = std::make_unique<GtkSearchWindow>();
        // An application keeps running while it has windows, and this one now counts among them
        // until it is destroyed with its SearchWindow.
        if (app_) gtk_application_add_window(app_, static_cast<GtkWindow *>(w->nativeHandle()));
        return w;
    }

    std::unique_ptr<TextView> makeTextView() override { return std::make_unique<EntryView>(); }

private:
    GtkApplication *app_;
};

}  // namespace

std::shared_ptr<Backend> makeBackend(GtkApplication *app) { return std::make_shared<GtkBackend>(app); }

std::shared_ptr<Window> wrapWindow(GtkWindow *window) {
    // HostWindow takes a reference unconditionally, so null has to be turned away here.
    if (!window) return nullptr;
    return std::make_shared<HostWindow>(window);
}

const char *searchWindowUI() { return kSearchUI; }

}  // namespace qx::ui::gtk
