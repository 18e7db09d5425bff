// SPDX-License-Identifier: Apache-2.0
// connectPrinter: one configuration exchange with a printer in setup mode,
// a chain of HTTPS POSTs to its setup web server where each answer decides
// the next request.
#include <qxnet/cableless.hpp>
#include <qxnet/ncc.h>
#include <qxnet/status.h>
#include <qxnet/tagdoc.h>
#include <qxnet/tmlx.h>
#include <qxnet/util.h>

#include "cableless/auto_setting.h"
#include "foundation/cancel.h"
#include "foundation/log.h"

#include <algorithm>
#include <cstring>

extern "C" {
// Runs one configuration exchange with a printer as a chain of HTTPS POSTs. An entry method posts
// the first packet; each answer reaches receiveData through the URL delegate, and it updates the
// NCC context and the settings, then posts the next request or ends the exchange. A setup goes
// through version, start of occupancy, job start, the mode's own requests, job end, end of
// occupancy and complete setting, and then reports. The NCC context holds the job and occupancy
// state, and a deadline bounds the requests. A cancel or a time-out switches to a short release
// sequence with its own budget.
const char CLSWiFiInfraKey[] = "infra";
const char CLSWiFiDirectKey[] = "direct";
const char CLSWiFiEncryptKey[] = "encrypt";
const char CLSWiFiSSIDKey[] = "ssid";
const char CLSWiFiPassKeyKey[] = "passKey";
const char CLSWiFiBSSID[] = "bssid";
const char CLSCableLessSetupSSIDPrefix[] = "Vorel_qx_";
}

namespace qx {
namespace {

// The capabilities a mode-0 exchange checks the user's network against.
constexpr const char kBuiltInCapabilities[] =
    "<param_set><ID><![CDATA[wireless0]]></ID><802.11><wlmode>infra</wlmode>"
    "<ch>1,2,3,4,5,6,7,8,9,10,11,12,13,14</ch><wepon>0,1</wepon><wepid>1,2,3,4</wepid>"
    "<weplength>64,128</weplength><auth>AUTO,OPEN,SHARED</auth><wepformat>STRING,HEX</wepformat>"
    "<wpaon>0,1</wpaon><wpamode>EAP/PSK</wpamode><wpa_encrypt>TKIP,CCMP</wpa_encrypt><wpa2on>0,1</wpa2on>"
    "<wpa2_encrypt>TKIP,CCMP</wpa2_encrypt><mixon>0,1</mixon><mixmode_encrypt>AUTO</mixmode_encrypt>"
    "</802.11></param_set>";

// Control packets of the setup endpoint.
constexpr uint16_t kCtrlVersion = 0x1000, kCtrlCompleteSetting = 0x1001;

// Same value as kCtrlVersion, but this is an information type carried inside a
// kNCCCmdSetNetworkInfo packet, not a packet code.
constexpr uint16_t kInfoWirelessAP = 0x1000;

// Packets carry 16-bit values high byte first: the bytes 0x01 0x10 read as 0x0110. put16 writes
// the same order.
uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
void put16(Bytes &b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

// A request packet as MakeReqPkt frames it, with `payload`.
Bytes nccPacket(uint16_t code, const Bytes &payload) {
    // Four spare bytes are kept on either side of the payload, which sits at offset 4 while
    // MakeReqPkt frames it in place. `size` goes in as the capacity and comes back as the packet's
    // length, to which the vector is then cut. A framing error gives an empty packet.
    Bytes packet(4 + payload.size() + 4, 0);
    if (!payload.empty()) std::memcpy(packet.data() + 4, payload.data(), payload.size());
    uint32_t size = uint32_t(packet.size());
    if (MakeReqPkt(packet.data(), code, uint32_t(payload.size()), &size) != kStatusOK) return {};
    packet.resize(size);
    return packet;
}

// A missing dictionary, a missing key and a value that is not a number all give nullopt, so "not
// given" stays distinct from 0. A negative integer wraps in the conversion: -1 becomes the largest
// uint64_t.
std::optional<uint64_t> number(const std::optional<WiFiSettings> &dict, const char *key) {
    if (!dict || !dict->is_object()) return std::nullopt;
    auto it = dict->find(key);
    if (it == dict->end() || !it->is_number()) return std::nullopt;
    return it->is_number_unsigned() ? it->get<uint64_t>() : uint64_t(it->get<int64_t>());
}

std::optional<std::string> text(const std::optional<WiFiSettings> &dict, const char *key) {
    if (!dict || !dict->is_object()) return std::nullopt;
    auto it = dict->find(key);
    if (it == dict->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// -1 marks an empty slot: {0, 1} counts as listed, {0, -1} does not.
bool rangeListed(const int8_t list[2]) { return list[0] != -1 && list[1] != -1; }

// The cipher from a four-entry list of an access point: entries 2, 3 and 1
// name a cipher, the last such one wins.
int64_t cipherOfList(const int8_t list[4], int64_t current) {
    // The list {1, 2, -1, -1} gives 2. A list that names none of the three ciphers leaves
    // `current` as it was.
    for (int i = 0; i < 4; ++i)
        if (list[i] == 2 || list[i] == 3 || list[i] == 1) current = list[i];
    return current;
}

void copyText(char *dst, size_t room, const char *src, size_t maxLen) {
    // strnlen lets the source be a fixed field without a terminator. The copy is cut to room - 1
    // characters and terminated; `room` must be at least 1, because room - 1 would wrap at 0.
    size_t n = strnlen(src, maxLen);
    if (n > room - 1) n = room - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

}  // namespace

// ---- creation ----

std::shared_ptr<connectPrinter> connectPrinter::initConnectPrinterWithAddress(uint32_t address, uint64_t mode,
                                                                             uint16_t port) {
    log::Scope scope("initConnectPrinterWithAddress:CLSMode:");
    std::shared_ptr<connectPrinter> self(new connectPrinter);
    char ip[16] = {};
    IPAddressToIPStr(address, ip);
    self->fstrIPAddress_ = ip;
    self->port_ = port ? port : 443;
    self->mode_ = mode;

    // At this point just the address is known, so the printer is described by a LAN target record
    // with a zero hardware address and empty names. makeReadyToConnect later takes the address and
    // the device ID from this record.
    auto target = std::make_unique<targetRec>();
    std::memset(target.get(), 0, sizeof(targetRec));
    target->type = kTargetTypeTMLX;
    std::strcpy(target->interfaeceName, "LAN");
    nicInfoV4Rec &nic = target->tmlx.nicInfo;
    nic.hwType = 1;
    nic.protocol = 0x0800;
    nic.hwAddrSize = 6;
    nic.ipAddrSize = 4;
    MACStrToAddress("00.00.00.00.00.00", nic.hwAddr, '.');
    nic.ipAddr = address;  // records hold host order
    self->fPrinter_ = Printer::initWithName("", "", "", "LAN", *target);

    if (mode == kCLSModeSetupNetwork) {
        // This mode goes from job start to the access-point search and does not ask the printer
        // for its ranges, so they are filled in here. The text is copied into a writable,
        // zero-padded buffer; the length passed is that of the text alone, without its terminator.
        std::string doc(kBuiltInCapabilities);
        doc.resize(kNCCBufferSize, '\0');
        if (GetAvailBasicParamFromTagDoc(doc.data(), sizeof kBuiltInCapabilities - 1, self->fPrinter_->nccRange(),
                                         kNCCRangeSize) != 0)
            log::msg("built-in capabilities not read");
    }

    // The exchange owns the delegate that holds this callback, so a shared pointer here would form
    // a cycle and the exchange would not be destroyed. With the weak one, an answer that comes
    // after destruction is dropped.
    std::weak_ptr<connectPrinter> weak = self;
    self->urlDelegate_ = std::make_shared<URLConnectionDelegate>();
    self->urlDelegate_->receiveData = [weak](const std::optional<Bytes> &data, const std::optional<URLError> &error) {
        if (auto me = weak.lock()) me->receiveData(data, error);
    };
    return self;
}

connectPrinter::~connectPrinter() {
    // The callback side goes first, then the NCC context and its lower driver, which an exchange
    // abandoned halfway may still hold.
    delegate_.reset();
    urlDelegate_.reset();
    fURLConnection_.reset();
    disposeOfConnect();
}

void connectPrinter::setRequestSettings(std::chrono::milliseconds connectTimeout,
                                        std::chrono::milliseconds requestTimeout) {
    requestSettings_.connectTimeout = connectTimeout;
    requestSettings_.requestTimeout = requestTimeout;
}

void connectPrinter::setExchangeLimit(std::chrono::milliseconds limit) {
    // The limit is read by startClock; changing it does not move a deadline that is already
    // running.
    exchangeLimit_ = std::clamp(limit, std::chrono::milliseconds(1), kMaxExchangeLimit);
}

void connectPrinter::startClock() {
    // The session is made once and shared by the requests of the exchange until report drops it.
    deadline_ = std::chrono::steady_clock::now() + exchangeLimit_;
    if (!session_) session_ = URLSession::make();
}

// ---- start ----

void connectPrinter::NCCParameterToPrinterWithGetVersionInfo(std::optional<std::string> ssid,
                                                            std::optional<std::string> password, bool isInfra) {
    log::Scope scope("NCCParameterToPrinterWithGetVersionInfo:password:isInfra:");
    // The values are kept for later answers: the SSID and the password are used once the
    // access-point list has arrived, and isInfra when the version answer decides whether an older
    // printer is set up at all.
    fstrSSID_ = std::move(ssid);
    fstrPassword_ = std::move(password);
    fIsInfra_ = isInfra;
    startClock();
    postGetVersionInfo();
}

void connectPrinter::cancelCableLessSetupConnectionToPrinter() {
    log::Scope scope("cancelCableLessSetupConnectionToPrinter");
    // Complete setting is the one request of this path. With the flag set beforehand, its answer
    // leads endStep straight to the report instead of sending complete setting a second time.
    fbThrowCompleteSetting_ = true;
    startClock();
    postCompleteSetting(0, 0);
}

bool connectPrinter::NCCParameterToPrinter() {
    log::Scope scope("NCCParameterToPrinter");
    if (mode_ == kCLSModeSetupNetwork && !fstrSSID_) {
        log::msg("no SSID to hand over");
        return false;
    }
    if (!makeReadyToConnect(3)) return false;
    // True means the request was handed to post, not that the printer agreed. It is also true when
    // post had no time left; receiveData notices that through expired_.
    return postNCCOccupancy(kNCCCmdStartOccupancy) == kStatusOK;
}

bool connectPrinter::makeReadyToConnect(int retry) {
    log::Scope scope("makeReadyToConnect:retry:");
    // The flags of an earlier run are cleared and its context is closed before a new one is
    // opened, since fNCCContext_ is about to be overwritten.
    fbSetupSucceed_ = fbThrowCompleteSetting_ = fbSetNetworkSetting_ = false;
    disposeOfConnect();
    TMLXContext *tmlx = nullptr;
    qxStatus s = TMLXInit(&tmlx, fPrinter_->fTarget()->tmlx.nicInfo.ipAddr, kTMLXPort, kCmdSetPrinter, true);
    if (s != kStatusOK) {
        log::err("TMLXInit", s);
        return false;
    }
    // Opening is tried up to `retry` times with a one-second pause after a failure, so three
    // failures use about three seconds of the exchange's time. A cancel during the pause ends the
    // loop. On success the lower driver stays open and disposeOfConnect closes it later; when no
    // attempt succeeds it is closed here.
    for (int attempt = 0; attempt < retry; ++attempt) {
        ::NCCContext *ctx = nullptr;
        s = NCCOpen(&ctx, tmlx, fPrinter_->fTarget()->deviceID, 1);
        if (s == kStatusOK && ctx) {
            fNCCContext_ = ctx;
            return true;
        }
        log::err("NCCOpen", s);
        if (cancel::sleepMs(1000) != kStatusOK) break;
    }
    CloseLowerDriver(tmlx);
    return false;
}

void connectPrinter::disposeOfConnect() {
    if (!fNCCContext_) return;
    // The lower context is read out first because the NCC context must not be used after NCCClose.
    // With the pointer set to null at the end, a repeated call does nothing.
    void *lower = fNCCContext_->lowerContext;
    NCCClose(fNCCContext_, 1);
    if (lower) CloseLowerDriver(lower);
    fNCCContext_ = nullptr;
}

// ---- posting ----

connectPrinter::Endpoint connectPrinter::nccEndpoint(bool occupancy) const {
    // Setup mode uses the station page for all its NCC packets, close-only mode just for
    // occupancy. The remaining cases go to the WLAN setting page.
    if (mode_ == kCLSModeSetupNetwork || (occupancy && mode_ == kCLSModeCloseOnly)) return Endpoint::kStation;
    return Endpoint::kWLANSetting;
}

// Sends one packet and returns at once; the answer arrives in receiveData. There is no return
// value: callers learn that nothing was sent from expired_, or during a release from the unchanged
// length of steps_.
void connectPrinter::post(Endpoint endpoint, Bytes packet, std::string step) {
    const char *path = endpoint == Endpoint::kStation       ? "/setup/NCC/StationMode.cgi"
                       : endpoint == Endpoint::kWLANSetting ? "/setup/NCC/WLANSettingMode.cgi"
                                                            : "/setup/CLSC.cgi";
    std::string url = "https://" + fstrIPAddress_;
    if (port_ != 443) url += ":" + std::to_string(port_);
    url += path;
    // Every request within what is left of the exchange's time; a release
    // step within the release budget instead.
    using namespace std::chrono;
    // A default time point means that no caller has started the clock yet; without this the
    // deadline would lie in the past.
    if (deadline_ == steady_clock::time_point{}) startClock();
    auto now = steady_clock::now();
    auto end = releasing_ ? releaseEnd_ : deadline_;
    auto left = duration_cast<milliseconds>(end - now);
    // Nothing is sent here, so no callback will follow. expired_ makes the caller begin the
    // release; during a release, nextReleaseStep sees that no step was added and reports.
    if (left.count() <= 0) {
        log::msg("no time left for the request");
        if (!releasing_) expired_ = true;
        return;
    }
    log::str("post", step);
    // Recorded just for requests that go out, so the last entry names the step to blame when an
    // answer fails.
    steps_.push_back(std::move(step));
    // The pin is made once and shared by the later requests of this object. `settings` is a copy,
    // so the shortened time limits below do not stick: with 3 s left, a 10 s request limit becomes
    // 3 s for this request alone.
    if (!requestSettings_.pin) requestSettings_.pin = std::make_shared<PublicKeyPin>();
    URLConnection::Settings settings = requestSettings_;
    settings.session = session_;
    settings.releaseStep = releasing_;
    settings.requestTimeout = std::min(settings.requestTimeout, left);
    settings.connectTimeout = std::min(settings.connectTimeout, left);
    // The request being answered stays alive until its callback has returned.
    auto previous = std::move(fURLConnection_);
    fURLConnection_ = URLConnection::initWithURL(url, urlDelegate_, std::move(packet), settings);
    // The old connection loses its delegate, so that a late callback from it is not taken for the
    // answer to the new request.
    if (previous) previous->setDelegate({});
}

int32_t connectPrinter::postNCCOccupancy(uint16_t code) {
    bool start = code == kNCCCmdStartOccupancy;
    // An occupancy packet goes out just when it changes the recorded state. A start while
    // occupied, or an end while not occupied, closes the context and returns an error, which leads
    // receiveData to endStep.
    if (!fNCCContext_ || bool(fNCCContext_->isOccupied) == start) {
        log::msg("occupancy not posted");
        disposeOfConnect();
        return kStatusParamErr;
    }
    // Noted before sending, so that a release begun while this request is open does not send the
    // end again.
    if (!start) sentEndOccupancy_ = true;
    post(nccEndpoint(true), nccPacket(code, {0, 0, 0, 1}), start ? "start occupancy" : "end occupancy");
    return kStatusOK;
}

int32_t connectPrinter::postNCCJobStart() {
    // Without a context, or with a job already running, the exchange turns to the end of occupancy
    // instead of starting a second job.
    if (!fNCCContext_ || fNCCContext_->isJobStarted) return postNCCOccupancy(kNCCCmdEndOccupancy);
    post(nccEndpoint(false), nccPacket(kNCCCmdJobStart, {0x00, 0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}),
         "job start");
    return kStatusOK;
}

int32_t connectPrinter::postNCCJobEnd() {
    // With no job to end, the chain skips to the step that would follow the job end's answer.
    if (!fNCCContext_ || !fNCCContext_->isJobStarted) return postNCCOccupancy(kNCCCmdEndOccupancy);
    sentJobEnd_ = true;
    post(nccEndpoint(false), nccPacket(kNCCCmdJobEnd, {}), "job end");
    return kStatusOK;
}

int32_t connectPrinter::postNCCDataOfCommandCode(uint16_t code) {
    post(nccEndpoint(false), nccPacket(code, {}), code == kNCCCmdAPSearchReq ? "AP search" : "AP search result");
    return kStatusOK;
}

int32_t connectPrinter::postGetNetworkInfo(uint16_t infoType) {
    // The answer's command code is the same for each information type, so the type asked for is
    // kept here; responseGetNetworkInfoResult and receiveData choose by it.
    infoType_ = infoType;
    post(nccEndpoint(false), nccPacket(kNCCCmdGetNetworkInfo, {uint8_t(infoType >> 8), uint8_t(infoType), 0, 0}),
         "get information " + std::to_string(infoType));
    return kStatusOK;
}

int32_t connectPrinter::postSetNetworkInfo(uint16_t infoType) {
    if (!fNCCContext_ || !fNCCContext_->cmdBuffer) return kStatusParamErr;
    // The document is built straight in the context's command buffer, four bytes in, where
    // MakeReqPkt later puts the packet header. Clearing the buffer first removes what an earlier
    // packet left. `size` is the room on entry and the document's length afterwards.
    uint8_t *work = fNCCContext_->cmdBuffer;
    std::memset(work, 0, kNCCBufferSize);
    char *doc = reinterpret_cast<char *>(work + 4);
    uint64_t size = kNCCBufferSize - 4;
    int64_t w;
    if (infoType == kNCCInfoCurrentBasic)
        w = SetCurrentBasicParamToTagDoc(doc, &size, &fNewParam_, kNCCParamSize);
    else if (infoType == kNCCInfoCurrentTest)
        w = SetCurrentTestParamToTagDoc(doc, &size, &fNewParam_, kNCCParamSize);
    else if (infoType == kInfoWirelessAP)
        // The section the settings were prepared in: direct connection from
        // 0x200 on, else the access point.
        w = SetCurrentWirelessDataParamToTagDoc(
            doc, &size, version_ >= 0x200 ? &fNewParam_.dataWIRELESSWFD : &fNewParam_.dataWIRELESSAP,
            sizeof(nccDataWIRELESS), fNewParam_.dataMISC.bSecure);
    else
        w = kStatusParamErr;
    if (w != 0) {
        log::err("postSetNetworkInfo", int32_t(w));
        return int32_t(w);
    }
    uint32_t packetSize = kNCCBufferSize;
    qxStatus s = MakeReqPkt(work, kNCCCmdSetNetworkInfo, uint32_t(size), &packetSize);
    if (s != kStatusOK) return s;
    // The document can hold the network key, so it is masked before it reaches the log.
    log::str("set document", log::maskDocument(std::string_view(doc, size)));
    post(nccEndpoint(false), Bytes(work, work + packetSize), "set information " + std::to_string(infoType));
    return kStatusOK;
}

void connectPrinter::postGetVersionInfo() {
    // A control packet is a code, a payload length and the payload, in 16-bit units. This one has
    // no payload: 10 00 00 00.
    Bytes packet;
    put16(packet, kCtrlVersion);
    put16(packet, 0);
    post(Endpoint::kControl, std::move(packet), "version");
}

void connectPrinter::postCompleteSetting(uint16_t data1, uint16_t data2) {
    // The values (1, 1) give 10 01 00 04 00 01 00 01: the code, a payload length of 4, then the
    // two values.
    Bytes packet;
    put16(packet, kCtrlCompleteSetting);
    put16(packet, 4);
    put16(packet, data1);
    put16(packet, data2);
    char step[48];
    std::snprintf(step, sizeof step, "complete setting (%u, 0x%X)", data1, data2);
    post(Endpoint::kControl, std::move(packet), step);
}

// ---- answers ----

int32_t connectPrinter::responseNCCOccupancy(const Bytes &answer, uint16_t code) {
    // The second 16-bit value must be 1, and bytes 4 to 7 form a 32-bit result, high byte first. A
    // result of 1 is agreement; a different one is returned as kStatusAlreadyUsed.
    if (answer.size() != kNCCOccupancyRespSize || be16(answer.data() + 2) != 1) return kStatusOccupancyRespErr;
    uint32_t result = uint32_t(be16(answer.data() + 4)) << 16 | be16(answer.data() + 6);
    if (result != 1) return kStatusAlreadyUsed;
    // A start sets the flag and an end clears it. postNCCOccupancy and nextReleaseStep rely on it
    // to know whether the printer is still held.
    if (fNCCContext_) fNCCContext_->isOccupied = code == kNCCCmdStartOccupancy;
    return kStatusOK;
}

int32_t connectPrinter::responseNCCJobStart(const Bytes &answer) {
    // CommandStatus is given a writable buffer, so it works on a copy and the caller's answer
    // stays unchanged.
    Bytes copy = answer;
    qxStatus s = CommandStatus(copy.data(), uint32_t(copy.size()), kNCCCmdJobStart, nullptr);
    // From here on a release owes the printer a job end. The flag is set after a good answer, not
    // when the request goes out.
    if (s == kStatusOK && fNCCContext_) fNCCContext_->isJobStarted = 1;
    return s;
}

int32_t connectPrinter::responseNCCJobEnd(const Bytes &answer) {
    Bytes copy = answer;
    qxStatus s = CommandStatus(copy.data(), uint32_t(copy.size()), kNCCCmdJobEnd, nullptr);
    if (s == kStatusOK && fNCCContext_) fNCCContext_->isJobStarted = 0;
    return s;
}

int32_t connectPrinter::responseNCCDataOfCommandCode(uint16_t code, const Bytes &answer) {
    // At most 24 bytes are passed on, since just the status is wanted from these answers; a
    // shorter answer goes in at its own length.
    Bytes copy(answer.begin(), answer.begin() + long(std::min<size_t>(answer.size(), 24)));
    return CommandStatus(copy.data(), uint32_t(copy.size()), code, nullptr);
}

int32_t connectPrinter::responseAPSearchResult(const Bytes &answer) {
    Bytes work(answer.begin(), answer.begin() + long(std::min<size_t>(answer.size(), kNCCBufferSize)));
    uint32_t dataSize = 0;
    qxStatus s = CommandStatus(work.data(), uint32_t(work.size()), kNCCCmdAPSearchResp, &dataSize);
    if (s != kStatusOK) return s;
    std::vector<APSearchEntry> list(kAPSearchMaxEntries);
    // `count` is the room on entry and the number of parsed entries on return.
    // remakeAPSearchResult can change it again, so the loop below also stops at the size of the
    // list.
    uint64_t count = kAPSearchMaxEntries;
    if (GetAPSearchFromTagDoc(reinterpret_cast<const char *>(work.data() + kNCCRespHeaderSize), dataSize,
                              list.data(), &count) != 0)
        return kStatusBadData;
    cableless::autoSettingOps().remakeAPSearchResult(list.data(), &count);
    fAccessPoints_.clear();
    for (uint64_t i = 0; i < count && i < kAPSearchMaxEntries; ++i) {
        auto ap = AP::initWithParam(list[i]);
        // One entry that gives no AP fails the whole answer; isAutoAPSetting is then not reached
        // with the partly filled list.
        if (!ap) return kStatusBadData;
        fAccessPoints_.push_back(std::move(ap));
    }
    return kStatusOK;
}

int32_t connectPrinter::responseGetNetworkInfoResult(const Bytes &answer) {
    Bytes work(answer.begin(), answer.begin() + long(std::min<size_t>(answer.size(), kNCCBufferSize)));
    uint32_t dataSize = 0;
    qxStatus s = CommandStatus(work.data(), uint32_t(work.size()), kNCCCmdGetNetworkInfo, &dataSize);
    if (s != kStatusOK) return s;
    const char *doc = reinterpret_cast<const char *>(work.data() + kNCCRespHeaderSize);
    int64_t m;
    // infoType_, set when the request was posted, selects the record to fill. Types other than the
    // two named here are read as the current settings.
    if (infoType_ == kNCCInfoBasicStatus)
        m = GetBasicStatusFromTagDoc(doc, dataSize, fPrinter_->nccStatus());
    else if (infoType_ == kNCCInfoAvailBasic)
        m = GetAvailBasicParamFromTagDoc(doc, dataSize, fPrinter_->nccRange(), kNCCRangeSize);
    else
        m = GetCurrentBasicParamFromTagDoc(doc, dataSize, fPrinter_->nccParam(), kNCCParamSize);
    return m == 0 ? kStatusOK : kStatusBadData;
}

uint16_t connectPrinter::responseGetVersionInfo(const Bytes &answer) {
    // A short or malformed answer gives version 0, which the comparisons in this class treat as
    // older than any real version. The payload length must be 2.
    if (answer.size() < 6 || be16(answer.data() + 2) != 2) return 0;
    return be16(answer.data() + 4);
}

int32_t connectPrinter::responseCompleteSetting(const Bytes &answer) {
    // The values are just logged; the answer does not change whether the exchange counts as a
    // success.
    if (answer.size() >= 6) log::num("complete setting answer", be16(answer.data() + 4));
    return kStatusOK;
}

// ---- settings ----

bool connectPrinter::isAutoAPSetting(APRec *rec) {
    log::Scope scope("isAutoAPSetting:");
    if (!rec) return false;
    std::memset(rec, 0, sizeof *rec);
    auto ops = cableless::autoSettingOps();
    char ssid[256] = {};
    if (fstrSSID_) copyText(ssid, sizeof ssid, fstrSSID_->c_str(), fstrSSID_->size());
    // The size counts the terminator, as in a packed SSID list: "home" gives 5. Without an SSID
    // the list holds one empty string.
    uint32_t size = uint32_t(std::strlen(ssid) + 1);
    uint32_t found = 0;
    bool wpa = false;
    uint64_t index = ops.indexFindSSIDAtNIC(fAccessPoints_, 1, ssid, size, &found, &wpa);
    // The match by name stands when one SSID was found, or two with WPA support reported. With two
    // found and no WPA support, or none found, the automatic choice replaces the index.
    if (!(found == 1 || (found == 2 && wpa))) index = ops.indexAPAutoSetting(fAccessPoints_);
    // Comparing the low 32 bits catches both a 64-bit and a 32-bit "no index" value; the second
    // test catches an index past the list.
    if (uint32_t(index) == UINT32_MAX || index >= fAccessPoints_.size()) {
        log::msg("no access point for the user's network");
        return false;
    }
    fAccessPoints_[index]->getParam(&rec->apData);
    const APSearchEntry &ap = rec->apData;
    // An open network needs no key, so its access-point data are enough. For a protected one the
    // key lookup fills the rest of `rec`, and its result decides.
    if (ap.bWEPOn || ap.bWPAOn || ap.bWPA2On || ap.bMixOn) {
        bool autoSetting = false;
        return ops.isAutoDetectKeychainSetting(rec, fPrinter_.get(), fstrPassword_, nullptr, &autoSetting);
    }
    return true;
}

bool connectPrinter::makeAPSettingData(const APRec *rec) {
    log::Scope scope("makeAPSettingData:");
    if (!rec) return false;
    const APSearchEntry &ap = rec->apData;
    // The access point is translated into the infrastructure section of fNewParam_, which
    // postSetNetworkInfo then writes out. Most values are paired with a bit in lEnable or lEnable2
    // that marks the field as set, so a newly added field needs its bit as well.
    nccDataWIRELESS &w = fNewParam_.dataWIRELESS;
    std::memset(&w, 0, sizeof w);
    w.lEnable |= kIF_IFEnable;
    std::strcpy(w.szID, "wireless0");
    w.bIFEnable = 1;
    nccData80211 &d = w.data80211;
    d.lEnable |= k80211_SSID;
    copyText(d.szSSID, sizeof d.szSSID, ap.szSSID, 64);
    d.lEnable2 |= k80211b_BSSID;
    // All ones is the broadcast address: the network is named by its SSID and not tied to the
    // BSSID of one access point.
    std::memset(d.BSSID, 0xFF, sizeof d.BSSID);
    d.lEnable |= k80211_WEPOn;
    d.bWEPOn = ap.bWEPOn;
    if (d.bWEPOn) {
        d.lEnable |= k80211_WEPID;
        d.lWEPID = rec->lWEPID;
        char *keys[] = {d.szWEP1, d.szWEP2, d.szWEP3, d.szWEP4};
        const int64_t bits[] = {k80211_WEP1, k80211_WEP2, k80211_WEP3, k80211_WEP4};
        // Key numbers start at 1: lWEPID 2 fills szWEP2 and sets k80211_WEP2. A number outside 1
        // to 4 would index past the two arrays, so no key is written for it.
        if (rec->lWEPID >= 1 && rec->lWEPID <= 4) {
            d.lEnable |= bits[rec->lWEPID - 1];
            copyText(keys[rec->lWEPID - 1], 32, rec->szWEPKey, sizeof rec->szWEPKey);
        }
        d.lEnable |= k80211_WEPLength;
        d.lWEPLength = rec->lWEPLength;
        d.lEnable |= k80211_Auth;
        d.lAuth = rec->lAuth;
        d.lEnable |= k80211_WEPFormat;
        d.lWEPFormat = rec->lWEPFormat;
    }
    d.lEnable |= k80211_WPAOn;
    d.bWPAOn = ap.bWPAOn;
    d.lEnable2 |= k80211b_WPA2On;
    d.bWPA2On = ap.bWPA2On;
    if (ap.bMixOn) {
        d.lEnable2 |= k80211b_MixOn;
        d.bMixOn = ap.bMixOn;
    }
    if (ap.bWPAOn || ap.bWPA2On || ap.bMixOn) {
        if (ap.lWPAMode == 1) {
            d.lEnable |= k80211_WPA_PSK;
            // The whole field is copied, not just the text, so szWPAPSK must be at least as large
            // as szWPA_PSK.
            std::memcpy(d.szWPA_PSK, rec->szWPAPSK, sizeof d.szWPA_PSK);
        }
        if (!ap.bMixOn) {
            // Outside mixed mode one cipher is sent, the one stored in `rec`. When both WPA and
            // WPA2 are on, the WPA bit is the one set.
            if (ap.bWPAOn)
                d.lEnable |= k80211_WPA_Encrypt;
            else if (ap.bWPA2On)
                d.lEnable2 |= k80211b_WPA2_Encrypt;
            setWPAEncrypt(&d, rec->lWPAEncrypt);
        } else {
            // In mixed mode the WPA and WPA2 ciphers are taken from the access point's own lists
            // instead of `rec`. The section was zeroed above, so a list that names no cipher
            // leaves 0.
            d.lEnable |= k80211_WPAMode;
            d.lWPAMode = ap.lWPAMode;
            d.lEnable2 |= k80211b_MixMode_Encrypt;
            d.lMixMode_Encrypt = ap.lMixMode_Encrypt;
            d.lEnable |= k80211_WPA_Encrypt;
            d.lWPA_Encrypt = cipherOfList(ap.WPA_Encrypt, d.lWPA_Encrypt);
            d.lEnable2 |= k80211b_WPA2_Encrypt;
            d.lWPA2_Encrypt = int8_t(cipherOfList(ap.WPA2_Encrypt, d.lWPA2_Encrypt));
        }
    }
    w.dataIP.lEnable |= kIP_IPMode;
    w.dataIP.lIPMode = 1;
    if (version_ >= 0x111) fNewParam_.dataMISC.bSecure = 1;
    return true;
}

void connectPrinter::makeWiFiSettingsInfo() {
    log::Scope scope("makeWiFiSettingsInfo");
    const nccParam &p = *fPrinter_->nccParam();
    const nccRange &r = *fPrinter_->nccRange();
    if (mode_ == kCLSModeGetMAC) {
        // In this mode the dictionary holds a single entry, the hardware address of the
        // infrastructure section; the other five entries are left out.
        wifiSettingsInfo_ = WiFiSettings{{CLSWiFiBSSID, std::string(p.dataWIRELESS.dataIP.szHWAddr)}};
        return;
    }
    // A section counts as active when it has the expected mode and its interface is enabled. For
    // `direct`, 1 stands for the access-point section and 2 for the WFD section; the first wins
    // when both are active.
    uint64_t infra = p.dataWIRELESS.data80211.lWLMode == kWLMode_infra && p.dataWIRELESS.bIFEnable ? 1 : 0;
    uint64_t direct = 0;
    if (p.dataWIRELESSAP.data80211.lWLMode == kWLMode_ap && p.dataWIRELESSAP.bIFEnable)
        direct = 1;
    else if (p.dataWIRELESSWFD.data80211.lWLMode == kWLMode_wfd && p.dataWIRELESSWFD.bIFEnable)
        direct = 2;
    // From version 0x200 on the WFD section is used, before it the access-point section: 0x1FF
    // still takes the latter. postSetNetworkInfo and makeSetupWiFiSettingsData split at the same
    // version and must stay in step, or settings would be prepared in one section and sent from
    // the other.
    bool wfd = version_ >= 0x200;
    const nccDataWIRELESS &section = wfd ? p.dataWIRELESSWFD : p.dataWIRELESSAP;
    const nccRangeWIRELESS &range = wfd ? r.rangeWIRELESSWFD : r.rangeWIRELESSAP;
    uint64_t encrypt = rangeListed(range.range80211.WPA2On) && section.data80211.bWPA2On ? 1 : 0;
    // These values also serve as the old state that completeSettingData compares the requested
    // settings with. The strnlen limits keep a field without a terminator from being read past its
    // end.
    wifiSettingsInfo_ = WiFiSettings{
        {CLSWiFiInfraKey, infra},
        {CLSWiFiDirectKey, direct},
        {CLSWiFiEncryptKey, encrypt},
        {CLSWiFiSSIDKey, std::string(section.data80211.szSSID, strnlen(section.data80211.szSSID, 68))},
        {CLSWiFiPassKeyKey, std::string(section.data80211.szWPA_PSK, strnlen(section.data80211.szWPA_PSK, 68))},
        {CLSWiFiBSSID, std::string(section.dataIP.szHWAddr, strnlen(section.dataIP.szHWAddr, 32))},
    };
}

bool connectPrinter::makeSetupWiFiSettingsData(const nccParam *param, const nccRange *range) {
    log::Scope scope("makeSetupWiFiSettingsData:rangeData:");
    if (!param || !range || !setupWifiSettings_) return false;
    std::memset(&fNewParam_, 0, sizeof fNewParam_);
    // The printer's current settings are the starting point, so what the host does not ask to
    // change keeps its value. `cur` refers into this copy and `next` into fNewParam_.
    nccParam current = *param;
    bool wfd = version_ >= 0x200;
    nccDataWIRELESS &cur = wfd ? current.dataWIRELESSWFD : current.dataWIRELESSAP;
    const nccRangeWIRELESS &sectionRange = wfd ? range->rangeWIRELESSWFD : range->rangeWIRELESSAP;
    // These three are set in the baseline before it is copied to fNewParam_. Both sides then hold
    // the same values, so they do not count as a change by themselves.
    cur.bIFEnable = 1;
    cur.dataIP.lIPMode = 1;
    cur.data80211.lWPAMode = 1;
    fNewParam_ = current;
    nccDataWIRELESS &next = wfd ? fNewParam_.dataWIRELESSWFD : fNewParam_.dataWIRELESSAP;
    // WPA2 is touched just when the host gave a value and the printer lists the setting; otherwise
    // the current value stays.
    if (auto encrypt = number(setupWifiSettings_, CLSWiFiEncryptKey);
        encrypt && rangeListed(sectionRange.range80211.WPA2On))
        next.data80211.bWPA2On = *encrypt == 1 ? 1 : 0;
    // At most 67 characters are taken, and copyText cuts further if the field is smaller. Without
    // a key in the request the current one stays.
    if (auto key = text(setupWifiSettings_, CLSWiFiPassKeyKey))
        copyText(next.data80211.szWPA_PSK, sizeof next.data80211.szWPA_PSK, key->c_str(), 67);
    uint8_t changed = 0;
    // The two sections are compared, and `changed` stays 0 when they do not differ. receiveData
    // then skips the write and goes to the job end, still as a success.
    SetNCCDataWIRELESSEnable(&cur, &next, 0, 0, 1, nullptr, nullptr, 0, &changed);
    return changed != 0;
}

// ---- the answer handler ----

void connectPrinter::receiveData(const std::optional<Bytes> &data, const std::optional<URLError> &error) {
    log::Scope scope("receiveData:didFailWithError:");
    auto keep = shared_from_this();  // the delegate may release the exchange
    // Once the result has been reported, late answers are dropped.
    if (reported_) return;
    // 0 stands for no HTTP status. The first status other than 200 is kept and later ones do not
    // replace it.
    long http = fURLConnection_ ? fURLConnection_->httpStatus() : 0;
    if (http != 0 && http != 200 && httpStatus_ == 0) httpStatus_ = http;
    if (releasing_) {
        // Whatever the answer, the next release step follows.
        if (data && data->size() >= kNCCRespHeaderSize && be16(data->data() + 12) == kNCCCmdJobEnd)
            responseNCCJobEnd(*data);
        else if (data && data->size() == kNCCOccupancyRespSize && be16(data->data()) == kNCCCmdEndOccupancy)
            responseNCCOccupancy(*data, kNCCCmdEndOccupancy);
        nextReleaseStep();
        return;
    }
    // `status` carries a failure of this answer or of posting the next request; `finish` asks for
    // the end without one. When neither is set at the bottom, a new request is under way and the
    // handler just returns.
    int32_t status = kStatusOK;
    bool finish = false;
    if (error || !data) {
        if (error && !lastError_) lastError_ = error;  // the first one tells why
        if (error && error->code == kURLErrorCanceled) {
            beginRelease(kStatusCanceled);
            return;
        }
        if (error && error->code == kURLErrorTimedOut) {
            // Stalled: the exchange is given up, and what it holds released.
            beginRelease(kStatusTimeout);
            return;
        }
        // Other errors take the ordinary end: endStep still tries complete setting, unless that
        // was the request that failed, in which case it reports.
        finish = true;
    } else if (mode_ == kCLSModeCancel) {
        fbSetupSucceed_ = !data->empty();  // any answer to the cancel
        finish = true;
    } else if (data->size() >= kNCCRespHeaderSize) {
        const Bytes &answer = *data;
        // The answer's size tells its form. NCC answers have a full header with the command code
        // at offset 12; occupancy and control answers are shorter and carry their code at offset
        // 0, so they fall to the next branch.
        switch (be16(answer.data() + 12)) {
        case kNCCCmdJobStart:
            status = responseNCCJobStart(answer);
            // The mode decides what follows job start: setup looks for an access point, while the
            // other modes first read the printer's current settings.
            if (status == kStatusOK)
                status = mode_ == kCLSModeSetupNetwork ? postNCCDataOfCommandCode(kNCCCmdAPSearchReq)
                                                       : postGetNetworkInfo(kNCCInfoCurrentBasic);
            break;
        case kNCCCmdJobEnd:
            status = responseNCCJobEnd(answer);
            if (status == kStatusOK) status = postNCCOccupancy(kNCCCmdEndOccupancy);
            break;
        case kNCCCmdAPSearchReq:
            status = responseNCCDataOfCommandCode(kNCCCmdAPSearchReq, answer);
            // The first answer just acknowledges the search; the list of access points comes with
            // a second command.
            if (status == kStatusOK) status = postNCCDataOfCommandCode(kNCCCmdAPSearchResp);
            break;
        case kNCCCmdAPSearchResp: {
            status = responseAPSearchResult(answer);
            if (status != kStatusOK) break;
            APRec rec{};
            if (isAutoAPSetting(&rec)) {
                makeAPSettingData(&rec);
                status = postSetNetworkInfo(kNCCInfoCurrentBasic);
            } else {
                status = kStatusNoAutoAPSetting;
            }
            break;
        }
        case kNCCCmdGetNetworkInfo:
            status = responseGetNetworkInfoResult(answer);
            if (status != kStatusOK) break;
            if (infoType_ == kNCCInfoCurrentBasic) {
                // Two reads follow each other, current settings and then available ranges.
                // makeWiFiSettingsInfo needs both, so it runs after the second.
                status = postGetNetworkInfo(kNCCInfoAvailBasic);
            } else if (infoType_ == kNCCInfoAvailBasic) {
                makeWiFiSettingsInfo();
                if (mode_ == kCLSModeGetWiFi || mode_ == kCLSModeGetMAC) {
                    // The settings are already in hand, so success is set before the job end;
                    // trouble in handing the printer back does not undo it.
                    fbSetupSucceed_ = true;
                    status = postNCCJobEnd();
                } else if (mode_ == kCLSModeSetWiFi) {
                    if (makeSetupWiFiSettingsData(fPrinter_->nccParam(), fPrinter_->nccRange())) {
                        status = postSetNetworkInfo(kInfoWirelessAP);
                    } else {
                        // The printer already has the requested settings. This counts as success,
                        // but fbSetNetworkSetting_ stays false because nothing was written.
                        fbSetupSucceed_ = true;
                        status = postNCCJobEnd();
                    }
                } else {
                    finish = true;  // nothing follows in this mode
                }
            } else {
                finish = true;
            }
            break;
        case kNCCCmdSetNetworkInfo:
            status = responseNCCDataOfCommandCode(kNCCCmdSetNetworkInfo, answer);
            if (status == kStatusOK) {
                // The second flag records a real write and makes completeSettingData send 2
                // instead of 0 as its first value.
                fbSetupSucceed_ = fbSetNetworkSetting_ = true;
                status = postNCCJobEnd();
            }
            break;
        default: finish = true; break;
        }
    } else if (data->size() >= 2) {
        const Bytes &answer = *data;
        switch (be16(answer.data())) {
        case kNCCCmdStartOccupancy:
            status = responseNCCOccupancy(answer, kNCCCmdStartOccupancy);
            // Close-only mode starts no job. Whatever the answer, endStep follows with complete
            // setting (0, 0).
            if (mode_ == kCLSModeCloseOnly)
                finish = true;
            else if (status == kStatusOK)
                status = postNCCJobStart();
            break;
        case kNCCCmdEndOccupancy:
            status = responseNCCOccupancy(answer, kNCCCmdEndOccupancy);
            if (mode_ == kCLSModeGetWiFi || mode_ == kCLSModeGetMAC) {
                // The exchange ends here with its one report, even when
                // the printer refused the end of occupancy.
                if (status != kStatusOK) log::err("end occupancy", status);
                // The two reading modes report here without sending complete setting; the other
                // modes set `finish` and pass through endStep.
                disposeOfConnect();
                report();
                return;
            }
            finish = true;
            break;
        case kCtrlVersion:
            version_ = responseGetVersionInfo(answer);
            log::num("versionInfo", version_);
            // Version 0x10F without isInfra switches to close-only, 0x110 does not. This must come
            // before NCCParameterToPrinter, which reads the mode for its SSID check and for the
            // choice of page.
            if (version_ < 0x110 && !fIsInfra_) mode_ = kCLSModeCloseOnly;
            if (!NCCParameterToPrinter()) status = kStatusParamErr;
            break;
        case kCtrlCompleteSetting:
            responseCompleteSetting(answer);
            finish = true;
            break;
        default: finish = true; break;
        }
    } else {
        finish = true;
    }
    // The first failure is kept, because later ones are often just its consequences.
    if (status != kStatusOK && failure_ == kStatusOK) failure_ = status;
    // This decides just whether the failed step gets a name; whether the exchange ends depends on
    // `status`, `finish` and expired_.
    bool failed = status != kStatusOK || error || !data || (finish && data->size() < 2) || (http && http != 200);
    if (failed && failedStep_.empty() && !steps_.empty()) failedStep_ = steps_.back();
    // The posting methods return kStatusOK even when post sent nothing. Without this test no
    // callback would follow and the host would not get a report.
    if (expired_) {
        // The next request had no time left.
        beginRelease(kStatusTimeout);
        return;
    }
    if (status != kStatusOK || finish) endStep();
}

// ---- release after a cancel or past the deadline ----

void connectPrinter::beginRelease(int32_t status) {
    log::Scope scope("release");
    if (releasing_ || reported_) return;
    if (failedStep_.empty() && !steps_.empty()) failedStep_ = steps_.back();
    // Unlike in receiveData, an earlier failure is overwritten: the cancel or time-out is what
    // ended the exchange. From here post measures against releaseEnd_, since the deadline may
    // already have passed.
    failure_ = status;
    releasing_ = true;
    releaseEnd_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(cancel::kReleaseBudgetMs);
    nextReleaseStep();
}

// Job end, end of occupancy, complete setting: each that the printer is
// still owed, one after the other, until the release budget is spent.
void connectPrinter::nextReleaseStep() {
    // The step count shows whether one of the branches below really sent a request.
    size_t before = steps_.size();
    if (std::chrono::steady_clock::now() < releaseEnd_) {
        // One step is chosen per call, and the answer or error of that step calls this again. The
        // sent flags are needed beside the state flags: an unanswered job end leaves isJobStarted
        // set and would otherwise be posted again and again.
        if (fNCCContext_ && fNCCContext_->isJobStarted && !sentJobEnd_) {
            sentJobEnd_ = true;
            post(nccEndpoint(false), nccPacket(kNCCCmdJobEnd, {}), "job end");
        } else if (fNCCContext_ && fNCCContext_->isOccupied && !sentEndOccupancy_) {
            sentEndOccupancy_ = true;
            post(nccEndpoint(true), nccPacket(kNCCCmdEndOccupancy, {0, 0, 0, 1}), "end occupancy");
        } else if (!fbThrowCompleteSetting_) {
            uint16_t data1, data2;
            completeSettingData(data1, data2);
            disposeOfConnect();
            fbThrowCompleteSetting_ = true;
            postCompleteSetting(data1, data2);
        }
    }
    if (steps_.size() > before) return;  // a request is under way
    // Either the budget is spent or the printer is owed nothing more, so the exchange ends here.
    disposeOfConnect();
    report();
}

void connectPrinter::endStep() {
    log::Scope scope("endStep");
    if (reported_) return;
    // endStep normally runs twice: the first call sends complete setting, and the second, after
    // its answer or failure, reports.
    if (fbThrowCompleteSetting_) {
        report();
        return;
    }
    uint16_t data1, data2;
    completeSettingData(data1, data2);
    // Complete setting goes through post and does not use the NCC context, so the context is
    // closed before this last request.
    disposeOfConnect();
    fbThrowCompleteSetting_ = true;
    postCompleteSetting(data1, data2);
    if (expired_) {
        fbThrowCompleteSetting_ = false;  // not sent: the release sends it
        beginRelease(kStatusTimeout);
    }
}

void connectPrinter::completeSettingData(uint16_t &data1, uint16_t &data2) const {
    data1 = data2 = 0;
    if (mode_ == kCLSModeSetupNetwork || mode_ == kCLSModeCloseOnly) {
        // In these modes the pair is just a yes or no: (1, 1) after a success, else (0, 0).
        if (fbSetupSucceed_) data1 = data2 = 1;
    } else if (fbSetupSucceed_) {
        data1 = fbSetNetworkSetting_ ? 2 : 0;
        // 0x8000 stays when neither comparison below finds a mode switched on, as in the reading
        // modes, where no new settings were given.
        data2 = 0x8000;
        auto newInfra = number(setupWifiSettings_, CLSWiFiInfraKey);
        auto newDirect = number(setupWifiSettings_, CLSWiFiDirectKey);
        // Infrastructure switched on wins over a change of direct connection. From infra 0 to 1
        // the value is 1; with infra unchanged and direct going from 1 to 2 it is 4. Direct going
        // from 1 to 0 leaves 0x8000.
        if (newInfra != number(wifiSettingsInfo_, CLSWiFiInfraKey) && newInfra == 1u) {
            data2 = 1;
        } else if (newDirect != number(wifiSettingsInfo_, CLSWiFiDirectKey)) {
            if (newDirect == 1u) data2 = 2;
            if (newDirect == 2u) data2 = 4;
        }
    }
}

void connectPrinter::report() {
    if (reported_) return;
    // Set before the delegate is called, so that a call back into the exchange from there cannot
    // cause a second report.
    reported_ = true;
    session_.reset();  // the exchange is over: its connection closes
    bool ok = fbSetupSucceed_;
    log::num("report, success", ok);
    // The delegate is held weakly. When it is gone the result is dropped, but the session has been
    // released by then.
    auto delegate = delegate_.lock();
    if (!delegate) return;
    // The mode picks the callback, and a callback the host left empty is skipped. Because the
    // version answer can switch the mode to close-only, a host that began in another mode may be
    // told through that mode's callback.
    switch (mode_) {
    case kCLSModeSetupNetwork:
        if (delegate->CompleteNCCParameterToPrinter) delegate->CompleteNCCParameterToPrinter(ok);
        break;
    case kCLSModeCloseOnly:
        // No settings were read in this mode, so the dictionary is left out.
        if (delegate->ComplateGetWiFiSettingFromPrinter) delegate->ComplateGetWiFiSettingFromPrinter(ok, std::nullopt);
        break;
    case kCLSModeSetWiFi:
        if (delegate->ComplateSetupWiFiSettingToPrinter) delegate->ComplateSetupWiFiSettingToPrinter(ok);
        break;
    case kCLSModeGetWiFi:
        if (delegate->ComplateGetWiFiSettingFromPrinter) delegate->ComplateGetWiFiSettingFromPrinter(ok, wifiSettingsInfo_);
        break;
    case kCLSModeCancel:
        if (delegate->CompleteCancelCableLessSetupConnection) delegate->CompleteCancelCableLessSetupConnection(ok);
        break;
    case kCLSModeGetMAC:
        if (delegate->ComplateGetMacAddressFromPrinter) delegate->ComplateGetMacAddressFromPrinter(ok, wifiSettingsInfo_);
        break;
    default: break;
    }
}

}  // namespace qx
