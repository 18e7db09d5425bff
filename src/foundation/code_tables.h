// SPDX-License-Identifier: Apache-2.0
// The keyword tables of the settings fields, one X(code, "keyword") per
// entry: codes.cpp defines the exported tables from them, the document
// readers their own tables with the keywords' lengths.
#pragma once

#define QX_CODES_IFTYPE(X) X(0, "a") X(1, "b") X(2, "g") X(4, "n")
#define QX_CODES_WLMODE(X) X(0, "infra") X(1, "adhoc") X(2, "802.11adhoc") X(3, "ap") X(4, "wfd")
#define QX_CODES_AUTH(X) X(0, "OPEN") X(1, "SHARED") X(2, "AUTO") X(3, "OPEN_AUTO") X(4, "SHARED_AUTO")
#define QX_CODES_WEPFORMAT(X) X(0, "HEX") X(1, "STRING")
#define QX_CODES_PREAMBLE(X) X(0, "LONG") X(1, "SHORT")
#define QX_CODES_IPMODE(X) X(0, "AUTOIP") X(1, "DHCP") X(2, "MANUAL")
#define QX_CODES_WPAMODE(X) X(1, "EAP/PSK") X(2, "EAP/802.1x")
#define QX_CODES_WPAENCRYPT(X) X(1, "TKIP") X(2, "CCMP") X(3, "WRAP")
#define QX_CODES_WPA1XAUTH(X) X(1, "PEAP") X(2, "EAP-MD5") X(3, "EAP-TLS") X(4, "EAP-TTLS")
#define QX_CODES_WPA1XENCRYPT(X) X(1, "DES_56") X(2, "RC4_128") X(3, "DES_168")
#define QX_CODES_SVRMATCH(X) X(0, "NO") X(1, "YES")
#define QX_CODES_MIXMODEENCRYPT(X) X(1, "AUTO")
