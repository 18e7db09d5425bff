// SPDX-License-Identifier: Apache-2.0
// Internal to the printer list.
#pragma once

#include <qxnet/records.h>

#include <cstddef>
#include <cstdint>

namespace qx::discovery {
// Fills model, maker, command set, protocols and serial number of `t` from a
// device ID; marks the entry when the protocols name no TMLX.
void fillFromDeviceID(targetRec &t, const uint8_t *id, size_t idSize);
}  // namespace qx::discovery

extern "C" {
// Reads a device ID through an open lower driver of `type` (1 USB, 2 TMLX).
int32_t z_getLowerDeviceID(void *lower, uint32_t type, void *deviceID, uint32_t *size);
}
