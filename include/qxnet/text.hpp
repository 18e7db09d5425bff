// SPDX-License-Identifier: Apache-2.0
// qxnet — UTF-8 text objects: a text from a printer or a user kept whether or
// not its bytes are valid UTF-8, and a toolkit-neutral text field's data side.
#pragma once

#include <qxnet/export.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qx {

namespace ui {
class TextView;
}

// Text from a printer, a device or a network made safe for a terminal or a
// log: control characters, bidirectional controls and bytes that are not
// UTF-8 shown as escapes ("\x1b", "\u202e", "\xff"), a backslash as "\\".
// Every text output of the tools passes outside text through it; JSON output
// does its own escaping. `flags`: kSafeTextKeepLines (<qxnet/util.h>) keeps
// line breaks and tabs. The C form is qxnet_safe_text.
QXNET_API std::string safeText(std::string_view text, unsigned flags = 0);

class QXNET_API UTF8String {
public:
    // The bytes as given; when they are not valid UTF-8 they are also kept
    // as bytes and `fString` is their Latin-1 reading.
    static std::shared_ptr<UTF8String> initWithCString(const char *bytes);

    void setString(std::string text) { string_ = std::move(text); }
    // Fills `buffer` (`size` bytes) with the text, cut to size - 1 bytes.
    void getCString(char *buffer, std::size_t size) const;
    const std::optional<std::string> &fString() const { return string_; }
    std::string description() const { return string_.value_or(std::string()); }
    std::size_t length() const;
    bool fIsSystemEncording() const { return isSystemEncoding_; }

private:
    const std::string *source() const;
    bool isSystemEncoding_ = false;
    std::optional<std::string> string_;
    std::optional<std::string> charString_;
};

// A text field that exchanges its contents as UTF8String. Its widget comes
// from the UI back-end (<qxnet/ui_backend.hpp>), or is the one given.
class QXNET_API UTF8TextField {
public:
    UTF8TextField();
    explicit UTF8TextField(std::shared_ptr<ui::TextView> view);
    ~UTF8TextField();

    // Keeps `text` and shows its fString in the field.
    void setUTF8(std::shared_ptr<UTF8String> text);
    // The field's displayed text, as the UTF8String last exchanged.
    std::shared_ptr<UTF8String> fUTF8();

    std::string displayedText() const;
    void setDisplayedText(const std::string &text);
    ui::TextView &view() { return *view_; }

private:
    std::shared_ptr<ui::TextView> view_;
    std::shared_ptr<UTF8String> utf8_;
};

}  // namespace qx
