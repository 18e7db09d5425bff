// SPDX-License-Identifier: Apache-2.0
// TMLX discovery: the broadcast network-information search (one worker per
// interface record), the unicast search over a list of addresses, and their
// cancellation from another thread.
#include "foundation/cancel.h"
#include "transport/socket.h"
#include "transport/tmlx_internal.h"

#include "foundation/log.h"

#include <qxnet/records.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace log = qx::log;
using namespace qx::transport;

namespace qx::transport {

// Handles of the running search's workers; null when no search runs.
std::thread *t_id = nullptr;

}  // namespace qx::transport

namespace {

// Step of each walk over a record buffer. The code relies on two offsets inside a record: byte 4,
// hwAddrSize, which is zero for a blanked record, and byte 12, where the big-endian address
// starts.
constexpr uint32_t kRecSize = sizeof(nicInfoV4Rec);
// Unicast search pacing: requests ahead of the answers, and the step after
// which another batch goes out regardless.
constexpr uint64_t kPaceBatch = 64;
constexpr uint32_t kPaceStepMs = 10;

// Serialises publishing, cancelling and withdrawing a running search.
std::mutex gPublishLock;
// One search at a time in the process.
std::mutex gSearchLock;

// What a cancel needs to reach the running search: the context it belongs to and the eventfd its
// loops poll. ctx is null while no search is published.
struct ActiveSearch {
    TMLXContext *ctx = nullptr;
    int wakeFd = -1;
};
ActiveSearch gActive;  // under gPublishLock
// A cancel that came before its search published itself; under gPublishLock.
TMLXContext *gPendingCancel = nullptr;

// Adds one to the eventfd counter. The search loops poll the descriptor without reading it, so it
// stays readable and a single write stops all workers of a broadcast search, including one that
// polls later.
void wake(int fd) {
    uint64_t one = 1;
    ssize_t n = write(fd, &one, sizeof one);
    (void)n;
}

// Makes a search visible to cancelling threads for the lifetime of this object. It has to end
// before the WakeFd is closed and before the endpoint records are released, so both searches
// declare it in an inner scope. The destructor takes the same lock as the cancel functions, so
// none of them can be writing to the descriptor once it returns.
class Publication {
public:
    Publication(TMLXContext *ctx, int wakeFd, udpContRec *array, std::thread *threads) : ctx_(ctx) {
        std::lock_guard lock(gPublishLock);
        gActive = {ctx, wakeFd};
        ctx->udpCont = array;
        t_id = threads;
        // Consumes a cancel that arrived early. The descriptor becomes readable before any worker
        // starts, so each worker stops at its first poll, though its first round of sends still
        // goes out.
        if (gPendingCancel == ctx) {
            gPendingCancel = nullptr;
            log::msg(" ** Recieve User Canceled **");
            wake(wakeFd);
        }
    }
    ~Publication() {
        std::lock_guard lock(gPublishLock);
        gActive = {};
        ctx_->udpCont = nullptr;
        t_id = nullptr;
    }
    Publication(const Publication &) = delete;
    Publication &operator=(const Publication &) = delete;

private:
    TMLXContext *ctx_;
};

class WakeFd {
public:
    // Non-blocking, so that a write made under gPublishLock cannot stall the other threads waiting
    // for that lock. A failed creation leaves -1, which both searches check before they publish
    // anything.
    WakeFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~WakeFd() {
        if (fd_ >= 0) close(fd_);
    }
    int fd() const { return fd_; }
    WakeFd(const WakeFd &) = delete;
    WakeFd &operator=(const WakeFd &) = delete;

private:
    int fd_;
};

// Appends the 16-byte records of `src` that `dst` does not hold yet, while
// room is left. Returns false once `dst` is full.
bool appendRecords(uint8_t *dst, uint32_t &used, uint32_t capacity, const uint8_t *src,
                   uint32_t srcSize) {
    // A trailing piece shorter than one record is ignored.
    for (uint32_t i = 0; i + kRecSize <= srcSize; i += kRecSize) {
        bool known = false;
        for (uint32_t j = 0; j < used && !known; j += kRecSize)
            known = std::memcmp(dst + j, src + i, kRecSize) == 0;
        if (known) continue;
        // Checked after the duplicate test, so a record that is already held needs no room.
        if (used + kRecSize > capacity) return false;
        std::memcpy(dst + used, src + i, kRecSize);
        used += kRecSize;
    }
    // Looks ahead to the next record: with a capacity of 40 bytes, the second 16-byte record still
    // fits, but used is then 32 and 48 exceeds 40, so the caller is told to stop at once.
    return used + kRecSize <= capacity;
}

// A printer asked by unicast at `asked` is the printer at that address:
// when none of its records (wire order) names it, the first one is taken
// there, and the address it reported goes to the log.
void takeAtAskedAddress(uint8_t *records, uint32_t size, uint32_t asked) {
    for (uint32_t i = 0; i + kRecSize <= size; i += kRecSize)
        if (getBE32(records + i + 12) == asked) return;
    if (size < kRecSize) return;
    // Logged before the overwrite below, which destroys the reported value.
    log::num("reported address", getBE32(records + 12));
    putBE32(records + 12, asked);
}

// Position of one datagram inside recvBuf. Datagrams are stored back to back there, so their
// boundaries would be lost without this list.
struct Datagram {
    uint32_t offset, length;
};

// The collected datagrams of one record parsed one by one: the first reply
// that fails ends the walk with its status; a datagram that is not a TMLX
// packet ends it too, successfully once a reply was read.
qxStatus parseCollection(udpContRec *rec, const std::vector<Datagram> &dgrams, uint32_t &stored) {
    std::vector<uint8_t> tmp(kTMLXBufferSize);
    stored = 0;
    bool walked = false;
    for (const Datagram &d : dgrams) {
        // Capacity on the way in, payload size on the way out, so it has to be reset for each
        // datagram.
        uint32_t n = uint32_t(tmp.size());
        qxStatus st = z_TMLX_GetResponeData(rec->recvBuf + d.offset, rec->command, rec->packetID,
                                            tmp.data(), &n, d.length, rec->bBCReply);
        if (st == kStatusNotTMLXPacket) return walked ? kStatusOK : st;
        if (st != kStatusOK) return st;
        walked = true;
        if (!appendRecords(rec->result, stored, rec->size, tmp.data(), n)) break;
    }
    return kStatusOK;
}

// End-of-thread step: runs however the worker leaves.
void UDPBC_cleanup(udpContRec *rec, const std::vector<Datagram> &dgrams) {
    if (rec->received) {
        uint32_t stored = 0;
        qxStatus st = parseCollection(rec, dgrams, stored);
        // Replaces the status the worker left. A worker that collected replies usually ends with
        // kStatusTimeout, and the merge in z_TransferUDPBC takes only records whose status is 0,
        // so without this line its replies would be lost.
        rec->status = uint32_t(st);
        if (st == kStatusOK) {
            log::msg("recvUDP Complete.");
            log::num("total read size", stored);
            // From here on size is the number of bytes found; until now it was the capacity of
            // result.
            rec->size = stored;
            z_remakeNICInfoBC(rec->result, &rec->size);
        } else {
            log::num("recvUDP err. ErrCode:", st);
            rec->size = 0;
        }
    } else {
        rec->size = 0;
    }
    // The record is kept because it is an element of the array that z_TransferUDPBC still reads
    // and later frees as a whole.
    closeUDP_sct(rec, true);
    log::msg(">> UDPBC_creanup");
}

// Worker for one interface record. It sends the request up to sendCount times, stores raw
// datagrams in recvBuf until the window ends or a cancel arrives, and leaves parsing to
// UDPBC_cleanup. It shares only the request bytes and the wake descriptor with the other workers;
// its results go into its own record.
void thread_UDPBC(udpContRec *rec, int wakeFd) {
    std::vector<Datagram> dgrams;
    // Declared after dgrams, so its destructor runs first and the list is still alive when the
    // cleanup parses it. Being a destructor, it covers each early return below.
    struct EndStep {
        udpContRec *rec;
        std::vector<Datagram> &dgrams;
        ~EndStep() { UDPBC_cleanup(rec, dgrams); }
    } endStep{rec, dgrams};

    rec->status = 0;
    uint32_t room = kTMLXBufferSize;
    log::num(">> thread_UDPBC", rec->host.v4_addr);
    qxStatus st = openUDP_sct(&rec, true);
    if (st != kStatusOK) {
        rec->status = uint32_t(st);
        return;
    }
    if (!rec->recvBuf) {
        rec->status = kStatusParamErr;
        return;
    }
    log::num("thread_UDPBC: bBCReply   ", rec->bBCReply);
    log::num("thread_UDPBC: timeout_msec", rec->timeout);

    uint32_t sent = 0;  // broadcasts that went out or failed for good
    // Continues where the last call stopped. With sendCount 3 and a socket that blocks on the
    // third send, sent stays at 2 and the poll below asks for POLLOUT until the last one goes. A
    // hard failure uses up one attempt and sets kStatusReject, which a later successful send
    // clears again.
    auto sendPending = [&](const char *blockedMsg) {
        while (sent < rec->sendCount) {
            uint32_t len = rec->requestSize;
            qxStatus s = sendUDP_sct(rec, rec->request, &len, &rec->target, true);
            if (s == kStatusWouldBlock) {
                log::msg(blockedMsg);
                return;
            }
            sent++;
            if (s == kStatusOK) {
                log::msg("thread_UDPBC: sendUDP retry succeed.");
                rec->status = 0;
            } else {
                rec->status = kStatusReject;
                return;
            }
        }
    };
    sendPending("thread_UDPBC: sendUDP retry EwouldBlock.");

    timeval start{};
    gettimeofday(&start, nullptr);
    const qx::cancel::Deadline end = qx::cancel::Deadline::in(rec->timeout);
    for (;;) {
        // Tested on each turn apart from the poll deadline, so a steady stream of datagrams cannot
        // hold the worker past its window. The status stays as the sends left it.
        if (is_timeout(start.tv_sec, start.tv_usec, rec->timeout)) return;
        // POLLOUT is requested only while sends are outstanding; an idle UDP socket is nearly
        // always writable, and the poll would otherwise return at once each time.
        pollfd fds[2] = {{rec->sock, short(POLLIN | (sent < rec->sendCount ? POLLOUT : 0)), 0},
                         {wakeFd, POLLIN, 0}};
        qx::cancel::Wait w = qx::cancel::waitFor(fds, 2, end);
        if (w == qx::cancel::Wait::Failed) {
            log::num("thread_UDPBC: select() failed. errno", errno);
            rec->status = kStatusReject;
            return;
        }
        // Leaves without an error status, so replies that arrived before the cancel are still
        // parsed and merged.
        if (w == qx::cancel::Wait::Canceled || fds[1].revents) return;  // cancelled
        if (w == qx::cancel::Wait::Expired) {
            log::msg("thread_UDPBC: select() timeout");
            rec->status = kStatusTimeout;
            return;
        }
        if (fds[0].revents & POLLOUT) sendPending("thread_UDPBC: sendUDP retry failed.");
        if (fds[0].revents & (POLLIN | POLLERR)) {
            log::msg("thread_UDPBC: receive.");
            // Once recvBuf cannot take another header, datagrams are read into this small buffer
            // and dropped. Left in the socket, they would keep it readable and make the loop spin.
            uint8_t scratch[64];
            // The write position follows from the room left: after datagrams of 48 and 64 bytes,
            // room is kTMLXBufferSize - 112 and the next one lands at offset 112.
            uint8_t *cursor = room >= kTMLXHeaderSize ? rec->recvBuf + (kTMLXBufferSize - room) : scratch;
            uint32_t space = room >= kTMLXHeaderSize ? room : sizeof scratch;
            uint32_t from = 0, got = 0;
            uint16_t port = 0;
            st = recvUDPFrom(rec, &cursor, &space, &from, &port, &got);
            if (st == kStatusWouldBlock) continue;
            if (st != kStatusOK) {
                // An ICMP error on a broadcast socket is no reason to stop listening.
                if (fds[0].revents & POLLERR) continue;
                rec->status = uint32_t(st);
                return;
            }
            // Nothing sent yet, or the buffer is full: the datagram is dropped.
            if (sent == 0 || room < kTMLXHeaderSize) continue;
            // The offset has to be taken before room shrinks. A datagram dropped above leaves room
            // unchanged, so the next one overwrites it.
            dgrams.push_back({kTMLXBufferSize - room, got});
            room -= got;
            rec->received = 1;
        }
    }
}

// Temporary context for callers that pass none; the search that creates it ends it with TMLXTerm.
qxStatus searchContext(TMLXContext **tmp) {
    return TMLXInit(tmp, 0, kTMLXPort, kCmdSetPrinter, true);
}

}  // namespace

extern "C" {

// Removes repeated records in place and closes the gaps, keeping the first copy and the order.
// Records A, B, A, C become A, B, C followed by one zeroed slot, and size drops from 64 to 48.
// Records whose hwAddrSize is zero go as well. With fewer than two records, or a null argument,
// nothing is touched.
qxStatus z_remakeNICInfoBC(void *records, uint32_t *size) {
    if (!records || !size) return kStatusOK;
    uint32_t count = *size / kRecSize;
    if (count < 2) return kStatusOK;
    auto *p = static_cast<uint8_t *>(records);
    // Runs from the last record down to index 1, so the later copy is the one blanked; index 0 has
    // nothing before it to match.
    for (uint32_t i = count; i-- > 1;)
        for (uint32_t j = 0; j < i; j++)
            if (std::memcmp(p + i * kRecSize, p + j * kRecSize, kRecSize) == 0) {
                std::memset(p + i * kRecSize, 0, kRecSize);
                break;
            }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint8_t *r = p + i * kRecSize;
        // Catches the slots blanked above, since zeroing a record also clears this byte.
        if (r[4] == 0) continue;  // hwAddrSize
        // kept is below i here, so source and destination are different records and memcpy does
        // not overlap.
        if (kept != i) std::memcpy(p + kept * kRecSize, r, kRecSize);
        kept++;
    }
    // Clears the slots behind the kept records, so no stale copies remain past the new size.
    std::memset(p + kept * kRecSize, 0, (count - kept) * kRecSize);
    *size = kept * kRecSize;
    log::msg(" 003");
    return kStatusOK;
}

// Runs one thread_UDPBC per interface record, waits for all of them and merges their results into
// records. The records array, the request copy and the wake descriptor belong to this call and
// outlive the workers, which are joined before the Publication ends.
qxStatus z_TransferUDPBC(TMLXContext *ctx, uint16_t commandWord, void *records, uint32_t *size,
                         bool bBCReply, uint32_t timeout, const void *request,
                         const uint32_t *requestSize, TMLXBCCallback callback, void *userData,
                         uint32_t sendCount) {
    if (!requestSize) {
        log::msg("z_TransferUDPBC:psdBytes is NULL");
        return kStatusNoMemory;
    }
    if (!request) {
        log::msg("z_TransferUDPBC:calloc error [psendBuf]");
        return kStatusNoMemory;
    }
    // Private copy, since each worker reads the request through a plain pointer for as long as it
    // has sends left.
    std::vector<uint8_t> req(static_cast<const uint8_t *>(request),
                             static_cast<const uint8_t *>(request) + *requestSize);
    if (ctx->udpCont) return kStatusOK;

    std::lock_guard search(gSearchLock);
    udpContRec *array = nullptr;
    int count = GetInterfaceLists(&array);
    if (count < 0) return kStatusParamErr;
    // Zero without an output buffer: nothing is merged then, but the callback still runs.
    const uint32_t capacity = (records && size) ? *size : 0;
    WakeFd wake;
    if (wake.fd() < 0) {
        free(array);
        return kStatusNoMemory;
    }
    std::vector<std::thread> threads(static_cast<size_t>(count));
    {
        Publication pub(ctx, wake.fd(), array, threads.data());
        for (int i = 0; i < count; i++) {
            udpContRec &r = array[i];
            // At least one byte is requested because calloc may return null for zero bytes, which
            // the check below would take for a lack of memory.
            r.result = static_cast<uint8_t *>(calloc(1, capacity ? capacity : 1));
            r.recvBuf = static_cast<uint8_t *>(calloc(1, kTMLXBufferSize));
            r.size = capacity;
            r.request = req.data();
            r.requestSize = uint32_t(req.size());
            r.command = commandWord;
            r.packetID = ctx->packetID;
            r.bBCReply = bBCReply;
            r.timeout = timeout;
            r.target = ctx->target;
            r.count = uint32_t(count);
            r.sendCount = sendCount;
            r.received = 0;
            if (!r.result || !r.recvBuf) {
                // The other interfaces go on. The nonzero status keeps this record out of the
                // merge, and the loop after the join frees whichever buffer was allocated.
                r.status = kStatusNoMemory;
                continue;
            }
            // Failing to start a thread costs only this interface. Its std::thread stays empty and
            // is skipped by the joinable test.
            try {
                threads[size_t(i)] = std::thread(thread_UDPBC, &r, wake.fd());
            } catch (const std::system_error &) {
                r.status = kStatusNoMemory;
            }
        }
        for (auto &t : threads)
            if (t.joinable()) t.join();
    }

    uint32_t merged = 0;
    auto *out = static_cast<uint8_t *>(records);
    // Turns false when the output is full. The loop still visits the remaining records, because
    // their buffers have to be freed.
    bool room = true;
    for (int i = 0; i < count; i++) {
        udpContRec &r = array[i];
        if (room && out && r.status == 0 && r.result && r.size > 0)
            room = appendRecords(out, merged, capacity, r.result, r.size);
        free(r.result);
        free(r.recvBuf);
    }
    // Duplicates between interfaces were already skipped by appendRecords; this pass also drops
    // records with a zero hwAddrSize, so that the native step sees only the ones that stay.
    if (merged) {
        z_remakeNICInfoBC(out, &merged);
        z_remakeNICInfoNative(out, merged);
    }
    if (size) *size = merged;
    qxStatus st = kStatusOK;
    // Called once after the merge, even when nothing was found, and its return value becomes the
    // result of the search.
    if (callback) st = callback(userData, records, merged);
    free(array);
    return st;
}

// The mode selects the checks. Modes 0 and 3 need an output buffer, and 3 also a context; mode 1
// needs a context but no buffer and passes a timeout of 0. Any other value checks both arguments
// and returns without searching.
qxStatus TMLX_Get_NIC_Info_BC(TMLXContext *ctx, void *records, uint32_t *size, int mode,
                              TMLXBCCallback callback, void *userData, uint32_t sendCount) {
    if (mode != 2) log::msg(">> TMLX_Get_NIC_Info_BC");
    qxStatus st = kStatusOK;
    TMLXContext *tmp = nullptr;
    switch (mode) {
    case 0:
    case 3:
        if (!records || !size || !*size) {
            log::msg("KStatusParamErr 1");
            st = kStatusParamErr;
        } else if (!ctx && mode == 3) {
            log::msg("KStatusParamErr 2");
            st = kStatusParamErr;
        }
        break;
    case 1:
        if (!ctx) {
            log::msg("KStatusParamErr 2");
            st = kStatusParamErr;
        }
        break;
    default:
        if (!records || !size || !*size) {
            log::msg("KStatusParamErr 1");
            return kStatusParamErr;
        }
        if (!ctx) {
            log::msg("KStatusParamErr 2");
            return kStatusParamErr;
        }
        return kStatusOK;
    }
    // Only mode 0 gets here without a context.
    if (st == kStatusOK && !ctx) {
        st = searchContext(&tmp);
        ctx = tmp;
    }
    if (st == kStatusOK) {
        // Held for the whole search and released at the end of this block, before TMLXTerm ends a
        // temporary context.
        ContextLock lock(ctx);
        // A new number for each search. It goes into the request header and to the reply parser,
        // which ties answers to this search.
        ctx->packetID++;
        uint16_t word = csWord(ctx, kTMLXCmdGetNICInfo);
        uint8_t header[kTMLXHeaderSize];
        z_TMLX_SetPacketHeader(header, kTMLXMagic, word, 0, ctx->packetID, ctx->sessionID, 0);
        uint32_t len = sizeof header;
        st = z_TransferUDPBC(ctx, word, records, size, true, mode == 1 ? 0 : kTMLXSearchTime, header,
                             &len, callback, userData, sendCount);
    }
    if (tmp) TMLXTerm(tmp);
    if (st != kStatusOK) log::err("TMLX_Get_NIC_Info_BC", st);
    if (mode != 2) log::msg("<< TMLX_Get_NIC_Info_BC");
    return st;
}

// Asks each address over a single socket on the caller's thread and matches replies by sender.
// Without a context it creates a temporary one; a timeoutMs of 0 means kTMLXSearchTime. A cancel
// or an expired window is not an error: what has arrived so far is returned.
qxStatus TMLX_Get_NIC_Info_UC(TMLXContext *ctx, const uint32_t *addresses, uint32_t addressCount,
                              void *records, uint32_t *size, uint32_t sendCount,
                              uint32_t timeoutMs) {
    log::Scope scope("TMLX_Get_NIC_Info_UC");
    if (!addresses || !addressCount || !records || !size || !*size) {
        log::err("TMLX_Get_NIC_Info_UC", kStatusParamErr);
        return kStatusParamErr;
    }
    TMLXContext *tmp = nullptr;
    if (!ctx) {
        qxStatus st = searchContext(&tmp);
        if (st != kStatusOK) return st;
        ctx = tmp;
    }
    const uint32_t window = timeoutMs ? timeoutMs : kTMLXSearchTime;
    const uint32_t capacity = *size;
    auto *out = static_cast<uint8_t *>(records);
    uint32_t stored = 0;
    qxStatus st = kStatusOK;
    {
        ContextLock lock(ctx);
        ctx->packetID++;
        const uint16_t word = csWord(ctx, kTMLXCmdGetNICInfo);
        uint8_t header[kTMLXHeaderSize];
        z_TMLX_SetPacketHeader(header, kTMLXMagic, word, 0, ctx->packetID, ctx->sessionID, 0);

        std::unordered_map<uint32_t, uint32_t> index;  // address -> slot
        // emplace ignores an address it already holds, so duplicates share a slot. For A, B, A the
        // map has two entries, and the search can end after two answers although three requests
        // are due per round.
        for (uint32_t i = 0; i < addressCount; i++) index.emplace(addresses[i], uint32_t(index.size()));
        std::vector<bool> answered(index.size(), false);
        size_t answeredCount = 0;

        // Taken after the context lock, as on the broadcast path; the opposite order in one of
        // them could deadlock two searches.
        std::lock_guard search(gSearchLock);
        WakeFd wake;
        udpContRec *ep = nullptr;
        if (wake.fd() < 0) {
            st = kStatusNoMemory;
        } else {
            st = openUDP_sct(&ep, false);
        }
        if (st == kStatusOK) {
            ep->count = 1;
            // No thread handles to publish, since this search has no workers.
            Publication pub(ctx, wake.fd(), ep, nullptr);
            // Sends go round the list sendCount times; `next` is the next one due.
            // They are paced so that replies do not overrun the socket: at most
            // kPaceBatch more than have answered, and a batch more every
            // kPaceStepMs for addresses that do not answer.
            const uint64_t total = uint64_t(sendCount) * addressCount;
            uint64_t next = 0;
            // The result of setsockopt is ignored: with a smaller buffer the search still works,
            // only with less slack for bursts of replies.
            int room = 1 << 20;  // the kernel caps it at its maximum
            setsockopt(ep->sock, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
            timeval start{};
            gettimeofday(&start, nullptr);
            // Upper limit for next. After 25 ms with 5 answers it is 5 + 64 * (1 + 2) = 197
            // requests.
            auto allowed = [&] {
                return answeredCount + kPaceBatch * (1 + uint64_t(past_time(start.tv_sec, start.tv_usec) / kPaceStepMs));
            };
            // Sends until the allowance or the total is reached. With 3 addresses and sendCount 2,
            // total is 6 and next = 4 picks addresses[1] in the second round. A send that would
            // block leaves next alone, so the same address is tried again.
            auto sendPending = [&] {
                while (next < total && next < allowed()) {
                    sockAddrRec dst{};
                    dst.v4_family = 2;
                    dst.v4_port = kTMLXPort;
                    dst.v4_addr = addresses[next % addressCount];
                    uint32_t len = sizeof header;
                    if (sendUDP_sct(ep, header, &len, &dst, false) == kStatusWouldBlock) return;
                    next++;  // sent, or failed for good
                }
            };
            sendPending();
            std::vector<uint8_t> dgram(kTMLXBufferSize), payload(kTMLXBufferSize);
            const qx::cancel::Deadline end = qx::cancel::Deadline::in(window);
            bool full = false;
            while (!full && answeredCount < index.size() && !is_timeout(start.tv_sec, start.tv_usec, window)) {
                // Requests are due but the allowance is used up. POLLOUT is left out then, because
                // a writable socket would end each poll at once; the loop wakes after kPaceStepMs
                // instead.
                const bool paced = next < total && next >= allowed();
                pollfd fds[2] = {{ep->sock, short(POLLIN | (next < total && !paced ? POLLOUT : 0)), 0},
                                 {wake.fd(), POLLIN, 0}};
                qx::cancel::Deadline until = end;
                if (paced) until.atMs = std::min(end.atMs, qx::cancel::Deadline::in(kPaceStepMs).atMs);
                qx::cancel::Wait w = qx::cancel::waitFor(fds, 2, until);
                if (w == qx::cancel::Wait::Canceled || w == qx::cancel::Wait::Failed || fds[1].revents)
                    break;  // cancelled
                // While paced, an expired wait just means that the step is over and another batch
                // may go; the loop condition still checks the whole window.
                if (w == qx::cancel::Wait::Expired && !paced) break;  // window over
                if ((fds[0].revents & POLLOUT) || paced) sendPending();
                if (!(fds[0].revents & (POLLIN | POLLERR))) continue;
                uint8_t *cursor = dgram.data();
                uint32_t room = uint32_t(dgram.size());
                uint32_t from = 0, got = 0;
                uint16_t port = 0;
                qxStatus r = recvUDPFrom(ep, &cursor, &room, &from, &port, &got);
                if (r != kStatusOK) continue;  // would block, or an ICMP error from a dead host
                // recvUDPFrom reports the sender in host order, so the caller's addresses have to
                // be in host order to match.
                auto it = index.find(from);
                if (it == index.end() || port != kTMLXPort) continue;  // not asked
                uint32_t n2 = uint32_t(payload.size());
                if (z_TMLX_GetResponeData(dgram.data(), word, ctx->packetID, payload.data(), &n2, got,
                                          true) != kStatusOK)
                    continue;  // a bad reply does not count as an answer
                // Has to come before the append, because duplicates are found by comparing whole
                // records, address included.
                takeAtAskedAddress(payload.data(), n2, from);
                full = !appendRecords(out, stored, capacity, payload.data(), n2);
                // With sendCount above 1 a printer may reply more than once. Counting it again
                // would end the search before the others have answered.
                if (!answered[it->second]) {
                    answered[it->second] = true;
                    answeredCount++;
                }
            }
            ep->count = 0;
        }
        if (ep) closeUDP_sct(ep, false);
    }
    // On failure the caller's size is left as it was.
    if (st == kStatusOK) {
        z_remakeNICInfoBC(out, &stored);
        z_remakeNICInfoNative(out, stored);
        *size = stored;
    }
    if (tmp) TMLXTerm(tmp);
    if (st != kStatusOK) log::err("TMLX_Get_NIC_Info_UC", st);
    return st;
}

}  // extern "C"

namespace {

using Runner = qxStatus (*)(TMLXContext *, uint8_t *, uint32_t *, void *);

// Runs a search with room for `roomRecords` interface records and turns what
// it found into printer records (port 8611, printer command set). A
// cancelled search keeps what arrived.
qxStatus collect(TMLXContext *ctx, uint64_t roomRecords, Runner run, void *arg,
                 std::vector<tmlxPrinterRec> &found) {
    // Emptied first, so a failed search does not leave the caller with old entries.
    found.clear();
    // Clamped before multiplying so that the byte count fits 32 bits: at 16 bytes a record, at
    // most 268435455 records or 4294967280 bytes.
    const uint32_t room = uint32_t(std::min<uint64_t>(roomRecords, UINT32_MAX / kRecSize) * kRecSize);
    std::vector<uint8_t> buf;
    try {
        buf.assign(room, 0);
        // Reserves for 4096 printers at most, since the room is an upper bound and far fewer
        // usually answer; the vector grows if needed.
        found.reserve(std::min<uint64_t>(roomRecords, 4096));
    } catch (const std::bad_alloc &) {
        return kStatusNoMemory;
    }
    uint32_t size = room;
    qxStatus st = run(ctx, buf.data(), &size, arg);
    if (st != kStatusOK && st != kStatusCanceled) return st;
    try {
        for (uint32_t i = 0; i + kRecSize <= size; i += kRecSize) {
            tmlxPrinterRec p{};
            std::memcpy(&p.nicInfo, buf.data() + i, kRecSize);
            p.targetPortNum = kTMLXPort;
            p.targetCommandSet = kCmdSetPrinter;
            found.push_back(p);
        }
    } catch (const std::bad_alloc &) {
        return kStatusNoMemory;
    }
    return st;
}

// Carries the unicast parameters through the single void pointer of Runner.
struct UCArgs {
    const uint32_t *addresses;
    uint32_t count;
    uint32_t sendCount;
};

// Here arg points to the send count alone. Mode 0 without a callback leaves the results in buf.
qxStatus runBC(TMLXContext *c, uint8_t *buf, uint32_t *size, void *arg) {
    return TMLX_Get_NIC_Info_BC(c, buf, size, 0, nullptr, nullptr, *static_cast<uint32_t *>(arg));
}

qxStatus runUC(TMLXContext *c, uint8_t *buf, uint32_t *size, void *arg) {
    auto *a = static_cast<UCArgs *>(arg);
    return TMLX_Get_NIC_Info_UC(c, a->addresses, a->count, buf, size, a->sendCount, 0);
}

// Room of a broadcast search: what one worker's receive buffer can hold.
constexpr uint64_t kBroadcastRoom = kTMLXBufferSize / kRecSize;
// Room of a unicast search: a few interfaces per address asked, and at least
// that of a broadcast search.
uint64_t unicastRoom(uint32_t addressCount) { return std::max<uint64_t>(uint64_t(addressCount) * 4, kBroadcastRoom); }

}  // namespace

namespace qx::transport {

// A null address list selects the broadcast search, any other pointer the unicast one. The
// arguments are passed as pointers to locals, which works because collect returns only after the
// search has finished.
qxStatus searchPrinters(TMLXContext *ctx, const uint32_t *addresses, uint32_t addressCount,
                        uint32_t sendCount, std::vector<tmlxPrinterRec> &found) {
    if (!addresses) return collect(ctx, kBroadcastRoom, runBC, &sendCount, found);
    UCArgs args{addresses, addressCount, sendCount};
    return collect(ctx, unicastRoom(addressCount), runUC, &args, found);
}

}  // namespace qx::transport

extern "C" {

// On kStatusOK, kStatusCanceled and kStatusListFull the caller receives a list and has to release
// it with TMLXDisposePrinterList; on other results *list stays null.
qxStatus TMLXGetPrinterList(TMLXContext *ctx, tmlxPrinterList **list, uint32_t sendCount) {
    log::Scope scope("TMLXGetPrinterList");
    if (!ctx) {
        log::err("TMLXGetPrinterList", kStatusArgErr);
        return kStatusArgErr;
    }
    if (!list) return kStatusParamErr;
    *list = nullptr;
    std::vector<tmlxPrinterRec> found;
    // Allocated before the search, so a lack of memory shows at once and not after the whole
    // search window.
    auto *l = static_cast<tmlxPrinterList *>(calloc(1, sizeof(tmlxPrinterList)));
    qxStatus st = l ? searchPrinters(ctx, nullptr, 0, sendCount, found) : kStatusNoMemory;
    if (st != kStatusOK && st != kStatusCanceled) {
        free(l);
        log::err("TMLXGetPrinterList", st);
        return st;
    }
    l->count = uint32_t(std::min<size_t>(found.size(), kTMLXPrinterMax));
    std::copy_n(found.begin(), l->count, l->printers);
    // The list is still handed out, cut to kTMLXPrinterMax entries. A cancelled search keeps its
    // own status, even when entries were left out.
    if (found.size() > kTMLXPrinterMax && st == kStatusOK) {
        log::num("printers left out", found.size() - kTMLXPrinterMax);
        st = kStatusListFull;
    }
    *list = l;
    return st;
}

qxStatus TMLXGetPrinterListUC(TMLXContext *ctx, const uint32_t *addresses, uint32_t addressCount,
                              tmlxPrinterListEx **list, uint32_t sendCount) {
    log::Scope scope("TMLXGetPrinterListUC");
    if (!ctx) {
        log::err("TMLXGetPrinterListUC", kStatusArgErr);
        return kStatusArgErr;
    }
    if (!list) return kStatusParamErr;
    *list = nullptr;
    std::vector<tmlxPrinterRec> found;
    qxStatus st = searchPrinters(ctx, addresses, addressCount, sendCount, found);
    auto *l = static_cast<tmlxPrinterListEx *>(calloc(1, sizeof(tmlxPrinterListEx)));
    // With no printers found, the list is still returned, with a count of 0 and a null printers
    // pointer.
    if (l && !found.empty()) {
        l->printers = static_cast<tmlxPrinterRec *>(calloc(found.size(), sizeof(tmlxPrinterRec)));
        if (!l->printers) {
            free(l);
            l = nullptr;
        }
    }
    if (!l) st = kStatusNoMemory;
    if (st != kStatusOK && st != kStatusCanceled) {
        free(l);
        log::err("TMLXGetPrinterListUC", st);
        return st;
    }
    l->count = uint32_t(found.size());
    std::copy(found.begin(), found.end(), l->printers);
    *list = l;
    return st;
}

// The printer array is a separate allocation reached through the list, so it has to be freed
// first. A null list is accepted.
qxStatus TMLXDisposePrinterListEx(tmlxPrinterListEx *list) {
    if (list) free(list->printers);
    free(list);
    return kStatusOK;
}

// One free is enough, because the printers are stored inside the list itself.
qxStatus TMLXDisposePrinterList(tmlxPrinterList *list) {
    free(list);
    return kStatusOK;
}

// Wakes the search published for this context and does nothing when there is none. It does not
// wait for the search to end. Holding the lock across check and write keeps the descriptor open in
// between.
qxStatus TMLXCancelPrinterList(TMLXContext *ctx) {
    std::lock_guard lock(gPublishLock);
    if (ctx && gActive.ctx == ctx && ctx->udpCont && gActive.wakeFd >= 0) {
        log::msg(" ** Recieve User Canceled **");
        wake(gActive.wakeFd);
    }
    return kStatusOK;
}

}  // extern "C"

namespace qx::transport {

// Unlike TMLXCancelPrinterList, it remembers a cancel that finds no published search, and the next
// Publication for the same context picks it up. There is one slot, so a later early cancel for
// another context replaces it.
void cancelSearch(TMLXContext *ctx) {
    std::lock_guard lock(gPublishLock);
    if (ctx && gActive.ctx == ctx && ctx->udpCont && gActive.wakeFd >= 0) {
        log::msg(" ** Recieve User Canceled **");
        wake(gActive.wakeFd);
    } else if (ctx) {
        gPendingCancel = ctx;  // its search has not published itself yet
    }
}

// Drops a remembered cancel that no search has consumed; otherwise it would stop the next search
// on this context as soon as it started.
void forgetPendingCancel(TMLXContext *ctx) {
    std::lock_guard lock(gPublishLock);
    if (gPendingCancel == ctx) gPendingCancel = nullptr;
}

}  // namespace qx::transport

extern "C" {

}  // extern "C"
