// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the qxnet command-line tool.
#pragma once

#include <qxnet/discovery.h>
#include <qxnet/records.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qxcli {

using nlohmann::json;

enum ExitCode { kExitOK = 0, kExitFailure = 1, kExitUsage = 2, kExitInterrupted = 130 };

// The list of MakePrinterList or of MakePrinterListUC, whichever was made.
struct PrinterList {
    targetList *fixed = nullptr;
    targetListEx *grown = nullptr;
    PrinterList() = default;
    PrinterList(const PrinterList &) = delete;
    PrinterList &operator=(const PrinterList &) = delete;
    ~PrinterList() {
        DisposePrinterList(fixed);
        DisposePrinterListEx(grown);
    }
    uint32_t count() const { return fixed ? fixed->count : grown ? grown->count : 0; }
    const targetRec *targets() const { return fixed ? fixed->targets : grown ? grown->targets : nullptr; }
};

struct GlobalOptions {
    bool json = false;
    bool debug = false;
};

// A failure of the library: its status and what the tool was doing.
struct Failure {
    int32_t status;
    std::string action;  // "reading the settings of 127.0.0.2"
};

// "error 13011: the printer is busy: ..." and a hint of what to do.
std::string describeFailure(const Failure &f);
void printJson(const json &j);

// What a command produced: its data (the JSON document), its text for a
// terminal, or the failure that ended it.
struct Outcome {
    int exit = kExitOK;
    json data = json::object();
    std::string text;
    std::optional<Failure> failure;
    std::string message;  // usage error, "not found" explanation or other problem
    bool isProblem = false;  // a failure outside the library (message says what)
    std::vector<std::string> warnings;  // shown on standard error beside a result
    // Under --json, the array `data[itemsKey]` (a member of the document,
    // empty there) printed from `items`: its elements already serialised,
    // each appended by appendJsonItem, so a long list is never held as JSON.
    std::string itemsKey, items;
    bool reportsFailure = false;  // exit 1, yet data and text are the result (some printers of many failed)

    static Outcome ok(json data, std::string text) { return {kExitOK, std::move(data), std::move(text), {}, {}, false, {}, {}, {}}; }
    static Outcome fail(Failure f) { return {kExitFailure, json::object(), {}, std::move(f), {}, false, {}, {}, {}}; }
    static Outcome fail(int32_t status, std::string action) {
        return {kExitFailure, json::object(), {}, Failure{status, std::move(action)}, {}, false, {}, {}, {}};
    }
    static Outcome usage(std::string message) { return {kExitUsage, json::object(), {}, {}, std::move(message), false, {}, {}, {}}; }
    static Outcome notFound(std::string message) { return {kExitFailure, json::object(), {}, {}, std::move(message), false, {}, {}, {}}; }
    static Outcome partial(json data, std::string text, std::string message) {
        Outcome o = ok(std::move(data), std::move(text));
        o.exit = kExitFailure;
        o.message = std::move(message);
        o.reportsFailure = true;
        return o;
    }
    static Outcome problem(std::string message) {
        return {kExitFailure, json::object(), {}, {}, std::move(message), true, {}, {}, {}};
    }
};
// Appends `element` to `items` as an element of an array that is a member
// of the top-level document, as printJson would print it there.
void appendJsonItem(std::string &items, const json &element);
// The JSON document of an outcome (its data, or {"error": ...}).
json outcomeJson(const Outcome &o);
// Prints an outcome as --json or text asks and returns its exit code.
int emit(const GlobalOptions &g, const Outcome &o);

// Host-order IPv4 addresses of "a.b.c.d" or "a.b.c.d-e.f.g.h"; none when
// the text is neither or the range is reversed or larger than `limit`.
std::optional<std::vector<uint32_t>> parseHostSpec(const std::string &text, size_t limit = 4096);
std::string ipText(uint32_t address);
std::string macText(const uint8_t mac[6]);

// A printer chosen on the command line.
struct PrinterRef {
    enum Kind { Address, UsbSerial, Index } kind;
    uint32_t address = 0;
    std::string serial;
    unsigned index = 0;
};
std::optional<PrinterRef> parsePrinterRef(const std::string &text);

// Finds the printer and returns its record (device ID fields filled).
struct Resolved {
    std::unique_ptr<targetRec> target;
    std::string label;  // "127.0.0.2" or "usb:SN123"
};
// Reads the printer's device ID and fills the entry from it; the read's own
// status when it fails (10004, 10003 ...).
int32_t readDeviceID(targetRec &t);
// Status 0 with the printer, or the failure.
int32_t resolvePrinter(const PrinterRef &ref, Resolved &out, std::string &notFound);

// Shows "text... N s" on stderr while a long wait runs, when stderr is a terminal.
class Progress {
public:
    Progress(std::string text, int expectedSeconds, bool enabled);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
bool stderrIsTerminal();

// SIGINT and SIGTERM cancel every wait of the library (the printer is still
// handed back); a second signal, or a command still running 2 s later, ends
// the process at once. Exit status 130 either way.
void installInterruptHandlers();
bool interrupted();
// Reports the interruption (--json: an error document) and returns 130.
int emitInterrupted(const GlobalOptions &g);

// The failure to report when a printer of the maker is on USB but this
// user may not open it; none when every one can be opened.
std::optional<Failure> usbAccessFailure();

}  // namespace qxcli
