// SPDX-License-Identifier: Apache-2.0
// Socket layer under TMLX: TCP and UDP endpoints (IPv4, non-blocking), the
// list of broadcast-capable interfaces, and the wall-clock helpers.
#pragma once

#include <qxnet/status.h>
#include <qxnet/tmlx.h>

#include <cstddef>
#include <cstdint>

extern "C" {

struct tcpContRec {
    int32_t sock;
    uint8_t connected;
};

// One UDP endpoint; also one interface record of a broadcast exchange.
struct udpContRec {
    sockAddrRec target;     // host order
    sockAddrRec host;       // host_v4_addr network order
    int32_t sock;
    uint8_t received;
    uint32_t count;
    uint32_t sendCount;
    uint8_t bound;
    sockAddrRec baddrs;     // v4_addr network order
    uint8_t *result;
    uint8_t *recvBuf;
    const uint8_t *request;
    uint32_t size;
    uint32_t requestSize;
    uint16_t command;
    uint16_t packetID;
    uint8_t bBCReply;
    uint32_t timeout;
    uint32_t status;
};

// Milliseconds since the instant; 0 when the clock cannot be read.
uint32_t past_time(long startSeconds, long startMicroseconds);
// True when more than limitMs have passed since the instant.
bool is_timeout(long startSeconds, long startMicroseconds, uint32_t limitMs);

qxStatus openTCP_sct(tcpContRec **endpoint, const sockAddrRec *target);
qxStatus connectTCP(tcpContRec *endpoint, const sockAddrRec *target, void *unused);
qxStatus closeTCP(tcpContRec *endpoint);
qxStatus sendTCP_sct(tcpContRec **endpoint, const void *data, const uint32_t *length,
                     uint32_t *offset);
qxStatus recvTCP_sct(tcpContRec **endpoint, void *buffer, uint32_t bufferSize, uint32_t *received,
                     uint32_t *offset);

// Number of records built (two per up, broadcast-capable IPv4 interface), or
// -1. The array is released with free().
int GetInterfaceLists(udpContRec **array);
qxStatus openUDP_sct(udpContRec **endpoint, bool useGiven);
qxStatus closeUDP_sct(udpContRec *endpoint, bool keepRecord);
qxStatus sendUDP_sct(udpContRec *endpoint, const void *data, uint32_t *length,
                     const sockAddrRec *destination, bool broadcast);
qxStatus recvUDP_sct(udpContRec *endpoint, uint8_t **cursor, uint32_t *remaining);

}  // extern "C"

namespace qx::transport {

// openTCP_sct with the connect bounded by `timeoutMs` (and a cancel): a
// connect that has not completed by then fails with kStatusSocketErr.
qxStatus openTCP(tcpContRec **endpoint, const sockAddrRec *target, uint32_t timeoutMs);

inline constexpr uint32_t kMulticastAllHosts = 0xE0000001;  // 224.0.0.1, host order

// recvUDP_sct that also reports the sender (address and port in host order).
// `received` is the datagram's length; kStatusWouldBlock when none is waiting.
qxStatus recvUDPFrom(udpContRec *endpoint, uint8_t **cursor, uint32_t *remaining,
                     uint32_t *fromAddr, uint16_t *fromPort, uint32_t *received);

}  // namespace qx::transport
