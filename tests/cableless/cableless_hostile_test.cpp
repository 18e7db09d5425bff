// SPDX-License-Identifier: Apache-2.0
// qxnet cableless against hostile setup servers on loopback: every case
// ends by the exchange's deadline (--timeout) or at once, with a message of
// its own; Ctrl-C ends every command with 130 and the printer released.
#include "settings_doc.h"
#include "setup_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Host byte order, as ipText() expects; the constructor converts with htonl() for bind().
constexpr uint32_t kHostile = 0x7F004633;  // 127.0.70.51
constexpr uint32_t kPrinter = 0x7F004634;  // 127.0.70.52

std::string ipText(uint32_t a) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
    return buf;
}

// How the server misbehaves. kStall is handled in serve() before any TLS, and kNewKey swaps its
// certificate there; the rest is played out in answer().
enum class Behaviour {
    kStall,           // TCP accepted, no TLS handshake ever
    kSilence,         // the request read, never answered
    kTrickle,         // a body of 1000 bytes, one every 100 ms
    kHugeDeclared,    // Content-Length 10 GB, sent as fast as it is read
    kEndlessChunked,  // chunks for ever
    kRedirectLoop,    // 302 to itself
    kRedirectHttp,    // 302 to plain http
    kNewKey,          // a version answer, then another key on each new connection
    kGarbage,         // no HTTP at all
    kHttpError,       // 500 with a body
};

// One HTTPS server on 127.0.70.51 that misbehaves as told.
class HostileServer {
public:
    explicit HostileServer(Behaviour b) : behaviour_(b) {
        // This holds for the whole process and survives exec, so qxnet() below sets the default
        // again in its child.
        std::signal(SIGPIPE, SIG_IGN);  // the client hangs up mid-body
        EXPECT_TRUE(first_.make() && second_.make());
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, first_.cert);
        SSL_CTX_use_PrivateKey(ctx_, first_.key);
        // No session cache and no tickets: each connection does a full handshake and shows its
        // certificate. A resumed session would not present the second key of kNewKey.
        SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_options(ctx_, SSL_OP_NO_TICKET);
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(kHostile);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        socklen_t len = sizeof sa;
        // The port was left 0 in the bind, so the kernel chose one; this reads it back for
        // address().
        getsockname(listener_, reinterpret_cast<sockaddr *>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        listen(listener_, 16);
        // Started last, since the accept loop uses the listener and the TLS context set up above.
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    // The order matters. stop_ ends the waits, the acceptor is joined first because it adds to
    // connections_, then the connection threads, and only after that are the listener and the
    // context they use released.
    ~HostileServer() {
        stop_ = true;
        shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        for (auto &t : connections_) t.join();
        close(listener_);
        SSL_CTX_free(ctx_);
    }
    std::string address() const { return ipText(kHostile) + ":" + std::to_string(port_); }
    // Counts what SSL_write() accepted, which includes bytes still in socket buffers that the
    // client has not read.
    uint64_t bytesSent() const { return sent_; }

private:
    void acceptLoop() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            // Wakes at least every 100 ms to look at stop_ again.
            if (poll(&p, 1, 100) <= 0) continue;
            int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Connections are numbered from 1; kNewKey shows its second key from number 2 on.
            int n = ++accepted_;
            // One thread for each connection, so one that is held open does not block the next. fd
            // and n are captured by value, as the loop goes on.
            connections_.emplace_back([this, fd, n] {
                serve(fd, n);
                close(fd);
            });
        }
    }

    // Waits while the server runs; false once it stops.
    bool pause(std::chrono::milliseconds d) {
        // Sleeps in 10 ms slices so that the destructor need not wait out a 60 s pause.
        auto end = std::chrono::steady_clock::now() + d;
        while (!stop_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
        return !stop_;
    }

    // Reads one request (head and declared body); false at the end.
    bool readRequest(SSL *ssl) {
        std::string in;
        char buf[4096];
        size_t headEnd;
        while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
            // Zero or less covers a closed connection as well as the receive time-out; the caller
            // tells them apart.
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) return false;
            in.append(buf, size_t(n));
        }
        size_t length = 0;
        // The 16 skipped characters are the header name, colon and space. Without the header the
        // length stays 0 and the request ends with its head.
        if (auto at = in.find("Content-Length: "); at != std::string::npos) length = std::stoul(in.substr(at + 16));
        // headEnd is where the blank line starts, and 4 is its length. With headEnd 100 and a
        // declared body of 20, it reads until 124 bytes are there.
        while (in.size() < headEnd + 4 + length) {
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) return false;
            in.append(buf, size_t(n));
        }
        return true;
    }

    // False on a failed or timed-out write, which ends the sending loops; only complete writes are
    // counted.
    bool send(SSL *ssl, const std::string &data) {
        if (SSL_write(ssl, data.data(), int(data.size())) != int(data.size())) return false;
        sent_ += data.size();
        return true;
    }

    void serve(int fd, int n) {
        // The socket stays open with no handshake, until the client has given up and the server is
        // stopped.
        if (behaviour_ == Behaviour::kStall) {
            pause(60s);
            return;
        }
        // 200 ms on reads and writes, so that a blocked TLS call returns and its loop can check
        // stop_.
        timeval tv{0, 200000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        SSL *ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        // Set on this connection only, over the context's identity, so the first connection still
        // shows the first key.
        if (behaviour_ == Behaviour::kNewKey && n >= 2) {
            SSL_use_certificate(ssl, second_.cert);
            SSL_use_PrivateKey(ssl, second_.key);
        }
        int r;
        while ((r = SSL_accept(ssl)) <= 0 && !stop_) {
            int e = SSL_get_error(ssl, r);
            // A time-out during the handshake is tried again; any other error gives up.
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) break;
        }
        if (r > 0) answer(ssl);
        SSL_shutdown(ssl);
        // This leaves the socket open; the thread in acceptLoop() closes it.
        SSL_free(ssl);
    }

    void answer(SSL *ssl) {
        // Waits for a whole request across receive time-outs; false once the connection ends or
        // the server stops.
        auto request = [&] {
            while (!stop_) {
                if (readRequest(ssl)) return true;
                int e = SSL_get_error(ssl, -1);
                if (e != SSL_ERROR_WANT_READ && errno != EAGAIN) return false;
            }
            return false;
        };
        if (!request()) return;
        switch (behaviour_) {
        case Behaviour::kStall:
        case Behaviour::kSilence: pause(60s); break;
        case Behaviour::kTrickle:
            send(ssl, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
            // 1000 bytes at 100 ms each take about 100 s. Data keeps arriving, so a limit on idle
            // time would not end this; only a deadline for the whole exchange does.
            for (int i = 0; i < 1000 && pause(100ms) && send(ssl, "x");) ++i;
            break;
        case Behaviour::kHugeDeclared: {
            send(ssl, "HTTP/1.1 200 OK\r\nContent-Length: 10000000000\r\n\r\n");
            std::string block(16384, '\0');
            // Stops at 4 GiB, below the declared 10 GB, so the body never becomes complete but a
            // client that reads on cannot keep the server busy for ever.
            while (!stop_ && sent_ < (uint64_t(1) << 32) && send(ssl, block)) {
            }
            break;
        }
        case Behaviour::kEndlessChunked: {
            send(ssl, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            // The chunk size is hexadecimal: 1000 is 4096, the number of bytes that follow. The
            // closing chunk of size 0 is never sent.
            std::string chunk = "1000\r\n" + std::string(4096, 'c') + "\r\n";
            while (!stop_ && sent_ < (uint64_t(1) << 32) && send(ssl, chunk)) {
            }
            break;
        }
        case Behaviour::kRedirectLoop:
            // Answers every further request on this connection with the same redirect, until the
            // client stops asking.
            do {
                send(ssl, "HTTP/1.1 302 Found\r\nLocation: /setup/CLSC.cgi\r\nContent-Length: 0\r\n\r\n");
            } while (request());
            break;
        case Behaviour::kRedirectHttp:
            send(ssl, "HTTP/1.1 302 Found\r\nLocation: http://" + address() +
                          "/setup/CLSC.cgi\r\nContent-Length: 0\r\n\r\n");
            break;
        case Behaviour::kNewKey:
            // Connection: close makes the client open a new connection for its next request, and
            // that one shows the other key. The explicit 6 is needed because the body contains
            // zero bytes.
            send(ssl, std::string("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 6\r\n\r\n") +
                          std::string("\x10\x00\x00\x02\x01\x11", 6));
            break;
        case Behaviour::kGarbage: {
            // Starts with a zero byte, so the length comes from sizeof, less the terminator. The
            // escape sequence in it must not reach the terminal through qxnet's error message.
            static const char kGarbage[] = "\x00\xff\x1b[2J garbage \x07\r\n\r\n";
            send(ssl, std::string(kGarbage, sizeof kGarbage - 1));
            break;
        }
        case Behaviour::kHttpError:
            send(ssl, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\noops");
            break;
        }
    }

    Behaviour behaviour_;
    qxsim::TlsIdentity first_, second_;
    SSL_CTX *ctx_ = nullptr;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> connections_;  // only the acceptor adds
    // These three are atomic because the test's thread, the acceptor and the connection threads
    // share them.
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::atomic<uint64_t> sent_{0};
};

// seconds runs from the start of the process, or from the SIGINT if one was sent.
struct Result {
    int exit = -1;
    double seconds = 0;
    std::string out, err;
};

std::string slurp(const std::string &path) {
    std::stringstream s;
    s << std::ifstream(path).rdbuf();
    return s.str();
}

// Runs qxnet with `args`; with `interruptWhen`, sends SIGINT once it answers
// true and times the exit from then. Killed after `guard`.
Result qxnet(const std::vector<std::string> &args, const std::function<bool()> &interruptWhen = nullptr,
          std::chrono::seconds guard = 60s) {
    char out[] = "/tmp/qxnet-hostile-out-XXXXXX", err[] = "/tmp/qxnet-hostile-err-XXXXXX";
    close(mkstemp(out));
    close(mkstemp(err));
    const char *dir = std::getenv("QXNET_BIN_DIR");
    std::string path = std::string(dir ? dir : ".") + "/qxnet";
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // An ignored signal stays ignored across exec; qxnet must start with the default, not with
        // what HostileServer set in this process.
        std::signal(SIGPIPE, SIG_DFL);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        // No O_CREAT: mkstemp() has already made both files.
        dup2(open(out, O_WRONLY | O_TRUNC), 1);
        dup2(open(err, O_WRONLY | O_TRUNC), 2);
        std::vector<char *> argv{path.data()};
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        // Reached only if execv() fails. _exit() skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    bool sent = false;
    int st = 0;
    // Polls instead of blocking, since the guard and interruptWhen must be checked while the child
    // runs.
    while (waitpid(pid, &st, WNOHANG) == 0) {
        auto now = std::chrono::steady_clock::now();
        if (now - start > guard) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            break;
        }
        // At most one SIGINT. Resetting start makes both the reported time and the guard count
        // from the signal.
        if (interruptWhen && !sent && interruptWhen()) {
            kill(pid, SIGINT);
            sent = true;
            start = now;
        }
        std::this_thread::sleep_for(2ms);
    }
    Result r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A child killed by a signal gives -1, so dying from SIGINT is not taken for the orderly exit
    // 130.
    r.exit = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    std::remove(out);
    std::remove(err);
    return r;
}

bool hasControlBytes(const std::string &s) {
    // unsigned char matters: as a signed char, bytes from 0x80 up, as in UTF-8 text, would be
    // negative and count as below 0x20.
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
    return false;
}

TEST(CablelessHostile, EveryCaseEndsInTimeWithAMessageOfItsOwn) {
    struct Case {
        const char *name;
        Behaviour behaviour;
        // A part of the error.problem text that this case must produce.
        const char *says;
    } cases[] = {
        {"stall", Behaviour::kStall, "did not answer in time"},
        {"silence", Behaviour::kSilence, "did not answer in time"},
        {"trickle", Behaviour::kTrickle, "did not answer in time"},
        {"huge declared body", Behaviour::kHugeDeclared, "answer was too large"},
        {"endless chunked body", Behaviour::kEndlessChunked, "answer was too large"},
        {"redirect loop", Behaviour::kRedirectLoop, "redirects"},
        {"redirect to http", Behaviour::kRedirectHttp, "Protocol \"http\" not supported"},
        {"certificate change", Behaviour::kNewKey, "key changed"},
        {"garbage", Behaviour::kGarbage, "failed at step \"version\""},
        {"HTTP error", Behaviour::kHttpError, "answered HTTP 500"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so the connection number and the byte count start from zero.
        HostileServer server(c.behaviour);
        Result r = qxnet({"--json", "cableless", "get", "--timeout", "1", "--address", server.address()});
        std::string problem;
        json doc = json::parse(r.out, nullptr, false);
        // If the output is not the expected JSON, problem stays empty and the search for c.says
        // fails.
        if (doc.is_object() && doc.contains("error")) problem = doc["error"].value("problem", "");
        std::printf("| %s | %d | %.2f s | %s |\n", c.name, r.exit, r.seconds, problem.substr(0, 140).c_str());
        EXPECT_EQ(r.exit, 1) << r.err;
        EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
        EXPECT_FALSE(hasControlBytes(r.err)) << r.err;
        // A hang guard, not a measure: the deadline is 1 s, the release 0.5 s.
        EXPECT_LT(r.seconds, 15.0);
        if (c.behaviour == Behaviour::kHugeDeclared || c.behaviour == Behaviour::kEndlessChunked) {
            // 32 MiB, far less than the 4 GiB the server is ready to send, so a client that kept
            // reading would go past it.
            EXPECT_LT(server.bytesSent(), 32u << 20) << "the body was read on";  // socket buffers aside
        }
    }
}

// Runs a simulated printer inside the test process, so that tests can change its settings and look
// at its state directly, while qxnet talks to it as a separate process.
class CablelessPrinter : public testing::Test {
protected:
    void SetUp() override {
        const uint8_t wired[6] = {2, 0, 0, 0, 0, 1}, wireless[6] = {2, 0x51, 0x58, 0, 1, 1};
        ncc = std::make_shared<qxsim::NccPrinter>("QX 1000", wired, wireless);
        ncc->scanTime = 0ms;
    }
    // Apart from SetUp(), so that a test can first change the printer's settings and choose its
    // faults; an empty string means none.
    void start(const std::string &faults) {
        qxsim::SetupConfig cfg;
        cfg.address = kPrinter;
        // Port 0 lets the system choose, so address() is valid only after start().
        cfg.port = 0;
        std::string err;
        ASSERT_TRUE(qxsim::parseSetupFaults(faults, cfg.faults, err)) << err;
        server = std::make_unique<qxsim::SetupServer>(cfg, ncc, nullptr);
        ASSERT_TRUE(server->start(err)) << err;
    }
    std::string address() const { return ipText(kPrinter) + ":" + std::to_string(server->port()); }
    // True while a command still holds the printer in either way. The lock covers reading
    // jobHolder only and is released before occupantName() is called.
    bool occupiedOrInJob() {
        bool job;
        {
            std::lock_guard l(ncc->mutex());
            job = ncc->jobHolder.has_value();
        }
        return job || !ncc->occupantName().empty();
    }
    std::shared_ptr<qxsim::NccPrinter> ncc;
    std::unique_ptr<qxsim::SetupServer> server;
};

TEST_F(CablelessPrinter, ControlBytesFromThePrinterAreShownEscaped) {
    {
        std::lock_guard l(ncc->mutex());
        // The printer keeps the SSID as hexadecimal text, so the control bytes are stored encoded
        // and become raw again only when qxnet decodes them.
        ncc->settings.section("wireless1")->radio.set("ssid", qxsim::hexOf("\x1b]0;owned\x07\x1b[2Jdirect"));
    }
    start("");
    for (bool asJson : {false, true}) {
        std::vector<std::string> args = {"cableless", "get", "--address", address()};
        if (asJson) args.insert(args.begin(), "--json");
        Result r = qxnet(args);
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_FALSE(hasControlBytes(r.out)) << r.out;
        EXPECT_NE(r.out.find("direct"), std::string::npos) << r.out;
        if (asJson) {
            json doc = json::parse(r.out, nullptr, false);
            ASSERT_TRUE(doc.is_object()) << r.out;
            // The raw output holds no control bytes, yet parsing it gives the exact SSID back:
            // JSON escapes them without losing any.
            EXPECT_EQ(doc["settings"]["ssid"], "\x1b]0;owned\x07\x1b[2Jdirect");
        }
    }
}

// Ctrl-C while the printer is held: exit 130 at once, the documented JSON,
// and the printer has its job ended, its occupancy ended and the setup
// closed (complete setting) before the process ends.
TEST_F(CablelessPrinter, CtrlCReleasesThePrinterInEveryCommand) {
    struct Case {
        std::vector<std::string> args;
        uint64_t stalledRequest;  // the request the server never answers
    } cases[] = {
        {{"get"}, 4},  // job started
        {{"get"}, 3},  // occupancy granted
        {{"mac"}, 5},
        {{"set", "direct=1"}, 4},
        {{"setup", "--ssid", "home-net"}, 4},
        {{"get"}, 2},  // nothing held yet
        {{"cancel"}, 1},
    };
    for (const auto &c : cases) {
        // Called again by hand to give each case a new printer, so nothing held or counted in one
        // case carries over to the next.
        SetUp();
        // For the first case this is "drop@4": the fourth request gets no answer.
        start("drop@" + std::to_string(c.stalledRequest));
        std::string what = c.args[0] + " stalled at request " + std::to_string(c.stalledRequest);
        SCOPED_TRACE(what);
        std::vector<std::string> args = {"--json", "cableless"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--address", address()});
        // The signal goes out once the server has counted the stalled request, so qxnet is then
        // waiting for an answer that will not come.
        Result r = qxnet(args, [&] { return server->stats().requests >= c.stalledRequest; });
        std::printf("| Ctrl-C, %s | %d | %.3f s | %s |\n", what.c_str(), r.exit, r.seconds,
                    server->statsText().c_str());
        EXPECT_EQ(r.exit, 130) << r.err;
        EXPECT_EQ(json::parse(r.out, nullptr, false), json::parse(R"({"error":{"interrupted":true,"status":11001}})"))
            << r.out;
        EXPECT_LT(r.seconds, 5.0);  // a hang guard; the figure is printed
        EXPECT_FALSE(occupiedOrInJob()) << server->statsText();
        if (c.args[0] != "cancel") {
            // Exactly one closing message, with the pair 0, 0, even where the stall came before
            // anything was held.
            EXPECT_EQ(server->stats().completes, 1u) << server->statsText();
            EXPECT_EQ(server->stats().lastComplete, (std::pair<uint16_t, uint16_t>{0, 0}));
        }
        // Stops this case's server before the next SetUp() replaces the printer.
        server.reset();
    }
}

}  // namespace
