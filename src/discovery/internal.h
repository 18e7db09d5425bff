// Internal to the printer list.
#pragma once

#include <cstdint>

extern "C" {
// Reads a device ID through an open lower driver of `type` (1 USB, 2 TMLX).
int32_t z_getLowerDeviceID(void *lower, uint32_t type, void *deviceID, uint32_t *size);
}
