// SPDX-License-Identifier: Apache-2.0
// The TMLX side of the simulated printers: one event loop over every
// printer's UDP socket, TCP listener and connections.
#include "sim_core.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sstream>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace qxsim {
namespace {

// Answers requests for a set of simulated printers from a single thread, with replies that can be
// delayed, cut or damaged on purpose. listenAll opens the sockets and the epoll instance and has
// to succeed before run. Datagrams go from onDatagram through datagramAnswer, stream bytes from
// onConnReadable through streamAnswers; both paths meet in answer, which changes the printer's
// session state and builds the reply with packet. TCP replies and delayed datagrams wait in queues
// until flush, called at the top of each round of run, finds them due. There are no locks, so
// printer state belongs to the thread in run.
constexpr size_t kHeader = 16;
// Also bounds a stream request: the declared payload may be at most 65536 - 16 = 65520 bytes.
constexpr size_t kMaxPacket = 65536;
constexpr size_t kOversize = 1 << 20;          // declared by oversized TCP replies
// Stays under 65507, the largest UDP payload over IPv4, beyond which sendto would fail.
constexpr size_t kOversizeDatagram = 65000;

// The steady clock keeps delays and session time-outs unaffected when the wall clock is set.
uint64_t nowMs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Writes in place without growing the vector; the caller sizes it first.
void be16(std::vector<uint8_t> &v, size_t at, uint16_t x) {
    v[at] = uint8_t(x >> 8);
    v[at + 1] = uint8_t(x);
}
void be32(std::vector<uint8_t> &v, size_t at, uint32_t x) {
    v[at] = uint8_t(x >> 24);
    v[at + 1] = uint8_t(x >> 16);
    v[at + 2] = uint8_t(x >> 8);
    v[at + 3] = uint8_t(x);
}
uint16_t rd16(const uint8_t *p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t rd32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// payload points into the receive buffer, so a Request is valid only until that buffer is changed
// or goes out of scope.
struct Request {
    uint16_t word, pid, sid;
    const uint8_t *payload;
    uint32_t length;
};

// Status words of replies.
enum : uint16_t {
    kOK = 0,
    kNotSupported = 0x8100,
    kParamErr = 0x8200,
    kRejected = 0x8300,
    kInUse = 0x8502
};

}  // namespace

struct Simulator::Impl {
    // One piece of a TCP reply: sent no earlier than `at` (nowMs time), after the pieces queued
    // before it.
    struct Out {
        uint64_t at;
        std::vector<uint8_t> bytes;
        bool closeAfter;
    };
    struct Conn {
        int fd;
        size_t printer;
        uint32_t peerAddr;
        uint16_t peerPort;
        std::vector<uint8_t> in;
        std::deque<Out> out;
        // Set once a cut-off reply is queued: later input is read and thrown away, and flush
        // closes the connection after sending that reply.
        bool closing = false;
    };
    struct UdpOut {
        uint64_t at;
        int fd;
        sockaddr_in to;
        std::vector<uint8_t> bytes;
    };
    enum Kind { kUdp, kListen, kConn, kSignal };
    // Tells run which handler an fd belongs to; epoll itself carries just the fd.
    struct Tag {
        Kind kind;
        size_t printer;
        int fd;
    };

    Simulator &self;
    Faults globalFaults;
    std::unique_ptr<NccHandler> ncc;
    uint16_t port;
    std::mt19937 rng;
    int ep = -1;
    // Both are indexed like printers_; a printer without a TCP listener holds -1 in listenFds to
    // keep the positions aligned.
    std::vector<int> udpFds, listenFds;
    std::unordered_map<int, Conn> conns;
    std::unordered_map<int, Tag> tags;
    std::deque<UdpOut> udpOut;
    // Per printer, how many datagrams the skip switch has swallowed so far.
    std::vector<uint32_t> skipped;

    Impl(Simulator &s, Faults f, std::unique_ptr<NccHandler> h, uint16_t p, uint32_t seed)
        : self(s), globalFaults(f), ncc(std::move(h)), port(p), rng(seed) {
        // The other methods call ncc without a null check and rely on this.
        if (!ncc) ncc = std::make_unique<NccHandler>();
    }
    ~Impl() {
        // Closes directly, without dropConn, so the handler hears no sessionEnded at shutdown.
        for (auto &[fd, c] : conns) close(fd);
        for (int fd : udpFds) close(fd);
        for (int fd : listenFds)
            if (fd >= 0) close(fd);
        if (ep >= 0) close(ep);
    }

    // The two sets are not merged: a printer with just drop set does not get a global delay.
    const Faults &faultsOf(size_t i) const {
        const auto &p = self.printers_[i];
        return p.faults ? *p.faults : globalFaults;
    }

    // Needs ep, so listenAll must have run. The tag is as necessary as the epoll entry, because
    // run ignores events for an fd without one.
    void watch(int fd, Kind kind, size_t printer, uint32_t events = EPOLLIN) {
        epoll_event ev{};
        ev.events = events;
        ev.data.fd = fd;
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        tags[fd] = {kind, printer, fd};
    }

    // Opens both sockets or neither: on failure whatever was opened is closed and both outputs are
    // -1. The tests stop at the first failing call, so errno still belongs to it when err is
    // built.
    static bool openSockets(uint32_t addr, uint16_t port, int &udp, int &tcp, std::string &err) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(addr);
        udp = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        tcp = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int on = 1;
        if (udp < 0 || tcp < 0) {
            err = std::string("socket: ") + strerror(errno);
        } else if (setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
                   setsockopt(udp, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
            err = std::string("setsockopt: ") + strerror(errno);
        } else if (bind(udp, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
                   bind(tcp, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
            err = "bind " + ipText(addr) + ":" + std::to_string(port) + ": " + strerror(errno);
        } else if (::listen(tcp, 64) != 0) {
            err = std::string("listen: ") + strerror(errno);
        } else {
            return true;
        }
        if (udp >= 0) close(udp);
        if (tcp >= 0) close(tcp);
        udp = tcp = -1;
        return false;
    }

    // Sockets made in another network namespace keep it after the thread leaves.
    static bool openSocketsIn(const std::string &ns, uint32_t addr, uint16_t port, int &udp, int &tcp,
                              std::string &err) {
        bool ok = false;
        // setns moves just the calling thread, so a short-lived thread enters the namespace and
        // the event loop stays where it was. The join below makes it right to capture locals by
        // reference and to read ok, err and the fds afterwards.
        std::thread t([&] {
            std::string path = "/var/run/netns/" + ns;
            int nsfd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (nsfd < 0) {
                err = path + ": " + strerror(errno);
                return;
            }
            if (setns(nsfd, CLONE_NEWNET) != 0) {
                err = "setns " + ns + ": " + strerror(errno);
                close(nsfd);
                return;
            }
            close(nsfd);
            ok = openSockets(addr, port, udp, tcp, err);
        });
        t.join();
        return ok;
    }

    bool listenAll(bool bindAny, std::string &err) {
        ep = epoll_create1(EPOLL_CLOEXEC);
        if (ep < 0) {
            err = "epoll";
            return false;
        }
        skipped.assign(self.printers_.size(), 0);
        for (size_t i = 0; i < self.printers_.size(); i++) {
            auto &p = self.printers_[i];
            // Address 0 is INADDR_ANY. Two printers that both get it in one namespace would
            // collide on the same port, and the second bind fails.
            uint32_t addr = (bindAny || !p.netns.empty()) ? 0 : p.address;
            int udp = -1, tcp = -1;
            bool ok = p.netns.empty() ? openSockets(addr, port, udp, tcp, err)
                                      : openSocketsIn(p.netns, addr, port, udp, tcp, err);
            // Sockets of earlier printers are already in udpFds and listenFds and are closed by
            // the destructor.
            if (!ok) return false;
            if (faultsOf(i).noRead) {
                // Accepted connections inherit it: the window stays small.
                int small = 1;
                setsockopt(tcp, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            }
            // Binding and then closing the TCP socket leaves nobody listening, so connects are
            // refused while UDP goes on.
            if (faultsOf(i).noTcp) {
                close(tcp);
                tcp = -1;
            }
            udpFds.push_back(udp);
            listenFds.push_back(tcp);
            watch(udp, kUdp, i);
            if (tcp >= 0) watch(tcp, kListen, i);
        }
        return true;
    }

    // ---- replies ----

    std::vector<uint8_t> packet(const Faults &f, const Request &rq, uint16_t status, uint16_t sid,
                                const std::vector<uint8_t> &payload) {
        // The header is magic (4 bytes), word, status, pid and sid (2 each) and payload length
        // (4), 16 in total, all numbers big-endian.
        std::vector<uint8_t> v(kHeader + payload.size());
        std::memcpy(v.data(), f.badMagic ? "XMLT" : "TMLX", 4);
        // The top bit marks a reply: request 0x0110 is answered as 0x8110, or as 0x8150 with
        // badCommand.
        uint16_t word = uint16_t(rq.word | 0x8000);
        if (f.badCommand) word ^= 0x0040;
        be16(v, 4, word);
        be16(v, 6, status);
        be16(v, 8, rq.pid);
        be16(v, 10, sid);
        // badLength changes the declared number alone; a 4-byte payload is announced as 104.
        be32(v, 12, uint32_t(payload.size() + (f.badLength ? 100 : 0)));
        std::copy(payload.begin(), payload.end(), v.begin() + kHeader);
        return v;
    }

    std::vector<uint8_t> nicRecords(const PrinterState &p) {
        // Each NIC takes 16 bytes: type, protocol, the sizes 6 and 4 of the two fields that
        // follow, the MAC at offset 6 and the IP at 12. Without NICs the reply is empty.
        std::vector<uint8_t> v(16 * p.nics.size());
        for (size_t i = 0; i < p.nics.size(); i++) {
            const Nic &n = p.nics[i];
            size_t o = 16 * i;
            be16(v, o, n.hwType);
            be16(v, o + 2, n.protocol);
            v[o + 4] = 6;
            v[o + 5] = 4;
            std::memcpy(&v[o + 6], n.mac, 6);
            be32(v, o + 12, n.ip);
        }
        return v;
    }

    std::vector<uint8_t> notifyReply(PrinterState &p, const Request &rq, uint16_t &status) {
        const uint8_t *d = rq.payload;
        uint32_t n = rq.length;
        // 80 bytes is the smallest request, with both variable fields empty: 76 up to the first
        // field, then 4 that begin with the second length.
        if (n < 80) {
            status = kParamErr;
            return {};
        }
        uint16_t type = rd16(d);
        uint32_t id = rd32(d + 4);
        uint32_t len1 = rd16(d + 72);
        // Has to pass before len2 is read, as len1 decides where len2 lies. The 64-bit sum keeps
        // the additions clear of 32-bit wrap.
        if (76 + uint64_t(len1) + 4 > n) {
            status = kParamErr;
            return {};
        }
        uint32_t len2 = rd16(d + 76 + len1);
        if (80 + uint64_t(len1) + len2 > n) {
            status = kParamErr;
            return {};
        }
        // Types 0 and 1 get a fresh id; other types get back the id they sent.
        if (type == 0 || type == 1) id = p.nextNotifyID++;
        // The reply pads the first field to a multiple of 4, which the request does not. With len1
        // = 5, r1 is 8, so len2 goes to offset 20 and the second field to 24, while the request
        // has that field at 85.
        uint32_t r1 = (len1 + 3) & ~3u;
        std::vector<uint8_t> v(16 + r1 + len2, 0);
        be16(v, 0, type);
        be16(v, 2, uint16_t(0x100 | type));  // value
        be32(v, 4, id);
        be32(v, 8, len1);
        std::memcpy(&v[12], d + 76, len1);
        be32(v, 12 + r1, len2);
        std::memcpy(&v[16 + r1], d + 80 + len1, len2);
        return v;
    }

    // The handler is told first, while owner and id are still readable. The TCP connection stays
    // open, but its next request is rejected. The time-out and the id counter carry over to the
    // next session.
    void releaseSession(PrinterState &p) {
        ncc->sessionEnded(p);
        p.sessionHeld = false;
        p.sessionID = 0;
        p.sessionConn = -1;
        p.ownerText.clear();
    }

    // A session whose holder has been silent for the printer's time-out ends,
    // as when its holder ended it (its occupancy and job go with it).
    void expireSession(PrinterState &p, uint64_t now) {
        // There is no timer: answer calls this, so a silent holder keeps the session until a
        // further request reaches it, from whichever peer. With a time-out of 30, a gap of 30000
        // ms keeps the session and 30001 ms ends it.
        if (p.sessionHeld && p.timeoutValue && now - p.holderSeenMs > uint64_t(p.timeoutValue) * 1000)
            releaseSession(p);
    }

    // The answer to one request; nothing when it is not answered.
    std::optional<std::vector<uint8_t>> answer(size_t index, const Request &rq, const PeerId &peer,
                                               int connFd) {
        PrinterState &p = self.printers_[index];
        const Faults &f = faultsOf(index);
        // Tested before anything else, so a muted request neither expires nor refreshes a session.
        // With mute=0x30, word 0x0130 gets no answer, while 0x0030 still does, because the 0x00
        // set is exempt.
        if (f.mute >= 0 && (rq.word & 0xFF) == f.mute && (rq.word & 0xFF00) != 0) return std::nullopt;
        uint16_t status = kOK;
        uint16_t sid = rq.sid;
        std::vector<uint8_t> out;
        const uint16_t code = rq.word & 0xFF;
        const uint16_t set = rq.word & 0xFF00;
        const uint64_t now = nowMs();
        expireSession(p, now);

        if (peer.tcp) {
            // Session commands on the stream belong to the session holder.
            if (!p.sessionHeld || rq.sid != p.sessionID || peer.addr != p.ownerAddr)
                return packet(f, rq, kRejected, sid, {});
            // The session follows the connection that last sent a valid request; closing that one
            // ends the session in dropConn.
            p.sessionConn = connFd;
            p.holderSeenMs = now;
        } else if (p.sessionHeld && rq.sid && rq.sid == p.sessionID && peer.addr == p.ownerAddr) {
            p.holderSeenMs = now;
        }
        if (set == 0) {
            switch (code) {
            case 0x00: {  // port configuration
                out.assign(32, 0);
                out[0] = 0x86, out[1] = 0x11, out[2] = 0x01;
                // The second 8-byte entry is filled only for a printer that speaks TMLX 2; the
                // rest of the 32 bytes stays zero.
                if (p.speaksTMLX2()) out[8] = 0x86, out[9] = 0x12, out[10] = 0x02;
                break;
            }
            case 0x01:  // ping
                break;
            case 0x02:  // echo
                out.assign(rq.payload, rq.payload + rq.length);
                break;
            default:
                status = kNotSupported;
            }
            return packet(f, rq, status, sid, out);
        }
        // Sets 0x01 and 0x02 are treated alike from here on, so 0x0110 and 0x0210 both start a
        // session.
        if (set != 0x0100 && set != 0x0200) return packet(f, rq, kNotSupported, sid, {});
        switch (code) {
        case 0x00:
            out.assign(p.version.begin(), p.version.end());
            break;
        case 0x01:
            out = nicRecords(p);
            break;
        case 0x02:
            // Asked before handle, so a stalled command is not carried out either. An empty
            // payload skips the handler and gets an empty OK reply.
            if (rq.length && ncc->unanswered(p, rq.payload, rq.length)) return std::nullopt;
            if (rq.length) {
                auto r = ncc->handle(p, rq.payload, rq.length, peer);
                if (r)
                    out = std::move(*r);
                else
                    status = kNotSupported;
            }
            break;
        case 0x10: {  // session start
            // Sessions start over UDP only. 392 is 136 bytes before the owner field plus its 256
            // bytes.
            if (peer.tcp || rq.length < 392) {
                status = kParamErr;
                break;
            }
            std::vector<uint8_t> owner(rq.payload + 136, rq.payload + 392);
            // The same address with the same owner text may start again while it holds the
            // session. It gets a new id and the old one stops working; sessionEnded is not called
            // for this.
            bool mine = p.sessionHeld && p.ownerAddr == peer.addr && p.ownerText == owner;
            if (f.busy || (p.sessionHeld && !mine)) {
                status = kInUse;
                break;
            }
            p.sessionHeld = true;
            p.ownerAddr = peer.addr;
            p.ownerText = owner;
            p.sessionID = p.nextSessionID++;
            // Id 0 stands for no session, so the counter goes from 65535 to 1.
            if (p.nextSessionID == 0) p.nextSessionID = 1;
            p.sessionCount++;
            // No stream belongs to the new session yet, so closing one left from before a restart
            // does not end it.
            p.sessionConn = -1;
            p.holderSeenMs = now;
            // The reply header carries the new id in place of the one in the request.
            sid = p.sessionID;
            out.assign(4, 0);
            be32(out, 0, uint32_t(nowMs() / 1000));
            break;
        }
        case 0x11:  // session end
            if (p.sessionHeld && rq.sid == p.sessionID && peer.addr == p.ownerAddr) releaseSession(p);
            break;
        case 0x12:
            out.assign(4, 0);
            be16(out, 0, p.sessionHeld ? p.sessionID : 0);
            // Only the low 16 bits of the count fit.
            be16(out, 2, uint16_t(p.sessionCount));
            break;
        case 0x13:
            out.assign(4, 0);
            be32(out, 0, p.timeoutValue);
            break;
        case 0x14:
            // Takes effect on a running session at the next request. A payload under 4 bytes
            // changes nothing and still gets OK.
            if (rq.length >= 4) p.timeoutValue = rd32(rq.payload);
            break;
        case 0x20:
            out = ncc->dataRead(p, 4096);
            break;
        case 0x21:
            out.assign(4, 0);
            be32(out, 0, ncc->dataWrite(p, rq.payload, rq.length));
            break;
        case 0x30: {
            std::string id = p.deviceID();
            // The text follows a two-byte length that does not count itself.
            out.assign(2 + id.size(), 0);
            be16(out, 0, uint16_t(id.size()));
            std::memcpy(&out[2], id.data(), id.size());
            break;
        }
        case 0x31:
            p.dataQueue.clear();
            break;
        case 0x32:
            if (rq.length == 0) {
                out.assign(4, 0);  // one logical unit
            } else {
                out = notifyReply(p, rq, status);
            }
            break;
        default:
            status = kNotSupported;
        }
        return packet(f, rq, status, sid, out);
    }

    // The answer to one request datagram; nothing for what is not a request.
    std::optional<std::vector<uint8_t>> datagramAnswer(size_t index, const uint8_t *buf, size_t n,
                                                       const PeerId &peer) {
        if (n < kHeader || std::memcmp(buf, "TMLX", 4) != 0) return std::nullopt;
        Request rq{rd16(buf + 4), rd16(buf + 8), rd16(buf + 10), buf + kHeader, 0};
        uint32_t declared = rd32(buf + 12);
        if (rq.word & 0x8000) return std::nullopt;  // a reply, not for us
        // The payload never reaches past the received bytes: a 20-byte datagram that declares 100
        // gets length 4, and one that declares 2 gets length 2.
        rq.length = std::min<uint32_t>(declared, uint32_t(n - kHeader));
        return answer(index, rq, peer, -1);
    }

    // Takes the complete requests at the front of a stream's bytes, giving
    // each answer to `sink` (which returns false to take no more); false when
    // the stream lost its framing and must be dropped.
    template <class Sink>
    bool streamAnswers(size_t index, std::vector<uint8_t> &in, const PeerId &peer, int fd, Sink &&sink) {
        while (in.size() >= kHeader) {
            if (std::memcmp(in.data(), "TMLX", 4) != 0) return false;
            uint32_t declared = rd32(in.data() + 12);
            // Refused on the header alone, before waiting for a payload that could not be accepted
            // anyway.
            if (declared > kMaxPacket - kHeader) return false;
            // An incomplete request stays in `in` until a later call brings the rest.
            if (in.size() < kHeader + declared) break;
            PrinterState &p = self.printers_[index];
            p.stats.tcpExchanges++;
            Request rq{rd16(in.data() + 4), rd16(in.data() + 8), rd16(in.data() + 10), in.data() + kHeader,
                       declared};
            const Faults &f = faultsOf(index);
            // Quiet requests are still counted and removed from the stream, so the client sees a
            // connection that takes data and says nothing.
            bool quiet = f.silent || f.tcpSilent || p.inSetup();
            auto reply = quiet ? std::nullopt : answer(index, rq, peer, fd);
            // Only after answer, because rq.payload points into `in`. It goes ahead of the sink
            // call, so the request is gone even if the sink stops the loop.
            in.erase(in.begin(), in.begin() + long(kHeader + declared));
            if (reply && !sink(std::move(*reply))) break;
        }
        return true;
    }

    // ---- UDP ----

    void onDatagram(size_t index, int fd) {
        // The limit lets other sockets have their turn; epoll is level-triggered and reports what
        // is left in the next round.
        for (int burst = 0; burst < 64; burst++) {
            uint8_t buf[kMaxPacket];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fl);
            if (n < 0) return;
            PrinterState &p = self.printers_[index];
            p.stats.datagrams++;
            const Faults &f = faultsOf(index);
            // Datagrams dropped here count in the statistics but do not use up the skip allowance.
            if (f.silent || p.inSetup()) continue;
            if (skipped[index] < f.skip) {
                skipped[index]++;
                continue;
            }
            // The draw lies in [0, 1), so 1 drops everything and 0.3 about three in ten. The
            // seeded generator makes a run repeatable for the same sequence of datagrams.
            if (f.drop > 0 && std::uniform_real_distribution<double>(0, 1)(rng) < f.drop) continue;
            PeerId peer{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), false};
            auto reply = datagramAnswer(index, buf, size_t(n), peer);
            if (!reply) continue;
            if (f.oversize) {
                reply->resize(kOversizeDatagram, 0);
                // Unlike TCP, the padding is really declared in full: 65000 - 16 = 64984, which
                // also overwrites a badLength value.
                be32(*reply, 12, uint32_t(kOversizeDatagram - kHeader));
            }
            if (f.delayMs)
                udpOut.push_back({nowMs() + f.delayMs, fd, from, std::move(*reply)});
            else
                sendto(fd, reply->data(), reply->size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&from), fl);
        }
    }

    // ---- TCP ----

    void onAccept(size_t index, int lfd) {
        for (;;) {
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            int fd = accept4(lfd, reinterpret_cast<sockaddr *>(&from), &fl, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            int on = 1;
            // Without it the kernel could merge small pieces, and the split switch would not show
            // on the wire.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            conns[fd] = Conn{fd, index, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), {}, {}, false};
            if (faultsOf(index).noRead) {
                // Says something before taking the request, then reads nothing.
                send(fd, "T", 1, MSG_NOSIGNAL);
                // Without EPOLLIN the request stays in the kernel's buffer; the client's hang-up
                // still wakes the loop and lets onConnReadable clean up.
                watch(fd, kConn, index, EPOLLRDHUP);
                continue;
            }
            watch(fd, kConn, index, EPOLLIN | EPOLLRDHUP);
        }
    }

    // Erases the Conn, so references to it are dead afterwards and callers return at once. An
    // unknown fd is ignored.
    void dropConn(int fd) {
        auto it = conns.find(fd);
        if (it == conns.end()) return;
        PrinterState &p = self.printers_[it->second.printer];
        if (p.sessionHeld && p.sessionConn == fd) {
            if (faultsOf(it->second.printer).keepSession)
                p.sessionConn = -1;
            else
                releaseSession(p);
        }
        epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        // The tag goes before close, as the kernel may give the same number to the next accepted
        // connection.
        tags.erase(fd);
        close(fd);
        conns.erase(it);
    }

    void queueReply(Conn &c, std::vector<uint8_t> bytes) {
        const Faults &f = faultsOf(c.printer);
        if (f.oversize) {
            bytes.resize(kHeader + kOversize, 0);
            be32(bytes, 12, uint32_t(kOversize));
        }
        uint64_t at = nowMs() + f.delayMs;
        if (f.closeMidReply) {
            // Half of the reply, but at least one byte: 20 bytes become 10. The return below means
            // that split does not apply to it.
            bytes.resize(std::max<size_t>(1, bytes.size() / 2));
            c.out.push_back({at, std::move(bytes), true});
            c.closing = true;
            return;
        }
        // With split=3 and a 5 ms gap, 20 bytes become six pieces of 3 and one of 2, the last due
        // 30 ms after the first. Without split there is one piece.
        size_t seg = f.split ? f.split : bytes.size();
        for (size_t o = 0; o < bytes.size(); o += seg) {
            size_t n = std::min(seg, bytes.size() - o);
            c.out.push_back({at, std::vector<uint8_t>(bytes.begin() + long(o), bytes.begin() + long(o + n)), false});
            at += f.split ? f.splitGapMs : 0;
        }
    }

    void onConnReadable(int fd) {
        auto it = conns.find(fd);
        if (it == conns.end()) return;
        Conn &c = it->second;
        uint8_t buf[16384];
        for (;;) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            // End of stream or a hard error closes at once, along with replies still queued.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                dropConn(fd);
                return;
            }
            if (n < 0) break;
            // Reading on keeps level-triggered epoll from firing without end, and leaves less
            // unread data, which would make close send a reset.
            if (c.closing) continue;
            c.in.insert(c.in.end(), buf, buf + n);
            // Checked while reading, before requests are taken out, so more than 131072 buffered
            // bytes end the connection.
            if (c.in.size() > 2 * kMaxPacket) {
                dropConn(fd);
                return;
            }
        }
        if (c.closing) return;
        PeerId peer{c.peerAddr, c.peerPort, true};
        bool framed = streamAnswers(c.printer, c.in, peer, fd, [&](std::vector<uint8_t> reply) {
            queueReply(c, std::move(reply));
            // After a cut-off reply is queued, further requests already in the buffer are left
            // unanswered.
            return !c.closing;
        });
        if (!framed) dropConn(fd);  // lost framing
    }

    // Sends what is due; returns the time of the next item, or 0.
    uint64_t flush() {
        uint64_t now = nowMs(), next = 0;
        // Keeps the earliest time seen; 0 means none yet.
        auto later = [&](uint64_t t) { next = next == 0 ? t : std::min(next, t); };
        while (!udpOut.empty() && udpOut.front().at <= now) {
            auto &u = udpOut.front();
            sendto(u.fd, u.bytes.data(), u.bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&u.to), sizeof u.to);
            udpOut.pop_front();
        }
        if (!udpOut.empty()) later(udpOut.front().at);
        std::vector<int> toClose;
        for (auto &[fd, c] : conns) {
            // Only the front piece is looked at, so bytes stay in order even if a later piece has
            // an earlier due time.
            while (!c.out.empty() && c.out.front().at <= now) {
                Out &o = c.out.front();
                ssize_t n = send(fd, o.bytes.data(), o.bytes.size(), MSG_NOSIGNAL);
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                if (n < 0) {
                    toClose.push_back(fd);
                    break;
                }
                // A partial send keeps the unsent tail at the front for the next round.
                if (size_t(n) < o.bytes.size()) {
                    o.bytes.erase(o.bytes.begin(), o.bytes.begin() + n);
                    break;
                }
                bool closeAfter = o.closeAfter;
                c.out.pop_front();
                if (closeAfter) {
                    toClose.push_back(fd);
                    break;
                }
            }
            // Writability is not watched, so a blocked piece that is already due is retried about
            // 1 ms later.
            if (!c.out.empty()) later(std::max(c.out.front().at, now + 1));
        }
        // Done after the loop because dropConn erases from conns, which would invalidate the
        // iterator in use.
        for (int fd : toClose) dropConn(fd);
        return next;
    }
};

Simulator::Simulator(std::vector<PrinterState> printers, Faults faults, std::unique_ptr<NccHandler> ncc,
                     uint16_t port, uint32_t seed)
    : printers_(std::move(printers)), impl_(std::make_unique<Impl>(*this, faults, std::move(ncc), port, seed)) {}

// Defined here, where Impl is a complete type, as unique_ptr needs that to delete it.
Simulator::~Simulator() = default;

bool Simulator::listen(bool bindAny, std::string &err) { return impl_->listenAll(bindAny, err); }

std::optional<std::vector<uint8_t>> Simulator::answerDatagram(size_t printer, const uint8_t *data, size_t size,
                                                              const PeerId &peer) {
    if (printer >= printers_.size()) return std::nullopt;
    // Switches applied inside answer and packet, such as mute, busy or badMagic, act here as well
    // if set; skip, drop, delay and oversize belong to onDatagram and do not.
    return impl_->datagramAnswer(printer, data, size, peer);
}

bool Simulator::answerStream(size_t printer, std::vector<uint8_t> &stream, const PeerId &peer,
                             std::vector<std::vector<uint8_t>> &answers) {
    if (printer >= printers_.size()) return false;
    // No connection stands behind these bytes, hence fd -1. The sink keeps taking, so the complete
    // requests are worked off in one call.
    return impl_->streamAnswers(printer, stream, peer, -1, [&](std::vector<uint8_t> reply) {
        answers.push_back(std::move(reply));
        return true;
    });
}

std::vector<std::string> Simulator::addresses() const {
    std::vector<std::string> out;
    for (const auto &p : printers_) {
        // A printer without a bind address is shown by its first NIC's IP, or as 0 when it has
        // none.
        uint32_t a = p.address ? p.address : (p.nics.empty() ? 0 : p.nics[0].ip);
        std::string s = ipText(a);
        if (!p.netns.empty()) s += "@" + p.netns;
        out.push_back(s);
    }
    return out;
}

std::string Simulator::statsText() const {
    std::ostringstream os;
    for (const auto &p : printers_) {
        uint32_t a = p.address ? p.address : (p.nics.empty() ? 0 : p.nics[0].ip);
        os << "stats " << ipText(a) << " udp=" << p.stats.datagrams << " tcp=" << p.stats.tcpExchanges << "\n";
    }
    return os.str();
}

void Simulator::run(std::atomic<bool> &stop, int signalFd, void (*onSignal)(int, Simulator &)) {
    Impl &m = *impl_;
    if (signalFd >= 0) m.watch(signalFd, Impl::kSignal, 0);
    epoll_event evs[64];
    while (!stop.load()) {
        uint64_t next = m.flush();
        int timeout = 200;
        if (next) {
            uint64_t now = nowMs();
            // The wait is capped at 200 ms, so a change of `stop` is noticed within that time even
            // when nothing arrives.
            timeout = next <= now ? 0 : int(std::min<uint64_t>(next - now, 200));
        }
        // An interrupted wait returns -1, which skips the loop below and begins a new round.
        int n = epoll_wait(m.ep, evs, 64, timeout);
        for (int i = 0; i < n; i++) {
            int fd = evs[i].data.fd;
            auto it = m.tags.find(fd);
            if (it == m.tags.end()) continue;
            // Copied, because a handler may erase the tag through dropConn.
            Impl::Tag tag = it->second;
            switch (tag.kind) {
            case Impl::kUdp:
                m.onDatagram(tag.printer, fd);
                break;
            case Impl::kListen:
                m.onAccept(tag.printer, fd);
                break;
            case Impl::kConn:
                m.onConnReadable(fd);
                break;
            case Impl::kSignal: {
                signalfd_siginfo si{};
                // Reads until no full record comes back, so signalFd has to be non-blocking or the
                // whole loop would hang here.
                while (read(fd, &si, sizeof si) == ssize_t(sizeof si))
                    if (onSignal) onSignal(int(si.ssi_signo), *this);
                break;
            }
            }
        }
    }
}

}  // namespace qxsim
