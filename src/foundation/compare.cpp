// SPDX-License-Identifier: Apache-2.0
#include "foundation/compare.h"

#include <cwctype>
#include <locale>
#include <string>

namespace qx {
namespace {

// Orders two UTF-8 texts by the user's locale without regard to case. Each text is decoded to code
// points, which are lowered one by one and collected as wide characters. The locale's collation
// then compares the two results, and the sign of its answer becomes -1, 0 or 1.
std::wstring folded(std::string_view s) {
    std::wstring out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        char32_t cp = b;
        int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        bool ok = extra >= 0 && i + std::size_t(extra < 0 ? 0 : extra) < s.size();
        if (ok && extra > 0) {
            // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for one, two
            // or three further bytes.
            cp = b & (0x3F >> extra);
            for (int k = 1; k <= extra && ok; ++k) {
                auto c = static_cast<unsigned char>(s[i + k]);
                ok = (c & 0xC0) == 0x80;
                cp = (cp << 6) | (c & 0x3F);
            }
        }
        // A broken or cut-off sequence yields its first byte alone, and decoding resumes at the
        // byte after it.
        if (!ok) {
            cp = b;
            extra = 0;
        }
        out.push_back(wchar_t(std::towlower(wint_t(cp))));
        i += std::size_t(extra) + 1;
    }
    return out;
}

// Set up once, on first use; a failure falls back to the classic locale instead of reaching the
// caller.
const std::locale &userLocale() {
    static const std::locale loc = [] {
        try {
            return std::locale("");
        } catch (...) {
            return std::locale::classic();
        }
    }();
    return loc;
}

}  // namespace

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
    std::wstring fa = folded(a), fb = folded(b);
    const auto &coll = std::use_facet<std::collate<wchar_t>>(userLocale());
    int r = coll.compare(fa.data(), fa.data() + fa.size(), fb.data(), fb.data() + fb.size());
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

}  // namespace qx
