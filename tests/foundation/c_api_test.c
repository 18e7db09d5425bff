// SPDX-License-Identifier: Apache-2.0
/* A C11 host's view of the library: record layout and a few calls. */
#include <qxnet/qxnet.h>

#include <stdio.h>
#include <string.h>

// Prints the failed condition as written and returns 1 from the enclosing function, so it fits
// only functions returning int, and the first failure ends the run. The do/while makes it a single
// statement, usable after an if without braces.
#define CHECK(cond)                                              \
    do {                                                         \
        if (!(cond)) {                                           \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            return 1;                                            \
        }                                                        \
    } while (0)

int main(void) {
    // The sizes include padding, so a member added, removed or retyped usually shows up here.
    CHECK(sizeof(nccParam) == 6776);
    CHECK(sizeof(nccRange) == 2200);
    CHECK(sizeof(nccStatus) == 296);
    CHECK(sizeof(nccDataMISC) == 2040);
    CHECK(sizeof(nccDataWIRELESS) == 1320);
    CHECK(sizeof(nccDataWIRED) == 504);
    CHECK(sizeof(nccDataUSB) == 272);
    CHECK(sizeof(nccRangeWIRELESS) == 552);
    CHECK(sizeof(nccRangeWIRED) == 266);
    CHECK(sizeof(nccRangeUSB) == 258);
    CHECK(sizeof(nicInfoV4Rec) == 16);

    char text[kTMLXErrorStringSize];
    TMLX_TMLXErrorString(kStatusDeviceNotOpen, text);
    CHECK(strcmp(text, "Device not open") == 0);

    uint8_t mac[6];
    CHECK(MACStrToAddress("00:1E:8f:0a:b:C", mac, ':'));
    // Groups may have one digit and either case: "1E" gives 0x1e and "C" gives 0x0c.
    CHECK(mac[1] == 0x1e && mac[5] == 0x0c);

    uint32_t a = 0;
    // The first number lands in the top byte: 192, 168, 1, 20 are C0, A8, 01, 14.
    CHECK(ubInetStringToHost("192.168.1.20", &a) == 0 && a == 0xC0A80114u);
    CHECK(strcmp(qxnet_status_name(kStatusAlreadyUsed), "kStatusAlreadyUsed") == 0);

    targetRec t;
    memset(&t, 0, sizeof t);
    t.type = kTargetTypeTMLX;
    t.tmlx.targetPortNum = kTMLXPort;
    CHECK(t.tmlx.targetPortNum == 8611);
    puts("ok");
    return 0;
}
