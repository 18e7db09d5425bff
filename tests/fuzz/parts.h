// SPDX-License-Identifier: Apache-2.0
// Fuzz inputs made of parts: a big-endian u16 length, then that many bytes
// (the last part may hold fewer). The capture script writes the same form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxfuzz {

class Parts {
public:
    Parts(const uint8_t *data, size_t size) : p_(data), n_(size) {}
    // The next part, or false at the end of the input.
    bool next(const uint8_t *&data, size_t &size) {
        if (n_ < 2) return false;
        size_t want = size_t(p_[0]) << 8 | p_[1];
        p_ += 2;
        n_ -= 2;
        size = want < n_ ? want : n_;
        data = p_;
        p_ += size;
        n_ -= size;
        return true;
    }
    bool next(std::vector<uint8_t> &out) {
        const uint8_t *d;
        size_t s;
        if (!next(d, s)) return false;
        out.assign(d, d + s);
        return true;
    }
    // One byte, 0 at the end of the input.
    uint8_t byte() {
        if (!n_) return 0;
        --n_;
        return *p_++;
    }
    size_t left() const { return n_; }

private:
    const uint8_t *p_;
    size_t n_;
};

}  // namespace qxfuzz
