// SPDX-License-Identifier: Apache-2.0
// The edit of query.cpp run over the fast scanner: same insertion point,
// same result, one pass over the document without the process-wide reader.
#include "tagdoc/fastscan.h"
#include "tagdoc/mappings.h"

namespace qx::tagdoc {

namespace {

// Inserts a new last child under a given parent of a tag document held in the caller's buffer.
// z_setParamByParentFast fills a handler and scans the text with EditVisitor, which tracks the
// open depth and the packed ordinals of the current element. The insertion happens at the parent's
// end tag, or in endDocument for parent 0, and the outcome returns through the handler. Two
// helpers test which values fit plain character data or a CDATA section.
struct EditVisitor {
    TagDocHandler &h;
    uint64_t depth = 0, currHier = 0;

    int32_t startDocument() { return 0; }
    int32_t startElement(const char *, uint64_t, uint64_t) {
        if (depth >= 4 || !nextOrdinal(&currHier, depth + 1)) return kTagDocSyntaxErr;
        ++depth;
        return 0;
    }
    int32_t characters(const char *, uint64_t, int32_t, uint64_t) { return 0; }
    int32_t endElement(const char *, uint64_t, uint64_t position) {
        if (depth < 1 || depth > 4) return kTagDocSyntaxErr;
        // The untrimmed value still holds the ordinal of the last child closed one level down.
        uint64_t remembered = currHier;
        currHier = keepLevels(currHier, depth);
        if (currHier == h.parentHier) {
            // The depth test must come first, since at depth 4 the shift count would wrap. An
            // ordinal of 0xFF has no successor in its byte.
            if (depth >= 4 || ((remembered >> ((3 - depth) * 8)) & 0xFF) == 0xFF) {
                h.editResult = kTagDocSyntaxErr;
                return kTagDocSyntaxErr;
            }
            h.position = position;
            int32_t r = insertElement(&h, useCDATAFor(h.name, h.nameLength));
            if (r) {
                h.editResult = r;
                return r;
            }
            h.editResult = 1;
            // With parent 0x01000000 and two children, remembered is 0x01020000 and the shift is
            // 16, so the new element gets 0x01030000.
            h.hier = (remembered + (uint64_t(1) << ((3 - depth) * 8))) & 0xFFFFFFFFu;
            --depth;
            return kTagDocEnd;
        }
        --depth;
        return 0;
    }
    void endDocument(int32_t scanResult, uint64_t position) {
        if (depth > 0 || h.parentHier != 0 || h.editResult != 0 || scanResult != kTagDocEnd) return;
        if (((currHier >> 24) & 0xFF) == 0xFF) {
            h.editResult = kTagDocSyntaxErr;
            return;
        }
        h.position = position;
        int32_t r = insertElement(&h, useCDATAFor(h.name, h.nameLength));
        if (r) {
            h.editResult = r;
            return;
        }
        h.editResult = 1;
        h.hier = ((currHier & 0xFF000000u) + 0x01000000u) & 0xFFFFFFFFu;
    }
};

}  // namespace

int32_t z_setParamByParentFast(char *doc, uint64_t *docSizeInOut, uint64_t parentHier, const char *name,
                               const char *value, uint64_t *hierOut) {
    if (!doc || !docSizeInOut || !*docSizeInOut || !name || !*name || !hierOut) return kTagDocParamErr;
    uint64_t capacity = *docSizeInOut;
    if (::strnlen(doc, capacity) >= capacity) return kTagDocBufferTooSmall;
    TagDocHandler h{};
    h.position = ~uint64_t(0);
    h.parentHier = parentHier;
    h.name = name;
    h.nameLength = std::strlen(name);
    h.value = value;
    h.valueLength = value ? std::strlen(value) : 0;
    h.doc = doc;
    h.docSize = capacity;
    EditVisitor v{h};
    int32_t r = fast::scan(doc, capacity, v);
    if (r == kTagDocEnd) r = 0;
    if (r) return r;
    // endDocument returns nothing, so its failures reach the caller only through editResult.
    if (h.editResult < 0) return int32_t(h.editResult);
    // Without an insertion the call still succeeds, with position 0 and *docSizeInOut unchanged.
    if (h.editResult == 0) {
        *hierOut = 0;
        return 0;
    }
    *docSizeInOut = h.docSize;
    *hierOut = h.hier;
    return 0;
}

bool safeCharData(const char *text, uint64_t length) {
    for (uint64_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (kCharClass[c] != kClsPrint && kCharClass[c] != kClsSpace) return false;
        if (c == '<' || c == '>') return false;
    }
    return true;
}

bool safeCDATA(const char *text, uint64_t length) {
    for (uint64_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (kCharClass[c] == kClsInvalid || kCharClass[c] == kClsNul) return false;
        // The bound on i keeps the lookahead inside the text, so a trailing "]]" is accepted.
        if (c == ']' && i + 2 < length && text[i + 1] == ']' && text[i + 2] == '>') return false;
    }
    return true;
}

}  // namespace qx::tagdoc
