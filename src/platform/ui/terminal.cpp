// SPDX-License-Identifier: Apache-2.0
// The terminal back-end (the CLI): an alert is a message on stderr and, when
// stdin and stderr are terminals and there is a choice, a prompt for the
// button; the search window is a progress line on stderr when it is a
// terminal.
#include <qxnet/text.hpp>
#include <qxnet/ui_backend.hpp>
#include <qxnet/util.h>

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace qx::ui {
namespace {

// Prints alerts to stderr, reads a numbered choice from stdin and draws search progress as one
// line that is rewritten in place. The backend's two flags are fixed at construction: one allows
// the prompt, the other is handed to each search window. A drawing window puts a GLib timeout on
// the thread-default main context, so its line moves only while that context is being run. The
// timeout holds a bare pointer to the window, which is why the destructor stops it.
class TerminalSearchWindow : public SearchWindow {
public:
    explicit TerminalSearchWindow(bool draw) : draw_(draw) {}
    ~TerminalSearchWindow() override { stopProgress(); }

    void center() override {}
    bool attachToParent(Window &) override { return false; }
    void detachFromParent() override {}
    void show() override { visible_ = true; }
    bool isVisible() const override { return visible_; }
    void close() override {
        stopProgress();
        visible_ = false;
    }
    void setMessage(const std::string &text) override { message_ = text; }
    std::string message() const override { return message_; }
    void setCancelButtonShown(bool shown) override { cancelShown_ = shown; }
    bool cancelButtonShown() const override { return cancelShown_; }

    void startProgress() override {
        // A second start leaves the running clock and frame alone. Without drawing, only the flag
        // changes.
        if (timer_ || !draw_) {
            running_ = true;
            return;
        }
        running_ = true;
        started_ = std::chrono::steady_clock::now();
        frame_ = 0;
        redraw();
        // This reference is kept until stopProgress(), which must look for the source in the same
        // context even if the thread's default has changed.
        context_ = g_main_context_ref_thread_default();
        GSource *s = g_timeout_source_new(250);
        g_source_set_callback(s, tick, this, nullptr);
        timer_ = g_source_attach(s, context_);
        // The context holds its own reference once the source is attached, so ours can go; timer_
        // is enough to find it again.
        g_source_unref(s);
    }
    void stopProgress() override {
        running_ = false;
        if (!timer_) return;
        // g_source_remove() would search only the global default context, hence the lookup by
        // context.
        if (GSource *s = g_main_context_find_source_by_id(context_, timer_)) g_source_destroy(s);
        g_main_context_unref(context_);
        timer_ = 0;
        context_ = nullptr;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    bool progressRunning() const override { return running_; }

private:
    static gboolean tick(gpointer self) {
        static_cast<TerminalSearchWindow *>(self)->redraw();
        return G_SOURCE_CONTINUE;
    }
    void redraw() {
        static const char *frames[] = {"|", "/", "-", "\\"};
        auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_);
        // The line is erased before each draw, so a shorter message leaves no tail of a longer
        // one.
        std::fprintf(stderr, "\r\033[K%s %s %llds", frames[frame_++ % 4], qx::safeText(message_).c_str(),
                     static_cast<long long>(s.count()));
        std::fflush(stderr);
    }

    bool draw_;
    bool visible_ = false, cancelShown_ = true, running_ = false;
    std::string message_;
    guint timer_ = 0;
    GMainContext *context_ = nullptr;
    unsigned frame_ = 0;
    std::chrono::steady_clock::time_point started_;
};

class TerminalBackend : public Backend {
public:
    TerminalBackend(bool interactive, bool progress) : interactive_(interactive), progress_(progress) {}

    int runAlert(const AlertRequest &a) override {
        // Alert texts may quote a printer's name or an SSID.
        std::string text;
        if (a.title) text += qx::safeText(*a.title, kSafeTextKeepLines);
        if (a.message && !a.message->empty())
            text += (a.title ? "\n  " : "") + qx::safeText(*a.message, kSafeTextKeepLines);
        std::cerr << text << "\n";
        if (!interactive_ || a.buttons.size() < 2) return kAlertFirstButtonReturn;
        // Asks again until the answer is usable.
        for (;;) {
            for (size_t i = 0; i < a.buttons.size(); ++i)
                std::cerr << "  [" << i + 1 << "] " << qx::safeText(a.buttons[i]);
            std::cerr << (a.returnPressesDefault ? " (Return: 1)? " : "? ") << std::flush;
            std::string line;
            // End of input has to end the loop, as every further read would fail too.
            if (!std::getline(std::cin, line)) return kAlertFirstButtonReturn;
            if (line.empty() && a.returnPressesDefault) return kAlertFirstButtonReturn;
            // With three buttons, "2" returns kAlertFirstButtonReturn + 1, while "0", "4" and "12"
            // bring the question back.
            if (line.size() == 1 && line[0] >= '1' && size_t(line[0] - '1') < a.buttons.size())
                return kAlertFirstButtonReturn + (line[0] - '1');
        }
    }
    void activateApplication() override {}
    std::unique_ptr<SearchWindow> makeSearchWindow() override {
        return std::make_unique<TerminalSearchWindow>(progress_);
    }
    std::unique_ptr<TextView> makeTextView() override { return nullptr; }

private:
    bool interactive_, progress_;
};

}  // namespace

std::shared_ptr<Backend> makeTerminalBackend(std::optional<bool> interactive, std::optional<bool> progress) {
    // A prompt needs both ends, the question going to stderr and the answer coming from stdin;
    // progress needs stderr alone. A value passed in overrides the terminal check.
    bool i = interactive.value_or(isatty(STDIN_FILENO) && isatty(STDERR_FILENO));
    return std::make_shared<TerminalBackend>(i, progress.value_or(isatty(STDERR_FILENO)));
}

}  // namespace qx::ui
