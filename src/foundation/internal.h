// SPDX-License-Identifier: Apache-2.0
// Helpers internal to the foundation utilities (not exported).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
void z_numToHexStr(uint8_t byte, char *out);
uint8_t z_hexToNum(char character);
// Login name / computer name as UTF-16 (host order), at most `size` bytes.
int32_t z_getUserName(uint16_t *out, size_t size);
int32_t z_getMachineName(uint16_t *out, size_t size);
}
