// SPDX-License-Identifier: Apache-2.0
// Simulated printers: the printer model and its state, fault switches, the
// NCC handler interface and the TMLX server over UDP and TCP.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace qxsim {

inline constexpr uint16_t kPort = 8611;

struct Nic {
    bool wireless = false;
    uint8_t mac[6] = {};
    uint32_t ip = 0;          // host order
    uint16_t hwType = 1;      // Ethernet
    uint16_t protocol = 0x0800;
};

// Fault switches; a printer's own switches replace the global ones.
struct Faults {
    double drop = 0;          // share of incoming datagrams ignored
    uint32_t skip = 0;        // the first N datagrams are ignored
    uint32_t delayMs = 0;     // every reply waits this long
    uint32_t split = 0;       // TCP replies go out in segments of this many bytes
    uint32_t splitGapMs = 5;  // pause between segments
    bool closeMidReply = false;
    bool badMagic = false;
    bool badCommand = false;
    bool badLength = false;   // declared payload beyond the bytes sent
    bool busy = false;        // every session start is refused
    bool silent = false;      // nothing is answered
    bool tcpSilent = false;   // TCP connections are accepted and read, never answered
    bool noRead = false;      // TCP: small receive buffer, one byte sent at once, nothing read
    bool oversize = false;    // replies declare a payload of 1 MiB (UDP: pads to 65000 bytes)
    bool noTcp = false;       // no TCP listener: connects are refused
    bool keepSession = false; // a closed stream does not end the session: its holder may use a new one
    int mute = -1;            // requests with this command code (low byte) go unanswered
};

// Parses "drop=0.3,delay=200ms,split=3,close,magic,word,length,busy,skip=3,
// trickle=2000ms,tcp-silent,noread,oversize,no-tcp,keep-session,mute=0x30" (trickle=MS is
// split=1,gap=MS).
bool parseFaults(const std::string &spec, Faults &out, std::string &err);

// Who sent a request.
struct PeerId {
    uint32_t addr = 0;  // host order
    uint16_t port = 0;
    bool tcp = false;
};

struct Stats {
    uint64_t datagrams = 0;     // UDP datagrams received
    uint64_t tcpExchanges = 0;  // TCP requests received
};

struct PrinterState {
    uint32_t address = 0;      // bind address, host order; 0 with bind-any
    std::string netns;         // network namespace to listen in, or empty
    bool ipp = true;           // with --ipp: an IPP printer beside it
    std::string manufacturer = "Vorel";
    std::string model = "QX 1000";
    std::string commandSets = "QXPL,NCCe";
    std::string protocols = "TMLX";
    std::string serial;
    std::vector<Nic> nics;
    std::string version = "QXSIM TMLX 1.0";
    std::optional<Faults> faults;

    // Session.
    bool sessionHeld = false;
    uint32_t ownerAddr = 0;
    std::vector<uint8_t> ownerText;   // the 256-byte owner field
    uint16_t sessionID = 0;
    uint16_t nextSessionID = 1;
    uint32_t sessionCount = 0;
    int sessionConn = -1;             // the TCP connection of the session
    // The printer's time-out in seconds (Get_Timeout, Set_Timeout; 0: none):
    // a session whose holder sends nothing for that long is released.
    uint32_t timeoutValue = 30;
    uint64_t holderSeenMs = 0;        // last request of the session's holder
    uint32_t nextNotifyID = 1;
    std::vector<uint8_t> dataQueue;   // written data, read back by data read

    // Free for the NCC side (settings, capabilities ...).
    std::map<std::string, std::string> extra;
    // The printer's NCC keys of the config (see kNccConfigKeys), a JSON object.
    std::string ncc;

    Stats stats;

    // Set while the printer is in cableless-setup mode: it answers no TMLX
    // until its setup web server hands it a network.
    std::shared_ptr<std::atomic<bool>> inSetupMode;
    bool inSetup() const { return inSetupMode && inSetupMode->load(); }

    std::string deviceID() const;
    bool speaksTMLX2() const;
};

// The printer's NCC side. The default answers every command "Not Supported".
class NccHandler {
public:
    virtual ~NccHandler() = default;
    // The reply payload of a NIC command, or nothing for "Not Supported".
    virtual std::optional<std::vector<uint8_t>> handle(PrinterState &printer, const uint8_t *req,
                                                       size_t len, const PeerId &peer);
    // Data write and read on the session; by default written bytes are read back.
    virtual uint32_t dataWrite(PrinterState &printer, const uint8_t *data, size_t len);
    virtual std::vector<uint8_t> dataRead(PrinterState &printer, size_t max);
    // The printer's session ended (before its owner is cleared).
    virtual void sessionEnded(PrinterState &) {}
    // True for a NIC command the printer never answers (a stall).
    virtual bool unanswered(PrinterState &, const uint8_t *, size_t) { return false; }
};

// Printer i of a default set: addresses from `base` on.
PrinterState defaultPrinter(uint32_t index, uint32_t address);
// Keys of a printer's NCC side, per printer or at the top for every printer.
inline constexpr const char *kNccConfigKeys[] = {"nccFaults", "scanMs", "enableLANDelayMs", "accessPoints",
                                                 "ssid",      "psk",    "status",           "setup",
                                                 "wireless",  "lanSwitch"};
// Printers from a JSON document: {"printers":[{...}], "faults":"..."}.
// `nccDefaults` (may be null) gets the top-level NCC keys as a JSON object.
bool loadConfig(const std::string &path, std::vector<PrinterState> &printers, Faults &faults,
                std::string &err, std::string *nccDefaults = nullptr);

std::string ipText(uint32_t hostOrder);
bool parseIP(const std::string &text, uint32_t &hostOrder);

class Simulator {
public:
    Simulator(std::vector<PrinterState> printers, Faults faults, std::unique_ptr<NccHandler> ncc,
              uint16_t port = kPort, uint32_t seed = 1);
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Opens every printer's sockets. With bindAny printers listen on 0.0.0.0.
    bool listen(bool bindAny, std::string &err);
    // The addresses for the ready line.
    std::vector<std::string> addresses() const;
    // Serves until `stop` is set or a stop signal arrives on `signalFd`.
    void run(std::atomic<bool> &stop, int signalFd = -1, void (*onSignal)(int, Simulator &) = nullptr);
    std::string statsText() const;
    std::vector<PrinterState> &printers() { return printers_; }

    // The printer's answer to the bytes of one datagram, and its answers to
    // the requests that bytes from a stream complete (`stream` keeps the rest
    // for the next call; false when the stream would be dropped). No socket
    // and no fault switch is involved: the request parsers' fuzz targets.
    std::optional<std::vector<uint8_t>> answerDatagram(size_t printer, const uint8_t *data, size_t size,
                                                       const PeerId &peer);
    bool answerStream(size_t printer, std::vector<uint8_t> &stream, const PeerId &peer,
                      std::vector<std::vector<uint8_t>> &answers);

private:
    struct Impl;
    std::vector<PrinterState> printers_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qxsim
