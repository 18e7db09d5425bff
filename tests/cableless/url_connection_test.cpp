// SPDX-License-Identifier: Apache-2.0
// URLConnection against local HTTPS servers on 127.0.70.x: the body rule of
// declared lengths, empty and absent bodies, delegates, the pinned key, no
// proxy, delivery on the starting thread's main context.
#include <qxnet/cableless.hpp>

#include "setup_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using qx::Bytes;
using qx::URLConnection;
using qx::URLConnectionDelegate;
using qx::URLError;

namespace {

// An HTTPS server of the test's own with a self-signed certificate.
class TestServer {
public:
    // Builds the routes, binds, then serves on a thread of its own. The handlers run on the
    // server's threads, which is why the counters the tests read are atomic.
    TestServer() {
        EXPECT_TRUE(identity_.make());
        server_ = std::make_unique<httplib::SSLServer>(identity_.cert, identity_.key);
        // Answers with as many bytes as the path says, and with their declared length.
        server_->Post(R"(/len/(\d+))", [this](const httplib::Request &req, httplib::Response &res) {
            ++posts;
            lastBodySize = req.body.size();
            res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "application/octet-stream");
        });
        server_->Post(R"(/chunked/(\d+))", [this](const httplib::Request &req, httplib::Response &res) {
            ++posts;
            // The provider runs after this handler has returned, so the remaining count lives on
            // the heap, one for each request.
            auto left = std::make_shared<size_t>(std::stoul(req.matches[1]));
            res.set_chunked_content_provider("application/octet-stream",
                                             [left](size_t, httplib::DataSink &sink) {
                                                 // Sends at most 4096 bytes a call: 30000 becomes
                                                 // seven full chunks and one of 1328.
                                                 size_t n = std::min<size_t>(*left, 4096);
                                                 std::string chunk(n, 'y');
                                                 sink.write(chunk.data(), n);
                                                 *left -= n;
                                                 // Marks the end of the body, which the client cannot
                                                 // know otherwise, as no length was declared.
                                                 if (*left == 0) sink.done();
                                                 return true;
                                             });
        });
        server_->Post("/redirect", [this](const httplib::Request &, httplib::Response &res) {
            ++posts;
            // 307 keeps the method and the body, so the client posts again to /len/10. That
            // matters because the server has only POST routes.
            res.status = 307;
            res.set_header("Location", "/len/10");
        });
        server_->Post("/slow", [this](const httplib::Request &, httplib::Response &res) {
            ++posts;
            // Holds the answer back for up to 2 s (40 times 50 ms), in small steps so that a
            // server being destroyed need not wait for all of it.
            for (int i = 0; i < 40 && !stopping; ++i) std::this_thread::sleep_for(50ms);
            res.set_content("late", "text/plain");
        });
        // Binding before the thread starts makes the port known to url() as soon as the
        // constructor is done.
        port_ = server_->bind_to_any_port("127.0.70.10");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        for (int i = 0; i < 400 && !server_->is_running(); ++i) std::this_thread::sleep_for(5ms);
    }
    ~TestServer() {
        // Set before stop(), so that a handler still in /slow leaves its loop early. The join must
        // come before the members go, as the handlers use them.
        stopping = true;
        server_->stop();
        thread_.join();
    }
    std::string url(const std::string &path) const { return "https://127.0.70.10:" + std::to_string(port_) + path; }

    std::atomic<int> posts{0};
    std::atomic<size_t> lastBodySize{0};
    std::atomic<bool> stopping{false};

private:
    // Declared before server_, so the certificate and key outlive the server that was built from
    // them.
    qxsim::TlsIdentity identity_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
};

// What the delegate was given. Data and error are both optional, which keeps an empty body apart
// from no body; calls shows a missing or doubled answer.
struct Outcome {
    int calls = 0;
    std::optional<Bytes> data;
    std::optional<URLError> error;
    std::thread::id thread;
};

// Posts and runs the calling thread's context until the delegate answered.
Outcome request(const std::string &url, std::optional<Bytes> body, URLConnection::Settings settings = {}) {
    Outcome out;
    auto delegate = std::make_shared<URLConnectionDelegate>();
    // Writes into a local through references. That holds because the context is run only inside
    // this function, and the connection and delegate end with it.
    delegate->receiveData = [&](const std::optional<Bytes> &data, const std::optional<URLError> &error) {
        ++out.calls;
        out.data = data;
        out.error = error;
        out.thread = std::this_thread::get_id();
    };
    auto connection = URLConnection::initWithURL(url, delegate, std::move(body), settings);
    // If no answer comes within 20 s, calls stays 0 and the caller's checks fail.
    qx::runMainContextUntil([&] { return out.calls > 0; }, 20s);
    // A second call would come from the same context: give it the chance.
    qx::runMainContextUntil([] { return false; }, 50ms);
    return out;
}

TEST(URLConnection, CollectsBodiesByTheirDeclaredLength) {
    TestServer server;
    // An error of 0 stands for none, and size is looked at only for collected bodies. The /len/0
    // case expects data that is present but empty.
    struct Case {
        const char *path;
        bool collected;
        size_t size;
        int error;
    } cases[] = {
        {"/len/24576", true, 24576, 0},  // exactly the limit
        // One more: not collected, and the transfer ends there.
        {"/len/24577", false, 0, qx::kURLErrorTooLarge},
        {"/chunked/30000", true, 30000, 0},  // no declared length: what arrives
        {"/len/0", true, 0, 0},
        {"/redirect", true, 10, 0},  // followed to /len/10
    };
    for (const auto &c : cases) {
        Outcome out = request(server.url(c.path), Bytes{1, 2, 3});
        EXPECT_EQ(out.calls, 1) << c.path;
        EXPECT_EQ(out.error ? out.error->code : 0, c.error) << c.path << ": " << (out.error ? out.error->message : "");
        // Has to stop the test on a mismatch, because the size check below reads the data.
        ASSERT_EQ(out.data.has_value(), c.collected) << c.path;
        if (c.collected) {
            EXPECT_EQ(out.data->size(), c.size) << c.path;
        }
    }
}

TEST(URLConnection, EmptyBodyIsSentAbsentBodyIsNot) {
    TestServer server;
    // Bytes{} is a body of no bytes, unlike an optional without a value, which is the case tried
    // further down.
    Outcome sent = request(server.url("/len/4"), Bytes{});
    EXPECT_EQ(sent.calls, 1);
    EXPECT_EQ(server.posts, 1);
    // This counter also starts at 0, so it is the post count above that proves a request came.
    EXPECT_EQ(server.lastBodySize, 0u);

    // No body, or no URL: nothing is sent and the delegate is never called.
    for (auto [url, body] : {std::pair{server.url("/len/4"), std::optional<Bytes>()},
                             std::pair{std::string(), std::optional<Bytes>(Bytes{1})}}) {
        int calls = 0;
        auto delegate = std::make_shared<URLConnectionDelegate>();
        delegate->receiveData = [&](const std::optional<Bytes> &, const std::optional<URLError> &) { ++calls; };
        auto connection = URLConnection::initWithURL(url, delegate, body);
        // The predicate never holds, so the context runs for the full 200 ms and a wrong call
        // would have time to arrive.
        qx::runMainContextUntil([] { return false; }, 200ms);
        EXPECT_EQ(calls, 0);
        EXPECT_FALSE(connection->receivedData());
    }
    // Still the one request from the first part.
    EXPECT_EQ(server.posts, 1);
}

TEST(URLConnection, DelegatesThatDoNotAnswerAreNotCalled) {
    TestServer server;
    // A delegate without the operation: the request runs to its end.
    auto silent = std::make_shared<URLConnectionDelegate>();
    // With no operation to call, the only sign of the end is receivedData(), which is polled
    // below.
    auto a = URLConnection::initWithURL(server.url("/len/5"), silent, Bytes{1});
    // A delegate that is gone, and a connection released while under way.
    int calls = 0;
    auto gone = std::make_shared<URLConnectionDelegate>();
    gone->receiveData = [&](const std::optional<Bytes> &, const std::optional<URLError> &) { ++calls; };
    auto b = URLConnection::initWithURL(server.url("/len/5"), gone, Bytes{1});
    // Drops the test's only reference straight after the start. The check for no calls fails if
    // the connection keeps its delegate alive.
    gone.reset();
    auto live = std::make_shared<URLConnectionDelegate>();
    live->receiveData = [&](const std::optional<Bytes> &, const std::optional<URLError> &) { ++calls; };
    // The slow path makes sure the answer is still outstanding when the connection is released.
    auto c = URLConnection::initWithURL(server.url("/slow"), live, Bytes{1});
    c.reset();
    qx::runMainContextUntil([&] { return a->receivedData() && b->receivedData(); }, 20s);
    qx::runMainContextUntil([] { return false; }, 200ms);
    EXPECT_EQ(a->receivedData()->size(), 5u);
    EXPECT_EQ(calls, 0);
}

TEST(URLConnection, PinnedKeyRefusedWhenItChanges) {
    // The simulator's setup server shows a new key from its second handshake on.
    qxsim::SetupConfig cfg;
    cfg.address = 0x7F00460B;  // 127.0.70.11
    cfg.port = 0;
    std::string err;
    // Writes the fault into cfg, so it must come before the server is built from that config.
    ASSERT_TRUE(qxsim::parseSetupFaults("new-cert", cfg.faults, err));
    const uint8_t wired[6] = {2, 0, 0, 0, 0, 1}, wireless[6] = {2, 0, 0, 0, 1, 1};
    qxsim::SetupServer server(cfg, std::make_shared<qxsim::NccPrinter>("QX", wired, wireless), nullptr);
    ASSERT_TRUE(server.start(err)) << err;
    std::string url = "https://127.0.70.11:" + std::to_string(server.port()) + "/setup/CLSC.cgi";
    const Bytes version{0x10, 0x00, 0x00, 0x00};

    URLConnection::Settings pinned;
    // Held by shared pointer, so both requests made with these settings use one pin: the first
    // stores the key it sees and the second is compared with it.
    pinned.pin = std::make_shared<qx::PublicKeyPin>();
    Outcome first = request(url, version, pinned);
    ASSERT_FALSE(first.error) << first.error->message;
    EXPECT_EQ(first.data, (Bytes{0x10, 0x00, 0x00, 0x02, 0x01, 0x11}));
    // rfind with position 0 is a test for the prefix.
    EXPECT_EQ(pinned.pin->key().rfind("sha256//", 0), 0u);

    Outcome second = request(url, version, pinned);
    ASSERT_TRUE(second.error);
    EXPECT_EQ(second.error->code, qx::kURLErrorPinMismatch) << second.error->message;

    // A new exchange pins afresh.
    Outcome fresh = request(url, version, URLConnection::Settings{10s, 60s, std::make_shared<qx::PublicKeyPin>(), nullptr, false});
    EXPECT_FALSE(fresh.error);
    // Three requests were made but only two queries counted: the one with the wrong key was
    // refused before its body reached the server.
    EXPECT_EQ(server.stats().versionQueries, 2u);
}

TEST(URLConnection, NeverUsesAProxy) {
    TestServer server;
    // A proxy that counts the connections it gets.
    int proxy = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    // Zeroed, so the port is 0 and the system picks one; getsockname() below reads it back for the
    // proxy's URL.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(0x7F00460C);  // 127.0.70.12
    ASSERT_EQ(bind(proxy, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(proxy, 4), 0);
    socklen_t len = sizeof sa;
    getsockname(proxy, reinterpret_cast<sockaddr *>(&sa), &len);
    std::string proxyUrl = "http://127.0.70.12:" + std::to_string(ntohs(sa.sin_port));
    for (const char *var : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) setenv(var, proxyUrl.c_str(), 1);
    // An exemption list from the user's environment could cover the test server, and the test
    // would then pass without proving anything.
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    Outcome out = request(server.url("/len/3"), Bytes{1});
    // The environment belongs to the whole process, so it is cleared before later tests run.
    for (const char *var : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(var);
    EXPECT_FALSE(out.error);
    EXPECT_EQ(server.posts, 1);
    // A connection would be waiting in the listen queue even though nobody accepted it. The socket
    // is non-blocking, so with an empty queue accept() fails at once and does not hang.
    EXPECT_LT(accept(proxy, nullptr, nullptr), 0);  // nobody came
    close(proxy);
}

TEST(URLConnection, AnswersOnTheStartingThreadsContext) {
    TestServer server;
    std::thread::id worker, delivered;
    // Atomic because the main thread polls it while the worker counts. The two thread ids are
    // plain, and are read only after the join.
    std::atomic<int> calls{0};
    std::thread t([&] {
        worker = std::this_thread::get_id();
        // Gives the worker a context of its own; the connection is started inside it, and so must
        // answer there.
        qx::withPrivateMainContext([&] {
            auto delegate = std::make_shared<URLConnectionDelegate>();
            delegate->receiveData = [&](const std::optional<Bytes> &, const std::optional<URLError> &) {
                ++calls;
                delivered = std::this_thread::get_id();
            };
            auto c = URLConnection::initWithURL(server.url("/len/7"), delegate, Bytes{1});
            qx::runMainContextUntil([&] { return calls > 0; }, 20s);
            // Gives a second call the chance to arrive before the count is checked.
            qx::runMainContextUntil([] { return false; }, 50ms);
        });
    });
    // The main thread's own context runs too, and gets nothing.
    for (int i = 0; i < 400 && calls == 0; ++i) qx::runMainContextUntil([] { return false; }, 50ms);
    t.join();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(delivered, worker);
}

TEST(URLConnection, RequestTimeOutIsASetting) {
    TestServer server;
    // The second value limits the request to 300 ms, well below the 2 s that /slow takes.
    Outcome out = request(server.url("/slow"), Bytes{1}, URLConnection::Settings{10s, 300ms, nullptr, nullptr, false});
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->code, qx::kURLErrorTimedOut);
    EXPECT_EQ(out.calls, 1);
}

}  // namespace
