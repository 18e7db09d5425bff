// A printer's settings: a page per section of the settings record, the
// fields the printer reported (the rarely changed ones under "Advanced"),
// and the printer's commands (apply, access points, LAN switch, reset).
#include "app.h"
#include "dialogs.h"

#include <qxnet/ncc.h>
#include <qxnet/status.h>

#include <cstring>
#include <memory>

namespace qxgtk {

namespace {

// Reads one printer's settings, shows them as widgets and sends back what the user changed.
// readSettings works on a private copy and, on success, makes it app.printer; showSettings then
// rebuilds the widgets and app.fields from it. apply compares the widgets with the values they
// were built from and lets planEdits decide what goes out. Sending, switching the LAN and
// resetting share one pattern: copy the target, run a job, then read the settings back, so the
// page shows what the printer reports. The page becomes visible only after a first successful
// read, so its commands can count on app.printer.
struct Read {
    std::unique_ptr<targetRec> target;
};

// Gives the widget's content in the same text form as FormField::value, so that apply can find
// changes by comparing strings: a switch that is on yields "1".
std::string fieldText(const FieldWidget &f) {
    switch (f.kind) {
    case FieldWidget::Entry: return gtk_editable_get_text(GTK_EDITABLE(f.widget));
    case FieldWidget::Switch: return gtk_switch_get_active(GTK_SWITCH(f.widget)) ? "1" : "0";
    case FieldWidget::Choice: {
        auto *item = GTK_STRING_OBJECT(gtk_drop_down_get_selected_item(GTK_DROP_DOWN(f.widget)));
        // Without a selected item the original value is returned, which apply treats as unchanged.
        return item ? gtk_string_object_get_string(item) : f.field.value;
    }
    case FieldWidget::Fixed: break;
    }
    return f.field.value;
}

// The first matching case wins: read-only, flag, keyword, and a text entry for the rest. `kind`
// records the choice, because fieldText and setFieldText cast the widget by it.
GtkWidget *fieldWidget(const FormField &f, FieldWidget::Kind &kind) {
    const std::string &accessibleName = f.title;
    if (f.readOnly) {
        kind = FieldWidget::Fixed;
        GtkWidget *l = gtk_label_new(f.value.empty() ? "—" : f.value.c_str());
        gtk_label_set_xalign(GTK_LABEL(l), 0);
        gtk_label_set_selectable(GTK_LABEL(l), TRUE);
        gtk_label_set_wrap(GTK_LABEL(l), TRUE);
        setAccessible(l, accessibleName + ": " + f.value, f.name);
        return l;
    }
    // A flag with another value goes on to the text entry. A switch could only give back "0" or
    // "1", so a reported "2" would look like an edit the user did not make.
    if (f.kind == "flag" && (f.value == "0" || f.value == "1")) {
        kind = FieldWidget::Switch;
        GtkWidget *s = gtk_switch_new();
        gtk_switch_set_active(GTK_SWITCH(s), f.value != "0");
        gtk_widget_set_halign(s, GTK_ALIGN_START);
        setAccessible(s, accessibleName, f.name);
        return s;
    }
    if (f.kind == "keyword" && !f.keywords.empty()) {
        kind = FieldWidget::Choice;
        std::vector<const char *> items;
        bool known = false;
        for (const auto &k : f.keywords) known |= k == f.value;
        // Placed first, so it can be selected below. With keywords a and b and the value 7 the
        // list is 7, a, b; without the extra item the first keyword would be shown and apply would
        // take it for an edit.
        if (!known) items.push_back(f.value.c_str());  // a code the tables do not name
        for (const auto &k : f.keywords) items.push_back(k.c_str());
        items.push_back(nullptr);
        GtkWidget *d = gtk_drop_down_new_from_strings(items.data());
        for (guint i = 0; items[i]; ++i)
            if (f.value == items[i]) gtk_drop_down_set_selected(GTK_DROP_DOWN(d), i);
        gtk_widget_set_halign(d, GTK_ALIGN_START);
        setAccessible(d, accessibleName, f.name);
        return d;
    }
    kind = FieldWidget::Entry;
    // A key stays masked, also to assistive technologies, until the user asks to see it.
    GtkWidget *e = f.secret ? gtk_password_entry_new() : gtk_entry_new();
    gtk_editable_set_text(GTK_EDITABLE(e), f.value.c_str());
    gtk_widget_set_hexpand(e, TRUE);
    setAccessible(e, accessibleName, f.name);
    return e;
}

// The toggle that shows a masked key.
GtkWidget *showToggle(GtkWidget *entry, const std::string &title) {
    GtkWidget *t = gtk_toggle_button_new();
    gtk_button_set_icon_name(GTK_BUTTON(t), "view-reveal-symbolic");
    gtk_widget_set_tooltip_text(t, "Show or hide the key");
    setAccessible(t, "Show " + title);
    g_signal_connect(t, "toggled", G_CALLBACK(+[](GtkToggleButton *b, gpointer e) {
                         bool shown = gtk_toggle_button_get_active(b);
                         // GtkPasswordEntry has no visibility setter of its own; the GtkText it
                         // delegates to has.
                         gtk_text_set_visibility(GTK_TEXT(gtk_editable_get_delegate(GTK_EDITABLE(e))), shown);
                         gtk_button_set_icon_name(GTK_BUTTON(b), shown ? "view-conceal-symbolic" : "view-reveal-symbolic");
                     }),
                     entry);
    return t;
}

GtkWidget *fieldGrid() {
    GtkWidget *g = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(g), 8);
    gtk_grid_set_column_spacing(GTK_GRID(g), 12);
    return g;
}

void addRow(App &app, GtkGrid *grid, int row, const FormField &f) {
    GtkWidget *label = gtk_label_new(f.title.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 1);
    gtk_widget_add_css_class(label, "dim-label");
    FieldWidget::Kind kind;
    GtkWidget *w = fieldWidget(f, kind);
    gtk_grid_attach(grid, label, 0, row, 1, 1);
    // A secret that is read-only was made a label, which has no text delegate for the toggle to
    // work on.
    if (f.secret && kind == FieldWidget::Entry) {
        GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_box_append(GTK_BOX(box), w);
        gtk_box_append(GTK_BOX(box), showToggle(w, f.title));
        gtk_grid_attach(grid, box, 1, row, 1, 1);
    } else {
        gtk_grid_attach(grid, w, 1, row, 1, 1);
    }
    // The widget itself is stored, not the box around it, since fieldText casts it. The field is
    // copied because the form it comes from lives only as long as the loop in showSettings.
    app.fields.push_back({f, kind, w});
}

// app.fields points to widgets in these pages, so both are emptied together.
void clearSections(App &app) {
    GtkWidget *child;
    while ((child = gtk_widget_get_first_child(GTK_WIDGET(app.sections)))) gtk_stack_remove(app.sections, child);
    app.fields.clear();
}

// Rebuilds the page from app.printer, which must be set. Text typed but not applied is lost, which
// is what revert relies on; pointers from findField end here too.
void showSettings(App &app) {
    clearSections(app);
    const targetRec &t = *app.printer;
    GtkWidget *wirelessPage = nullptr;
    for (const auto &sec : buildForm(t.nccParam)) {
        GtkWidget *box = paddedBox(GTK_ORIENTATION_VERTICAL, 12, 12, 12, 12);
        GtkWidget *basic = fieldGrid(), *advanced = fieldGrid();
        // Next free row in the two grids. Headings take a row too: two groups of two fields give
        // headings in rows 0 and 3 and fields in rows 1, 2, 4 and 5.
        int nb = 0, na = 0;
        std::string group;
        for (const auto &f : sec.fields) {
            if (!f.basic) {
                addRow(app, GTK_GRID(advanced), na++, f);
                continue;
            }
            // Relies on the fields arriving grouped: a group that came back later would get a
            // second heading. Fields with an empty group at the start get none.
            if (f.group != group) {
                group = f.group;
                GtkWidget *h = gtk_label_new(group.c_str());
                gtk_widget_add_css_class(h, "heading");
                gtk_label_set_xalign(GTK_LABEL(h), 0);
                if (nb) gtk_widget_set_margin_top(h, 10);
                gtk_grid_attach(GTK_GRID(basic), h, 0, nb++, 2, 1);
            }
            addRow(app, GTK_GRID(basic), nb++, f);
        }
        gtk_box_append(GTK_BOX(box), basic);
        if (na) {
            GtkWidget *exp = gtk_expander_new("Advanced");
            setAccessible(exp, sec.title + ": advanced settings");
            gtk_widget_set_margin_start(advanced, 12);
            gtk_widget_set_margin_top(advanced, 8);
            gtk_expander_set_child(GTK_EXPANDER(exp), advanced);
            gtk_box_append(GTK_BOX(box), exp);
        }
        GtkWidget *scroll = gtk_scrolled_window_new();
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroll), box);
        gtk_stack_add_titled(app.sections, scroll, sec.name.c_str(), sec.title.c_str());
        setAccessible(GTK_WIDGET(scroll), sec.title);
        if (sec.section == qxcli::Section::Wireless) wirelessPage = scroll;
    }
    if (wirelessPage) gtk_stack_set_visible_child(app.sections, wirelessPage);
    gtk_widget_set_visible(app.apButton, wirelessPage != nullptr);

    std::string info = printerModel(t) + " · " + app.printerLabel;
    std::string serial = displayText(std::string_view(t.serialNumber, strnlen(t.serialNumber, sizeof t.serialNumber)));
    if (!serial.empty()) info += " · serial " + serial;
    // readSettings clears nccStatus when the status cannot be read, so the bit is then off and no
    // level is shown.
    if ((t.nccStatus.lEnable & kStatus_SigLvl) && wirelessPage)
        info += " · signal " + std::to_string(t.nccStatus.lSigLvl);
    gtk_label_set_text(app.printerInfo, info.c_str());
    gtk_window_set_title(app.window, (printerModel(t) + " — Printer Setup").c_str());
}

// Reads the printer's settings and accepted values on a worker thread, then
// shows them; `after` runs once they are shown.
void readSettings(App &app, const targetRec &target, const std::string &message, std::function<void()> after = {}) {
    auto read = std::make_shared<Read>();
    // The worker writes into this copy. `target` may refer to a record in app.printers, and
    // app.printer has to stay as it is until the read has succeeded.
    read->target = std::make_unique<targetRec>(target);
    std::string label = printerLabel(target);
    runJob(
        app.window, message,
        [read] {
            targetRec &t = *read->target;
            // One session for the three reads.
            NCCContext *ctx = nullptr;
            int32_t st = OpenLowerAndNCC(&ctx, &t, 0);
            // Nothing was opened, so CloseLowerAndNCC is left out on this path only.
            if (st) return st;
            auto get = [ctx](uint32_t type, void *record) {
                // The size comes from `type`, so `record` must be the structure that belongs to
                // that type. The call takes the size by address, hence the variable.
                uint32_t size = NCCGetParamSize(type);
                return NCC_GetNetworkInfo(ctx, type, record, &size);
            };
            // Only this read decides the result. If it fails, the next two are skipped but the
            // session is still closed.
            st = get(kNCCInfoCurrentBasic, &t.nccParam);
            // Without its accepted values or its status the printer can still be set up.
            if (!st && get(kNCCInfoAvailBasic, &t.nccRange) != 0) std::memset(&t.nccRange, 0, sizeof t.nccRange);
            if (!st && get(kNCCInfoBasicStatus, &t.nccStatus) != 0) std::memset(&t.nccStatus, 0, sizeof t.nccStatus);
            CloseLowerAndNCC(ctx);
            return st;
        },
        {},
        [&app, read, label, after = std::move(after)](int32_t st) {
            if (st) return reportError(app, st, "reading the settings of " + label);
            app.printer = std::move(read->target);
            app.printerLabel = label;
            showSettings(app);
            gtk_stack_set_visible_child(app.stack, app.settingsPage);
            gtk_widget_set_visible(app.backButton, TRUE);
            // Runs last so that its status text is the one left standing. An empty std::function
            // must not be called; it would throw.
            if (after) after();
        });
}

void apply(App &app) {
    std::vector<Edit> edits;
    for (auto &f : app.fields) {
        gtk_widget_remove_css_class(f.widget, "error");
        // The comparison is with the value the widget was built from: an edit typed and then taken
        // back is not collected.
        if (f.kind != FieldWidget::Fixed && fieldText(f) != f.field.value) edits.emplace_back(f.field.name, fieldText(f));
    }
    if (edits.empty()) return setStatus(app, "Nothing changed.");
    EditPlan plan = planEdits(app.printer->nccParam, edits);
    if (!plan.errors.empty()) {
        std::string text;
        for (const auto &[name, err] : plan.errors) {
            FieldWidget *f = findField(app, name);
            if (f) gtk_widget_add_css_class(f->widget, "error");
            text += (text.empty() ? "" : "\n") + (f ? f->field.title : name) + ": " + err;
        }
        return showMessage(app.window, "Some values cannot be used", text);
    }
    if (!plan.send) return setStatus(app, "Nothing to send: the printer already has these settings.");
    // Changed to a shared_ptr so that the lambda capturing it can be copied; a captured unique_ptr
    // would rule that out.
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
    // The titles are looked up now, while app.fields still holds the fields that were edited; the
    // read-back rebuilds it.
    std::string label = app.printerLabel, sent = titled(plan.sent), notSent = titled(plan.notSent);
    runJob(
        app.window, "Sending the settings to " + label,
        [target, wanted] { return SetNCCParameter(target.get(), wanted.get(), kNCCInfoCurrentBasic); }, {},
        [&app, target, label, sent, notSent](int32_t st) {
            if (st) return reportError(app, st, "sending the settings to " + label);
            std::string text = "Sent to " + label + ": " + sent + ".";
            if (!notSent.empty()) text += " Not sent (needs a companion setting): " + notSent + ".";
            // The text appears only after a good read-back. If reading fails, that error is shown
            // instead, although the settings were sent.
            readSettings(app, *target, "Reading the settings back", [&app, text] { setStatus(app, text); });
        });
}

// Uses the record from the last read and does not contact the printer.
void revert(App &app) {
    if (!app.printer) return;
    showSettings(app);
    setStatus(app, "Changes discarded.");
}

void switchLAN(App &app) {
    const nccRange &r = app.printer->nccRange;
    int64_t current = app.printer->nccParam.dataMISC.lEnableLAN;
    std::vector<std::string> values;
    // Negative entries are left out: 0, 2, -1 offers the settings 0 and 2. If none remains, 0 to 3
    // are offered.
    for (int8_t v : r.EnableLAN)
        if (v >= 0) values.push_back(std::to_string(v));
    if (values.empty())
        for (int v = 0; v < 4; ++v) values.push_back(std::to_string(v));
    Dialog d = makeDialog(app.window, "Switch LAN interface");
    GtkWidget *text = gtk_label_new(("The printer uses one LAN interface at a time. It now uses setting " +
                                     std::to_string(current) + ". Choose the setting to switch to; the printer "
                                     "restarts its network and this takes a few seconds.")
                                        .c_str());
    gtk_label_set_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(text), 50);
    gtk_label_set_xalign(GTK_LABEL(text), 0);
    std::vector<const char *> items;
    for (const auto &v : values) items.push_back(v.c_str());
    items.push_back(nullptr);
    GtkWidget *choice = gtk_drop_down_new_from_strings(items.data());
    // Values are matched as text. If the current setting is not among them, the first item stays
    // selected.
    for (guint i = 0; i < values.size(); ++i)
        if (values[i] == std::to_string(current)) gtk_drop_down_set_selected(GTK_DROP_DOWN(choice), i);
    setAccessible(choice, "LAN interface setting");
    gtk_box_append(d.content, text);
    gtk_box_append(d.content, choice);
    GtkButton *cancel = addDialogButton(d, "_Cancel");
    GtkButton *ok = addDialogButton(d, "_Switch", true);
    g_signal_connect_swapped(cancel, "clicked", G_CALLBACK(gtk_window_destroy), d.window);
    // The click handler cannot capture, and its user data is `app`, so the button carries the two
    // widgets. It is part of the same dialog and goes away with them.
    g_object_set_data(G_OBJECT(ok), "qx-choice", choice);
    g_object_set_data(G_OBJECT(ok), "qx-window", d.window);
    g_signal_connect(ok, "clicked", G_CALLBACK(+[](GtkButton *b, gpointer a) {
                         auto &app = *static_cast<App *>(a);
                         auto *choice = GTK_DROP_DOWN(g_object_get_data(G_OBJECT(b), "qx-choice"));
                         auto *item = GTK_STRING_OBJECT(gtk_drop_down_get_selected_item(choice));
                         int64_t value = item ? std::atoll(gtk_string_object_get_string(item)) : 0;
                         // The selection had to be read before this line, because the drop-down is
                         // destroyed with the window; `b` is not used after it either.
                         gtk_window_destroy(GTK_WINDOW(g_object_get_data(G_OBJECT(b), "qx-window")));
                         // Copied at the click, since the job runs on after the handler returns
                         // and app.printer is replaced by the read-back.
                         auto target = std::make_shared<targetRec>(*app.printer);
                         std::string label = app.printerLabel;
                         runJob(
                             app.window, "Switching the LAN interface of " + label,
                             [target, value] { return SetEnableLAN(target.get(), value); }, {},
                             [&app, target, label, value](int32_t st) {
                                 if (st) return reportError(app, st, "switching the LAN interface of " + label);
                                 readSettings(app, *target, "Reading the settings back", [&app, value] {
                                     setStatus(app, "The printer now uses LAN setting " + std::to_string(value) + ".");
                                 });
                             });
                     }),
                     &app);
    gtk_window_present(d.window);
}

void reset(App &app) {
    std::string label = app.printerLabel;
    askChoice(app.window, "Reset the network settings of " + label + "?",
              "Reset Settings puts the printer's network settings back to their factory values; Reset Firmware also "
              "restarts its network firmware. The printer may get another address afterwards.",
              {"_Cancel", "Reset _Firmware", "_Reset Settings"}, [&app, label](int answer) {
                  // Answers count the buttons in the order given: 0 is Cancel, 1 the firmware
                  // reset, 2 the settings reset. Anything else ends here too.
                  if (answer != 1 && answer != 2) return;
                  bool firmware = answer == 1;
                  auto target = std::make_shared<targetRec>(*app.printer);
                  runJob(
                      app.window, "Resetting " + label, [target, firmware] { return InitNIC(target.get(), firmware); }, {},
                      [&app, target, label, firmware](int32_t st) {
                          if (st) return reportError(app, st, "resetting " + label);
                          readSettings(app, *target, "Reading the settings back", [&app, label, firmware] {
                              setStatus(app, label + ": network " + (firmware ? "firmware" : "settings") +
                                                 " reset to factory values.");
                          });
                      });
              },
              0);  // Return cancels: a reset is not undone
}

GtkWidget *actionButton(const char *label, const char *tooltip, void (*fn)(App &), App &app) {
    GtkWidget *b = makeButton(label);
    gtk_widget_set_tooltip_text(b, tooltip);
    // The one user-data slot of the signal holds `app`, so the function travels as data on the
    // button.
    g_object_set_data(G_OBJECT(b), "qx-fn", reinterpret_cast<gpointer>(fn));
    g_signal_connect(b, "clicked", G_CALLBACK(+[](GtkButton *b, gpointer a) {
                         auto fn = reinterpret_cast<void (*)(App &)>(g_object_get_data(G_OBJECT(b), "qx-fn"));
                         fn(*static_cast<App *>(a));
                     }),
                     &app);
    return b;
}

}  // namespace

// The pointer leads into app.fields and is valid only until showSettings refills that vector. Null
// means the page has no such field.
FieldWidget *findField(App &app, const std::string &name) {
    for (auto &f : app.fields)
        if (f.field.name == name) return &f;
    return nullptr;
}

// Changes only the widget, not f.field.value, so apply picks up a differing text like an edit made
// by hand.
void setFieldText(FieldWidget &f, const std::string &text) {
    switch (f.kind) {
    case FieldWidget::Entry: gtk_editable_set_text(GTK_EDITABLE(f.widget), text.c_str()); break;
    case FieldWidget::Switch: gtk_switch_set_active(GTK_SWITCH(f.widget), text != "0"); break;
    case FieldWidget::Choice: {
        GListModel *m = gtk_drop_down_get_model(GTK_DROP_DOWN(f.widget));
        for (guint i = 0; i < g_list_model_get_n_items(m); ++i) {
            // g_list_model_get_item returns a new reference, which is given back as soon as the
            // text is compared. Text that matches no item leaves the selection alone.
            auto *s = GTK_STRING_OBJECT(g_list_model_get_item(m, i));
            bool same = text == gtk_string_object_get_string(s);
            g_object_unref(s);
            if (same) gtk_drop_down_set_selected(GTK_DROP_DOWN(f.widget), i);
        }
        break;
    }
    case FieldWidget::Fixed: break;
    }
}

// readSettings copies `target` before it returns, so the list may change while the job runs.
void openPrinter(App &app, const targetRec &target) {
    readSettings(app, target, "Reading the settings of " + printerLabel(target),
                 [&app] { setStatus(app, "Change the settings and press Apply; only what you change is sent."); });
}

// Built once, without a printer; showSettings fills the heading and sections later and decides
// whether the access point button is visible.
GtkWidget *buildSettingsPage(App &app) {
    GtkWidget *page = paddedBox(GTK_ORIENTATION_VERTICAL, 12, 12, 12, 18);
    app.printerInfo = GTK_LABEL(gtk_label_new(""));
    gtk_label_set_xalign(app.printerInfo, 0);
    gtk_widget_add_css_class(GTK_WIDGET(app.printerInfo), "title-3");
    gtk_box_append(GTK_BOX(page), GTK_WIDGET(app.printerInfo));

    // The sections as a row of toggle buttons over a frame with the fields.
    app.sections = GTK_STACK(gtk_stack_new());
    gtk_widget_set_vexpand(GTK_WIDGET(app.sections), TRUE);
    setAccessible(GTK_WIDGET(app.sections), "Settings");
    GtkWidget *switcher = gtk_stack_switcher_new();
    gtk_stack_switcher_set_stack(GTK_STACK_SWITCHER(switcher), app.sections);
    gtk_widget_set_halign(switcher, GTK_ALIGN_CENTER);
    setAccessible(switcher, "Sections");
    GtkWidget *frame = gtk_frame_new(nullptr);
    gtk_frame_set_child(GTK_FRAME(frame), GTK_WIDGET(app.sections));
    gtk_box_append(GTK_BOX(page), switcher);
    gtk_box_append(GTK_BOX(page), frame);

    GtkWidget *bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    app.apButton = actionButton("Search Access _Points…", "Ask the printer which wireless networks it sees",
                                searchAccessPoints, app);
    app.lanButton = actionButton("Switch _LAN…", "Choose which LAN interface the printer uses", switchLAN, app);
    GtkWidget *resetButton = actionButton("Rese_t…", "Reset the printer's network settings to factory values", reset, app);
    GtkWidget *spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_hexpand(spacer, TRUE);
    GtkWidget *revertButton = actionButton("Re_vert", "Discard the changes not yet applied", revert, app);
    GtkWidget *applyButton = actionButton("_Apply", "Send the changed settings to the printer", apply, app);
    gtk_widget_add_css_class(applyButton, "suggested-action");
    for (GtkWidget *w : {app.apButton, app.lanButton, resetButton, spacer, revertButton, applyButton})
        gtk_box_append(GTK_BOX(bar), w);
    gtk_box_append(GTK_BOX(page), bar);
    app.settingsPage = page;
    return page;
}

}  // namespace qxgtk
