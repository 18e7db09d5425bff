// SPDX-License-Identifier: Apache-2.0
// qxnet-gtk: the main window, its two pages (the printer list and a
// printer's settings) and the access-point chooser.
#pragma once

#include "form.h"

#include <adwaita.h>
#include <qxnet/print_queue.hpp>
#include <qxnet/records.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qxgtk {

struct Options {
    std::vector<uint32_t> hosts;  // unicast only to these (host order); empty: broadcast search
    bool usb = true;
};

// One field of the settings page and the widget that edits it.
struct FieldWidget {
    FormField field;
    enum Kind { Entry, Switch, Choice, Fixed } kind;
    GtkWidget *widget;   // the row, or the switch of a flag
    bool masked = false; // a key: its text is read through maskedText
    GtkWidget *row = nullptr;  // the row that shows it
    std::vector<std::string> choices;  // a choice's values, in the order of its row's items
};

struct App {
    Options options;
    GtkWindow *window = nullptr;
    GtkStack *stack = nullptr;
    GtkWidget *backButton = nullptr;
    GtkLabel *status = nullptr;  // the line at the bottom of the window
    AdwToastOverlay *toasts = nullptr;
    std::vector<GtkWidget *> listOnly, settingsOnly;  // header-bar buttons of one page

    // The printer list.
    GtkListBox *list = nullptr;
    GtkStack *listStates = nullptr;  // the list, or the status page when it is empty
    GtkWidget *openButton = nullptr;
    GtkWidget *addressEntry = nullptr;
    std::string busyPrinter;                 // the row of the printer being read
    std::vector<std::string> unreachable;    // printers that did not answer a read
    std::map<std::string, bool> wireless;    // printers read: on their wireless interface
    std::vector<std::unique_ptr<targetRec>> printers;
    std::vector<uint32_t> added;  // addresses typed in that answered: asked again on refresh

    // The printer being configured, as last read.
    std::unique_ptr<targetRec> printer;
    std::string printerLabel;  // "127.0.0.2" or "usb:SN1"
    GtkWidget *settingsPage = nullptr;
    GtkLabel *printerInfo = nullptr;
    GtkStack *sections = nullptr;  // one page per section of the settings record
    GtkWidget *printerActions = nullptr;  // the bar of the printer's commands
    GtkWidget *apButton = nullptr;
    GtkWidget *lanButton = nullptr;
    GtkLabel *queueStatus = nullptr;  // whether the printer has a print queue
    GtkWidget *queueButton = nullptr; // Add to Printers
    std::vector<FieldWidget> fields;
    GtkWidget *securityChoice = nullptr;  // the wireless security, from which the printer's switches follow
};

// Where a printer is: its address or usb:SERIAL.
std::string printerLabel(const targetRec &t);
// "QX 1000" or "(unknown model)".
std::string printerModel(const targetRec &t);
void setStatus(App &app, const std::string &text);
// A short note over the window that goes away by itself.
void toast(App &app, const std::string &text);
// A library failure: its details on the status line, and the library's
// communication-error alert.
void reportError(App &app, int32_t status, const std::string &action);

GtkWidget *buildListPage(App &app);
void refreshPrinters(App &app);

GtkWidget *buildSettingsPage(App &app);
// Reads the settings of `target` and shows them on the settings page.
void openPrinter(App &app, const targetRec &target);
// Sends the changed fields; puts the form back as the printer has it.
void applySettings(App &app);
void revertSettings(App &app);
// Shows the list's rows again (the busy and unreachable marks).
void showPrinters(App &app);

// The access-point search of the printer being configured and its chooser.
void searchAccessPoints(App &app);
// Puts the network of a chosen access point, and its key when the computer
// keeps one, into the settings form.
void useAccessPoint(App &app, const std::string &ssid, int64_t security, const std::optional<std::string> &key);
// Adds a print queue for the printer at `address` (a job of `parent`'s),
// tells how it went on the status line, then calls `done` with the result
// (status Canceled when cancelled).
void addToPrinters(App &app, GtkWindow *parent, const std::string &address, const std::string &model,
                   const std::string &serial, std::function<void(const qx::queue::Result &)> done = {});
// The cableless wizard, in a window of its own over the main window.
void startCableLessWizard(App &app);

FieldWidget *findField(App &app, const std::string &name);
// The security choice after the printer's switches changed, and the key
// fields that apply to it shown, the others hidden.
void syncSecurity(App &app);
void setFieldText(FieldWidget &f, const std::string &text);

}  // namespace qxgtk
