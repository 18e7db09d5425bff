#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""qxnet-gtk driven as a user would, through the accessibility tree (AT-SPI).

The outer run (harness.py) starts the printer simulator on 127.0.90.2-5, an
X server and a private session bus. The inner run starts qxnet-gtk (unicast
to the simulated printers only): lists the printers, opens one, changes its
network name, searches access points, chooses one, closes each dialog with
Escape, opens a busy printer and sees its error, cancels the read of a
printer that never answers and a search where nothing answers; then a run
in the dark style, and runs that find no printer (the empty state, also in
German). A screenshot of each page is saved in light and dark.
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Driver, log  # noqa: E402

HOSTS = "127.0.90.2-127.0.90.3"  # the third printer is added by its address
WIRELESS = "127.0.90.3"
BUSY = "127.0.90.4"
UNREACHABLE = "127.0.90.5"  # found, then never answers a session (TCP silent)
SILENT = "127.0.90.9"  # no printer there
KEY = "home network key"
ESCAPE = 0xff1b
SPACE, END, RETURN, TAB = 0x20, 0xff57, 0xff0d, 0xff09
DARK = {"ADW_DEBUG_COLOR_SCHEME": "prefer-dark"}
INTRO = "Choose a printer to see and change its network settings."
# The simulated CUPS server, where the wireless printer is a driverless IPP printer.
CUPS = {"QXNET_CUPS_BACKEND": "sim", "QXNET_CUPS_SIM_PRINTERS": WIRELESS}
REFUSING = dict(CUPS, QXNET_CUPS_SIM_GRANTS="nobody")  # a server that wants an administrator
PRINTERS = {"Keine Drucker gefunden": "Drucker"}  # the list's name by the language of the empty state


def fixtures(tmp, args):
    sim = harness.start_simulator(args.bin_dir, os.path.join(args.source_dir, "printers.json"))
    return ([sim], {}) if sim else None


def escape_closes(d, window, what):
    """Escape, given to `window`, closes it."""
    d.keyboard_to(window)
    d.key(ESCAPE)
    d.gone(what, window)


ALT_MASK = 1 << 3  # X's Mod1, Alt


def alt(d, letter):
    """Alt+letter, as the keyboard gives it, to the focused window."""
    from gi.repository import Atspi
    Atspi.generate_keyboard_event(ALT_MASK, None, Atspi.KeySynthType.LOCKMODIFIERS)
    d.key(ord(letter))
    Atspi.generate_keyboard_event(ALT_MASK, None, Atspi.KeySynthType.UNLOCKMODIFIERS)


def focused(d, node):
    """`node` or the entry inside it has the keyboard focus."""
    at = d.at
    return node.getState().contains(at.STATE_FOCUSED) or any(
        n.getState().contains(at.STATE_FOCUSED) for n in at.utils.findAllDescendants(node, lambda n: True))


def key_hidden(d, node):
    """The masked key entry gives the mask over AT-SPI, never the key."""
    text = d.text_of(node)
    assert KEY not in text and set(text) <= {"\u25cf"}, "the key is readable: %r" % text
    return text


def main_flow(d, at):
    app = d.start_app("--host", HOSTS, env=CUPS)
    main = d.window_with("the main window", lambda l: l == INTRO)

    # The printer list, found by unicast; one more added by its address.
    want = ["QX 500, 127.0.90.2", "QX 1000, %s" % WIRELESS, "QX 2000, %s" % BUSY]
    printers = d.one(at.ROLE_LIST, "Printers")
    row_names = lambda: [r.name for r in d.all_of(printers, at.ROLE_LIST_ITEM)]
    d.wait_for("two printers", lambda: row_names() == want[:2])
    address = d.one(at.ROLE_TEXT, "Printer address")
    d.set_text(address, "not an address")
    d.click("Add")
    d.wait_for("the address refused on the field", lambda: any(l.startswith("Not an address") for l in d.labels(main)))
    d.set_text(address, BUSY)
    d.click("Add")
    d.wait_for("three printers", lambda: row_names() == want)
    before = d.all_of(printers, at.ROLE_LIST_ITEM)
    d.click("Refresh")  # the address added is asked again
    rows = d.wait_for("the list made again", lambda: (lambda now: [r.name for r in now] == want and
                                                       not set(now) & set(before) and now)(
        d.all_of(printers, at.ROLE_LIST_ITEM)))
    d.wait_for("the count", lambda: "3 printers found, 3 can be configured." in d.labels())
    log("printers:", [r.name for r in rows])
    d.shot("1-printers", main)

    # Open the wireless printer: its settings, with its network name.
    printers.querySelection().selectChild(1)
    d.click("Open")
    main = d.frame("QX 1000 — Printer Setup")
    ssid = d.by_description("wireless.ssid")
    d.wait_for("the SSID shown", lambda: d.text_of(ssid) == "HomeNet")
    key = d.by_description("wireless.wpa_psk")
    log("key over AT-SPI: %r" % key_hidden(d, key))
    # In the user's words: one Security choice (the printer's switches behind
    # it) and Channel a choice of the channels the printer accepts.
    security = d.by_description("wireless.security")
    assert security.getRole() == at.ROLE_COMBO_BOX and security.name == "Security", (security.getRoleName(), security.name)
    assert d.by_description("wireless.ch").getRole() == at.ROLE_COMBO_BOX
    assert key.getState().contains(at.STATE_VISIBLE)
    # The IP method in words; the addresses only for Manual (the printer uses DHCP).
    mode = d.by_description("wireless.ipmode")
    assert mode.name == "IPv4 method" and mode.getRole() == at.ROLE_COMBO_BOX, (mode.name, mode.getRoleName())
    address_rows = lambda: [n for n in at.utils.findAllDescendants(main, lambda n: n.description == "wireless.ipaddress")
                            if n.getState().contains(at.STATE_VISIBLE)]  # GTK 4.8 leaves hidden rows out of the tree
    assert not address_rows(), "an address row shown for DHCP"
    # Mnemonics: Alt and the underlined letter focus the field; what is typed
    # next replaces its text (GTK 4.8 does not report the focus over AT-SPI).
    d.keyboard_to(main)
    for letter, field, typed in (("n", ssid, "x"), ("k", key, "\u25cf"), ("n", ssid, "x")):
        alt(d, letter)
        d.key(ord("x"))
        d.wait_for("Alt+%s to %s" % (letter, field.description), lambda: d.text_of(field) == typed, 10)
    # Alt+M (IPv4 _method), then the keyboard chooses Manual: the address rows appear.
    alt(d, "m")
    manual = lambda: len(at.utils.findAllDescendants(d.app, lambda n: n.getRole() == at.ROLE_LABEL and n.name == "Manual"))
    items = manual()
    d.key(SPACE)  # the list of methods opens (its items are made then); Manual is the last
    d.wait_for("the methods", lambda: manual() > items, 10)
    d.key(END)
    d.key(RETURN)
    d.wait_for("the address rows for Manual", address_rows, 10)
    d.click("Revert")
    d.wait_for("the form reverted", lambda: "Changes discarded." in d.labels(main))
    ssid = d.by_description("wireless.ssid")
    key = d.by_description("wireless.wpa_psk")
    d.wait_for("the SSID back", lambda: d.text_of(ssid) == "HomeNet")
    assert not address_rows()
    d.shot("2-settings", main)

    # No print queue yet; Add to Printers makes one, and the page says so.
    d.wait_for("no print queue", lambda: "No print queue" in d.labels(main))
    d.click("Add to Printers")
    queue = d.wait_for("the print queue shown", lambda: next(
        (l for l in d.labels(main) if l.startswith("Print queue: QX_1000")), None))
    log(queue)
    assert "No print queue" not in d.labels(main)
    added = next(l for l in d.labels(main) if l.startswith("Print queue ") and l.endswith("print to the printer now."))
    assert added == "Print queue %s added: you can print to the printer now." % queue.split(": ", 1)[1], added
    d.wait_for("Add to Printers gone", lambda: not any(
        d.showing(b) for b in at.utils.findAllDescendants(main, lambda n: n.name == "Add to Printers")), 10)
    d.shot("2-settings-queue", main)

    # Change the network name and apply: the status names exactly that field.
    d.set_text(ssid, "GuiNet")
    key_hidden(d, d.by_description("wireless.wpa_psk"))
    d.click("Apply")
    d.wait_for("the settings sent", lambda: any(l.startswith("Sent to %s: " % WIRELESS) for l in d.labels()))
    sent = next(l for l in d.labels() if l.startswith("Sent to"))
    log(sent)
    # The field changed, apart from what the printer takes only with it.
    changed = sent.split(" Sent with them, unchanged: ")
    assert changed[0] == "Sent to %s: Network name (SSID)." % WIRELESS, sent
    assert "Network key" not in sent, sent
    shown = d.qxnet_show(WIRELESS)["settings"]["wireless"]
    assert shown["ssid"] == "GuiNet", shown
    ssid = d.by_description("wireless.ssid")  # the form was read back
    d.wait_for("the new SSID read back", lambda: d.text_of(ssid) == "GuiNet")
    key_hidden(d, d.by_description("wireless.wpa_psk"))

    # Search access points: the library's search window, then the chooser, strongest first.
    d.click("Search Access Points…")
    progress = d.window_with("the search window", lambda l: l == "Searching for wireless networks…")
    d.shot("3-ap-search", progress)
    d.assert_centred(progress, main, "the search window")
    chooser = d.frame("Access points")
    aps = d.one(at.ROLE_LIST, "Access points", chooser)
    names = d.wait_for("access points", lambda: [r.name for r in d.all_of(aps, at.ROLE_LIST_ITEM)])
    log("access points:", names)
    assert [n.split(",")[0] for n in names] == ["HomeNet", "OldRouter", "Neighbours", "CoffeeShop"], names
    signals = [int(n.rsplit("signal ", 1)[1]) for n in names]
    assert signals == sorted(signals, reverse=True), signals
    assert names[0] == "HomeNet, WPA2, signal 82", names[0]
    # Every network is in sight when the chooser opens.
    bottom = lambda n: (lambda e: e[1] + e[3])(n.queryComponent().getExtents(at.WINDOW_COORDS))
    d.wait_for("every network in sight", lambda: all(
        0 < bottom(r) <= bottom(chooser) for r in d.all_of(aps, at.ROLE_LIST_ITEM)), 10)
    aps.querySelection().selectChild(0)
    d.shot("4-access-points", chooser)
    d.click("Use Network", chooser)
    d.wait_for("the chosen network in the form", lambda: d.text_of(ssid) == "HomeNet")
    d.wait_for("the hint", lambda: any(l.startswith("Network HomeNet chosen: enter its key") for l in d.labels()))

    # Discard the choice.
    d.click("Revert")
    d.wait_for("the form reverted", lambda: d.text_of(d.by_description("wireless.ssid")) == "GuiNet")
    # The LAN switch: Escape closes its dialog; then written and read back.
    d.click("Switch LAN…")
    escape_closes(d, d.frame("Switch LAN interface"), "the LAN dialog")
    d.click("Switch LAN…")
    d.click("Switch", d.frame("Switch LAN interface"))
    d.wait_for("the LAN switch", lambda: any(l.startswith("The printer now uses LAN setting") for l in d.labels()), 90)
    # Reset: Escape answers Cancel; then a reset to factory settings.
    title = "Reset the network settings of %s?" % WIRELESS
    d.click("Reset…")
    reset = d.frame(title)
    d.shot("5-reset", reset)
    escape_closes(d, reset, "the reset question")
    assert d.qxnet_show(WIRELESS)["settings"]["wireless"]["ssid"] == "GuiNet"
    d.click("Reset…")
    d.click("Reset Settings", d.frame(title))
    d.wait_for("the reset", lambda: "%s: network settings reset to factory values." % WIRELESS in d.labels(), 60)
    d.wait_for("the factory network name", lambda: d.text_of(d.by_description("wireless.ssid")) == "HomeNet")
    assert d.qxnet_show(WIRELESS)["settings"]["wireless"]["ssid"] == "HomeNet"

    # Back to the list: the wireless printer has the wireless icon's name in its row now.
    d.click("Back to the printer list")
    main = d.window_with("the main window", lambda l: l == INTRO)
    printers = d.one(at.ROLE_LIST, "Printers")
    # The busy printer's error.
    printers.querySelection().selectChild(2)
    d.click("Open")
    alert = d.window_with("the alert", lambda l: l == "Communication error")
    text = d.wait_for("the alert's text", lambda: next(l for l in d.labels(alert) if "busy" in l))
    log("alert:", text)
    detail = d.wait_for("the status line", lambda: next(l for l in d.labels(main) if l.startswith("Could not")))
    log("status line:", detail)
    # The meaning first, the status for support at the end.
    assert detail.startswith("Could not finish reading the settings of %s: " % BUSY), detail
    assert detail.endswith(" (error 13011).") and detail.count("13011") == 1, detail
    d.shot("6-error", alert)
    escape_closes(d, alert, "the alert")

    # A printer that is found but never answers a read: Cancel ends the read.
    d.set_text(d.one(at.ROLE_TEXT, "Printer address"), UNREACHABLE)
    d.click("Add")
    d.wait_for("the unreachable printer listed", lambda: "QX 2000, %s" % UNREACHABLE in [
        r.name for r in d.all_of(printers, at.ROLE_LIST_ITEM)])
    rows = d.all_of(printers, at.ROLE_LIST_ITEM)
    printers.querySelection().selectChild([r.name for r in rows].index("QX 2000, %s" % UNREACHABLE))
    d.click("Open")
    d.wait_for("the read under way", lambda: "Reading the settings of %s…" % UNREACHABLE in d.labels(main))
    d.shot("7-reading", main)
    d.wait_for("the row busy", lambda: any(r.description.endswith(", busy") for r in d.all_of(
        printers, at.ROLE_LIST_ITEM) if r.name == "QX 2000, %s" % UNREACHABLE))
    # The nodes looked up first: the time measured is the application's, not the tree walk's.
    status = d.one(at.ROLE_LABEL, "4 printers found, 4 can be configured.", main)
    cancel = d.button("Cancel", main)
    started = time.monotonic()
    cancel.queryAction().doAction(0)
    d.wait_for("the read cancelled", lambda: status.name == "Cancelled reading the settings of %s." % UNREACHABLE, 20)
    log("the read ended %.2f s after Cancel" % (time.monotonic() - started))
    assert main.name == "Printer Setup", main.name  # still the list: nothing was opened
    assert not any(l.startswith("Reading the settings of") for l in d.labels(main) if l), d.labels(main)
    assert not any(r.description.endswith(", busy") for r in d.all_of(printers, at.ROLE_LIST_ITEM))

    # A search of an address where nothing answers, cancelled. The search
    # ends by itself after 5 s; on a slow machine the walk to its Cancel can
    # take longer, and then the search is simply made again.
    looking = "Looking for the printer at " + SILENT

    def under_way():
        return any(l.startswith(looking) for l in d.labels(main))

    def shown_cancel():  # as d.button, without its wait
        found = at.utils.findAllDescendants(main, lambda n: n.getRole() == at.ROLE_PUSH_BUTTON and (
            n.name == "Cancel" or any(c.name == "Cancel" for c in n)))
        return next((b for b in found if d.showing(b)), None) or next(iter(found), None)
    for attempt in range(1, 4):
        d.set_text(d.one(at.ROLE_TEXT, "Printer address"), SILENT)
        d.click("Add")
        d.wait_for("the search under way", under_way)
        cancel = d.wait_for("Cancel, or the search over", lambda: shown_cancel() or not under_way())
        if cancel is not True:
            cancel.queryAction().doAction(0)
        d.wait_for("the search's end", lambda: not under_way())
        if "Search cancelled." in d.labels(main):
            break
        log("the search ended before its Cancel was reached (attempt %d)" % attempt)
    else:
        raise AssertionError("Cancel never reached a search under way")

    # The wizard's first page; Escape closes it.
    d.click("Set Up Without a Cable…", main)
    wizard = d.frame("Set Up Without a Cable")
    d.shot("8-wizard-intro", wizard)
    escape_closes(d, wizard, "the wizard")
    d.end_app(app)


def dark_flow(d, at):
    app = d.start_app("--host", HOSTS, env=dict(DARK, **REFUSING))
    main = d.window_with("the main window", lambda l: l == INTRO)
    printers = d.one(at.ROLE_LIST, "Printers")
    d.wait_for("two printers", lambda: len(d.all_of(printers, at.ROLE_LIST_ITEM)) == 2)
    d.shot("1-printers-dark", main)
    printers.querySelection().selectChild(1)
    d.click("Open")
    main = d.frame("QX 1000 — Printer Setup")
    key_hidden(d, d.by_description("wireless.wpa_psk"))
    # A server that lets only administrators see and make queues: the queue
    # is unknown, not missing; Add to Printers gives its message.
    unknown = "Print queue unknown: the print service did not let this user see its printers"
    d.wait_for("the queue unknown", lambda: unknown in d.labels(main))
    d.shot("2-settings-dark", main)
    d.click("Add to Printers")
    refused = d.wait_for("the refusal", lambda: next((l for l in d.labels(main) if "only administrators" in l), None))
    log("refused:", refused)
    assert "lpadmin" in refused, refused
    assert unknown in d.labels(main) and "No print queue" not in d.labels(main)
    d.click("Reset…")
    reset = d.frame("Reset the network settings of %s?" % WIRELESS)
    d.shot("5-reset-dark", reset)
    escape_closes(d, reset, "the reset question")
    d.click("Search Access Points…")
    progress = d.window_with("the search window", lambda l: l == "Searching for wireless networks…")
    d.shot("3-ap-search-dark", progress)
    chooser = d.frame("Access points")
    d.wait_for("access points", lambda: d.all_of(d.one(at.ROLE_LIST, "Access points", chooser), at.ROLE_LIST_ITEM))
    d.shot("4-access-points-dark", chooser)
    escape_closes(d, chooser, "the access points")
    d.click("Back to the printer list")
    main = d.window_with("the main window", lambda l: l == INTRO)
    printers = d.one(at.ROLE_LIST, "Printers", main)
    # The busy printer's alert and a read under way, dark too.
    for address in (BUSY, UNREACHABLE):
        d.set_text(d.one(at.ROLE_TEXT, "Printer address", main), address)
        d.click("Add", main)
        d.wait_for("%s listed" % address, lambda: any(r.name.endswith(", " + address)
                                                      for r in d.all_of(printers, at.ROLE_LIST_ITEM)))
    names = lambda: [r.name for r in d.all_of(printers, at.ROLE_LIST_ITEM)]
    printers.querySelection().selectChild(next(i for i, n in enumerate(names()) if n.endswith(", " + BUSY)))
    d.click("Open", main)
    alert = d.window_with("the alert", lambda l: l == "Communication error")
    d.wait_for("the alert's text", lambda: any("busy" in l for l in d.labels(alert)))
    d.shot("6-error-dark", alert)
    escape_closes(d, alert, "the alert")
    printers.querySelection().selectChild(next(i for i, n in enumerate(names()) if n.endswith(", " + UNREACHABLE)))
    d.click("Open", main)
    d.wait_for("the read under way", lambda: "Reading the settings of %s…" % UNREACHABLE in d.labels(main))
    d.shot("7-reading-dark", main)
    d.click("Cancel", main)
    d.wait_for("the read cancelled", lambda: "Cancelled reading the settings of %s." % UNREACHABLE in d.labels(main))
    d.click("Set Up Without a Cable…", main)
    wizard = d.frame("Set Up Without a Cable")
    d.shot("8-wizard-intro-dark", wizard)
    escape_closes(d, wizard, "the wizard")
    d.end_app(app)


def queue_unknown_flow(d, at):
    """A print service that does not answer: the queue is unknown, not missing."""
    app = d.start_app("--host", WIRELESS, env=dict(CUPS, QXNET_CUPS_SIM_SERVER="down"))
    printers = d.one(at.ROLE_LIST, "Printers")
    d.wait_for("the printer", lambda: len(d.all_of(printers, at.ROLE_LIST_ITEM)) == 1)
    printers.querySelection().selectChild(0)
    d.click("Open")
    main = d.frame("QX 1000 — Printer Setup")
    d.wait_for("the queue unknown", lambda: "Print queue unknown: the print service did not answer" in d.labels(main))
    assert "No print queue" not in d.labels(main)
    # Add to Printers asks again, and says why it cannot.
    d.click("Add to Printers")
    why = d.wait_for("the reason", lambda: next((l for l in d.labels(main) if "did not answer" in l and
                                                  l.startswith("the CUPS server")), None))
    log("server down:", why)
    d.end_app(app)


def tab_types_into(d, window, field, most=40):
    """Tab, from where the focus is, reaches `field`: after each Tab an "x"
    is typed, and the field's text becomes it (GTK 4.8 does not report the
    focus over AT-SPI; keys typed elsewhere change no text)."""
    d.keyboard_to(window)
    for _ in range(most):
        d.key(TAB)
        d.key(ord("x"))
        if d.text_of(field) == "x":
            return
        time.sleep(0.1)  # under load the keys queue; the last check waits for them
    d.wait_for("Tab into %s" % field.description, lambda: d.text_of(field) == "x", 10)


def keyboard_flow(d, at):
    """Tab enters the settings form, also after Back and a second Open (the
    page stack kept the hidden page as its focus child, and Tab skipped it)."""
    app = d.start_app("--host", WIRELESS, env=CUPS)
    printers = d.one(at.ROLE_LIST, "Printers")
    d.wait_for("the printer", lambda: len(d.all_of(printers, at.ROLE_LIST_ITEM)) == 1)
    for time_ in ("first", "again"):
        printers.querySelection().selectChild(0)
        d.click("Open")
        main = d.frame("QX 1000 — Printer Setup")
        ssid = d.by_description("wireless.ssid")
        d.wait_for("the SSID shown", lambda: d.text_of(ssid) == "HomeNet")
        tab_types_into(d, main, ssid)
        log("Tab reached the network name (%s open)" % time_)
        d.click("Back to the printer list")
        d.window_with("the main window", lambda l: l == INTRO)
        printers = d.one(at.ROLE_LIST, "Printers")
    d.end_app(app)


def narrow_flow(d, at):
    """The window at its minimum size, as GTK measures it: the settings page
    keeps its rows and scrolls."""
    tmp = os.environ.get("TMPDIR", "/tmp")
    sizes = os.path.join(tmp, "qxnet-gtk-sizes.%d" % os.getpid())
    # The title bar as GNOME sets it up: a close button only.
    config = os.path.join(tmp, "qxnet-gtk-config.%d" % os.getpid())
    os.makedirs(os.path.join(config, "gtk-4.0"), exist_ok=True)
    with open(os.path.join(config, "gtk-4.0", "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-decoration-layout=appmenu:close\n")
    app = d.start_app("--host", WIRELESS, env=dict(CUPS, QXNET_GTK_SIZES=sizes, XDG_CONFIG_HOME=config))
    printers = d.one(at.ROLE_LIST, "Printers")
    d.wait_for("the printer", lambda: len(d.all_of(printers, at.ROLE_LIST_ITEM)) == 1)
    printers.querySelection().selectChild(0)
    d.click("Open")
    main = d.frame("QX 1000 — Printer Setup")
    # Each page: its minimum width, the height it needs at that width and at the window's.
    measured = d.wait_for("the sizes", lambda: {l.split()[0]: l.split()[1:] for l in open(sizes).read().splitlines()})
    os.unlink(sizes)
    log("minimum sizes (GTK measure):", measured)
    width, height = map(int, measured["window"][0].split("x"))
    main = d.frame("QX 1000 — Printer Setup")  # shown again at that size
    # What the window manager is told the window can shrink to (with GTK's
    # shadow margins).
    wid = re.search(r"Window id: (0x[0-9a-f]+)", harness.x_tool(["xwininfo", "-name", main.name])).group(1)
    hints = harness.x_tool(["xprop", "-id", wid, "WM_NORMAL_HINTS"])
    log("window manager hints:", " ".join(hints.split()))
    shown = main.queryComponent().getExtents(at.WINDOW_COORDS)
    log("shown at %dx%d" % (shown[2], shown[3]))
    # GNOME's narrowest adaptive width, with the rows still in sight.
    assert width <= 360, measured
    # The first two rows of the page are on the screen, above the buttons.
    bottom = lambda n: (lambda e: e[1] + e[3])(n.queryComponent().getExtents(at.WINDOW_COORDS))
    buttons = min(d.button(b, main).queryComponent().getExtents(at.WINDOW_COORDS)[1]
                  for b in ("Search Access Points…", "Reset…"))
    for field in ("wireless.wlmode", "wireless.ssid"):
        assert bottom(d.by_description(field)) <= buttons, (field, bottom(d.by_description(field)), buttons)
    d.shot("2-settings-narrow", main)
    # The sections: a drop-down in place of the row of tabs, its section's
    # name whole (GTK 4.8 reports no state that tells the hidden row).
    inside = lambda inner, outer: (lambda i, o: o[0] <= i[0] and i[0] + i[2] <= o[0] + o[2])(
        inner.queryComponent().getExtents(at.WINDOW_COORDS), outer.queryComponent().getExtents(at.WINDOW_COORDS))
    section = d.one(at.ROLE_COMBO_BOX, "Section", main)
    name = d.one(at.ROLE_LABEL, "Wireless LAN", section)
    extents = lambda n: tuple(n.queryComponent().getExtents(at.WINDOW_COORDS))
    assert inside(name, section) and inside(name, main), ("the section's name cut off", extents(name),
                                                          extents(section), extents(main))
    d.end_app(app)
    import shutil
    shutil.rmtree(config)


def empty_flow(d, at, env, shot, title, refresh, done):
    """A search that finds no printer: the status page with its Refresh."""
    app = d.start_app("--host", SILENT, "--no-usb", env=env)
    main = d.wait_for("the main window", lambda: next(w for w in d.app if w and w.getState().contains(
        at.STATE_VISIBLE) and title in d.labels(w)))
    d.wait_for("the search's end", lambda: done in d.labels(main), 30)
    page = d.one(at.ROLE_PANEL, title, main)
    d.wait_for("the empty state", lambda: page.getState().contains(at.STATE_VISIBLE) and not d.all_of(
        d.one(at.ROLE_LIST, d.labels(main) and PRINTERS.get(title, "Printers"), main), at.ROLE_LIST_ITEM))
    d.button(refresh, page)
    d.shot(shot, main)
    log("shown:", [l for l in d.labels(main) if l][:8])
    d.end_app(app)


def inner(args):
    d = Driver(args)
    at = d.at
    main_flow(d, at)
    dark_flow(d, at)
    queue_unknown_flow(d, at)
    keyboard_flow(d, at)
    narrow_flow(d, at)
    empty_flow(d, at, {}, "0-empty", "No Printers Found", "Refresh", "No printers found.")
    empty_flow(d, at, dict(DARK, LANGUAGE="de"), "0-empty-de-dark", "Keine Drucker gefunden", "Aktualisieren",
               "Keine Drucker gefunden.")
    log("GUI test passed")
    return 0


if __name__ == "__main__":
    sys.exit(harness.main(inner, fixtures, timeout=280))
