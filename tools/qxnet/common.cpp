// SPDX-License-Identifier: Apache-2.0
#include "cli.h"

#include "discovery/internal.h"

#include <qxnet/discovery.h>
#include <qxnet/constants.h>
#include <qxnet/status.h>
#include <qxnet/tmlx.h>
#include <qxnet/usb.h>
#include <qxnet/util.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace qxcli {

namespace {

std::string hintFor(int32_t status) {
    switch (status) {
    case kStatusAlreadyUsed: return "another computer is configuring the printer; try again when it is done";
    case kStatusTimeout: return "check the address and that the printer is switched on and on this network";
    case kStatusNoTMLX: return "this printer cannot be configured over the network protocol";
    case kStatusExclusiveAccess: return "another program holds the printer's USB interface; close it and try again";
    case kStatusUSBNoAccess:
        return "the udev rule of the qxnet package (70-qxnet.rules) gives the logged-in user access: install it, "
               "then unplug and re-plug the printer";
    case kStatusDeviceNotFound: return "check that the printer is connected";
    case kStatusDisconnected: return "the printer was unplugged or switched off";
    // Where the printer answered a datagram, a failed stream is its side:
    // a refused or unanswered connection.
    case kStatusSocketErr:
        return "the printer refused or did not take the connection: check that the address is a Vorel QX "
               "printer's and that the printer is ready";
    case kStatusReject: return "the printer refused the request; check the values and try again";
    default: return "";
    }
}

}  // namespace

// Builds "error N: meaning (name) while action", with the hint indented on a second line. The
// action and the hint are each left out when empty.
std::string describeFailure(const Failure &f) {
    char head[64];
    std::snprintf(head, sizeof head, "error %d: ", f.status);
    std::string s = head;
    s += qxnet_status_meaning(f.status);
    s += " (" + std::string(qxnet_status_name(f.status)) + ")";
    if (!f.action.empty()) s += " while " + f.action;
    std::string hint = hintFor(f.status);
    if (!hint.empty()) s += "\n  " + hint;
    return s;
}

// Written to the stream as it is serialised: a large document is never
// held a second time as text.
void printJson(const json &j) {
    nlohmann::detail::serializer<json> out(nlohmann::detail::output_adapter<char>(std::cout), ' ',
                                          json::error_handler_t::replace);
    out.dump(j, true, false, 2);
    std::cout << "\n";
}

namespace {

// An array member of the top-level document: its elements at depth 2.
constexpr unsigned kItemIndent = 4;

// Prints a document whose member `key` is the array of `items`, byte for
// byte as printJson prints the whole: the small rest of the document is
// serialised around a placeholder, and the items go in its place.
void printJsonWithItems(json doc, const std::string &key, const std::string &items) {
    // A string with a quote inside is serialised with the quote escaped, so
    // the placeholder's quoted form cannot occur anywhere else.
    static const std::string placeholder = "@items@";
    doc[key] = placeholder;
    const std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace);
    const size_t at = text.find("\"" + placeholder + "\"");
    std::cout.write(text.data(), std::streamsize(at));
    if (items.empty()) {
        std::cout << "[]";
    } else {
        std::cout << "[\n";
        std::cout.write(items.data(), std::streamsize(items.size()));
        std::cout << "\n" << std::string(kItemIndent - 2, ' ') << "]";
    }
    std::cout << text.substr(at + placeholder.size() + 2) << "\n";
}

}  // namespace

void appendJsonItem(std::string &items, const json &element) {
    if (!items.empty()) items += ",\n";
    items.append(kItemIndent, ' ');
    nlohmann::detail::serializer<json> out(nlohmann::detail::output_adapter<char>(items), ' ',
                                          json::error_handler_t::replace);
    out.dump(element, true, false, 2, kItemIndent);
}

json outcomeJson(const Outcome &o) {
    if (o.failure) {
        const Failure &f = *o.failure;
        return {{"error", {{"status", f.status},
                           {"name", qxnet_status_name(f.status)},
                           {"meaning", qxnet_status_meaning(f.status)},
                           {"action", f.action},
                           {"hint", hintFor(f.status)}}}};
    }
    if (o.exit == kExitUsage) return {{"error", {{"usage", o.message}}}};
    if (o.reportsFailure) return o.data;
    if (o.exit != kExitOK) return {{"error", {{o.isProblem ? "problem" : "notFound", o.message}}}};
    if (!o.itemsKey.empty()) {
        json doc = o.data;
        doc[o.itemsKey] = json::parse("[" + o.items + "]");
        return doc;
    }
    return o.data;
}

int emit(const GlobalOptions &g, const Outcome &o) {
    if (g.json && o.exit == kExitOK && !o.failure && !o.itemsKey.empty())
        printJsonWithItems(o.data, o.itemsKey, o.items);
    else if (g.json && o.exit == kExitOK && !o.failure)
        printJson(o.data);  // outcomeJson's answer, without the copy
    else if (g.json)
        printJson(outcomeJson(o));
    for (const auto &w : o.warnings) std::cerr << "qxnet: warning: " << w << "\n";
    if (o.failure)
        std::cerr << "qxnet: " << describeFailure(*o.failure) << "\n";
    else if (o.reportsFailure) {
        if (!g.json) std::cout << o.text;
        std::cerr << "qxnet: " << o.message << "\n";
    } else if (o.exit == kExitUsage)
        std::cerr << "qxnet: " << o.message << "\n";
    else if (o.exit != kExitOK)
        std::cerr << "qxnet: " << (o.isProblem ? "" : "not found: ") << o.message << "\n";
    else if (!g.json)
        std::cout << o.text;
    return o.exit;
}

std::string ipText(uint32_t address) {
    char t[kIPStrSize];
    IPAddressToIPStr(address, t);
    return t;
}

std::string macText(const uint8_t mac[6]) {
    char t[kMACStrSize];
    MACAddressToStr(mac, t, false);
    return t;
}

// Accepts one address or "A-B" with both ends included. No value is returned for bad text, a
// reversed range or more than `limit` addresses.
std::optional<std::vector<uint32_t>> parseHostSpec(const std::string &text, size_t limit) {
    uint32_t from = 0, to = 0;
    size_t dash = text.find('-');
    if (dash == std::string::npos) {
        if (ubInetStringToHost(text.c_str(), &from) != 0) return std::nullopt;
        to = from;
    } else if (ubInetStringToHost(text.substr(0, dash).c_str(), &from) != 0 ||
               ubInetStringToHost(text.substr(dash + 1).c_str(), &to) != 0) {
        return std::nullopt;
    }
    // The difference is one less than the count, hence >=. With limit 256, a range from .0 to .255
    // has difference 255 and passes; one address more gives 256 and is refused. Testing to < from
    // first keeps the unsigned subtraction from wrapping.
    if (to < from || size_t(to - from) >= limit) return std::nullopt;
    std::vector<uint32_t> out;
    for (uint64_t a = from; a <= to; ++a) out.push_back(uint32_t(a));
    return out;
}

// Three forms are told apart by prefix: "usb:SERIAL", "#N" with N from 1 to kTargetMax, and
// otherwise an address. An empty serial, "#" alone and trailing characters such as "#3x" give no
// value.
std::optional<PrinterRef> parsePrinterRef(const std::string &text) {
    PrinterRef r{};
    if (text.starts_with("usb:")) {
        if (text.size() == 4) return std::nullopt;
        r.kind = PrinterRef::UsbSerial;
        r.serial = text.substr(4);
        return r;
    }
    if (text.starts_with("#")) {
        char *end = nullptr;
        unsigned long n = std::strtoul(text.c_str() + 1, &end, 10);
        if (text.size() == 1 || *end || n == 0 || n > kTargetMax) return std::nullopt;
        r.kind = PrinterRef::Index;
        r.index = unsigned(n);
        return r;
    }
    if (ubInetStringToHost(text.c_str(), &r.address) != 0) return std::nullopt;
    r.kind = PrinterRef::Address;
    return r;
}

// Opens a session of the kind that t.type selects, reads the ID and closes the session again. The
// target is changed only on success; on an error it keeps its old contents.
int32_t readDeviceID(targetRec &t) {
    void *lower = nullptr;
    int32_t status;
    if (t.type == kTargetTypeTMLX) {
        TMLXContext *ctx = nullptr;
        status = TMLXInit(&ctx, t.tmlx.nicInfo.ipAddr, kTMLXPort, kCmdSetPrinter, true);
        lower = ctx;
    } else {
        USBContext *ctx = nullptr;
        status = USBInit(&ctx, &t.usb);
        lower = ctx;
    }
    // A failed init returns here, before the terminating calls below, so only sessions that were
    // opened get closed.
    if (status) return status;
    uint8_t id[kDeviceIDSize] = {};
    uint32_t size = sizeof id;
    status = z_getLowerDeviceID(lower, t.type, id, &size);
    // The session is closed before the read status is examined, so a failed read does not leave
    // the printer's connection open.
    if (t.type == kTargetTypeTMLX)
        TMLXTerm(static_cast<TMLXContext *>(lower));
    else
        USBTerm(static_cast<USBContext *>(lower));
    if (status) return status;
    std::memcpy(t.deviceID, id, sizeof id);
    t.disable = 0;
    qx::discovery::fillFromDeviceID(t, id, sizeof id);
    return 0;
}

int32_t resolvePrinter(const PrinterRef &ref, Resolved &out, std::string &notFound) {
    PrinterList list;
    int32_t status;
    switch (ref.kind) {
    case PrinterRef::Address:
        // The device ID is read below, once, so that its failure keeps its status.
        status = MakePrinterListUC(&list.grown, kSearchNetwork, &ref.address, 1, false, false, false, nullptr, nullptr, 1);
        out.label = ipText(ref.address);
        break;
    case PrinterRef::UsbSerial:
        status = MakePrinterList(&list.fixed, kSearchUSB, false, true, true, nullptr, nullptr, 1);
        out.label = "usb:" + ref.serial;
        break;
    default:
        status = MakePrinterList(&list.fixed, kSearchUSB | kSearchNetwork, false, true, true, nullptr, nullptr, 1);
        out.label = "#" + std::to_string(ref.index);
        break;
    }
    if (status == kStatusListFull) status = 0;  // #N within the listed ones
    if (status) return status;
    const targetRec *found = nullptr;
    // Stops at the first match. The type is tested before the tmlx or usb part is read, since only
    // the part belonging to the type is meaningful. An index counts from 1, so "#1" matches i = 0.
    for (uint32_t i = 0; i < list.count() && !found; ++i) {
        const targetRec &t = list.targets()[i];
        if (ref.kind == PrinterRef::Address && t.type == kTargetTypeTMLX && t.tmlx.nicInfo.ipAddr == ref.address)
            found = &t;
        if (ref.kind == PrinterRef::UsbSerial && t.type == kTargetTypeUSB &&
            (ref.serial == t.usb.serialNo || ref.serial == t.serialNumber))
            found = &t;
        if (ref.kind == PrinterRef::Index && i + 1 == ref.index) found = &t;
    }
    if (found) {
        // The target is copied because `found` points into the local list, which ends with this
        // call.
        out.target = std::make_unique<targetRec>(*found);
        if (ref.kind == PrinterRef::Index && found->type == kTargetTypeTMLX) out.label = ipText(found->tmlx.nicInfo.ipAddr);
        // The device ID of an entry the list could not read is read again, for its own status.
        bool unread = ref.kind == PrinterRef::Address || (found->disable && deviceID_strlen(found->deviceID) == 0);
        // A failed reread returns its status although out.target is already set, so a set target
        // alone does not mean success.
        if (unread) status = readDeviceID(*out.target);
    } else {
        notFound = ref.kind == PrinterRef::Address ? "no printer answered at " + out.label
                   : ref.kind == PrinterRef::UsbSerial ? "no USB printer with serial number " + ref.serial
                                                       : "there is no printer " + out.label + " in the list";
    }
    return status;
}

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

namespace {

// Read by worker threads too: a lock-free atomic, which a handler may set.
std::atomic<int> gInterrupted{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onStopSignal(int) {
    int saved = errno;
    if (gInterrupted.exchange(1)) _exit(kExitInterrupted);
    qxnet_cancel_all();
    alarm(2);  // a hang guard: every wait of the library ends well before
    errno = saved;
}

extern "C" void onAlarm(int) { _exit(kExitInterrupted); }

}  // namespace

void installInterruptHandlers() {
    // The flags stay zero, so SA_RESTART is off and a blocking system call that a signal
    // interrupts can return EINTR rather than resume.
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = onStopSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Without this handler SIGALRM would kill the process by its default action, and the caller
    // would not see kExitInterrupted.
    sa.sa_handler = onAlarm;
    sigaction(SIGALRM, &sa, nullptr);
}

bool interrupted() { return gInterrupted.load() != 0; }

int emitInterrupted(const GlobalOptions &g) {
    if (g.json) printJson({{"error", {{"interrupted", true}, {"status", kStatusCanceled}}}});
    std::cerr << "qxnet: interrupted\n";
    return kExitInterrupted;
}

// Reports only the no-access status, with the device node in the action text; every other result,
// other errors included, gives no value.
std::optional<Failure> usbAccessFailure() {
    char node[256];
    int32_t status = qxnet_usb_check_access(kMakerVendorID, 0xFFFF, node, sizeof node);
    if (status != kStatusUSBNoAccess) return std::nullopt;
    return Failure{status, std::string("opening ") + node};
}

struct Progress::Impl {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread thread;
};

// When disabled, no Impl and no thread are made, and the destructor has nothing to do. The thread
// captures `this`, so the object must stay at its address while the thread runs.
Progress::Progress(std::string text, int expectedSeconds, bool enabled) {
    if (!enabled) return;
    impl_ = std::make_unique<Impl>();
    impl_->thread = std::thread([this, text = std::move(text), expectedSeconds] {
        auto start = std::chrono::steady_clock::now();
        std::unique_lock lock(impl_->m);
        while (!impl_->done) {
            auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(stderr, "\r%s %llds / ~%ds ", text.c_str(), (long long)s, expectedSeconds);
            std::fflush(stderr);
            // Waiting releases the mutex, which lets the destructor set `done`. The line is
            // redrawn about four times a second, and the notification ends the wait early.
            impl_->cv.wait_for(lock, std::chrono::milliseconds(250));
        }
        // Returns to the line's start and erases it, so later output begins on a clean line.
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    });
}

// Sets the flag under the lock, so the thread cannot miss the wake-up between its test and its
// wait. Joining comes last: the thread uses impl_ until it ends, and by then the progress line is
// erased.
Progress::~Progress() {
    if (!impl_) return;
    {
        std::lock_guard lock(impl_->m);
        impl_->done = true;
    }
    impl_->cv.notify_all();
    impl_->thread.join();
}

}  // namespace qxcli
