// SPDX-License-Identifier: Apache-2.0
// Locale-aware, case-insensitive text comparison for sorting host lists.
#pragma once

#include <string_view>

namespace qx {

// -1, 0 or 1 as `a` sorts before, with or after `b` in the user's locale,
// ignoring case. Texts are UTF-8; invalid bytes compare by their value.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

}  // namespace qx
