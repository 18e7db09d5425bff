// SPDX-License-Identifier: Apache-2.0
// Zero-run packing of records.
#include "discovery/packed.h"

#include <cstring>
#include <new>

namespace qx::discovery {

namespace {

// A literal run ends at this many zeros in a row.
constexpr size_t kZerosToSplit = 4;

// Each step: the length of a zero run, the length of the literal run after
// it, then the literal bytes; lengths as base-128 varints.
template <typename Out>
void encode(const uint8_t *p, size_t n, Out &&out) {
    size_t i = 0;
    while (i < n) {
        size_t lit = i;
        while (lit < n && p[lit] == 0) ++lit;
        size_t end = lit;
        while (end < n) {
            if (p[end] != 0) {
                ++end;
                continue;
            }
            size_t z = end;
            while (z < n && p[z] == 0 && z - end < kZerosToSplit) ++z;
            if (z == n || z - end == kZerosToSplit) break;
            end = z;
        }
        out.varint(lit - i);
        out.varint(end - lit);
        out.bytes(p + lit, end - lit);
        i = end;
    }
}

struct Count {
    size_t n = 0;
    void varint(size_t v) {
        do ++n;
        while (v >>= 7);
    }
    void bytes(const uint8_t *, size_t len) { n += len; }
};

struct Write {
    uint8_t *at;
    void varint(size_t v) {
        while (v >= 0x80) {
            *at++ = uint8_t(v | 0x80);
            v >>= 7;
        }
        *at++ = uint8_t(v);
    }
    void bytes(const uint8_t *p, size_t len) {
        if (len) std::memcpy(at, p, len);
        at += len;
    }
};

bool readVarint(const uint8_t *&p, const uint8_t *end, size_t &v) {
    v = 0;
    for (unsigned shift = 0; p < end && shift < 8 * sizeof v; shift += 7) {
        uint8_t b = *p++;
        v |= size_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

}  // namespace

Packed Packed::of(const void *data, size_t size) {
    const auto *p = static_cast<const uint8_t *>(data);
    Count count;
    encode(p, size, count);
    Packed out;
    // A record of zeros still gets a block, so that it tests true.
    out.bytes_.reset(new (std::nothrow) uint8_t[count.n ? count.n : 1]);
    if (!out.bytes_) return out;
    encode(p, size, Write{out.bytes_.get()});
    out.size_ = count.n;
    return out;
}

bool Packed::unpack(void *out, size_t size) const {
    if (!bytes_) return false;
    auto *o = static_cast<uint8_t *>(out);
    const uint8_t *p = bytes_.get(), *end = p + size_;
    size_t at = 0;
    while (p < end) {
        size_t zeros, lit;
        if (!readVarint(p, end, zeros) || !readVarint(p, end, lit)) return false;
        if (zeros > size - at || lit > size - at - zeros || lit > size_t(end - p)) return false;
        std::memset(o + at, 0, zeros);
        at += zeros;
        if (lit) std::memcpy(o + at, p, lit);
        at += lit;
        p += lit;
    }
    return at == size;
}

}  // namespace qx::discovery
