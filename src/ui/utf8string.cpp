// SPDX-License-Identifier: Apache-2.0
#include <qxnet/text.hpp>

#include "foundation/utf.h"

#include <cstring>

namespace qx {

std::shared_ptr<UTF8String> UTF8String::initWithCString(const char *bytes) {
    auto s = std::make_shared<UTF8String>();
    if (!bytes) return s;
    std::string_view in(bytes);
    std::u16string units;
    if (utf::toUtf16(in, units)) {
        s->string_ = std::string(in);
        return s;
    }
    // Not UTF-8: read the bytes as Latin-1 for display, keep them for output.
    s->isSystemEncoding_ = true;
    std::string latin;
    for (unsigned char c : in) {
        if (c < 0x80) {
            latin.push_back(char(c));
        } else {
            // Two-byte UTF-8 form: 0xE9 becomes 0xC3 0xA9.
            latin.push_back(char(0xC0 | (c >> 6)));
            latin.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    s->string_ = std::move(latin);
    s->charString_ = std::string(in);
    return s;
}

const std::string *UTF8String::source() const {
    if (isSystemEncoding_) return charString_ ? &*charString_ : nullptr;
    return string_ ? &*string_ : nullptr;
}

void UTF8String::getCString(char *buffer, std::size_t size) const {
    if (!buffer || size == 0) return;
    buffer[0] = 0;
    const std::string *src = source();
    if (!src) return;
    // Counts bytes and keeps one for the terminator: 32 bytes into a buffer of 32 copies 31.
    std::size_t n = src->size() < size ? src->size() : size - 1;
    std::memcpy(buffer, src->data(), n);
    buffer[n] = 0;
}

std::size_t UTF8String::length() const {
    const std::string *src = source();
    return src ? src->size() : 0;
}

}  // namespace qx
