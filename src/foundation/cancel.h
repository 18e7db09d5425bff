// SPDX-License-Identifier: Apache-2.0
// Process-wide cancellation and whole-exchange deadlines for every wait of
// the library. A cancel wakes every wait through one eventfd that stays
// readable until the cancel is reset; waits inside a release scope (the
// steps that hand the printer back) keep running after a cancel, but only
// until kReleaseBudgetMs after it.
#pragma once

#include <qxnet/status.h>

#include <cstdint>
#include <poll.h>

namespace qx::cancel {

inline constexpr uint32_t kReleaseBudgetMs = 500;

// Monotonic milliseconds.
uint64_t nowMs();

// A point in time that a whole exchange must end by.
struct Deadline {
    uint64_t atMs;
    static Deadline in(uint32_t ms) { return {nowMs() + ms}; }
};

bool requested();
// The eventfd that is readable while a cancel is requested (-1 if none),
// for waits that poll through a main loop of their own.
int wakeFd();
// A cancel this thread must act on now: outside a release scope, or past
// the release budget inside one.
bool stopped();

enum class Wait { Ready, Expired, Canceled, Failed };

// poll() over `fds` until one is ready, the deadline passes or a cancel
// arrives. Interrupted polls go on with the time that is left.
Wait waitFor(pollfd *fds, nfds_t count, Deadline deadline);

// Sleeps until the deadline or a cancel; kStatusCanceled or 0.
qxStatus sleepMs(uint32_t ms);

// Status of a wait that did not end ready.
inline qxStatus statusOf(Wait w) {
    return w == Wait::Canceled ? qxStatus(kStatusCanceled)
           : w == Wait::Expired ? qxStatus(kStatusTimeout)
                                : qxStatus(kStatusReject);
}

// The marks a ReleaseScope sets and takes back, for code that cannot hold
// one (a back-end module forwards its scopes through them).
void enterRelease();
void leaveRelease();

// Marks the waits of this thread as release steps while it lives.
class ReleaseScope {
public:
    ReleaseScope();
    ~ReleaseScope();
    ReleaseScope(const ReleaseScope &) = delete;
    ReleaseScope &operator=(const ReleaseScope &) = delete;
};

}  // namespace qx::cancel
