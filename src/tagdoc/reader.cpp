// SPDX-License-Identifier: Apache-2.0
// Tag document reader: an event-driven scanner over a byte buffer with its
// state in process-wide variables, guarded by one session lock.
#include "tagdoc/internal.h"

#include <condition_variable>
#include <mutex>
#include <thread>

extern "C" {
// These six bytes are the ones makeClasses puts in kClsCtrl and kClsSpace, so both places must
// change together.
const char WHITESPACE[] = "\x07\x09\x0A\x0C\x0D\x20";
const char EQUAL[] = "=";
const char QUOTE[] = "\"";
const char STAG_START[] = "<";
const char TAG_END[] = ">";
const char ETAG_START[] = "</";
const char EMPTYTAG_END[] = "/>";
const char COMMENT_START[] = "<!--";
const char COMMENT_END[] = "-->";
const char CDSECT_START[] = "<![CDATA[";
const char CDSECT_END[] = "]]>";
const char PI_START[] = "<?";
const char PI_END[] = "?>";
const char DECL_START[] = "<!";
}

namespace qx::tagdoc {

// ---- session lock -------------------------------------------------------------

namespace {
std::mutex gSessionMutex;
std::condition_variable gSessionFree;
// The session is a flag rather than a mutex held throughout, because it can stay open between
// separate calls such as parseFirst and parseNext. gSessionMutex protects only this flag.
bool gSessionBusy = false;
// Ties a session to the thread that opened it: sessionOwned answers from this mark without the
// mutex, and no other thread can continue or release the session.
thread_local bool tSessionOwner = false;
}  // namespace

int32_t sessionAcquire() {
    // A second acquire on the owning thread, for instance from inside a callback, would wait for
    // itself for ever, so it is refused.
    if (tSessionOwner) return kTagDocReentered;
    std::unique_lock lock(gSessionMutex);
    gSessionFree.wait(lock, [] { return !gSessionBusy; });
    gSessionBusy = true;
    tSessionOwner = true;
    return 0;
}

void sessionRelease() {
    if (!tSessionOwner) return;
    tSessionOwner = false;
    {
        std::lock_guard lock(gSessionMutex);
        gSessionBusy = false;
    }
    gSessionFree.notify_one();
}

bool sessionOwned() { return tSessionOwner; }

// ---- character classes ------------------------------------------------------------

namespace {
// Bytes not listed stay kClsInvalid, such as 0x0B, 0x7F and everything from 0x80 up, so
// z_getNextToken rejects non-ASCII text.
constexpr auto makeClasses() {
    struct T {
        uint8_t v[256];
    } t{};
    for (int c = 0; c < 256; ++c) {
        uint8_t k = kClsInvalid;
        if (c == 0) k = kClsNul;
        else if (c == 0x07 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D) k = kClsCtrl;
        else if (c == 0x20) k = kClsSpace;
        else if (c >= 0x21 && c <= 0x7E) k = kClsPrint;
        t.v[c] = k;
    }
    return t;
}
constexpr auto kClasses = makeClasses();
}  // namespace

const uint8_t kCharClass[256] = {
#define R(i) kClasses.v[i]
#define R8(i) R(i), R(i + 1), R(i + 2), R(i + 3), R(i + 4), R(i + 5), R(i + 6), R(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef R
};

// ---- element tracker ------------------------------------------------------------------

Tracker gTracker;

// ---- reader state -------------------------------------------------------------------------

namespace {

// Cursor and token data of the one scan in progress. The token pointers point into docBuf and are
// not terminated, so the document must stay alive and unchanged until z_scanTerm.
struct ReaderState {
    const char *docBuf;
    uint64_t docBufSize;
    uint64_t docBufIndex;  // last byte consumed; all ones before the first
    TagDocHandler *docHandler;
    const char *currToken;
    uint64_t currTokenLen;
    uint32_t currTokenType;
    const char *nextToken;
    uint64_t nextTokenLen;
    uint32_t nextTokenType;
    // docBufIndex rests on a token's first byte and this holds the remainder: after the nine-byte
    // CDATA opener at index 20 it is 8, and finishToken moves the index to 28.
    uint64_t tokenRest;  // bytes of the current token not yet stepped over
    int32_t scanResult;
};

ReaderState g{nullptr, 0, ~uint64_t(0), nullptr, nullptr, 0, 0, nullptr, 0, 0, 0, 0};

inline void setPosition() {
    if (g.docHandler) g.docHandler->position = g.docBufIndex;
}

bool matchAt(uint64_t at, const char *text) {
    for (uint64_t i = 0; text[i]; ++i) {
        if (at + i >= g.docBufSize || g.docBuf[at + i] != text[i]) return false;
    }
    return true;
}

// Steps over the rest of the current token, so that byte reads start after it.
inline void finishToken() {
    g.docBufIndex += g.tokenRest;
    g.tokenRest = 0;
}

// The member pointer picks the callback. A missing handler or callback counts as 0, which lets the
// scan go on.
int32_t cbDocument(TagDocDocumentProc TagDocHandler::*which) {
    TagDocHandler *h = g.docHandler;
    if (!h || !(h->*which)) return 0;
    return (h->*which)(h);
}
int32_t cbElement(TagDocElementProc TagDocHandler::*which, const char *name, uint64_t length) {
    TagDocHandler *h = g.docHandler;
    if (!h || !(h->*which)) return 0;
    return (h->*which)(h, name, length);
}
int32_t cbCharacters(const char *text, uint64_t length, int32_t isCDATA) {
    TagDocHandler *h = g.docHandler;
    if (!h || !h->characters) return 0;
    return h->characters(h, text, length, isCDATA);
}

int32_t z_peekNextChar(char *out) {
    // Before the first byte the index is all ones, so adding 1 wraps to 0. Just past the last byte
    // is kTagDocEnd; further on, where z_skipUntil leaves the index after running off the buffer,
    // is kTagDocOverrun.
    uint64_t next = g.docBufIndex + 1;
    if (next > g.docBufSize) return kTagDocOverrun;
    if (next == g.docBufSize) return kTagDocEnd;
    *out = g.docBuf[next];
    return 0;
}

int32_t z_getNextChar(char *out) {
    int32_t r = z_peekNextChar(out);
    if (r) return r;
    ++g.docBufIndex;
    // Byte reads may start inside a multi-byte token; its old remainder must go, or the next token
    // read would skip too far.
    g.tokenRest = 0;
    return 0;
}

int32_t z_getNextToken() {
    uint64_t next = g.docBufIndex + 1;
    if (next > g.docBufSize) return kTagDocOverrun;
    if (next == g.docBufSize) return kTagDocEnd;
    finishToken();
    // The end is tested again because the rest of the previous token may have reached the end of
    // the buffer; without this the read below could go out of bounds.
    next = g.docBufIndex + 1;
    if (next > g.docBufSize) return kTagDocOverrun;
    if (next == g.docBufSize) return kTagDocEnd;
    unsigned char c = static_cast<unsigned char>(g.docBuf[next]);
    uint8_t cls = kCharClass[c];
    if (cls == kClsInvalid) return kTagDocBadChar;
    g.docBufIndex = next;
    uint32_t type = kTokChar;
    uint64_t len = 1;
    if (cls == kClsNul) {
        type = kTokEnd;
    } else if (cls == kClsCtrl) {
        type = kTokCtrlSpace;
    } else if (cls == kClsSpace) {
        type = kTokSpace;
    } else if (c == '<') {
        char after = next + 1 < g.docBufSize ? g.docBuf[next + 1] : 0;
        if (after == '!') {
            // The two-byte declaration opener is a prefix of the other two, so testing it first
            // would hide CDATA sections and comments.
            if (matchAt(next, CDSECT_START)) type = kTokCDSectStart, len = 9;
            else if (matchAt(next, COMMENT_START)) type = kTokCommentStart, len = 4;
            else type = kTokDeclStart, len = 2;
        } else if (after == '?') {
            type = kTokPIStart, len = 2;
        } else if (after == '/') {
            type = kTokETagStart, len = 2;
        } else {
            type = kTokSTagStart;
        }
    } else if (matchAt(next, CDSECT_END)) {
        type = kTokCDSectEnd, len = 3;
    } else if (matchAt(next, COMMENT_END)) {
        type = kTokCommentEnd, len = 3;
    } else if (matchAt(next, EMPTYTAG_END)) {
        type = kTokEmptyTagEnd, len = 2;
    } else if (c == '>') {
        type = kTokTagEnd;
    }
    g.currToken = g.docBuf + next;
    g.currTokenLen = len;
    g.currTokenType = type;
    g.tokenRest = len - 1;
    g.nextToken = nullptr;
    g.nextTokenLen = 0;
    g.nextTokenType = 0;
    return 0;
}

int32_t z_peekNextToken() {
    // Looks ahead by really reading a token and then putting the saved state back. Only the
    // next-token fields keep the result, and they are cleared when the read fails.
    uint64_t index = g.docBufIndex, rest = g.tokenRest;
    const char *tok = g.currToken;
    uint64_t len = g.currTokenLen;
    uint32_t type = g.currTokenType;
    int32_t r = z_getNextToken();
    const char *ntok = r ? nullptr : g.currToken;
    uint64_t nlen = r ? 0 : g.currTokenLen;
    uint32_t ntype = r ? 0 : g.currTokenType;
    g.docBufIndex = index;
    g.tokenRest = rest;
    g.currToken = tok;
    g.currTokenLen = len;
    g.currTokenType = type;
    g.nextToken = ntok;
    g.nextTokenLen = nlen;
    g.nextTokenType = ntype;
    return r;
}

int32_t z_ignoreS() {
    for (;;) {
        int32_t r = z_peekNextToken();
        if (r) return r;
        if (g.nextTokenType != kTokSpace && g.nextTokenType != kTokCtrlSpace) return 0;
        z_getNextToken();
    }
}

// Reads a name: a run of one or more character tokens.
int32_t z_scanName(const char **name, uint64_t *length) {
    int32_t r = z_peekNextToken();
    if (r) return r;
    // Character tokens are one byte each and cover any printable byte not recognised as markup, so
    // digits, quotes and = are accepted in a name too.
    if (g.nextTokenType != kTokChar) return kTagDocSyntaxErr;
    const char *start = g.nextToken;
    do {
        z_getNextToken();
        r = z_peekNextToken();
        if (r) return r;
    } while (g.nextTokenType == kTokChar);
    *name = start;
    *length = uint64_t(g.currToken + 1 - start);
    return 0;
}

int32_t z_skipUntil(const char *text) {
    if (!text || !*text) return kTagDocParamErr;
    uint64_t len = std::strlen(text);
    // Each round tests for text at the next byte and otherwise consumes that byte. A match leaves
    // the index on the last byte of text; a NUL stops the skip unconsumed, so the next token read
    // gives kTokEnd.
    for (;;) {
        uint64_t q = g.docBufIndex + 1;
        if (q >= g.docBufSize) {
            // Parking the index one beyond the last byte makes later reads return kTagDocOverrun
            // rather than the normal kTagDocEnd.
            g.docBufIndex = g.docBufSize;
            g.tokenRest = 0;
            return kTagDocEnd;
        }
        if (matchAt(q, text)) {
            g.docBufIndex = q + len - 1;
            g.tokenRest = 0;
            return 0;
        }
        if (g.docBuf[q] == 0) return kTagDocEnd;
        g.docBufIndex = q;
        g.tokenRest = 0;
    }
}

// Skips constructs opened by `startType` and closed by `endText`, one after
// the other while the next token opens another.
int32_t z_skipConstructs(uint32_t startType, const char *endText) {
    for (;;) {
        int32_t r = z_getNextToken();
        if (r) return r;
        // Without this the search would begin inside the opener, and the dashes of a comment
        // opener followed directly by a closing angle bracket would pass for the comment's end.
        finishToken();
        // The result is dropped because the peek below shows the outcome: a construct left open to
        // the end of the buffer gives kTagDocOverrun, and one cut off by a NUL returns 0 with the
        // NUL as next token.
        z_skipUntil(endText);
        r = z_peekNextToken();
        if (r) return r;
        if (g.nextTokenType != startType) return 0;
    }
}

int32_t z_ignoreComment() { return z_skipConstructs(kTokCommentStart, COMMENT_END); }
int32_t z_ignorePI() { return z_skipConstructs(kTokPIStart, PI_END); }
int32_t z_ignoreDecl() { return z_skipConstructs(kTokDeclStart, TAG_END); }

int32_t z_scanSTag() {
    int32_t r = z_getNextToken();
    if (r) return r;
    if ((r = z_ignoreS())) return r;
    const char *name;
    uint64_t length;
    if ((r = z_scanName(&name, &length))) return r;
    if ((r = z_ignoreS())) return r;
    if ((r = z_getNextToken())) return r;
    uint32_t type = g.currTokenType;
    // Only white space may stand between name and tag end, so a tag with attributes gives
    // kTagDocSyntaxErr.
    if (type != kTokTagEnd && type != kTokEmptyTagEnd) return kTagDocSyntaxErr;
    setPosition();
    if ((r = cbElement(&TagDocHandler::startElement, name, length))) return r;
    if (type == kTokEmptyTagEnd) {
        setPosition();
        return cbElement(&TagDocHandler::endElement, name, length);
    }
    return 0;
}

int32_t z_scanETag() {
    int32_t r = z_getNextToken();
    if (r) return r;
    // Taken on the opener, so the handler gets the index of the end tag's first byte; z_scanSTag
    // instead reports where its closing token begins.
    setPosition();
    if ((r = z_ignoreS())) return r;
    const char *name;
    uint64_t length;
    if ((r = z_scanName(&name, &length))) return r;
    if ((r = z_ignoreS())) return r;
    if ((r = z_getNextToken())) return r;
    if (g.currTokenType != kTokTagEnd) return kTagDocSyntaxErr;
    return cbElement(&TagDocHandler::endElement, name, length);
}

int32_t z_scanCharData() {
    int32_t r = z_getNextToken();
    if (r) return r;
    const char *start = g.currToken;
    // Control white space ends the run but plain spaces are kept: "a b", a line feed and "c"
    // arrive as runs of 3 bytes and 1 byte. A failed peek also ends the run; the text is delivered
    // first and the next call meets the error again.
    while (z_peekNextToken() == 0 && (g.nextTokenType == kTokChar || g.nextTokenType == kTokSpace))
        z_getNextToken();
    uint64_t length = uint64_t(g.currToken + 1 - start);
    setPosition();
    return cbCharacters(start, length, 0);
}

int32_t z_scanCDSect() {
    int32_t r = z_getNextToken();
    if (r) return r;
    finishToken();
    uint64_t start = g.docBufIndex + 1;
    // Works on raw bytes, since markup characters have no meaning inside the section and must not
    // become tokens. NUL and invalid bytes still stop it.
    while (!matchAt(g.docBufIndex + 1, CDSECT_END)) {
        char c;
        if ((r = z_getNextChar(&c))) return r;
        if (c == 0) return kTagDocSyntaxErr;
        if (isInvalidByte(static_cast<unsigned char>(c))) return kTagDocBadChar;
    }
    uint64_t length = g.docBufIndex + 1 - start;
    if ((r = z_getNextToken())) return r;
    setPosition();
    // An empty section is still reported, with a null pointer and length 0.
    return cbCharacters(length ? g.docBuf + start : nullptr, length, 1);
}

// One step of the scan: peeks at the next token, then calls the scanner that consumes it. Steps
// over white space, comments and the like return 0 without a callback.
int32_t z_scanElement() {
    int32_t r = z_peekNextToken();
    if (r) return r;
    switch (g.nextTokenType) {
    case kTokEnd:
        z_getNextToken();
        return kTagDocEnd;
    case kTokSpace:
    case kTokCtrlSpace:
        return z_ignoreS();
    case kTokChar:
        return z_scanCharData();
    case kTokSTagStart:
        return z_scanSTag();
    case kTokETagStart:
        return z_scanETag();
    case kTokCommentStart:
        return z_ignoreComment();
    case kTokCDSectStart:
        return z_scanCDSect();
    case kTokPIStart:
        return z_ignorePI();
    case kTokDeclStart:
        return z_ignoreDecl();
    // Closing tokens with no opener end up here, so a loose closing angle bracket in text is a
    // syntax error.
    default:
        return kTagDocSyntaxErr;
    }
}

int32_t z_scanProlog() {
    for (;;) {
        int32_t r = z_peekNextToken();
        if (r) return r;
        switch (g.nextTokenType) {
        case kTokSpace:
        case kTokCtrlSpace:
            r = z_ignoreS();
            break;
        case kTokCommentStart:
            r = z_ignoreComment();
            break;
        case kTokPIStart:
            r = z_ignorePI();
            break;
        case kTokDeclStart:
            r = z_ignoreDecl();
            break;
        // The start tag is left unread for the next z_scanElement.
        case kTokSTagStart:
            return 0;
        default:
            return kTagDocSyntaxErr;
        }
        if (r) return r;
    }
}

int32_t z_ignoreCS() {
    for (;;) {
        int32_t r = z_peekNextToken();
        if (r) return r;
        if (g.nextTokenType == kTokSpace || g.nextTokenType == kTokCtrlSpace) r = z_ignoreS();
        else if (g.nextTokenType == kTokCommentStart) r = z_ignoreComment();
        else return 0;
        if (r) return r;
    }
}

int32_t z_scanInit(const char *doc, uint64_t size, TagDocHandler *handler) {
    if (!doc || !size || !handler) return kTagDocParamErr;
    // Replaces all state at once, so nothing of an earlier scan is left. doc and handler are kept
    // as pointers, so the caller must keep both alive for the whole scan.
    g = ReaderState{doc, size, ~uint64_t(0), handler, nullptr, 0, 0, nullptr, 0, 0, 0, 0};
    return 0;
}

void z_scanTerm() { g = ReaderState{nullptr, 0, ~uint64_t(0), nullptr, nullptr, 0, 0, nullptr, 0, 0, 0, 0}; }

// Shared end of z_scanAll, z_scanFirst and z_scanNext, reached at the document end, on an error or
// when a callback returned non-zero. The result is stored before endDocument runs, so
// lastScanResult can already give it there; the callback's own return value is ignored.
int32_t finishScan(int32_t r) {
    g.scanResult = r;
    setPosition();
    cbDocument(&TagDocHandler::endDocument);
    return r;
}

int32_t z_scanAll() {
    setPosition();
    int32_t r = cbDocument(&TagDocHandler::startDocument);
    while (r == 0) r = z_scanElement();
    // The loop ends only on a non-zero status, so this never returns 0: a complete document gives
    // kTagDocEnd, which z_parseAll turns into 0.
    return finishScan(r);
}

int32_t z_scanFirst() {
    setPosition();
    int32_t r = cbDocument(&TagDocHandler::startDocument);
    if (r == 0) r = z_scanElement();
    return r ? finishScan(r) : 0;
}

int32_t z_scanNext() {
    int32_t r = z_scanElement();
    return r ? finishScan(r) : 0;
}

}  // namespace

int32_t lastScanResult() { return g.scanResult; }

int32_t z_parseAll(const char *doc, uint64_t size, TagDocHandler *handler) {
    int32_t r = z_scanInit(doc, size, handler);
    if (r) return r;
    r = z_scanAll();
    z_scanTerm();
    return r == kTagDocEnd ? 0 : r;
}

int32_t z_parseFirst(const char *doc, uint64_t size, TagDocHandler *handler) {
    int32_t r = z_scanInit(doc, size, handler);
    if (r) return r;
    r = z_scanFirst();
    // kTagDocEnd also ends the scan here and, unlike in z_parseAll, is passed on as the caller's
    // sign to stop.
    if (r) z_scanTerm();
    return r;
}

int32_t z_parseNext() {
    int32_t r = z_scanNext();
    if (r) z_scanTerm();
    return r;
}

}  // namespace qx::tagdoc

using namespace qx::tagdoc;

// ---- exported entry points --------------------------------------------------------------------

extern "C" {

int32_t parseAll(const char *doc, uint64_t size, TagDocHandler *handler) {
    Session session;
    if (session.status()) return session.status();
    return z_parseAll(doc, size, handler);
}

// On success the session stays with this thread, and others wait in sessionAcquire until a later
// parseNext returns non-zero. A caller that stops early must call scanTerm to let them in.
int32_t parseFirst(const char *doc, uint64_t size, TagDocHandler *handler) {
    int32_t r = sessionAcquire();
    if (r) return r;
    r = z_parseFirst(doc, size, handler);
    if (r) sessionRelease();  // kept for parseNext only on success
    return r;
}

int32_t parseNext(void) {
    if (!sessionOwned()) return kTagDocParamErr;
    int32_t r = z_parseNext();
    if (r) sessionRelease();
    return r;
}

// After success the session is held until scanTerm, even if a scan fails or reaches the end,
// because the scan functions below do not release it.
int32_t scanInit(const char *doc, uint64_t size, TagDocHandler *handler) {
    int32_t r = sessionAcquire();
    if (r) return r;
    r = z_scanInit(doc, size, handler);
    if (r) sessionRelease();
    return r;
}

void scanTerm(void) {
    if (!sessionOwned()) return;
    // State is cleared while the session is still held; after the release another thread may
    // already be filling g.
    z_scanTerm();
    sessionRelease();
}

#define QX_OWNED_OR_ERR \
    if (!sessionOwned()) return kTagDocParamErr

int32_t scanAll(void) { QX_OWNED_OR_ERR; return z_scanAll(); }
int32_t scanFirst(void) { QX_OWNED_OR_ERR; return z_scanFirst(); }
int32_t scanNext(void) { QX_OWNED_OR_ERR; return z_scanNext(); }
int32_t scanElement(void) { QX_OWNED_OR_ERR; return z_scanElement(); }
int32_t scanSTag(void) { QX_OWNED_OR_ERR; return z_scanSTag(); }
int32_t scanETag(void) { QX_OWNED_OR_ERR; return z_scanETag(); }
int32_t scanCharData(void) { QX_OWNED_OR_ERR; return z_scanCharData(); }
int32_t scanCDSect(void) { QX_OWNED_OR_ERR; return z_scanCDSect(); }
int32_t scanComment(void) { QX_OWNED_OR_ERR; return z_ignoreComment(); }
int32_t scanPI(void) { QX_OWNED_OR_ERR; return z_ignorePI(); }
int32_t scanDecl(void) { QX_OWNED_OR_ERR; return z_ignoreDecl(); }
int32_t ignoreComment(void) { QX_OWNED_OR_ERR; return z_ignoreComment(); }
int32_t ignorePI(void) { QX_OWNED_OR_ERR; return z_ignorePI(); }
int32_t ignoreDecl(void) { QX_OWNED_OR_ERR; return z_ignoreDecl(); }
int32_t scanProlog(void) { QX_OWNED_OR_ERR; return z_scanProlog(); }
int32_t getNextToken(void) { QX_OWNED_OR_ERR; return z_getNextToken(); }
int32_t peekNextToken(void) { QX_OWNED_OR_ERR; return z_peekNextToken(); }
int32_t ignoreS(void) { QX_OWNED_OR_ERR; return z_ignoreS(); }
int32_t ignoreCS(void) { QX_OWNED_OR_ERR; return z_ignoreCS(); }

int32_t getNextChar(char *out) {
    QX_OWNED_OR_ERR;
    if (!out) return kTagDocParamErr;
    return z_getNextChar(out);
}

int32_t peekNextChar(char *out) {
    QX_OWNED_OR_ERR;
    if (!out) return kTagDocParamErr;
    return z_peekNextChar(out);
}

int32_t skipUntil(const char *text, int32_t) {
    QX_OWNED_OR_ERR;
    return z_skipUntil(text);
}

int32_t skipString(const char *text, int32_t) {
    QX_OWNED_OR_ERR;
    if (!text) return kTagDocParamErr;
    // Only the length of text counts: "abc" consumes three bytes, whatever they are. If the buffer
    // ends midway, the bytes already read stay consumed.
    for (const char *p = text; *p; ++p) {
        char c;
        int32_t r = z_getNextChar(&c);
        if (r) return r;
    }
    return 0;
}

void tagDocCurrentToken(const char **token, uint64_t *length, uint32_t *type) {
    // A thread without the session gets null and zeros rather than another thread's token.
    bool own = sessionOwned();
    if (token) *token = own ? g.currToken : nullptr;
    if (length) *length = own ? g.currTokenLen : 0;
    if (type) *type = own ? g.currTokenType : 0;
}

// Filled by a peek and emptied by the next token read, so ask for it between the two.
void tagDocNextToken(const char **token, uint64_t *length, uint32_t *type) {
    bool own = sessionOwned();
    if (token) *token = own ? g.nextToken : nullptr;
    if (length) *length = own ? g.nextTokenLen : 0;
    if (type) *type = own ? g.nextTokenType : 0;
}

}  // extern "C"
