// The access points a printer sees: the search on a worker thread (the
// printer scans for some seconds; Cancel stops it) and a chooser, strongest
// first, that puts the chosen network into the settings form.
#include "app.h"
#include "dialogs.h"

#include <qxnet/ap.hpp>
#include <qxnet/ncc.h>
#include <qxnet/status.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace qxgtk {

namespace {

struct Search {
    std::unique_ptr<targetRec> target;
    std::vector<APSearchEntry> entries = std::vector<APSearchEntry>(kAPSearchMaxEntries);
    uint32_t count = 0;
    std::mutex lock;
    NCCContext *ctx = nullptr;  // while the search runs
    bool cancelled = false;
};

const char *securityText(int64_t sec) {
    switch (sec) {
    case qx::AP::kSecWEP: return "WEP";
    case qx::AP::kSecWPA: return "WPA";
    case qx::AP::kSecWPA2: return "WPA2";
    case qx::AP::kSecMix: return "WPA/WPA2";
    default: return "Open";
    }
}

struct Chooser {
    App *app;
    std::vector<std::shared_ptr<qx::AP>> aps;
    GtkListBox *list;
    GtkWindow *window;
};

std::string ssidOf(const qx::AP &ap) { return ap.fSSID() ? ap.fSSID()->description() : ""; }

GtkWidget *apRow(const qx::AP &ap) {
    std::string ssid = displayText(ssidOf(ap));
    if (ssid.empty()) ssid = "(hidden network)";
    std::string sec = securityText(ap.fSec().value_or(0));
    std::string detail = sec;
    if (ap.fCh()) detail += " · channel " + std::to_string(*ap.fCh());
    if (auto b = ap.fBSSID()) detail += " · " + *b;
    int64_t signal = std::clamp<int64_t>(ap.fSigLvl().value_or(0), 0, 100);

    GtkWidget *box = nullptr;
    GtkWidget *row = listRow(sec == "Open" ? "network-wireless-symbolic" : "network-wireless-encrypted-symbolic", ssid,
                             detail, &box);
    GtkWidget *level = gtk_level_bar_new_for_interval(0, 100);
    gtk_level_bar_set_value(GTK_LEVEL_BAR(level), double(signal));
    gtk_widget_set_size_request(level, 80, -1);
    gtk_widget_set_valign(level, GTK_ALIGN_CENTER);
    setAccessible(level, "Signal " + std::to_string(signal));
    GtkWidget *value = gtk_label_new(std::to_string(signal).c_str());
    gtk_label_set_width_chars(GTK_LABEL(value), 3);
    gtk_box_append(GTK_BOX(box), level);
    gtk_box_append(GTK_BOX(box), value);
    setAccessible(row, ssid + ", " + sec + ", signal " + std::to_string(signal), detail);
    return row;
}

void choose(Chooser *c) {
    GtkListBoxRow *row = gtk_list_box_get_selected_row(c->list);
    if (!row) return;
    int i = gtk_list_box_row_get_index(row);
    if (i < 0 || size_t(i) >= c->aps.size()) return;
    const qx::AP &ap = *c->aps[size_t(i)];
    App &app = *c->app;
    std::string ssid = ssidOf(ap);
    int64_t sec = ap.fSec().value_or(0);
    gtk_window_destroy(c->window);  // frees c
    useAccessPoint(app, ssid, sec);
}

void showChooser(App &app, std::vector<std::shared_ptr<qx::AP>> aps) {
    std::stable_sort(aps.begin(), aps.end(), [](const auto &a, const auto &b) { return a->fSigLvlComparison(*b) > 0; });
    Dialog d = makeDialog(app.window, "Access points");
    gtk_window_set_resizable(d.window, TRUE);
    gtk_window_set_default_size(d.window, 520, 420);
    auto *c = new Chooser{&app, std::move(aps), nullptr, d.window};
    g_object_set_data_full(G_OBJECT(d.window), "qx-chooser", c, [](gpointer p) { delete static_cast<Chooser *>(p); });

    GtkWidget *heading = gtk_label_new(("Wireless networks that " + printerModel(*app.printer) + " sees").c_str());
    gtk_widget_add_css_class(heading, "title-4");
    gtk_label_set_xalign(GTK_LABEL(heading), 0);
    GtkWidget *hint = gtk_label_new("Strongest first. Choose the network the printer should join.");
    gtk_widget_add_css_class(hint, "dim-label");
    gtk_label_set_xalign(GTK_LABEL(hint), 0);
    c->list = GTK_LIST_BOX(gtk_list_box_new());
    setAccessible(GTK_WIDGET(c->list), "Access points");
    std::string current = app.printer->nccParam.dataWIRELESS.data80211.szSSID;
    GtkListBoxRow *preselect = nullptr;
    for (const auto &ap : c->aps) {
        GtkWidget *row = apRow(*ap);
        gtk_list_box_append(c->list, row);
        // The network the printer is set to, when it is in view.
        if (!preselect && !current.empty() && ssidOf(*ap) == current) preselect = GTK_LIST_BOX_ROW(row);
    }
    GtkWidget *scroll = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), GTK_WIDGET(c->list));
    gtk_widget_set_vexpand(scroll, TRUE);
    gtk_widget_add_css_class(scroll, "frame");
    gtk_box_append(d.content, heading);
    gtk_box_append(d.content, hint);
    gtk_box_append(d.content, scroll);

    GtkButton *cancel = addDialogButton(d, "_Cancel");
    GtkButton *use = addDialogButton(d, "_Use Network", true);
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

void useAccessPoint(App &app, const std::string &ssid, int64_t security) {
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
    const char *keyField = security == qx::AP::kSecWEP ? "wireless.wep1" : "wireless.wpa_psk";
    FieldWidget *key = security == qx::AP::kSecNone ? nullptr : findField(app, keyField);
    if (key) gtk_widget_grab_focus(key->widget);
    setStatus(app, "Network " + displayText(ssid) + " chosen" + (key ? ": enter its key, then press Apply." : ": press Apply."));
}

void searchAccessPoints(App &app) {
    if (!app.printer) return;
    auto s = std::make_shared<Search>();
    s->target = std::make_unique<targetRec>(*app.printer);
    std::string label = app.printerLabel;
    runJob(
        app.window, "The printer is searching for access points",
        [s] {
            NCCContext *ctx = nullptr;
            int32_t st = OpenLowerAndNCC(&ctx, s->target.get(), 0);
            if (st) return st;
            bool cancelled;
            {
                std::lock_guard g(s->lock);
                s->ctx = ctx;
                cancelled = s->cancelled;
                if (cancelled) s->ctx = nullptr;
            }
            if (cancelled) {
                CloseLowerAndNCC(ctx);
                return int32_t(kStatusCanceled);
            }
            uint32_t count = uint32_t(s->entries.size());
            st = NCC_APSearch(ctx, s->entries.data(), &count);
            {
                std::lock_guard g(s->lock);
                s->ctx = nullptr;
                s->count = std::min<uint32_t>(count, uint32_t(s->entries.size()));
            }
            CloseLowerAndNCC(ctx);
            return st;
        },
        [s] {
            std::lock_guard g(s->lock);
            s->cancelled = true;
            if (s->ctx) NCC_Cancel(s->ctx);
        },
        [&app, s, label](int32_t st) {
            if (st == kStatusCanceled) return setStatus(app, "Access point search cancelled.");
            if (st) return showStatusError(app.window, st, "searching for access points through " + label);
            std::vector<std::shared_ptr<qx::AP>> aps;
            uint32_t count;
            {
                std::lock_guard g(s->lock);
                count = s->count;
            }
            for (uint32_t i = 0; i < count; ++i) aps.push_back(qx::AP::initWithParam(s->entries[i]));
            if (aps.empty())
                return showMessage(app.window, "No access points found",
                                   "The printer sees no wireless network. Move it closer to the access point, check "
                                   "that the access point is on, and search again.");
            showChooser(app, std::move(aps));
        });
}

}  // namespace qxgtk
