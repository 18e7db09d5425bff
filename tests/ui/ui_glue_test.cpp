// SPDX-License-Identifier: Apache-2.0
// Notifications, the distributed signal without a bus, alerts and modal
// runs, with the headless back-end. The test runs with
// DBUS_SESSION_BUS_ADDRESS pointing at nothing: no bus is ever reached.
#include <qxnet/printer.hpp>
#include <qxnet/resources.h>
#include <qxnet/util.h>
#include <qxnet/ui.hpp>

#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <iostream>
#include <unistd.h>
#include <chrono>
#include <thread>

using namespace qx;

namespace {

// Runs the default main context until `pred` holds (a hang guard of 10 s).
template <class Pred>
bool spinUntil(Pred pred) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return pred();
}

// Dispatches what is ready on the default context and stops at the first pass that finds nothing.
// It does not wait for work another thread has yet to post; spinUntil() does. Tests also call it
// first, because the context is shared by the whole process and may still hold earlier posts.
void drainIdle() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Collects what the default centre delivers, in delivery order. The callback holds `this`, so a
// Recorder must stay where it was built: a copy would remove the original's observer when it dies.
struct Recorder {
    std::vector<Notification> seen;
    NotificationCenter::Token token;
    explicit Recorder(std::string name = {}) {
        token = NotificationCenter::defaultCenter().addObserver(std::move(name), nullptr,
                                                               [this](const Notification &n) { seen.push_back(n); });
    }
    ~Recorder() { NotificationCenter::defaultCenter().removeObserver(token); }
};

// The installed back-end is process-wide and would outlast the test, hence the reset in
// TearDown(). The fixture keeps its own shared pointer to read alerts and calls back afterwards.
class Headless : public ::testing::Test {
protected:
    void SetUp() override { ui::setBackend(ui_); }
    void TearDown() override { ui::setBackend(nullptr); }
    std::shared_ptr<ui::HeadlessBackend> ui_ = std::make_shared<ui::HeadlessBackend>();
};

}  // namespace

// Three posts give two deliveries: the second has the name and sender of the first, which is still
// queued, and is dropped, while &other makes the third a notification of its own. The integers
// serve only as distinct addresses.
TEST(Notifications, SetupCompletePostsMergeBeforeIdle) {
    drainIdle();
    Recorder r(kTMLXSetupCompleteNotification);
    int sender = 0, other = 0;
    targetRec t{};
    auto printer = Printer::fromTarget(t);
    EXPECT_EQ(postSetupCompleteNotify(&sender, printer), 0);
    EXPECT_EQ(postEasySetupCompleteNotify(&sender, printer), 0);  // absorbed by the queued one
    EXPECT_EQ(postSetupCompleteNotify(&other, printer), 0);       // another sender: its own
    EXPECT_TRUE(r.seen.empty()) << "nothing is delivered before the thread is idle";
    drainIdle();
    ASSERT_EQ(r.seen.size(), 2u);
    EXPECT_EQ(r.seen[0].object, &sender);
    EXPECT_EQ(std::get<bool>(r.seen[0].userInfo.at(kIsMSLaunchKey)), false) << "the first post stays";
    EXPECT_EQ(std::get<bool>(r.seen[0].userInfo.at(kIsDetectedKey)), true);
    EXPECT_EQ(std::get<std::shared_ptr<Printer>>(r.seen[0].userInfo.at(kPrinterKey)), printer);
    EXPECT_EQ(r.seen[1].object, &other);

    // Once delivered, the same post queues again.
    postSetupCompleteNotify(&sender, printer);
    // Merging looks at what is still queued. The earlier post has left the queue, so the count
    // goes from 2 to 3.
    drainIdle();
    EXPECT_EQ(r.seen.size(), 3u);
}

// An immediate post is delivered inside the call, without the main loop, and so arrives ahead of
// idle posts made before it. The two idle posts keep their own order behind it.
TEST(Notifications, NowOvertakesIdleAndAbsorbsItsTwin) {
    drainIdle();
    Recorder r;
    int sender = 0;
    postSettingPrinterNotify(&sender);                     // idle
    postCommunicationErrNotify(&sender, 13011);            // idle
    postGoPrinterWirelessLANSetting(&sender);              // now
    ASSERT_EQ(r.seen.size(), 1u);
    EXPECT_EQ(r.seen[0].name, kTMLXGoPrinterWirelessLANSettingNotification);
    // A now-post drops the queued notification of the same name and sender.
    postNotify({"Custom", &sender, {}});
    // The payload tells the twins apart: the queued one has none, so a single "Custom" with k = 2
    // in the list shows that the queued one was dropped.
    postNotifyNow({"Custom", &sender, {{"k", int64_t(2)}}});
    drainIdle();
    std::vector<std::string> names;
    for (const auto &n : r.seen) names.push_back(n.name);
    EXPECT_EQ(names, (std::vector<std::string>{kTMLXGoPrinterWirelessLANSettingNotification, "Custom",
                                               kTMLXGoSettingPrinterNotification,
                                               kTMLXCommunicationErrNotification}));
    EXPECT_EQ(std::get<int64_t>(r.seen[1].userInfo.at("k")), 2);
    EXPECT_EQ(std::get<int64_t>(r.seen[3].userInfo.at(kErrorKey)), 13011);
}

// std::get throws when the variant holds another type, so these checks fix the stored type as well
// as the value: numbers are int64_t, flags are bool.
TEST(Notifications, UserInfoOfTheVocabulary) {
    drainIdle();
    Recorder r;
    int s = 0;
    postPrinterSelectedNotify(&s, nullptr, 7);  // a printer that is none is left out
    postAPSelectedNotify(&s, nullptr, true, false, true);
    postRetSelectPrinterNotify(&s, 3);
    postConnectUSBCableNotify(&s, true);
    drainIdle();
    ASSERT_EQ(r.seen.size(), 4u);
    EXPECT_EQ(r.seen[0].userInfo.count(kPrinterKey), 0u);
    EXPECT_EQ(std::get<int64_t>(r.seen[0].userInfo.at(kGoKey)), 7);
    EXPECT_EQ(std::get<bool>(r.seen[1].userInfo.at(kIsSetupKey)), true);
    EXPECT_EQ(std::get<bool>(r.seen[1].userInfo.at(kIsAutoSettingKey)), false);
    EXPECT_EQ(std::get<bool>(r.seen[1].userInfo.at(kIsSetBSSID)), true);
    EXPECT_EQ(std::get<int64_t>(r.seen[2].userInfo.at(kKoushinKey)), 3);
    EXPECT_EQ(std::get<bool>(r.seen[3].userInfo.at(kConnectUSBCableMode)), true);
}

// An idle post goes to the thread-default context of the posting thread, not to the main loop.
// Both posts share a name and a null sender, so they merge and the counter ends at 1, not 2.
TEST(Notifications, IdlePostsOfAWorkerArriveOnItsOwnContext) {
    std::atomic<int> onWorker{0};
    std::thread::id workerID;
    auto token = NotificationCenter::defaultCenter().addObserver("WorkerNote", nullptr, [&](const Notification &) {
        if (std::this_thread::get_id() == workerID) ++onWorker;
    });
    std::thread worker([&] {
        workerID = std::this_thread::get_id();
        GMainContext *c = g_main_context_new();
        g_main_context_push_thread_default(c);
        postNotify({"WorkerNote", nullptr, {}});
        postNotify({"WorkerNote", nullptr, {}});
        while (g_main_context_iteration(c, FALSE)) {
        }
        g_main_context_pop_thread_default(c);
        g_main_context_unref(c);
    });
    worker.join();
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(onWorker, 1);
}

// Without a session bus, posts travel inside the process. Both observers are called through the
// main context of the thread that registered them, whichever thread posts.
TEST(Distributed, WithoutABusReachesObserversOnTheirThreads) {
    ASSERT_FALSE(distributedUsesSessionBus());
    // Observer on the main thread (default context), poster on a worker.
    std::vector<std::string> onMain;
    uint64_t t1 = 0;
    addDistributedObserver([&](const std::string &o, const DistributedUserInfo &) { onMain.push_back(o); },
                           kTMLXSearchAPsCompleteNotification, &t1);
    // Observer on a thread of its own, for any object.
    std::atomic<int> onThread{0};
    std::atomic<bool> registered{false}, stop{false};
    std::thread listener([&] {
        GMainContext *c = g_main_context_new();
        g_main_context_push_thread_default(c);
        uint64_t t = 0;
        auto self = std::this_thread::get_id();
        addDistributedObserver(
            [&, self](const std::string &, const DistributedUserInfo &info) {
                if (std::this_thread::get_id() == self && info.count("k")) ++onThread;
            },
            "", &t);
        registered = true;
        while (!stop) g_main_context_iteration(c, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(1));
        removeDistributedObserver(t);
        g_main_context_pop_thread_default(c);
        g_main_context_unref(c);
    });
    while (!registered) std::this_thread::yield();
    // The first post matches both observers, the second just the one that accepts any object. That
    // makes one call for the main thread and two for the listener.
    std::thread poster([] {
        postDistributedNotify(kTMLXSearchAPsCompleteNotification, {{"k", "v"}});
        postDistributedNotify("SomethingElse", {{"k", "v"}});
    });
    // The main context has not been iterated since the posts, so an entry in onMain at this point
    // could only come from a call made on the poster's thread.
    poster.join();
    EXPECT_TRUE(onMain.empty()) << "never called on the posting thread";
    EXPECT_TRUE(spinUntil([&] { return onMain.size() == 1 && onThread == 2; }));
    stop = true;
    listener.join();
    // Neither of the two posts around the removal arrives: the first is queued but its observer is
    // gone at delivery, the second is made after the removal. The count stays at 1.
    postDistributedNotify(kTMLXSearchAPsCompleteNotification);  // on its way ...
    removeDistributedObserver(t1);                              // ... when removed
    postDistributedNotify(kTMLXSearchAPsCompleteNotification);
    drainIdle();
    EXPECT_EQ(onMain.size(), 1u) << "removed observers hear nothing, not even what was queued";
}

// 13002, 13007, 13011 and 13013 have a text of their own. The other codes tried here, 0 and a
// negative one among them, end at the text of 13008, so 13012 shows LocalizeErr_13008.
TEST_F(Headless, CommunicationErrorAlertTable) {
    struct Case {
        int32_t status;
        const char *key;
    } cases[] = {{13002, "LocalizeErr_13002"}, {13007, "LocalizeErr_13007"}, {13011, "LocalizeErr_13011"},
                 {13013, "LocalizeErr_13013"}, {13008, "LocalizeErr_13008"}, {13012, "LocalizeErr_13008"},
                 {0, "LocalizeErr_13008"},     {10004, "LocalizeErr_13008"}, {-20001, "LocalizeErr_13008"}};
    // Echoes the key in brackets, so the checks see which key was looked up, whatever the wording
    // of the texts.
    setLocalizedTextProvider([](std::string_view k) { return "[" + std::string(k) + "]"; });
    for (const auto &c : cases) {
        ui_->clear();
        EXPECT_EQ(showCommunicationErrAlert(c.status), ui::kAlertFirstButtonReturn);
        auto alerts = ui_->alerts();
        ASSERT_EQ(alerts.size(), 1u) << c.status;
        EXPECT_EQ(alerts[0].style, ui::AlertStyle::Critical);
        EXPECT_EQ(alerts[0].title, "[LocalizeComErr]");
        EXPECT_EQ(alerts[0].message, std::string("[") + c.key + "]") << c.status;
        EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"[Localize_OK]"});
    }
    setLocalizedTextProvider(nullptr);
    // The library's own English texts when the host has none.
    ui_->clear();
    showCommunicationErrAlert(13011);
    EXPECT_EQ(ui_->alerts().at(0).title, englishString("LocalizeComErr"));
    EXPECT_NE(ui_->alerts().at(0).message->find("busy"), std::string::npos);
}

TEST_F(Headless, AlertPanelsKeepTheirButtonsAndAnswers) {
    // Answers are used up in order. There are two for three alerts, so the third alert gets the
    // back-end's default, the first button.
    ui_->scriptResponses({ui::kAlertThirdButtonReturn, ui::kAlertSecondButtonReturn});
    // The missing second title leaves two buttons, A and C, yet the scripted third-button code
    // comes back as it is.
    EXPECT_EQ(showAlertPanel(ui::AlertStyle::Warning, "T", std::nullopt, "A", std::nullopt, "C"),
              ui::kAlertThirdButtonReturn);
    EXPECT_EQ(showInformationalAlertPanel(std::nullopt, "M", "A", "B"), ui::kAlertSecondButtonReturn);
    EXPECT_EQ(showAlertPanelWithoutDefaultButton(ui::AlertStyle::Critical, "T", "M", "A"),
              ui::kAlertFirstButtonReturn);
    auto a = ui_->alerts();
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].buttons, (std::vector<std::string>{"A", "C"})) << "missing titles are skipped";
    EXPECT_EQ(a[0].message, std::nullopt);
    EXPECT_TRUE(a[0].returnPressesDefault);
    EXPECT_EQ(a[1].style, ui::AlertStyle::Informational);
    EXPECT_EQ(a[1].title, std::nullopt);
    EXPECT_FALSE(a[2].returnPressesDefault);
}

TEST_F(Headless, ModalRunWithoutParentBringsTheApplicationForward) {
    Search search;
    ui_->clear();
    // The run ends from the main loop, as a completion callback would.
    g_idle_add(+[](gpointer) -> gboolean {
        // Executes inside the nested loop of runModalDialogAsChildWindow(), and 42 becomes that
        // call's result. Without a stop the run, and with it the test, would not end.
        stopModalWithCode(42);
        return G_SOURCE_REMOVE;
    }, nullptr);
    EXPECT_EQ(runModalDialogAsChildWindow(search.window(), nullptr), 42);
    std::vector<std::string> seen;
    for (const auto &c : ui_->calls()) seen.push_back(c.what);
    EXPECT_EQ(seen, (std::vector<std::string>{"center", "show", "activate", "close"}));
}

// A stop or abort requested while no run is active is kept for the next run, which takes its
// result from it: stop first, abort further down. The window is still shown and closed both times.
TEST_F(Headless, ModalRunAsChildOfAParent) {
    Search search, parent;
    ui_->clear();
    stopModal();  // asked for before the run: the run ends as it starts
    EXPECT_EQ(runModalDialogAsChildWindow(search.window(), &parent.window()), ui::kModalResponseStop);
    std::vector<std::string> seen;
    for (const auto &c : ui_->calls()) seen.push_back(c.what);
    // Attaching comes before showing and detaching before closing. With a parent there is no
    // "activate".
    EXPECT_EQ(seen, (std::vector<std::string>{"center", "attach", "show", "detach", "close"}));

    // A parent that cannot hold children: not attached, and the application
    // is not brought forward either (there is a parent).
    ui_->setParentsHoldChildren(false);
    ui_->clear();
    abortModal();
    EXPECT_EQ(runModalDialogAsChildWindow(search.window(), &parent.window()), ui::kModalResponseAbort);
    seen.clear();
    for (const auto &c : ui_->calls()) seen.push_back(c.what);
    EXPECT_EQ(seen, (std::vector<std::string>{"center", "show", "close"}));
}

TEST(ApplicationName, TheHostsNameFirst) {
    qxnet_set_app_name("Setup Host", nullptr);
    EXPECT_EQ(applicationNameFromBundle(), "Setup Host");
    qxnet_set_app_name(nullptr, nullptr);
    // GLib keeps one application name for the whole process and warns when it is set again, so
    // another test in this program should not set it too.
    g_set_application_name("GLib Host");
    EXPECT_EQ(applicationNameFromBundle(), "GLib Host");
}

// The lambda swaps descriptor 0 for a pipe holding the prepared answers, runs one alert and
// returns the button with the text from stderr. Descriptor 0 and the back-end are reset before it
// returns, because later tests share them.
TEST(TerminalBackend, AlertOnStderrAndAPromptForAChoice) {
    auto alertWith = [](bool interactive, const std::string &input, std::optional<std::string> second) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        EXPECT_EQ(write(fds[1], input.data(), input.size()), ssize_t(input.size()));
        // Closing the write end makes the reader see end of file after the input instead of
        // waiting for more.
        close(fds[1]);
        int saved = dup(0);
        dup2(fds[0], 0);
        close(fds[0]);
        // An end of file met by an earlier call stays set on std::cin and would make the next read
        // fail at once.
        std::cin.clear();
        ui::setBackend(ui::makeTerminalBackend(interactive, false));
        testing::internal::CaptureStderr();
        int r = showAlertPanel(ui::AlertStyle::Warning, "Title", "Message", "Yes", second);
        std::string err = testing::internal::GetCapturedStderr();
        ui::setBackend(nullptr);
        dup2(saved, 0);
        close(saved);
        std::cin.clear();
        return std::make_pair(r, err);
    };
    auto [r1, e1] = alertWith(true, "x\n2\n", "No");  // a wrong answer asks again
    EXPECT_EQ(r1, ui::kAlertSecondButtonReturn);
    EXPECT_NE(e1.find("Title\n  Message\n"), std::string::npos) << e1;
    EXPECT_NE(e1.find("[2] No"), std::string::npos) << e1;
    auto [r2, e2] = alertWith(true, "\n", "No");  // Return: the first button
    EXPECT_EQ(r2, ui::kAlertFirstButtonReturn);
    auto [r3, e3] = alertWith(false, "2\n", "No");  // not interactive: no prompt
    EXPECT_EQ(r3, ui::kAlertFirstButtonReturn);
    EXPECT_EQ(e3.find("[1]"), std::string::npos);
    auto [r4, e4] = alertWith(true, "", std::nullopt);  // one button: nothing to ask
    EXPECT_EQ(r4, ui::kAlertFirstButtonReturn);
    EXPECT_EQ(e4, "Title\n  Message\n");
}
