// SPDX-License-Identifier: Apache-2.0
// The libcups back-end: one HTTP connection per request, its waits sliced so
// that the exchange's deadline and the process-wide cancel end it; no
// password prompt (the server's refusal comes back as Refused).
#include "platform/cups/cups_backend.h"

#include "foundation/log.h"

#include <cups/cups.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace qx::platform::cups {
namespace {

// Turns the Backend calls into IPP requests. printerAttributes talks to the printer its URI names;
// the other requests go to the CUPS server through send. An exchange connects, lets libcups do the
// request, then asks lastError for the outcome, on the same thread and before another libcups
// request replaces the status. The Guard in each Connection takes the deadline into libcups's
// waits and brings back why one was cut short. After a successful addModify, nameModel edits the
// queue's PPD as an extra step that cannot change the result.
constexpr double kSliceSeconds = 0.2;

// Shared by an exchange and keepWaiting. The flags record why a wait was ended, which the libcups
// status alone would not tell.
struct Guard {
    cancel::Deadline deadline;
    bool expired = false, canceled = false;
};

// Called by libcups when a read or write has waited one slice: go on while
// the exchange has time left and nobody cancelled.
int keepWaiting(http_t *, void *data) {
    auto *g = static_cast<Guard *>(data);
    // Cancel is tested first, so it wins when the deadline has passed too.
    if (cancel::stopped()) g->canceled = true;
    else if (cancel::nowMs() >= g->deadline.atMs) g->expired = true;
    // Zero makes libcups give up the read or write. The flags are not reset, so later waits on
    // this connection end at their first slice as well.
    return g->canceled || g->expired ? 0 : 1;
}

// The code is logged as its position in the Code enum: a Timeout appears as 5, followed by its
// message.
void note(const char *op, const std::string &what, const Error &e) {
    if (log::enabled())
        log::str(std::string("cups ") + op + " " + what, e ? std::to_string(int(e.code)) + " " + e.message : "ok");
}

// A null password tells libcups that authentication was called off; lastError reports that as
// Refused.
const char *noPassword(const char *, http_t *, const char *, const char *, void *) { return nullptr; }

// Owns the HTTP connection. connect gives libcups the address of guard, so an object must stay
// where it is once connected; a copy would also close http twice.
struct Connection {
    http_t *http = nullptr;
    Guard guard;
    ~Connection() {
        if (http) httpClose(http);
    }
};

// Connects to host:port (a path for a local socket) in slices until the
// deadline; a refused or unroutable address ends at once.
Error connect(Connection &c, const std::string &host, int port, http_encryption_t encryption) {
    // libcups keeps the password callback per thread, so it is set on each connect rather than
    // once for the process.
    cupsSetPasswordCB2(noPassword, nullptr);
    c.http = httpConnect2(host.c_str(), port, nullptr, AF_UNSPEC, encryption, 1, 0, nullptr);  // not yet connected
    if (!c.http) return {Code::Unreachable, "unknown host " + host};
    for (;;) {
        if (cancel::stopped()) return {Code::Canceled, "canceled"};
        uint64_t now = cancel::nowMs();
        if (now >= c.guard.deadline.atMs) return {Code::Timeout, "no answer from " + host};
        // At most 500 ms at a time, so that a cancel is noticed between slices. With 1200 ms left
        // the waits are at most 500, 500 and 200 ms. The check above keeps the slice from being 0.
        int slice = int(std::min<uint64_t>(c.guard.deadline.atMs - now, 500));
        int cancelFlag = 0;
        if (httpReconnect2(c.http, slice, &cancelFlag) == 0) break;
        int err = httpError(c.http);
        if (err == ECONNREFUSED || err == EHOSTDOWN)  // libcups reports a refusal as "host down"
            return {Code::Unreachable, host.starts_with("/") ? "no server at " + host
                                                               : "nothing answers on port " + std::to_string(port)};
        // The errors listed here only mean that this slice ended without a connection, so the loop
        // tries again; others are final.
        if (err != ETIMEDOUT && err != EINPROGRESS && err != EAGAIN && err != EINTR && err != 0)
            return {Code::Unreachable, std::strerror(err)};
    }
    // Connecting had its own millisecond limit; from here on keepWaiting polices the reads and
    // writes.
    httpSetTimeout(c.http, kSliceSeconds, keepWaiting, &c.guard);
    return {};
}

Error connectServer(Connection &c) { return connect(c, cupsServer(), ippPort(), cupsEncryption()); }

// The outcome of the last request on this thread.
Error lastError(const Connection &c) {
    ipp_status_t s = cupsLastError();
    std::string text = cupsLastErrorString() ? cupsLastErrorString() : "";
    // The guard comes before the status: when keepWaiting stops a wait, libcups reports some
    // failure of its own, which would hide the cancel or the timeout.
    if (c.guard.canceled) return {Code::Canceled, "canceled"};
    if (c.guard.expired) return {Code::Timeout, "no answer in time"};
    // IPP success codes run from 0 up to this one, so an answer such as "ok, but some attributes
    // were ignored" (1) also counts as success.
    if (s <= IPP_STATUS_OK_EVENTS_COMPLETE) return {};
    switch (s) {
    // These all mean that this user may not do it as things stand, including a login given up by
    // noPassword and a server that insists on encryption.
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
    case IPP_STATUS_ERROR_CUPS_UPGRADE_REQUIRED:
        return {Code::Refused, text};
    case IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED:
        return {Code::Unsupported, text};
    case IPP_STATUS_ERROR_NOT_FOUND:
        return {Code::NotFound, text};
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
        return {Code::Unreachable, text};
    default:
        return {Code::Failed, text};
    }
}

// A missing attribute, or a value that is not a string, gives an empty string, so callers need no
// null checks.
std::string text(ipp_attribute_t *a, int i = 0) {
    const char *s = a ? ippGetString(a, i, nullptr) : nullptr;
    return s ? s : "";
}

// IPP_TAG_ZERO matches a value of any type, since a printer may send text with or without a
// language.
std::string attr(ipp_t *response, const char *name) {
    return text(ippFindAttribute(response, name, IPP_TAG_ZERO));
}

// ippNewRequest puts in the charset and language, which IPP wants first; the target URI has to
// follow them, before other attributes. The caller owns the result until a cupsDo... call consumes
// it.
ipp_t *newRequest(ipp_op_t op, const std::string &printerURI) {
    ipp_t *r = ippNewRequest(op);
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerURI.c_str());
    ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    return r;
}

std::string queueURI(const std::string &name) {
    char uri[1024];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                     name.c_str());
    return uri;
}

// Empty info, location and device id are left out, as sending them would set them to empty text.
// The make and model is not sent here; nameModel deals with it.
void addQueueAttributes(ipp_t *r, const NewQueue &q) {
    ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, q.deviceURI.c_str());
    if (!q.info.empty()) ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, q.info.c_str());
    if (!q.location.empty())
        ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-location", nullptr, q.location.c_str());
    if (!q.deviceId.empty())
        ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-device-id", nullptr, q.deviceId.c_str());
}

// Sends `request` (consumed) to the server's `resource`.
Error send(ipp_t *request, const char *resource, cancel::Deadline deadline, ipp_t **response = nullptr) {
    Connection c{nullptr, {deadline}};
    if (Error e = connectServer(c)) {
        // cupsDoRequest would have freed the request; without a connection it is never called, so
        // it is freed here.
        ippDelete(request);
        return e;
    }
    ipp_t *answer = cupsDoRequest(c.http, request, resource);
    Error e = lastError(c);
    // The caller gets the answer, and must delete it, only on success. On an error *response stays
    // as it was.
    if (response && !e) *response = answer;
    else ippDelete(answer);
    return e;
}

// A PPD string value: printable ASCII without quotes.
std::string ppdText(const std::string &s, size_t max) {
    // A quote would end the PPD value early. Filtering goes byte by byte, so a UTF-8 letter
    // outside ASCII disappears whole, and the cut at max cannot split a character.
    std::string out;
    for (char c : s)
        if (c >= ' ' && c <= '~' && c != '"') out += c;
    if (out.size() > max) out.resize(max);
    return out;
}

// cupsd names every driverless model "Printer - IPP Everywhere": the PPD it
// made is fetched, its names set to the printer's make and model, and sent
// back. Best effort: the queue works either way.
void nameModel(const NewQueue &q, cancel::Deadline deadline) {
    std::string model = ppdText(q.makeAndModel, 120);
    // With nothing printable left, the name cupsd chose stays.
    if (model.empty()) return;
    Connection c{nullptr, {deadline}};
    if (connectServer(c)) return;
    std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    // mkstemp replaces the X's in place, so the two equal templates become different names.
    std::string in = dir + "/qxnet-ppd-XXXXXX", out = dir + "/qxnet-ppd-XXXXXX";
    int fin = mkstemp(in.data());
    if (fin < 0) return;
    // cupsd makes the PPD after it answered: wait for it (10 s at most).
    bool got = false;
    // With 30 s left on the deadline the wait ends after 10 s; with 4 s left, after 4.
    uint64_t until = std::min<uint64_t>(deadline.atMs, cancel::nowMs() + 10000);
    while (!got && cancel::nowMs() < until && !cancel::stopped()) {
        // Each try writes to the same file, so it is emptied first; otherwise a shorter download
        // would keep the tail of the one before.
        if (ftruncate(fin, 0) != 0 || lseek(fin, 0, SEEK_SET) != 0) break;
        if (cupsGetFd(c.http, ("/printers/" + q.name + ".ppd").c_str(), fin) == HTTP_STATUS_OK) {
            // A download counts only if it has a *NickName: line, the main line to be replaced
            // below.
            FILE *f = std::fopen(in.c_str(), "r");
            char line[4096];
            while (f && !got && std::fgets(line, sizeof line, f)) got = std::strncmp(line, "*NickName:", 10) == 0;
            if (f) std::fclose(f);
        }
        if (!got) cancel::sleepMs(100);
    }
    close(fin);
    // Without a PPD fout stays -1, which skips the edit and the upload and leaves only the
    // clean-up.
    int fout = got ? mkstemp(out.data()) : -1;
    if (fout >= 0) {
        FILE *src = std::fopen(in.c_str(), "r");
        // Once fdopen succeeds, dst owns fout and fclose closes both; the descriptor is closed
        // directly only if fdopen failed.
        FILE *dst = fdopen(fout, "w");
        // The first word stands for the maker: "Vorel QX" gives "Vorel". A model without a space
        // is used whole.
        std::string maker = model.substr(0, model.find(' '));
        char line[4096];
        while (src && dst && std::fgets(line, sizeof line, src)) {
            std::string l = line;
            // Only the four naming lines change and the rest is copied as it is. The PPD format
            // limits the short nickname to 31 characters.
            if (l.starts_with("*NickName:")) l = "*NickName: \"" + model + "\"\n";
            else if (l.starts_with("*ShortNickName:")) l = "*ShortNickName: \"" + model.substr(0, 31) + "\"\n";
            else if (l.starts_with("*ModelName:")) l = "*ModelName: \"" + model + "\"\n";
            else if (l.starts_with("*Manufacturer:")) l = "*Manufacturer: \"" + maker + "\"\n";
            std::fputs(l.c_str(), dst);
        }
        if (src) std::fclose(src);
        if (dst) std::fclose(dst);
        else close(fout);
        // Both files are closed by now, so the buffered text is on disk before libcups reads it.
        // The request names no model, because the attached PPD takes that role.
        ipp_t *r = newRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER, queueURI(q.name));
        ippDelete(cupsDoFileRequest(c.http, r, "/admin/", out.c_str()));
        // The outcome is only logged; addModify has already settled what it returns.
        note("CUPS-Add-Modify-Printer (model)", q.name, lastError(c));
        unlink(out.c_str());
    }
    unlink(in.c_str());
}

// Holds no state: each request makes its own Connection and closes it on return.
class LibcupsBackend final : public Backend {
public:
    const char *name() const override { return "cups"; }

    std::string server() override { return cupsServer(); }

    // Does not use send, because it connects to the printer's own host and needs the HTTP status
    // after a failure. out is written only on success.
    Error printerAttributes(const std::string &uri, cancel::Deadline deadline, PrinterAttributes &out) override {
        char scheme[32], user[256], host[256], resource[1024];
        int port = 0;
        // Values below OK are errors; mere warnings pass. For an ipp URI without a port, libcups
        // fills in 631.
        if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, user, sizeof user, host,
                            sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK)
            return {Code::Failed, "not a printer URI: " + uri};
        Connection c{nullptr, {deadline}};
        // ipps encrypts from the start; other schemes do so only if the printer asks for it.
        http_encryption_t enc = std::strcmp(scheme, "ipps") == 0 ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED;
        if (Error e = connect(c, host, port, enc)) return e;
        ipp_t *r = newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, uri);
        static const char *const wanted[] = {"printer-make-and-model", "printer-info",      "printer-location",
                                             "printer-uuid",           "printer-device-id", "document-format-supported"};
        ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", int(std::size(wanted)), nullptr,
                      wanted);
        ipp_t *answer = cupsDoRequest(c.http, r, resource);
        Error e = lastError(c);
        // Without this, a missing answer would pass for a printer whose attributes are all empty.
        if (!e && !answer) e = {Code::Failed, "no answer"};
        if (!e) {
            out.makeAndModel = attr(answer, "printer-make-and-model");
            out.info = attr(answer, "printer-info");
            out.location = attr(answer, "printer-location");
            out.uuid = attr(answer, "printer-uuid");
            out.deviceId = attr(answer, "printer-device-id");
            // The formats are appended, so values from an earlier use of out have to go first.
            out.formats.clear();
            if (ipp_attribute_t *f = ippFindAttribute(answer, "document-format-supported", IPP_TAG_MIMETYPE))
                for (int i = 0; i < ippGetCount(f); ++i) out.formats.push_back(text(f, i));
        } else if (e.code == Code::Unreachable || e.code == Code::Failed) {
            // Reached, but no IPP printer answers at this resource.
            if (httpGetStatus(c.http) == HTTP_STATUS_NOT_FOUND) e = {Code::NotFound, "no IPP printer at " + uri};
        }
        ippDelete(answer);
        note("Get-Printer-Attributes", uri.c_str(), e);
        return e;
    }

    Error queues(cancel::Deadline deadline, std::vector<Queue> &out) override {
        ipp_t *r = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
        static const char *const wanted[] = {"printer-name", "device-uri",       "printer-uuid",
                                             "printer-make-and-model", "printer-info", "printer-location",
                                             "printer-state", "printer-is-temporary"};
        ippAddStrings(r, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", int(std::size(wanted)), nullptr,
                      wanted);
        ipp_t *answer = nullptr;
        Error e = send(r, "/", deadline, &answer);
        // Cleared before the error check, so a failed request also leaves an empty list rather
        // than an old one.
        out.clear();
        if (e.code == Code::NotFound) return {};  // "No destinations added."
        if (e) return e;
        Queue q;
        // The answer is one flat list in which a nameless attribute separates the groups. flush
        // stores the queue collected so far and starts a new one; a group without printer-name,
        // such as the leading operation attributes, is dropped.
        auto flush = [&] {
            if (!q.name.empty()) out.push_back(q);
            q = Queue{};
        };
        for (ipp_attribute_t *a = ippFirstAttribute(answer); a; a = ippNextAttribute(answer)) {
            const char *n = ippGetName(a);
            if (!n) {
                flush();
                continue;
            }
            std::string name = n;
            if (name == "printer-name") q.name = text(a);
            else if (name == "device-uri") q.deviceURI = text(a);
            else if (name == "printer-uuid") q.uuid = text(a);
            else if (name == "printer-make-and-model") q.makeAndModel = text(a);
            else if (name == "printer-info") q.info = text(a);
            else if (name == "printer-location") q.location = text(a);
            else if (name == "printer-state") q.state = ippGetInteger(a, 0);
            else if (name == "printer-is-temporary") q.temporary = ippGetBoolean(a, 0);
        }
        // No separator follows the last group, so its queue is stored here.
        flush();
        ippDelete(answer);
        return {};
    }

    Error createLocal(const NewQueue &q, cancel::Deadline deadline) override {
        // The queue does not exist yet, so the request is addressed to the server itself and the
        // name travels as an attribute.
        ipp_t *r = newRequest(IPP_OP_CUPS_CREATE_LOCAL_PRINTER, "ipp://localhost/");
        ippAddString(r, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, q.name.c_str());
        addQueueAttributes(r, q);
        Error e = send(r, "/", deadline);
        note("CUPS-Create-Local-Printer", q.name.c_str(), e);
        return e;
    }

    Error addModify(const NewQueue &q, cancel::Deadline deadline) override {
        ipp_t *r = newRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER, queueURI(q.name));
        // "everywhere" asks cupsd to build a driverless PPD from what the printer reports.
        ippAddString(r, IPP_TAG_OPERATION, IPP_TAG_NAME, "ppd-name", nullptr, "everywhere");
        addQueueAttributes(r, q);
        // A queue added without these two would start out stopped and rejecting jobs.
        ippAddBoolean(r, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
        ippAddInteger(r, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
        Error e = send(r, "/admin/", deadline);
        note("CUPS-Add-Modify-Printer", q.name.c_str(), e);
        // Runs on what is left of the same deadline, so addModify can return some seconds after
        // the server has accepted the queue.
        if (!e) nameModel(q, deadline);
        return e;
    }

    // A not-found answer is an error here, unlike in queues, where it means an empty list.
    Error remove(const std::string &queue, cancel::Deadline deadline) override {
        Error e = send(newRequest(IPP_OP_CUPS_DELETE_PRINTER, queueURI(queue)), "/admin/", deadline);
        note("CUPS-Delete-Printer", queue.c_str(), e);
        return e;
    }
};

}  // namespace

std::shared_ptr<Backend> makeLibcupsBackend() { return std::make_shared<LibcupsBackend>(); }

}  // namespace qx::platform::cups
