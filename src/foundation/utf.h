// SPDX-License-Identifier: Apache-2.0
// UTF-8 <-> UTF-16 conversion used by the text utilities.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qx::utf {

// Decodes UTF-8 into UTF-16 units; false on an invalid sequence.
bool toUtf16(std::string_view in, std::u16string &out);
// Encodes UTF-16 units as UTF-8; false on an unpaired surrogate.
bool toUtf8(const uint16_t *units, std::size_t count, std::string &out);

}  // namespace qx::utf
