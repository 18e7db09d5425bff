// SPDX-License-Identifier: Apache-2.0
// qxnet-gtk: sets up printers on a network from the desktop.
//   qxnet-gtk                         USB and a broadcast search of the local network
//   qxnet-gtk --host 192.168.1.20-192.168.1.40   unicast to these addresses only
#include "app.h"
#include "cli.h"
#include "dialogs.h"
#include "i18n.h"

#include <qxnet/ui.hpp>
#include <qxnet/ui_gtk.hpp>

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <clocale>
#include <cstdlib>
#include <cstring>

namespace qxgtk {
namespace {

// Runs a GTK application that lists printers and edits their network settings in one window.
// main() connects the signals and actions; localOptions reads the command line before activate
// builds the window, so the host list is complete when the first search starts. One App object in
// main() carries the widgets, the options and the chosen printer through the callbacks as their
// user data. The actions that change a page look at app.window and jobRunning() first, since a
// shortcut can arrive at a bad moment. The window shows either the printer list or one printer's
// settings, and the header buttons follow.
constexpr const char *kAppID = "org.qxnet.Setup";

// Title and status are reset just for the list: a settings page gets its title from the printer's
// model when showSettings fills it. listOnly and settingsOnly hold the widgets that belong to one
// page, so a new header button has to join the right list or it stays on both.
void showPage(App &app, bool list) {
    if (list) {
        gtk_stack_set_visible_child_name(app.stack, "printers");
        gtk_window_set_title(app.window, _("Printer Setup"));
        setStatus(app, "");
    }
    gtk_widget_set_visible(app.backButton, !list);
    for (GtkWidget *w : app.listOnly) gtk_widget_set_visible(w, list);
    for (GtkWidget *w : app.settingsOnly) gtk_widget_set_visible(w, !list);
}

// The button has no handler of its own: it names an application action, so the header, the menu
// and the shortcuts run the same callback.
GtkWidget *headerButton(const char *mnemonic, const char *action, const char *tooltip) {
    GtkWidget *b = makeButton(mnemonic);
    gtk_actionable_set_action_name(GTK_ACTIONABLE(b), action);
    gtk_widget_set_tooltip_text(b, tooltip);
    return b;
}

void activate(GtkApplication *gapp, gpointer data) {
    App &app = *static_cast<App *>(data);
    // A second activation brings the existing window forward; building again would replace the
    // widget pointers in app while the old window is still open.
    if (app.window) return gtk_window_present(app.window);
    // The library's alerts and "Search" window, on GTK.
    qx::ui::setBackend(qx::ui::gtk::makeBackend(gapp));

    app.window = GTK_WINDOW(adw_application_window_new(gapp));
    gtk_window_set_title(app.window, _("Printer Setup"));
    gtk_window_set_default_size(app.window, 720, 640);
    // The form stays usable down to this size; it scrolls below it.
    gtk_widget_set_size_request(GTK_WIDGET(app.window), 360, 420);
    gtk_window_set_icon_name(app.window, kAppID);
    // Cleared on destroy so that the actions, and the signal callback in main(), see that no
    // window is left instead of using a freed one.
    g_signal_connect(app.window, "destroy", G_CALLBACK(+[](GtkWidget *, gpointer a) {
                         static_cast<App *>(a)->window = nullptr;
                     }),
                     &app);
    // A running job ends first: it borrows the window and the printer.
    g_signal_connect(app.window, "close-request",
                     G_CALLBACK(+[](GtkWindow *w, gpointer) -> gboolean { return closeAfterJob(w); }), nullptr);

    GtkWidget *header = adw_header_bar_new();
    app.backButton = gtk_button_new_from_icon_name("go-previous-symbolic");
    gtk_widget_set_tooltip_text(app.backButton, _("Back to the printer list"));
    setAccessible(app.backButton, _("Back to the printer list"));
    gtk_widget_set_visible(app.backButton, FALSE);
    g_signal_connect(app.backButton, "clicked",
                     G_CALLBACK(+[](GtkButton *, gpointer a) { showPage(*static_cast<App *>(a), true); }), &app);
    adw_header_bar_pack_start(ADW_HEADER_BAR(header), app.backButton);
    GtkWidget *refresh = gtk_button_new_from_icon_name("view-refresh-symbolic");
    gtk_actionable_set_action_name(GTK_ACTIONABLE(refresh), "app.refresh");
    gtk_widget_set_tooltip_text(refresh, app.options.hosts.empty() ? _("Search USB and the local network again")
                                                                    : _("Ask the given addresses again"));
    setAccessible(refresh, _("Refresh"));
    adw_header_bar_pack_start(ADW_HEADER_BAR(header), refresh);
    app.listOnly.push_back(refresh);

    GMenu *menu = g_menu_new();
    g_menu_append(menu, _("_Refresh"), "app.refresh");
    g_menu_append(menu, _("Set Up _Without a Cable…"), "app.cableless");
    g_menu_append(menu, _("_About Printer Setup"), "app.about");
    GtkWidget *menuButton = gtk_menu_button_new();
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(menuButton), "open-menu-symbolic");
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(menuButton), G_MENU_MODEL(menu));
    // The menu button keeps its own reference to the model, so the one from g_menu_new is given
    // back here.
    g_object_unref(menu);
    setAccessible(menuButton, _("Main menu"));
    adw_header_bar_pack_end(ADW_HEADER_BAR(header), menuButton);
    // The settings page's own actions: Apply, and Revert beside it.
    GtkWidget *apply = headerButton(_("_Apply"), "app.apply", _("Send the changed settings to the printer"));
    gtk_widget_add_css_class(apply, "suggested-action");
    GtkWidget *revert = headerButton(_("Re_vert"), "app.revert", _("Discard the changes not yet applied"));
    // Widgets packed at the end go inwards from the edge: the menu button stays outermost, then
    // Apply, then Revert.
    adw_header_bar_pack_end(ADW_HEADER_BAR(header), apply);
    adw_header_bar_pack_end(ADW_HEADER_BAR(header), revert);
    app.settingsOnly = {apply, revert};
    // Hidden at first, because the window opens on the list; readSettings shows them once a
    // printer has been read.
    for (GtkWidget *w : app.settingsOnly) gtk_widget_set_visible(w, FALSE);

    app.stack = GTK_STACK(gtk_stack_new());
    gtk_stack_set_transition_type(app.stack, GTK_STACK_TRANSITION_TYPE_NONE);
    gtk_widget_set_vexpand(GTK_WIDGET(app.stack), TRUE);
    // showPage and reportSizes find the pages by these names, so a renamed page has to be changed
    // there too.
    gtk_stack_add_named(app.stack, buildListPage(app), "printers");
    gtk_stack_add_named(app.stack, buildSettingsPage(app), "settings");
    gtk_stack_set_visible_child_name(app.stack, "printers");
    keepFocusReachable(app.stack);
    app.status = GTK_LABEL(gtk_label_new(""));
    gtk_label_set_xalign(app.status, 0);
    gtk_label_set_wrap(app.status, TRUE);
    gtk_widget_add_css_class(GTK_WIDGET(app.status), "dim-label");
    gtk_widget_set_margin_start(GTK_WIDGET(app.status), 18);
    gtk_widget_set_margin_end(GTK_WIDGET(app.status), 18);
    gtk_widget_set_margin_top(GTK_WIDGET(app.status), 6);
    gtk_widget_set_margin_bottom(GTK_WIDGET(app.status), 8);

    GtkWidget *outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(outer), header);
    gtk_box_append(GTK_BOX(outer), makeJobBar(app.window, GTK_WIDGET(app.stack)));
    gtk_box_append(GTK_BOX(outer), GTK_WIDGET(app.stack));
    gtk_box_append(GTK_BOX(outer), GTK_WIDGET(app.status));
    // The overlay wraps the whole content, so a toast floats over whichever page is shown.
    app.toasts = ADW_TOAST_OVERLAY(adw_toast_overlay_new());
    adw_toast_overlay_set_child(app.toasts, outer);
    adw_application_window_set_content(ADW_APPLICATION_WINDOW(app.window), GTK_WIDGET(app.toasts));
    gtk_window_present(app.window);
    // The first search comes last, once the list page and the status line exist.
    refreshPrinters(app);
}

void refreshAction(GSimpleAction *, GVariant *, gpointer data) {
    App &app = *static_cast<App *>(data);
    // The shortcuts and the menu reach this from either page. Without a window there is nothing to
    // fill, and during a job the request is dropped, not queued.
    if (!app.window || jobRunning()) return;
    showPage(app, true);
    refreshPrinters(app);
}

void cablelessAction(GSimpleAction *, GVariant *, gpointer data) {
    App &app = *static_cast<App *>(data);
    if (!app.window || jobRunning()) return;
    showPage(app, true);
    startCableLessWizard(app);
}

void aboutAction(GSimpleAction *, GVariant *, gpointer data) {
    App &app = *static_cast<App *>(data);
    GtkWidget *about = adw_about_window_new();
    AdwAboutWindow *a = ADW_ABOUT_WINDOW(about);
    gtk_window_set_transient_for(GTK_WINDOW(about), app.window);
    gtk_window_set_modal(GTK_WINDOW(about), TRUE);
    adw_about_window_set_application_name(a, _("Printer Setup"));
    adw_about_window_set_application_icon(a, kAppID);
    adw_about_window_set_version(a, QXNET_VERSION);
    adw_about_window_set_developer_name(a, _("The qxnet developers"));
    adw_about_window_set_comments(a, _("Finds QX printers on USB and on the network and sets up their network settings."));
    adw_about_window_set_license_type(a, GTK_LICENSE_APACHE_2_0);
    // TRANSLATORS: your name(s), one per line, for the About window.
    const char *translators = _("translator-credits");
    // gettext gives back the message itself when the catalogue has no translation, so an equal
    // string means there is nobody to credit and the field stays empty.
    if (std::strcmp(translators, "translator-credits") != 0) adw_about_window_set_translator_credits(a, translators);
    gtk_window_present(GTK_WINDOW(about));
}

void applyAction(GSimpleAction *, GVariant *, gpointer data) {
    App &app = *static_cast<App *>(data);
    // The shortcut works on the list page too, where a printer may not have been read yet;
    // applySettings checks that itself.
    if (app.window && !jobRunning()) applySettings(app);
}

void revertAction(GSimpleAction *, GVariant *, gpointer data) {
    App &app = *static_cast<App *>(data);
    if (app.window && !jobRunning()) revertSettings(app);
}

// --host A or A-B, repeated; --no-usb.
gint localOptions(GApplication *, GVariantDict *options, gpointer data) {
    App &app = *static_cast<App *>(data);
    const gchar **hosts = nullptr;
    // With ^a&s the array is allocated but its strings are borrowed from the options, so g_free on
    // the array alone is enough on both ways out.
    if (g_variant_dict_lookup(options, "host", "^a&s", &hosts)) {
        for (const gchar **h = hosts; *h; ++h) {
            auto spec = qxcli::parseHostSpec(*h);
            if (!spec) {
                std::fprintf(stderr, "qxnet-gtk: --host '%s' is not an IPv4 address or a range A-B (at most 4096)\n", *h);
                g_free(hosts);
                // A result of 0 or more ends the program with that exit status before activate
                // runs, so a bad address opens no window.
                return 2;
            }
            app.options.hosts.insert(app.options.hosts.end(), spec->begin(), spec->end());
        }
        g_free(hosts);
        // The limit here is on the sum over repeated options: two ranges of 3000 addresses give
        // 6000 and stop, while exactly 4096 is accepted.
        if (app.options.hosts.size() > 4096) {
            std::fprintf(stderr, "qxnet-gtk: at most 4096 addresses in all\n");
            return 2;
        }
    }
    if (g_variant_dict_contains(options, "no-usb")) app.options.usb = false;
    // -1 lets GApplication carry on with its normal start, which leads to activate.
    return -1;
}

}  // namespace
}  // namespace qxgtk

int main(int argc, char **argv) {
    // The locale and the text domain are set before the option table below, since its descriptions
    // are translated as the table is built.
    setlocale(LC_ALL, "");
    // QXNET_LOCALEDIR: the catalogues of a build tree (build/locale).
    const char *localeDir = std::getenv("QXNET_LOCALEDIR");
    // An empty variable counts as unset and falls back to the built-in directory.
    bindtextdomain(GETTEXT_PACKAGE, localeDir && *localeDir ? localeDir : QXNET_GTK_LOCALEDIR);
    // GTK takes its text as UTF-8, whatever the character set of the locale.
    bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");
    textdomain(GETTEXT_PACKAGE);
    // The callbacks below borrow the address of this object, so it has to outlast the main loop.
    qxgtk::App app;
    // Each run is its own instance: a second one searches on its own.
    GtkApplication *gapp = GTK_APPLICATION(adw_application_new(qxgtk::kAppID, G_APPLICATION_NON_UNIQUE));
    g_set_application_name(_("Printer Setup"));
    // The entries name no variable to fill (their fifth member is null), so GLib puts the values
    // into the dictionary that localOptions receives. The last entry ends the table.
    const GOptionEntry entries[] = {
        {"host", 0, 0, G_OPTION_ARG_STRING_ARRAY, nullptr,
         _("Ask these printer addresses by unicast instead of searching the network (repeatable)"), "ADDR|A-B"},
        {"no-usb", 0, 0, G_OPTION_ARG_NONE, nullptr, _("Do not list USB printers"), nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
    g_application_add_main_option_entries(G_APPLICATION(gapp), entries);
    g_application_set_option_context_summary(G_APPLICATION(gapp),
                                             _("Find printers on USB and the network and set up their network settings."));
    g_signal_connect(gapp, "handle-local-options", G_CALLBACK(qxgtk::localOptions), &app);
    g_signal_connect(gapp, "activate", G_CALLBACK(qxgtk::activate), &app);
    const GActionEntry actions[] = {{"refresh", qxgtk::refreshAction, nullptr, nullptr, nullptr, {}},
                                    {"cableless", qxgtk::cablelessAction, nullptr, nullptr, nullptr, {}},
                                    {"about", qxgtk::aboutAction, nullptr, nullptr, nullptr, {}},
                                    {"apply", qxgtk::applyAction, nullptr, nullptr, nullptr, {}},
                                    {"revert", qxgtk::revertAction, nullptr, nullptr, nullptr, {}}};
    g_action_map_add_action_entries(G_ACTION_MAP(gapp), actions, G_N_ELEMENTS(actions), &app);
    const char *refreshKeys[] = {"F5", "<Control>r", nullptr};
    gtk_application_set_accels_for_action(gapp, "app.refresh", refreshKeys);
    const char *applyKeys[] = {"<Control>s", nullptr};
    gtk_application_set_accels_for_action(gapp, "app.apply", applyKeys);
    // SIGTERM and SIGINT close the window as its close button does.
    auto quit = +[](gpointer a) -> gboolean {
        // g_unix_signal_add runs this from the main loop, not inside the signal handler, so GTK
        // may be called. Closing the window emits close-request, where closeAfterJob has its say;
        // with no window left the application is told to quit directly.
        auto &app = *static_cast<qxgtk::App *>(a);
        if (app.window)
            gtk_window_close(app.window);
        else
            g_application_quit(g_application_get_default());
        // The source stays installed, so a second signal is handled in the same way.
        return G_SOURCE_CONTINUE;
    };
    g_unix_signal_add(SIGTERM, quit, &app);
    g_unix_signal_add(SIGINT, quit, &app);
    int rc = g_application_run(G_APPLICATION(gapp), argc, argv);
    qx::ui::setBackend(nullptr);  // it holds the application
    g_object_unref(gapp);
    return rc;
}
