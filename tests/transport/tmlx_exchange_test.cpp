// SPDX-License-Identifier: Apache-2.0
// The UDP and TCP exchanges against a scripted printer on loopback: retry
// and packet-ID rules, TCP replies in segments, session start and end.
#include "transport/socket.h"
#include "transport/tmlx_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <cstdio>
#include <sys/socket.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using qx::transport::getBE16;
using qx::transport::getBE32;

// The four header fields are in host order. Only the UDP path fills `from`; packets taken from the
// TCP stream leave it zero.
struct Packet {
    uint16_t word, status, pid, sid;
    Bytes payload;
    sockaddr_in from{};
};

// The caller must supply at least 16 bytes, the header's size. The payload is whatever follows
// them; the length field at offset 12 is not compared with it here.
Packet parse(const Bytes &b) {
    Packet p{getBE16(&b[4]), getBE16(&b[6]), getBE16(&b[8]), getBE16(&b[10]), Bytes(b.begin() + 16, b.end())};
    return p;
}

Bytes make(uint16_t word, uint16_t status, uint16_t pid, uint16_t sid, const Bytes &payload) {
    Bytes b(16);
    z_TMLX_SetPacketHeader(b.data(), "TMLX", word, status, pid, sid, uint32_t(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// A scripted printer on one loopback address, port 8611: the UDP script sees
// each datagram with its index and may answer; the TCP script answers each
// request with a list of segments.
class FakePrinter {
public:
    using UdpScript = std::function<std::optional<Bytes>(const Packet &, int index)>;
    using TcpScript = std::function<std::vector<Bytes>(const Packet &)>;

    FakePrinter(const char *addr, UdpScript udp, TcpScript tcp = {}) : udpScript_(udp), tcpScript_(tcp) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(kTMLXPort);
        inet_pton(AF_INET, addr, &sa.sin_addr);
        address_ = ntohl(sa.sin_addr.s_addr);
        udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        tcp_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ok_ = bind(udp_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 &&
              bind(tcp_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && listen(tcp_, 4) == 0 &&
              pipe(stop_) == 0;
        if (ok_) thread_ = std::thread([this] { serve(); });
    }
    ~FakePrinter() {
        if (thread_.joinable()) {
            (void)!write(stop_[1], "x", 1);
            thread_.join();
        }
        for (int fd : {udp_, tcp_, conn_, stop_[0], stop_[1]})
            if (fd >= 0) close(fd);
    }
    bool ok() const { return ok_; }
    // Each UDP answer is sent this many times.
    void setCopies(int n) { copies_ = n; }
    // Sent before the answer to the first datagram.
    void setBefore(Bytes b) {
        std::lock_guard l(lock_);
        before_ = std::move(b);
    }
    uint32_t address() const { return address_; }
    int datagrams() const { return datagrams_.load(); }
    std::vector<Packet> received() {
        std::lock_guard l(lock_);
        return log_;
    }

private:
    void serve() {
        for (;;) {
            pollfd fds[4] = {{udp_, POLLIN, 0}, {tcp_, POLLIN, 0}, {stop_[0], POLLIN, 0}, {conn_, POLLIN, 0}};
            if (poll(fds, conn_ >= 0 ? 4 : 3, -1) < 0) continue;
            if (fds[2].revents) return;
            if (fds[0].revents) {
                Bytes b(65536);
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                ssize_t n = recvfrom(udp_, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&from), &fl);
                if (n >= 16) {
                    b.resize(size_t(n));
                    Packet p = parse(b);
                    p.from = from;
                    {
                        std::lock_guard l(lock_);
                        log_.push_back(p);
                    }
                    int index = datagrams_++;
                    Bytes before;
                    if (index == 0) {
                        std::lock_guard l(lock_);
                        before = before_;
                    }
                    if (!before.empty())
                        sendto(udp_, before.data(), before.size(), 0, reinterpret_cast<sockaddr *>(&from), fl);
                    if (auto r = udpScript_(p, index))
                        for (int c = 0; c < copies_; c++)
                            sendto(udp_, r->data(), r->size(), 0, reinterpret_cast<sockaddr *>(&from), fl);
                }
            }
            if (fds[1].revents) {
                if (conn_ >= 0) close(conn_);
                conn_ = accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC);
                int on = 1;
                setsockopt(conn_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                in_.clear();
            }
            if (conn_ >= 0 && fds[3].revents) {
                uint8_t buf[4096];
                ssize_t n = recv(conn_, buf, sizeof buf, 0);
                if (n <= 0) {
                    close(conn_);
                    conn_ = -1;
                    continue;
                }
                in_.insert(in_.end(), buf, buf + n);
                while (in_.size() >= 16 && in_.size() >= 16 + getBE32(&in_[12])) {
                    size_t len = 16 + getBE32(&in_[12]);
                    Packet p = parse(Bytes(in_.begin(), in_.begin() + long(len)));
                    in_.erase(in_.begin(), in_.begin() + long(len));
                    {
                        std::lock_guard l(lock_);
                        log_.push_back(p);
                    }
                    for (const Bytes &seg : tcpScript_ ? tcpScript_(p) : std::vector<Bytes>{}) {
                        (void)!send(conn_, seg.data(), seg.size(), MSG_NOSIGNAL);
                        // Separate segments on the wire.
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                }
            }
        }
    }

    UdpScript udpScript_;
    TcpScript tcpScript_;
    int udp_ = -1, tcp_ = -1, conn_ = -1, stop_[2] = {-1, -1};
    bool ok_ = false;
    uint32_t address_ = 0;
    std::atomic<int> datagrams_{0};
    std::atomic<int> copies_{1};
    Bytes before_;
    std::mutex lock_;
    std::vector<Packet> log_;
    Bytes in_;
    std::thread thread_;
};

std::optional<Bytes> silent(const Packet &, int) { return std::nullopt; }

// Answers every request with the reply word, its packet ID and `payload`.
FakePrinter::UdpScript answerFrom(int first, Bytes payload = {}) {
    // Both values are captured by copy, since the script is kept by the printer and outlives this
    // call.
    return [first, payload](const Packet &p, int i) -> std::optional<Bytes> {
        // With first = 3 the datagrams 0, 1 and 2 stay unanswered and the fourth send gets the
        // reply.
        if (i < first) return std::nullopt;
        return make(uint16_t(p.word | 0x8000), 0, p.pid, p.sid, payload);
    };
}

// A context for the fake, with short UDP waits.
TMLXContext *contextFor(const FakePrinter &f, uint32_t udpMs = 300) {
    TMLXContext *ctx = nullptr;
    // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
    // value. With true as the last argument nothing is sent here, so tests can count datagrams
    // from zero.
    EXPECT_EQ(TMLXInit(&ctx, f.address(), kTMLXPort, kCmdSetPrinter, true), kStatusOK);
    TMLX_SetUDPTimeout(ctx, udpMs);
    TMLX_SetTCPTimeout(ctx, 5000);
    return ctx;
}

const uint8_t kOwner[kTMLXOwnerSize] = {'P', 0, 'C', 0};

// ASCII text as UTF-16 in `room` bytes, zero-padded.
Bytes utf16(const std::string &text, bool bigEndian, size_t room) {
    Bytes b(room, 0);
    // The other byte of each unit stays zero: 'A' becomes 41 00 in little-endian and 00 41 in
    // big-endian. A room of 64 takes at most 32 characters, and longer text is cut.
    for (size_t i = 0; i < text.size() && 2 * i + 1 < room; i++) b[2 * i + (bigEndian ? 1 : 0)] = uint8_t(text[i]);
    return b;
}

// A session whose start the printer answers with session ID 7; TCP replies
// by `tcp`.
FakePrinter::UdpScript sessionScript() {
    return [](const Packet &p, int) -> std::optional<Bytes> {
        // Only the session start, low byte 0x10, is given the ID 7. Later requests get back the
        // session ID they carried.
        return make(uint16_t(p.word | 0x8000), 0, p.pid, (p.word & 0xFF) == 0x10 ? 7 : p.sid, {0, 0, 1, 2});
    };
}

TEST(TmlxExchange, SilentPrinterCostsRetriesPlusOneSends) {
    // Zero retries must cost one send and two retries three.
    for (uint32_t retries : {0u, 2u}) {
        FakePrinter f("127.0.21.2", silent);
        ASSERT_TRUE(f.ok());
        TMLXContext *ctx = contextFor(f, 150);
        uint16_t start = ctx->packetID;
        uint8_t rec[64];
        uint32_t size = sizeof rec;
        EXPECT_EQ(TMLX_Get_NIC_Info(ctx, rec, &size, retries), kStatusTimeout);
        // After a failure the size reports no output, not the room passed in.
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(f.datagrams(), int(retries + 1));
        auto got = f.received();
        // The casts make the comparison wrap as the 16-bit packet ID does, in case the start value
        // lies near 65535.
        for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i].pid, uint16_t(start + i)) << "each resend advances";
        EXPECT_EQ(ctx->packetID, uint16_t(start + retries + 1));
        TMLXTerm(ctx);
    }
}

TEST(TmlxExchange, AnswerOnFourthSendSucceedsWithAdvancedPacketID) {
    FakePrinter f("127.0.21.3", answerFrom(3, {'o', 'k'}));
    ASSERT_TRUE(f.ok());
    TMLXContext *ctx = contextFor(f);
    uint16_t start = ctx->packetID;
    uint8_t data[3] = {1, 2, 3}, out[16];
    uint32_t dataSize = 3, outSize = sizeof out;
    ASSERT_EQ(TMLX_Echo(ctx, data, &dataSize, out, &outSize), kStatusOK);
    EXPECT_EQ(outSize, 2u);
    EXPECT_EQ(f.datagrams(), 4);
    // The four sends carry start to start + 3. The context then holds start + 4, so an answered
    // packet ID is not used again.
    EXPECT_EQ(f.received().back().pid, uint16_t(start + 3));
    EXPECT_EQ(ctx->packetID, uint16_t(start + 4));
    TMLXTerm(ctx);
}

TEST(TmlxExchange, RepliesFromOtherSendersAreIgnored) {
    // Another host answers in the printer's place with a well-formed reply.
    int stranger = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_port = htons(kTMLXPort);
    inet_pton(AF_INET, "127.0.21.5", &me.sin_addr);
    ASSERT_EQ(bind(stranger, reinterpret_cast<sockaddr *>(&me), sizeof me), 0);
    {
        // The reply has the right word, packet ID and port, so only the sender's address tells it
        // from a real one. The fake lives in an inner block so that its thread has ended before
        // the stranger's socket is closed.
        FakePrinter f("127.0.21.4", [&](const Packet &p, int) -> std::optional<Bytes> {
            Bytes r = make(uint16_t(p.word | 0x8000), 0, p.pid, p.sid, {'x'});
            sendto(stranger, r.data(), r.size(), 0, reinterpret_cast<const sockaddr *>(&p.from), sizeof p.from);
            return std::nullopt;
        });
        ASSERT_TRUE(f.ok());
        TMLXContext *ctx = contextFor(f, 300);
        uint8_t out[8];
        uint32_t outSize = sizeof out;
        EXPECT_EQ(TMLX_Get_Version_Info(ctx, out, &outSize), kStatusTimeout);
        // Four sends show that the stranger's replies neither ended the command nor stopped its
        // resends.
        EXPECT_EQ(f.datagrams(), 4);
        TMLXTerm(ctx);
    }
    close(stranger);
}

// The printer's answer to another command, as a search that asked it twice
// leaves for whichever socket gets the search's port next, is passed over:
// the command's own reply is taken, with no resend. An answer of another
// command with the command's own packet ID is its reply, refused.
TEST(TmlxExchange, RepliesToAnotherCommandArePassedOver) {
    for (bool ownID : {false, true}) {
        SCOPED_TRACE(ownID ? "the command's packet ID" : "another packet ID");
        FakePrinter f(ownID ? "127.0.21.9" : "127.0.21.8", answerFrom(0, {'o', 'k'}));
        ASSERT_TRUE(f.ok());
        TMLXContext *ctx = contextFor(f, 2000);
        const uint16_t id = ownID ? ctx->packetID : uint16_t(ctx->packetID + 0x4000);
        f.setBefore(make(0x8101, 0, id, 0, Bytes(24, 0)));  // a NIC information reply
        uint8_t data[1] = {1}, out[16];
        uint32_t dataSize = 1, outSize = sizeof out;
        EXPECT_EQ(TMLX_Echo(ctx, data, &dataSize, out, &outSize), ownID ? kStatusReject : kStatusOK);
        if (!ownID) EXPECT_EQ(outSize, 2u);
        EXPECT_EQ(f.datagrams(), 1);
        TMLXTerm(ctx);
    }
}

// The context keeps one UDP socket for its commands. A printer that answers
// every request twice leaves a late reply queued on it; the next command
// passes over it (a reply to an earlier command) and gets its own. A socket
// that fails is replaced by the next command.
TEST(TmlxExchange, OneSocketPerContextAndLateRepliesPassedOver) {
    FakePrinter f("127.0.126.2", [](const Packet &p, int) -> std::optional<Bytes> {
        return make(uint16_t(p.word | 0x8000), 0, p.pid, p.sid, p.payload);
    });
    ASSERT_TRUE(f.ok());
    f.setCopies(2);
    TMLXContext *ctx = contextFor(f, 300);
    auto echo = [&](uint8_t tag) {
        uint8_t data[1] = {tag}, out[16];
        uint32_t dataSize = 1, outSize = sizeof out;
        qxStatus st = TMLX_Echo(ctx, data, &dataSize, out, &outSize);
        return st == kStatusOK ? int(out[0]) : -int(st);
    };
    EXPECT_EQ(echo(1), 1);
    EXPECT_EQ(echo(2), 2);
    EXPECT_EQ(echo(3), 3);
    auto got = f.received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].from.sin_port, got[2].from.sin_port) << "one socket for all commands";

    // The socket breaks: that command fails, the next one has a new socket.
    // The old socket stays open under another descriptor, so that its port
    // cannot be handed to the new one.
    ASSERT_NE(ctx->udpOwn, nullptr);
    int old = dup(ctx->udpOwn->sock);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(dup2(null, ctx->udpOwn->sock), 0);
    close(null);
    EXPECT_LT(echo(4), 0);
    EXPECT_EQ(echo(5), 5);
    got = f.received();
    EXPECT_NE(got.back().from.sin_port, got[0].from.sin_port);
    close(old);
    TMLXTerm(ctx);
}

TEST(TmlxExchange, DeviceIDLengthToHostOrderAndBounded) {
    const std::string id = "MFG:Vorel;MDL:QX 1;SOJ:TMLX2,TMLX;";
    // The device ID starts with a two-byte big-endian length that does not count itself. The high
    // byte is fixed at 0 here, so the text must stay below 256 bytes.
    Bytes payload{0, uint8_t(id.size())};
    payload.insert(payload.end(), id.begin(), id.end());
    FakePrinter f("127.0.21.6", answerFrom(0, payload));
    ASSERT_TRUE(f.ok());
    TMLXContext *ctx = nullptr;
    // With false as the last argument the device ID is read during the call, which is the one
    // datagram counted below.
    ASSERT_EQ(TMLXInit(&ctx, f.address(), kTMLXPort, kCmdSetPrinter, false), kStatusOK);
    EXPECT_TRUE(TMLX_Is_TMLX2(ctx));
    ASSERT_NE(ctx->deviceID_cache, nullptr);
    EXPECT_EQ(deviceID_strlen(ctx->deviceID_cache), id.size());
    EXPECT_EQ(f.received()[0].word, 0x0130);
    // Selecting the same target again reads nothing.
    EXPECT_EQ(TMLXNICSelect(ctx, f.address(), kTMLXPort, kCmdSetPrinter, false), kStatusOK);
    EXPECT_EQ(f.datagrams(), 1);
    TMLXTerm(ctx);

    // A length beyond the text that arrived is cut to it.
    Bytes liar{0xFF, 0xF0, 'M', 'F', 'G'};
    FakePrinter g("127.0.21.7", answerFrom(0, liar));
    ctx = contextFor(g);
    uint8_t buf[64];
    uint32_t size = sizeof buf;
    ASSERT_EQ(TMLX_Get_Device_ID(ctx, buf, &size), kStatusOK);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(deviceID_strlen(buf), 3);
    TMLXTerm(ctx);
}

// The context's retryCount sets how often a start may send: once more than its value. The refused
// start sends once and raises it to 1, the silent one sends twice, three in total, and raises it
// to 2. A granted start resets it to 0.
TEST(TmlxExchange, SessionStartRetryCounting) {
    // Refused once, then silent, then granted.
    std::atomic<int> phase{0};
    FakePrinter f("127.0.21.8", [&](const Packet &p, int) -> std::optional<Bytes> {
        // A reply with an error status is still an answer, so it ends the start at once instead of
        // causing a resend.
        if (phase == 0) return make(uint16_t(p.word | 0x8000), 0x8502, p.pid, 0, {});
        if (phase == 1) return std::nullopt;
        return make(uint16_t(p.word | 0x8000), 0, p.pid, 7, {0, 0, 0, 9});
    });
    ASSERT_TRUE(f.ok());
    TMLXContext *ctx = contextFor(f, 150);
    EXPECT_EQ(TMLX_Session_Start(ctx, kOwner), kStatusAlreadyUsed);
    EXPECT_EQ(f.datagrams(), 1);
    EXPECT_EQ(ctx->retryCount, 1u);
    phase = 1;
    EXPECT_EQ(TMLX_Session_Start(ctx, kOwner), kStatusTimeout);
    EXPECT_EQ(f.datagrams(), 3) << "the next start sends up to twice";
    EXPECT_EQ(ctx->retryCount, 2u);
    phase = 2;
    ASSERT_EQ(TMLX_Session_Start(ctx, kOwner), kStatusOK);
    EXPECT_EQ(ctx->retryCount, 0u);
    EXPECT_EQ(ctx->sessionID, 7);
    EXPECT_TRUE(TMLX_IsSessionEstablished(ctx));
    EXPECT_EQ(TMLX_Session_Start(ctx, kOwner), kStatusParamErr) << "already established";

    // The request's layout.
    Packet req = f.received().back();
    EXPECT_EQ(req.word, 0x0110);
    EXPECT_EQ(req.sid, 0);
    // The checked parts of the payload are the byte at offset 4, the host name at 8 to 71, the
    // login name at 72 to 135 and the owner from 136. Each name field has 64 bytes.
    ASSERT_EQ(req.payload.size(), 392u);
    EXPECT_EQ(req.payload[4], 0x80);
    EXPECT_EQ(0, std::memcmp(&req.payload[136], kOwner, sizeof kOwner));
    // The names as the programs of the system give them: /bin/hostname's
    // whole output (line end included) little-endian, the login name big-endian.
    std::string host;
    if (FILE *f = popen("/bin/hostname 2>/dev/null", "r")) {
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) host.append(buf, n);
        pclose(f);
    }
    // If the program printed nothing, the expected name is the one from gethostname, which has no
    // line end. The zeroed array and the size less one keep it terminated.
    if (host.empty()) {
        char h[256] = {};
        gethostname(h, sizeof h - 1);
        host = h;
    }
    // The login name belongs to the effective user, which can differ from the user who logged in.
    passwd *pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(Bytes(req.payload.begin() + 8, req.payload.begin() + 72), utf16(host, false, 64));
    EXPECT_EQ(Bytes(req.payload.begin() + 72, req.payload.begin() + 136), utf16(pw->pw_name, true, 64));
    TMLXTerm(ctx);

    // Unanswered at the first try: one send, and one more allowed next time.
    FakePrinter g("127.0.21.9", silent);
    ctx = contextFor(g, 150);
    EXPECT_EQ(TMLX_Session_Start(ctx, kOwner), kStatusTimeout);
    EXPECT_EQ(g.datagrams(), 1);
    EXPECT_EQ(ctx->retryCount, 1u);
    TMLXTerm(ctx);
}

TEST(TmlxExchange, SessionEndTriesFourTimes) {
    std::atomic<bool> grant{true};
    FakePrinter f("127.0.21.10", [&](const Packet &p, int) -> std::optional<Bytes> {
        if (!grant) return std::nullopt;
        return make(uint16_t(p.word | 0x8000), 0, p.pid, 7, {0, 0, 0, 1});
    });
    ASSERT_TRUE(f.ok());
    TMLXContext *ctx = contextFor(f, 150);
    ASSERT_EQ(TMLX_Session_Start(ctx, kOwner), kStatusOK);
    // The printer falls silent only after the start was granted, so the count below covers the end
    // request alone.
    grant = false;
    int before = f.datagrams();
    uint16_t pid = ctx->packetID;
    // The session is given up on the client side even though no answer came: afterwards it is no
    // longer established and the TCP connection is gone. The packet ID still advances by one for
    // each of the four sends.
    EXPECT_EQ(TMLX_Session_End(ctx), kStatusTimeout);
    EXPECT_EQ(f.datagrams() - before, 4);
    EXPECT_EQ(ctx->packetID, uint16_t(pid + 4));
    EXPECT_FALSE(TMLX_IsSessionEstablished(ctx));
    EXPECT_EQ(ctx->tcpCont, nullptr);
    auto got = f.received();
    EXPECT_EQ(got.back().word, 0x0111);
    // The last resend still carries the session ID, so it is not cleared before the tries are
    // over.
    EXPECT_EQ(got.back().sid, 7);
    before = f.datagrams();
    EXPECT_EQ(TMLX_Session_End(ctx), kStatusParamErr);
    EXPECT_EQ(f.datagrams(), before) << "nothing sent without a session";
    TMLXTerm(ctx);
}

// A NIC command whose reply of `size` bytes arrives in the given segment
// sizes, with `stray` bytes more than it declares in its last segment.
void nicCommandInSegments(const char *addr, size_t size, std::vector<size_t> cuts, size_t stray = 0) {
    SCOPED_TRACE(testing::Message() << size << "-byte reply, " << cuts.size() + 1 << " segments, " << stray
                                    << " stray bytes");
    Bytes answer(size);
    for (size_t i = 0; i < size; ++i) answer[i] = uint8_t(i * 7 + 1);
    FakePrinter f(addr, sessionScript(), [&](const Packet &p) {
        Bytes r = make(uint16_t(p.word | 0x8000), 0, p.pid, p.sid, answer);
        r.insert(r.end(), stray, 0xEE);
        std::vector<Bytes> segs;
        size_t at = 0;
        for (size_t c : cuts) {
            segs.emplace_back(r.begin() + long(at), r.begin() + long(at + c));
            at += c;
        }
        segs.emplace_back(r.begin() + long(at), r.end());
        return segs;
    });
    ASSERT_TRUE(f.ok());
    TMLXContext *ctx = contextFor(f);
    ASSERT_EQ(TMLX_Session_Start(ctx, kOwner), kStatusOK);
    uint8_t cmd[5] = {'N', 'C', 'C', 0, 1};
    Bytes reply(size + 64, 0);
    uint32_t cmdSize = sizeof cmd, replySize = uint32_t(reply.size());
    ASSERT_EQ(TMLX_NIC_Cmd(ctx, cmd, &cmdSize, reply.data(), &replySize), kStatusOK);
    EXPECT_EQ(cmdSize, 5u);
    ASSERT_EQ(replySize, answer.size());
    EXPECT_TRUE(std::equal(answer.begin(), answer.end(), reply.begin()));
    EXPECT_EQ(reply[size], 0) << "nothing past the reply is written";
    Packet sent = f.received().back();
    EXPECT_EQ(sent.word, 0x0102);
    EXPECT_EQ(sent.sid, 7);
    EXPECT_EQ(sent.payload, Bytes(cmd, cmd + 5));
    // Bytes past the declared reply leave the stream out of step: it is closed.
    EXPECT_EQ(ctx->tcpCont == nullptr, stray > 0);
    TMLXTerm(ctx);
}

TEST(TmlxExchange, TcpReplyInTwoSegments) { nicCommandInSegments("127.0.21.11", 24, {10}); }
TEST(TmlxExchange, TcpReplyInThreeSegments) { nicCommandInSegments("127.0.21.12", 24, {7, 20}); }

// Replies short and long: whole, with the header alone first, or in several
// segments; and bytes past the declared reply, in its first read or a later
// one.
TEST(TmlxExchange, TcpRepliesShortAndLong) {
    struct Case {
        size_t size;
        std::vector<size_t> cuts;
        size_t stray;
    };
    const Case cases[] = {
        {0, {}, 0},        {111, {}, 0},      {112, {}, 0},         {2000, {}, 0},  {2000, {16}, 0},
        {2000, {5, 300}, 0}, {12000, {100}, 0}, {65000, {4000}, 0}, {24, {}, 3},    {111, {}, 1},
        {2000, {}, 3},     {2000, {40}, 1},
    };
    int host = 40;
    for (const Case &c : cases) {
        const std::string addr = "127.0.21." + std::to_string(host++);
        nicCommandInSegments(addr.c_str(), c.size, c.cuts, c.stray);
    }
}

TEST(TmlxExchange, SessionCommandRules) {
    FakePrinter f("127.0.21.13", sessionScript(), [](const Packet &p) {
        Bytes payload;
        if ((p.word & 0xFF) == 0x21) payload = Bytes(8, 0);  // a data-write answer of the wrong size
        return std::vector<Bytes>{make(uint16_t(p.word | 0x8000), 0, p.pid, p.sid, payload)};
    });
    ASSERT_TRUE(f.ok());
    TMLXContext *ctx = contextFor(f);
    uint8_t buf[16];
    uint32_t size = sizeof buf;
    // Without a session: the time-out query sends nothing, a data read goes by UDP.
    EXPECT_EQ(TMLX_Get_Timeout(ctx, buf, &size), kStatusParamErr);
    EXPECT_EQ(f.datagrams(), 0);
    // The size is set again within the argument because the call before may have changed it.
    EXPECT_EQ(TMLX_Data_Read(ctx, buf, &(size = sizeof buf)), kStatusOK);
    EXPECT_EQ(f.datagrams(), 1);
    EXPECT_EQ(f.received().back().word, 0x0120);
    ASSERT_EQ(TMLX_Session_Start(ctx, kOwner), kStatusOK);
    uint32_t wsize = 4;
    // The reply's status is 0, so the error comes from its 8-byte payload alone.
    EXPECT_EQ(TMLX_Data_Write(ctx, "abcd", &wsize), kStatusBadData);
    TMLXTerm(ctx);
}

TEST(TmlxExchange, NotifyLayoutAndType4ClearsNotifyID) {
    FakePrinter f("127.0.21.14", [](const Packet &p, int) -> std::optional<Bytes> {
        // In the reply the type, value, notify ID and first length lie in the first 12 bytes, and
        // the data follows at offset 12.
        Bytes r(20, 0);
        r[1] = uint8_t(p.payload[1]);  // type
        r[3] = 0x42;                   // value
        r[7] = 0x99;                   // notify ID
        r[11] = 3;                     // reply length 1
        r[12] = 'a', r[13] = 'b', r[14] = 'c';
        return make(uint16_t(p.word | 0x8000), 0, p.pid, p.sid, r);  // no room for a length 2
    });
    ASSERT_TRUE(f.ok());
    TMLXContext *ctx = contextFor(f);
    uint16_t value = 0;
    uint8_t d1[5] = {1, 2, 3, 4, 5}, d2[2] = {8, 9}, o1[8] = {}, o2[8] = {};
    uint32_t s1 = 5, s2 = 2, o1s = sizeof o1, o2s = sizeof o2;
    ASSERT_EQ(TMLX_Notify(ctx, 1, &value, d1, &s1, d2, &s2, o1, &o1s, o2, &o2s), kStatusOK);
    EXPECT_EQ(value, 0x42);
    EXPECT_EQ(ctx->notifyID, 0x99u);
    EXPECT_EQ(o1s, 3u);
    EXPECT_EQ(0, std::memcmp(o1, "abc", 3));
    EXPECT_EQ(o2s, 0u);
    Packet req = f.received().back();
    EXPECT_EQ(req.word, 0x0132);
    // Data 1 has its length at 72 and its bytes at 76. Its 5 bytes take 8, so the length of data 2
    // is at 84 and its bytes at 88. Data 2 is not rounded up, which gives 90 bytes.
    ASSERT_EQ(req.payload.size(), 80u + 8 + 2);
    EXPECT_EQ(getBE16(&req.payload[72]), 8) << "data 1 rounded up to 4";
    EXPECT_EQ(req.payload[76 + 4], 5);
    EXPECT_EQ(getBE16(&req.payload[76 + 8]), 2);
    EXPECT_EQ(req.payload[80 + 8], 8);
    // Type 4 works with no data and no output buffers, although the reply carries "abc". The reply
    // also repeats the notify ID 0x99, yet the context's own must end as 0.
    ASSERT_EQ(TMLX_Notify(ctx, 4, &value, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              kStatusOK);
    EXPECT_EQ(ctx->notifyID, 0u);
    TMLXTerm(ctx);
}

}  // namespace
