// SPDX-License-Identifier: Apache-2.0
// Key entries whose text stays out of the accessibility tree. GTK 4.8 hands
// the text of a masked entry to assistive technologies as it is, and the
// text of each insert in its text-changed event: the entry gets a buffer that
// answers the mask characters to every reader while the text is hidden, and
// keeps the key for maskedText; inserts then send no event.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace qxgtk {

// Gives `editable` (a GtkPasswordEntry or an AdwPasswordEntryRow) the
// masking buffer; its text is shown again while the entry shows it.
void maskEditable(GtkWidget *editable);
// The real text of an entry given maskEditable.
std::string maskedText(GtkWidget *editable);

}  // namespace qxgtk
