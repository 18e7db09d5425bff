// SPDX-License-Identifier: Apache-2.0
// libcurl back-end of the HTTPS layer: one multi handle per transfer, its
// sockets and its timer watched by one GSource on the starting thread's
// main context.
#include "platform/https/https_backend.h"

#include "foundation/cancel.h"
#include "foundation/log.h"

#include <curl/curl.h>
#include <glib.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace qx::platform::https {
namespace {

// Shared by sessions and transfers, since either may be the first to use libcurl and a transfer
// can run without a session.
std::once_flag gCurlInit;

// "sha256//BASE64" of the public key of a certificate, or "".
std::string pinOfCertificate(X509 *cert) {
    std::string pin;
    // The get0 call lends the key, which stays owned by the certificate, so it is not freed here.
    EVP_PKEY *key = cert ? X509_get0_pubkey(cert) : nullptr;
    unsigned char *der = nullptr;
    // With der null, OpenSSL allocates the buffer itself, which is why it is freed below on each
    // path. The hash covers the encoded public key alone, so a renewed certificate with the same
    // key gives the same pin.
    int derLen = key ? i2d_PUBKEY(key, &der) : -1;
    if (derLen > 0) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLen = 0;
        if (EVP_Digest(der, size_t(derLen), digest, &digestLen, EVP_sha256(), nullptr)) {
            // Base64 turns each 3 bytes, or part of them, into 4 characters, plus a closing NUL.
            // For the largest digest of 64 bytes that is 4 * 22 + 1 = 89; the 32 bytes of SHA-256
            // fill 44, the count returned in n.
            unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
            int n = EVP_EncodeBlock(b64, digest, int(digestLen));
            pin = "sha256//" + std::string(reinterpret_cast<char *>(b64), size_t(n));
        }
    }
    OPENSSL_free(der);
    return pin;
}

// Carries open connections and TLS sessions from one transfer to the next. Each transfer has a
// multi handle of its own that is destroyed at its end, so without this share no connection would
// outlive its request.
class CurlSession : public Session {
public:
    CurlSession() {
        std::call_once(gCurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        share_ = curl_share_init();
        // Without a share the session still exists; start() sees the null and runs the transfer
        // unshared.
        if (!share_) return;
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~CurlSession() override {
        // Transfers hold the session through their request, so their easy handles are cleaned up
        // before the share they use.
        if (share_) curl_share_cleanup(share_);
    }
    CURLSH *share() const { return share_; }

private:
    CURLSH *share_ = nullptr;
};

class CurlTransfer;

// GLib allocates this by the size given to g_source_new() and hands it back as a GSource pointer,
// so base must stay the first member for the casts to hold.
struct CurlSource {
    GSource base;
    // Not a counted reference. teardown() clears it, so that a late dispatch finds null instead of
    // a destroyed transfer.
    CurlTransfer *owner;
};

gboolean dispatchSource(GSource *source, GSourceFunc, gpointer);

// No prepare or check function is needed: GLib finds the source ready from its watched descriptors
// and its ready time.
GSourceFuncs gSourceFuncs = {nullptr, nullptr, dispatchSource, nullptr, nullptr, nullptr};

// One POST from start() to a single end. libcurl tells onSocket() and onTimer() what to wait for,
// the GSource waits, and dispatch() feeds the events back, during which the head and data
// callbacks run. It ends either in dispatch(), with the done callback, or by cancel(), without it;
// both drop self_ and call teardown().
class CurlTransfer : public Transfer, public std::enable_shared_from_this<CurlTransfer> {
public:
    CurlTransfer(Request request, Callbacks callbacks)
        : request_(std::move(request)), callbacks_(std::move(callbacks)) {}

    ~CurlTransfer() override { teardown(); }

    bool start() {
        std::call_once(gCurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        context_ = g_main_context_ref_thread_default();
        // cancel() compares against this to know whether it may destroy the handles itself.
        startThread_ = std::this_thread::get_id();
        source_ = g_source_new(&gSourceFuncs, sizeof(CurlSource));
        reinterpret_cast<CurlSource *>(source_)->owner = this;
        g_source_set_name(source_, "qxnet https");
        // The transfer owns itself while under way, so the caller may drop its pointer. The object
        // must already be held by a shared_ptr, as post() arranges, and dispatch() or cancel() has
        // to release this reference or it would never be freed.
        self_ = shared_from_this();
        multi_ = curl_multi_init();
        easy_ = curl_easy_init();
        if (!multi_ || !easy_) return failToStart(CURLE_OUT_OF_MEMORY);
        // The socket and timer callbacks must be in place before the easy handle is added, since
        // adding it makes libcurl ask for its first time-out through onTimer().
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, onSocket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, onTimer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
        // A process-wide cancel ends the transfer at once (kCanceled).
        // A release step is ended by its own time-outs only.
        if (cancel::wakeFd() >= 0 && !request_.releaseStep) g_source_add_unix_fd(source_, cancel::wakeFd(), G_IO_IN);

        static const char kEmpty[] = "";
        curl_easy_setopt(easy_, CURLOPT_URL, request_.url.c_str());
        curl_easy_setopt(easy_, CURLOPT_POST, 1L);
        // libcurl does not copy the body; it reads it from request_, which lives as long as the
        // handle. An empty body needs a non-null pointer, because with null libcurl would ask a
        // read callback for the data.
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS,
                         request_.body.empty() ? kEmpty : reinterpret_cast<const char *>(request_.body.data()));
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request_.body.size()));
        // The printer is on the local setup network: never through a proxy.
        curl_easy_setopt(easy_, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(easy_, CURLOPT_PROXY, "");
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "https");
        // Holds redirects to https too, so that a followed answer cannot move the exchange to
        // plain HTTP.
        curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 10L);
        // The printer's certificate is its own, self-signed: its chain and
        // name are not checked, its key is pinned by the caller instead.
        curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 0L);
        // The key is checked in the handshake of every new connection, by
        // a verify step of our own: the pin is no part of libcurl's
        // connection options, so the next request can reuse the connection.
        curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
        curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, this);
        curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, long(request_.connectTimeout.count()));
        curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, long(request_.totalTimeout.count()));
        // Keeps libcurl from using signals for its time-outs, which would disturb the other
        // threads of the process.
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        // libcurl writes into this member until the easy handle is cleaned up, so the buffer has
        // to live as long as the transfer.
        curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText_);
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, onWrite);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        // The cast gives null when there is no session or it is of another kind; the transfer then
        // keeps its connections to itself.
        if (auto *session = dynamic_cast<CurlSession *>(request_.session.get()); session && session->share())
            curl_easy_setopt(easy_, CURLOPT_SHARE, session->share());

        if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return failToStart(CURLE_FAILED_INIT);
        // Attached last, so that no dispatch can run on a half-configured transfer.
        g_source_attach(source_, context_);
        return true;
    }

    // The failure is reported like any other, from the context.
    bool failToStart(CURLcode code) {
        // dispatch() takes any code other than CURLE_OK here as a finished transfer. The ready
        // time of 0 makes the source due on the next turn of the main context, so the done
        // callback does not run inside post().
        startError_ = code;
        g_source_set_ready_time(source_, 0);
        g_source_attach(source_, context_);
        return false;
    }

    void cancel() override {
        std::shared_ptr<CurlTransfer> keep;  // released after the lock
        // The receiver's callbacks run under this lock, so a cancel from another thread waits for
        // a running one to return. Once that cancel returns, no further callback begins.
        std::lock_guard lock(callbackLock_);
        if (canceled_.exchange(true)) return;
        // Inside dispatch() libcurl may be on the stack, and its handles must not be destroyed
        // from its own callbacks. In that case, or on another thread, only the flag is set and
        // dispatch() cleans up.
        if (std::this_thread::get_id() == startThread_ && !inDispatch_) {
            keep = std::move(self_);
            teardown();
            return;
        }
        // Torn down by the next dispatch on the context's own thread.
        if (source_) g_source_set_ready_time(source_, 0);
    }

    gboolean dispatch() {
        // self_ may be the last reference, and it is dropped further down; this copy keeps the
        // object alive until the function returns.
        auto keep = self_;
        if (!keep) return G_SOURCE_REMOVE;
        inDispatch_ = true;
        if (!canceled_ && startError_ == CURLE_OK && !request_.releaseStep && cancel::requested()) {
            // Borrows the path of a failed start: the socket work is skipped, and the code and
            // text are reported through the done callback.
            startError_ = CURLcode(kCanceled);
            std::snprintf(errorText_, sizeof errorText_, "cancelled");
        }
        if (!canceled_ && startError_ == CURLE_OK) {
            // A copy, because each socket action can call onSocket(), which adds to and erases
            // from fds_ and would upset a loop over the map itself.
            std::vector<std::pair<int, gpointer>> ready(fds_.begin(), fds_.end());
            for (auto [fd, tag] : ready) {
                // An earlier action in this loop may have dropped the descriptor, and its tag is
                // then no longer valid to query.
                if (fds_.find(fd) == fds_.end()) continue;
                GIOCondition c = g_source_query_unix_fd(source_, tag);
                if (!c) continue;
                // Errors and hang-ups are both passed on as an error: readable data together with
                // a hang-up gives CURL_CSELECT_IN | CURL_CSELECT_ERR.
                int flags = (c & G_IO_IN ? CURL_CSELECT_IN : 0) | (c & G_IO_OUT ? CURL_CSELECT_OUT : 0) |
                            (c & (G_IO_ERR | G_IO_HUP) ? CURL_CSELECT_ERR : 0);
                int running = 0;
                curl_multi_socket_action(multi_, fd, flags, &running);
            }
            // Read after the socket actions, since they may have moved or cleared the time-out
            // through onTimer().
            gint64 when = g_source_get_ready_time(source_);
            if (!canceled_ && when >= 0 && when <= g_source_get_time(source_)) {
                // Cleared before the call, not after: libcurl may set its next time-out during it,
                // and clearing later would lose that. Left as it was, a past time would make the
                // source fire over and over.
                g_source_set_ready_time(source_, -1);
                int running = 0;
                curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
            }
        }
        int left = 0;
        CURLMsg *msg = nullptr;
        bool finished = startError_ != CURLE_OK;
        CURLcode code = startError_;
        // After a failed start multi_ may be null, but finished is then already true and it is not
        // read. The result is copied out because the message becomes invalid once the handle is
        // removed.
        while (!canceled_ && !finished && (msg = curl_multi_info_read(multi_, &left))) {
            if (msg->msg == CURLMSG_DONE) {
                finished = true;
                code = msg->data.result;
            }
        }
        inDispatch_ = false;
        // A cancelled transfer ends silently, without the done callback.
        if (canceled_) {
            self_.reset();
            teardown();
            return G_SOURCE_REMOVE;
        }
        if (!finished) return G_SOURCE_CONTINUE;
        Result result;
        // A receiver that returned false shows up in libcurl as a write error; this gives it its
        // own code.
        if (stopped_) code = CURLcode(kStopped);
        result.code = int(code);
        if (code != CURLE_OK) result.message = errorText_[0] ? errorText_ : curl_easy_strerror(code);
        if (easy_) curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &result.httpStatus);
        // libcurl reports only a failed handshake, so verifyKey() leaves this flag to tell a wrong
        // key from other TLS failures.
        if (keyMismatch_ && code != CURLE_OK) {
            result.code = kPinMismatch;
            result.message = "the server's public key is not the one pinned for this exchange";
        }
        // Filled only when the caller gave no pin, so that it can pin the key later. It stays
        // empty if no certificate was checked, as on a reused connection.
        if (request_.pinnedKey.empty()) result.peerKey = seenKey_;
        if (easy_) {
            long connects = 0;
            curl_easy_getinfo(easy_, CURLINFO_NUM_CONNECTS, &connects);
            log::num("https: new connections", connects);
        }
        // The handles go before the done callback runs, so the callback finds the transfer already
        // over and may drop its own pointer to it.
        self_.reset();
        teardown();
        {
            std::lock_guard lock(callbackLock_);
            // Setting the flag here closes the transfer: a later cancel() returns at once, and a
            // cancel that came first suppresses the callback.
            if (!canceled_.exchange(true) && callbacks_.done) callbacks_.done(result);
        }
        return G_SOURCE_REMOVE;
    }

private:
    static CURLcode onSslContext(CURL *, void *sslContext, void *userp) {
        auto *ctx = static_cast<SSL_CTX *>(sslContext);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        // Replaces OpenSSL's whole chain check with verifyKey(). The peer mode set above is still
        // needed, as it makes a 0 from that function fail the handshake.
        SSL_CTX_set_cert_verify_callback(ctx, verifyKey, userp);
        return CURLE_OK;
    }

    // In place of a chain check: the server's own key, pinned or recorded.
    static int verifyKey(X509_STORE_CTX *store, void *arg) {
        auto *t = static_cast<CurlTransfer *>(arg);
        std::string key = pinOfCertificate(X509_STORE_CTX_get0_cert(store));
        // A missing or unreadable key fails the handshake even when no pin was given.
        if (key.empty()) return 0;
        if (t->request_.pinnedKey.empty()) {
            t->seenKey_ = key;
            return 1;
        }
        if (key == t->request_.pinnedKey) return 1;
        t->keyMismatch_ = true;
        return 0;
    }

    // Can be called again without harm, as the destructor does after dispatch() or cancel(),
    // because each pointer is cleared once released. The easy handle leaves the multi handle
    // before either is cleaned up, and the source goes last because libcurl may still call
    // onSocket() or onTimer() during the cleanup.
    void teardown() {
        std::lock_guard lock(callbackLock_);
        if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
        if (easy_) curl_easy_cleanup(easy_);
        if (multi_) curl_multi_cleanup(multi_);
        easy_ = nullptr;
        multi_ = nullptr;
        fds_.clear();
        if (source_) {
            reinterpret_cast<CurlSource *>(source_)->owner = nullptr;
            g_source_destroy(source_);
            g_source_unref(source_);
            source_ = nullptr;
        }
        if (context_) {
            g_main_context_unref(context_);
            context_ = nullptr;
        }
    }

    static int onSocket(CURL *, curl_socket_t fd, int what, void *userp, void *) {
        auto *t = static_cast<CurlTransfer *>(userp);
        if (!t->source_) return 0;
        auto it = t->fds_.find(fd);
        if (what == CURL_POLL_REMOVE) {
            if (it != t->fds_.end()) {
                g_source_remove_unix_fd(t->source_, it->second);
                t->fds_.erase(it);
            }
            return 0;
        }
        // Errors and hang-ups are watched whatever libcurl asked for, so a dead connection wakes
        // the transfer at once.
        GIOCondition c = GIOCondition((what & CURL_POLL_IN ? G_IO_IN : 0) | (what & CURL_POLL_OUT ? G_IO_OUT : 0) |
                                      G_IO_ERR | G_IO_HUP);
        if (it == t->fds_.end())
            t->fds_[fd] = g_source_add_unix_fd(t->source_, fd, c);
        else
            g_source_modify_unix_fd(t->source_, it->second, c);
        return 0;
    }

    // libcurl keeps one time-out per multi handle, so each call replaces the last, and a negative
    // value removes it. GLib wants an absolute time in microseconds: 250 ms becomes now + 250000,
    // and 0 is due at once.
    static int onTimer(CURLM *, long timeoutMs, void *userp) {
        auto *t = static_cast<CurlTransfer *>(userp);
        if (!t->source_) return 0;
        if (timeoutMs < 0)
            g_source_set_ready_time(t->source_, -1);
        else
            g_source_set_ready_time(t->source_, g_get_monotonic_time() + gint64(timeoutMs) * 1000);
        return 0;
    }

    static size_t onHeader(char *data, size_t size, size_t count, void *userp) {
        auto *t = static_cast<CurlTransfer *>(userp);
        size_t n = size * count;
        // Called once for each header line. Only the blank line that closes a head, CR LF or a
        // bare LF, goes on; any other line is accepted as it is.
        if (n > 2 || (n == 2 && std::memcmp(data, "\r\n", 2) != 0) || (n == 1 && data[0] != '\n')) return n;
        // End of a response head: interim answers and redirects that are
        // followed are not the final head.
        long status = 0;
        char *location = nullptr;
        curl_easy_getinfo(t->easy_, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(t->easy_, CURLINFO_REDIRECT_URL, &location);
        // A 100 and a 302 with a Location are passed over, as another head follows. A 304 without
        // one is final and is delivered.
        if (status / 100 == 1 || (status / 100 == 3 && location)) return n;
        // Returning a count other than n makes libcurl end the transfer, which dispatch() then
        // reports as stopped.
        return t->deliverHead() ? n : 0;
    }

    static size_t onWrite(char *data, size_t size, size_t count, void *userp) {
        auto *t = static_cast<CurlTransfer *>(userp);
        size_t n = size * count;
        // Makes sure the receiver has had the head before its first data; usually onHeader() has
        // delivered it and this only checks for a stop.
        if (!t->deliverHead()) return 0;
        std::lock_guard lock(t->callbackLock_);
        if (t->canceled_) return 0;
        if (t->callbacks_.data && !t->callbacks_.data(reinterpret_cast<const uint8_t *>(data), n)) {
            t->stop();
            return 0;
        }
        return n;
    }

    // False when the transfer is to end now.
    bool deliverHead() {
        if (headDelivered_) return !stopped_;
        // Set before the callback, so the head is offered at most once, even though onHeader() and
        // each onWrite() come through here.
        headDelivered_ = true;
        // Stays -1 when the server gave no length, and the head callback receives it like that.
        curl_off_t length = -1;
        curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        std::lock_guard lock(callbackLock_);
        if (!canceled_ && callbacks_.head && !callbacks_.head(int64_t(length))) stop();
        return !stopped_;
    }

    void stop() {
        stopped_ = true;
        std::snprintf(errorText_, sizeof errorText_, "transfer stopped by its receiver");
    }

    Request request_;
    Callbacks callbacks_;
    GMainContext *context_ = nullptr;
    GSource *source_ = nullptr;
    CURLM *multi_ = nullptr;
    CURL *easy_ = nullptr;
    // Maps each socket libcurl wants watched to the tag GLib gave for it, which is needed to
    // change, query or remove the watch.
    std::map<int, gpointer> fds_;
    std::shared_ptr<CurlTransfer> self_;  // alive while under way
    // Recursive because a callback that runs under it may call cancel() on the same transfer,
    // which locks again.
    std::recursive_mutex callbackLock_;
    // Also set on normal completion, so it means that no more callbacks may run, not only that
    // someone cancelled.
    std::atomic<bool> canceled_{false};
    std::thread::id startThread_;
    bool inDispatch_ = false;
    bool headDelivered_ = false;
    bool stopped_ = false;
    bool keyMismatch_ = false;
    std::string seenKey_;
    CURLcode startError_ = CURLE_OK;
    char errorText_[CURL_ERROR_SIZE] = {};
};

gboolean dispatchSource(GSource *source, GSourceFunc, gpointer) {
    CurlTransfer *owner = reinterpret_cast<CurlSource *>(source)->owner;
    // After teardown() the owner is null, and the source is simply removed.
    return owner ? owner->dispatch() : G_SOURCE_REMOVE;
}

}  // namespace

std::shared_ptr<Transfer> post(Request request, Callbacks callbacks) {
    auto transfer = std::make_shared<CurlTransfer>(std::move(request), std::move(callbacks));
    // A failed start still returns a transfer, and its error reaches the caller through the done
    // callback; the log line is only an extra trace.
    if (!transfer->start()) log::msg("https: cannot start a transfer");
    return transfer;
}

std::shared_ptr<Session> newSession() { return std::make_shared<CurlSession>(); }

}  // namespace qx::platform::https
