// SPDX-License-Identifier: Apache-2.0
// The printer list: USB printers and the printers on the network, a refresh,
// and a printer reached by its address.
#include "app.h"
#include "cli.h"
#include "dialogs.h"
#include "i18n.h"

#include <qxnet/discovery.h>
#include <qxnet/status.h>

#include <algorithm>
#include <cstring>

namespace qxgtk {

namespace {

// `room` is the size of the array: strnlen stops there when the text fills it without a
// terminating zero. The result is already fit for a label.
std::string bounded(const char *p, size_t room) { return displayText(std::string_view(p, strnlen(p, room))); }

// Shared by the callbacks of one job through a shared_ptr. The worker fills `printers`, and the
// job's `done` reads it only after the work has returned, so no lock is needed.
struct Found {
    std::vector<std::unique_ptr<targetRec>> printers;
    bool cancelled = false;  // main thread only
};

// Copies the entries of a list made by the library and frees it.
template <typename List>
void take(List *list, Found &out, void (*dispose)(List *)) {
    // Callers run this before they look at the status, so a list that came with an error is freed
    // too. No list at all is fine.
    if (!list) return;
    // Each record is copied because dispose() ends the library's list. The template ties the list
    // and its dispose function to the same type, so a mismatched pair does not compile.
    for (uint32_t i = 0; i < list->count; ++i) out.printers.push_back(std::make_unique<targetRec>(list->targets[i]));
    dispose(list);
}

// The wireless map is keyed by the printer's label. A network printer not in it gets the wired
// icon.
const char *kindIcon(const App &app, const targetRec &t) {
    if (t.type == kTargetTypeUSB) return "drive-removable-media-symbolic";
    std::string where = printerLabel(t);
    auto it = app.wireless.find(where);
    return it != app.wireless.end() && it->second ? "network-wireless-symbolic" : "network-wired-symbolic";
}

// Builds the row from a snapshot of the application's state. A later change of busyPrinter,
// unreachable or wireless shows only once showPrinters has built the rows anew.
GtkWidget *printerRow(const App &app, const targetRec &t) {
    std::string model = printerModel(t), where = printerLabel(t);
    std::string detail = t.type == kTargetTypeUSB ? _("USB") : _("Network");
    detail += " · " + where;
    std::string serial = bounded(t.serialNumber, sizeof t.serialNumber);
    if (!serial.empty()) detail += " · " + format(_("serial %s"), serial.c_str());
    if (t.disable) detail += std::string(" · ") + _("cannot be configured");
    // Busy wins over unreachable, here and in the icon below: while a printer is being worked
    // with, the earlier failure to answer is not shown.
    bool busy = app.busyPrinter == where;
    bool unreachable = std::find(app.unreachable.begin(), app.unreachable.end(), where) != app.unreachable.end();
    if (unreachable && !busy) detail += std::string(" · ") + _("did not answer");

    GtkWidget *row = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), model.c_str());
    // The model name comes from the printer. Read as Pango markup, a "&" or "<" in it would break
    // the title.
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    adw_action_row_set_subtitle(ADW_ACTION_ROW(row), detail.c_str());
    GtkWidget *icon = gtk_image_new_from_icon_name(kindIcon(app, t));
    gtk_image_set_pixel_size(GTK_IMAGE(icon), 24);
    adw_action_row_add_prefix(ADW_ACTION_ROW(row), icon);
    if (busy) {
        GtkWidget *spinner = gtk_spinner_new();
        gtk_spinner_start(GTK_SPINNER(spinner));
        setAccessible(spinner, _("Busy"));
        adw_action_row_add_suffix(ADW_ACTION_ROW(row), spinner);
    } else if (unreachable) {
        GtkWidget *mark = gtk_image_new_from_icon_name("network-offline-symbolic");
        gtk_widget_set_tooltip_text(mark, _("The printer did not answer"));
        adw_action_row_add_suffix(ADW_ACTION_ROW(row), mark);
    }
    if (!t.disable) {
        adw_action_row_add_suffix(ADW_ACTION_ROW(row), gtk_image_new_from_icon_name("go-next-symbolic"));
        gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), TRUE);
    }
    // An insensitive row cannot be clicked or chosen. openSelected checks `disable` again.
    gtk_widget_set_sensitive(row, !t.disable);
    // The row's own name; without it a screen reader hears nothing.
    std::string state = busy ? std::string(", ") + _("busy") : unreachable ? std::string(", ") + _("did not answer") : "";
    setAccessible(row, model + ", " + where, detail + state);
    return row;
}

// One entry per printer: a printer whose interfaces report the same
// address, or that answered twice, is kept once.
void dropRepeats(std::vector<std::unique_ptr<targetRec>> &printers) {
    std::vector<std::string> seen;
    // `seen` is captured by reference because the algorithm may copy the predicate, and each copy
    // must share the one list of keys.
    std::erase_if(printers, [&seen](const auto &p) {
        std::string key = printerLabel(*p);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) return true;
        seen.push_back(key);
        return false;
    });
}

}  // namespace

// Has to be called after each change of app.printers: it builds one row per printer in the same
// order, and selectedPrinter turns a row's index back into an entry. Repeats must go before the
// rows are made, or the two would no longer line up.
void showPrinters(App &app) {
    dropRepeats(app.printers);
    GtkWidget *child;
    while ((child = gtk_widget_get_first_child(GTK_WIDGET(app.list)))) gtk_list_box_remove(app.list, child);
    for (const auto &p : app.printers) gtk_list_box_append(app.list, printerRow(app, *p));
    // The names are those given to the two pages in buildListPage.
    gtk_stack_set_visible_child_name(app.listStates, app.printers.empty() ? "empty" : "list");
    // The new rows are not selected, so there is nothing to open until the user picks one.
    gtk_widget_set_sensitive(app.openButton, FALSE);
}

namespace {

// Called after showPrinters, so that repeats are no longer counted. With three printers of which
// one is disabled it says "3 printers found, 2 can be configured."; the plural form follows the
// total, not the usable ones.
void countPrinters(App &app) {
    size_t usable = 0;
    for (const auto &p : app.printers) usable += !p->disable;
    setStatus(app, app.printers.empty()
                       ? _("No printers found.")
                       : format(ngettext("%zu printer found, %zu can be configured.",
                                         "%zu printers found, %zu can be configured.", app.printers.size()),
                                app.printers.size(), usable));
}

// The pointer is borrowed from app.printers and is good only until that list changes. Null when no
// row is selected; the range check also covers the index -1 of a row that is in no list.
targetRec *selectedPrinter(App &app) {
    GtkListBoxRow *row = gtk_list_box_get_selected_row(app.list);
    if (!row) return nullptr;
    int i = gtk_list_box_row_get_index(row);
    return i >= 0 && size_t(i) < app.printers.size() ? app.printers[size_t(i)].get() : nullptr;
}

// The one way to open a printer from this page, for both the button and an activated row. Without
// a selection, or with a disabled printer, nothing happens.
void openSelected(App &app) {
    if (targetRec *t = selectedPrinter(app); t && !t->disable) openPrinter(app, *t);
}

// A printer reached by unicast at the address typed in.
void addAddress(App &app) {
    // Copied into a string at once, because the text belongs to the entry and changes with it,
    // while the callbacks below still need it after the search.
    std::string text = gtk_editable_get_text(GTK_EDITABLE(app.addressEntry));
    // The limit of 64 is also written out in the message below; change both together.
    auto spec = qxcli::parseHostSpec(text, 64);
    // Clears the mark of an earlier attempt before this one is judged.
    gtk_widget_remove_css_class(app.addressEntry, "error");
    if (!spec) {
        // On the field itself: the mark, and the reason on the status line.
        gtk_widget_add_css_class(app.addressEntry, "error");
        std::string why = _("Not an address: type the printer's IPv4 address (192.168.1.20) or a range of at most 64 "
                            "addresses (192.168.1.20-192.168.1.40).");
        setStatus(app, why);
        gtk_widget_grab_focus(app.addressEntry);
        return;
    }
    auto found = std::make_shared<Found>();
    // The worker's callback takes its own copy, so the pointer given to the library holds for the
    // whole search and does not depend on the entry or on `app`.
    std::vector<uint32_t> addresses = *spec;
    runJob(
        app.window, format(_("Looking for the printer at %s"), text.c_str()),
        [found, addresses] {
            targetListEx *list = nullptr;
            int32_t st = MakePrinterListUC(&list, kSearchNetwork, addresses.data(), uint32_t(addresses.size()), false,
                                           true, true, nullptr, nullptr, 1);
            take(list, *found, DisposePrinterListEx);
            return st;
        },
        [found] {
            // Noted here because a cancelled search may still end with status 0. `done` then needs
            // the flag to tell "cancelled" from "nobody answered".
            found->cancelled = true;
            MakePrinterList_Cancel();
        },
        [&app, found, text](int32_t st) {
            // The order of the checks matters: a failure first, then a cancelled search that found
            // nothing, then a search without an answer. Printers found before a cancel pass all
            // three and are added.
            if (st) return reportError(app, st, format(_("looking for the printer at %s"), text.c_str()));
            if (found->cancelled && found->printers.empty()) return setStatus(app, _("Search cancelled."));
            if (found->printers.empty()) {
                gtk_widget_add_css_class(app.addressEntry, "error");
                setStatus(app, format(_("No printer answered at %s. Check the address and that the printer is on."),
                                      text.c_str()));
                toast(app, _("No printer answered"));
                return;
            }
            for (auto &p : found->printers) {
                uint32_t ip = p->tmlx.nicInfo.ipAddr;
                // Remembered so that refreshPrinters asks this address again. Once 256 are stored,
                // a further printer is still listed now but is not asked for by address at the
                // next refresh.
                if (std::find(app.added.begin(), app.added.end(), ip) == app.added.end() &&
                    app.added.size() < 256)
                    app.added.push_back(ip);
                // The same address again replaces the entry.
                std::erase_if(app.printers, [&](const auto &q) {
                    return q->type == kTargetTypeTMLX && q->tmlx.nicInfo.ipAddr == p->tmlx.nicInfo.ipAddr;
                });
                // Has to come after the erase above, whose predicate still reads `p`; the move
                // leaves `p` null.
                app.printers.push_back(std::move(p));
            }
            showPrinters(app);
            countPrinters(app);
            // Cleared only on success. After an error or no answer the text stays, to be
            // corrected.
            gtk_editable_set_text(GTK_EDITABLE(app.addressEntry), "");
        });
}

}  // namespace

// More than a caption: it is the key for busyPrinter, unreachable and wireless and for dropping
// repeats, so a change of its form must be made wherever those are filled. Any type other than
// kTargetTypeTMLX is read as USB.
std::string printerLabel(const targetRec &t) {
    if (t.type == kTargetTypeTMLX) return qxcli::ipText(t.tmlx.nicInfo.ipAddr);
    return "usb:" + bounded(t.usb.serialNo, sizeof t.usb.serialNo);
}

std::string printerModel(const targetRec &t) {
    std::string m = bounded(t.printerName, sizeof t.printerName);
    // Only a USB printer has a second name to fall back on. A network printer without a name goes
    // straight to "(unknown model)".
    if (m.empty() && t.type == kTargetTypeUSB) m = bounded(t.usb.printerName, sizeof t.usb.printerName);
    return m.empty() ? _("(unknown model)") : m;
}

void setStatus(App &app, const std::string &text) { gtk_label_set_text(app.status, text.c_str()); }

void toast(App &app, const std::string &text) {
    AdwToast *t = adw_toast_new(text.c_str());
    adw_toast_set_timeout(t, 4);
    // The overlay takes over the toast, so it is not released here.
    adw_toast_overlay_add_toast(app.toasts, t);
}

// A cancel is the user's own doing and gets a short note instead of an alert. For a failure the
// status line is written first, because the alert returns only when closed; the line then remains.
// `action` is put into a sentence, so it reads like "searching for printers".
void reportError(App &app, int32_t status, const std::string &action) {
    if (status == kStatusCanceled) {
        // TRANSLATORS: %s is what was stopped ("reading the settings of 127.0.0.2").
        setStatus(app, format(_("Cancelled %s."), action.c_str()));
        return toast(app, _("Cancelled"));
    }
    setStatus(app, statusDetail(status, action));
    showStatusError(app.window, status, action);
}

void refreshPrinters(App &app) {
    auto found = std::make_shared<Found>();
    // The options and the added addresses are copied for the worker, which therefore never touches
    // `app`; that belongs to the main thread.
    Options o = app.options;
    // With hosts given in the options only those and the added addresses are asked, and the
    // general search is skipped.
    bool unicast = !o.hosts.empty();
    std::vector<uint32_t> added = app.added;
    runJob(
        app.window, unicast ? _("Looking for printers") : _("Searching for printers on USB and the network"),
        [found, o, unicast, added] {
            uint32_t flags = kSearchNetwork | (o.usb ? kSearchUSB : 0);
            targetListEx *unicastList = nullptr;
            int32_t st;
            if (unicast) {
                // Joins both lists without repeats: hosts A and B with added B and C are asked as
                // A, B, C.
                std::vector<uint32_t> all = o.hosts;
                for (uint32_t a : added)
                    if (std::find(all.begin(), all.end(), a) == all.end()) all.push_back(a);
                st = MakePrinterListUC(&unicastList, flags, all.data(), uint32_t(all.size()), false, true, true, nullptr,
                                       nullptr, 1);
                take(unicastList, *found, DisposePrinterListEx);
                return st;
            }
            targetList *list = nullptr;
            st = MakePrinterList(&list, flags, false, true, true, nullptr, nullptr, 2);
            take(list, *found, DisposePrinterList);
            // Printers added by address that the search did not reach.
            std::vector<uint32_t> missing;
            // With A and B added and only A found by the search, just B is asked in the second
            // step.
            for (uint32_t a : added)
                if (std::none_of(found->printers.begin(), found->printers.end(), [a](const auto &p) {
                        return p->type == kTargetTypeTMLX && p->tmlx.nicInfo.ipAddr == a;
                    }))
                    missing.push_back(a);
            // A failed first search ends here, without starting the second one.
            if (st || missing.empty()) return st;
            // Its status replaces the first one, so a failure here fails the whole refresh even
            // though the first search had found printers.
            st = MakePrinterListUC(&unicastList, kSearchNetwork, missing.data(), uint32_t(missing.size()), false, true,
                                   true, nullptr, nullptr, 1);
            take(unicastList, *found, DisposePrinterListEx);
            return st;
        },
        [] { MakePrinterList_Cancel(); },
        [&app, found](int32_t st) {
            // On an error or a cancel the printers shown before stay as they are; the list is
            // replaced only by a refresh that succeeded.
            if (st) return reportError(app, st, _("searching for printers"));
            app.printers = std::move(found->printers);
            showPrinters(app);
            countPrinters(app);
        });
}

// Sets app.list, app.listStates, app.openButton and app.addressEntry, which the other functions
// use unchecked, so it has to run before them. The handlers keep a plain pointer to `app`, which
// must outlive the widgets.
GtkWidget *buildListPage(App &app) {
    GtkWidget *page = paddedBox(GTK_ORIENTATION_VERTICAL, 18, 18, 12, 12);

    GtkWidget *intro = gtk_label_new(_("Choose a printer to see and change its network settings."));
    gtk_label_set_xalign(GTK_LABEL(intro), 0);
    gtk_label_set_wrap(GTK_LABEL(intro), TRUE);
    gtk_widget_add_css_class(intro, "dim-label");
    gtk_box_append(GTK_BOX(page), intro);

    app.list = GTK_LIST_BOX(gtk_list_box_new());
    gtk_list_box_set_selection_mode(app.list, GTK_SELECTION_SINGLE);
    gtk_widget_add_css_class(GTK_WIDGET(app.list), "boxed-list");
    setAccessible(GTK_WIDGET(app.list), _("Printers"));
    gtk_widget_set_valign(GTK_WIDGET(app.list), GTK_ALIGN_START);
    // The row is selected first because openSelected goes by the selection, not by the row
    // activated.
    g_signal_connect(app.list, "row-activated", G_CALLBACK(+[](GtkListBox *l, GtkListBoxRow *row, gpointer a) {
                         gtk_list_box_select_row(l, row);
                         openSelected(*static_cast<App *>(a));
                     }),
                     &app);
    // Also called with a null row when the selection is lost, which turns the button off again.
    g_signal_connect(app.list, "row-selected", G_CALLBACK(+[](GtkListBox *, GtkListBoxRow *row, gpointer a) {
                         auto &app = *static_cast<App *>(a);
                         gtk_widget_set_sensitive(app.openButton, row != nullptr);
                     }),
                     &app);

    // The list, or a status page while it is empty.
    app.listStates = GTK_STACK(gtk_stack_new());
    // The stack takes the height of the page shown, so a short list does not reserve the room of
    // the status page.
    gtk_stack_set_vhomogeneous(app.listStates, FALSE);
    keepFocusReachable(app.listStates);
    gtk_stack_add_named(app.listStates, GTK_WIDGET(app.list), "list");
    GtkWidget *empty = adw_status_page_new();
    adw_status_page_set_icon_name(ADW_STATUS_PAGE(empty), "printer-symbolic");
    adw_status_page_set_title(ADW_STATUS_PAGE(empty), _("No Printers Found"));
    adw_status_page_set_description(ADW_STATUS_PAGE(empty),
                                    _("Check that the printer is on and connected, then refresh. A printer on "
                                      "another network can be added by its address below."));
    gtk_widget_add_css_class(empty, "compact");
    GtkWidget *again = makeButton(_("_Refresh"));
    // Tied to the action by name, so the button follows the action's enabled state and needs no
    // handler here.
    gtk_actionable_set_action_name(GTK_ACTIONABLE(again), "app.refresh");
    gtk_widget_add_css_class(again, "pill");
    gtk_widget_set_halign(again, GTK_ALIGN_CENTER);
    adw_status_page_set_child(ADW_STATUS_PAGE(empty), again);
    gtk_stack_add_named(app.listStates, empty, "empty");
    // No printers are known while the page is being built; showPrinters switches to the list once
    // there are some.
    gtk_stack_set_visible_child_name(app.listStates, "empty");
    gtk_box_append(GTK_BOX(page), GTK_WIDGET(app.listStates));

    GtkWidget *bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    app.openButton = makeButton(_("_Open"));
    gtk_widget_add_css_class(app.openButton, "suggested-action");
    gtk_widget_set_sensitive(app.openButton, FALSE);
    gtk_widget_set_tooltip_text(app.openButton, _("See and change the settings of the chosen printer"));
    g_signal_connect(app.openButton, "clicked", G_CALLBACK(+[](GtkButton *, gpointer a) { openSelected(*static_cast<App *>(a)); }),
                     &app);
    GtkWidget *cableless = makeButton(_("Set Up _Without a Cable…"));
    gtk_widget_set_tooltip_text(cableless, _("Give a printer in setup mode your network over Wi-Fi"));
    g_signal_connect(cableless, "clicked",
                     G_CALLBACK(+[](GtkButton *, gpointer a) { startCableLessWizard(*static_cast<App *>(a)); }), &app);
    // An empty box that takes the spare width, which puts the setup button at the left and Open at
    // the right.
    GtkWidget *spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_hexpand(spacer, TRUE);
    gtk_box_append(GTK_BOX(bar), cableless);
    gtk_box_append(GTK_BOX(bar), spacer);
    gtk_box_append(GTK_BOX(bar), app.openButton);
    gtk_box_append(GTK_BOX(page), bar);

    // A printer reached by its address.
    GtkWidget *group = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), _("Printer on Another Network"));
    app.addressEntry = adw_entry_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(app.addressEntry), _("Printer _address, e.g. 192.168.1.20"));
    adw_preferences_row_set_use_underline(ADW_PREFERENCES_ROW(app.addressEntry), TRUE);
    // The title carries a mnemonic mark and an example address; assistive technologies get the
    // short name instead.
    setAccessible(app.addressEntry, _("Printer address"));
    g_signal_connect(app.addressEntry, "entry-activated",
                     G_CALLBACK(+[](AdwEntryRow *, gpointer a) { addAddress(*static_cast<App *>(a)); }), &app);
    GtkWidget *add = makeButton(_("A_dd"));
    gtk_widget_set_valign(add, GTK_ALIGN_CENTER);
    gtk_widget_set_tooltip_text(add, _("Ask this address for a printer"));
    setAccessible(add, _("Add"));
    // Does the same as Return in the entry above.
    g_signal_connect(add, "clicked", G_CALLBACK(+[](GtkButton *, gpointer a) { addAddress(*static_cast<App *>(a)); }), &app);
    adw_entry_row_add_suffix(ADW_ENTRY_ROW(app.addressEntry), add);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), app.addressEntry);
    gtk_box_append(GTK_BOX(page), group);

    GtkWidget *clamp = adw_clamp_new();
    adw_clamp_set_maximum_size(ADW_CLAMP(clamp), 640);
    adw_clamp_set_child(ADW_CLAMP(clamp), page);
    GtkWidget *scroll = gtk_scrolled_window_new();
    // Never scrolls sideways, so the page has to fit the width of the window and its wrapping
    // labels can wrap. Only the height scrolls.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), clamp);
    gtk_widget_set_vexpand(scroll, TRUE);
    return scroll;
}

}  // namespace qxgtk
