// SPDX-License-Identifier: Apache-2.0
#include <qxnet/records.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// A device ID buffer in the library's form: u16 length, then the text.
struct DeviceID {
    uint8_t bytes[kDeviceIDSize] = {};
    explicit DeviceID(const std::string &text) {
        // The length goes in with the host's byte order and leaves out its own two bytes. The text
        // must fit in kDeviceIDSize - 2, as nothing here checks it.
        uint16_t n = uint16_t(text.size());
        std::memcpy(bytes, &n, 2);
        std::memcpy(bytes + 2, text.data(), text.size());
    }
};

}  // namespace

// A tag is four ASCII characters with the first in the highest byte, and a three-letter name ends
// in a space: "USB" is 55 53 42 20.
TEST(Records, KindTagsSpellTheirNames) {
    EXPECT_EQ(kKindTMLX, 0x544D4C58u);
    EXPECT_EQ(kKindUSB, 0x55534220u);
    EXPECT_EQ(kKindNCC, 0x4E434320u);
}

TEST(Records, TargetListHoldsAllUsbAndNetworkEntries) {
    auto list = std::make_unique<targetList>();
    std::memset(list.get(), 0, sizeof *list);
    for (int i = 0; i < kUSBPrinterMax; ++i) list->targets[i].type = kTargetTypeUSB;
    // Network entries follow the block of USB entries, so the last one has index 143.
    for (int i = 0; i < kTMLXPrinterMax; ++i) list->targets[kUSBPrinterMax + i].type = kTargetTypeTMLX;
    list->count = kTargetMax;
    EXPECT_EQ(list->count, 144u);
    EXPECT_EQ(list->targets[143].type, uint32_t(kTargetTypeTMLX));
    // The union: a network entry's port configuration lives in `tmlx`.
    targetRec &t = list->targets[143];
    t.tmlx.portConfig.config[1].portNum = 8612;
    // Both members start at the same address, so writing one overwrites the other, and `type` has
    // to tell which is in use.
    EXPECT_EQ(static_cast<void *>(&t.usb), static_cast<void *>(&t.tmlx));
}

TEST(DeviceIDAccessors, LengthTextAndCopy) {
    EXPECT_EQ(deviceID_strlen(nullptr), 0);
    EXPECT_EQ(deviceID_str(nullptr), nullptr);
    DeviceID empty("");
    // A length of zero gives null and not an empty string, so callers must test the pointer.
    EXPECT_EQ(deviceID_str(empty.bytes), nullptr);

    DeviceID id("MFG:Vorel;MDL:QX 1000;");
    EXPECT_EQ(deviceID_strlen(id.bytes), 22);
    EXPECT_EQ(std::string(deviceID_str(id.bytes), 22), "MFG:Vorel;MDL:QX 1000;");
    uint8_t copy[kDeviceIDSize] = {};
    deviceID_strcpy(copy, id.bytes);
    // 24 bytes are the two of the length field and the 22 of the text.
    EXPECT_EQ(std::memcmp(copy, id.bytes, 24), 0);
    deviceID_strcpy(nullptr, id.bytes);  // no effect, no crash
}

TEST(DeviceIDAccessors, FindValue) {
    struct Case {
        const char *text, *key, *value;
    } cases[] = {
        {"MFG:Vorel;MDL:QX 1000;", "MDL:", "QX 1000"},
        {"MFG:Vorel;MDL:QX 1000;", "MFG:", "Vorel"},
        {"MFG:Vorel;CMD:NCCe,TMLX;SOJ:TMLX2", "SOJ:", "TMLX2"},  // last pair, no ';'
        {"MFG:Vorel;", "MDL:", ""},
        {"MANUFACTURER:Vorel;", "MFG:", ""},
    };
    for (const auto &c : cases) {
        DeviceID id(c.text);
        // The old content shows that a key that is not found still writes an empty string.
        char value[256] = "junk";
        findStrFromDeviceID(id.bytes, c.key, value);
        EXPECT_STREQ(value, c.value) << c.text << " " << c.key;
    }
}

TEST(DeviceIDAccessors, FindValueIsBounded) {
    // A value longer than the room is cut; a length beyond the buffer is not followed.
    std::string longValue(400, 'A');
    DeviceID id("MDL:" + longValue);
    char value[256];
    findStrFromDeviceID(id.bytes, "MDL:", value);
    // The form without a size parameter takes the room to be 256 bytes: 255 characters and the
    // terminator.
    EXPECT_EQ(std::strlen(value), 255u);

    // The first two bytes claim far more text than the six bytes that follow, so the size argument
    // must end the search.
    uint8_t lying[8] = {0xFF, 0x7F, 'M', 'D', 'L', ':', 'Q', 'X'};
    char small[4];
    qxnet_findStrFromDeviceIDN(lying, sizeof lying, "MDL:", small, sizeof small);
    EXPECT_STREQ(small, "QX");
}

// An item matches at the start of a list entry and the rest of that entry is ignored, so "TMLX2"
// counts as "TMLX". A character before it, even a space, prevents the match.
TEST(DeviceIDAccessors, ParamExistInParams) {
    struct Case {
        const char *list, *item;
        int expected;
    } cases[] = {
        {"TMLX2,NCC", "TMLX", 1}, {"XTMLX", "TMLX", 0}, {"NCC,TMLX", "TMLX", 1},
        {"NCC, TMLX", "TMLX", 0}, {"", "TMLX", 0},       {"NCCe", "NCCe", 1},
    };
    for (const auto &c : cases) EXPECT_EQ(paramExistInParams(c.list, c.item), c.expected) << c.list;
    EXPECT_EQ(paramExistInParams(nullptr, "TMLX"), 0);
}

TEST(Params, CodeTables) {
    EXPECT_STREQ(nccCodeToName(kNCCWLModeCodes, kWLMode_wfd), "wfd");
    // A code may have no keyword, so the result can be null.
    EXPECT_EQ(nccCodeToName(kNCCIFtypeCodes, kIFtype_3), nullptr);
    int64_t code = -1;
    EXPECT_TRUE(nccNameToCode(kNCCWPAModeCodes, "EAP/802.1x", &code));
    EXPECT_EQ(code, kWPAMode_EAP_8021x);
    EXPECT_FALSE(nccNameToCode(kNCCIPModeCodes, "dhcp", &code));  // keywords are case-sensitive
    EXPECT_STREQ(nccCodeToName(kNCCDomainBits, kDomain_ETSI), "30");
}

// These values fit (version - 1) * 2 + on: version 2 switched on is 3, and 4 reads back as version
// 3 switched off.
TEST(Params, PswdOnValue) {
    EXPECT_EQ(NCC_PSWDON_VALUE(2, 1), 3);
    EXPECT_EQ(NCC_PSWDON_VERSION(4), 3u);
    EXPECT_EQ(NCC_PSWDON_ON(4), 0);
    EXPECT_EQ(NCC_PSWDON_VERSION(1), 1u);
    EXPECT_EQ(NCC_PSWDON_ON(1), 1);
}
