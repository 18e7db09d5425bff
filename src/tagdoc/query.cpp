// SPDX-License-Identifier: Apache-2.0
// Element queries (by number, hierarchy number, name), the result copier,
// the element writer and the edit that inserts one child element.
#include "foundation/log.h"
#include "tagdoc/internal.h"

namespace qx::tagdoc {

// Finds one element of a tag document by number, hierarchy number or name, and inserts one new
// child element into a document buffer. Each operation fills a TagDocHandler with callbacks and
// lets drive() run the reader over the text; the callbacks record the hit in the handler, and
// copyParams or insertElement turns it into output. The position within the document is kept in
// the shared gTracker, so two operations must not overlap. The TMLXCC functions therefore open a
// Session first, while the z_ functions leave that to their caller.
bool useCDATAFor(const char *name, uint64_t length) {
    // The match is exact and case-sensitive. Values of other elements are written as plain
    // character data without escaping, so their callers must supply text free of markup.
    return nameIs(name, length, "ssid", 4) || nameIs(name, length, "ID", 2) || nameIs(name, length, "pswd", 4) ||
           nameIs(name, length, "pswdx", 5) || nameIs(name, length, "friendlyname", 12);
}

namespace {

// Everything starts at zero, which the "not found" tests on name and elemNumber depend on. The
// position starts at the largest value, which insertElement refuses for any capacity, so nothing
// is inserted before a real position has been set.
TagDocHandler makeHandler() {
    TagDocHandler h{};
    h.position = ~uint64_t(0);
    return h;
}

int32_t drive(const char *doc, uint64_t size, TagDocHandler *h) {
    int32_t r = z_parseFirst(doc, size, h);
    while (r == 0) r = z_parseNext();
    // kTagDocEnd is the normal way out of the loop and also what the edit callbacks return once
    // they have inserted, so it counts as success.
    return r == kTagDocEnd ? 0 : r;
}

}  // namespace

// The two buffers may be null to ask for the sizes needed, but the size pointers are required.
// Elements are numbered from 1 in the order of their start tags.
int32_t z_getParamByIndex(const char *doc, uint64_t docSize, uint64_t index, char *nameBuf, uint64_t *nameSizeInOut,
                          char *valueBuf, uint64_t *valueSizeInOut, uint64_t *hierOut) {
    if (!doc || !docSize || !index || !nameSizeInOut || !valueSizeInOut || !hierOut) return kTagDocParamErr;
    TagDocHandler h = makeHandler();
    h.startDocument = startDocument_Get;
    h.endDocument = endDocument_Get;
    h.startElement = startElement_GetByIndex;
    h.characters = characters_GetByIndex;
    h.endElement = endElement_GetByIndex;
    h.elemNumber = index;
    h.doc = doc;
    h.docSize = docSize;
    int32_t r = drive(doc, docSize, &h);
    if (r) return r;
    // "nop" elements and their contents use up numbers but are never reported. If the third of
    // five elements is a "nop", index 3 gives kTagDocNotFound and index 6 gives kTagDocEnd, so a
    // caller counting upwards can tell a gap from the end.
    if (!h.name) return h.elemTotal >= index ? kTagDocNotFound : kTagDocEnd;
    return copyParams(&h, nullptr, nameBuf, nameSizeInOut, valueBuf, valueSizeInOut, hierOut);
}

int32_t z_getParamByName(const char *doc, uint64_t docSize, uint64_t occurrence, const char *name,
                         uint64_t *indexOut, char *valueBuf, uint64_t *valueSizeInOut, uint64_t *hierOut) {
    if (!doc || !docSize || !occurrence || !name || !indexOut || !valueSizeInOut || !hierOut) return kTagDocParamErr;
    TagDocHandler h = makeHandler();
    h.startDocument = startDocument_Get;
    h.endDocument = endDocument_Get;
    h.startElement = startElement_GetByName;
    h.characters = characters_GetByName;
    h.endElement = endElement_GetByName;
    // Here count is an input, the occurrence wanted, and name is the text searched for. A hit is
    // therefore recognised by elemNumber, which stays 0 until that occurrence starts.
    h.count = occurrence;
    h.name = name;
    h.nameLength = std::strlen(name);
    h.doc = doc;
    h.docSize = docSize;
    int32_t r = drive(doc, docSize, &h);
    if (r) return r;
    if (!h.elemNumber) return kTagDocNotFound;
    return copyParams(&h, indexOut, nullptr, nullptr, valueBuf, valueSizeInOut, hierOut);
}

namespace {

// A hierarchy number holds one ordinal byte per level, with the top level in the highest byte:
// 0x01020000 is the second child of the first top-level element. Zero names no element and is
// refused.
int32_t getParamByHier(const char *doc, uint64_t docSize, uint64_t *indexOut, char *nameBuf, uint64_t *nameSizeInOut,
                       char *valueBuf, uint64_t *valueSizeInOut, uint64_t hier) {
    if (!doc || !docSize || !indexOut || !nameSizeInOut || !valueSizeInOut || !hier) return kTagDocParamErr;
    TagDocHandler h = makeHandler();
    h.startDocument = startDocument_Get;
    h.endDocument = endDocument_Get;
    h.startElement = startElement_GetByHier;
    h.characters = characters_GetByHier;
    h.endElement = endElement_GetByHier;
    h.hier = hier;
    h.doc = doc;
    h.docSize = docSize;
    int32_t r = drive(doc, docSize, &h);
    if (r) return r;
    if (!h.name) return kTagDocNotFound;
    return copyParams(&h, indexOut, nameBuf, nameSizeInOut, valueBuf, valueSizeInOut, nullptr);
}

}  // namespace

// On entry *docSizeInOut is the capacity of the buffer; after an insertion it is the new text
// length without the NUL. Name and value must be NUL-terminated, and a null value gives an empty
// element.
int32_t z_setParamByParent(char *doc, uint64_t *docSizeInOut, uint64_t parentHier, const char *name,
                           const char *value, uint64_t *hierOut) {
    if (!doc || !docSizeInOut || !*docSizeInOut || !name || !*name || !hierOut) return kTagDocParamErr;
    uint64_t capacity = *docSizeInOut;
    if (::strnlen(doc, capacity) >= capacity) return kTagDocBufferTooSmall;  // no NUL inside the buffer
    TagDocHandler h = makeHandler();
    h.startDocument = startDocument_Set;
    h.startElement = startElement_SetByParent;
    h.characters = characters_SetByParent;
    h.endElement = endElement_SetByParent;
    h.endDocument = endDocument_Set;
    h.parentHier = parentHier;
    h.name = name;
    h.nameLength = std::strlen(name);
    h.value = value;
    h.valueLength = value ? std::strlen(value) : 0;
    h.doc = doc;
    // docSize carries the capacity into insertElement, which replaces it with the new text length.
    h.docSize = capacity;
    int32_t r = drive(doc, capacity, &h);
    if (r) return r;
    if (h.editResult < 0) return int32_t(h.editResult);
    // No element had the parent number. This still returns 0 and leaves the size untouched, so
    // callers must check *hierOut to learn whether anything was inserted.
    if (h.editResult == 0) {
        *hierOut = 0;
        return 0;
    }
    *docSizeInOut = h.docSize;
    *hierOut = h.hier;
    return 0;
}

}  // namespace qx::tagdoc

using namespace qx::tagdoc;

extern "C" {

// ---- query callbacks -------------------------------------------------------------------

int32_t startDocument_Get(TagDocHandler *) {
    // An earlier parse may have stopped halfway and left its depth and ordinals in the shared
    // tracker.
    gTracker.reset();
    return 0;
}

int32_t endDocument_Get(TagDocHandler *h) {
    int32_t r = 0;
    // Elements still open at the end make the document malformed. The total has to be taken before
    // the reset below clears it.
    if (gTracker.depth > 0) r = kTagDocSyntaxErr;
    else if (h) h->elemTotal = gTracker.elemNum;
    gTracker.reset();
    return r;
}

int32_t startElement_GetByIndex(TagDocHandler *h, const char *name, uint64_t length) {
    bool visible;
    int32_t r = gTracker.start(name, length, &visible);
    if (r || !visible) return r;
    // The handler keeps pointers, not copies, so the text must stay in place until copyParams has
    // run.
    if (gTracker.elemNum == h->elemNumber) {
        h->name = name;
        h->nameLength = length;
        h->hier = gTracker.currHier;
        ++h->count;
    }
    return 0;
}

int32_t characters_GetByIndex(TagDocHandler *h, const char *text, uint64_t length, int32_t) {
    bool visible;
    int32_t r = gTracker.text(text, length, &visible);
    if (r || !visible) return r;
    if (gTracker.elemNum == h->elemNumber) {
        h->value = text;
        h->valueLength = length;
    }
    return 0;
}

int32_t endElement_GetByIndex(TagDocHandler *, const char *name, uint64_t length) {
    return gTracker.end(name, length);
}

int32_t startElement_GetByHier(TagDocHandler *h, const char *name, uint64_t length) {
    bool visible;
    int32_t r = gTracker.start(name, length, &visible);
    if (r || !visible) return r;
    // A started element has zero bytes below its own level, because the end of its previous
    // sibling cleared them, so the whole number can be compared.
    if (gTracker.currHier == h->hier) {
        h->elemNumber = gTracker.elemNum;
        h->name = name;
        h->nameLength = length;
        ++h->count;
    }
    return 0;
}

int32_t characters_GetByHier(TagDocHandler *h, const char *text, uint64_t length, int32_t) {
    bool visible;
    int32_t r = gTracker.text(text, length, &visible);
    if (r || !visible) return r;
    if (gTracker.currHier == h->hier) {
        h->value = text;
        h->valueLength = length;
    }
    return 0;
}

int32_t endElement_GetByHier(TagDocHandler *, const char *name, uint64_t length) {
    return gTracker.end(name, length);
}

int32_t startElement_GetByName(TagDocHandler *h, const char *name, uint64_t length) {
    bool visible;
    int32_t r = gTracker.start(name, length, &visible);
    if (r || !visible) return r;
    if (nameIs(name, length, h->name, h->nameLength)) {
        // Matches are counted in the tracker, which is reset for each document, and compared with
        // the occurrence requested in the handler.
        ++gTracker.count;
        if (gTracker.count == h->count) {
            h->elemNumber = gTracker.elemNum;
            h->hier = gTracker.currHier;
        }
    }
    return 0;
}

int32_t characters_GetByName(TagDocHandler *h, const char *text, uint64_t length, int32_t) {
    bool visible;
    int32_t r = gTracker.text(text, length, &visible);
    if (r || !visible) return r;
    if (h->elemNumber && gTracker.elemNum == h->elemNumber && gTracker.count == h->count) {
        h->value = text;
        h->valueLength = length;
    }
    return 0;
}

int32_t endElement_GetByName(TagDocHandler *, const char *name, uint64_t length) {
    return gTracker.end(name, length);
}

// ---- edit callbacks ------------------------------------------------------------------------

int32_t startDocument_Set(TagDocHandler *) {
    gTracker.reset();
    return 0;
}

int32_t startElement_SetByParent(TagDocHandler *, const char *, uint64_t) {
    // Counts levels and ordinals without Tracker::start, so a "nop" is treated like any other
    // element and can be a parent. The numbers still agree with the queries, which count "nop"
    // elements too.
    if (gTracker.depth >= 4) return kTagDocSyntaxErr;
    if (!nextOrdinal(&gTracker.currHier, gTracker.depth + 1)) return kTagDocSyntaxErr;
    ++gTracker.elemNum;
    ++gTracker.depth;
    return 0;
}

// Text plays no part in finding the parent, so repeated text within one element is not rejected
// here as it is in the queries.
int32_t characters_SetByParent(TagDocHandler *, const char *, uint64_t, int32_t) { return 0; }

int32_t endElement_SetByParent(TagDocHandler *h, const char *, uint64_t) {
    uint64_t depth = gTracker.depth;
    if (depth < 1 || depth > 4) return kTagDocSyntaxErr;
    // Before trimming, the byte one level down still holds the ordinal of the last child, or 0 if
    // there was none. The new child's number is built from it.
    uint64_t remembered = gTracker.currHier;
    gTracker.currHier = keepLevels(gTracker.currHier, depth);
    // A parent number of 0 cannot match here, since the level 1 ordinal of an open element is at
    // least 1; endDocument_Set handles that case.
    if (gTracker.currHier == h->parentHier) {
        // A fifth level, or a 256th child, cannot be numbered.
        if (depth >= 4 || ((remembered >> ((3 - depth) * 8)) & 0xFF) == 0xFF) {
            h->editResult = kTagDocSyntaxErr;
            return kTagDocSyntaxErr;
        }
        int32_t r = insertElement(h, useCDATAFor(h->name, h->nameLength));
        if (r) {
            h->editResult = r;
            return r;
        }
        h->editResult = 1;
        // With parent 0x01000000 and two children, remembered is 0x01020000 at depth 1; adding 1
        // shifted by 16 gives 0x01030000 for the new element.
        h->hier = (remembered + (uint64_t(1) << ((3 - depth) * 8))) & 0xFFFFFFFFu;
        gTracker.depth = depth - 1;
        // The text after the insertion point has just moved, so the scan must not carry on over
        // it.
        return kTagDocEnd;
    }
    gTracker.depth = depth - 1;
    return 0;
}

int32_t endDocument_Set(TagDocHandler *h) {
    int32_t r = 0;
    // Append at the top level only when the scan reached the end of the
    // document: never into a document that failed to parse.
    if (gTracker.depth > 0) {
        r = kTagDocSyntaxErr;
    } else if (h && h->parentHier == 0 && h->editResult == 0 && lastScanResult() == kTagDocEnd) {
        // With all elements closed, the top byte is the ordinal of the last top-level element. If
        // that is 2, the appended element becomes 0x03000000; after 255 there is no number left.
        uint64_t top = (gTracker.currHier >> 24) & 0xFF;
        if (top == 0xFF) {
            h->editResult = kTagDocSyntaxErr;
        } else {
            r = insertElement(h, useCDATAFor(h->name, h->nameLength));
            if (r) {
                h->editResult = r;
            } else {
                h->editResult = 1;
                h->hier = ((gTracker.currHier & 0xFF000000u) + 0x01000000u) & 0xFFFFFFFFu;
                r = kTagDocEnd;
            }
        }
    }
    gTracker.reset();
    return r;
}

// ---- result copier, writer, insertion -----------------------------------------------------------

int32_t copyParams(const TagDocHandler *h, uint64_t *indexOut, char *nameBuf, uint64_t *nameSizeInOut,
                   char *valueBuf, uint64_t *valueSizeInOut, uint64_t *hierOut) {
    // Name and value are handled independently, so one call reports both sizes even if the first
    // buffer is too small. The index and hierarchy number are delivered in that case as well.
    if (!h) return kTagDocParamErr;
    int32_t r = 0;
    if (indexOut) *indexOut = h->elemNumber;
    // The capacity must exceed the length to leave room for the NUL. A four-character name with
    // capacity 4 fails and reports 5; with capacity 5 it is copied and reports 4.
    if (nameBuf && nameSizeInOut && *nameSizeInOut > h->nameLength) {
        if (h->nameLength) std::memcpy(nameBuf, h->name, h->nameLength);
        nameBuf[h->nameLength] = 0;
        *nameSizeInOut = h->nameLength;
    } else if (nameSizeInOut) {
        *nameSizeInOut = h->nameLength + 1;
        r = kTagDocBufferTooSmall;
    }
    // An element without text yields an empty string, not an error.
    uint64_t vlen = h->value ? h->valueLength : 0;
    if (valueBuf && valueSizeInOut && *valueSizeInOut > vlen) {
        if (vlen) std::memcpy(valueBuf, h->value, vlen);
        valueBuf[vlen] = 0;
        *valueSizeInOut = vlen;
    } else if (valueSizeInOut) {
        *valueSizeInOut = vlen + 1;
        r = kTagDocBufferTooSmall;
    }
    if (hierOut) *hierOut = h->hier;
    return r;
}

// The writers advance the cursor past what they wrote, add no NUL and check no bounds; the caller
// must have made room beforehand.
void writeSTag(char **cursor, const char *name, uint64_t length) {
    if (!cursor || !*cursor || !name || !length) return;
    char *p = *cursor;
    *p++ = '<';
    std::memcpy(p, name, length);
    p += length;
    *p++ = '>';
    *cursor = p;
}

// Empty text writes no section at all, which insertElement relies on when it computes the length.
// The text must not contain "]]>", as that would end the section early.
void writeCDSect(char **cursor, const char *text, uint64_t length) {
    if (!cursor || !*cursor || !text || !length) return;
    char *p = *cursor;
    std::memcpy(p, CDSECT_START, 9);
    p += 9;
    std::memcpy(p, text, length);
    p += length;
    std::memcpy(p, CDSECT_END, 3);
    *cursor = p + 3;
}

void writeCharData(char **cursor, const char *text, uint64_t length) {
    if (!cursor || !*cursor || !text || !length) return;
    std::memcpy(*cursor, text, length);
    *cursor += length;
}

void writeETag(char **cursor, const char *name, uint64_t length) {
    if (!cursor || !*cursor || !name || !length) return;
    char *p = *cursor;
    *p++ = '<';
    *p++ = '/';
    std::memcpy(p, name, length);
    p += length;
    *p++ = '>';
    *cursor = p;
}

// All checks come before the first write, so a failure leaves the document unchanged. Name and
// value must not lie in the part of the document that gets moved.
int32_t insertElement(TagDocHandler *h, int32_t useCDATA) {
    if (!h || !h->name || !h->nameLength || !h->doc) return kTagDocParamErr;
    uint64_t n = h->nameLength, v = h->value ? h->valueLength : 0;
    // This must equal exactly what the writers below produce; the 12 is the 9-byte CDATA opening
    // plus its 3-byte close. Name "b" with plain value "x" takes 8 bytes: <b>x</b>.
    uint64_t elemLen = 1 + n + 1 + v + ((useCDATA && v) ? 12 : 0) + 2 + n + 1;
    uint64_t pos = h->position, cap = h->docSize;
    if (pos >= cap) return kTagDocBufferTooSmall;
    char *doc = const_cast<char *>(h->doc);
    uint64_t tail = ::strnlen(doc + pos, cap - pos);
    if (tail >= cap - pos) return kTagDocBufferTooSmall;  // no NUL before the capacity
    // The NUL moves along with the tail, so the result stays terminated.
    tail += 1;
    if (pos + tail + elemLen > cap) return kTagDocBufferTooSmall;
    std::memmove(doc + pos + elemLen, doc + pos, tail);
    char *cursor = doc + pos;
    writeSTag(&cursor, h->name, n);
    if (useCDATA) writeCDSect(&cursor, h->value, v);
    else writeCharData(&cursor, h->value, v);
    writeETag(&cursor, h->name, n);
    // The length leaves out the NUL counted in tail. Inserting those 8 bytes at position 3 of
    // "<a></a>" gives 3 + 5 + 8 - 1 = 15.
    h->docSize = pos + tail + elemLen - 1;
    return 0;
}

// ---- exported queries ----------------------------------------------------------------------------

int32_t TMLXCCGetParamByIndex(const char *doc, uint64_t docSize, uint64_t index, char *nameBuf,
                              uint64_t *nameSizeInOut, char *valueBuf, uint64_t *valueSizeInOut, uint64_t *hierOut) {
    // The session is held until return and released by its destructor. A call from inside a parse
    // callback gets its error status here, before the tracker of the running parse is touched.
    Session session;
    if (session.status()) return session.status();
    return z_getParamByIndex(doc, docSize, index, nameBuf, nameSizeInOut, valueBuf, valueSizeInOut, hierOut);
}

int32_t TMLXCCGetParamByHier(const char *doc, uint64_t docSize, uint64_t *indexOut, char *nameBuf,
                             uint64_t *nameSizeInOut, char *valueBuf, uint64_t *valueSizeInOut, uint64_t hier) {
    Session session;
    if (session.status()) return session.status();
    return getParamByHier(doc, docSize, indexOut, nameBuf, nameSizeInOut, valueBuf, valueSizeInOut, hier);
}

// The unnamed length parameter is ignored; the name is measured up to its NUL.
int32_t TMLXCCGetParamByName(const char *doc, uint64_t docSize, uint64_t occurrence, const char *name, uint64_t,
                             uint64_t *indexOut, char *valueBuf, uint64_t *valueSizeInOut, uint64_t *hierOut) {
    Session session;
    if (session.status()) return session.status();
    return z_getParamByName(doc, docSize, occurrence, name, indexOut, valueBuf, valueSizeInOut, hierOut);
}

// Both length parameters are ignored, so a value containing a NUL is cut off there.
int32_t TMLXCCSetParamByParent(char *doc, uint64_t *docSizeInOut, uint64_t parentHier, const char *name, uint64_t,
                               const char *value, uint64_t, uint64_t *hierOut) {
    Session session;
    if (session.status()) return session.status();
    return z_setParamByParent(doc, docSizeInOut, parentHier, name, value, hierOut);
}

}  // extern "C"
