// SPDX-License-Identifier: Apache-2.0
// The "Search" progress window's controller and the UTF-8 text field.
#include <qxnet/text.hpp>
#include <qxnet/ui.hpp>

namespace qx {
namespace {

// The text a field shows when no back-end gives it a widget.
class PlainTextView : public ui::TextView {
public:
    std::string text() const override { return text_; }
    void setText(const std::string &text) override { text_ = text; }

private:
    std::string text_;
};

}  // namespace

// Without a back-end, or when it makes no window, a headless window takes its place, because the
// lines below use window_ unchecked.
Search::Search() {
    if (auto b = ui::backend()) window_ = b->makeSearchWindow();
    if (!window_) window_ = ui::HeadlessBackend(false).makeSearchWindow();
    // The callback holds a raw this. The destructor clears it, so a window that lives longer
    // cannot call into a destroyed object.
    window_->onCancel = [this] { cancel(this); };
    window_->center();
}

Search::~Search() {
    if (window_) window_->onCancel = nullptr;
}

void Search::cancel(const void *) {}

UTF8TextField::UTF8TextField() {
    if (auto b = ui::backend()) view_ = b->makeTextView();
    if (!view_) view_ = std::make_shared<PlainTextView>();
}

UTF8TextField::UTF8TextField(std::shared_ptr<ui::TextView> view) : view_(std::move(view)) {
    if (!view_) view_ = std::make_shared<PlainTextView>();
}

UTF8TextField::~UTF8TextField() = default;

std::string UTF8TextField::displayedText() const { return view_->text(); }

void UTF8TextField::setDisplayedText(const std::string &text) { view_->setText(text); }

// Keeps the caller's object, not a copy. Null empties the view.
void UTF8TextField::setUTF8(std::shared_ptr<UTF8String> text) {
    utf8_ = std::move(text);
    view_->setText(utf8_ ? utf8_->description() : std::string());
}

// Pulls the view's current text into the held string first, so edits made since setUTF8 are
// included. The same object is returned each time and changes with the next call.
std::shared_ptr<UTF8String> UTF8TextField::fUTF8() {
    if (!utf8_) utf8_ = UTF8String::initWithCString("");
    utf8_->setString(view_->text());
    return utf8_;
}

}  // namespace qx
