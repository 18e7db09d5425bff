// SPDX-License-Identifier: Apache-2.0
#include <qxnet/records.h>

#include "foundation/log.h"

#include <cstring>

namespace {

// Bytes of text a device ID may hold: its length, bounded by the room of
// the largest device ID buffer the library keeps, and by the first NUL.
size_t textLength(const uint8_t *id, size_t idSize) {
    uint16_t len;
    std::memcpy(&len, id, sizeof len);
    size_t n = len;
    // The two length bytes are part of idSize, so a 10-byte buffer yields at most 8 bytes of text,
    // whatever the stored length says.
    if (idSize >= 2 && n > idSize - 2) n = idSize - 2;
    const void *nul = std::memchr(id + 2, 0, n);
    return nul ? size_t(static_cast<const uint8_t *>(nul) - (id + 2)) : n;
}

}  // namespace

extern "C" {

uint16_t deviceID_strlen(const void *id) {
    if (!id) return 0;
    uint16_t len;
    // The ID may start at any address, so the length is copied out rather than read through a
    // uint16_t pointer. It does not count its own two bytes.
    std::memcpy(&len, id, sizeof len);
    return len;
}

const char *deviceID_str(const void *id) {
    if (!id || deviceID_strlen(id) == 0) return nullptr;
    return static_cast<const char *>(id) + 2;
}

void deviceID_strcpy(void *dst, const void *src) {
    if (!dst || !src) return;
    // Copies the length field and the text, so `dst` needs room for the length plus 2 bytes.
    // memmove lets the two overlap.
    std::memmove(dst, src, size_t(deviceID_strlen(src)) + 2);
}

void qxnet_findStrFromDeviceIDN(const void *id, size_t idSize, const char *key, char *value,
                                size_t valueSize) {
    if (!value || valueSize == 0) return;
    // Set first, so that a return without a match leaves an empty text.
    value[0] = 0;
    if (!id || !key || !*key || idSize < 2) return;
    const auto *p = static_cast<const uint8_t *>(id);
    size_t n = textLength(p, idSize);
    const char *text = reinterpret_cast<const char *>(p + 2);
    size_t keyLen = std::strlen(key);
    // The first occurrence of the key wins, and the value runs to the next ';' or the end of the
    // text. In "MFG:A;MDL:X1;" the key "MDL:" gives "X1".
    for (size_t i = 0; i + keyLen <= n; ++i) {
        if (std::memcmp(text + i, key, keyLen) != 0) continue;
        size_t start = i + keyLen, end = start;
        while (end < n && text[end] != ';') ++end;
        size_t len = end - start;
        // A longer value is cut to leave room for the NUL.
        if (len > valueSize - 1) len = valueSize - 1;
        std::memcpy(value, text + start, len);
        value[len] = 0;
        return;
    }
}

void findStrFromDeviceID(const void *id, const char *key, char *value) {
    // Callers give 256 bytes of room; a device ID never exceeds 64 KiB.
    qxnet_findStrFromDeviceIDN(id, 0xFFFF + 2, key, value, 256);
}

int paramExistInParams(const char *list, const char *item) {
    int found = 0;
    if (list && item) {
        size_t n = std::strlen(item);
        // Each round compares `item` at the start of one entry, then moves just past the next
        // comma; when there is none, the walk ends.
        for (const char *p = list; p; p = std::strchr(p, ',') ? std::strchr(p, ',') + 1 : nullptr) {
            if (std::strncmp(p, item, n) == 0) {
                found = 1;
                break;
            }
        }
    }
    qx::log::num("exist", found);
    return found;
}

}  // extern "C"
