// SPDX-License-Identifier: Apache-2.0
// A printer's settings: a page per section of the settings record, the
// fields the printer reported as rows of boxed lists (the rarely changed
// ones one expander away), and the printer's commands (access points, LAN
// switch, reset) in the bar below them; Apply and Revert sit in the header.
#include "app.h"
#include "dialogs.h"
#include "i18n.h"
#include "masked.h"

#include <qxnet/ncc.h>
#include <qxnet/print_queue.hpp>
#include <qxnet/status.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace qxgtk {

namespace {

// Turns a printer's settings record into a form, and the edits back into a request. readSettings
// fills a Read on the worker thread; its completion moves the record into app.printer, from which
// showSettings builds the rows and app.fields. apply compares those rows with the reported values,
// sends what planEdits allows and reads the printer again, so the form is rebuilt from the
// printer's answer. Resetting and switching the LAN interface end with the same reading. Rows
// hidden by the chosen security or IP method are left out of a request, so visibility is part of
// the data.
struct Read {
    std::unique_ptr<targetRec> target;
    qx::queue::Result queue;  // the printer's print queue: found, none, or unknown
};

// An empty label and one that begins with usb: both count as not on the network, so such a printer
// gets no queue line and no queue lookup.
bool onNetwork(const std::string &label) { return !label.empty() && !label.starts_with("usb:"); }

// The print queue line of the printer's page, and Add to Printers where it
// has none. When the print service could not tell, Add to Printers stays: it
// looks for the printer's queue before it makes one, so it is the way to ask
// again and makes no second queue.
void showQueue(App &app, const qx::queue::Result &queue) {
    using qx::queue::Status;
    // Without a network both the line and the button are hidden. With one, the button goes away
    // once a queue was found; NotFound, Refused and other failures leave it in place.
    bool network = onNetwork(app.printerLabel);
    gtk_widget_set_visible(GTK_WIDGET(app.queueStatus), network);
    gtk_widget_set_visible(app.queueButton, network && !queue.ok());
    if (!network) return;
    std::string text;
    if (queue.ok())
        text = format(_("Print queue: %s"), displayText(queue.queue.name).c_str());
    else if (queue.status == Status::NotFound)
        text = _("No print queue");
    else if (queue.status == Status::Refused)
        text = _("Print queue unknown: the print service did not let this user see its printers");
    else
        text = _("Print queue unknown: the print service did not answer");
    gtk_label_set_text(app.queueStatus, text.c_str());
    // The library's line, for who wants to know why.
    bool unknown = !queue.ok() && queue.status != Status::NotFound;
    gtk_widget_set_tooltip_text(GTK_WIDGET(app.queueStatus), unknown ? displayText(queue.message).c_str() : nullptr);
}

// A printer's keyword in the user's words; the keyword itself when it has none.
std::string keywordTitle(const std::string &field, const std::string &k) {
    // The keys join the part of the field name after the dot with the keyword, so the wired and
    // wireless interfaces share entries: wireless.ipmode with DHCP looks up ipmode:DHCP and gives
    // Automatic (DHCP). N_ just marks the words; they are translated at the return, so this static
    // table holds no translated text.
    static const std::map<std::string, const char *> words = {
        {"wlmode:infra", N_("Infrastructure")},
        {"wlmode:adhoc", N_("Ad hoc")},
        {"wlmode:802.11adhoc", N_("Ad hoc (802.11)")},
        {"wlmode:ap", N_("Access point")},
        {"wlmode:wfd", N_("Wi-Fi Direct")},
        {"ipmode:AUTOIP", N_("Automatic (link-local)")},
        {"ipmode:DHCP", N_("Automatic (DHCP)")},
        {"ipmode:MANUAL", N_("Manual")},
        {"auth:OPEN", N_("Open system")},
        {"auth:SHARED", N_("Shared key")},
        {"auth:AUTO", N_("Automatic")},
    };
    auto it = words.find(field.substr(field.find('.') + 1) + ":" + k);
    return it == words.end() ? k : _(it->second);
}

std::string fieldText(const FieldWidget &f) {
    switch (f.kind) {
    case FieldWidget::Entry:
        return f.masked ? maskedText(f.widget) : std::string(gtk_editable_get_text(GTK_EDITABLE(f.widget)));
    case FieldWidget::Switch: return gtk_switch_get_active(GTK_SWITCH(f.widget)) ? "1" : "0";
    case FieldWidget::Choice: {
        // With nothing selected GTK gives a position past the end of choices; the reported value
        // is returned then, and the field counts as unchanged.
        guint i = adw_combo_row_get_selected(ADW_COMBO_ROW(f.widget));
        return i < f.choices.size() ? f.choices[i] : f.field.value;
    }
    case FieldWidget::Fixed: break;
    }
    return f.field.value;
}

// The channels the printer takes, from the values it reported as accepted.
std::vector<std::string> channelsOf(const targetRec &t) {
    // Entries of zero or less are skipped. An empty result, as after a range that could not be
    // read and was zeroed, makes fieldRow leave the channel field as it was reported.
    std::vector<std::string> out;
    for (int8_t c : t.nccRange.rangeWIRELESS.range80211.Ch)
        if (c > 0) out.push_back(std::to_string(c));
    return out;
}

// The IP methods a section's interface takes, from the values it reported as accepted.
std::vector<std::string> ipModesOf(const targetRec &t, const std::string &field) {
    const int8_t *modes = field.starts_with("wireless.") ? t.nccRange.rangeWIRELESS.rangeIP.IPMode
                          : field.starts_with("wired.")  ? t.nccRange.rangeWIRED.rangeIP.IPMode
                                                         : nullptr;
    std::vector<std::string> out;
    // The entries are single bytes, so sizeof is their count. The list ends at the first negative
    // entry, codes without a name are passed over, and a name that two codes share is listed once.
    // For a section with no list, modes is null and the loop ends at once.
    for (size_t i = 0; modes && i < sizeof t.nccRange.rangeWIRED.rangeIP.IPMode && modes[i] >= 0; ++i)
        if (const char *name = nccCodeToName(kNCCIPModeCodes, modes[i]))
            if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    return out;
}

// The row that shows or edits `f`; `edit` gets the widget that holds the value.
GtkWidget *fieldRow(const FormField &field, const targetRec &t, FieldWidget::Kind &kind, GtkWidget *&edit,
                    std::vector<std::string> &choices) {
    // Changes to the kind and the keywords stay in this copy; addRow stores the field as the
    // printer reported it. The order of the tests below decides the row: read-only first, then a
    // flag, then a keyword with choices, and a text entry for the rest.
    FormField f = field;
    // Channel: a choice of the channels the printer accepts.
    if (f.name == "wireless.ch" && !f.readOnly) {
        std::vector<std::string> channels = channelsOf(t);
        if (!channels.empty()) {
            f.kind = "keyword";
            f.keywords = channels;
        }
    }
    // IP method: the methods the interface accepts.
    if (f.name.ends_with(".ipmode") && !f.readOnly)
        if (std::vector<std::string> modes = ipModesOf(t, f.name); !modes.empty()) f.keywords = modes;
    const std::string &accessibleName = f.title;
    if (f.readOnly) {
        kind = FieldWidget::Fixed;
        GtkWidget *row = adw_action_row_new();
        // Markup is turned off before the title is set, so that an ampersand or an angle bracket
        // in a text is shown as it is.
        adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
        adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), f.title.c_str());
        adw_action_row_set_subtitle(ADW_ACTION_ROW(row), f.value.empty() ? "—" : f.value.c_str());
        gtk_widget_add_css_class(row, "property");
        setAccessible(row, accessibleName + ": " + f.value, f.name);
        edit = row;
        return row;
    }
    // A flag holding something other than 0 or 1 fails this test and becomes a text entry, which
    // can keep its value; a switch would have to turn it into one of the two.
    if (f.kind == "flag" && (f.value == "0" || f.value == "1")) {
        kind = FieldWidget::Switch;
        GtkWidget *row = adw_action_row_new();
        adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
        adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), f.label.c_str());
        adw_preferences_row_set_use_underline(ADW_PREFERENCES_ROW(row), TRUE);
        GtkWidget *s = gtk_switch_new();
        gtk_switch_set_active(GTK_SWITCH(s), f.value != "0");
        gtk_widget_set_valign(s, GTK_ALIGN_CENTER);
        adw_action_row_add_suffix(ADW_ACTION_ROW(row), s);
        adw_action_row_set_activatable_widget(ADW_ACTION_ROW(row), s);
        setAccessible(s, accessibleName, f.name);
        edit = s;
        return row;
    }
    if (f.kind == "keyword" && !f.keywords.empty()) {
        kind = FieldWidget::Choice;
        choices.clear();
        // A reported value outside the list goes first and stays selectable: with channel 3
        // reported and 1, 6 and 11 accepted, choices becomes 3, 1, 6, 11 and index 0 is selected.
        // Without it the row would show channel 1, and apply would take that for an edit.
        bool known = false;
        for (const auto &k : f.keywords) known |= k == f.value;
        if (!known) choices.push_back(f.value);  // a code the tables do not name
        for (const auto &k : f.keywords) choices.push_back(k);
        GtkStringList *model = gtk_string_list_new(nullptr);
        // The model shows the translated titles while choices keeps the printer's keywords at the
        // same positions; fieldText relies on the two matching.
        for (const auto &c : choices) gtk_string_list_append(model, keywordTitle(f.name, c).c_str());
        GtkWidget *row = adw_combo_row_new();
        adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
        adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), f.label.c_str());
        adw_preferences_row_set_use_underline(ADW_PREFERENCES_ROW(row), TRUE);
        adw_combo_row_set_model(ADW_COMBO_ROW(row), G_LIST_MODEL(model));
        g_object_unref(model);
        for (guint i = 0; i < choices.size(); ++i)
            if (f.value == choices[i]) adw_combo_row_set_selected(ADW_COMBO_ROW(row), i);
        setAccessible(row, accessibleName, f.name);
        edit = row;
        return row;
    }
    kind = FieldWidget::Entry;
    // A key stays masked, also to assistive technologies, until the user asks to see it.
    GtkWidget *row = f.secret ? adw_password_entry_row_new() : adw_entry_row_new();
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), f.label.c_str());
    adw_preferences_row_set_use_underline(ADW_PREFERENCES_ROW(row), TRUE);
    // The masking buffer goes in before the value, so the key is not written to an ordinary buffer
    // first.
    if (f.secret) maskEditable(row);
    gtk_editable_set_text(GTK_EDITABLE(row), f.value.c_str());
    setAccessible(row, accessibleName, f.name);
    edit = row;
    return row;
}

// The row's title labels (an entry row has one per state) name `edit` as
// their mnemonic's widget, and the mnemonic focuses it: left to the row's
// ancestry it would reach the list, and a switch would be flipped.
void bindMnemonic(GtkWidget *root, const std::string &label, GtkWidget *edit) {
    for (GtkWidget *c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) {
        if (GTK_IS_LABEL(c) && gtk_label_get_use_underline(GTK_LABEL(c)) && label == gtk_label_get_label(GTK_LABEL(c)))
            gtk_label_set_mnemonic_widget(GTK_LABEL(c), edit);
        bindMnemonic(c, label, edit);
    }
}

// As bindMnemonic, keeping the field's accessible name as it was set: the
// labels' relation would add the title to it a second time.
void bindMnemonicTo(GtkWidget *row, const std::string &label, GtkWidget *edit) {
    bindMnemonic(row, label, edit);
    gtk_accessible_reset_relation(GTK_ACCESSIBLE(edit), GTK_ACCESSIBLE_RELATION_LABELLED_BY);
}

gboolean focusOnMnemonic(GtkWidget *w, gboolean, gpointer) {
    // TRUE marks the signal as handled, so GTK's own handler does not go on to activate the
    // widget.
    gtk_widget_grab_focus(w);
    return TRUE;
}

GtkWidget *addRow(App &app, const FormField &f) {
    FieldWidget::Kind kind;
    GtkWidget *edit = nullptr;
    std::vector<std::string> choices;
    GtkWidget *row = fieldRow(f, *app.printer, kind, edit, choices);
    // A fixed row has nothing to type into, and a label equal to withMnemonic(title) is left alone
    // too; for the rest the mnemonic moves the focus to the widget that holds the value.
    if (kind != FieldWidget::Fixed && f.label != withMnemonic(f.title)) {
        bindMnemonicTo(row, f.label, edit);
        g_signal_connect(edit, "mnemonic-activate", G_CALLBACK(focusOnMnemonic), nullptr);
    }
    // The stored field keeps the value the printer reported, which apply compares with. The masked
    // flag is set for the rows that fieldRow passed to maskEditable, and tells fieldText to read
    // the key rather than the mask characters.
    app.fields.push_back({f, kind, edit, f.secret && kind == FieldWidget::Entry, row, std::move(choices)});
    return row;
}

// The wireless security in the user's words and the printer's switches it
// plans: WEP, WPA, WPA2 and the mixed mode.
struct SecurityKind {
    const char *title;
    bool wep, wpa, wpa2, mix;
};
// The position in this table is the row's selected index, and syncSecurity gives positions 0 to 4
// as plain numbers; a kind added or moved has to be changed there too.
const SecurityKind kSecurity[] = {{N_("None"), false, false, false, false},
                                  {N_("WEP"), true, false, false, false},
                                  {N_("WPA Personal"), false, true, false, false},
                                  {N_("WPA2 Personal"), false, false, true, false},
                                  {N_("WPA/WPA2 Personal"), false, true, true, true}};
// Same order as the on array in securityChosen: WEP, WPA, WPA2, mixed.
const char *const kSecuritySwitches[] = {"wireless.wepon", "wireless.wpaon", "wireless.wpa2on", "wireless.mixon"};

const char *kSecurityLabel() { return _("_Security"); }

bool isSecuritySwitch(const std::string &name) {
    return std::find(std::begin(kSecuritySwitches), std::end(kSecuritySwitches), name) != std::end(kSecuritySwitches);
}

bool switchOn(App &app, const char *name) {
    // A switch the printer did not report, or reported as read-only, counts as off, because its
    // field is absent or not of the Switch kind.
    FieldWidget *f = findField(app, name);
    return f && f->kind == FieldWidget::Switch && gtk_switch_get_active(GTK_SWITCH(f->widget));
}

// Shows the key fields of the chosen kind only.
void showKeyFields(App &app, const SecurityKind &k) {
    // One set of WPA rows serves the three WPA kinds. Hiding does more than tidy the page: apply
    // passes over hidden rows, so a WEP key typed before the user chose WPA is not sent.
    bool wpa = k.wpa || k.wpa2;
    for (auto &f : app.fields) {
        const std::string &n = f.field.name;
        if (n.rfind("wireless.", 0) != 0 || !f.row) continue;
        std::string e = n.substr(9);
        bool wepField = e.rfind("wep", 0) == 0 && e != "wepon";
        bool wpaField = e == "wpa_psk" || e == "wpa_encrypt" || e == "wpa2_encrypt" || e == "mixmode_encrypt" || e == "wpamode";
        if (wepField || e == "auth") gtk_widget_set_visible(f.row, k.wep);
        if (wpaField) gtk_widget_set_visible(f.row, wpa);
    }
}

// The switches follow a security chosen by the user.
void securityChosen(AdwComboRow *r, GParamSpec *, gpointer a) {
    auto &app = *static_cast<App *>(a);
    guint i = adw_combo_row_get_selected(r);
    // syncSecurity sets qx-syncing while it moves the selection to match the switches; without
    // this test the row would write those switches back. The bound also covers GTK's position for
    // no selection.
    if (i >= G_N_ELEMENTS(kSecurity) || g_object_get_data(G_OBJECT(r), "qx-syncing")) return;
    const SecurityKind &k = kSecurity[i];
    const bool on[] = {k.wep, k.wpa, k.wpa2, k.mix};
    // WPA/WPA2 Personal is index 4 and writes 0, 1, 1, 1 to the WEP, WPA, WPA2 and mixed switches.
    // A switch missing from the form is skipped. These switches are what apply compares and sends;
    // the choice itself is not in app.fields.
    for (size_t s = 0; s < G_N_ELEMENTS(kSecuritySwitches); ++s)
        if (FieldWidget *f = findField(app, kSecuritySwitches[s])) setFieldText(*f, on[s] ? "1" : "0");
    showKeyFields(app, k);
}

GtkWidget *securityRow(App &app) {
    GtkStringList *model = gtk_string_list_new(nullptr);
    for (const auto &k : kSecurity) gtk_string_list_append(model, _(k.title));
    GtkWidget *row = adw_combo_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), kSecurityLabel());
    adw_preferences_row_set_use_underline(ADW_PREFERENCES_ROW(row), TRUE);
    adw_combo_row_set_model(ADW_COMBO_ROW(row), G_LIST_MODEL(model));
    g_object_unref(model);
    setAccessible(row, stripMnemonic(kSecurityLabel()), "wireless.security");
    bindMnemonicTo(row, kSecurityLabel(), row);
    g_signal_connect(row, "mnemonic-activate", G_CALLBACK(focusOnMnemonic), nullptr);
    // syncSecurity works through app.securityChoice, so that is set first. The handler is
    // connected after the first selection, so building the row changes none of the printer's
    // switches.
    app.securityChoice = row;
    syncSecurity(app);
    g_signal_connect(row, "notify::selected", G_CALLBACK(securityChosen), &app);
    return row;
}

// The letters of the mnemonics under `root` (buttons' labels), lower case.
void collectMnemonics(GtkWidget *root, std::string &out) {
    if (GTK_IS_LABEL(root)) {
        // A label without a mnemonic gives a key value that has no character, which comes out as 0
        // and is skipped; letters outside ASCII are left out as well.
        guint32 c = gdk_keyval_to_unicode(gdk_keyval_to_lower(gtk_label_get_mnemonic_keyval(GTK_LABEL(root))));
        if (c > 0 && c < 0x80) out += char(c);
    }
    for (GtkWidget *c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
        collectMnemonics(c, out);
}

// The letter after the single underscore of a mnemonic label, lower case.
std::string mnemonicLetter(std::string_view label) {
    // A doubled underscore stands for a plain one and is stepped over as a pair. In a__b_c the
    // pair at positions 1 and 2 is skipped and the result is c; _Security gives s. An underscore
    // at the very end has no letter after it and is ignored.
    for (size_t i = 0; i + 1 < label.size(); ++i) {
        if (label[i] != '_') continue;
        if (label[i + 1] != '_') return std::string(1, char(std::tolower(static_cast<unsigned char>(label[i + 1]))));
        ++i;
    }
    return "";
}

// The address rows of an interface apply to the Manual method only, as in
// the desktop's network settings; their group goes with them.
void showAddressFields(App &app, const std::string &section) {
    FieldWidget *mode = findField(app, section + ".ipmode");
    // Without an ipmode field in the section there is no method to go by, so the addresses stay
    // visible.
    bool manual = !mode || fieldText(*mode) == "MANUAL";
    for (auto &f : app.fields) {
        const std::string &n = f.field.name;
        if (!f.row || !n.starts_with(section + ".")) continue;
        std::string e = n.substr(section.size() + 1);
        if (e != "ipaddress" && e != "submask" && e != "gateway") continue;
        // A hidden address keeps its text and comes back when Manual is chosen again, but apply
        // does not send it meanwhile.
        gtk_widget_set_visible(f.row, manual);
        // The group is hidden for rows placed directly on the page. Rows under Advanced are
        // exempt: their group holds the whole expander, and hiding it would take the other
        // advanced fields away as well.
        if (GtkWidget *group = gtk_widget_get_ancestor(f.row, ADW_TYPE_PREFERENCES_GROUP))
            if (!gtk_widget_get_ancestor(f.row, ADW_TYPE_EXPANDER_ROW)) gtk_widget_set_visible(group, manual);
    }
}

void ipModeChosen(AdwComboRow *r, GParamSpec *, gpointer a) {
    auto &app = *static_cast<App *>(a);
    const char *section = static_cast<const char *>(g_object_get_data(G_OBJECT(r), "qx-section"));
    if (section) showAddressFields(app, section);
}

// For measuring the layout (QXNET_GTK_SIZES=FILE), as GTK measures it: a
// line per page (its minimum width, the height it needs at that width and at
// the window's), the window's content and the whole window (shadow
// included) at their minimum; then the window is shown again at that size.
void reportSizes(App &app) {
    const char *path = g_getenv("QXNET_GTK_SIZES");
    if (!path || !*path || !app.window) return;
    auto minWidth = [](GtkWidget *w) {
        int width = 0;
        gtk_widget_measure(w, GTK_ORIENTATION_HORIZONTAL, -1, &width, nullptr, nullptr, nullptr);
        return width;
    };
    auto minHeight = [](GtkWidget *w, int width) {
        int height = 0;
        gtk_widget_measure(w, GTK_ORIENTATION_VERTICAL, width, &height, nullptr, nullptr, nullptr);
        return height;
    };
    GtkWidget *content = adw_application_window_get_content(ADW_APPLICATION_WINDOW(app.window));
    int requestW = 0, requestH = 0;
    gtk_widget_get_size_request(GTK_WIDGET(app.window), &requestW, &requestH);
    int w = std::max(minWidth(content), requestW);
    int h = std::max(minHeight(content, w), requestH);
    if (FILE *out = std::fopen(path, "a")) {
        for (const char *name : {"printers", "settings"}) {
            GtkWidget *page = gtk_stack_get_child_by_name(app.stack, name);
            std::fprintf(out, "%s %dx%d %d\n", name, minWidth(page), minHeight(page, minWidth(page)),
                         minHeight(page, w));
        }
        std::fprintf(out, "window %dx%d\n", w, h);
        std::fprintf(out, "toplevel %dx%d\n", minWidth(GTK_WIDGET(app.window)),
                     minHeight(GTK_WIDGET(app.window), minWidth(GTK_WIDGET(app.window))));
        std::fclose(out);
    }
    // A mapped window keeps its size: shown again, it takes the new default.
    gtk_widget_set_visible(GTK_WIDGET(app.window), FALSE);
    gtk_window_set_default_size(app.window, w, std::max(h, minHeight(GTK_WIDGET(app.window), w)));
    gtk_window_present(app.window);
}

void clearSections(App &app) {
    GtkWidget *child;
    while ((child = gtk_widget_get_first_child(GTK_WIDGET(app.sections)))) gtk_stack_remove(app.sections, child);
    // The fields point to widgets that have just been removed, so they go in the same step. With
    // securityChoice null, syncSecurity does nothing until a new choice is built.
    app.fields.clear();
    app.securityChoice = nullptr;
}

void showSettings(App &app) {
    clearSections(app);
    const targetRec &t = *app.printer;
    GtkWidget *wirelessPage = nullptr;
    // Mnemonics are unique on the page: the header's and the action bar's are taken.
    std::string taken;
    // taken starts with the letters of Apply, Revert and the printer's commands, which stay in
    // sight whichever section is shown. Each section works on its own copy, since one section is
    // shown at a time and two may use the same letter.
    for (GtkWidget *w : app.settingsOnly) collectMnemonics(w, taken);
    collectMnemonics(app.printerActions, taken);
    for (auto sec : buildForm(t.nccParam)) {
        GtkWidget *page = adw_preferences_page_new();
        GtkWidget *group = nullptr, *advanced = nullptr, *securityGroup = nullptr;
        std::string groupName;
        bool first = true;
        // The Security choice is offered when at least one of its switches can be changed and
        // holds 0 or 1, which fieldRow also asks before it makes a switch.
        bool security = sec.section == qxcli::Section::Wireless &&
                        std::any_of(sec.fields.begin(), sec.fields.end(), [](const FormField &f) {
                            return isSecuritySwitch(f.name) && !f.readOnly && (f.value == "0" || f.value == "1");
                        });
        // The printer's own switches sit one expander away: the Security
        // choice plans them. They choose their mnemonics after the fields shown.
        if (security)
            for (auto &f : sec.fields)
                if (isSecuritySwitch(f.name)) f.basic = false;
        // The Security row's letter is reserved before assignMnemonics runs, since that row is not
        // one of the section's fields and would not be seen there.
        std::string pageTaken = taken;
        if (security) pageTaken += mnemonicLetter(kSecurityLabel());
        assignMnemonics(sec, pageTaken);
        for (const auto &f : sec.fields) {
            if (!f.basic) {
                if (!advanced) {
                    advanced = adw_expander_row_new();
                    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(advanced), _("Advanced"));
                    adw_expander_row_set_subtitle(ADW_EXPANDER_ROW(advanced), _("The printer's own fields, as it names them"));
                    setAccessible(advanced, format(_("%s: advanced settings"), sec.title.c_str()));
                }
                adw_expander_row_add_row(ADW_EXPANDER_ROW(advanced), addRow(app, f));
                continue;
            }
            // A change of group name starts a new box, so the fields of one group have to follow
            // each other; advanced fields between them do not break it up.
            if (!group || f.group != groupName || first) {
                first = false;
                groupName = f.group;
                group = adw_preferences_group_new();
                adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), groupName.c_str());
                adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(group));
                // Compared with the word from the library's text domain, qxnet, and not with the
                // program's own translation, which could differ.
                if (security && f.group == dgettext("qxnet", "Security")) securityGroup = group;
            }
            adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), addRow(app, f));
        }
        if (security) {
            // The choice heads the Security group, once the switches exist.
            GtkWidget *choice = securityRow(app);
            if (securityGroup) {
                adw_preferences_group_add(ADW_PREFERENCES_GROUP(securityGroup), choice);
                // First in the group: before the key rows.
                GtkWidget *list = gtk_widget_get_parent(choice);
                if (GTK_IS_LIST_BOX(list)) {
                    g_object_ref(choice);
                    gtk_list_box_remove(GTK_LIST_BOX(list), choice);
                    gtk_list_box_insert(GTK_LIST_BOX(list), choice, 0);
                    g_object_unref(choice);
                }
            } else {
                // Without a Security group on the page, as when its fields are all advanced, the
                // choice gets a group of its own.
                GtkWidget *sg = adw_preferences_group_new();
                adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(sg), dgettext("qxnet", "Security"));
                adw_preferences_group_add(ADW_PREFERENCES_GROUP(sg), choice);
                adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(sg));
            }
        }
        // fieldRow has already selected the reported method, so the handler runs for later changes
        // alone. The copied section name is freed with the row.
        if (FieldWidget *mode = findField(app, sec.name + ".ipmode"); mode && mode->kind == FieldWidget::Choice) {
            g_object_set_data_full(G_OBJECT(mode->widget), "qx-section", g_strdup(sec.name.c_str()), g_free);
            g_signal_connect(mode->widget, "notify::selected", G_CALLBACK(ipModeChosen), &app);
        }
        if (advanced) {
            GtkWidget *g = adw_preferences_group_new();
            adw_preferences_group_add(ADW_PREFERENCES_GROUP(g), advanced);
            adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(g));
        }
        // Runs once the rows are in their groups or in the expander: it looks for those parents to
        // decide what to hide.
        showAddressFields(app, sec.name);
        gtk_stack_add_titled(app.sections, page, sec.name.c_str(), sec.title.c_str());
        setAccessible(page, sec.title);
        if (sec.section == qxcli::Section::Wireless) wirelessPage = page;
    }
    if (wirelessPage) gtk_stack_set_visible_child(app.sections, wirelessPage);
    gtk_widget_set_visible(app.apButton, wirelessPage != nullptr);

    std::string info = printerModel(t) + " · " + app.printerLabel;
    // strnlen bounds the read, so a serial number that fills its array without a final zero is
    // still taken correctly.
    std::string serial = displayText(std::string_view(t.serialNumber, strnlen(t.serialNumber, sizeof t.serialNumber)));
    if (!serial.empty()) info += " · " + format(_("serial %s"), serial.c_str());
    // When the status could not be read, readSettings left it zeroed, so this bit is clear and no
    // signal is shown.
    if ((t.nccStatus.lEnable & kStatus_SigLvl) && wirelessPage)
        info += " · " + format(_("signal %d"), int(t.nccStatus.lSigLvl));
    gtk_label_set_text(app.printerInfo, info.c_str());
    // TRANSLATORS: the window's title on a printer's page; %s is its model.
    gtk_window_set_title(app.window, format(_("%s — Printer Setup"), printerModel(t).c_str()).c_str());
}

// Reads the printer's settings and accepted values on a worker thread, then
// shows them; `after` runs once they are shown.
void readSettings(App &app, const targetRec &target, const std::string &message, std::function<void()> after = {}) {
    // Shared by the worker and the completion. The worker fills its own copy of the target, so the
    // printer on screen stays unchanged if the reading fails.
    auto read = std::make_shared<Read>();
    read->target = std::make_unique<targetRec>(target);
    std::string label = printerLabel(target);
    // True on opening a printer from the list, false on reading back from its settings page; the
    // list is redrawn with the busy printer in the first case alone.
    bool fromList = gtk_stack_get_visible_child(app.stack) != app.settingsPage;
    if (fromList) {
        app.busyPrinter = label;
        showPrinters(app);
    }
    runJob(
        app.window, message,
        [read] {
            targetRec &t = *read->target;
            // One session for the three reads.
            NCCContext *ctx = nullptr;
            int32_t st = OpenLowerAndNCC(&ctx, &t, 0);
            if (st) return st;
            auto get = [ctx](uint32_t type, void *record) {
                uint32_t size = NCCGetParamSize(type);
                return NCC_GetNetworkInfo(ctx, type, record, &size);
            };
            // This status decides the job: if the settings cannot be read, neither the range nor
            // the status is asked for, and the session is still closed.
            st = get(kNCCInfoCurrentBasic, &t.nccParam);
            // Without its accepted values or its status the printer can still be set up.
            if (!st && get(kNCCInfoAvailBasic, &t.nccRange) != 0) std::memset(&t.nccRange, 0, sizeof t.nccRange);
            // Zeroing a record that could not be read keeps leftovers copied with the target from
            // passing as fresh values.
            if (!st && get(kNCCInfoBasicStatus, &t.nccStatus) != 0) std::memset(&t.nccStatus, 0, sizeof t.nccStatus);
            // Closed before the print service is asked, so a slow answer there does not keep the
            // printer's session open. The lookup stays on the worker because it can take seconds.
            CloseLowerAndNCC(ctx);
            if (!st && onNetwork(printerLabel(t)))
                read->queue = qx::queue::queueFor(printerLabel(t), {}, std::chrono::seconds(10));
            return st;
        },
        {},
        [&app, read, label, fromList, after = std::move(after)](int32_t st) {
            app.busyPrinter.clear();
            // Removed first and added again on a timeout or a lost connection: the label does not
            // pile up, and a printer that answers, or fails in another way, loses the mark.
            std::erase(app.unreachable, label);
            if (st == kStatusTimeout || st == kStatusDisconnected) app.unreachable.push_back(label);
            if (!st) {
                bool wireless = false;
                for (const auto &sec : buildForm(read->target->nccParam))
                    wireless |= sec.section == qxcli::Section::Wireless;
                app.wireless[label] = wireless;
            }
            if (fromList) showPrinters(app);
            // A failure returns before the form is touched, so the page, app.printer and
            // app.printerLabel stay as they were.
            if (st) return reportError(app, st, format(_("reading the settings of %s"), label.c_str()));
            app.printer = std::move(read->target);
            app.printerLabel = label;
            showSettings(app);
            showQueue(app, read->queue);
            gtk_stack_set_visible_child(app.stack, app.settingsPage);
            if (g_getenv("QXNET_GTK_SIZES")) {
                // Measured once the page has been laid out and drawn (its styles applied).
                auto measure = +[](GtkWidget *, GdkFrameClock *, gpointer a) -> gboolean {
                    // Two frames are let pass and the third measures: frames counts 1 and 2 and
                    // continues, then at 3 goes back to 0 for the next printer. Removing the
                    // callback makes it a single report.
                    static int frames = 0;
                    if (++frames < 3) return G_SOURCE_CONTINUE;
                    frames = 0;
                    reportSizes(*static_cast<App *>(a));
                    return G_SOURCE_REMOVE;
                };
                gtk_widget_add_tick_callback(GTK_WIDGET(app.window), measure, &app, nullptr);
            }
            gtk_widget_set_visible(app.backButton, TRUE);
            for (GtkWidget *w : app.listOnly) gtk_widget_set_visible(w, FALSE);
            for (GtkWidget *w : app.settingsOnly) gtk_widget_set_visible(w, TRUE);
            // Comes last, so that a status line it sets describes the page now on screen.
            if (after) after();
        });
}

void apply(App &app) {
    std::vector<Edit> edits;
    for (auto &f : app.fields) {
        // A mark from an earlier attempt is cleared, also on rows that are skipped or now correct.
        gtk_widget_remove_css_class(f.widget, "error");
        // A hidden row does not apply (a key of another security, an address
        // while the method is automatic): what it holds is not sent.
        if (f.row && !gtk_widget_get_visible(f.row)) continue;
        // The visibility test reads the row's own flag: a row on another section's page or under a
        // folded Advanced expander still counts as visible, and its edit is taken.
        if (f.kind != FieldWidget::Fixed && fieldText(f) != f.field.value) edits.emplace_back(f.field.name, fieldText(f));
    }
    if (edits.empty()) return setStatus(app, _("Nothing changed."));
    EditPlan plan = planEdits(app.printer->nccParam, edits);
    if (!plan.errors.empty()) {
        // Marked on the fields, the reasons on the status line.
        std::string text;
        GtkWidget *firstBad = nullptr;
        // A single error stops the whole request. Marks go to the fields found, the first of them
        // gets the focus, and an error with no field on the form is reported under its raw name.
        for (const auto &[name, err] : plan.errors) {
            FieldWidget *f = findField(app, name);
            if (f) {
                gtk_widget_add_css_class(f->widget, "error");
                if (!firstBad) firstBad = f->widget;
            }
            text += (text.empty() ? "" : " ") + (f ? f->field.title : name) + ": " + err + ".";
        }
        if (firstBad) gtk_widget_grab_focus(firstBad);
        setStatus(app, text);
        return toast(app, _("Some values cannot be used"));
    }
    if (!plan.send) return setStatus(app, _("Nothing to send: the printer already has these settings."));
    // The job's functions hold shared pointers to the wanted record and to a copy of the target,
    // so the worker keeps its data even if app.printer is replaced.
    auto wanted = std::shared_ptr<nccParam>(std::move(plan.wanted));
    auto target = std::make_shared<targetRec>(*app.printer);
    auto titled = [&app](const std::vector<std::string> &names) {
        std::string text;
        for (const auto &n : names) {
            FieldWidget *f = findField(app, n);
            text += (text.empty() ? "" : ", ") + (f ? f->field.title : n);
        }
        return text;
    };
    // What the user changed and the request carries, and what it carries
    // besides (the printer takes some fields only together).
    std::vector<std::string> changed, along;
    // If the user edited wireless.ch and plan.sent holds wireless.ch and wireless.auth, the first
    // goes to changed and the second to along.
    for (const auto &n : plan.sent)
        (std::any_of(edits.begin(), edits.end(), [&n](const Edit &e) { return e.first == n; }) ? changed : along)
            .push_back(n);
    std::string label = app.printerLabel;
    // The text is built before the job because the titles come from app.fields, which the reading
    // back clears and builds anew.
    std::string text = format(_("Sent to %s: %s."), label.c_str(), titled(changed).c_str());
    if (!along.empty()) text += " " + format(_("Sent with them, unchanged: %s."), titled(along).c_str());
    if (!plan.notSent.empty())
        text += " " + format(_("Not sent (needs a companion setting): %s."), titled(plan.notSent).c_str());
    runJob(
        app.window, format(_("Sending the settings to %s"), label.c_str()),
        [target, wanted] { return SetNCCParameter(target.get(), wanted.get(), kNCCInfoCurrentBasic); }, {},
        [&app, target, label, text](int32_t st) {
            if (st) return reportError(app, st, format(_("sending the settings to %s"), label.c_str()));
            // The form is rebuilt from what the printer reports, so the rows show the values it
            // holds after the request. The status text follows that reading.
            readSettings(app, *target, _("Reading the settings back"), [&app, text] { setStatus(app, text); });
        });
}

void revert(App &app) {
    if (!app.printer) return;
    // No request is made: the form is built again from the last record read, which also drops the
    // error marks.
    showSettings(app);
    setStatus(app, _("Changes discarded."));
}

void switchLAN(App &app) {
    const nccRange &r = app.printer->nccRange;
    int64_t current = app.printer->nccParam.dataMISC.lEnableLAN;
    // Negative entries are skipped; if nothing is left, the settings 0 to 3 are offered.
    std::vector<std::string> values;
    for (int8_t v : r.EnableLAN)
        if (v >= 0) values.push_back(std::to_string(v));
    if (values.empty())
        for (int v = 0; v < 4; ++v) values.push_back(std::to_string(v));
    Dialog d = makeDialog(app.window, _("Switch LAN interface"));
    GtkWidget *text = gtk_label_new(format(_("The printer uses one LAN interface at a time. It now uses setting %lld. "
                                             "Choose the setting to switch to; the printer restarts its network and "
                                             "this takes a few seconds."),
                                           static_cast<long long>(current))
                                        .c_str());
    gtk_label_set_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(text), 50);
    gtk_label_set_xalign(GTK_LABEL(text), 0);
    // items borrows its characters from values and needs the final null, so values has to stay
    // unchanged until the drop-down is built.
    std::vector<const char *> items;
    for (const auto &v : values) items.push_back(v.c_str());
    items.push_back(nullptr);
    GtkWidget *choice = gtk_drop_down_new_from_strings(items.data());
    for (guint i = 0; i < values.size(); ++i)
        if (values[i] == std::to_string(current)) gtk_drop_down_set_selected(GTK_DROP_DOWN(choice), i);
    setAccessible(choice, _("LAN interface setting"));
    gtk_box_append(d.content, text);
    gtk_box_append(d.content, choice);
    GtkButton *cancel = addDialogButton(d, _("_Cancel"));
    GtkButton *ok = addDialogButton(d, _("_Switch"), true);
    g_signal_connect_swapped(cancel, "clicked", G_CALLBACK(gtk_window_destroy), d.window);
    g_object_set_data(G_OBJECT(ok), "qx-choice", choice);
    g_object_set_data(G_OBJECT(ok), "qx-window", d.window);
    g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkButton *b, gpointer a) {
                         auto &app = *static_cast<App *>(a);
                         auto *choice = GTK_DROP_DOWN(g_object_get_data(G_OBJECT(b), "qx-choice"));
                         auto *item = GTK_STRING_OBJECT(gtk_drop_down_get_selected_item(choice));
                         // Read before the window is destroyed in the next step, since the item
                         // belongs to the dialog.
                         int64_t value = item ? std::atoll(gtk_string_object_get_string(item)) : 0;
                         gtk_window_destroy(GTK_WINDOW(g_object_get_data(G_OBJECT(b), "qx-window")));
                         auto target = std::make_shared<targetRec>(*app.printer);
                         std::string label = app.printerLabel;
                         runJob(
                             app.window, format(_("Switching the LAN interface of %s"), label.c_str()),
                             [target, value] { return SetEnableLAN(target.get(), value); }, {},
                             [&app, target, label, value](int32_t st) {
                                 if (st)
                                     return reportError(app, st,
                                                        format(_("switching the LAN interface of %s"), label.c_str()));
                                 readSettings(app, *target, _("Reading the settings back"), [&app, value] {
                                     setStatus(app, format(_("The printer now uses LAN setting %lld."),
                                                           static_cast<long long>(value)));
                                 });
                             });
                     }),
                     &app);
    gtk_window_present(d.window);
}

void reset(App &app) {
    std::string label = app.printerLabel;
    askChoice(app.window, format(_("Reset the network settings of %s?"), label.c_str()),
              _("Reset Settings puts the printer's network settings back to their factory values; Reset Firmware also "
                "restarts its network firmware. The printer may get another address afterwards."),
              {_("_Cancel"), _("Reset _Firmware"), _("_Reset Settings")},
              [&app, label](int answer) {
                  // Answers count the buttons from 0: 1 is Reset Firmware and 2 is Reset Settings.
                  // Other answers, cancelling included, send nothing.
                  if (answer != 1 && answer != 2) return;
                  bool firmware = answer == 1;
                  auto target = std::make_shared<targetRec>(*app.printer);
                  runJob(
                      app.window, format(_("Resetting %s"), label.c_str()),
                      [target, firmware] { return InitNIC(target.get(), firmware); }, {},
                      [&app, target, label, firmware](int32_t st) {
                          if (st) return reportError(app, st, format(_("resetting %s"), label.c_str()));
                          readSettings(app, *target, _("Reading the settings back"), [&app, label, firmware] {
                              setStatus(app, format(firmware ? _("%s: network firmware reset to factory values.")
                                                             : _("%s: network settings reset to factory values."),
                                                    label.c_str()));
                          });
                      });
              },
              0, {1, 2});  // Return cancels: a reset is not undone
}

void addQueue(App &app) {
    if (!app.printer || !onNetwork(app.printerLabel)) return;
    const targetRec &t = *app.printer;
    std::string serial = displayText(std::string_view(t.serialNumber, strnlen(t.serialNumber, sizeof t.serialNumber)));
    std::string label = app.printerLabel;
    addToPrinters(app, app.window, label, printerModel(t), serial, [&app, label](const qx::queue::Result &r) {
        // By the time the job ends another printer may be on the page, so the queue line changes
        // just when the label still matches. A failed or cancelled attempt leaves the line as it
        // was.
        if (r.ok() && app.printerLabel == label) showQueue(app, r);
    });
}

GtkWidget *actionButton(const std::string &label, const std::string &tooltip, void (*fn)(App &), App &app) {
    GtkWidget *b = makeButton(label);
    gtk_widget_set_tooltip_text(b, tooltip.c_str());
    // The function is kept on the button, since the signal's one data pointer already carries app;
    // a single handler then serves the printer's commands.
    g_object_set_data(G_OBJECT(b), "qx-fn", reinterpret_cast<gpointer>(fn));
    g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton *b, gpointer a) {
                         auto fn = reinterpret_cast<void (*)(App &)>(g_object_get_data(G_OBJECT(b), "qx-fn"));
                         fn(*static_cast<App *>(a));
                     }),
                     &app);
    return b;
}

}  // namespace

void syncSecurity(App &app) {
    if (!app.securityChoice) return;
    // The mixed mode is tested first because WPA and WPA2 are on with it: with the three switches
    // on, mixon gives 4, where testing wpa2on first would give 3. With no switch on the result is
    // 0, None.
    guint i = switchOn(app, "wireless.mixon")    ? 4
              : switchOn(app, "wireless.wpa2on") ? 3
              : switchOn(app, "wireless.wpaon")  ? 2
              : switchOn(app, "wireless.wepon")  ? 1
                                                 : 0;
    // The flag makes securityChosen return at once, so this selection is not written back to the
    // switches it was read from. That is why showKeyFields has to be called here as well.
    g_object_set_data(G_OBJECT(app.securityChoice), "qx-syncing", GINT_TO_POINTER(1));
    adw_combo_row_set_selected(ADW_COMBO_ROW(app.securityChoice), i);
    g_object_set_data(G_OBJECT(app.securityChoice), "qx-syncing", nullptr);
    showKeyFields(app, kSecurity[i]);
}

// Searches by exact name. The pointer leads into app.fields and must not be kept across
// clearSections, which empties that list. Null means that the form has no such field.
FieldWidget *findField(App &app, const std::string &name) {
    for (auto &f : app.fields)
        if (f.field.name == name) return &f;
    return nullptr;
}

// Setting a widget emits its change signals as a user's action would, so choosing another IP
// method here also shows or hides the address rows. A text that is not among the choices leaves
// the selection alone, and a fixed field ignores the call.
void setFieldText(FieldWidget &f, const std::string &text) {
    switch (f.kind) {
    case FieldWidget::Entry: gtk_editable_set_text(GTK_EDITABLE(f.widget), text.c_str()); break;
    case FieldWidget::Switch: gtk_switch_set_active(GTK_SWITCH(f.widget), text != "0"); break;
    case FieldWidget::Choice: {
        for (guint i = 0; i < f.choices.size(); ++i)
            if (text == f.choices[i]) adw_combo_row_set_selected(ADW_COMBO_ROW(f.widget), i);
        break;
    }
    case FieldWidget::Fixed: break;
    }
}

void addToPrinters(App &app, GtkWindow *parent, const std::string &address, const std::string &model,
                   const std::string &serial, std::function<void(const qx::queue::Result &)> done) {
    // The outcome travels in result rather than in the job's status, since the library's message
    // and the queue's name are needed too.
    auto result = std::make_shared<qx::queue::Result>();
    qx::queue::AddOptions options;
    // The placeholder for a printer without a model is not a model name, so it is left out of the
    // options.
    if (model != _("(unknown model)")) options.model = model;
    options.serial = serial;
    runJob(
        parent, format(_("Adding %s to the printers"), address.c_str()),
        [address, options, result] {
            *result = qx::queue::add(address, options);
            // Zero even when adding failed: the completion reads result for that, and looks at st
            // just for cancelling.
            return int32_t(0);
        },
        {},
        [&app, result, done = std::move(done)](int32_t st) {
            if (st == kStatusCanceled) result->status = qx::queue::Status::Canceled;
            if (result->status == qx::queue::Status::Canceled) {
                setStatus(app, _("Adding the printer was cancelled; no print queue was made."));
            } else if (!result->ok()) {
                // The library's line says what is missing and what to do.
                setStatus(app, result->message);
                toast(app, _("The printer could not be added"));
            } else {
                std::string shown = displayText(result->queue.name);
                setStatus(app, format(result->existed ? _("The printer already has the print queue %s.")
                                                      : _("Print queue %s added: you can print to the printer now."),
                                      shown.c_str()));
                toast(app, format(_("Added to Printers as %s"), shown.c_str()));
            }
            // Called after a failure or a cancelled attempt too, so the caller has to test the
            // result.
            if (done) done(*result);
        });
}

void openPrinter(App &app, const targetRec &target) {
    readSettings(app, target, format(_("Reading the settings of %s"), printerLabel(target).c_str()),
                 [&app] { setStatus(app, _("Change the settings and press Apply; only what you change is sent.")); });
}

void applySettings(App &app) {
    if (app.printer) apply(app);
}

void revertSettings(App &app) { revert(app); }

GtkWidget *buildSettingsPage(App &app) {
    GtkWidget *page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    app.printerInfo = GTK_LABEL(gtk_label_new(""));
    gtk_label_set_xalign(app.printerInfo, 0.5);
    gtk_label_set_wrap(app.printerInfo, TRUE);
    gtk_widget_add_css_class(GTK_WIDGET(app.printerInfo), "title-4");
    gtk_widget_set_margin_top(GTK_WIDGET(app.printerInfo), 12);
    gtk_widget_set_margin_start(GTK_WIDGET(app.printerInfo), 12);
    gtk_widget_set_margin_end(GTK_WIDGET(app.printerInfo), 12);
    gtk_box_append(GTK_BOX(page), GTK_WIDGET(app.printerInfo));
    app.queueStatus = GTK_LABEL(gtk_label_new(""));
    gtk_widget_add_css_class(GTK_WIDGET(app.queueStatus), "dim-label");
    gtk_widget_set_visible(GTK_WIDGET(app.queueStatus), FALSE);
    gtk_box_append(GTK_BOX(page), GTK_WIDGET(app.queueStatus));

    // The sections as a row of toggle buttons (a drop-down in a narrow
    // window) over their pages; each page scrolls and keeps its rows to a
    // readable width.
    app.sections = GTK_STACK(gtk_stack_new());
    gtk_widget_set_vexpand(GTK_WIDGET(app.sections), TRUE);
    // At the window's minimum a group's heading and two rows stay in sight.
    gtk_widget_set_size_request(GTK_WIDGET(app.sections), -1, 130);
    setAccessible(GTK_WIDGET(app.sections), _("Settings"));
    keepFocusReachable(app.sections);
    GtkWidget *switcher = gtk_stack_switcher_new();
    gtk_stack_switcher_set_stack(GTK_STACK_SWITCHER(switcher), app.sections);
    gtk_widget_set_halign(switcher, GTK_ALIGN_CENTER);
    // Each tab as wide as its name (style.css): at the theme's equal widths
    // the row needs more than the default window's width.
    gtk_box_layout_set_homogeneous(GTK_BOX_LAYOUT(gtk_widget_get_layout_manager(switcher)), FALSE);
    gtk_widget_add_css_class(switcher, "sections");
    setAccessible(switcher, _("Sections"));
    // Where the row of sections does not fit, a drop-down of them takes its
    // place (as the header's view switcher gives way to a title): every
    // section's name stays whole.
    GtkSelectionModel *pages = gtk_stack_get_pages(app.sections);
    GtkWidget *choice =
        gtk_drop_down_new(G_LIST_MODEL(pages), gtk_property_expression_new(GTK_TYPE_STACK_PAGE, nullptr, "title"));
    gtk_widget_set_halign(choice, GTK_ALIGN_CENTER);
    setAccessible(choice, _("Section"));
    // The drop-down and the stack follow each other, whichever is used. Both handlers act just
    // when the other side differs, which keeps the two signals from setting each other off without
    // end.
    g_signal_connect(choice, "notify::selected", G_CALLBACK(+[](GtkDropDown *d, GParamSpec *, gpointer s) {
                         auto *page = GTK_STACK_PAGE(gtk_drop_down_get_selected_item(d));
                         if (page && gtk_stack_page_get_child(page) != gtk_stack_get_visible_child(GTK_STACK(s)))
                             gtk_stack_set_visible_child(GTK_STACK(s), gtk_stack_page_get_child(page));
                     }),
                     app.sections);
    g_signal_connect(app.sections, "notify::visible-child", G_CALLBACK(+[](GtkStack *s, GParamSpec *, gpointer d) {
                         GListModel *model = gtk_drop_down_get_model(GTK_DROP_DOWN(d));
                         GtkWidget *shown = gtk_stack_get_visible_child(s);
                         for (guint i = 0, n = g_list_model_get_n_items(model); i < n; ++i) {
                             auto *page = GTK_STACK_PAGE(g_list_model_get_item(model, i));
                             bool match = gtk_stack_page_get_child(page) == shown;
                             g_object_unref(page);
                             if (match && gtk_drop_down_get_selected(GTK_DROP_DOWN(d)) != i)
                                 gtk_drop_down_set_selected(GTK_DROP_DOWN(d), i);
                             if (match) break;
                         }
                     }),
                     choice);
    GtkWidget *squeezer = adw_squeezer_new();
    adw_squeezer_set_homogeneous(ADW_SQUEEZER(squeezer), FALSE);
    // With the natural policy the change comes as soon as the tabs would get less than their
    // natural width, before a name is cut.
    adw_squeezer_set_switch_threshold_policy(ADW_SQUEEZER(squeezer), ADW_FOLD_THRESHOLD_POLICY_NATURAL);
    adw_squeezer_set_transition_type(ADW_SQUEEZER(squeezer), ADW_SQUEEZER_TRANSITION_TYPE_NONE);
    // The squeezer shows the first child that fits, so the switcher has to be added before the
    // drop-down.
    adw_squeezer_add(ADW_SQUEEZER(squeezer), switcher);
    adw_squeezer_add(ADW_SQUEEZER(squeezer), choice);
    gtk_widget_set_margin_start(squeezer, 12);
    gtk_widget_set_margin_end(squeezer, 12);
    gtk_box_append(GTK_BOX(page), squeezer);
    gtk_box_append(GTK_BOX(page), GTK_WIDGET(app.sections));

    // The printer's commands.
    // A bar of its own rather than GtkActionBar, whose revealer gives the
    // wrapped buttons the height of one line only.
    GtkWidget *bar = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    app.printerActions = bar;
    app.apButton = actionButton(_("Search Access _Points…"), _("Ask the printer which wireless networks it sees"),
                                searchAccessPoints, app);
    app.lanButton = actionButton(_("Switch _LAN…"), _("Choose which LAN interface the printer uses"), switchLAN, app);
    GtkWidget *resetButton =
        actionButton(_("Rese_t…"), _("Reset the printer's network settings to factory values"), reset, app);
    gtk_widget_add_css_class(resetButton, "destructive-action");
    app.queueButton = actionButton(_("Add to P_rinters"), _("Make a print queue for the printer, to print to it"),
                                   addQueue, app);
    gtk_widget_set_visible(app.queueButton, FALSE);
    // In a narrow window the buttons take two lines or more instead of
    // widening it.
    GtkWidget *flow = gtk_flow_box_new();
    gtk_flow_box_set_selection_mode(GTK_FLOW_BOX(flow), GTK_SELECTION_NONE);
    gtk_flow_box_set_homogeneous(GTK_FLOW_BOX(flow), FALSE);
    gtk_flow_box_set_max_children_per_line(GTK_FLOW_BOX(flow), 4);
    gtk_flow_box_set_column_spacing(GTK_FLOW_BOX(flow), 6);
    gtk_flow_box_set_row_spacing(GTK_FLOW_BOX(flow), 6);
    gtk_widget_set_hexpand(flow, TRUE);
    for (GtkWidget *b : {app.apButton, app.lanButton, app.queueButton, resetButton}) {
        gtk_flow_box_append(GTK_FLOW_BOX(flow), b);
        GtkWidget *child = gtk_widget_get_parent(b);
        gtk_widget_set_focusable(child, FALSE);  // the button takes the focus, not its place
        // A hidden button leaves no gap.
        g_object_bind_property(b, "visible", child, "visible", G_BINDING_SYNC_CREATE);
    }
    gtk_widget_set_margin_start(flow, 6);
    gtk_widget_set_margin_end(flow, 6);
    gtk_widget_set_margin_top(flow, 6);
    gtk_widget_set_margin_bottom(flow, 6);
    gtk_box_append(GTK_BOX(bar), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    gtk_box_append(GTK_BOX(bar), flow);
    gtk_box_append(GTK_BOX(page), bar);
    // readSettings compares this with the page in view to tell an opening from a reading back.
    app.settingsPage = page;
    return page;
}

}  // namespace qxgtk
