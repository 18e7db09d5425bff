// SPDX-License-Identifier: Apache-2.0
/* One TMLX version request to ADDR by hand on a raw UDP socket and its
 * reply: the floor of a whole process that asks one printer one thing.
 *   udp_round_trip ADDR        exit 0 when a reply came within 3 s */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(8611);
    if (inet_pton(AF_INET, argv[1], &to.sin_addr) != 1) return 2;
    /* magic, command word 0x0100 (version), status, packet ID, session, length */
    uint8_t req[16] = {'T', 'M', 'L', 'X', 0x01, 0x00, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || sendto(fd, req, sizeof req, 0, (struct sockaddr *)&to, sizeof to) != sizeof req) return 1;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 3000) != 1) return 1;
    uint8_t reply[2048];
    int ok = recv(fd, reply, sizeof reply, 0) >= 16;
    close(fd);
    return ok ? 0 : 1;
}
