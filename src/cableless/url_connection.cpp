// SPDX-License-Identifier: Apache-2.0
// URLConnection: one HTTPS POST, its body collected by the declared-length
// rule, one delegate call on the starting thread's main context.
#include <qxnet/cableless.hpp>

#include "foundation/log.h"
#include "platform/https/https_backend.h"

namespace qx {

namespace {
// A body without a declared length is collected up to this size; the rest
// of such a body is dropped with it.
constexpr size_t kMaxUndeclaredBody = 1 << 20;
}  // namespace

// Keeps the running transfer so that the destructor can cancel it. initWithURL starts the request;
// the head callback decides whether the body is collected, the data callback appends to it, and
// the done callback lets the transfer go and reports to the delegate.
struct URLConnection::Impl {
    std::shared_ptr<platform::https::Transfer> transfer;
};

std::shared_ptr<URLConnection> URLConnection::initWithURL(const std::string &url,
                                                          std::weak_ptr<URLConnectionDelegate> delegate,
                                                          std::optional<Bytes> data, Settings settings) {
    log::Scope scope("initWithURL:delegate:data:");
    std::shared_ptr<URLConnection> self(new URLConnection);
    self->delegate_ = std::move(delegate);
    // Without a URL or data no request starts and the delegate is not called. The object then has
    // no Impl, which is why the destructor tests for it.
    if (url.empty() || !data) return self;
    self->impl_ = std::make_shared<Impl>();

    platform::https::Request request;
    request.url = url;
    request.body = std::move(*data);
    request.connectTimeout = settings.connectTimeout;
    request.totalTimeout = settings.requestTimeout;
    request.releaseStep = settings.releaseStep;
    if (settings.session) request.session = settings.session->session_;
    if (settings.pin) request.pinnedKey = settings.pin->key_;
    log::str("url", url);

    // The callbacks hold the connection weakly, so the caller's reference keeps it alive. Once
    // that is dropped, head and data return false and done reports nothing.
    std::weak_ptr<URLConnection> weak = self;
    platform::https::Callbacks callbacks;
    // Shared flags, because the callbacks run after this function has returned.
    auto undeclared = std::make_shared<bool>(false);
    auto tooLarge = std::make_shared<bool>(false);
    callbacks.head = [weak, undeclared, tooLarge](int64_t length) {
        auto me = weak.lock();
        if (!me) return false;
        // An unknown length counts as the largest length collected.
        *undeclared = length < 0;
        int64_t declared = length < 0 ? kMaxDeclaredLength : length;
        if (declared > kMaxDeclaredLength) {
            // Not collected, and not read either: the transfer ends here.
            log::num("body not collected, declared length", length);
            *tooLarge = true;
            return false;
        }
        // From here on an answer with no bytes is an empty body, different from no body at all;
        // the data callback refuses bytes without it.
        me->received_.emplace();
        me->received_->reserve(size_t(declared));
        return true;
    };
    callbacks.data = [weak, undeclared, tooLarge](const uint8_t *bytes, size_t size) {
        auto me = weak.lock();
        if (!me || !me->received_) return false;
        // Checked before the append, so the limit is not passed even for a moment: with 1048000
        // bytes held, 576 more still fit and 577 do not.
        if (*undeclared && me->received_->size() + size > kMaxUndeclaredBody) {
            log::msg("body without length beyond its limit: not collected");
            me->received_.reset();
            *tooLarge = true;
            return false;
        }
        me->received_->insert(me->received_->end(), bytes, bytes + size);
        return true;
    };
    std::shared_ptr<PublicKeyPin> pin = settings.pin;
    callbacks.done = [weak, pin, tooLarge](const platform::https::Result &result) {
        auto me = weak.lock();  // alive until the delegate has returned
        if (!me) return;
        // An empty pin takes the key of the first peer that shows one, and later connections given
        // the same pin send it along as their pinned key. A pin that has a key is left as it is.
        if (pin && pin->key_.empty() && !result.peerKey.empty()) pin->key_ = result.peerKey;
        me->httpStatus_ = result.httpStatus;
        std::optional<URLError> error;
        // Tested before the result code: the callback ended this transfer itself, so the size is
        // the cause to report, whatever code came back.
        if (*tooLarge) {
            me->received_.reset();
            error = URLError{kURLErrorTooLarge, "the answer is larger than " + std::to_string(kMaxDeclaredLength) +
                                                    " bytes"};
            log::msg("answer over its limit");
        } else if (result.code != platform::https::kOK) {
            error = URLError{result.code, result.message};
            log::str("request failed", result.message);
        }
        // Released before the delegate runs. If the delegate drops the caller's last reference,
        // the destructor finds no transfer left to cancel.
        me->impl_->transfer.reset();
        auto delegate = me->delegate_.lock();
        if (delegate && delegate->receiveData) delegate->receiveData(me->received_, error);
    };
    self->impl_->transfer = platform::https::post(std::move(request), std::move(callbacks));
    return self;
}

// Connections whose settings name the same URLSession hand the same platform session to their
// requests.
std::shared_ptr<URLSession> URLSession::make() {
    std::shared_ptr<URLSession> self(new URLSession);
    self->session_ = platform::https::newSession();
    return self;
}

// Dropping a connection while it runs cancels the transfer without a report, as the weak pointers
// in its callbacks have expired by now.
URLConnection::~URLConnection() {
    delegate_.reset();
    if (impl_ && impl_->transfer) impl_->transfer->cancel();
}

bool runMainContextUntil(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    return platform::https::runUntil(done, limit);
}

void withPrivateMainContext(const std::function<void()> &fn) { platform::https::withPrivateContext(fn); }

}  // namespace qx
