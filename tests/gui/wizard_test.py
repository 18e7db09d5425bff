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
import time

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
# The printer's setup server answers its requests in order: the wireless
# address is read with requests 1 to 7, the hand-over starts with 8 (version),
# 9 (occupancy), 10 (job start) and 11 (AP search), which gets no answer:
# the first hand-over holds there, with the printer occupied, until its
# request's 60 s are up.
HELD = 11


def fixtures(tmp, args):
    printers = os.path.join(tmp, "printers.json")
    with open(printers, "w") as f:
        json.dump({"printers": [{
            "address": PRINTER, "model": "QX 1000", "serial": "SN0042", "scanMs": 0, "ssid": "Factory",
            "nics": [{"wireless": True, "mac": WIRELESS_MAC, "ip": PRINTER}],
            "accessPoints": [{"ssid": "HomeNet", "bssid": HOME_BSSID, "security": "wpa2"}],
            "setup": {"port": SETUP_PORT, "faults": "drop@%d" % HELD}}]}, f)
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
    out = os.path.join(tmp, "sim.out")
    sim = harness.start_simulator(args.bin_dir, printers, out=out)
    if not sim:
        return None
    return [sim], {"QXNET_WIFI_BACKEND": "sim", "QXNET_SIM_WIFI": wifi, "XDG_CONFIG_HOME": config,
                   "QXNET_SIM_WIFI_STATE": os.path.join(tmp, "wifi-state.json"),
                   "QXNET_GUI_SIM": "%d:%s" % (sim.pid, out)}


def wifi_state():
    """The simulated Wi-Fi as qxnet-gtk's back-end last wrote it."""
    with open(os.environ["QXNET_SIM_WIFI_STATE"]) as f:
        return json.load(f)


def printer_stats():
    pid, out = os.environ["QXNET_GUI_SIM"].split(":", 1)
    lines = harness.sim_stats(int(pid), out)
    assert len(lines) == 1, lines
    return lines[0]


def step_rows(d, wizard):
    steps = d.one(d.at.ROLE_LIST, "Setup steps", wizard)
    return [r.name for r in d.all_of(steps, d.at.ROLE_LIST_ITEM)]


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

        # The hand-over holds on the printer: Cancel ends it, the computer
        # comes back to its network and the printer is released.
        d.wait_for("the hand-over under way",
                   lambda: "Hand the printer your network: Working…" in step_rows(d, wizard), 120)
        away = wifi_state()
        assert away["interfaces"]["wlan0"]["current"] == SETUP_SSID and away["checkpoints"] == 1, away
        held = printer_stats()
        assert "occupied=yes job=yes" in held, held
        d.shot("13-wizard-progress", wizard)
        started = time.monotonic()
        d.click("Cancel", wizard)
        d.wait_for("the setup cancelled", lambda: "Setup cancelled" in d.labels(wizard), 60)
        took = time.monotonic() - started
        log("cancelled %.2f s after Cancel" % took)
        # Ended by the cancel: the held request alone lasts 60 s.
        assert took < 20, "the cancel took %.1f s" % took
        marks = step_rows(d, wizard)
        assert marks[2:] == ["Hand the printer your network: Cancelled", "Return to your network: Done",
                             "Find the printer on your network: waiting"], marks
        assert "Your network is back." in d.labels(wizard), d.labels(wizard)
        back = wifi_state()
        assert back["interfaces"]["wlan0"] == {"current": "HomeNet", "bssid": HOME_BSSID}, back
        assert back["checkpoints"] == 0, back
        # The job and the occupancy ended and the setting was closed as not
        # done: the printer is still in setup mode, free for the next try.
        released = printer_stats()
        log("printer:", released)
        for word in ("occupied=no", "job=no", "complete=0,0x0", "setup=on"):
            assert word in released.split(), released
        d.shot("14-wizard-cancelled", wizard)

        # Try Again, with the network and key kept: the steps all run.
        d.click("Try Again", wizard)

        # The steps, each marked as it ends; then the result.
        title = "Printer found at %s on your network" % PRINTER
        try:
            d.wait_for("the result", lambda: title in d.labels(wizard), 120)
        except AssertionError:
            log("DEBUG", [(w.name, d.labels(w)) for w in d.app if w and w.getState().contains(at.STATE_VISIBLE)])
            raise
        marks = step_rows(d, wizard)
        log("steps:", marks)
        assert all(m.endswith(": Done") for m in marks) and len(marks) == 5, marks
        d.shot("15-wizard-result", wizard)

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
        d.shot("16-wizard-queue", wizard)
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
