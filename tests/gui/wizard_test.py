#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""qxnet-gtk's cableless wizard driven through the accessibility tree.

A completed setup takes a printer out of setup mode, so each pass has a
printer of its own. The outer run (harness.py) starts a simulator with two
printers in setup mode, 127.0.160.3 for the dark pass and 127.0.160.2 for the
light one, each with its own serial (so its setup network has its own name
and wireless address), its setup HTTPS server on port 8443 of its address,
and a hold on its first hand-over; an X server of its own and a private
session bus. Each pass has its own private XDG_CONFIG_HOME, whose
CableLessPrinterAddress preference names its printer's setup server, and
its own simulated Wi-Fi for the computer, loaded from a JSON file (on
HomeNet, the printer's setup network in range), which writes its state to a
file of its own. The inner run starts qxnet-gtk (unicast to the pass's
printer only, the CUPS server simulated) once a pass, the dark one first.
Each pass opens About and runs the wizard: a bad key is refused before the
computer leaves its network, the key is given, the held hand-over is
cancelled (the network back, the printer released), Try Again runs every
step; then it checks that the printer has the network and is found at its
address, and adds its print queue. The light pass types the key; it then
opens the printer's page, which tells of the queue, and sets the key on its
settings page. No key character is in a text-changed event. Screenshots of
the pages are saved, in both styles.
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Driver, log  # noqa: E402

SETUP_PORT = 8443
HOME_BSSID = "02:aa:00:00:00:01"
WPA2 = 4  # WifiSecurity: WPA2 Personal
HOME_KEY = "home-secret"
BAD_KEY = "z" * 64  # 64 characters, not hexadecimal: no WPA key
# The printer's setup server numbers its requests: a pass of the wizard reads
# the wireless address with 7 and starts the hand-over with 4 (version,
# occupancy, job start, AP search). The first AP search, the 11th request,
# gets no answer: the hand-over holds there, the printer occupied, for the
# 60 s of that request. Once cancelled, the wizard releases the printer with
# 3, and Try Again runs every step.
HELD = 11
ESCAPE, BACKSPACE = 0xff1b, 0xff08


class Pass:
    """A pass of the wizard: its printer in setup mode, and the computer's
    Wi-Fi and qxnet-gtk's preferences, in a folder of its own."""

    def __init__(self, name, printer, serial, wireless_mac, env):
        self.name, self.printer, self.serial, self.wireless_mac = name, printer, serial, wireless_mac
        self.suffix = "" if name == "light" else "-" + name  # of the screenshots
        self.setup_ssid = "Vorel_qx_%s_QX1000" % serial
        self.queue = "QX1000_" + serial  # from the model and serial found in setup mode
        self.extra_env = env

    def folder(self, tmp=None):
        return os.path.join(tmp or os.environ["QXNET_GUI_WIZARD_DIR"], self.name)

    def env(self):
        """qxnet-gtk's environment in this pass (inner run)."""
        folder = self.folder()
        return dict(self.extra_env, QXNET_SIM_WIFI=os.path.join(folder, "wifi.json"),
                    QXNET_SIM_WIFI_STATE=os.path.join(folder, "wifi-state.json"),
                    XDG_CONFIG_HOME=os.path.join(folder, "config"),
                    # The simulated CUPS server, where the printer is a driverless IPP printer.
                    QXNET_CUPS_BACKEND="sim", QXNET_CUPS_SIM_PRINTERS=self.printer)

    def write(self, tmp):
        """Writes the pass's Wi-Fi and preferences; its printer's entry in the simulator's file."""
        folder = self.folder(tmp)
        config = os.path.join(folder, "config", "qxnet-gtk")  # the preferences of the program by its name
        os.makedirs(config)
        with open(os.path.join(config, "preferences.json"), "w") as f:
            json.dump({"CableLessPrinterAddress": "%s:%d" % (self.printer, SETUP_PORT)}, f)
        with open(os.path.join(folder, "wifi.json"), "w") as f:
            json.dump({"interfaces": [{"name": "wlan0", "wifi": True, "current": "HomeNet"}],
                       "accessPoints": [
                           {"ssid": "HomeNet", "bssid": HOME_BSSID, "security": WPA2, "strength": 80},
                           {"ssid": self.setup_ssid, "bssid": self.wireless_mac, "security": 0, "strength": 70}],
                       "known": [{"ssid": "HomeNet", "security": WPA2, "password": HOME_KEY}],
                       "leaseAfterJoinMs": 500}, f)
        return {"address": self.printer, "model": "QX 1000", "serial": self.serial, "scanMs": 0, "ssid": "Factory",
                "nics": [{"wireless": True, "mac": self.wireless_mac, "ip": self.printer}],
                "accessPoints": [{"ssid": "HomeNet", "bssid": HOME_BSSID, "security": "wpa2"}],
                "setup": {"port": SETUP_PORT, "faults": "drop@%d" % HELD}}


DARK = Pass("dark", "127.0.160.3", "SN0043", "02:51:58:00:01:02", {"ADW_DEBUG_COLOR_SCHEME": "prefer-dark"})
LIGHT = Pass("light", "127.0.160.2", "SN0042", "02:51:58:00:01:01", {})


def fixtures(tmp, args):
    printers = os.path.join(tmp, "printers.json")
    with open(printers, "w") as f:
        json.dump({"printers": [p.write(tmp) for p in (DARK, LIGHT)]}, f)
    out = os.path.join(tmp, "sim.out")
    sim = harness.start_simulator(args.bin_dir, printers, out=out)
    if not sim:
        return None
    return [sim], {"QXNET_WIFI_BACKEND": "sim", "QXNET_GUI_WIZARD_DIR": tmp,
                   "QXNET_GUI_SIM": "%d:%s" % (sim.pid, out)}


def wifi_state(p):
    """The simulated Wi-Fi of the pass `p` as qxnet-gtk's back-end last wrote it."""
    with open(p.env()["QXNET_SIM_WIFI_STATE"]) as f:
        return json.load(f)


def printer_stats(p):
    """The simulator's counters of the pass's printer."""
    pid, out = os.environ["QXNET_GUI_SIM"].split(":", 1)
    lines = [l for l in harness.sim_stats(int(pid), out) if l.split()[1] == p.printer]
    assert len(lines) == 1, lines
    return lines[0]


def step_rows(d, wizard):
    steps = d.one(d.at.ROLE_LIST, "Setup steps", wizard)
    return [r.name for r in d.all_of(steps, d.at.ROLE_LIST_ITEM)]


def about(d, main, suffix):
    """The About window from the main menu: the name and version, and Escape closes it."""
    version = subprocess.run([os.path.join(d.args.bin_dir, "qxnet"), "--version"], capture_output=True,
                             text=True, timeout=30, check=True).stdout.split()[1]
    # GTK names the menu button; its toggle button inside opens the menu.
    menu = d.button("Main menu", main)
    toggle = next(n for n in [menu] + d.at.utils.findAllDescendants(menu, lambda n: True)
                  if n.queryAction().nActions)
    toggle.queryAction().doAction(0)
    item = d.one(d.at.ROLE_MENU_ITEM, "About Printer Setup", main)
    log("About item: %s, actions %s" % (item.getState().getStates(), [item.queryAction().getName(i) for i in range(item.queryAction().nActions)]))
    item.queryAction().doAction(0)
    window = d.window_with("the About window", lambda l: l == version)
    assert "Printer Setup" in d.labels(window), d.labels(window)
    d.shot("17-about" + suffix, window)
    d.keyboard_to(window)
    d.key(ESCAPE)
    d.gone("the About window", window)


def to_held_handover(d, wizard, p, typed):
    """From the wizard's intro to a hand-over the printer of the pass `p`
    holds, cancelled: checks that the computer is back on its network and the
    printer released."""
    at, suffix = d.at, p.suffix
    d.shot("9-wizard-intro" + suffix, wizard)
    d.click("Search", wizard)
    printers = d.one(at.ROLE_LIST, "Printers in setup mode", wizard)
    rows = d.wait_for("the printer in setup mode", lambda: [r.name for r in d.all_of(printers, at.ROLE_LIST_ITEM)], 90)
    log("in setup mode:", rows)
    assert rows == ["QX1000, serial %s" % p.serial], rows
    d.shot("10-wizard-printer" + suffix, wizard)
    d.click("Next", wizard)

    # The computer's network and its stored key, the key masked.
    ssid = d.one(at.ROLE_TEXT, "Network name", wizard)
    d.wait_for("the current network", lambda: d.text_of(ssid) == "HomeNet")
    key = d.wait_for("the key entry", lambda: next(iter(d.all_of(wizard, at.ROLE_PASSWORD_TEXT)), None))
    assert key.name.startswith("Network key"), key.name
    assert "Your current network, with the key this computer keeps for it." in d.labels(wizard)
    shown = d.text_of(key)
    assert HOME_KEY not in shown and set(shown) <= {"\u25cf"} and len(shown) == len(HOME_KEY), shown
    d.shot("11-wizard-network" + suffix, wizard)

    # A key the printer cannot take is refused on this page: the computer stays on its network.
    key.queryEditableText().setTextContents(BAD_KEY)
    d.wait_for("the bad key typed", lambda: len(d.text_of(key)) == len(BAD_KEY))
    assert BAD_KEY not in d.text_of(key)
    d.click("Set Up", wizard)
    refusal = d.wait_for("the key refused", lambda: next(l for l in d.labels(wizard) if l.startswith(
        "The key cannot be used")))
    log("refused:", refusal)
    assert all(r.endswith(": waiting") for r in step_rows(d, wizard)), step_rows(d, wizard)
    # Still on the network page: its button is Set Up, and the entry keeps the key.
    assert d.button("Set Up", wizard).getState().contains(at.STATE_VISIBLE), "the wizard left the network page"
    assert len(d.text_of(key)) == len(BAD_KEY)
    assert wifi_state(p)["interfaces"]["wlan0"]["current"] == "HomeNet", wifi_state(p)
    d.shot("12-wizard-bad-key" + suffix, wizard)
    if typed:
        # The key typed on the keyboard, its last character typed again:
        # neither the text nor the events telling of its changes carry a
        # character of it (GTK 4.8 sent each typed character in an insert).
        key.queryEditableText().setTextContents("")
        d.wait_for("the key cleared", lambda: d.text_of(key) == "")
        with d.text_events() as events:
            d.keyboard_to(wizard)  # the refusal left the focus in the key entry
            d.wait_for("the key entry focused", lambda: key.getState().contains(at.STATE_FOCUSED), 10)
            d.type_text(HOME_KEY)
            d.wait_for("the key typed", lambda: len(d.text_of(key)) == len(HOME_KEY), 30)
            d.key(BACKSPACE)
            d.wait_for("a character deleted", lambda: len(d.text_of(key)) == len(HOME_KEY) - 1, 30)
            d.type_text(HOME_KEY[-1])
            d.wait_for("the key typed again", lambda: len(d.text_of(key)) == len(HOME_KEY), 30)
        log("text events while typing:", events)
        # The listener hears the entry: the deletion's event, with the mask.
        assert ("object:text-changed:delete", "\u25cf") in events, events
        leaked = [e for e in events if set(e[1]) - {"\u25cf"}]
        assert not leaked, "typed characters over AT-SPI: %r" % leaked
    else:
        key.queryEditableText().setTextContents(HOME_KEY)
        d.wait_for("the key set again", lambda: len(d.text_of(key)) == len(HOME_KEY))
    d.click("Set Up", wizard)

    # The hand-over holds on the printer: Cancel ends it, the computer
    # comes back to its network and the printer is released.
    d.wait_for("the hand-over under way",
               lambda: "Hand the printer your network: Working…" in step_rows(d, wizard), 120)
    away = wifi_state(p)
    assert away["interfaces"]["wlan0"]["current"] == p.setup_ssid and away["checkpoints"] == 1, away
    # The step is marked before its request reaches the printer.
    d.wait_for("the printer held", lambda: (lambda held: "occupied=yes" in held and "job=yes" in held)(
        printer_stats(p).split()), 60)
    d.shot("13-wizard-progress" + suffix, wizard)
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
    back = wifi_state(p)
    assert back["interfaces"]["wlan0"] == {"current": "HomeNet", "bssid": HOME_BSSID}, back
    assert back["checkpoints"] == 0, back
    # The job and the occupancy ended and the setting was closed as not
    # done: the printer is still in setup mode, free for the next try.
    released = printer_stats(p).split()
    log("printer:", released)
    for word in ("occupied=no", "job=no", "complete=0,0x0", "setup=on"):
        assert word in released, released
    d.shot("14-wizard-cancelled" + suffix, wizard)


def result_and_queue(d, wizard, p):
    """Try Again after the cancel, with the network and key kept: the steps
    all run, the printer has the network and answers at its address; then
    Add to Printers makes its print queue, whose name it returns."""
    d.click("Try Again", wizard)
    title = "Printer found at %s on your network" % p.printer
    d.wait_for("the result", lambda: title in d.labels(wizard), 120)
    marks = step_rows(d, wizard)
    log("steps:", marks)
    assert all(m.endswith(": Done") for m in marks) and len(marks) == 5, marks
    d.shot("15-wizard-result" + p.suffix, wizard)

    # The printer has the network and key, and answers on it.
    shown = d.qxnet_show(p.printer)["settings"]["wireless"]
    assert shown["ssid"] == "HomeNet", shown

    # Add to Printers at the end: the result page tells of the queue made.
    d.click("Add to Printers", wizard)
    added = d.wait_for("the print queue made", lambda: next(
        (l for l in d.labels(wizard) if l.startswith("Print queue ") and l.endswith("print to the printer now.")),
        None), 60)
    log(added)
    d.wait_for("Add to Printers gone", lambda: not any(
        d.showing(b) for b in d.at.utils.findAllDescendants(wizard, lambda n: n.name == "Add to Printers")), 10)
    d.shot("16-wizard-queue" + p.suffix, wizard)
    queue = added.split(" ")[2]
    assert queue == p.queue, added
    return queue


def main_window(d):
    main = d.window_with("the main window", lambda l: l == "Choose a printer to see and change its network settings.")
    # In setup mode the printer answers no one at its address.
    d.wait_for("the empty list", lambda: "No printers found." in d.labels(main), 60)
    return main


def dark_pass(d):
    """About and the whole wizard, to the print queue, in the dark style."""
    app_proc = d.start_app("--host", DARK.printer, "--no-usb", env=DARK.env())
    try:
        main = main_window(d)
        d.shot("0-empty-dark", main)
        about(d, main, DARK.suffix)
        d.click("Set Up Without a Cable…", main)
        wizard = d.frame("Set Up Without a Cable")
        to_held_handover(d, wizard, DARK, typed=False)
        result_and_queue(d, wizard, DARK)
        d.click("Close", wizard)
        d.gone("the wizard", wizard)
        d.end_app(app_proc)
    finally:
        harness.stop(app_proc)


def inner(args):
    d = Driver(args)
    at = d.at
    dark_pass(d)
    p = LIGHT
    app_proc = d.start_app("--host", p.printer, "--no-usb", env=p.env())
    try:
        main = main_window(d)
        about(d, main, p.suffix)

        d.click("Set Up Without a Cable…", main)
        wizard = d.frame("Set Up Without a Cable")
        to_held_handover(d, wizard, p, typed=True)
        queue = result_and_queue(d, wizard, p)
        d.click("Close", wizard)
        plist = d.one(at.ROLE_LIST, "Printers", main)
        rows = lambda: [r.name for r in d.all_of(plist, at.ROLE_LIST_ITEM)]
        try:
            d.wait_for("the printer in the list", lambda: rows() == ["QX 1000, %s" % p.printer], 60)
        except AssertionError:
            log("list:", rows(), d.labels(main))
            raise
        # Its page says it has that queue.
        plist.querySelection().selectChild(0)
        d.click("Open", main)
        page = d.frame("QX 1000 — Printer Setup")
        d.wait_for("the queue on the printer's page", lambda: "Print queue: %s" % queue in d.labels(page), 60)

        # A key set on the settings page stays off the bus too: the text
        # goes in through the same insert as typed text (the keyboard cannot
        # reach the entry here: the settings page does not take the focus on
        # Tab under Xvfb without a window manager).
        page_key = d.by_description("wireless.wpa_psk")
        d.wait_for("the page ready", lambda: page_key.getState().contains(at.STATE_SENSITIVE) and
                   len(d.text_of(page_key)) > 0, 60)
        length = len(d.text_of(page_key))
        with d.text_events() as events:
            page_key.queryEditableText().setTextContents(HOME_KEY + "-2")
            d.wait_for("the new key", lambda: len(d.text_of(page_key)) == len(HOME_KEY) + 2, 30)
        log("text events on the page:", events)
        leaked = [e for e in events if set(e[1]) - {"\u25cf"}]
        assert events and not leaked, "the key over AT-SPI: %r" % events
        page_key.queryEditableText().setTextContents(HOME_KEY)  # as it was: nothing to apply
        d.wait_for("the key as it was", lambda: len(d.text_of(page_key)) == length, 30)

        d.end_app(app_proc)
        log("wizard test passed")
        return 0
    finally:
        harness.stop(app_proc)


if __name__ == "__main__":
    sys.exit(harness.main(inner, fixtures, timeout=600))
