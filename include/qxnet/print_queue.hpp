// SPDX-License-Identifier: Apache-2.0
// qxnet — a print queue for a printer at its network address, on the CUPS
// server the user's CUPS client is set to (CUPS_SERVER, client.conf). The
// printer's IPP service (ipp://ADDR/ipp/print) is asked what it offers; a
// driverless one gets a driverless queue. Blocking: call from a worker
// thread in a GUI. Every call ends by its time limit or at the library's
// cancel.
#pragma once

#include <qxnet/export.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qx::queue {

// What a call came to.
enum class Status {
    OK,
    NoIPP,          // the printer has no IPP print service at its address
    NotDriverless,  // it has one, but offers no driverless format
    NameTaken,      // a queue of that name exists for another printer
    BadName,        // not a name CUPS accepts
    Refused,        // the server wants an administrator
    NoServer,       // the CUPS server did not answer
    NotFound,       // no queue of that name
    Timeout,
    Canceled,
    Failed,
};

// What a printer's IPP service offers.
struct PrinterInfo {
    std::string address;
    std::string uri;  // "ipp://ADDR/ipp/print"
    std::string makeAndModel, info, location, uuid, deviceId;
    std::vector<std::string> formats;  // document-format-supported
    bool driverless = false;           // PWG raster or Apple raster among them
};

struct Queue {
    std::string name, deviceURI, makeAndModel, info, location;
    int state = 0;           // 3 idle, 4 printing, 5 stopped
    bool temporary = false;  // made by CUPS-Create-Local-Printer: the server drops it when unused
};

struct Result {
    Status status = Status::OK;
    // One line for the user: what went wrong and what to do; on OK empty,
    // or a warning (a dry run whose server did not answer).
    std::string message;
    PrinterInfo printer;
    Queue queue;              // made, found, or (dry run) to be made
    bool existed = false;     // the printer already had this queue; nothing made
    bool made = false;
    std::string operation;    // "CUPS-Add-Modify-Printer" or "CUPS-Create-Local-Printer"
    std::string server;       // the CUPS server asked
    bool ok() const { return status == Status::OK; }
};

struct AddOptions {
    std::string name;           // empty: from model and serial
    std::string model, serial;  // the printer's, when known (else from its IPP service)
    bool dryRun = false;        // say what would be made, make nothing
    std::chrono::milliseconds timeout{60000};  // for the whole call
};

// "ipp://ADDR/ipp/print".
QXNET_API std::string printerURI(const std::string &address);
// A queue name from the model and serial: "QX-850_SN123456"; characters
// CUPS refuses become '_'.
QXNET_API std::string queueName(const std::string &model, const std::string &serial);
// True when CUPS accepts `name` as a queue name.
QXNET_API bool validQueueName(const std::string &name);

// Asks the printer's IPP service what it offers.
QXNET_API Result probe(const std::string &address, std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Adds the printer at `address` (see the file comment). As an administrator
// (root, the lpadmin group) a lasting queue (CUPS-Add-Modify-Printer), else
// the local queue the server lets a user make (CUPS-Create-Local-Printer).
// Refused by both, nothing is left behind.
QXNET_API Result add(const std::string &address, const AddOptions &options);
// The server's queues.
QXNET_API Result list(std::vector<Queue> &out, std::chrono::milliseconds timeout = std::chrono::seconds(20));
// The queue of the printer at `address` (same device URI, or its UUID): OK
// with `queue` and `existed` set when it has one, NotFound when the server
// answered and has none; NoServer, Refused, Timeout, Canceled or Failed (with
// `message`) when the server could not tell.
QXNET_API Result queueFor(const std::string &address, const std::string &uuid = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(20));
QXNET_API Result remove(const std::string &name, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace qx::queue
