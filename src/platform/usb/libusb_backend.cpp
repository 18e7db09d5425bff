// SPDX-License-Identifier: Apache-2.0
// USB back-end on libusb-1.0.
#include "platform/usb/usb_backend.h"

#include "foundation/log.h"
#include "foundation/cancel.h"

#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qx::usb {

// Lists USB devices, reads their strings and runs transfers on claimed interfaces through libusb,
// turning its results into platform codes. The backend creates one libusb context on first use and
// keeps it until it is destroyed. A listed device is plain data, so strings() and open() walk the
// bus again to find it by key. The handle from open() owns the opened device and its claim but
// only borrows the context, so it has to be closed before the backend goes. Control and bulk
// requests both go through runTransfer(), where a process cancel can end them.
static_assert(kPlatformIO == QXNET_LIBUSB_STATUS(int(LIBUSB_ERROR_IO)));
// platformCode() passes libusb's numbers through this macro, so these equalities are what let
// callers compare its results with the named constants.
static_assert(kPlatformNoDevice == QXNET_LIBUSB_STATUS(int(LIBUSB_ERROR_NO_DEVICE)));
static_assert(kPlatformBusy == QXNET_LIBUSB_STATUS(int(LIBUSB_ERROR_BUSY)));
static_assert(kPlatformTimeout == QXNET_LIBUSB_STATUS(int(LIBUSB_ERROR_TIMEOUT)));
static_assert(kPlatformPipe == QXNET_LIBUSB_STATUS(int(LIBUSB_ERROR_PIPE)));
static_assert(kPlatformOther == QXNET_LIBUSB_STATUS(int(LIBUSB_ERROR_OTHER)));

namespace {

int32_t platformCode(int libusbResult) {
    // Some libusb calls return a byte count, so positive results are successes too.
    if (libusbResult >= 0) return kPlatformOK;
    // LIBUSB_ERROR_OTHER is libusb's lowest code; anything below it is folded into kPlatformOther.
    if (libusbResult < LIBUSB_ERROR_OTHER) return kPlatformOther;
    return QXNET_LIBUSB_STATUS(libusbResult);
}

std::string keyOf(libusb_device *dev) {
    char key[16];
    // Bus 1, address 12 gives "001/012". The zero padding matters, because describe() appends the
    // key to the usbfs directory to form the node path.
    std::snprintf(key, sizeof key, "%03u/%03u", unsigned(libusb_get_bus_number(dev)),
                  unsigned(libusb_get_device_address(dev)));
    return key;
}

EndpointType typeOf(uint8_t attributes) {
    // The low two bits hold the transfer type, so the cast relies on EndpointType using the USB
    // numbering.
    return static_cast<EndpointType>(attributes & LIBUSB_TRANSFER_TYPE_MASK);
}

// Called by libusb from within its event handling; the flag it sets is the one runTransfer() waits
// on.
extern "C" void LIBUSB_CALL transferDone(libusb_transfer *t) { *static_cast<int *>(t->user_data) = 1; }

// Runs a filled transfer to its end: its own time-out, the device's answer,
// or a cancel of the process (outside the release steps' budget), which
// cancels it and waits for libusb to hand it back. The transfer's result as
// a libusb code; LIBUSB_ERROR_INTERRUPTED for a cancel.
int runTransfer(libusb_context *ctx, libusb_transfer *t) {
    // The callback writes to this local through user_data, so after a successful submit the
    // function must not return before the flag is set.
    int completed = 0;
    t->callback = transferDone;
    t->user_data = &completed;
    int r = libusb_submit_transfer(t);
    // A transfer that was not accepted never reaches the callback, so waiting for it would not
    // end.
    if (r < 0) return r;
    bool canceled = false;
    while (!completed) {
        if (!canceled && qx::cancel::stopped()) {
            // This only requests the cancel; the loop goes on until libusb hands the transfer
            // back. A request that fails is made again on the next pass.
            canceled = libusb_cancel_transfer(t) == 0;
            if (!canceled) log::msg("libusb_cancel_transfer failed");
        }
        // Short slices: a cancel is seen within one of them.
        timeval slice{0, 50000};
        // Passing the flag lets libusb return early when another thread has already handled the
        // completion. Errors are logged and the loop continues, since the transfer and its buffer
        // still belong to libusb.
        r = libusb_handle_events_timeout_completed(ctx, &slice, &completed);
        if (r < 0 && r != LIBUSB_ERROR_INTERRUPTED && r != LIBUSB_ERROR_TIMEOUT) log::num("libusb_handle_events", r);
    }
    switch (t->status) {
    case LIBUSB_TRANSFER_COMPLETED: return 0;
    // A cancelled state that was not requested here counts as an I/O error. A transfer that
    // completes despite the request is still a success.
    case LIBUSB_TRANSFER_CANCELLED: return canceled ? LIBUSB_ERROR_INTERRUPTED : LIBUSB_ERROR_IO;
    case LIBUSB_TRANSFER_TIMED_OUT: return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL: return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE: return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW: return LIBUSB_ERROR_OVERFLOW;
    default: return LIBUSB_ERROR_IO;
    }
}

struct TransferFree {
    void operator()(libusb_transfer *t) const { libusb_free_transfer(t); }
};
using Transfer = std::unique_ptr<libusb_transfer, TransferFree>;

// Owns the device handle and the claim on one interface. close() clears h_, so the destructor does
// nothing after an explicit close; the other methods use h_ unchecked and must not follow it.
class LibusbHandle : public Handle {
public:
    LibusbHandle(libusb_context *ctx, libusb_device_handle *h, uint8_t number) : ctx_(ctx), h_(h), number_(number) {}
    ~LibusbHandle() override { close(); }

    int32_t close() override {
        if (!h_) return kPlatformOK;
        // With auto-detach on, releasing hands the interface back to the
        // kernel driver that held it.
        int r = libusb_release_interface(h_, number_);
        libusb_close(h_);
        h_ = nullptr;
        // The device is closed whatever the release returned. If it has been unplugged there is no
        // claim left to give back, so that counts as success.
        return r == LIBUSB_ERROR_NO_DEVICE ? kPlatformOK : platformCode(r);
    }

    int32_t configuration(uint8_t &value) override {
        int config = 0;
        int r = libusb_get_configuration(h_, &config);
        value = uint8_t(config);
        return platformCode(r);
    }

    int32_t control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                    uint8_t *data, uint16_t length, uint32_t timeoutMs, uint32_t &done) override {
        done = 0;
        Transfer t(libusb_alloc_transfer(0));
        if (!t) return kPlatformNoMem;
        // libusb wants the 8-byte setup packet and the data in one block: a 64-byte read uses 72
        // bytes and its answer starts at offset 8.
        std::vector<uint8_t> buffer(LIBUSB_CONTROL_SETUP_SIZE + size_t(length));
        libusb_fill_control_setup(buffer.data(), requestType, request, value, index, length);
        const bool in = requestType & LIBUSB_ENDPOINT_IN;
        if (!in && length && data) std::memcpy(buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, data, length);
        // The setup packet has to be filled in first, because this call takes the transfer's
        // length from it.
        libusb_fill_control_transfer(t.get(), h_, buffer.data(), nullptr, nullptr, timeoutMs);
        int r = runTransfer(ctx_, t.get());
        if (r == 0) {
            // The count is set only on success, unlike in bulk().
            done = uint32_t(std::min<int>(t->actual_length, length));
            if (in && done && data) std::memcpy(data, libusb_control_transfer_get_data(t.get()), done);
        }
        return platformCode(r);
    }

    int32_t bulk(uint8_t endpoint, uint8_t *data, uint32_t length, uint32_t timeoutMs,
                 uint32_t &done) override {
        Transfer t(libusb_alloc_transfer(0));
        done = 0;
        if (!t) return kPlatformNoMem;
        // libusb takes the length as an int, so it must fit in one.
        libusb_fill_bulk_transfer(t.get(), h_, endpoint, data, int(length), nullptr, nullptr, timeoutMs);
        int r = runTransfer(ctx_, t.get());
        // Set on failure as well: a write that times out after part of its data still reports the
        // bytes that went out.
        done = t->actual_length > 0 ? uint32_t(t->actual_length) : 0;
        return platformCode(r);
    }

    int32_t clearHalt(uint8_t endpoint) override {
        return platformCode(libusb_clear_halt(h_, endpoint));
    }

private:
    libusb_context *ctx_;
    libusb_device_handle *h_;
    uint8_t number_;
};

class LibusbBackend : public Backend {
public:
    explicit LibusbBackend(SleepFunction sleep) : sleep_(std::move(sleep)) {}
    ~LibusbBackend() override {
        if (ctx_) libusb_exit(ctx_);
    }

    int32_t devices(std::vector<Device> &out) override {
        out.clear();
        libusb_context *ctx = nullptr;
        // A context that cannot be created gives an empty list here, whereas strings() and open()
        // return the error.
        int32_t s = context(ctx);
        // A machine without a USB bus has no printers on it.
        if (s != kPlatformOK) return kPlatformOK;
        libusb_device **list = nullptr;
        ssize_t n = libusb_get_device_list(ctx, &list);
        if (n < 0) return platformCode(int(n));
        for (ssize_t i = 0; i < n; ++i) {
            Device d;
            if (describe(list[i], d)) out.push_back(std::move(d));
        }
        // The 1 also drops the list's reference to each device, which is fine as no Device keeps a
        // libusb pointer.
        libusb_free_device_list(list, 1);
        return kPlatformOK;
    }

    int32_t strings(const Device &device, DeviceStrings &out) override {
        out = {};
        libusb_device_handle *h = nullptr;
        int32_t s = openDevice(device, h);
        if (s != kPlatformOK) return s;
        libusb_device_descriptor desc{};
        libusb_get_device_descriptor(libusb_get_device(h), &desc);
        auto read = [&](uint8_t index, std::optional<std::string> &value) -> int32_t {
            // Index 0 means the device has no such string: the value stays unset and the call
            // succeeds.
            if (index == 0) return kPlatformOK;
            unsigned char text[256];
            int r = libusb_get_string_descriptor_ascii(h, index, text, sizeof text);
            if (r < 0) return platformCode(r);
            // The result is the text's length, so the string is built from it and not from a
            // terminator.
            value.emplace(reinterpret_cast<char *>(text), size_t(r));
            return kPlatformOK;
        };
        s = read(desc.iProduct, out.product);
        // The serial number is read only if the product name could be; the first error is the one
        // returned.
        if (s == kPlatformOK) s = read(desc.iSerialNumber, out.serial);
        libusb_close(h);
        return s;
    }

    int32_t open(const Device &device, uint8_t interfaceNumber,
                 std::unique_ptr<Handle> &out) override {
        out.reset();
        libusb_device_handle *h = nullptr;
        int32_t s = openDevice(device, h);
        if (s != kPlatformOK) return s;
        // The kernel's printer driver holds class-7 interfaces: detach it
        // while the interface is claimed.
        libusb_set_auto_detach_kernel_driver(h, 1);
        int r = libusb_claim_interface(h, interfaceNumber);
        if (r != 0) {
            log::num("libusb_claim_interface", r);
            libusb_close(h);
            return platformCode(r);
        }
        libusb_context *ctx = nullptr;
        // openDevice() has already obtained the context, so the status needs no check.
        context(ctx);
        out = std::make_unique<LibusbHandle>(ctx, h, interfaceNumber);
        return kPlatformOK;
    }

    void sleep(std::chrono::milliseconds duration) override {
        if (sleep_)
            sleep_(duration);
        else
            qx::cancel::sleepMs(uint32_t(duration.count()));  // a cancel ends the pause
    }

private:
    int32_t context(libusb_context *&ctx) {
        std::lock_guard lock(lock_);
        // A failed libusb_init() is remembered in initStatus_ and not tried again; later calls
        // return the same error.
        if (!ctx_ && initStatus_ == kPlatformOK) {
            int r = libusb_init(&ctx_);
            if (r != 0) {
                ctx_ = nullptr;
                initStatus_ = platformCode(r);
                log::num("libusb_init", r);
            }
        }
        ctx = ctx_;
        return ctx_ ? kPlatformOK : initStatus_;
    }

    static bool describe(libusb_device *dev, Device &d) {
        libusb_device_descriptor desc{};
        // Only an unreadable device descriptor keeps a device off the list.
        if (libusb_get_device_descriptor(dev, &desc) != 0) return false;
        d.key = keyOf(dev);
        d.node = "/dev/bus/usb/" + d.key;  // usbfs, which libusb opens on Linux
        d.vendorID = desc.idVendor;
        d.productID = desc.idProduct;
        libusb_config_descriptor *config = nullptr;
        // A device that is not configured has no active configuration, so its first one is
        // described instead.
        if (libusb_get_active_config_descriptor(dev, &config) != 0 &&
            libusb_get_config_descriptor(dev, 0, &config) != 0)
            return true;  // no configuration: no interfaces
        d.configValue = config->bConfigurationValue;
        for (int i = 0; i < config->bNumInterfaces; ++i) {
            const libusb_interface &intf = config->interface[i];
            if (intf.num_altsetting < 1) continue;
            // Only the first alternate setting of each interface is described.
            const libusb_interface_descriptor &alt = intf.altsetting[0];
            Interface x;
            x.number = alt.bInterfaceNumber;
            x.altSetting = alt.bAlternateSetting;
            x.interfaceClass = alt.bInterfaceClass;
            for (int e = 0; e < alt.bNumEndpoints; ++e)
                x.endpoints.push_back({alt.endpoint[e].bEndpointAddress,
                                       typeOf(alt.endpoint[e].bmAttributes)});
            d.interfaces.push_back(std::move(x));
        }
        libusb_free_config_descriptor(config);
        return true;
    }

    // Opens the device the key names, if it is still the same device.
    int32_t openDevice(const Device &device, libusb_device_handle *&h) {
        h = nullptr;
        libusb_context *ctx = nullptr;
        int32_t s = context(ctx);
        if (s != kPlatformOK) return s;
        libusb_device **list = nullptr;
        ssize_t n = libusb_get_device_list(ctx, &list);
        if (n < 0) return platformCode(int(n));
        s = kPlatformNoDevice;
        for (ssize_t i = 0; i < n; ++i) {
            // An address can be reused after a replug, so a matching key is not enough: differing
            // vendor or product numbers end the search with kPlatformNoDevice.
            if (keyOf(list[i]) != device.key) continue;
            libusb_device_descriptor desc{};
            if (libusb_get_device_descriptor(list[i], &desc) != 0 ||
                desc.idVendor != device.vendorID || desc.idProduct != device.productID)
                break;
            s = platformCode(libusb_open(list[i], &h));
            break;
        }
        // An opened handle holds its own reference to the device, so the list can go.
        libusb_free_device_list(list, 1);
        return s;
    }

    SleepFunction sleep_;
    std::mutex lock_;
    libusb_context *ctx_ = nullptr;
    int32_t initStatus_ = kPlatformOK;
};

}  // namespace

std::shared_ptr<Backend> makeLibusbBackend(SleepFunction sleep) {
    return std::make_shared<LibusbBackend>(std::move(sleep));
}

}  // namespace qx::usb
