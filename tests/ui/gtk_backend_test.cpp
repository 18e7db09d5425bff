// SPDX-License-Identifier: Apache-2.0
// The GTK 4 back-end on a real display (Xvfb, started by run_xvfb.sh): an
// alert answers the button pressed, the "Search" window runs modally with
// its three controls and ends on a stop.
#include <qxnet/text.hpp>
#include <qxnet/ui.hpp>
#include <qxnet/ui_gtk.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

using namespace qx;

namespace {

// Each test gets a fresh GTK back-end, and TearDown takes it out again so that nothing later uses
// it. SetUp looks for the display once more, so every test skips by itself where there is none.
class GtkBackendTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!gtk_init_check()) GTEST_SKIP() << "no display";
    }
    void SetUp() override {
        if (!gdk_display_get_default()) GTEST_SKIP() << "no display";
        ui::setBackend(ui::gtk::makeBackend(nullptr));
    }
    void TearDown() override { ui::setBackend(nullptr); }
};

// The first visible toplevel that is a GtkDialog, or null.
GtkWidget *openDialog() {
    GListModel *tops = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(tops); ++i) {
        // The list hands out a new reference, which is dropped at once. The pointer remains usable
        // because GTK itself keeps a toplevel alive until it is destroyed; do not hold it beyond
        // the dialog's life.
        auto *w = GTK_WIDGET(g_list_model_get_item(tops, i));
        g_object_unref(w);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (GTK_IS_DIALOG(w) && gtk_widget_get_visible(w)) return w;
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    return nullptr;
}

}  // namespace

// The alert call blocks in its own main loop, so the answer has to come from a timer installed
// beforehand. The unary plus turns the lambda into the plain function pointer GLib wants, which is
// possible because it captures nothing.
TEST_F(GtkBackendTest, AlertAnswersTheButtonPressed) {
    // Press the second button once the dialog is up.
    g_timeout_add(50, +[](gpointer) -> gboolean {
        GtkWidget *d = openDialog();
        // The dialog may not be up at the first tick; the timer then stays and tries again 50 ms
        // later.
        if (!d) return G_SOURCE_CONTINUE;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_dialog_response(GTK_DIALOG(d), ui::kAlertSecondButtonReturn);
        G_GNUC_END_IGNORE_DEPRECATIONS
        return G_SOURCE_REMOVE;
    }, nullptr);
    EXPECT_EQ(showAlertPanel(ui::AlertStyle::Warning, "Title", "Message", "First", "Second"),
              ui::kAlertSecondButtonReturn);

    // Closed without a button: the last button's answer.
    g_timeout_add(50, +[](gpointer) -> gboolean {
        // Closing by the window manager arrives as a delete event, which matches no button. With
        // two buttons the last one is the second, so its code is expected.
        GtkWidget *d = openDialog();
        if (!d) return G_SOURCE_CONTINUE;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_DELETE_EVENT);
        G_GNUC_END_IGNORE_DEPRECATIONS
        return G_SOURCE_REMOVE;
    }, nullptr);
    EXPECT_EQ(showCriticalAlertPanel("T", std::nullopt, "OK", "Cancel"), ui::kAlertSecondButtonReturn);
}

TEST_F(GtkBackendTest, SearchWindowRunsModallyWithItsControls) {
    Search search;
    auto &w = search.window();
    auto *native = GTK_WINDOW(w.nativeHandle());
    ASSERT_TRUE(native);
    w.setMessage("Looking");
    w.setCancelButtonShown(false);
    w.startProgress();
    // The values are taken while the window runs, since it is closed by the time the run returns.
    // Every field starts out different from what is expected, so a timer that never fired would
    // fail the checks.
    struct Seen {
        Search *search = nullptr;
        bool visible = false, modal = false;
        std::string message;
        bool cancelShown = true, progress = false;
    } seen;
    seen.search = &search;
    g_timeout_add(100, +[](gpointer data) -> gboolean {
        auto *s = static_cast<Seen *>(data);
        auto &win = s->search->window();
        s->visible = win.isVisible();
        s->modal = gtk_window_get_modal(GTK_WINDOW(win.nativeHandle()));
        s->message = win.message();
        s->cancelShown = win.cancelButtonShown();
        s->progress = win.progressRunning();
        // Ends the modal run; the 7 comes back as its return value. Without this call the test
        // would hang in the run.
        stopModalWithCode(7);
        return G_SOURCE_REMOVE;
    }, &seen);
    EXPECT_EQ(runModalDialogAsChildWindow(w, nullptr), 7);
    EXPECT_TRUE(seen.visible);
    EXPECT_TRUE(seen.modal);
    EXPECT_EQ(seen.message, "Looking");
    EXPECT_FALSE(seen.cancelShown);
    EXPECT_TRUE(seen.progress);
    EXPECT_FALSE(w.isVisible()) << "closed after the run";
    w.stopProgress();

    // The cancel button calls the controller's cancel.
    struct Cancelling : Search {
        int cancels = 0;
        void cancel(const void *) override { ++cancels; }
    } c;
    c.window().setCancelButtonShown(true);
    GtkWidget *box = gtk_window_get_child(GTK_WINDOW(c.window().nativeHandle()));
    // Relies on the layout: the cancel button must be the last child of the window's box. Adding a
    // widget after it breaks this test.
    GtkWidget *button = gtk_widget_get_last_child(box);
    ASSERT_TRUE(GTK_IS_BUTTON(button));
    // The signal is delivered before this call returns, so the counter can be read without running
    // the main loop.
    g_signal_emit_by_name(button, "clicked");
    EXPECT_EQ(c.cancels, 1);
}

TEST_F(GtkBackendTest, TextFieldIsAnEntry) {
    UTF8TextField field;
    auto *entry = static_cast<GtkWidget *>(field.view().nativeHandle());
    ASSERT_TRUE(entry && GTK_IS_ENTRY(entry));
    field.setUTF8(UTF8String::initWithCString("Caf\xc3\xa9"));
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry)), "Caf\xc3\xa9");
    // The text is changed through GTK, behind the field's back. Getting "Typed" afterwards shows
    // that the field reads the entry itself and not the string it was last given.
    gtk_editable_set_text(GTK_EDITABLE(entry), "Typed");
    EXPECT_EQ(field.fUTF8()->description(), "Typed");
}
