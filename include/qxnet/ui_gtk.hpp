// SPDX-License-Identifier: Apache-2.0
// qxnet — the GTK 4 user-interface back-end (library qxnet-ui-gtk; link it
// and GTK 4 in a GTK host, then install the back-end once GTK is up):
//
//   static void activate(GtkApplication *app, gpointer) {
//       qx::ui::setBackend(qx::ui::gtk::makeBackend(app));
//       ...
//       // an alert over the host's window:
//       auto parent = qx::ui::gtk::wrapWindow(GTK_WINDOW(mainWindow));
//       qx::showCommunicationErrAlert(status, parent.get());
//   }
//
// Alerts are modal GtkMessageDialogs (transient for the given window, else
// the application's active window); the "Search" window comes from the
// GtkBuilder description below; text fields are GtkEntry widgets
// (TextView::nativeHandle() is the GtkWidget * to pack). Everything runs on
// the GTK thread.
#pragma once

#include <qxnet/export.h>
#include <qxnet/ui_backend.hpp>

#include <memory>

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;

namespace qx::ui::gtk {

// `app` may be null (then alerts are transient for no window).
QXNET_API std::shared_ptr<Backend> makeBackend(GtkApplication *app);
// A host window as a Window (a parent for alerts and modal runs, or a
// window to run modally). The Window holds a reference to it.
QXNET_API std::shared_ptr<Window> wrapWindow(GtkWindow *window);
// The GtkBuilder description of the "Search" window: a GtkWindow "Search"
// holding the label "oMessage", the progress bar "oProgress" and the button
// "oCancelButton".
QXNET_API const char *searchWindowUI();

}  // namespace qx::ui::gtk
