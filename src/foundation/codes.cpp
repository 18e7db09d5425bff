// SPDX-License-Identifier: Apache-2.0
#include <qxnet/params.h>

#include <cstring>

#include "foundation/code_tables.h"

extern "C" {

// Turns the keyword lists of code_tables.h into exported arrays of code and name pairs and looks
// entries up in either direction. The macro makes one array element of each list entry, and a row
// with a null name closes each array. Both lookups walk from the start of a table to that row, so
// a table without it would be read past its end.
#define QX_CODE(code, text) {code, text},
const nccCodeName kNCCIFtypeCodes[] = {QX_CODES_IFTYPE(QX_CODE){0, nullptr}};
const nccCodeName kNCCWLModeCodes[] = {QX_CODES_WLMODE(QX_CODE){0, nullptr}};
const nccCodeName kNCCAuthCodes[] = {QX_CODES_AUTH(QX_CODE){0, nullptr}};
const nccCodeName kNCCWEPFormatCodes[] = {QX_CODES_WEPFORMAT(QX_CODE){0, nullptr}};
const nccCodeName kNCCPreambleCodes[] = {QX_CODES_PREAMBLE(QX_CODE){0, nullptr}};
const nccCodeName kNCCIPModeCodes[] = {QX_CODES_IPMODE(QX_CODE){0, nullptr}};
const nccCodeName kNCCWPAModeCodes[] = {QX_CODES_WPAMODE(QX_CODE){0, nullptr}};
const nccCodeName kNCCWPAEncryptCodes[] = {QX_CODES_WPAENCRYPT(QX_CODE){0, nullptr}};
const nccCodeName kNCCWPA1xAuthCodes[] = {QX_CODES_WPA1XAUTH(QX_CODE){0, nullptr}};
const nccCodeName kNCCWPA1xEncryptCodes[] = {QX_CODES_WPA1XENCRYPT(QX_CODE){0, nullptr}};
const nccCodeName kNCCSvrMatchCodes[] = {QX_CODES_SVRMATCH(QX_CODE){0, nullptr}};
const nccCodeName kNCCMixModeEncryptCodes[] = {QX_CODES_MIXMODEENCRYPT(QX_CODE){0, nullptr}};
#undef QX_CODE
const nccCodeName kNCCOnOffCodes[] = {{0, "0"}, {1, "1"}, {0, nullptr}};

// Codes are compared whole, so nccCodeToName names one rate and does not split a value that
// combines several.
const nccCodeName kNCCBRateBits[] = {
    {kRate_1, "1"}, {kRate_2, "2"}, {kRate_5_5, "5.5"}, {kRate_11, "11"}, {0, nullptr}};
const nccCodeName kNCCRateBits[] = {
    {kRate_1, "1"},    {kRate_2, "2"},    {kRate_5_5, "5.5"}, {kRate_11, "11"}, {kRate_6, "6"},
    {kRate_9, "9"},    {kRate_12, "12"},  {kRate_18, "18"},   {kRate_24, "24"}, {kRate_36, "36"},
    {kRate_48, "48"},  {kRate_54, "54"},  {0, nullptr}};
const nccCodeName kNCCDomainBits[] = {
    {kDomain_FCC, "10"},    {kDomain_IC, "20"},  {kDomain_ETSI, "30"}, {kDomain_Spain, "31"},
    {kDomain_France, "32"}, {kDomain_MKK, "40"}, {kDomain_MKK1, "41"}, {0, nullptr}};

// The null name ends the walk, not a zero code, because 0 is a real code: in kNCCAuthCodes it
// gives "OPEN". An absent code gives null.
const char *nccCodeToName(const nccCodeName *table, int64_t code) {
    if (!table) return nullptr;
    for (; table->name; ++table)
        if (table->code == code) return table->name;
    return nullptr;
}

// The match is exact, including case. On failure *code keeps its old value; a null `code` just
// tests whether the name exists.
int nccNameToCode(const nccCodeName *table, const char *name, int64_t *code) {
    if (!table || !name) return 0;
    for (; table->name; ++table) {
        if (std::strcmp(table->name, name) == 0) {
            if (code) *code = table->code;
            return 1;
        }
    }
    return 0;
}

}  // extern "C"
