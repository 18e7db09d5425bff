// SPDX-License-Identifier: Apache-2.0
// The simulated printer's setup web server.
#include "setup_server.h"

#include "ncc_config.h"
#include "sim_core.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sched.h>
#include <sstream>
#include <unistd.h>

namespace qxsim {

// Parses the setup and fault options and runs an HTTPS server with three POST endpoints that plays
// a printer in setup mode. SetupServer::start() makes two certificates, binds on a thread of its
// own and waits for the bind result. Requests then reach Impl::serve() on pool threads, which
// counts them, builds the answer itself or takes it from NccPrinter, and alters it as the
// configured faults demand. A complete setting of (1, 1) marks the setup as done, and later
// requests get 503. Statistics and the stop flag share one mutex; stop() sets the flag first, so
// that waiting handlers wake before the thread is joined.
const char *const kSetupFaultHelp =
    "drop[@N+M..], close[@N..], malformed[@N..], empty[@N..], delay=MSms, occupied, new-cert";

namespace {

// kComplete and kAPSearchReq share a value, so a code has meaning only together with its endpoint:
// serve() tests the first on the control endpoint and the second on the two NCC endpoints.
constexpr uint16_t kVersion = 0x1000, kComplete = 0x1001, kAPSearchReq = 0x1001;

// Reads big-endian: the bytes 10 01 give 0x1001. The caller checks that two bytes are there.
uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

}  // namespace

TlsIdentity::~TlsIdentity() {
    X509_free(cert);
    EVP_PKEY_free(key);
}

// Failure may leave key or cert set; the destructor frees whatever was made.
bool TlsIdentity::make() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    if (!key || !cert) return false;
    // X.509 versions count from zero, so 2 means v3.
    X509_set_version(cert, 2);
    unsigned char serial[8];
    std::FILE *r = std::fopen("/dev/urandom", "rb");
    if (!r || std::fread(serial, 1, sizeof serial, r) != sizeof serial) {
        if (r) std::fclose(r);
        return false;
    }
    std::fclose(r);
    // A serial number must be positive. With the top bit clear it also fits DER's signed integer
    // in eight bytes, without a leading zero.
    serial[0] &= 0x7F;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    // Starting an hour in the past lets a client whose clock runs a little behind accept the
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
    X509_NAME *name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("printer"), -1, -1,
                               0);
    // Issuer equals subject, and the key signs its own certificate below, which makes it
    // self-signed.
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    return X509_sign(cert, key, EVP_sha256()) > 0;
}

// Adds to `out` word by word, so after a failure the words before the bad one remain applied.
// "close@2+5" splits into the name "close" and the list "2+5" and gives requests {2, 5}; a bare
// "close" leaves the set empty, which hits() takes as every request.
bool parseSetupFaults(const std::string &spec, SetupFaults &out, std::string &err) {
    std::stringstream in(spec);
    std::string word;
    while (std::getline(in, word, ',')) {
        if (word.empty()) continue;
        std::string name = word, at;
        if (auto pos = word.find('@'); pos != std::string::npos) {
            name = word.substr(0, pos);
            at = word.substr(pos + 1);
        }
        SetupFaults::Target *target = name == "drop"        ? &out.drop
                                      : name == "close"     ? &out.close
                                      : name == "malformed" ? &out.malformed
                                      : name == "empty"     ? &out.empty
                                                            : nullptr;
        if (target) {
            target->on = true;
            std::stringstream list(at);
            std::string n;
            while (!at.empty() && std::getline(list, n, '+')) {
                unsigned long v;
                // Request numbers start at 1, so a 0 could never match.
                if (!parseNumber(n, 1000000, v) || v == 0) {
                    err = "setup fault " + word + ": request numbers from 1";
                    return false;
                }
                target->requests.insert(uint32_t(v));
            }
        } else if (word.rfind("delay=", 0) == 0) {
            std::string ms = word.substr(6);
            // The unit is optional: "200ms" and "200" both give 200. The size test keeps a lone
            // "ms" from being cut to an empty text.
            if (ms.size() > 2 && ms.compare(ms.size() - 2, 2, "ms") == 0) ms.resize(ms.size() - 2);
            unsigned long v;
            if (!parseNumber(ms, 600000, v)) {
                err = "setup fault " + word + ": delay=MSms";
                return false;
            }
            out.delayMs = uint32_t(v);
        } else if (word == "occupied") {
            out.occupied = true;
        } else if (word == "new-cert") {
            out.newCertificate = true;
        } else {
            err = "unknown setup fault " + word + " (" + kSetupFaultHelp + ")";
            return false;
        }
    }
    return true;
}

// Writes into `cfg` key by key, so a false return can leave some keys already taken over. Keys
// that are absent keep the caller's defaults.
bool parseSetupConfig(const std::string &text, SetupConfig &cfg, std::string &err) {
    // With exceptions turned off here, a syntax error yields a discarded value, which the next
    // test catches.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        err = "setup: an object";
        return false;
    }
    try {
        for (auto &[k, v] : j.items()) {
            if (k == "address") {
                if (!v.is_string() || !parseIP(v.get<std::string>(), cfg.address)) {
                    err = "setup.address: an IPv4 address";
                    return false;
                }
            } else if (k == "port") {
                if (!v.is_number_unsigned() || v.get<uint64_t>() > 65535) {
                    err = "setup.port: 0 to 65535";
                    return false;
                }
                cfg.port = v.get<uint16_t>();
            } else if (k == "version") {
                unsigned long n = 0;
                // Takes a JSON number or a text, so 272 and "0x110" mean the same version.
                if (v.is_number_unsigned() && v.get<uint64_t>() <= 0xFFFF)
                    n = v.get<uint64_t>();
                else if (!v.is_string() || !parseNumber(v.get<std::string>(), 0xFFFF, n)) {
                    err = "setup.version: 0 to 0xFFFF";
                    return false;
                }
                cfg.version = uint16_t(n);
            } else if (k == "faults") {
                if (!v.is_string()) {
                    err = "setup.faults: a text";
                    return false;
                }
                if (!parseSetupFaults(v.get<std::string>(), cfg.faults, err)) return false;
            } else if (k == "netns") {
                cfg.netns = v.get<std::string>();
            } else {
                err = "setup." + k + ": unknown key (address, port, version, faults)";
                return false;
            }
        }
    } catch (const nlohmann::json::exception &e) {
        // Reached when a get() meets the wrong type, such as a number for "netns", which has no
        // type test of its own.
        err = std::string("setup: ") + e.what();
        return false;
    }
    return true;
}

// `lock` guards `stopping` and `stats`; the two counters are atomic because pool threads raise
// them without it. `cfg` is not changed once the server runs.
struct SetupServer::Impl {
    SetupConfig cfg;
    std::shared_ptr<NccPrinter> ncc;
    std::function<void()> onSetupDone;
    TlsIdentity first, second;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    std::atomic<uint32_t> handshakes{0};
    std::atomic<uint32_t> requestNumber{0};
    mutable std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    SetupStats stats;

    // OpenSSL calls this during each handshake, before the certificate is picked. Returning 1 lets
    // the handshake go on, with the first identity unless it is replaced here.
    static int chooseCertificate(SSL *ssl, void *arg) {
        auto *m = static_cast<Impl *>(arg);
        uint32_t n = ++m->handshakes;
        if (m->cfg.faults.newCertificate && n >= 2) {
            // The certificate must go in before its key: OpenSSL refuses a private key that does
            // not match the certificate already set.
            SSL_use_certificate(ssl, m->second.cert);
            SSL_use_PrivateKey(ssl, m->second.key);
        }
        return 1;
    }

    // Waits `ms` or until the server stops; false when it stops.
    bool pause(uint32_t ms) {
        std::unique_lock l(lock);
        // The predicate is tested before waiting too, so a pause that begins after stop() returns
        // at once.
        return !wake.wait_for(l, std::chrono::milliseconds(ms), [&] { return stopping; });
    }

    static void answer(httplib::Response &res, std::string body) {
        res.set_content(std::move(body), "application/octet-stream");
    }

    // `endpoint` is the index into the paths in start(): 0 station, 1 WLAN, 2 control. Faults
    // change only the answer, so a complete setting takes effect even when its answer is then
    // garbled or cut.
    void serve(const httplib::Request &req, httplib::Response &res, int endpoint) {
        // One count runs across all endpoints and connections, and it includes requests refused
        // with 503; the fault request numbers refer to it.
        uint32_t n = ++requestNumber;
        {
            std::lock_guard l(lock);
            ++stats.requests;
            (endpoint == 0 ? stats.station : endpoint == 1 ? stats.wlan : stats.control)++;
            if (stats.done) {
                res.status = 503;  // the printer has left setup mode
                return;
            }
        }
        const SetupFaults &f = cfg.faults;
        if (f.delayMs && !pause(f.delayMs)) return;
        if (f.drop.hits(n)) {
            // Holds this pool thread for up to two minutes, or until stop(), so that the client's
            // own time-out comes first.
            pause(120000);
            res.status = 503;
            return;
        }
        std::string body;
        bool completed = false;
        const auto *p = reinterpret_cast<const uint8_t *>(req.body.data());
        size_t size = req.body.size();
        if (endpoint == 2) {
            uint16_t code = size >= 2 ? be16(p) : 0;
            // Stays 0xFFFF for an unknown code and for a complete setting shorter than 8 bytes.
            uint16_t value = 0xFFFF;
            if (code == kVersion) {
                value = cfg.version;
                std::lock_guard l(lock);
                ++stats.versionQueries;
            } else if (code == kComplete && size >= 8) {
                value = 0;
                uint16_t d1 = be16(p + 4), d2 = be16(p + 6);
                std::lock_guard l(lock);
                ++stats.completes;
                stats.lastComplete = {d1, d2};
                // Only the pair (1, 1) ends setup; other values are recorded and answered with 0,
                // and the server stays in setup mode.
                completed = d1 == 1 && d2 == 1;
                if (completed) stats.done = true;
            }
            // Echoes the code, then 00 02, then the value, high byte first: a version query with
            // version 0x111 gives 10 00 00 02 01 11.
            body = {char(code >> 8), char(code), 0, 2, char(value >> 8), char(value)};
        } else {
            auto out = ncc->handle(p, size, "https:" + req.remote_addr);
            body.assign(out.begin(), out.end());
            if (size >= 2 && be16(p) == kAPSearchReq) {
                std::chrono::milliseconds scan;
                {
                    // Copies the scan time and releases the printer's mutex before the pause, so
                    // that a simulated scan does not block others who need that mutex.
                    std::lock_guard l(ncc->mutex());
                    scan = ncc->scanTime;
                }
                if (!pause(uint32_t(scan.count()))) return;
            }
        }
        // The explicit length is needed because the text starts with a zero byte and would
        // otherwise end there. When several faults hit one request, empty wins over malformed, and
        // close then finds nothing to halve.
        if (f.malformed.hits(n)) body = std::string("\x00\x01MALFORMED-ANSWER\xff\xfe\xfd\xfc\x00\x00", 24);
        if (f.empty.hits(n)) body.clear();
        if (f.close.hits(n) && body.size() >= 2) {
            // The provider runs after serve() has returned, so the body must live on in shared
            // ownership.
            auto shared = std::make_shared<std::string>(std::move(body));
            // Announces the full length but sends half: of a 6-byte answer the client gets 3 bytes
            // and then the end of the connection.
            res.set_content_provider(shared->size(), "application/octet-stream",
                                     [shared](size_t, size_t, httplib::DataSink &sink) {
                                         sink.write(shared->data(), shared->size() / 2);
                                         return false;  // closes the connection mid-answer
                                     });
        } else {
            answer(res, std::move(body));
        }
        // Runs on a pool thread with `lock` released, so the callback may call stats(). It must
        // not call stop(), which would wait for this very thread to finish.
        if (completed && onSetupDone) onSetupDone();
    }
};

SetupServer::SetupServer(SetupConfig cfg, std::shared_ptr<NccPrinter> ncc, std::function<void()> onSetupDone)
    : impl_(std::make_unique<Impl>()) {
    impl_->cfg = std::move(cfg);
    impl_->ncc = std::move(ncc);
    impl_->onSetupDone = std::move(onSetupDone);
    // The server does not act on this fault itself; it hands it to the printer object, whose fault
    // flags are guarded by that object's mutex.
    if (impl_->cfg.faults.occupied) {
        std::lock_guard l(impl_->ncc->mutex());
        impl_->ncc->faults.refuseOccupancy = true;
    }
}

SetupServer::~SetupServer() { stop(); }

bool SetupServer::start(std::string &err) {
    Impl &m = *impl_;
    if (!m.first.make() || !m.second.make()) {
        err = "setup server: cannot make a certificate";
        return false;
    }
    // The library runs this while constructing the server; a false return shows up as is_valid()
    // being false below.
    m.server = std::make_unique<httplib::SSLServer>([&m](SSL_CTX &ctx) {
        if (SSL_CTX_use_certificate(&ctx, m.first.cert) != 1 || SSL_CTX_use_PrivateKey(&ctx, m.first.key) != 1)
            return false;
        SSL_CTX_set_cert_cb(&ctx, Impl::chooseCertificate, &m);
        return true;
    });
    if (!m.server->is_valid()) {
        err = "setup server: TLS set-up failed";
        return false;
    }
    // A connection keeps its thread for as long as it lasts, pauses included, so four are served
    // at a time and further ones wait.
    m.server->new_task_queue = [] { return new httplib::ThreadPool(4); };
    // Each answer goes out at once, not held back for the client's ACK.
    m.server->set_tcp_nodelay(true);
    // A connection serves a whole exchange (the library's default closes
    // it after five requests).
    m.server->set_keep_alive_max_count(100);
    m.server->set_read_timeout(5, 0);
    m.server->set_write_timeout(5, 0);
    // The order must match the endpoint numbers that serve() tests.
    const char *paths[] = {"/setup/NCC/StationMode.cgi", "/setup/NCC/WLANSettingMode.cgi", "/setup/CLSC.cgi"};
    for (int i = 0; i < 3; ++i)
        m.server->Post(paths[i], [&m, i](const httplib::Request &req, httplib::Response &res) { m.serve(req, res, i); });

    // Carries the bind result out of the thread: an empty text for success, otherwise the error.
    std::promise<std::string> bound;
    auto result = bound.get_future();
    std::string host = ipText(m.cfg.address);
    m.thread = std::thread([this, &m, host, &bound] {
        if (!m.cfg.netns.empty()) {
            std::string path = "/var/run/netns/" + m.cfg.netns;
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            // setns() moves only the calling thread, and a socket belongs to the namespace it was
            // created in. So the bind has to happen on this thread, after the switch.
            if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
                if (fd >= 0) close(fd);
                bound.set_value("setns " + m.cfg.netns + ": " + std::strerror(errno));
                return;
            }
            close(fd);
        }
        int port = m.cfg.port;
        if (port == 0) {
            port = m.server->bind_to_any_port(host);
            if (port <= 0) {
                bound.set_value("setup server: cannot bind " + host);
                return;
            }
        } else if (!m.server->bind_to_port(host, port)) {
            bound.set_value("setup server: cannot bind " + host + ":" + std::to_string(port));
            return;
        }
        // Stored before the promise is fulfilled, so port() is right once start() has returned.
        port_ = uint16_t(port);
        bound.set_value("");
        m.server->listen_after_bind();
    });
    err = result.get();
    if (!err.empty()) {
        // The thread has reported its error and is ending; it must be joined, as destroying a
        // joinable std::thread terminates the program.
        m.thread.join();
        return false;
    }
    // Listening before start returns, so that a stop right after start ends it.
    for (int i = 0; i < 400 && !m.server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
}

// Can be called again, as the destructor does after an explicit stop; the null and joinable tests
// cover a server that never started.
void SetupServer::stop() {
    Impl &m = *impl_;
    {
        std::lock_guard l(m.lock);
        // Set under the lock so that a handler between its test and its wait cannot miss the
        // wake-up. It is never reset, so later pauses end at once.
        m.stopping = true;
    }
    m.wake.notify_all();
    if (m.server) m.server->stop();
    if (m.thread.joinable()) m.thread.join();
}

SetupStats SetupServer::stats() const {
    std::lock_guard l(impl_->lock);
    return impl_->stats;
}

std::string SetupServer::statsText() const {
    // Works on a copy, so the server's lock is not held while the printer's mutex is taken below.
    // The two halves of the text may therefore stem from slightly different moments.
    SetupStats s = stats();
    std::ostringstream os;
    os << " https=" << s.requests << " station=" << s.station << " wlan=" << s.wlan << " control=" << s.control;
    if (s.lastComplete) {
        // The longest text, " complete=65535,0xFFFF", takes 22 characters and fits. The field is
        // left out until a complete setting has arrived.
        char buf[32];
        std::snprintf(buf, sizeof buf, " complete=%u,0x%X", s.lastComplete->first, s.lastComplete->second);
        os << buf;
    }
    os << " setup=" << (s.done ? "done" : "on");
    bool job;
    {
        std::lock_guard l(impl_->ncc->mutex());
        job = impl_->ncc->jobHolder.has_value();
    }
    os << " occupied=" << (impl_->ncc->occupantName().empty() ? "no" : "yes") << " job=" << (job ? "yes" : "no");
    return os.str();
}

}  // namespace qxsim
