// SPDX-License-Identifier: Apache-2.0
// HTTPS POST transfers and the main context they report on. The libcurl
// back-end runs each transfer on its own multi handle, driven by a source on
// the GLib main context that was thread-default when the transfer started;
// every callback arrives there.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx::platform::https {

struct Request {
    std::string url;
    std::vector<uint8_t> body;
    // "sha256//BASE64" that the server's public key must match, or empty:
    // any key is accepted and reported in Result::peerKey.
    std::string pinnedKey;
    std::chrono::milliseconds connectTimeout{10000};
    std::chrono::milliseconds totalTimeout{60000};
    // A release step (what a printer is owed after a cancel): the
    // process-wide cancel does not end it, its time-outs do.
    bool releaseStep = false;
    // Transfers that name the same session share their connections (and
    // TLS sessions) while the session lives; none: a connection of its own.
    std::shared_ptr<class Session> session;
};

// Connections kept for reuse between the transfers of one exchange. Only
// used on the thread that made it.
class Session {
public:
    virtual ~Session() = default;
};
std::shared_ptr<Session> newSession();

// Error codes of a transfer (0 on success). The transport's own codes keep
// their values; kPinMismatch is the changed-key case.
enum : int {
    kOK = 0,
    kPinMismatch = 90,
    kTimedOut = 28,
    kCanceled = 42,
    kStopped = 23,  // a head or data callback answered false
};

struct Result {
    int code = kOK;
    std::string message;  // empty on success
    // The server's public key as "sha256//BASE64", when a TLS connection
    // was made and no pin was given.
    std::string peerKey;
    long httpStatus = 0;
};

struct Callbacks {
    // The final response head: the declared body length, -1 when unknown.
    // Either callback answering false ends the transfer at once (kStopped).
    std::function<bool(int64_t contentLength)> head;
    std::function<bool(const uint8_t *data, size_t size)> data;
    // Exactly once, last.
    std::function<void(const Result &)> done;
};

class Transfer {
public:
    virtual ~Transfer() = default;
    // No callback follows (none at all once this returns on the context's
    // thread; from another thread, none after the one in progress).
    virtual void cancel() = 0;
};

// Starts the transfer. Nothing is done before the context runs; the
// transfer keeps itself alive until its done callback has returned or it
// was cancelled.
std::shared_ptr<Transfer> post(Request request, Callbacks callbacks);

// A main context to run work on: the thread-default one of the thread that
// asked for it.
class Context;
std::shared_ptr<Context> threadDefaultContext();
// Runs `fn` on the thread that runs `context` (at once when that is this
// thread and the context is free).
void invoke(const std::shared_ptr<Context> &context, std::function<void()> fn);

// Iterates the thread-default main context until `done` answers true or
// `limit` has passed; true when done.
bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds limit);

// Runs `fn` with a fresh main context pushed as the thread-default one.
void withPrivateContext(const std::function<void()> &fn);

}  // namespace qx::platform::https
