// SPDX-License-Identifier: Apache-2.0
// The settings form of qxnet-gtk without the toolkit: which fields a printer
// shows, grouped by section, with their titles and texts, and the plan of an
// edit (only the changed fields are sent).
#pragma once

#include "fields.h"

#include <qxnet/params.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qxgtk {

struct FormField {
    std::string name;     // "wireless.ssid"
    std::string title;    // "Network name (SSID)"
    std::string label;    // the title with its mnemonic, "_Network name (SSID)" (see assignMnemonics)
    std::string kind;     // as the CLI's field reference: "text", "flag", "keyword" ...
    bool secret = false;
    bool readOnly = false;
    bool basic = false;   // shown at once; the others sit under "Advanced"
    std::string group;    // heading of a basic field: "Network", "Security" ...
    std::vector<std::string> keywords;
    std::string value;    // the printer's value as text
};

struct FormSection {
    qxcli::Section section;
    std::string name;   // "wireless"
    std::string title;  // "Wireless LAN"
    std::vector<FormField> fields;
};

// The sections the printer has and the fields it reported: the basic fields
// by group (network, security, address, interface; administrator, printer,
// filters), then the others in the order of the CLI's field reference.
std::vector<FormSection> buildForm(const nccParam &param);

// A title as a mnemonic label shows it: "_" before the character at `at`
// (none when `at` is npos), the title's own underscores doubled.
std::string withMnemonic(std::string_view title, size_t at = std::string_view::npos);
// What a mnemonic label reads: "Add to P_rinters" gives "Add to Printers".
std::string stripMnemonic(std::string_view label);
// Gives each field of `section` the user can edit a mnemonic in its label,
// unique among them and the letters in `taken` (the page's other
// mnemonics): the first letter of a word of its title if one is free, else
// another letter or digit of it. Fields in order: those shown at once come
// first. A field left with none has its plain title as label.
void assignMnemonics(FormSection &section, std::string_view taken);

// A library message in the user's words: its meaning first, the status
// number last ("error 10002: at most 32 bytes" gives "at most 32 bytes
// (error 10002)"). Other messages are returned as they are.
std::string userReason(std::string_view message);

// Text from a printer made fit for a label: invalid UTF-8 replaced, control
// characters shown as \xNN.
std::string displayText(std::string_view raw);

// One changed field: its name and the text the user gave.
using Edit = std::pair<std::string, std::string>;

struct EditPlan {
    std::unique_ptr<nccParam> wanted;  // with the presence bits of what is sent
    bool send = false;                 // something differs from the printer
    std::vector<std::string> sent;     // fields the request carries
    std::vector<std::string> notSent;  // edits it does not carry (unchanged, or need a companion)
    std::vector<Edit> errors;          // field and what is wrong with its text
};

// Applies `edits` to a copy of `current` and plans the request. With an
// error nothing is to be sent.
EditPlan planEdits(const nccParam &current, const std::vector<Edit> &edits);

}  // namespace qxgtk
