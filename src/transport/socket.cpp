// SPDX-License-Identifier: Apache-2.0
#include "transport/socket.h"

#include "foundation/log.h"
#include "foundation/cancel.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace log = qx::log;

namespace {

bool wouldBlock(int e) { return e == EWOULDBLOCK || e == EAGAIN; }

sockaddr_in hostOrderAddress(const sockAddrRec *a) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(a->v4_port);
    sa.sin_addr.s_addr = htonl(a->v4_addr);
    return sa;
}

bool setNonBlocking(int fd) {
    int on = 1;
    return ioctl(fd, FIONBIO, &on) == 0;
}

// Elapsed milliseconds, or -1 when the clock cannot be read.
double elapsedMs(long s, long us) {
    timeval now{};
    if (gettimeofday(&now, nullptr) != 0) return -1;
    long ds = now.tv_sec - s;
    long dus = now.tv_usec - us;
    // Borrows a second when the microseconds come out negative: from 10 s 900000 us to 12 s 100000
    // us gives 2 and -800000, then 1 and 200000, so 1200 ms.
    if (dus < 0) {
        ds -= 1;
        dus += 1000000;
    }
    return double(ds) * 1000.0 + double(dus) / 1000.0;
}

}  // namespace

extern "C" {

uint32_t past_time(long startSeconds, long startMicroseconds) {
    double ms = elapsedMs(startSeconds, startMicroseconds);
    if (ms <= 0) return 0;
    return uint32_t(ms);
}

bool is_timeout(long startSeconds, long startMicroseconds, uint32_t limitMs) {
    double ms = elapsedMs(startSeconds, startMicroseconds);
    if (ms < 0) return false;
    // The fraction is cut off and the limit itself is still in time: with a limit of 100, 100.9 ms
    // is not a timeout and 101 ms is.
    return uint32_t(ms) > limitMs;
}

// ---- TCP ----

qxStatus connectTCP(tcpContRec *endpoint, const sockAddrRec *target, void *) {
    if (!endpoint || !target) return kStatusParamErr;
    sockaddr_in sa = hostOrderAddress(target);
    // The socket is non-blocking: a connect under way counts as success and
    // the caller waits for it.
    if (connect(endpoint->sock, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 &&
        !wouldBlock(errno) && errno != EINPROGRESS) {
        log::num("SocketTCP:connectTCP connect() errno", errno);
        // The socket is closed here but the record stays with the caller, who must free it. The -1
        // keeps a later closeTCP from closing the descriptor again.
        close(endpoint->sock);
        endpoint->sock = -1;
        return kStatusSocketErr;
    }
    // Set even while the connect is still under way, so it does not prove that the peer answered;
    // openTCP checks that through SO_ERROR.
    endpoint->connected = 1;
    return kStatusOK;
}

qxStatus openTCP_sct(tcpContRec **endpoint, const sockAddrRec *target) {
    return qx::transport::openTCP(endpoint, target, kTMLXDefaultTCPTimeout);
}

qxStatus closeTCP(tcpContRec *endpoint) {
    if (!endpoint) return kStatusOK;
    if (endpoint->sock >= 0) {
        // Sends the end of stream first, then discards what has already arrived, because closing a
        // TCP socket with unread data can make the kernel reset the connection and lose data still
        // on its way to the peer. The drain does not wait for more.
        shutdown(endpoint->sock, SHUT_WR);
        char scratch[256];
        while (recv(endpoint->sock, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
        }
        shutdown(endpoint->sock, SHUT_RDWR);
        close(endpoint->sock);
        log::msg("<< closeTCP() succeed.");
    }
    free(endpoint);
    return kStatusOK;
}

qxStatus sendTCP_sct(tcpContRec **endpoint, const void *data, const uint32_t *length,
                     uint32_t *offset) {
    if (!endpoint || !*endpoint || !data || !length || !offset) return kStatusParamErr;
    if (*offset >= *length) return kStatusOK;
    // May take only part of the data: with length 1000 and offset 600, a send of 300 moves the
    // offset to 900. MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE
    // that could end the process.
    ssize_t n = send((*endpoint)->sock, static_cast<const uint8_t *>(data) + *offset,
                     *length - *offset, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
        // A full send buffer is reported as success with the offset unchanged, so callers must
        // compare offset with length and not rely on the status.
        if (wouldBlock(errno)) {
            log::msg("SocketTCP:sendTCP send() EWOULDBLOCK.");
            return kStatusOK;
        }
        return kStatusSocketErr;
    }
    *offset += uint32_t(n);
    return kStatusOK;
}

qxStatus recvTCP_sct(tcpContRec **endpoint, void *buffer, uint32_t bufferSize, uint32_t *received,
                     uint32_t *offset) {
    if (!endpoint || !*endpoint || !buffer || !received || !offset) {
        log::msg("recvTCP_sct Parameter Error");
        return kStatusParamErr;
    }
    if (*offset > bufferSize) return kStatusParamErr;
    ssize_t n = recv((*endpoint)->sock, static_cast<uint8_t *>(buffer) + *offset,
                     bufferSize - *offset, MSG_DONTWAIT);
    if (n < 0) {
        // Nothing to read yet is also kStatusOK, but received and offset keep the caller's values.
        // When the peer has closed, recv gives 0 and received is set to 0.
        if (wouldBlock(errno)) return kStatusOK;
        return kStatusSocketErr;
    }
    *received = uint32_t(n);
    *offset += uint32_t(n);
    return kStatusOK;
}

// ---- UDP ----

int GetInterfaceLists(udpContRec **array) {
    if (!array) return -1;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        log::num("GetInterfaceLists: ioctl(SIOCGIFCONF) errno", errno);
        return -1;
    }
    size_t n = 0;
    for (ifaddrs *i = list; i; i = i->ifa_next) n++;
    // Two records per list entry is an upper bound, as entries are filtered out below; the extra
    // one keeps the size above zero for an empty list. The caller frees the array as one block.
    auto *records = static_cast<udpContRec *>(calloc(2 * n + 1, sizeof(udpContRec)));
    if (!records) {
        log::msg("GetInterfaceLists: buffer size is not enough.");
        freeifaddrs(list);
        return -1;
    }
    int count = 0;
    for (ifaddrs *i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_BROADCAST)) continue;
        if (!i->ifa_broadaddr || i->ifa_broadaddr->sa_family != AF_INET) continue;
        uint32_t host = reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr;
        uint32_t bcast = reinterpret_cast<sockaddr_in *>(i->ifa_broadaddr)->sin_addr.s_addr;
        // Each usable entry gives two records with the same host address: one aimed at its
        // broadcast address, one at the all-hosts multicast group.
        for (int k = 0; k < 2; k++) {
            udpContRec &r = records[count++];
            r.sock = -1;
            r.host.v4_family = AF_INET;
            r.host.v4_addr = host;
            r.host.v4_port = 1024;
            r.baddrs.v4_family = AF_INET;
            r.baddrs.v4_addr = k == 0 ? bcast : htonl(qx::transport::kMulticastAllHosts);
        }
    }
    freeifaddrs(list);
    *array = records;
    return count;
}

qxStatus closeUDP_sct(udpContRec *endpoint, bool keepRecord) {
    if (!endpoint) return kStatusOK;
    endpoint->bound = 0;
    if (endpoint->sock >= 0) close(endpoint->sock);
    endpoint->sock = -1;
    // keepRecord is for records the caller owns, such as elements of the array from
    // GetInterfaceLists, which cannot be freed one by one.
    if (!keepRecord) free(endpoint);
    return kStatusOK;
}

qxStatus openUDP_sct(udpContRec **endpoint, bool useGiven) {
    if (!endpoint || (useGiven && !*endpoint)) return kStatusParamErr;
    udpContRec *ep = useGiven ? *endpoint : static_cast<udpContRec *>(calloc(1, sizeof(udpContRec)));
    if (!ep) {
        log::msg("openUDP: openUDP failed.");
        return kStatusNoMemory;
    }
    ep->bound = 0;
    ep->sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, useGiven ? 0 : IPPROTO_UDP);
    qxStatus st = kStatusOK;
    if (ep->sock < 0) {
        log::msg("openUDP: socket creation error.");
        st = kStatusSocketErr;
    } else {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = 0;
        // A given record is bound to its own interface address, already in network order; a new
        // one accepts traffic on all interfaces. Port 0 lets the kernel choose a free port.
        sa.sin_addr.s_addr = useGiven ? ep->host.v4_addr : htonl(INADDR_ANY);
        if (bind(ep->sock, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
            log::num("openUDP: bind errno", errno);
            st = kStatusSocketErr;
        } else {
            ep->bound = 1;
            if (!setNonBlocking(ep->sock)) st = kStatusSocketErr;
        }
    }
    if (st != kStatusOK) {
        log::msg("openUDP: openUDP failed.");
        // A given record survives with sock at -1; an allocated one is freed, so the caller's
        // pointer is cleared next.
        closeUDP_sct(ep, useGiven);
        if (!useGiven) *endpoint = nullptr;
        return st;
    }
    *endpoint = ep;
    return kStatusOK;
}

qxStatus sendUDP_sct(udpContRec *endpoint, const void *data, uint32_t *length,
                     const sockAddrRec *destination, bool broadcast) {
    if (!endpoint || !data || !length || !destination) return kStatusDeviceNotOpen;
    // length is both input and output, and becomes 0 before the socket calls. After
    // kStatusWouldBlock the caller must set it again before retrying.
    uint32_t toSend = *length;
    *length = 0;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(destination->v4_port);
    if (broadcast && destination->v4_family == AF_INET) {
        if (endpoint->baddrs.v4_addr == htonl(qx::transport::kMulticastAllHosts)) {
            in_addr ifaddr{};
            ifaddr.s_addr = endpoint->host.v4_addr;
            // Multicast leaves by the interface named here; otherwise the system would choose, and
            // records of different interfaces could send through the same one.
            if (setsockopt(endpoint->sock, IPPROTO_IP, IP_MULTICAST_IF, &ifaddr, sizeof ifaddr) != 0) {
                log::msg("sendUDP_sct: Set socket option(IP_MULTICAST_IF).");
                return kStatusDeviceNotOpen;
            }
        } else {
            int on = 1;
            if (setsockopt(endpoint->sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
                log::msg("sendUDP_sct: Set socket option(SO_BROADCAST).");
                return kStatusDeviceNotOpen;
            }
        }
        // Only the port comes from destination in this case; the address is the record's own,
        // already in network order, hence no htonl as in the other branch.
        sa.sin_addr.s_addr = endpoint->baddrs.v4_addr;
    } else {
        sa.sin_addr.s_addr = htonl(destination->v4_addr);
    }
    ssize_t n = sendto(endpoint->sock, data, toSend, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&sa),
                       sizeof sa);
    if (n < 0) {
        if (wouldBlock(errno)) {
            log::msg("sendUDP_sct:sendUDP sendto() return EWOULDBLOCK.");
            return kStatusWouldBlock;
        }
        log::num("sendUDP_sct:sendUDP sendto failed. errno", errno);
        return kStatusDeviceNotOpen;
    }
    *length = uint32_t(n);
    return kStatusOK;
}

qxStatus recvUDP_sct(udpContRec *endpoint, uint8_t **cursor, uint32_t *remaining) {
    uint32_t from = 0, received = 0;
    uint16_t port = 0;
    qxStatus st = qx::transport::recvUDPFrom(endpoint, cursor, remaining, &from, &port, &received);
    // An empty socket and a completed read give the same status here; unchanged cursor and
    // remaining show that no bytes were added.
    return st == kStatusWouldBlock ? kStatusOK : st;
}

}  // extern "C"

namespace qx::transport {

qxStatus openTCP(tcpContRec **endpoint, const sockAddrRec *target, uint32_t timeoutMs) {
    if (!endpoint || !target) return kStatusParamErr;
    const cancel::Deadline deadline = cancel::Deadline::in(timeoutMs);
    *endpoint = nullptr;
    auto *ep = static_cast<tcpContRec *>(calloc(1, sizeof(tcpContRec)));
    if (!ep) return kStatusNoMemory;
    // Non-blocking before the connect, so that the connect is bounded by the
    // time-out and can be cancelled (SIGPIPE is suppressed per send).
    ep->sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (ep->sock < 0) {
        log::num("SocketTCP:openTCP socket() errno", errno);
        free(ep);
        return kStatusSocketErr;
    }
    int on = 1;
    if (setsockopt(ep->sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        log::num("SocketTCP:openTCP setsockopt(TCP_NODELAY) errno", errno);
        close(ep->sock);
        free(ep);
        return kStatusSocketErr;
    }
    qxStatus st = connectTCP(ep, target, nullptr);
    if (st != kStatusOK) {  // connectTCP closed the socket
        free(ep);
        return st;
    }
    // A connect that fails also ends this wait, so Ready alone proves nothing and SO_ERROR is read
    // to tell success from failure.
    pollfd pfd{ep->sock, POLLOUT, 0};
    cancel::Wait w = cancel::waitFor(&pfd, 1, deadline);
    if (w == cancel::Wait::Ready) {
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(ep->sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        if (err != 0) {
            log::num("SocketTCP:connectTCP connect() errno", err);
            st = kStatusSocketErr;
        }
    } else {
        log::msg(w == cancel::Wait::Expired ? "SocketTCP:openTCP connect() timeout"
                                            : "SocketTCP:openTCP connect() canceled");
        // A connect that did not complete is a socket failure (not a time-out,
        // which the session start would retry).
        st = w == cancel::Wait::Canceled ? qxStatus(kStatusCanceled) : qxStatus(kStatusSocketErr);
    }
    if (st != kStatusOK) {
        close(ep->sock);
        free(ep);
        return st;
    }
    *endpoint = ep;
    return kStatusOK;
}

qxStatus recvUDPFrom(udpContRec *endpoint, uint8_t **cursor, uint32_t *remaining,
                     uint32_t *fromAddr, uint16_t *fromPort, uint32_t *received) {
    if (!endpoint || !cursor || !*cursor || !remaining) {
        log::msg("recvUDP_sct: Invalid Parameter.");
        return kStatusParamErr;
    }
    sockaddr_in sa{};
    socklen_t salen = sizeof sa;
    ssize_t n = recvfrom(endpoint->sock, *cursor, *remaining, MSG_DONTWAIT,
                         reinterpret_cast<sockaddr *>(&sa), &salen);
    if (received) *received = 0;
    if (n < 0) {
        if (wouldBlock(errno)) {
            log::msg("recvUDP_sct: recvfrom() return EWOULDBLOCK.");
            return kStatusWouldBlock;
        }
        return kStatusReject;
    }
    if (uint32_t(n) > *remaining) n = *remaining;  // truncated datagram
    *cursor += n;
    *remaining -= uint32_t(n);
    // Clears the four bytes after the data without counting them: a 200-byte datagram in a
    // 1500-byte space leaves remaining at 1300, not 1296. With four or fewer left nothing is
    // written.
    if (*remaining > 4) std::memset(*cursor, 0, 4);
    if (fromAddr) *fromAddr = ntohl(sa.sin_addr.s_addr);
    if (fromPort) *fromPort = ntohs(sa.sin_port);
    if (received) *received = uint32_t(n);
    return kStatusOK;
}

}  // namespace qx::transport
