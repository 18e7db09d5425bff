// SPDX-License-Identifier: Apache-2.0
// The simulated printer's NCC command handling.
#include "ncc_server.h"

#include <cstring>

namespace qxsim {

namespace {

// Answers a host's request packets from one shared printer state. handle takes the lock, applies a
// due LAN change, drops an occupant that has been silent too long, checks the length and calls
// dispatch, which deals with occupancy before running other commands. response and occupancyAnswer
// build the bytes and bend them where a fault switch asks. Upload and download commands only open
// and close a transfer; its raw bytes pass through uploadData and downloadData in between. The
// private methods rely on the caller holding the mutex.
constexpr uint16_t kAPSearchReq = 0x1001, kAPSearchResp = 0x1002, kGetInfo = 0x1003, kSetInfo = 0x1004,
                   kControl = 0x1005, kUpload = 0x1010, kDownload = 0x1011, kJobStart = 0x1B10,
                   kJobEnd = 0x1BFF, kStartOccupancy = 0x1FFE, kEndOccupancy = 0x1FFF;
constexpr uint16_t kOK = 0, kNotSupported = 3, kParamErr = 5, kRejected = 7, kBusy = 9;

}  // namespace

uint16_t nccBE16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

namespace {

uint16_t be16(const uint8_t *p) { return nccBE16(p); }
uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void put16(std::vector<uint8_t> &v, uint16_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
void put32(std::vector<uint8_t> &v, uint32_t x) {
    put16(v, uint16_t(x >> 16));
    put16(v, uint16_t(x));
}

}  // namespace

NccPrinter::NccPrinter(std::string model, const uint8_t wiredMac[6], const uint8_t wirelessMac[6],
                       bool withAccessPointSide) {
    settings = factorySettings(wiredMac, wirelessMac, withAccessPointSide);
    // Copied before anything can alter the settings, so a factory reset returns to this state
    // unless factory itself is changed.
    factory = settings;
    status.model = std::move(model);
    SimAccessPoint a;
    a.ssid = "home-net";
    std::memcpy(a.bssid, "\x02\x00\x5e\x10\x00\x01", 6);
    a.channel = 6;
    a.signal = 80;
    a.wpa = a.wpa2 = true;
    SimAccessPoint b;
    b.ssid = "cafe-open";
    std::memcpy(b.bssid, "\x02\x00\x5e\x10\x00\x02", 6);
    b.channel = 1;
    b.signal = 35;
    SimAccessPoint c;
    c.ssid = "old-wep";
    std::memcpy(c.bssid, "\x02\x00\x5e\x10\x00\x03", 6);
    c.channel = 11;
    c.signal = 50;
    c.wep = true;
    accessPoints = {a, b, c};
    downloadContent.resize(4096);
    // The bytes run 3, 10, 17 and so on modulo 256. As 7 is odd, the pattern repeats only after
    // 256 bytes, which makes a lost or shifted byte visible.
    for (size_t i = 0; i < downloadContent.size(); ++i) downloadContent[i] = uint8_t(i * 7 + 3);
}

// The header is 20 bytes: two zeros, the ten-byte signature, then code, qlength, status and two
// zeros. The data follows, filled with zeros to a multiple of four.
std::vector<uint8_t> NccPrinter::response(uint16_t code, uint16_t st, const std::string &data) {
    if (faults.forcedStatus) st = *faults.forcedStatus;
    size_t padded = (data.size() + 3) / 4 * 4;
    std::vector<uint8_t> r;
    r.reserve(20 + padded);
    put16(r, 0);
    const char *sig = faults.badSignature ? "SRC80;101;" : "SRC80;100;";
    r.insert(r.end(), sig, sig + 10);
    // One flipped bit is enough to make the code wrong: 0x1003 goes out as 0x1103.
    put16(r, faults.wrongCode ? uint16_t(code ^ 0x0100) : code);
    // qlength counts units of four bytes, with 1 for the status and the two zeros after it. Five
    // bytes of data are padded to 8 and give 1 + 2 = 3.
    uint32_t qlength = uint32_t(1 + padded / 4);
    if (faults.overlongQlength) qlength += 64;
    put16(r, uint16_t(qlength));
    put16(r, st);
    put16(r, 0);
    r.insert(r.end(), data.begin(), data.end());
    r.resize(20 + padded, 0);
    // This has to come last, as the padding above would lengthen the answer again. What remains
    // ends right after the signature.
    if (faults.shortResponse) r.resize(12);
    return r;
}

// Occupancy answers have their own form: code, the number 1 and a 32-bit result, 1 for yes and 0
// for no. They carry no signature or status, so the switches handled in response do not touch
// them.
std::vector<uint8_t> NccPrinter::occupancyAnswer(uint16_t code, uint32_t result) {
    std::vector<uint8_t> r;
    put16(r, code);
    put16(r, 1);
    put32(r, result);
    if (faults.oddOccupancyAnswer) put32(r, 0);
    return r;
}

// No timer drives the delayed LAN change. It happens when the next request or settledSettings call
// gets here after the due time; until then, settings read directly shows the old value.
void NccPrinter::settle() {
    if (pendingLANAt_ && std::chrono::steady_clock::now() >= *pendingLANAt_) {
        settings.misc.set("enableLAN", pendingLAN_);
        pendingLANAt_.reset();
        changed();
    }
}

void NccPrinter::changed() {
    // The mutex is held during the call, and it is not recursive, so the callback must not call
    // back into methods that lock it.
    if (onSettingsChanged) onSettingsChanged(settings);
}

NetSettings NccPrinter::settledSettings() {
    std::lock_guard lock(mutex_);
    settle();
    return settings;
}

std::vector<uint8_t> NccPrinter::handle(const uint8_t *request, size_t size, const std::string &host) {
    std::lock_guard lock(mutex_);
    ++stats.requests;
    settle();
    // An occupant silent for the time-out is gone; one that is heard stays.
    auto now = std::chrono::steady_clock::now();
    // Any request from the occupant renews its hold, even a malformed one. The time-out is tested
    // only when another host sends something: with 30000 ms, a request 31 s after the occupant's
    // last one frees the printer, while without such a request the occupant stays.
    if (occupant && *occupant == host) {
        occupantSeen_ = now;
    } else if (occupant && holdTimeout.count() > 0 && now - occupantSeen_ > holdTimeout) {
        // The comparison needs the occupant's name, so the job is dropped before the occupant is.
        if (jobHolder == occupant) jobHolder.reset();
        occupant.reset();
    }
    if (size < 4) return response(0, kParamErr);
    uint16_t code = be16(request);
    // The length field counts units of four bytes, so 2 means 8 bytes of payload. Bytes beyond the
    // stated payload are ignored.
    size_t payload = size_t(be16(request + 2)) * 4;
    // The check for fewer than 4 bytes above keeps size - 4 from wrapping around.
    if (payload > size - 4) return response(code, kParamErr);
    return dispatch(code, request + 4, payload, host);
}

std::vector<uint8_t> NccPrinter::dispatch(uint16_t code, const uint8_t *p, size_t n, const std::string &host) {
    // With refuseOccupancy set, every host is treated as if another one held the printer, so
    // ordinary commands get kBusy too.
    bool heldByOther = (occupant && *occupant != host) || faults.refuseOccupancy;
    switch (code) {
    case kStartOccupancy:
        // A host that already holds the printer is granted it again, and the grant is counted
        // again.
        if (heldByOther) {
            ++stats.occupancyRefusals;
            return occupancyAnswer(code, 0);
        }
        occupant = host;
        occupantSeen_ = std::chrono::steady_clock::now();
        ++stats.occupancyGrants;
        return occupancyAnswer(code, 1);
    case kEndOccupancy:
        // Each refusal uses up one count and leaves the occupancy in place: with 2, the first two
        // ends get 0 and the third goes on to the normal check.
        if (faults.failEndOccupancy > 0) {
            --faults.failEndOccupancy;
            return occupancyAnswer(code, 0);
        }
        // Ending an occupancy that nobody holds succeeds; only another host's hold is refused.
        if (occupant && *occupant != host) return occupancyAnswer(code, 0);
        occupant.reset();
        if (jobHolder == host) jobHolder.reset();
        return occupancyAnswer(code, 1);
    default: break;
    }
    // Commands do not need an occupancy: while the printer is free, any host gets past this point.
    if (heldByOther) return response(code, kBusy);

    switch (code) {
    case kJobStart:
        jobHolder = host;
        ++stats.jobStarts;
        return response(code, kOK);
    case kJobEnd:
        // An end from a host that does not hold the job is still counted and answered kOK, but
        // leaves the holder in place.
        if (jobHolder == host) jobHolder.reset();
        ++stats.jobEnds;
        return response(code, kOK);
    case kGetInfo: {
        if (n < 4) return response(code, kParamErr);
        ++stats.gets;
        switch (be16(p)) {
        case 0: return response(code, kOK, writeSettingsDocument(settings, false));
        case 1: return response(code, kOK, writeSettingsDocument(settings, true));
        case 128: return response(code, kOK, writeCapabilityDocument(settings, false));
        case 129: return response(code, kOK, writeCapabilityDocument(settings, true));
        case 255: return response(code, kOK, writeStatusDocument(status));
        default: return response(code, kOK);
        }
    }
    case kSetInfo: {
        ++stats.sets;
        // The document is applied to a copy, so a refused one leaves the live settings untouched.
        NetSettings next = settings;
        std::string error;
        if (!applySettingsDocument(next, reinterpret_cast<const char *>(p), n, false, error)) {
            ++stats.setsRefused;
            return response(code, kParamErr);
        }
        // The LAN switch takes effect after the printer's delay.
        const std::string *oldLAN = settings.misc.find("enableLAN");
        const std::string *newLAN = next.misc.find("enableLAN");
        // The other settings change at once while enableLAN keeps its old value until settle
        // applies the new one, so the callback runs now and again later. Another differing value
        // during the wait replaces the pending one and restarts the delay.
        if (enableLANDelay.count() > 0 && oldLAN && newLAN && *oldLAN != *newLAN) {
            pendingLAN_ = *newLAN;
            pendingLANAt_ = std::chrono::steady_clock::now() + enableLANDelay;
            // newLAN points into next, so its value had to be saved in pendingLAN_ before this
            // overwrites it.
            next.misc.set("enableLAN", *oldLAN);
        }
        settings = std::move(next);
        changed();
        return response(code, kOK);
    }
    case kAPSearchReq:
        ++stats.apSearches;
        scanStart_ = std::chrono::steady_clock::now();
        return response(code, kOK);
    case kAPSearchResp: {
        ++stats.apResults;
        if (!scanStart_) return response(code, kRejected);
        // Until scanTime has passed, the host is rejected and has to ask again; the search keeps
        // running.
        if (std::chrono::steady_clock::now() - *scanStart_ < scanTime) return response(code, kRejected);
        // A result can be fetched once; another fetch is rejected until a new search is started.
        scanStart_.reset();
        return response(code, kOK, writeAPSearchDocument(accessPoints));
    }
    case kControl: {
        if (n < 8) return response(code, kParamErr);
        ++stats.controls;
        switch (be16(p)) {
        case 1: ++stats.resets; return response(code, kOK);
        case 2:
            ++stats.factoryResets;
            settings = factory;
            // Without this, a LAN change still waiting would later be written over the restored
            // settings.
            pendingLANAt_.reset();
            changed();
            return response(code, kOK);
        case 3: ++stats.firmwareInits; return response(code, kOK);
        case 0x8000:
        case 0x8002: return response(code, kOK);
        // The check for 8 bytes above keeps this range valid; exactly 8 bytes give empty data.
        case 0x8001: lastTxData.assign(p + 8, p + n); return response(code, kOK);
        default: return response(code, kNotSupported);
        }
    }
    case kUpload: {
        if (n < 4) return response(code, kParamErr);
        uint16_t sub = be16(p);
        if (sub == 0) {
            // The size is read from bytes 4 to 7, hence the minimum of 8. Only one transfer,
            // upload or download, can be open at a time.
            if (n < 8 || uploading_ || downloading_) return response(code, kRejected);
            uploading_ = true;
            uploadExpected_ = be32(p + 4);
            uploadReceived_ = 0;
            uploaded.clear();
            return response(code, kOK);
        }
        // The end is accepted even if fewer bytes came than announced. uploaded keeps its content
        // until the next upload starts.
        if (sub == 1 && uploading_) {
            uploading_ = false;
            return response(code, kOK);
        }
        return response(code, kRejected);
    }
    case kDownload: {
        if (n < 4) return response(code, kParamErr);
        uint16_t sub = be16(p);
        if (sub == 0) {
            if (uploading_ || downloading_) return response(code, kRejected);
            downloading_ = true;
            downloadOffset_ = 0;
            uint32_t sz = uint32_t(downloadContent.size());
            // The size goes out least significant byte first.
            std::string data{char(sz), char(sz >> 8), char(sz >> 16), char(sz >> 24)};
            return response(code, kOK, data);
        }
        if (sub == 1 && downloading_) {
            downloading_ = false;
            return response(code, kOK);
        }
        return response(code, kRejected);
    }
    default: return response(code, kNotSupported);
    }
}

// This turns false once the announced size has arrived, although the upload stays open until its
// end command.
bool NccPrinter::expectsUploadData() const { return uploading_ && uploadReceived_ < uploadExpected_; }

// A return of 0 for non-empty data means it was refused: no upload is open or another host holds
// the printer. Otherwise the whole block is taken.
uint32_t NccPrinter::uploadData(const uint8_t *data, size_t size, const std::string &host) {
    std::lock_guard lock(mutex_);
    if (!uploading_ || (occupant && *occupant != host)) return 0;
    uploaded.insert(uploaded.end(), data, data + size);
    uploadReceived_ += uint32_t(size);
    return uint32_t(size);
}

std::vector<uint8_t> NccPrinter::downloadData(size_t max, const std::string &host) {
    std::lock_guard lock(mutex_);
    if (!downloading_ || (occupant && *occupant != host)) return {};
    // The offset never passes the end of the content, so the subtraction cannot wrap. With max
    // 1500, the 4096 bytes come as 1500, 1500 and 1096, then as empty blocks until the download is
    // closed.
    size_t n = std::min(max, downloadContent.size() - downloadOffset_);
    std::vector<uint8_t> out(downloadContent.begin() + long(downloadOffset_),
                             downloadContent.begin() + long(downloadOffset_ + n));
    downloadOffset_ += n;
    return out;
}

void NccPrinter::release(const std::string &host) {
    std::lock_guard lock(mutex_);
    if (occupant == host) occupant.reset();
    if (jobHolder == host) jobHolder.reset();
}

void NccPrinter::releaseMatching(const std::string &prefix) {
    std::lock_guard lock(mutex_);
    // rfind with position 0 can match only at the start, which makes it a prefix test. An empty
    // prefix matches every host.
    if (occupant && occupant->rfind(prefix, 0) == 0) occupant.reset();
    if (jobHolder && jobHolder->rfind(prefix, 0) == 0) jobHolder.reset();
}

std::string NccPrinter::occupantName() {
    std::lock_guard lock(mutex_);
    return occupant.value_or("");
}

}  // namespace qxsim
