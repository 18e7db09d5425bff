// SPDX-License-Identifier: Apache-2.0
#include "foundation/cancel.h"

#include <qxnet/util.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <sys/eventfd.h>
#include <unistd.h>

namespace qx::cancel {

namespace {

// Made when the library loads, so that a signal handler never has to.
const int gFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
// Stays set until qxnet_cancel_reset, so a wait that begins after the cancel is canceled as well.
std::atomic<bool> gRequested{false};
std::atomic<uint64_t> gRequestedAt{0};
// Counts the release scopes open on this thread, so scopes can nest and the waits of other threads
// stay cancelable.
thread_local int tReleaseDepth = 0;

}  // namespace

uint64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

bool requested() { return gRequested.load(std::memory_order_acquire); }

int wakeFd() { return gFd; }

bool stopped() {
    if (!requested()) return false;
    // Past the budget even a release step is told to stop. With a cancel at 10000 ms and a budget
    // of 500, a thread inside a scope gets true from 10500 on.
    return tReleaseDepth == 0 || nowMs() >= gRequestedAt.load(std::memory_order_acquire) + kReleaseBudgetMs;
}

void enterRelease() { tReleaseDepth++; }
void leaveRelease() { tReleaseDepth--; }
ReleaseScope::ReleaseScope() { enterRelease(); }
ReleaseScope::~ReleaseScope() { leaveRelease(); }

Wait waitFor(pollfd *fds, nfds_t count, Deadline deadline) {
    pollfd all[8];
    // One of the eight slots is kept for the eventfd, so a caller may pass at most seven
    // descriptors.
    if (count > 7) return Wait::Failed;
    std::copy(fds, fds + count, all);
    const bool release = tReleaseDepth > 0;
    for (;;) {
        uint64_t end = deadline.atMs;
        bool canceled = requested();
        if (canceled) {
            if (!release) return Wait::Canceled;
            end = std::min(end, gRequestedAt.load(std::memory_order_acquire) + kReleaseBudgetMs);
        }
        uint64_t now = nowMs();
        if (now >= end) return Wait::Expired;
        // After a cancel a release step no longer listens for it.
        nfds_t n = count;
        // The eventfd stays readable after a cancel, so a release step that polled it would return
        // at once each time and spin until its budget ran out.
        if (!canceled && gFd >= 0) all[n++] = {gFd, POLLIN, 0};
        for (nfds_t i = 0; i < n; i++) all[i].revents = 0;
        // poll takes an int, so a longer wait is cut to INT_MAX and taken up again by the loop.
        int r = poll(all, n, int(std::min<uint64_t>(end - now, INT_MAX)));
        if (r < 0) {
            if (errno == EINTR) continue;
            return Wait::Failed;
        }
        if (r == 0) continue;  // the loop head decides: expired or not yet
        bool ready = false;
        for (nfds_t i = 0; i < count; i++) {
            fds[i].revents = all[i].revents;
            ready |= all[i].revents != 0;
        }
        // If only the eventfd fired, the loop goes round and its head finds the request.
        if (ready) return Wait::Ready;
    }
}

qxStatus sleepMs(uint32_t ms) {
    Wait w = waitFor(nullptr, 0, Deadline::in(ms));
    return w == Wait::Canceled ? qxStatus(kStatusCanceled) : qxStatus(kStatusOK);
}

}  // namespace qx::cancel

extern "C" {

void qxnet_cancel_all(void) {
    using namespace qx::cancel;
    // Only async-signal-safe calls: a signal handler may be the caller.
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Only the first cancel sets the time, so repeated ones cannot extend the release budget. The
    // time is stored before the flag, so a thread that sees the flag also finds its time.
    if (!gRequested.load(std::memory_order_acquire))
        gRequestedAt.store(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u,
                           std::memory_order_release);
    gRequested.store(true, std::memory_order_release);
    if (gFd >= 0) {
        uint64_t one = 1;
        ssize_t n = write(gFd, &one, sizeof one);
        (void)n;
    }
}

void qxnet_cancel_reset(void) {
    using namespace qx::cancel;
    gRequested.store(false, std::memory_order_release);
    // One read sets the eventfd counter back to zero however many cancels were written; left
    // readable, it would wake the next poll at once.
    if (gFd >= 0) {
        uint64_t value = 0;
        ssize_t n = read(gFd, &value, sizeof value);
        (void)n;
    }
}

bool qxnet_is_canceled(void) { return qx::cancel::requested(); }

}  // extern "C"
