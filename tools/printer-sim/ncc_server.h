// SPDX-License-Identifier: Apache-2.0
// The NCC side of a simulated printer: occupancy, jobs, network
// information, AP search, control commands, upload and download. One
// NccPrinter serves every carrier (TMLX NIC commands and data, USB bulk
// exchanges), so a printer has one state whichever way a host comes.
#pragma once

#include "settings_doc.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qx::usb {
class SimUsbPrinter;
}

namespace qxsim {

// Counters of what the printer received.
struct NccStats {
    uint64_t requests = 0;       // NCC packets handled
    uint64_t occupancyGrants = 0;
    uint64_t occupancyRefusals = 0;
    uint64_t jobStarts = 0;
    uint64_t jobEnds = 0;
    uint64_t gets = 0;
    uint64_t sets = 0;
    uint64_t setsRefused = 0;
    uint64_t apSearches = 0;
    uint64_t apResults = 0;       // result fetches, answered or not
    uint64_t resets = 0;
    uint64_t factoryResets = 0;
    uint64_t firmwareInits = 0;
    uint64_t controls = 0;
};

// Fault switches of the NCC side.
struct NccFaults {
    bool refuseOccupancy = false;        // another host holds the printer
    bool shortResponse = false;          // answers of 12 bytes
    bool badSignature = false;
    bool wrongCode = false;
    bool overlongQlength = false;        // qlength claims more than is sent
    bool oddOccupancyAnswer = false;     // occupancy answers of 12 bytes
    int failEndOccupancy = 0;            // end-of-occupancy answers refused
    std::optional<uint16_t> forcedStatus;  // every answer carries this status
    bool stallAPResult = false;          // the AP search result is never answered
    bool keepOccupancy = false;          // the end of a session leaves its occupancy
};

class NccPrinter {
public:
    NccPrinter(std::string model, const uint8_t wiredMac[6], const uint8_t wirelessMac[6],
               bool withAccessPointSide = true);

    // One NCC request from `host` (any text that names the host and its
    // connection); the answer's bytes, empty when nothing is answered.
    std::vector<uint8_t> handle(const uint8_t *request, size_t size, const std::string &host);
    // Raw data of an open upload; the number of bytes taken.
    uint32_t uploadData(const uint8_t *data, size_t size, const std::string &host);
    // Raw data of an open download, at most `max` bytes.
    std::vector<uint8_t> downloadData(size_t max, const std::string &host);
    // True while an upload is open and still expects data.
    bool expectsUploadData() const;
    // The host is gone (its session ended): it holds nothing any more.
    void release(const std::string &host);
    // Every host whose name begins with `prefix` is gone.
    void releaseMatching(const std::string &prefix);
    // The host that holds the printer, or empty.
    std::string occupantName();
    // The settings with a due enableLAN change applied.
    NetSettings settledSettings();

    // ---- state, guarded by mutex() ----
    std::mutex &mutex() { return mutex_; }
    NetSettings settings;
    NetSettings factory;
    SimStatus status;
    std::vector<SimAccessPoint> accessPoints;
    std::chrono::milliseconds scanTime{3000};
    // A change of enableLAN shows in the settings only after this delay.
    std::chrono::milliseconds enableLANDelay{0};
    // An occupant that sends nothing for this long loses the printer (the
    // printer's time-out; 0: never).
    std::chrono::milliseconds holdTimeout{30000};
    std::optional<std::string> occupant;
    std::optional<std::string> jobHolder;
    std::vector<uint8_t> uploaded;
    std::vector<uint8_t> downloadContent;
    std::vector<uint8_t> lastTxData;
    NccFaults faults;
    NccStats stats;
    // Called (under mutex()) with the new settings after a set, a factory
    // reset or a delayed enableLAN change took effect.
    std::function<void(const NetSettings &)> onSettingsChanged;

private:
    std::vector<uint8_t> dispatch(uint16_t code, const uint8_t *payload, size_t payloadSize, const std::string &host);
    std::vector<uint8_t> response(uint16_t code, uint16_t status, const std::string &data = {});
    std::vector<uint8_t> occupancyAnswer(uint16_t code, uint32_t result);
    void settle();
    void changed();

    std::mutex mutex_;
    std::chrono::steady_clock::time_point occupantSeen_{};
    std::optional<std::chrono::steady_clock::time_point> scanStart_;
    std::optional<std::chrono::steady_clock::time_point> pendingLANAt_;
    std::string pendingLAN_;
    uint32_t uploadExpected_ = 0;
    uint32_t uploadReceived_ = 0;
    bool uploading_ = false;
    bool downloading_ = false;
    size_t downloadOffset_ = 0;
};

// Wires a printer's NCC side into a simulated USB printer: its bulk
// exchanges are answered by `ncc` (library sim_ncc_usb).
void attachUsb(qx::usb::SimUsbPrinter &usbPrinter, std::shared_ptr<NccPrinter> ncc);

}  // namespace qxsim
