#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the tag documents of tests/data/tagdoc (run from that folder)."""

MASK = 0x5A  # kSecureMask


def hx(b):
    return b.hex().upper()


def sec(b):
    return hx(bytes(x ^ MASK for x in b))


def el(name, value=None, cdata=False):
    if value is None:
        return f"<{name}/>"
    if cdata and value:
        return f"<{name}><![CDATA[{value}]]></{name}>"
    return f"<{name}>{value}</{name}>"


def wrap(name, *children):
    return f"<{name}>" + "".join(children) + f"</{name}>"


def friendly(text):
    return hx(text.encode("utf-16-le"))


def misc():
    macs = ",".join(f"00:1A:2B:3C:4D:{i:02X}" for i in range(1, 6))
    return [
        el("adminid", "admin"),
        el("pswdon", "3"),
        el("pswdx", "s3cret-Admin"),
        el("firmver", "2.104"),
        el("firmLANupdate", "1"),
        el("firmUSBupdate", "0"),
        el("maxNUM", "80"),
        el("SMBon", "2"),
        el("enableLAN", "1"),
        el("extmode", "1F"),
        el("macfilteron", "1"),
        el("macfilter", macs),
        el("ipfilteron", "1"),
        el("ipfilter", "10.0.0.1:10.0.0.9,192.168.1.5,172.16.0.1:172.16.255.254"),
    ]


def ip(mode, addr, hw):
    return wrap("IP", el("ipmode", mode), el("ipaddress", addr), el("hwaddress", hw),
                el("submask", "255.255.255.0"), el("gateway", "192.168.1.1"))


def radio(mode, ssid, wepformat, keys, psk, test, bssid):
    c = [el("IFtype", "n"), el("wlmode", mode), el("ssid", hx(ssid), True), el("ch", "6"),
         el("wepon", "1"), el("weplength", "64"), el("wepformat", wepformat), el("auth", "AUTO"),
         el("wepid", "1")]
    for i, k in enumerate(keys, 1):
        digits = hx(k).encode() if wepformat == "STRING" else k
        c.append(el(f"wep{i}x", sec(bytes.fromhex(digits.decode()))))
    c += [el("pwrmng", "0"), el("wpaon", "1"), el("wpa2on", "1"), el("wpamode", "EAP/PSK"),
          el("wpa_encrypt", "TKIP"), el("wpa2_encrypt", "CCMP"), el("wpa_pskx", sec(psk)),
          el("wpa_1xuser", hx(b"user")), el("wpa_1xpswd", hx(b"pw")), el("wpa_1xserver", hx(b"radius")),
          el("wpa_1xauth", "PEAP"), el("wpa_1xencrypt", "RC4_128"), el("svrmatch", "YES"),
          el("setbssidenable", "1"), el("bssid", bssid), el("wpa_cli_inst", "0"), el("wpa_ca_inst", "1"),
          el("wpa_cert_size", "2048"), el("wpa_cli_cert_pswd", hx(b"certpw")), el("mixon", "1"),
          el("mixmode_encrypt", "AUTO")]
    if test:
        c += [el("rts", "92B"), el("preamble", "SHORT"), el("frag", "2346"), el("bcnint", "100"),
              el("datalen", "1500"), el("brate", "1,2,5.5,11"), el("rate", "1,2,5.5,11,6,54"),
              el("domain", "10,30,41")]
    return wrap("802.11", *c)


def wireless(id_, mode, ssid, wepformat, keys, psk, test, hw, bssid, name):
    return wrap("param_set", el("ID", id_, True), el("ifenable", "1"), el("linkactive", "1"),
                el("friendlyname", friendly(name), True),
                radio(mode, ssid, wepformat, keys, psk, test, bssid),
                ip("DHCP", "192.168.1.20", hw))


def current(test):
    parts = misc()
    parts.append(wireless("wireless0", "infra", b"Home \xe2\x98\x85 Net", "STRING",
                          [b"abcde", b"fghij", b"klmno", b"pqrst"], b"correct horse battery", test,
                          "00:1a:2b:3c:4d:5e", "A0B1C2D3E4F5", "Wireless LAN"))
    parts.append(wireless("wireless1", "ap", b"QX-direct", "HEX",
                          [b"0A0B0C0D0E", b"1112131415", b"2122232425", b"3132333435"], b"ap-pass-1234",
                          test, "00:1A:2B:3C:4D:5F", "A0B1C2D3E4F6", "Access point"))
    parts.append(wireless("wireless2", "wfd", b"DIRECT-qx", "HEX",
                          [b"4142434445", b"5152535455", b"6162636465", b"7172737475"], b"wfd-pass-5678",
                          test, "00:1A:2B:3C:4D:60", "A0B1C2D3E4F7", "Wi-Fi Direct"))
    parts.append(wrap("param_set", el("ID", "wired", True), el("ifenable", "1"), el("linkactive", "0"),
                      el("friendlyname", friendly("Ethernet"), True),
                      wrap("IP", el("ipmode", "MANUAL"), el("ipaddress", "192.168.001.010"),
                           el("hwaddress", "00:1A:2B:3C:4D:61"), el("submask", "255.255.255.0"),
                           el("gateway", "192.168.1.1"))))
    parts.append(wrap("param_set", el("ID", "USB", True), el("ifenable", "1")))
    return "\n".join(parts) + "\n"


def capability(test):
    top = [el("pswdon", "0,1"), el("macfilteron", "0,1"), el("ipfilteron", "0,1"), el("SMBon", "0,1,2"),
           el("enableLAN", "0,1,2,3")]

    def wl(id_, modes):
        c = [el("wlmode", modes), el("ch", ",".join(str(i) for i in range(1, 15)) + ",36,40,149"),
             el("wepon", "0,1"), el("wepid", "1,2,3,4"), el("weplength", "64,128"),
             el("auth", "AUTO,OPEN,SHARED"), el("wepformat", "STRING,HEX"), el("pwrmng", "0,1"),
             el("wpaon", "0,1"), el("wpa2on", "0,1"), el("wpamode", "EAP/PSK,EAP/802.1x"),
             el("wpa_encrypt", "TKIP,CCMP"), el("wpa2_encrypt", "TKIP,CCMP"),
             el("wpa_1xauth", "PEAP,EAP-MD5,EAP-TLS,EAP-TTLS"), el("wpa_1xencrypt", "DES_56,RC4_128,DES_168"),
             el("svrmatch", "NO,YES"), el("setbssidenable", "0,1"), el("wpa_cli_inst", "0,1"),
             el("wpa_ca_inst", "0,1"), el("mixon", "0,1"), el("mixmode_encrypt", "AUTO")]
        if test:
            c += [el("rts", "0:92B"), el("preamble", "LONG,SHORT"), el("frag", "256:2346"),
                  el("bcnint", "20:1000"), el("datalen", "64:1500"), el("brate", "1,2,5.5,11"),
                  el("rate", "1,2,5.5,11,6,9,12,18,24,36,48,54"), el("domain", "10,20,30,31,32,40,41")]
        return wrap("param_set", el("ID", id_, True), el("ifenable", "0,1"),
                    wrap("802.11", *c), wrap("IP", el("ipmode", "AUTOIP,DHCP,MANUAL")))

    parts = top + [wl("wireless0", "infra,adhoc"), wl("wireless1", "ap"), wl("wireless2", "wfd"),
                   wrap("param_set", el("ID", "wired", True), el("ifenable", "0,1"),
                        wrap("IP", el("ipmode", "DHCP,MANUAL"))),
                   wrap("param_set", el("ID", "USB", True), el("ifenable", "1"))]
    return "\n".join(parts) + "\n"


def apsearch(n):
    aps = []
    for i in range(n):
        c = [el("ssid", hx(f"Net-{i:02d} \u00e9t\u00e9".encode()), True), el("ch", str(1 + i % 13)),
             el("brate", "1,2,5.5,11"), el("rate", "1,2,5.5,11,6,12,24,54"), el("wepon", str(i % 2)),
             el("siglvl", str(-40 - i)), el("txlvl", str(i % 5)), el("bssid", f"0200000000{i:02X}"),
             el("wpaon", "1"), el("wpa2on", "1"), el("wpamode", "EAP/PSK"), el("wpa_encrypt", "TKIP,CCMP"),
             el("wpa2_encrypt", "CCMP"), el("mixon", str((i // 2) % 2)), el("mixmode_encrypt", "AUTO")]
        aps.append(wrap("ap", *c))
    return "\n".join(aps) + "\n"


def status():
    return "".join([el("model", "QX-7100 Series"), el("status", "001F"), el("setup", "1"), el("siglvl", "72"),
                    el("txlvl", "3")]) + "\n"


if __name__ == "__main__":
    files = {
        "current_basic.xml": current(False),
        "current_test.xml": current(True),
        "capability_basic.xml": capability(False),
        "capability_test.xml": capability(True),
        "apsearch_64.xml": apsearch(64),
        "apsearch_128.xml": apsearch(128),
        "apsearch_255.xml": apsearch(255),
        "status.xml": status(),
    }
    for name, text in files.items():
        with open(name, "w") as f:
            f.write(text)
