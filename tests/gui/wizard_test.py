#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""qxnet-gtk's cableless wizard driven through the accessibility tree.

The outer run (harness.py) starts a simulated printer in setup mode on
127.0.160.2 (its setup HTTPS server on port 8443, named by the
CableLessPrinterAddress preference in a private XDG_CONFIG_HOME), an X
server of its own and a private session bus; the computer's Wi-Fi is the
simulated back-end, loaded from a JSON file (on HomeNet, the printer's setup
network in range). The inner run starts qxnet-gtk (unicast to 127.0.160.2
only), runs the wizard from the scan to its result (a bad key is refused
first, before the computer leaves its network), checks that the printer has
the network and is found at its address, and saves screenshots of the pages.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Driver, log  # noqa: E402

PRINTER = "127.0.160.2"
SETUP_PORT = 8443
SETUP_SSID = "Vorel_qx_SN0042_QX1000"
WIRELESS_MAC = "02:51:58:00:01:01"
HOME_BSSID = "02:aa:00:00:00:01"
WPA2 = 4  # WifiSecurity: WPA2 Personal
HOME_KEY = "home-secret"
BAD_KEY = "z" * 64  # 64 characters, not hexadecimal: no WPA key


def fixtures(tmp, args):
    printers = os.path.join(tmp, "printers.json")
    with open(printers, "w") as f:
        json.dump({"printers": [{
            "address": PRINTER, "model": "QX 1000", "serial": "SN0042", "scanMs": 0, "ssid": "Factory",
            "nics": [{"wireless": True, "mac": WIRELESS_MAC, "ip": PRINTER}],
            "accessPoints": [{"ssid": "HomeNet", "bssid": HOME_BSSID, "security": "wpa2"}],
            "setup": {"port": SETUP_PORT}}]}, f)
    wifi = os.path.join(tmp, "wifi.json")
    with open(wifi, "w") as f:
        json.dump({"interfaces": [{"name": "wlan0", "wifi": True, "current": "HomeNet"}],
                   "accessPoints": [
                       {"ssid": "HomeNet", "bssid": HOME_BSSID, "security": WPA2, "strength": 80},
                       {"ssid": SETUP_SSID, "bssid": WIRELESS_MAC, "security": 0, "strength": 70}],
                   "known": [{"ssid": "HomeNet", "security": WPA2, "password": HOME_KEY}],
                   "leaseAfterJoinMs": 500}, f)
    config = os.path.join(tmp, "config")
    os.makedirs(os.path.join(config, "qxnet-gtk"))  # the preferences of the program by its name
    with open(os.path.join(config, "qxnet-gtk", "preferences.json"), "w") as f:
        json.dump({"CableLessPrinterAddress": "%s:%d" % (PRINTER, SETUP_PORT)}, f)
    sim = harness.start_simulator(args.bin_dir, printers)
    if not sim:
        return None
    return [sim], {"QXNET_WIFI_BACKEND": "sim", "QXNET_SIM_WIFI": wifi, "XDG_CONFIG_HOME": config}


def inner(args):
    d = Driver(args)
    at = d.at
    # The simulated CUPS server, where the printer is a driverless IPP printer.
    app_proc = d.start_app("--host", PRINTER, "--no-usb",
                           env={"QXNET_CUPS_BACKEND": "sim", "QXNET_CUPS_SIM_PRINTERS": PRINTER})
    try:
        main = d.window_with("the main window",
                             lambda l: l == "Choose a printer to see and change its network settings.")
        # In setup mode the printer answers no one at its address.
        d.wait_for("the empty list", lambda: "No printers found." in d.labels(main), 60)

        d.click("Set Up Without a Cable…", main)
        wizard = d.frame("Set Up Without a Cable")
        d.shot("9-wizard-intro", wizard)
        d.click("Search", wizard)
        printers = d.one(at.ROLE_LIST, "Printers in setup mode", wizard)
        rows = d.wait_for("the printer in setup mode", lambda: [r.name for r in d.all_of(printers, at.ROLE_LIST_ITEM)], 90)
        log("in setup mode:", rows)
        assert rows == ["QX1000, serial SN0042"], rows
        d.shot("10-wizard-printer", wizard)
        d.click("Next", wizard)

        # The computer's network and its stored key, the key masked.
        ssid = d.one(at.ROLE_TEXT, "Network name", wizard)
        d.wait_for("the current network", lambda: d.text_of(ssid) == "HomeNet")
        key = d.wait_for("the key entry", lambda: next(iter(d.all_of(wizard, at.ROLE_PASSWORD_TEXT)), None))
        assert key.name.startswith("Network key"), key.name
        assert "Your current network, with the key this computer keeps for it." in d.labels(wizard)
        shown = d.text_of(key)
        assert HOME_KEY not in shown and set(shown) <= {"\u25cf"} and len(shown) == len(HOME_KEY), shown
        d.shot("11-wizard-network", wizard)

        # A key the printer cannot take is refused on this page: the computer stays on its network.
        key.queryEditableText().setTextContents(BAD_KEY)
        d.wait_for("the bad key typed", lambda: len(d.text_of(key)) == len(BAD_KEY))
        assert BAD_KEY not in d.text_of(key)
        d.click("Set Up", wizard)
        refusal = d.wait_for("the key refused", lambda: next(l for l in d.labels(wizard) if l.startswith(
            "The key cannot be used")))
        log("refused:", refusal)
        steps = d.one(at.ROLE_LIST, "Setup steps", wizard)
        assert all(r.name.endswith(": waiting") for r in d.all_of(steps, at.ROLE_LIST_ITEM)), \
            [r.name for r in d.all_of(steps, at.ROLE_LIST_ITEM)]
        # Still on the network page: its button is Set Up, and the entry keeps the key.
        assert d.button("Set Up", wizard).getState().contains(at.STATE_VISIBLE), "the wizard left the network page"
        assert len(d.text_of(key)) == len(BAD_KEY)
        d.shot("12-wizard-bad-key", wizard)
        key.queryEditableText().setTextContents(HOME_KEY)
        d.wait_for("the key typed again", lambda: len(d.text_of(key)) == len(HOME_KEY))
        d.click("Set Up", wizard)

        # The steps, each marked as it ends; then the result.
        title = "Printer found at %s on your network" % PRINTER
        try:
            d.wait_for("the result", lambda: title in d.labels(wizard), 120)
        except AssertionError:
            log("DEBUG", [(w.name, d.labels(w)) for w in d.app if w and w.getState().contains(at.STATE_VISIBLE)])
            raise
        steps = d.one(at.ROLE_LIST, "Setup steps", wizard)
        marks = [r.name for r in d.all_of(steps, at.ROLE_LIST_ITEM)]
        log("steps:", marks)
        assert all(m.endswith(": Done") for m in marks) and len(marks) == 5, marks
        d.shot("13-wizard-result", wizard)

        # The printer has the network and key, and answers on it.
        shown = d.qxnet_show(PRINTER)["settings"]["wireless"]
        assert shown["ssid"] == "HomeNet", shown

        # Add to Printers at the end: the result page tells of the queue made.
        d.click("Add to Printers", wizard)
        added = d.wait_for("the print queue made", lambda: next(
            (l for l in d.labels(wizard) if l.startswith("Print queue ") and l.endswith("print to the printer now.")),
            None), 60)
        log(added)
        d.wait_for("Add to Printers gone", lambda: not any(
            d.showing(b) for b in at.utils.findAllDescendants(wizard, lambda n: n.name == "Add to Printers")), 10)
        d.shot("14-wizard-queue", wizard)
        queue = added.split(" ")[2]
        assert queue == "QX1000_SN0042", added  # from the model and serial found in setup mode
        d.click("Close", wizard)
        plist = d.one(at.ROLE_LIST, "Printers", main)
        rows = lambda: [r.name for r in d.all_of(plist, at.ROLE_LIST_ITEM)]
        try:
            d.wait_for("the printer in the list", lambda: rows() == ["QX 1000, %s" % PRINTER], 60)
        except AssertionError:
            log("list:", rows(), d.labels(main))
            raise
        # Its page says it has that queue.
        plist.querySelection().selectChild(0)
        d.click("Open", main)
        page = d.frame("QX 1000 — Printer Setup")
        d.wait_for("the queue on the printer's page", lambda: "Print queue: %s" % queue in d.labels(page), 60)

        d.end_app(app_proc)
        log("wizard test passed")
        return 0
    finally:
        harness.stop(app_proc)


if __name__ == "__main__":
    sys.exit(harness.main(inner, fixtures, timeout=280))
