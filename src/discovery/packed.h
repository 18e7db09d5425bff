// SPDX-License-Identifier: Apache-2.0
// A record kept small while it waits: its bytes as alternating runs of zeros
// and of literal bytes. A detailed printer entry is mostly zero padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace qx::discovery {

class Packed {
public:
    Packed() = default;
    // Null on a failed allocation.
    static Packed of(const void *data, size_t size);
    // Writes the `size` bytes back; false when they are not what was packed.
    bool unpack(void *out, size_t size) const;
    explicit operator bool() const { return bool(bytes_); }
    size_t packedSize() const { return size_; }
    void swap(Packed &other) noexcept {
        bytes_.swap(other.bytes_);
        std::swap(size_, other.size_);
    }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t size_ = 0;
};

}  // namespace qx::discovery
