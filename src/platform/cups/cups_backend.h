// SPDX-License-Identifier: Apache-2.0
// Print queues: what the queue module needs from a printer's IPP service and
// from the CUPS server the user's client is set to. Back-ends:
//   cups  libcups's own requests (the real one; CUPS_SERVER, client.conf)
//   sim   an in-memory server and printers (sim_cups.h) for fast tests
// Chosen at run time by QXNET_CUPS_BACKEND=cups|sim (cups by default);
// setBackend installs one for the whole process. Every request ends by its
// deadline or at a cancel (foundation/cancel.h); nothing prompts for a
// password.
#pragma once

#include "foundation/cancel.h"

#include <memory>
#include <string>
#include <vector>

namespace qx::platform::cups {

// What a request came to. Refused: the server wants an administrator (or a
// user it knows); Unsupported: the server or printer lacks the operation.
enum class Code { OK, Unreachable, Refused, Unsupported, NotFound, Timeout, Canceled, Failed };

struct Error {
    Code code = Code::OK;
    std::string message;  // the server's or transport's words; empty on OK
    explicit operator bool() const { return code != Code::OK; }
};

// Get-Printer-Attributes of a printer's IPP service.
struct PrinterAttributes {
    std::string makeAndModel;  // printer-make-and-model
    std::string info;          // printer-info
    std::string location;      // printer-location
    std::string uuid;          // printer-uuid ("urn:uuid:...")
    std::string deviceId;      // printer-device-id
    std::vector<std::string> formats;  // document-format-supported
};

// A queue of the CUPS server.
struct Queue {
    std::string name;        // printer-name
    std::string deviceURI;   // device-uri
    std::string uuid;        // printer-uuid of the queue
    std::string makeAndModel, info, location;
    int state = 0;           // printer-state: 3 idle, 4 processing, 5 stopped
    bool temporary = false;  // printer-is-temporary
};

// A queue to make.
struct NewQueue {
    std::string name, deviceURI, info, location, deviceId;
    std::string makeAndModel;  // the printer's; addModify names the queue's model so
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual const char *name() const = 0;  // "cups", "sim"
    // The server requests go to ("/run/cups/cups.sock", "host:631").
    virtual std::string server() = 0;
    virtual Error printerAttributes(const std::string &uri, cancel::Deadline deadline, PrinterAttributes &out) = 0;
    virtual Error queues(cancel::Deadline deadline, std::vector<Queue> &out) = 0;
    // CUPS-Create-Local-Printer: a driverless queue the server builds from
    // the printer's attributes; no administrator needed.
    virtual Error createLocal(const NewQueue &q, cancel::Deadline deadline) = 0;
    // CUPS-Add-Modify-Printer with the driverless model, for an administrator;
    // also makes a queue from createLocal permanent.
    virtual Error addModify(const NewQueue &q, cancel::Deadline deadline) = 0;
    // CUPS-Delete-Printer.
    virtual Error remove(const std::string &queue, cancel::Deadline deadline) = 0;
};

Backend &backend();
// Installs `b` for the whole process (null: back to the default choice).
void setBackend(std::shared_ptr<Backend> b);

// The libcups back-end.
std::shared_ptr<Backend> makeLibcupsBackend();

}  // namespace qx::platform::cups
