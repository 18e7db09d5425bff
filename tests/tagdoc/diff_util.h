// SPDX-License-Identifier: Apache-2.0
// Records what the exported reader and the fast scanner report for a
// document, so that tests and fuzz targets can compare them.
#pragma once

#include <qxnet/tagdoc.h>

#include <string>
#include <vector>

#include "tagdoc/fastscan.h"

namespace qxtest {

// Turns a parse of a document into a list of events, so that two parsers can be compared with a
// plain equality test. readerTrace passes parseAll a handler whose callbacks find their Recorder
// through the handler pointer, while fastTrace gives the scanner a FastRecorder to call directly.
// Both store name and text pointers as offsets from the document start, and both bring the final
// status to the same form.
struct Event {
    char kind;  // S start, C characters, E end, D end of document
    // Relative to the document start; -1 when characters were reported with a null pointer.
    long long offset;
    unsigned long long length;
    int cdata;
    unsigned long long position;
    bool operator==(const Event &) const = default;
};

struct Trace {
    std::vector<Event> events;
    int result = 0;
    bool operator==(const Trace &) const = default;
    std::string str() const {
        std::string s = "result " + std::to_string(result) + ":";
        for (const Event &e : events)
            s += std::string(" ") + e.kind + std::to_string(e.offset) + "/" + std::to_string(e.length) + "@" +
                 std::to_string((long long)e.position);
        return s;
    }
};

struct Recorder {
    // Must stay the first member: rec() casts the handler pointer back to the Recorder that
    // contains it.
    TagDocHandler h{};
    const char *doc;
    Trace *t;
};

inline Recorder *rec(TagDocHandler *h) { return reinterpret_cast<Recorder *>(h); }

inline Trace readerTrace(const char *doc, uint64_t size) {
    Trace t;
    Recorder r;
    r.doc = doc;
    r.t = &t;
    // The lambdas capture nothing, as they have to convert to plain function pointers.
    r.h.startElement = [](TagDocHandler *h, const char *n, uint64_t l) {
        rec(h)->t->events.push_back({'S', n - rec(h)->doc, l, 0, h->position});
        return int32_t(0);
    };
    r.h.endElement = [](TagDocHandler *h, const char *n, uint64_t l) {
        rec(h)->t->events.push_back({'E', n - rec(h)->doc, l, 0, h->position});
        return int32_t(0);
    };
    r.h.characters = [](TagDocHandler *h, const char *s, uint64_t l, int32_t c) {
        rec(h)->t->events.push_back({'C', s ? s - rec(h)->doc : -1, l, c, h->position});
        return int32_t(0);
    };
    r.h.endDocument = [](TagDocHandler *h) {
        rec(h)->t->events.push_back({'D', 0, 0, 0, h->position});
        return int32_t(0);
    };
    t.result = parseAll(doc, size, &r.h);
    return t;
}

struct FastRecorder {
    const char *doc;
    Trace t;
    int32_t startDocument() { return 0; }
    int32_t startElement(const char *n, uint64_t l, uint64_t p) {
        t.events.push_back({'S', n - doc, l, 0, p});
        return 0;
    }
    int32_t characters(const char *s, uint64_t l, int32_t c, uint64_t p) {
        t.events.push_back({'C', s ? s - doc : -1, l, c, p});
        return 0;
    }
    int32_t endElement(const char *n, uint64_t l, uint64_t p) {
        t.events.push_back({'E', n - doc, l, 0, p});
        return 0;
    }
    void endDocument(int32_t, uint64_t p) { t.events.push_back({'D', 0, 0, 0, p}); }
};

inline Trace fastTrace(const char *doc, uint64_t size) {
    FastRecorder r{doc, {}};
    // The scanner is not called without input; the parameter error is supplied here.
    if (!doc || !size) {
        r.t.result = kTagDocParamErr;
        return r.t;
    }
    int32_t res = qx::tagdoc::fast::scan(doc, size, r);
    // The scanner ends a good document with kTagDocEnd, which counts as 0 in a Trace.
    r.t.result = res == kTagDocEnd ? 0 : res;
    return r.t;
}

}  // namespace qxtest
