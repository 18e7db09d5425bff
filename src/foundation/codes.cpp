// SPDX-License-Identifier: Apache-2.0
#include <qxnet/params.h>

#include <cstring>

extern "C" {

const nccCodeName kNCCIFtypeCodes[] = {{0, "a"}, {1, "b"}, {2, "g"}, {4, "n"}, {0, nullptr}};
const nccCodeName kNCCWLModeCodes[] = {
    {0, "infra"}, {1, "adhoc"}, {2, "802.11adhoc"}, {3, "ap"}, {4, "wfd"}, {0, nullptr}};
const nccCodeName kNCCAuthCodes[] = {{0, "OPEN"},      {1, "SHARED"},      {2, "AUTO"},
                                     {3, "OPEN_AUTO"}, {4, "SHARED_AUTO"}, {0, nullptr}};
const nccCodeName kNCCWEPFormatCodes[] = {{0, "HEX"}, {1, "STRING"}, {0, nullptr}};
const nccCodeName kNCCPreambleCodes[] = {{0, "LONG"}, {1, "SHORT"}, {0, nullptr}};
const nccCodeName kNCCIPModeCodes[] = {{0, "AUTOIP"}, {1, "DHCP"}, {2, "MANUAL"}, {0, nullptr}};
const nccCodeName kNCCWPAModeCodes[] = {{1, "EAP/PSK"}, {2, "EAP/802.1x"}, {0, nullptr}};
const nccCodeName kNCCWPAEncryptCodes[] = {{1, "TKIP"}, {2, "CCMP"}, {3, "WRAP"}, {0, nullptr}};
const nccCodeName kNCCWPA1xAuthCodes[] = {
    {1, "PEAP"}, {2, "EAP-MD5"}, {3, "EAP-TLS"}, {4, "EAP-TTLS"}, {0, nullptr}};
const nccCodeName kNCCWPA1xEncryptCodes[] = {
    {1, "DES_56"}, {2, "RC4_128"}, {3, "DES_168"}, {0, nullptr}};
const nccCodeName kNCCSvrMatchCodes[] = {{0, "NO"}, {1, "YES"}, {0, nullptr}};
const nccCodeName kNCCMixModeEncryptCodes[] = {{1, "AUTO"}, {0, nullptr}};
const nccCodeName kNCCOnOffCodes[] = {{0, "0"}, {1, "1"}, {0, nullptr}};

const nccCodeName kNCCBRateBits[] = {
    {kRate_1, "1"}, {kRate_2, "2"}, {kRate_5_5, "5.5"}, {kRate_11, "11"}, {0, nullptr}};
const nccCodeName kNCCRateBits[] = {
    {kRate_1, "1"},    {kRate_2, "2"},    {kRate_5_5, "5.5"}, {kRate_11, "11"}, {kRate_6, "6"},
    {kRate_9, "9"},    {kRate_12, "12"},  {kRate_18, "18"},   {kRate_24, "24"}, {kRate_36, "36"},
    {kRate_48, "48"},  {kRate_54, "54"},  {0, nullptr}};
const nccCodeName kNCCDomainBits[] = {
    {kDomain_FCC, "10"},    {kDomain_IC, "20"},  {kDomain_ETSI, "30"}, {kDomain_Spain, "31"},
    {kDomain_France, "32"}, {kDomain_MKK, "40"}, {kDomain_MKK1, "41"}, {0, nullptr}};

const char *nccCodeToName(const nccCodeName *table, int64_t code) {
    if (!table) return nullptr;
    for (; table->name; ++table)
        if (table->code == code) return table->name;
    return nullptr;
}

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
