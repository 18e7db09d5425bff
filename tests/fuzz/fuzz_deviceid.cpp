// SPDX-License-Identifier: Apache-2.0
// A device ID as a printer's reply carries it (a big-endian length, then the
// IEEE 1284 text), put into the library's form as the device ID command does
// and looked up as the printer list and the NCC session do.
#include <qxnet/records.h>
#include <qxnet/util.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

void lookups(const std::vector<uint8_t> &id) {
    char value[256];
    for (const char *key : {"MDL:", "MODEL:", "MFG:", "MANUFACTURER:", "CMD:", "COMMAND:", "SOJ:", "PSE:"}) {
        std::memset(value, 0x5A, sizeof value);
        qxnet_findStrFromDeviceIDN(id.data(), id.size(), key, value, sizeof value);
        if (!std::memchr(value, 0, sizeof value) || std::strchr(value, ';')) std::abort();
        for (const char *item : {"TMLX", "TMLX2", "NCCe", "NCC"}) paramExistInParams(value, item);
    }
    // The form without a size reads as far as the length field says: give
    // it that much (zero-filled past the bytes received).
    uint16_t len = deviceID_strlen(id.data());
    std::vector<uint8_t> whole(std::max<size_t>(id.size(), size_t(len) + 2), 0);
    std::memcpy(whole.data(), id.data(), id.size());
    findStrFromDeviceID(whole.data(), "SOJ:", value);
    if (!std::memchr(value, 0, sizeof value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 4096) return 0;
    // As read into the session's 512-byte buffer and into a buffer of its own size.
    for (size_t room : {size_t(kDeviceIDSize), size}) {
        std::vector<uint8_t> id(room, 0);
        std::memcpy(id.data(), data, std::min(size, room));
        uint16_t len = uint16_t(id[0] << 8 | id[1]);
        std::memcpy(id.data(), &len, 2);
        if (deviceID_strlen(id.data()) != len) std::abort();
        lookups(id);
    }
    return 0;
}
