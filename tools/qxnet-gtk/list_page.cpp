// The printer list: USB printers and the printers on the network, a refresh,
// and a printer reached by its address.
#include "app.h"
#include "cli.h"
#include "dialogs.h"

#include <qxnet/discovery.h>
#include <qxnet/status.h>

#include <algorithm>
#include <cstring>

namespace qxgtk {

namespace {

// Finds printers, lists them and hands the one the user opens to the settings page. Both searches
// run the library calls in a job's work function, which fills a shared Found; the completion
// function then moves the entries into app.printers and calls showPrinters. A row's index is also
// the index of its record in app.printers, so the rows must be rebuilt whenever that vector
// changes. buildListPage creates the widgets the other functions use and has to run first; the
// status label comes from the window setup.
std::string bounded(const char *p, size_t room) { return displayText(std::string_view(p, strnlen(p, room))); }

// Result of one search. The job's functions share it through a shared_ptr, so it outlives the
// function that started the job; the work function fills `printers` and the completion function
// reads them afterwards.
struct Found {
    std::vector<std::unique_ptr<targetRec>> printers;
    bool cancelled = false;  // main thread only
};

// Copies the entries of a list made by the library and frees it.
template <typename List>
void take(List *list, Found &out, void (*dispose)(List *)) {
    // The callers take the list before the status is acted on, so what a failed search still
    // handed back is freed too, and a null list adds nothing.
    if (!list) return;
    // Records are copied because `dispose` ends the list's own storage. Held by unique_ptr, a
    // record keeps its address when the vector grows or is moved.
    for (uint32_t i = 0; i < list->count; ++i) out.printers.push_back(std::make_unique<targetRec>(list->targets[i]));
    dispose(list);
}

GtkWidget *printerRow(const targetRec &t) {
    std::string model = printerModel(t), where = printerLabel(t);
    std::string detail = t.type == kTargetTypeUSB ? "USB" : "Network";
    detail += " · " + where;
    // The read stops at the array's size, so a serial number that fills the field without a
    // closing null is still read within it.
    std::string serial = bounded(t.serialNumber, sizeof t.serialNumber);
    if (!serial.empty()) detail += " · serial " + serial;
    if (t.disable) detail += " · cannot be configured";

    GtkWidget *row = listRow(t.type == kTargetTypeUSB ? "drive-removable-media-symbolic" : "network-wired-symbolic",
                             model, detail);
    gtk_widget_set_sensitive(row, !t.disable);
    // The row's own name; without it a screen reader hears nothing.
    setAccessible(row, model + ", " + where, detail);
    return row;
}

void showPrinters(App &app) {
    GtkWidget *child;
    while ((child = gtk_widget_get_first_child(GTK_WIDGET(app.list)))) gtk_list_box_remove(app.list, child);
    for (const auto &p : app.printers) gtk_list_box_append(app.list, printerRow(*p));
    // Adding the negated flag counts 1 for a printer that can be configured: with three printers,
    // one of them disabled, the status reads "3 printers found, 2 can be configured."
    size_t usable = 0;
    for (const auto &p : app.printers) usable += !p->disable;
    setStatus(app, app.printers.empty() ? "No printers found."
                                        : std::to_string(app.printers.size()) + (app.printers.size() == 1 ? " printer" : " printers") +
                                              " found, " + std::to_string(usable) + " can be configured.");
    gtk_widget_set_sensitive(app.openButton, FALSE);
}

// The pointer leads into app.printers and holds only until that vector's records are replaced; it
// is null when no row is selected.
targetRec *selectedPrinter(App &app) {
    GtkListBoxRow *row = gtk_list_box_get_selected_row(app.list);
    if (!row) return nullptr;
    int i = gtk_list_box_row_get_index(row);
    return i >= 0 && size_t(i) < app.printers.size() ? app.printers[size_t(i)].get() : nullptr;
}

void openSelected(App &app) {
    if (targetRec *t = selectedPrinter(app); t && !t->disable) openPrinter(app, *t);
}

// A printer reached by unicast at the address typed in.
void addAddress(App &app) {
    std::string text = gtk_editable_get_text(GTK_EDITABLE(app.addressEntry));
    auto spec = qxcli::parseHostSpec(text, 64);
    if (!spec) {
        showMessage(app.window, "Not an address",
                    "Type the printer's IPv4 address (192.168.1.20) or a range of at most 64 addresses "
                    "(192.168.1.20-192.168.1.40).");
        return;
    }
    auto found = std::make_shared<Found>();
    // The work function captures its own copy, which keeps addresses.data() valid for the whole
    // search after addAddress has returned.
    std::vector<uint32_t> addresses = *spec;
    runJob(
        app.window, "Looking for the printer at " + text,
        [found, addresses] {
            targetListEx *list = nullptr;
            int32_t st = MakePrinterListUC(&list, kSearchNetwork, addresses.data(), uint32_t(addresses.size()), false,
                                           true, true, nullptr, nullptr, 1);
            take(list, *found, DisposePrinterListEx);
            return st;
        },
        [found] {
            // Lets the completion function tell a stopped search from one nobody answered.
            // Printers found before the stop are still added if the status is zero.
            found->cancelled = true;
            MakePrinterList_Cancel();
        },
        [&app, found, text](int32_t st) {
            if (st) return reportError(app, st, "looking for the printer at " + text);
            if (found->cancelled && found->printers.empty()) return setStatus(app, "Search cancelled.");
            if (found->printers.empty()) {
                showMessage(app.window, "No printer answered",
                            "No printer answered at " + text + ". Check the address and that the printer is on.");
                return;
            }
            for (auto &p : found->printers) {
                // Remembered addresses are asked again by refreshPrinters. Past 256 of them a new
                // printer is still listed now, but its address is not kept for the next refresh.
                uint32_t ip = p->tmlx.nicInfo.ipAddr;
                if (std::find(app.added.begin(), app.added.end(), ip) == app.added.end() &&
                    app.added.size() < 256)
                    app.added.push_back(ip);
                // The same address again replaces the entry.
                std::erase_if(app.printers, [&](const auto &q) {
                    return q->type == kTargetTypeTMLX && q->tmlx.nicInfo.ipAddr == p->tmlx.nicInfo.ipAddr;
                });
                // Appending comes after the erase, which would otherwise match the new record as
                // well. The move leaves p null, so the record must not be read through p below
                // this line.
                app.printers.push_back(std::move(p));
            }
            showPrinters(app);
            // Reached only when a printer was added; after a failure or no answer the typed
            // address remains for correction.
            gtk_editable_set_text(GTK_EDITABLE(app.addressEntry), "");
        });
}

}  // namespace

std::string printerLabel(const targetRec &t) {
    if (t.type == kTargetTypeTMLX) return qxcli::ipText(t.tmlx.nicInfo.ipAddr);
    return "usb:" + bounded(t.usb.serialNo, sizeof t.usb.serialNo);
}

std::string printerModel(const targetRec &t) {
    std::string m = bounded(t.printerName, sizeof t.printerName);
    if (m.empty() && t.type == kTargetTypeUSB) m = bounded(t.usb.printerName, sizeof t.usb.printerName);
    return m.empty() ? "(unknown model)" : m;
}

// Needs the label that activate creates after both pages are built, so the page builders cannot
// call this directly.
void setStatus(App &app, const std::string &text) { gtk_label_set_text(app.status, text.c_str()); }

void reportError(App &app, int32_t status, const std::string &action) {
    setStatus(app, statusDetail(status, action));
    showStatusError(app.window, status, action);
}

// With --host addresses only those and the ones added by hand are asked, by unicast. Otherwise a
// general search runs first and a unicast one follows for added addresses it missed. Success
// replaces the whole list; a failure of either search leaves the old list and its rows.
void refreshPrinters(App &app) {
    auto found = std::make_shared<Found>();
    // Options and added addresses are copied here, on the main thread, so the work function reads
    // nothing from `app`.
    Options o = app.options;
    bool unicast = !o.hosts.empty();
    std::vector<uint32_t> added = app.added;
    runJob(
        app.window, unicast ? "Looking for printers" : "Searching for printers on USB and the network",
        [found, o, unicast, added] {
            uint32_t flags = kSearchNetwork | (o.usb ? kSearchUSB : 0);
            targetListEx *unicastList = nullptr;
            int32_t st;
            if (unicast) {
                // An added address already among the hosts is skipped: hosts .20 and .21 with
                // added .21 and .30 give .20, .21, .30.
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
            for (uint32_t a : added)
                if (std::none_of(found->printers.begin(), found->printers.end(), [a](const auto &p) {
                        return p->type == kTargetTypeTMLX && p->tmlx.nicInfo.ipAddr == a;
                    }))
                    missing.push_back(a);
            if (st || missing.empty()) return st;
            st = MakePrinterListUC(&unicastList, kSearchNetwork, missing.data(), uint32_t(missing.size()), false, true,
                                   true, nullptr, nullptr, 1);
            take(unicastList, *found, DisposePrinterListEx);
            return st;
        },
        [] { MakePrinterList_Cancel(); },
        [&app, found](int32_t st) {
            if (st) return reportError(app, st, "searching for printers");
            app.printers = std::move(found->printers);
            showPrinters(app);
        });
}

// The signal handlers keep the address of `app`, so it must outlive these widgets. The handlers
// are lambdas without captures, turned into plain function pointers by the leading +, and get
// `app` as user data.
GtkWidget *buildListPage(App &app) {
    GtkWidget *page = paddedBox(GTK_ORIENTATION_VERTICAL, 12, 18, 12, 18);

    GtkWidget *top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    GtkWidget *logo = gtk_image_new_from_icon_name("org.qxnet.Setup");
    gtk_image_set_pixel_size(GTK_IMAGE(logo), 48);
    setAccessible(logo, "Printer Setup");
    GtkWidget *words = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_valign(words, GTK_ALIGN_CENTER);
    GtkWidget *heading = gtk_label_new("Printers");
    gtk_widget_add_css_class(heading, "title-2");
    gtk_label_set_xalign(GTK_LABEL(heading), 0);
    GtkWidget *intro = gtk_label_new("Choose a printer to see and change its network settings.");
    gtk_label_set_xalign(GTK_LABEL(intro), 0);
    gtk_widget_add_css_class(intro, "dim-label");
    gtk_box_append(GTK_BOX(words), heading);
    gtk_box_append(GTK_BOX(words), intro);
    gtk_box_append(GTK_BOX(top), logo);
    gtk_widget_set_hexpand(words, TRUE);
    gtk_box_append(GTK_BOX(top), words);
    GtkWidget *cableless = makeButton("Set Up _Without a Cable…");
    gtk_widget_set_valign(cableless, GTK_ALIGN_CENTER);
    gtk_widget_set_tooltip_text(cableless, "Give a printer in setup mode your network over Wi-Fi");
    g_signal_connect(cableless, "clicked",
                     G_CALLBACK(+[](GtkButton *, gpointer a) { startCableLessWizard(*static_cast<App *>(a)); }), &app);
    gtk_box_append(GTK_BOX(top), cableless);
    gtk_box_append(GTK_BOX(page), top);

    app.list = GTK_LIST_BOX(gtk_list_box_new());
    gtk_list_box_set_selection_mode(app.list, GTK_SELECTION_SINGLE);
    gtk_widget_add_css_class(GTK_WIDGET(app.list), "boxed-list");
    setAccessible(GTK_WIDGET(app.list), "Printers");
    GtkWidget *placeholder = gtk_label_new("No printers yet. Refresh, or type a printer's address below.");
    gtk_widget_add_css_class(placeholder, "dim-label");
    gtk_widget_set_margin_top(placeholder, 24);
    gtk_widget_set_margin_bottom(placeholder, 24);
    gtk_list_box_set_placeholder(app.list, placeholder);
    GtkWidget *scroll = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), GTK_WIDGET(app.list));
    gtk_widget_set_vexpand(scroll, TRUE);
    gtk_widget_add_css_class(scroll, "frame");
    gtk_box_append(GTK_BOX(page), scroll);

    // A GTK list box activates a row on a single click by default, so a click already opens the
    // printer; the Open button also serves a row selected by keyboard.
    g_signal_connect(app.list, "row-activated",
                     G_CALLBACK(+[](GtkListBox *, GtkListBoxRow *, gpointer a) { openSelected(*static_cast<App *>(a)); }),
                     &app);
    // GTK also emits this with a null row when the selection is cleared, which turns Open off
    // again.
    g_signal_connect(app.list, "row-selected", G_CALLBACK(+[](GtkListBox *, GtkListBoxRow *row, gpointer a) {
                         auto &app = *static_cast<App *>(a);
                         gtk_widget_set_sensitive(app.openButton, row != nullptr);
                     }),
                     &app);

    GtkWidget *bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget *refresh = makeButton("_Refresh");
    // The text can be fixed here because the command line has been read before the window is
    // built.
    gtk_widget_set_tooltip_text(refresh, app.options.hosts.empty() ? "Search USB and the local network again"
                                                                    : "Ask the given addresses again");
    g_signal_connect(refresh, "clicked", G_CALLBACK(+[](GtkButton *, gpointer a) { refreshPrinters(*static_cast<App *>(a)); }),
                     &app);
    app.addressEntry = GTK_ENTRY(gtk_entry_new());
    gtk_entry_set_placeholder_text(app.addressEntry, "Printer address, e.g. 192.168.1.20");
    gtk_entry_set_input_purpose(app.addressEntry, GTK_INPUT_PURPOSE_FREE_FORM);
    gtk_widget_set_hexpand(GTK_WIDGET(app.addressEntry), TRUE);
    setAccessible(GTK_WIDGET(app.addressEntry), "Printer address");
    g_signal_connect(app.addressEntry, "activate", G_CALLBACK(+[](GtkEntry *, gpointer a) { addAddress(*static_cast<App *>(a)); }),
                     &app);
    GtkWidget *add = makeButton("_Add");
    gtk_widget_set_tooltip_text(add, "Ask this address for a printer");
    g_signal_connect(add, "clicked", G_CALLBACK(+[](GtkButton *, gpointer a) { addAddress(*static_cast<App *>(a)); }), &app);
    app.openButton = makeButton("_Open");
    gtk_widget_add_css_class(app.openButton, "suggested-action");
    gtk_widget_set_sensitive(app.openButton, FALSE);
    g_signal_connect(app.openButton, "clicked", G_CALLBACK(+[](GtkButton *, gpointer a) { openSelected(*static_cast<App *>(a)); }),
                     &app);
    gtk_box_append(GTK_BOX(bar), refresh);
    gtk_box_append(GTK_BOX(bar), GTK_WIDGET(app.addressEntry));
    gtk_box_append(GTK_BOX(bar), add);
    gtk_box_append(GTK_BOX(bar), app.openButton);
    gtk_box_append(GTK_BOX(page), bar);
    return page;
}

}  // namespace qxgtk
