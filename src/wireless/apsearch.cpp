// SPDX-License-Identifier: Apache-2.0
// The AP search session.
#include <qxnet/apsearch.hpp>
#include <qxnet/discovery.h>
#include <qxnet/preferences.hpp>
#include <qxnet/resources.h>
#include <qxnet/status.h>
#include <qxnet/util.h>

#include "foundation/cancel.h"
#include "foundation/log.h"

#include <glib.h>

#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace qx {
namespace {

constexpr uint32_t kOpenIntervalMs = 1000;  // one attempt a second
constexpr int kUSBWaitMs = 5000;
constexpr int kReadyWaitMs = 5000;
// Only the low 28 status bits hold back readiness; higher bits are ignored.
constexpr uint64_t kNotReadyMask = 0x0FFFFFFF;

// Failures that another attempt may mend: a printer held by another host
// or program, and, while it comes back after its wireless interface was
// switched on, one that is not (yet) on the bus or not answering.
bool retryable(int32_t s, bool comingBack) {
    if (s == kStatusAlreadyUsed || s == kStatusExclusiveAccess) return true;
    if (!comingBack) return false;
    return s == kStatusDeviceNotFound || s == kStatusDisconnected || s == kStatusTimeout ||
           s == QXNET_LIBUSB_STATUS(-4) /* no device */;
}

// One open of the lower driver and NCC; nothing stays open on failure.
int32_t openOnce(NCCContext **ctx, targetRec *target) {
    if (isDemoMode()) return OpenLowerAndNCC(ctx, target, 0);
    *ctx = nullptr;
    void *lower = nullptr;
    int32_t s = OpenLowerDriver(&lower, target);
    if (s != kStatusOK) return s;
    s = NCCOpen(ctx, lower, target->deviceID, 0);
    if (s != kStatusOK) CloseLowerDriver(lower);
    return s;
}

}  // namespace

APSearch::APSearch() {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    addDistributedObserver([this](const std::string &object, const DistributedUserInfo &) { searchAPsComplete(object); },
                           kTMLXSearchAPsCompleteNotification, &observer_);
}

APSearch::~APSearch() {
    removeDistributedObserver(observer_);
    if (wakeFd_ >= 0) close(wakeFd_);
}

int32_t APSearch::runModalDialog(std::shared_ptr<Printer> printer, std::vector<std::shared_ptr<AP>> *paps,
                                 bool isSetup) {
    log::Scope scope("runModalDialog");
    isSetup_ = isSetup;
    window().setMessage(localizedString("Localize_Search_2"));
    status_ = 0;
    printer_ = std::move(printer);
    apNum_ = 0;
    {
        std::lock_guard lock(lock_);
        cancelled_ = false;
        uint64_t drained = 0;
        if (wakeFd_ >= 0 && read(wakeFd_, &drained, sizeof drained) < 0) drained = 0;
    }
    if (!printer_) return kStatusParamErr;
    apData_.clear();
    try {
        apData_.assign(kAPSearchMaxEntries, APSearchEntry{});
    } catch (const std::bad_alloc &) {
        status_ = kStatusNoMemory;
    }

    std::vector<std::shared_ptr<AP>> found;
    if (status_ == 0) {
        window().setCancelButtonShown(false);
        done_ = false;
        searching_ = true;
        std::thread worker([this] { searchAPs(); });
        window().startProgress();
        // The worker's signal ends the run; should it get lost (a bus gone
        // away), this check ends it within a second of the worker's end.
        GSource *watch = g_timeout_source_new(1000);
        g_source_set_callback(
            watch,
            +[](gpointer data) -> gboolean {
                static_cast<APSearch *>(data)->searchAPsComplete(kTMLXSearchAPsCompleteNotification);
                return G_SOURCE_CONTINUE;
            },
            this, nullptr);
        GMainContext *context = g_main_context_ref_thread_default();
        g_source_attach(watch, context);
        runModalDialogAsChildWindow(window(), nullptr);
        g_source_destroy(watch);
        g_source_unref(watch);
        g_main_context_unref(context);
        searching_ = false;
        worker.join();

        if (status_ == 0) {
            uint64_t n = apNum_;
            remakeAPSearchResult(apData_.data(), &n);
            apNum_ = uint32_t(n);
            for (uint32_t i = 0; i < apNum_; ++i) found.push_back(AP::initWithParam(apData_[i]));
        }
        if (window().isVisible()) window().close();
        window().setCancelButtonShown(true);
    }

    if (status_ == 0) {
        if (paps) *paps = found;
        if (found.empty())
            showCriticalAlertPanel(localizedString("Localize_Alert_7"), localizedString("Localize_Alert_8"),
                                   localizedString("Localize_OK"));
    }
    return status_;
}

void APSearch::cancel(const void *) {
    std::lock_guard lock(lock_);
    cancelled_ = true;
    if (context_) NCC_Cancel(context_);
    if (wakeFd_ >= 0) {
        uint64_t one = 1;
        if (write(wakeFd_, &one, sizeof one) < 0) one = 0;
    }
}

bool APSearch::cancelled() {
    if (cancel::requested()) return true;
    std::lock_guard lock(lock_);
    return cancelled_;
}

bool APSearch::pause(int ms) {
    pollfd own{wakeFd_, POLLIN, 0};
    cancel::Wait w = cancel::waitFor(&own, wakeFd_ >= 0 ? 1 : 0, cancel::Deadline::in(uint32_t(ms)));
    return w == cancel::Wait::Expired && !cancelled();
}

// Attempts begin a second apart; none begins after the budget. Only what a
// retry can mend is retried; a cancel ends the loop at once.
int32_t APSearch::openSession(bool comingBack) {
    targetRec *target = printer_->fTarget();
    const uint64_t end = cancel::nowMs() + openBudgetMs_;
    for (;;) {
        if (cancelled()) return kStatusCanceled;
        const uint64_t began = cancel::nowMs();
        NCCContext *ctx = nullptr;
        int32_t s = openOnce(&ctx, target);
        if (s == kStatusOK) {
            std::lock_guard lock(lock_);
            context_ = ctx;
            if (cancelled_) NCC_Cancel(ctx);
            return kStatusOK;
        }
        if (s == kStatusCanceled || cancelled()) return kStatusCanceled;
        if (!retryable(s, comingBack)) return s;
        const uint64_t next = began + kOpenIntervalMs;
        if (next > end) return s;
        const uint64_t now = cancel::nowMs();
        if (next > now && !pause(int(next - now))) return kStatusCanceled;
    }
}

// The pointer is taken out under the lock and closed outside it. A second call finds null and does
// nothing, which searchAPs relies on after a failed reopening.
void APSearch::closeSession() {
    NCCContext *ctx;
    {
        std::lock_guard lock(lock_);
        ctx = context_;
        context_ = nullptr;
    }
    if (ctx) CloseLowerAndNCC(ctx);
}

int32_t APSearch::switchWirelessOn() {
    nccParam *current = printer_->nccParam();
    // The new settings go into a copy, which is then sent.
    auto wanted = std::make_unique<nccParam>(*current);
    wanted->dataWIRELESS.bIFEnable = 1;
    wanted->dataWIRELESS.data80211.lWLMode = 0;
    SetNCCParamEnable(current, wanted.get(), 0, 0, 1, nullptr, nullptr);
    NCCContext *ctx;
    {
        std::lock_guard lock(lock_);
        ctx = context_;
    }
    uint32_t size = sizeof(nccParam);
    int32_t s = NCC_SetNetworkInfo(ctx, 0, wanted.get(), &size);
    if (s) log::err("NCC_SetNetworkInfo at APSearch", s);
    return s;
}

// Polls the USB list until a printer with the same serial number appears. The deadline is checked
// after a listing, so at least one is made and a slow one can overrun the five seconds.
int32_t APSearch::waitForUSB() {
    if (isDemoMode()) return kStatusOK;
    const char *serial = printer_->fTarget()->usb.serialNo;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kUSBWaitMs);
    for (;;) {
        targetList *list = nullptr;
        int32_t s = MakePrinterList(&list, kSearchUSB, false, false, false, nullptr, nullptr,
                                    uint32_t(QXPreferenceUtil::broadcastNumber()));
        bool found = false;
        if (s == kStatusOK && list)
            for (uint32_t i = 0; i < list->count && !found; ++i)
                found = list->targets[i].type == kTargetTypeUSB &&
                        std::strncmp(list->targets[i].usb.serialNo, serial, sizeof list->targets[i].usb.serialNo) == 0;
        // Disposed of in each round before the exits below, so none of them leaks the list.
        DisposePrinterList(list);
        if (s) return s;
        if (found) return kStatusOK;
        if (std::chrono::steady_clock::now() >= end) return kStatusTimeout;
        if (!pause(1000)) return kStatusCanceled;
    }
}

// Asks twice a second until the masked status bits are clear. Each answer is written into the
// target's own nccStatus. A failed query ends the wait at once, without another try.
int32_t APSearch::waitForReady() {
    targetRec *target = printer_->fTarget();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyWaitMs);
    for (;;) {
        int32_t s = GetNCCParameter(target, &target->nccStatus, 255);
        if (s) return s;
        if ((uint64_t(target->nccStatus.lStatus) & kNotReadyMask) == 0) return kStatusOK;
        if (std::chrono::steady_clock::now() >= end) return kStatusTimeout;
        if (!pause(500)) return kStatusCanceled;
    }
}

void APSearch::searchAPs() {
    log::Scope scope("searchAPs");
    int32_t s = openSession(false);
    const bool opened = s == kStatusOK;
    const nccDataWIRELESS &w = printer_->nccParam()->dataWIRELESS;
    if (opened && isSetup_ && (w.bIFEnable == 0 || w.data80211.lWLMode != 0)) {
        s = switchWirelessOn();
        if (s == kStatusOK) {
            closeSession();
            s = pause(3000) ? waitForUSB() : kStatusCanceled;
            if (s == kStatusOK) s = waitForReady();
            if (s == kStatusOK) s = openSession(true);
        }
    }
    if (s == kStatusOK) {
        apNum_ = kAPSearchMaxEntries;
        if (!isDemoMode()) {
            NCCContext *ctx;
            {
                std::lock_guard lock(lock_);
                ctx = cancelled_ ? nullptr : context_;
            }
            s = ctx ? NCC_APSearch(ctx, apData_.data(), &apNum_) : kStatusCanceled;
            // A cancel just as the search started may have missed it.
            if (cancelled()) s = kStatusCanceled;
        }
    }
    if (s) apNum_ = 0;
    closeSession();
    status_ = s;
    done_ = true;
    postDistributedNotify(kTMLXSearchAPsCompleteNotification);
}

void APSearch::searchAPsComplete(const std::string &) {
    // Only this object's own finished search ends its window: the signal
    // also arrives for searches of other objects and processes.
    if (!searching_ || !done_) return;
    window().stopProgress();
    abortModal();
}

}  // namespace qx
