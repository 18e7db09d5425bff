// SPDX-License-Identifier: Apache-2.0
// The headless back-end: scripted alert answers and a record of every call.
#include <qxnet/ui_backend.hpp>

#include <deque>
#include <mutex>

namespace qx::ui {

// Answers alerts from a queue of scripted responses and lists what is asked of the backend and of
// the search windows it makes. One State block, shared by pointer between the backend and its
// windows, holds the script, the list, the hook and the attach answer, so a window may outlive its
// backend. Entries go through record(), which stores them under the mutex and then runs the hook.
// A window's own flags and text lie outside that lock.
struct HeadlessBackend::State {
    std::mutex lock;
    std::deque<int> script;
    std::vector<Call> calls;
    bool parentsHoldChildren = true;
    std::function<void(const Call &)> onCall;
    bool keep = true;

    void record(Call call) {
        std::function<void(const Call &)> hook;
        {
            std::lock_guard l(lock);
            if (keep) calls.push_back(call);
            // The hook is copied here and run after the lock is released, so it may itself call
            // calls(), clear() or setOnCall() without deadlocking. It runs even when keep is false
            // and nothing is stored.
            hook = onCall;
        }
        if (hook) hook(call);
    }
};

namespace {

class HeadlessSearchWindow : public SearchWindow {
public:
    explicit HeadlessSearchWindow(std::shared_ptr<HeadlessBackend::State> s) : state_(std::move(s)) {}

    void center() override { note("center"); }
    bool attachToParent(Window &) override {
        bool ok;
        {
            // The lock has its own scope because note() takes the same mutex. A refused attach
            // leaves no entry.
            std::lock_guard l(state_->lock);
            ok = state_->parentsHoldChildren;
        }
        if (ok) note("attach");
        return ok;
    }
    void detachFromParent() override { note("detach"); }
    void show() override {
        visible_ = true;
        note("show");
    }
    bool isVisible() const override { return visible_; }
    void close() override {
        visible_ = false;
        note("close");
    }
    void setMessage(const std::string &text) override {
        message_ = text;
        note("message", text);
    }
    std::string message() const override { return message_; }
    void setCancelButtonShown(bool shown) override {
        cancelShown_ = shown;
        note("cancel-button", shown ? "shown" : "hidden");
    }
    bool cancelButtonShown() const override { return cancelShown_; }
    void startProgress() override {
        progress_ = true;
        note("progress", "start");
    }
    void stopProgress() override {
        progress_ = false;
        note("progress", "stop");
    }
    bool progressRunning() const override { return progress_; }

private:
    void note(const char *what, std::string detail = {}) { state_->record({what, std::move(detail), {}}); }

    std::shared_ptr<HeadlessBackend::State> state_;
    bool visible_ = false, cancelShown_ = true, progress_ = false;
    std::string message_;
};

}  // namespace

HeadlessBackend::HeadlessBackend(bool record) : state_(std::make_shared<State>()) { state_->keep = record; }

void HeadlessBackend::scriptResponses(std::vector<int> responses) {
    std::lock_guard l(state_->lock);
    // Replaces answers not yet used rather than adding to them.
    state_->script.assign(responses.begin(), responses.end());
}

std::vector<HeadlessBackend::Call> HeadlessBackend::calls() const {
    std::lock_guard l(state_->lock);
    return state_->calls;
}

std::vector<AlertRequest> HeadlessBackend::alerts() const {
    std::vector<AlertRequest> out;
    for (const auto &c : calls())
        if (c.what == "alert") out.push_back(c.alert);
    return out;
}

void HeadlessBackend::clear() {
    std::lock_guard l(state_->lock);
    // Only the list is emptied; the remaining script, the hook and the attach answer stay.
    state_->calls.clear();
}

void HeadlessBackend::setParentsHoldChildren(bool yes) {
    std::lock_guard l(state_->lock);
    state_->parentsHoldChildren = yes;
}

void HeadlessBackend::setOnCall(std::function<void(const Call &)> hook) {
    std::lock_guard l(state_->lock);
    state_->onCall = std::move(hook);
}

int HeadlessBackend::runAlert(const AlertRequest &alert) {
    // After scriptResponses({7, 8}) the first alert returns 7, the second 8 and the third this
    // default. A scripted value is not checked against the alert's buttons.
    int response = kAlertFirstButtonReturn;
    {
        std::lock_guard l(state_->lock);
        if (!state_->script.empty()) {
            response = state_->script.front();
            state_->script.pop_front();
        }
    }
    Call c{"alert", {}, alert};
    c.alert.parent = nullptr;  // not kept past the call
    // The answer was taken before this runs, so a hook that scripts new responses affects later
    // alerts only.
    state_->record(std::move(c));
    return response;
}

void HeadlessBackend::activateApplication() { state_->record({"activate", {}, {}}); }

std::unique_ptr<SearchWindow> HeadlessBackend::makeSearchWindow() {
    state_->record({"search-window", {}, {}});
    return std::make_unique<HeadlessSearchWindow>(state_);
}

std::unique_ptr<TextView> HeadlessBackend::makeTextView() {
    state_->record({"text-view", {}, {}});
    return nullptr;
}

}  // namespace qx::ui
