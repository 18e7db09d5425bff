// SPDX-License-Identifier: Apache-2.0
// USB lower driver: internal steps shared by its translation units and tests.
#pragma once

#include <qxnet/usb.h>

#include "platform/usb/usb_backend.h"

#include <chrono>
#include <memory>
#include <optional>

namespace qx::usb {

// What USBContext::interface points at.
struct OpenInterface {
    std::shared_ptr<Backend> backend;
    std::unique_ptr<Handle> handle;
    Interface info;
};

// The first interface that z_searchUSBInterface matched, with its device.
struct FoundInterface {
    Device device;
    Interface intf;
};

inline constexpr int kOpenAttempts = 5;
inline constexpr std::chrono::milliseconds kOpenRetryDelay{1000};
inline constexpr int kVendorCmdReads = 20;
inline constexpr std::chrono::milliseconds kVendorCmdReadDelay{500};

// Copies `text` into a fixed field of `room` bytes: cut, terminated and
// zero-filled.
void copyField(char *field, size_t room, const std::string &text);
// `text`, cut as copyField would cut it, equals the field's content.
bool fieldEquals(const char *field, size_t room, const std::string &text);

int32_t z_getUSBPrinterRecByProductAndSerial(usbPrinterRec *record);
std::optional<FoundInterface> z_searchUSBInterface(uint16_t vendorID, uint16_t productID,
                                                   uint8_t intfClass, const char *serialNo);
int32_t z_usbInit(USBContext **ctx, usbPrinterRec *record, uint8_t intfClass);
int32_t z_openLowerDriver(USBContext *ctx, uint8_t intfClass);
int32_t z_closeLowerDriver(USBContext *ctx);
int32_t z_transferData(USBContext *ctx, void *buffer, uint32_t *size, bool isRead);
int32_t z_vendorRequest(USBContext *ctx, uint8_t request);

}  // namespace qx::usb
