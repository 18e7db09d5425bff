// Placeholders for the document mappings until their implementation is
// merged; weak, so the real definitions replace them.
#include <qxnet/tagdoc.h>

// Supplies fallback definitions that ignore their arguments and report kTagDocParamErr, which lets
// callers link and get an ordinary error.
#define QX_WEAK __attribute__((weak))

extern "C" {
// Outputs are left unwritten, so callers must check the result before reading the parameters.
QX_WEAK int64_t GetCurrentBasicParamFromTagDoc(const char *, uint64_t, nccParam *, uint64_t) { return kTagDocParamErr; }
QX_WEAK int64_t GetCurrentTestParamFromTagDoc(const char *, uint64_t, nccParam *, uint64_t) { return kTagDocParamErr; }
QX_WEAK int64_t GetAvailBasicParamFromTagDoc(const char *, uint64_t, nccRange *, uint64_t) { return kTagDocParamErr; }
QX_WEAK int64_t GetAvailTestParamFromTagDoc(const char *, uint64_t, nccRange *, uint64_t) { return kTagDocParamErr; }
QX_WEAK int64_t GetBasicStatusFromTagDoc(const char *, uint64_t, nccStatus *) { return kTagDocParamErr; }
// The size behind the pointer also keeps its old value, so it must not be taken as the length of a
// written document.
QX_WEAK int64_t SetCurrentBasicParamToTagDoc(char *, uint64_t *, const nccParam *, uint64_t) { return kTagDocParamErr; }
QX_WEAK int64_t SetCurrentTestParamToTagDoc(char *, uint64_t *, const nccParam *, uint64_t) { return kTagDocParamErr; }
QX_WEAK int64_t GetAPSearchFromTagDoc(const char *, uint64_t, APSearchEntry *, uint64_t *) { return kTagDocParamErr; }
}
