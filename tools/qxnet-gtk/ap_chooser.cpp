// SPDX-License-Identifier: Apache-2.0
// The access points a printer sees: the library's search session (the
// printer scans for some seconds under its "Search" window) and a chooser,
// strongest first, with the computer's own network preselected, that puts
// the chosen network and its known key into the settings form.
#include "app.h"
#include "dialogs.h"
#include "i18n.h"

#include <qxnet/ap.hpp>
#include <qxnet/apsearch.hpp>
#include <qxnet/host.hpp>
#include <qxnet/printer.hpp>
#include <qxnet/ui_gtk.hpp>
#include <qxnet/util.h>
#include <qxnet/wireless.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace qxgtk {

namespace {

const char *securityText(int64_t sec) {
    switch (sec) {
    case qx::AP::kSecWEP: return "WEP";
    case qx::AP::kSecWPA: return "WPA";
    case qx::AP::kSecWPA2: return "WPA2";
    case qx::AP::kSecMix: return "WPA/WPA2";
    default: return _("Open");
    }
}

// State of one chooser window, handed to the window as object data and deleted along with it. Row
// i of `list` stands for aps[i], so `aps` must keep its order once the rows are built.
struct Chooser {
    App *app;
    std::vector<std::shared_ptr<qx::AP>> aps;
    GtkListBox *list;
    GtkWindow *window;
    std::shared_ptr<qx::Printer> printer;
};

// The access point the computer's own Wi-Fi points to: the only one among
// its remembered networks, else the network it is on now.
std::optional<size_t> automaticChoice(const std::vector<std::shared_ptr<qx::AP>> &aps) {
    uint64_t i = qx::APSearch::indexAPAutoSetting(aps);
    // An index at or past the end of the list means no match, so the search goes on with the
    // networks the host reports.
    if (i < aps.size()) return size_t(i);
    uint32_t count = 0, size = 0;
    char *ssids = qx::SCUtil::copyWithAllHostSSID(&count, &size);
    if (!ssids) return std::nullopt;
    uint32_t found = 0;
    bool wpa = false;
    i = qx::APSearch::indexFindSSIDAtNIC(aps, count, ssids, size, &found, &wpa);
    // The list is released here on both outcomes. The return below needs only `i` and `found`,
    // which do not point into it.
    disposeSSIDList(ssids);
    return found && i < aps.size() ? std::optional<size_t>(size_t(i)) : std::nullopt;
}

// The key this computer keeps for the access point's network, when the
// printer can use it.
std::optional<std::string> knownKey(const qx::AP &ap, qx::Printer &printer) {
    // Zeroed first, so a key field the library does not fill reads as an empty string.
    APRec rec{};
    ap.getParam(&rec.apData);
    bool autoSetting = false;
    if (!qx::APSearch::isAutoDetectKeychainSetting(&rec, &printer, std::nullopt, nullptr, &autoSetting))
        return std::nullopt;
    // WEP and WPA keys come back in separate fields. strnlen stops at the size of the array, so a
    // key that fills its field without a terminating zero is still read within bounds.
    if (ap.fSec().value_or(0) == qx::AP::kSecWEP) return std::string(rec.szWEPKey, strnlen(rec.szWEPKey, sizeof rec.szWEPKey));
    return std::string(rec.szWPAPSK, strnlen(rec.szWPAPSK, sizeof rec.szWPAPSK));
}

// An access point without an SSID gives an empty string, which apRow shows as "(hidden network)".
// The text is not escaped here: callers pass it through displayText before showing it, while
// showChooser compares it as it is.
std::string ssidOf(const qx::AP &ap) { return ap.fSSID() ? ap.fSSID()->description() : ""; }

GtkWidget *apRow(const qx::AP &ap) {
    std::string ssid = displayText(ssidOf(ap));
    if (ssid.empty()) ssid = _("(hidden network)");
    std::string sec = securityText(ap.fSec().value_or(0));
    std::string detail = sec;
    if (ap.fCh()) detail += " · " + format(_("channel %d"), int(*ap.fCh()));
    if (auto b = ap.fBSSID()) detail += " · " + *b;
    int64_t signal = std::clamp<int64_t>(ap.fSigLvl().value_or(0), 0, 100);

    GtkWidget *box = nullptr;
    GtkWidget *row = listRow(sec == _("Open") ? "network-wireless-symbolic" : "network-wireless-encrypted-symbolic", ssid,
                             detail, &box);
    GtkWidget *level = gtk_level_bar_new_for_interval(0, 100);
    gtk_level_bar_set_value(GTK_LEVEL_BAR(level), double(signal));
    gtk_widget_set_size_request(level, 80, -1);
    gtk_widget_set_valign(level, GTK_ALIGN_CENTER);
    setAccessible(level, format(_("Signal %d"), int(signal)));
    GtkWidget *value = gtk_label_new(std::to_string(signal).c_str());
    gtk_label_set_width_chars(GTK_LABEL(value), 3);
    gtk_box_append(GTK_BOX(box), level);
    gtk_box_append(GTK_BOX(box), value);
    setAccessible(row, ssid + ", " + sec + ", " + format(_("signal %d"), int(signal)), detail);
    return row;
}

void choose(Chooser *c) {
    GtkListBoxRow *row = gtk_list_box_get_selected_row(c->list);
    if (!row) return;
    int i = gtk_list_box_row_get_index(row);
    if (i < 0 || size_t(i) >= c->aps.size()) return;
    std::shared_ptr<qx::AP> ap = c->aps[size_t(i)];
    std::shared_ptr<qx::Printer> printer = c->printer;
    App &app = *c->app;
    gtk_window_destroy(c->window);  // frees c
    // The keychain may take its time (or ask to be unlocked): off the UI thread.
    auto key = std::make_shared<std::optional<std::string>>();
    runJob(
        app.window, format(_("Looking for the key of %s"), displayText(ssidOf(*ap)).c_str()),
        [ap, printer, key] {
            *key = knownKey(*ap, *printer);
            return int32_t(0);
        },
        {}, [&app, ap, key](int32_t) { useAccessPoint(app, ssidOf(*ap), ap->fSec().value_or(0), *key); });
}

void showChooser(App &app, std::vector<std::shared_ptr<qx::AP>> aps, std::shared_ptr<qx::Printer> printer,
                 std::optional<size_t> automatic) {
    std::shared_ptr<qx::AP> chosen = automatic ? aps[*automatic] : nullptr;
    std::stable_sort(aps.begin(), aps.end(), [](const auto &a, const auto &b) { return a->fSigLvlComparison(*b) > 0; });
    Dialog d = makeDialog(app.window, _("Access points"));
    gtk_window_set_resizable(d.window, TRUE);
    // Room for six networks before the list scrolls.
    gtk_window_set_default_size(d.window, 520, 560);
    auto *c = new Chooser{&app, std::move(aps), nullptr, d.window, std::move(printer)};
    g_object_set_data_full(G_OBJECT(d.window), "qx-chooser", c, [](gpointer p) { delete static_cast<Chooser *>(p); });

    GtkWidget *heading = gtk_label_new(format(_("Wireless networks that %s sees"), printerModel(*app.printer).c_str()).c_str());
    gtk_widget_add_css_class(heading, "title-4");
    gtk_label_set_xalign(GTK_LABEL(heading), 0);
    GtkWidget *hint = gtk_label_new(_("Strongest first. Choose the network the printer should join."));
    gtk_widget_add_css_class(hint, "dim-label");
    gtk_label_set_xalign(GTK_LABEL(hint), 0);
    c->list = GTK_LIST_BOX(gtk_list_box_new());
    setAccessible(GTK_WIDGET(c->list), _("Access points"));
    std::string current = app.printer->nccParam.dataWIRELESS.data80211.szSSID;
    GtkListBoxRow *preselect = nullptr;
    for (const auto &ap : c->aps) {
        GtkWidget *row = apRow(*ap);
        gtk_list_box_append(c->list, row);
        if (ap == chosen) preselect = GTK_LIST_BOX_ROW(row);
    }
    // Without an automatic choice, the network the printer is set to.
    for (size_t i = 0; !preselect && !current.empty() && i < c->aps.size(); ++i)
        if (ssidOf(*c->aps[i]) == current) preselect = gtk_list_box_get_row_at_index(c->list, int(i));
    GtkWidget *scroll = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), GTK_WIDGET(c->list));
    gtk_widget_set_vexpand(scroll, TRUE);
    gtk_widget_add_css_class(scroll, "frame");
    gtk_box_append(d.content, heading);
    gtk_box_append(d.content, hint);
    gtk_box_append(d.content, scroll);

    GtkButton *cancel = addDialogButton(d, _("_Cancel"));
    GtkButton *use = addDialogButton(d, _("_Use Network"), true);
    g_signal_connect_swapped(cancel, "clicked", G_CALLBACK(gtk_window_destroy), d.window);
    g_signal_connect(use, "clicked", G_CALLBACK(+[](GtkButton *, gpointer p) { choose(static_cast<Chooser *>(p)); }), c);
    g_signal_connect(c->list, "row-activated",
                     G_CALLBACK(+[](GtkListBox *, GtkListBoxRow *, gpointer p) { choose(static_cast<Chooser *>(p)); }), c);
    gtk_widget_set_sensitive(GTK_WIDGET(use), preselect != nullptr);
    g_object_set_data(G_OBJECT(c->list), "qx-use", use);
    g_signal_connect(c->list, "row-selected", G_CALLBACK(+[](GtkListBox *l, GtkListBoxRow *row, gpointer) {
                         gtk_widget_set_sensitive(GTK_WIDGET(g_object_get_data(G_OBJECT(l), "qx-use")), row != nullptr);
                     }),
                     nullptr);
    if (preselect) gtk_list_box_select_row(c->list, preselect);
    gtk_window_present(d.window);
}

}  // namespace

void useAccessPoint(App &app, const std::string &ssid, int64_t security, const std::optional<std::string> &key) {
    FieldWidget *f = findField(app, "wireless.ssid");
    if (!f) return;
    setFieldText(*f, displayText(ssid));
    // The printer's security switches follow the network's.
    struct Flag {
        const char *name;
        bool on;
    } flags[] = {{"wireless.wepon", security == qx::AP::kSecWEP},
                 {"wireless.wpaon", security == qx::AP::kSecWPA || security == qx::AP::kSecMix},
                 {"wireless.wpa2on", security == qx::AP::kSecWPA2 || security == qx::AP::kSecMix},
                 {"wireless.mixon", security == qx::AP::kSecMix}};
    for (const auto &fl : flags)
        if (FieldWidget *w = findField(app, fl.name)) setFieldText(*w, fl.on ? "1" : "0");
    syncSecurity(app);
    const char *keyName = security == qx::AP::kSecWEP ? "wireless.wep1" : "wireless.wpa_psk";
    FieldWidget *keyField = security == qx::AP::kSecNone ? nullptr : findField(app, keyName);
    std::string name = displayText(ssid), text;
    if (keyField && key) {
        setFieldText(*keyField, *key);
        text = format(_("Network %s chosen with the key this computer keeps for it: press Apply."), name.c_str());
    } else if (keyField) {
        gtk_widget_grab_focus(keyField->widget);
        text = format(_("Network %s chosen: enter its key, then press Apply."), name.c_str());
    } else {
        text = format(_("Network %s chosen: press Apply."), name.c_str());
    }
    setStatus(app, text);
}

void searchAccessPoints(App &app) {
    if (!app.printer || jobRunning()) return;
    std::shared_ptr<qx::Printer> printer = qx::Printer::fromTarget(*app.printer);
    std::string label = app.printerLabel;
    std::vector<std::shared_ptr<qx::AP>> aps;
    int32_t st = 0;
    // The library's search session: the printer scans under its "Search"
    // window; an empty result is its own alert.
    if (!runModalJob([&] {
            qx::APSearch search;
            // The library runs its window with no parent: held over the
            // app's window here, a window manager centres it on that.
            auto parent = qx::ui::gtk::wrapWindow(app.window);
            bool attached = search.window().attachToParent(*parent);
            st = search.runModalDialog(printer, &aps, false);
            if (attached) search.window().detachFromParent();
        }))
        return;
    if (st) return reportError(app, st, format(_("searching for access points through %s"), label.c_str()));
    if (aps.empty()) return setStatus(app, _("The printer sees no wireless network."));
    // The computer's own choice asks NetworkManager: off the UI thread too.
    auto automatic = std::make_shared<std::optional<size_t>>();
    runJob(
        app.window, _("Looking for this computer's network"),
        [aps, automatic] {
            *automatic = automaticChoice(aps);
            return int32_t(0);
        },
        {}, [&app, aps, printer, automatic](int32_t) { showChooser(app, aps, printer, *automatic); });
}

}  // namespace qxgtk
