// SPDX-License-Identifier: Apache-2.0
// Document mappings without the lock, with the walk or edit they use chosen
// by the caller (the exported functions use the fast ones; tests compare).
#pragma once

#include "tagdoc/walk.h"

namespace qx::tagdoc {

int64_t z_getCurrentParam(const char *doc, uint64_t docSize, nccParam *param, uint64_t paramSize, int32_t mode,
                          WalkKind kind);
int64_t z_getAvailParam(const char *doc, uint64_t docSize, nccRange *range, uint64_t rangeSize, int32_t mode,
                        WalkKind kind);
int64_t z_getAPSearch(const char *doc, uint64_t docSize, APSearchEntry *apList, uint64_t *countInOut,
                      WalkKind kind);
int64_t z_getBasicStatus(const char *doc, uint64_t docSize, nccStatus *status, WalkKind kind);

int64_t z_setCurrentParam(char *doc, uint64_t *docSizeInOut, const nccParam *param, uint64_t paramSize,
                          int32_t mode, WalkKind kind);
int64_t z_setCurrentWireless(char *doc, uint64_t *docSizeInOut, const nccDataWIRELESS *section, int32_t mode,
                             int64_t secure, WalkKind kind);
int64_t z_setAvailParam(char *doc, uint64_t *docSizeInOut, const nccRange *range, int32_t mode, WalkKind kind);
int64_t z_setAPSearch(char *doc, uint64_t *docSizeInOut, const APSearchEntry *apList, uint64_t count,
                      WalkKind kind);
int64_t z_setBasicStatus(char *doc, uint64_t *docSizeInOut, const nccStatus *status, WalkKind kind);

// One insertion through the edit of the kind chosen.
inline int32_t editInsert(WalkKind kind, char *doc, uint64_t capacity, uint64_t *length, uint64_t parent,
                          const char *name, const char *value, uint64_t *hier) {
    uint64_t size = capacity;
    int32_t r = kind == WalkKind::Reference ? z_setParamByParent(doc, &size, parent, name, value, hier)
                                            : z_setParamByParentFast(doc, &size, parent, name, value, hier);
    if (r == 0 && length && *hier) *length = size;
    return r;
}

// Domain list of the settings and capability documents: hex codes, each
// followed by "," or the end; known codes set their bits.
bool domainList(const char *s, uint64_t len, uint64_t *mask, bool accumulate);

// Text that the reader takes back unchanged: as character data, printable
// ASCII and space without markup; as a CDATA section, no invalid byte and no
// "]]>".
bool safeCharData(const char *text, uint64_t length);
bool safeCDATA(const char *text, uint64_t length);

}  // namespace qx::tagdoc
