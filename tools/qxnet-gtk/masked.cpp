// SPDX-License-Identifier: Apache-2.0
#include "masked.h"

#include <string>

namespace {

// Hides an entry's text by swapping its GtkText buffer for a subclass that hands out mask
// characters while it is masked. maskEditable installs the buffer and two signal handlers: one
// keeps the masked flag in step with the entry's visibility, the other carries out inserts without
// their signal. The key itself stays in the parent class's storage, where maskedText reads it
// through realText; gtk_editable_get_text on a masked entry yields the mask instead.
struct QxMaskedBuffer {
    GtkEntryBuffer parent;
    bool masked;
    std::string *shown;  // what readers get while masked
};

struct QxMaskedBufferClass {
    GtkEntryBufferClass parent;
};

G_DEFINE_TYPE(QxMaskedBuffer, qx_masked_buffer, GTK_TYPE_ENTRY_BUFFER)

const char *realText(GtkEntryBuffer *b, gsize *bytes) {
    return GTK_ENTRY_BUFFER_CLASS(qx_masked_buffer_parent_class)->get_text(b, bytes);
}

const char *maskedGetText(GtkEntryBuffer *b, gsize *bytes) {
    auto *self = reinterpret_cast<QxMaskedBuffer *>(b);
    if (!self->masked) return realText(b, bytes);
    // The mask has as many characters as the text, so positions still fit. U+25CF takes three
    // bytes in UTF-8: a key of 4 characters reports 12 bytes. The pointer holds until the next
    // masked read, which rewrites the same string.
    guint chars = GTK_ENTRY_BUFFER_CLASS(qx_masked_buffer_parent_class)->get_length(b);
    self->shown->clear();
    for (guint i = 0; i < chars; ++i) *self->shown += "\u25CF";
    if (bytes) *bytes = self->shown->size();
    return self->shown->c_str();
}

void qx_masked_buffer_finalize(GObject *o) {
    delete reinterpret_cast<QxMaskedBuffer *>(o)->shown;
    G_OBJECT_CLASS(qx_masked_buffer_parent_class)->finalize(o);
}

void qx_masked_buffer_class_init(QxMaskedBufferClass *c) {
    GTK_ENTRY_BUFFER_CLASS(c)->get_text = maskedGetText;
    G_OBJECT_CLASS(c)->finalize = qx_masked_buffer_finalize;
}

void qx_masked_buffer_init(QxMaskedBuffer *self) {
    self->masked = true;
    // A pointer, because GObject allocates the instance as plain memory and runs no C++
    // constructor; finalize deletes it.
    self->shown = new std::string;
}

bool masking(GtkText *t) {
    GtkEntryBuffer *b = gtk_text_get_buffer(t);
    return G_TYPE_CHECK_INSTANCE_TYPE(b, qx_masked_buffer_get_type()) && reinterpret_cast<QxMaskedBuffer *>(b)->masked;
}

// GTK tells assistive technologies of an insert with the text the signal
// carries, after the signal's own handler: while the text is hidden, that
// handler runs here and the emission stops, so no event carries the key.
void insertUnheard(GtkEditable *e, const char *text, int length, int *position, gpointer) {
    auto insert = GTK_EDITABLE_GET_IFACE(e)->insert_text;
    // This test comes before the emission is stopped: text that is not masked has to go on to the
    // normal handler.
    if (!insert || !masking(GTK_TEXT(e))) return;
    g_signal_stop_emission_by_name(e, "insert-text");
    insert(e, text, length, position);
}

GtkText *textOf(GtkWidget *editable) {
    // A password row passes its editing on to an inner widget; the chain is followed to its end,
    // and null is returned if that is no GtkText.
    GtkEditable *e = GTK_EDITABLE(editable);
    while (GtkEditable *d = gtk_editable_get_delegate(e)) e = d;
    return GTK_IS_TEXT(e) ? GTK_TEXT(e) : nullptr;
}

}  // namespace

namespace qxgtk {

void maskEditable(GtkWidget *editable) {
    GtkText *text = textOf(editable);
    if (!text) return;
    // Taken out before the buffer changes, since the new one starts empty.
    std::string current = maskedText(editable);
    auto *buffer = static_cast<QxMaskedBuffer *>(g_object_new(qx_masked_buffer_get_type(), nullptr));
    buffer->masked = !gtk_text_get_visibility(text);
    gtk_text_set_buffer(text, GTK_ENTRY_BUFFER(buffer));
    g_object_unref(buffer);
    gtk_editable_set_text(GTK_EDITABLE(text), current.c_str());
    g_signal_connect(text, "notify::visibility", G_CALLBACK(+[](GtkText *t, GParamSpec *, gpointer) {
                         GtkEntryBuffer *b = gtk_text_get_buffer(t);
                         if (G_TYPE_CHECK_INSTANCE_TYPE(b, qx_masked_buffer_get_type()))
                             reinterpret_cast<QxMaskedBuffer *>(b)->masked = !gtk_text_get_visibility(t);
                     }),
                     nullptr);
    g_signal_connect(text, "insert-text", G_CALLBACK(insertUnheard), nullptr);
}

std::string maskedText(GtkWidget *editable) {
    GtkText *text = textOf(editable);
    if (!text) return gtk_editable_get_text(GTK_EDITABLE(editable));
    GtkEntryBuffer *b = gtk_text_get_buffer(text);
    if (!G_TYPE_CHECK_INSTANCE_TYPE(b, qx_masked_buffer_get_type())) return gtk_editable_get_text(GTK_EDITABLE(text));
    gsize bytes = 0;
    const char *s = realText(b, &bytes);
    return std::string(s ? s : "", bytes);
}

}  // namespace qxgtk
