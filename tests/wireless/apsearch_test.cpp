// SPDX-License-Identifier: Apache-2.0
// The AP search session against a simulated printer, over TMLX on loopback
// and over the simulated USB bus, with the headless UI back-end.
#include <qxnet/apsearch.hpp>
#include <qxnet/resources.h>
#include <qxnet/util.h>

#include "ncc/ncc_fixture.h"

#include <chrono>
#include <thread>

using namespace qx;

namespace {

// Runs APSearch::runModalDialog against the simulated printer and checks the returned status, the
// list handed over, the window calls and the traffic the printer counted. A test starts the
// printer, shapes its air, settings or faults through ncc, and then calls the search, which blocks
// the test's thread until it ends. Whatever must change meanwhile is done by a thread in helpers
// or by a callback. The printer's state is written under ncc->mutex(), and the counters from
// stats() are compared afterwards, often against a value taken just before the search.
class APSearchSim : public nccsim::NccSim {
protected:
    void SetUp() override {
        setDistributedTransport(DistributedTransport::InProcess);
        ui::setBackend(ui_);
        setLocalizedTextProvider([](std::string_view k) { return "[" + std::string(k) + "]"; });
    }
    void TearDown() override {
        // The helper threads use the fixture and the simulator, so they are joined before the base
        // class tears those down. Some tests have already joined theirs, hence the joinable check;
        // destroying a thread that is still joinable would terminate the process.
        for (auto &t : helpers)
            if (t.joinable()) t.join();
        setLocalizedTextProvider(nullptr);
        ui::setBackend(nullptr);
        NccSim::TearDown();
    }

    void airWith(std::vector<qxsim::SimAccessPoint> aps) {
        std::lock_guard lock(ncc->mutex());
        ncc->accessPoints = std::move(aps);
    }
    // The printer as the host holds it: its record with the settings read.
    std::shared_ptr<Printer> hostPrinter(targetRec *t) {
        // This read contacts the printer on its own, so tests that count traffic take their
        // starting value after calling hostPrinter. EXPECT is used because ASSERT cannot appear in
        // a function that returns a value.
        EXPECT_EQ(GetNCCParameter(t, &t->nccParam, 0), 0);
        return Printer::fromTarget(*t);
    }
    std::vector<std::string> uiCalls() {
        std::vector<std::string> out;
        // A call without detail is listed by its bare name, such as "show"; one with detail
        // becomes "progress:start".
        for (const auto &c : ui_->calls()) out.push_back(c.detail.empty() ? c.what : c.what + ":" + c.detail);
        return out;
    }
    // A printer whose settings carry no LAN switch ("enableLAN"): each
    // interface is switched by its own "ifenable". Call with the lock held.
    void withoutLANSwitch() {
        // Builds a filtered copy and assigns it afterwards, so the list is not changed while it is
        // being walked.
        qxsim::ElementList misc;
        for (const auto &[k, v] : ncc->settings.misc.items())
            if (k != "enableLAN") misc.set(k, v);
        ncc->settings.misc = misc;
    }
    std::string wirelessTop(const char *name) {
        std::lock_guard lock(ncc->mutex());
        // A missing element and an empty one both come back as "". The section itself must exist,
        // as its pointer is used unchecked.
        const std::string *v = ncc->settings.section("wireless0")->top.find(name);
        return v ? *v : "";
    }

    std::shared_ptr<ui::HeadlessBackend> ui_ = std::make_shared<ui::HeadlessBackend>();
    std::vector<std::thread> helpers;
};

// Polls `done` until it holds; false after a generous deadline.
template <class F>
bool waitUntil(F done) {
    // The steady clock keeps the deadline independent of changes to the system time. The condition
    // is tested before the clock, so one that already holds returns true without sleeping.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

qxsim::SimAccessPoint ap(const char *ssid, uint8_t last, bool wep, bool wpa, bool wpa2) {
    qxsim::SimAccessPoint a;
    a.ssid = ssid;
    a.bssid[0] = 0x02;
    // The last octet is what tells the access points of one test apart.
    a.bssid[5] = last;
    a.wep = wep;
    a.wpa = wpa;
    a.wpa2 = wpa2;
    return a;
}

}  // namespace

TEST_F(APSearchSim, DualModeAccessPointBecomesTwoAPs) {
    start("127.0.80.2");
    // Two access points are on the air but three entries are expected, since "Dual" offers both
    // WPA and WPA2 and is split.
    airWith({ap("Dual", 1, false, true, true), ap("Old", 2, true, false, false)});
    APSearch search;
    // Drops earlier window calls, because the full sequence is compared below.
    ui_->clear();
    auto printer = hostPrinter(tmlxTarget());
    std::vector<std::shared_ptr<AP>> aps;
    ASSERT_EQ(search.runModalDialog(printer, &aps, false), 0);
    ASSERT_EQ(aps.size(), 3u);
    EXPECT_EQ(aps[0]->fSSID()->description(), "Dual");
    EXPECT_EQ(aps[0]->fSec(), AP::kSecWPA) << "the first keeps WPA";
    EXPECT_EQ(aps[1]->fSSID()->description(), "Old");
    EXPECT_EQ(aps[2]->fSSID()->description(), "Dual");
    EXPECT_EQ(aps[2]->fSec(), AP::kSecWPA2) << "the copy at the end has WPA2";
    // Both halves of the split entry keep the same BSSID, so the address alone does not identify
    // an entry in the list.
    EXPECT_EQ(*aps[0]->fBSSID(), *aps[2]->fBSSID());
    EXPECT_EQ(search.fAPNum(), 3u);
    EXPECT_EQ(stats().sets, 0u);
    EXPECT_EQ(stats().apSearches, 1u);
    // The window: message, no cancel button while searching, progress, run
    // without a parent (the application comes forward), closed, button back.
    EXPECT_EQ(uiCalls(), (std::vector<std::string>{"message:[Localize_Search_2]", "cancel-button:hidden",
                                                   "progress:start", "center", "show", "activate", "progress:stop",
                                                   "close", "cancel-button:shown"}));
    EXPECT_EQ(ncc->occupantName(), "") << "the session is closed";
}

TEST_F(APSearchSim, EmptyResultIsHandedOverWithAnAlert) {
    start("127.0.80.3");
    airWith({});
    APSearch search;
    // The array starts with one entry, so finding it empty proves that it was replaced and not
    // merely left untouched.
    std::vector<std::shared_ptr<AP>> aps{AP::initWithParam(APSearchEntry{})};
    // Finding no access point counts as success: the status is 0 and the user is told by the
    // alert.
    ASSERT_EQ(search.runModalDialog(hostPrinter(tmlxTarget()), &aps, false), 0);
    EXPECT_TRUE(aps.empty()) << "the caller's array is replaced";
    auto alerts = ui_->alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].style, ui::AlertStyle::Critical);
    EXPECT_EQ(alerts[0].title, "[Localize_Alert_7]");
    EXPECT_EQ(alerts[0].message, "[Localize_Alert_8]");
    EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"[Localize_OK]"});
}

TEST_F(APSearchSim, SetupWithWirelessAlreadyOnGoesStraightToTheSearch) {
    start("127.0.80.4");
    airWith({ap("Home", 1, false, false, true)});
    APSearch search;
    auto printer = hostPrinter(usbTarget());
    // Taken after hostPrinter, so the difference covers the search alone.
    const auto jobs = stats().jobStarts;
    std::vector<std::shared_ptr<AP>> aps;
    ASSERT_EQ(search.runModalDialog(printer, &aps, true), 0);
    EXPECT_EQ(aps.size(), 1u);
    EXPECT_EQ(stats().sets, 0u) << "nothing to switch on";
    EXPECT_EQ(stats().jobStarts, jobs + 1) << "one session";
}

TEST_F(APSearchSim, SetupSwitchesTheWirelessInterfaceOnAndWaitsForThePrinter) {
    start("127.0.80.5");
    airWith({ap("Home", 1, false, false, true)});
    {
        std::lock_guard lock(ncc->mutex());
        withoutLANSwitch();
        // With "enableLAN" gone, this element alone decides whether the interface is on. The mode
        // is set to ad hoc as well, to show that the search changes it to infrastructure.
        ncc->settings.section("wireless0")->top.set("ifenable", "0");
        ncc->settings.section("wireless0")->radio.set("wlmode", "adhoc");
        // Switching the interface on restarts the printer's network side: it
        // leaves the USB bus as the host lets go of it, is missed by one
        // search of the host, and is busy for one more status read.
        ncc->onSettingsChanged = [this](const qxsim::NetSettings &s) {
            const std::string *on = s.section("wireless0")->top.find("ifenable");
            // Settings that do not turn the interface on cause no restart.
            if (!on || *on != "1") return;
            ncc->status.status = 0x10;
            usbPrinter->leaveOnClose = true;  // the bus lock is held here
            // The waiting is done on another thread because this callback runs with locks held,
            // and the host could not go on if it blocked here.
            helpers.emplace_back([this] {
                int left = 0;
                ASSERT_TRUE(waitUntil([&] {
                    std::lock_guard lock(bus->mutex());
                    if (!usbPrinter->leftAtWalk) return false;
                    // leftAtWalk is empty until the printer has left the bus; it then holds the
                    // walk count at that moment.
                    left = *usbPrinter->leftAtWalk;
                    return true;
                })) << "the host closed its session";
                // A count above that one means the host has searched the bus at least once while
                // the printer was absent. If it left at walk 4, for example, the helper waits for
                // walk 5.
                ASSERT_TRUE(waitUntil([&] { return bus->walks() > left; })) << "the host looked for it";
                // Read before the printer is put back, so a later increase can only come from the
                // host talking to the returned printer.
                const uint64_t reads = stats().gets;
                bus->add(usbPrinter);
                // The busy status stays until one more read has been counted, which forces the
                // host to poll again before it may search.
                ASSERT_TRUE(waitUntil([&] { return stats().gets > reads; })) << "the host read its status";
                std::lock_guard lock(ncc->mutex());
                ncc->status.status = 0;
            });
        };
    }
    APSearch search;
    auto printer = hostPrinter(usbTarget());
    // The host's copy must show the interface off, otherwise the search would skip the step under
    // test.
    ASSERT_EQ(printer->nccParam()->dataWIRELESS.bIFEnable, 0);
    std::vector<std::shared_ptr<AP>> aps;
    ASSERT_EQ(search.runModalDialog(printer, &aps, true), 0);
    EXPECT_EQ(aps.size(), 1u);
    // One write carries both the interface switch and the mode change.
    EXPECT_EQ(stats().sets, 1u);
    EXPECT_EQ(wirelessTop("ifenable"), "1");
    {
        std::lock_guard lock(ncc->mutex());
        EXPECT_EQ(*ncc->settings.section("wireless0")->radio.find("wlmode"), "infra");
    }
    EXPECT_EQ(printer->nccStatus()->lStatus, 0) << "searched once the printer was ready";
}

TEST_F(APSearchSim, PrinterThatNeverComesBackTimesOut) {
    start("127.0.80.6");
    {
        std::lock_guard lock(ncc->mutex());
        withoutLANSwitch();
        ncc->settings.section("wireless0")->top.set("ifenable", "0");
        // The bus lock is held here: the printer leaves as the host lets go.
        ncc->onSettingsChanged = [this](const qxsim::NetSettings &) { usbPrinter->leaveOnClose = true; };
    }
    APSearch search;
    std::vector<std::shared_ptr<AP>> aps{AP::initWithParam(APSearchEntry{})};
    // Keeps the pointer itself, so the later comparison checks for the same object and not just
    // equal content.
    auto before = aps[0];
    EXPECT_EQ(search.runModalDialog(hostPrinter(usbTarget()), &aps, true), kStatusTimeout);
    ASSERT_EQ(aps.size(), 1u);
    EXPECT_EQ(aps[0], before) << "a failed search leaves the caller's array alone";
    EXPECT_TRUE(ui_->alerts().empty());
}

TEST_F(APSearchSim, BusyPrinterIsRetried) {
    start("127.0.80.7");
    airWith({ap("Home", 1, false, false, true)});
    {
        std::lock_guard lock(ncc->mutex());
        ncc->faults.refuseOccupancy = true;  // another host holds it for a while
    }
    helpers.emplace_back([this] {
        // Long enough for the first attempt to be refused, while the default budget still leaves
        // plenty of time for another.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::lock_guard lock(ncc->mutex());
        ncc->faults.refuseOccupancy = false;
    });
    APSearch search;
    std::vector<std::shared_ptr<AP>> aps;
    // The printer is built without reading its settings first, so the refusals counted belong to
    // the search.
    ASSERT_EQ(search.runModalDialog(Printer::fromTarget(*tmlxTarget()), &aps, false), 0);
    EXPECT_EQ(aps.size(), 1u);
    EXPECT_GE(stats().occupancyRefusals, 1u);
}

TEST_F(APSearchSim, OnlyABusyPrinterIsTriedAgainAndOnlyWithinTheBudget) {
    start("127.0.80.10");
    airWith({ap("Home", 1, false, false, true)});
    APSearch search;
    // The budget is in milliseconds. Attempts at about 0, 1 and 2 seconds fit into 2500, which
    // gives the upper limit of three refusals below.
    search.setOpenBudget(2500);
    std::vector<std::shared_ptr<AP>> aps;
    {
        std::lock_guard lock(ncc->mutex());
        ncc->faults.refuseOccupancy = true;  // held by another host throughout
    }
    EXPECT_EQ(search.runModalDialog(Printer::fromTarget(*tmlxTarget()), &aps, false), kStatusAlreadyUsed);
    EXPECT_GE(stats().occupancyRefusals, 2u) << "tried again";
    EXPECT_LE(stats().occupancyRefusals, 3u) << "one attempt a second within 2.5 s";

    // A printer that refuses the job (not busy) is not tried again.
    {
        std::lock_guard lock(ncc->mutex());
        ncc->faults.refuseOccupancy = false;
        // Occupancy is granted again, so this failure comes from the job and must not be treated
        // as busy.
        ncc->faults.forcedStatus = 7;
    }
    const uint64_t jobs = stats().jobStarts;
    EXPECT_EQ(search.runModalDialog(Printer::fromTarget(*tmlxTarget()), &aps, false), kStatusReject);
    EXPECT_EQ(stats().jobStarts, jobs + 1);
    EXPECT_EQ(ncc->occupantName(), "") << "the refused open gave the printer back";
    EXPECT_TRUE(aps.empty());
}

TEST_F(APSearchSim, ProcessWideCancelEndsTheRetriesOfABusyPrinter) {
    start("127.0.80.11");
    {
        std::lock_guard lock(ncc->mutex());
        ncc->faults.refuseOccupancy = true;
    }
    helpers.emplace_back([this] {
        // Waiting for the first refusal makes the cancel arrive while the search is retrying, not
        // before it has begun.
        EXPECT_TRUE(waitUntil([&] { return stats().occupancyRefusals >= 1; }));
        qxnet_cancel_all();
    });
    APSearch search;  // the default budget: about two minutes
    std::vector<std::shared_ptr<AP>> aps;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(search.runModalDialog(Printer::fromTarget(*tmlxTarget()), &aps, false), kStatusCanceled);
    // A hang guard, far below the budget: the cancel ended the retries.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
    // Joined before the reset: a cancel issued after it would stay in force for the tests that
    // follow.
    helpers.back().join();
    qxnet_cancel_reset();
}

TEST_F(APSearchSim, CancelDuringAStalledResultStillEndsTheOccupancy) {
    // The printer never answers the result; its session and occupancy
    // outlive the stream the host gives up.
    qxsim::Faults keep;
    keep.keepSession = true;
    // The session fault is passed in at the start, while the other two are set on the running
    // printer.
    start("127.0.80.12", {.faults = keep});
    {
        std::lock_guard lock(ncc->mutex());
        ncc->faults.stallAPResult = true;
        ncc->faults.keepOccupancy = true;
    }
    helpers.emplace_back([this] {
        // The cancel is held back until the printer has counted a result request, so it strikes
        // while the host waits for the answer.
        EXPECT_TRUE(waitUntil([&] { return stats().apResults >= 1; }));
        qxnet_cancel_all();
    });
    APSearch search;
    std::vector<std::shared_ptr<AP>> aps;
    EXPECT_EQ(search.runModalDialog(Printer::fromTarget(*tmlxTarget()), &aps, false), kStatusCanceled);
    helpers.back().join();
    qxnet_cancel_reset();
    EXPECT_EQ(ncc->occupantName(), "") << "the end of occupancy went out on a new stream";
    EXPECT_EQ(stats().jobEnds, 1u);
    EXPECT_FALSE(stoppedPrinter().sessionHeld) << "then the session end";
}

TEST_F(APSearchSim, CancelEndsTheSearch) {
    start("127.0.80.8");
    airWith({ap("Home", 1, false, false, true)});
    APSearch search;
    // Cancels from inside the backend's "show" call, so the request arrives at a fixed point of
    // the search without a second thread.
    ui_->setOnCall([&](const ui::HeadlessBackend::Call &c) {
        if (c.what == "show") search.cancel(nullptr);
    });
    std::vector<std::shared_ptr<AP>> aps{AP::initWithParam(APSearchEntry{})};
    EXPECT_EQ(search.runModalDialog(Printer::fromTarget(*tmlxTarget()), &aps, false), kStatusCanceled);
    // The handler refers to the local search object, so it is removed before that object goes out
    // of scope.
    ui_->setOnCall(nullptr);
    EXPECT_EQ(aps.size(), 1u);
    EXPECT_EQ(ncc->occupantName(), "");
}

TEST_F(APSearchSim, DemoModeContactsNoPrinter) {
    start("127.0.80.9");
    gDemo = 1;
    APSearch search;
    std::vector<std::shared_ptr<AP>> aps;
    // Setup is requested too, yet even the interface check sends nothing. EXPECT is used so that a
    // failure still reaches the line that resets the global gDemo.
    EXPECT_EQ(search.runModalDialog(Printer::fromTarget(*tmlxTarget()), &aps, true), 0);
    gDemo = 0;
    EXPECT_EQ(aps.size(), size_t(kAPSearchMaxEntries)) << "the zeroed entries are the result";
    EXPECT_EQ(stats().requests, 0u);
}
