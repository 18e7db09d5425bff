#!/usr/bin/python3
"""qxnet-gtk driven as a user would, through the accessibility tree (AT-SPI).

The outer run starts the printer simulator on 127.0.90.2-4, an X server of
its own (Xvfb) and a private session bus (dbus-run-session), and runs the
inner run on that bus; the inner run starts qxnet-gtk (unicast to the
simulated printers only), lists the printers, opens one, changes its network
name, searches access points, chooses one, opens a busy printer and sees its
error, saving a screenshot of each screen. Everything started is stopped by
pid on every way out. Exit 77 (skipped) when a tool is missing.
"""
import argparse
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
HOSTS = "127.0.90.2-127.0.90.3"  # the third printer is added by its address
WIRELESS = "127.0.90.3"
BUSY = "127.0.90.4"
SILENT = "127.0.90.9"  # no printer there


def log(*a):
    print(*a, flush=True)


def stop(proc, grace=5.0):
    """SIGTERM, then SIGKILL; by pid, and waits."""
    if proc is None or proc.poll() is not None:
        return
    try:
        proc.send_signal(signal.SIGTERM)
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    except ProcessLookupError:
        pass


def x_tool(args):
    """Runs an X client (xwininfo, xprop, import). Rarely a connection set-up
    to Xvfb stalls: such a run is stopped after 10 s and tried again."""
    for _ in range(3):
        try:
            return subprocess.run(args, capture_output=True, text=True, timeout=10, check=True).stdout
        except subprocess.TimeoutExpired:
            log("%s stalled; again" % args[0])
        except subprocess.CalledProcessError as e:  # a window that went away meanwhile
            return e.stdout or ""
    raise AssertionError("%s does not answer" % args[0])


def read_line(fd, timeout):
    """One line from a pipe, or None after `timeout` seconds."""
    end, buf = time.monotonic() + timeout, b""
    while b"\n" not in buf:
        left = end - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return None
        chunk = os.read(fd, 256)
        if not chunk:
            return None
        buf += chunk
    return buf.split(b"\n", 1)[0].decode()


# ---------------------------------------------------------------- outer run

def outer(args):
    missing = [t for t in ("Xvfb", "dbus-run-session", "import", "xwininfo", "xprop") if not shutil.which(t)]
    try:
        import pyatspi  # noqa: F401
        import PIL  # noqa: F401
    except ImportError as e:
        missing.append(str(e))
    if missing:
        log("skipped: missing", ", ".join(missing))
        return SKIP
    tmp = tempfile.mkdtemp(prefix="qxnet-gui-")
    sim = xvfb = inner_run = None
    try:
        sim = subprocess.Popen([os.path.join(args.bin_dir, "qxnet-printer-sim"), "--config",
                                os.path.join(args.source_dir, "printers.json")],
                               stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        ready = read_line(sim.stdout.fileno(), 20)
        if not ready or not ready.startswith("ready"):
            log("the simulator did not start:", ready)
            return 1
        log("simulator:", ready)

        rfd, wfd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                                pass_fds=(wfd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=open(os.path.join(tmp, "xvfb.log"), "w"))
        os.close(wfd)
        display = read_line(rfd, 20)
        os.close(rfd)
        if not display:
            log("Xvfb did not start")
            return 1

        env = dict(os.environ)
        for k in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "GTK_A11Y", "AT_SPI_BUS_ADDRESS"):
            env.pop(k, None)
        run = os.path.join(tmp, "run")
        os.mkdir(run, 0o700)
        env.update(DISPLAY=":" + display, GSK_RENDERER="cairo", GDK_BACKEND="x11", QXNET_GUI_INNER="1",
                   QXNET_USB_BACKEND="sim", QXNET_WIFI_BACKEND="none", QXNET_SECRET_BACKEND="none",
                   XDG_RUNTIME_DIR=run, HOME=os.path.join(tmp, "home"),
                   XDG_CONFIG_HOME=os.path.join(tmp, "config"), XDG_CACHE_HOME=os.path.join(tmp, "cache"),
                   XDG_DATA_HOME=os.path.join(tmp, "data"), GSETTINGS_BACKEND="memory",
                   GDK_DEBUG="gl-disable")  # software only: no GL driver is loaded
        supp = "suppressions=" + os.path.join(args.source_dir, "lsan.supp")
        env["LSAN_OPTIONS"] = env["LSAN_OPTIONS"] + ":" + supp if env.get("LSAN_OPTIONS") else supp
        # GLib's locks are futexes that ThreadSanitizer cannot see; it keeps
        # watching our code, which is instrumented, and ignores GTK's.
        tsan = "ignore_noninstrumented_modules=1"
        env["TSAN_OPTIONS"] = env["TSAN_OPTIONS"] + ":" + tsan if env.get("TSAN_OPTIONS") else tsan
        inner_run = subprocess.Popen(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__)] + sys.argv[1:],
                                     env=env, start_new_session=True)
        try:
            return inner_run.wait(args.timeout)
        except subprocess.TimeoutExpired:
            log("the GUI run hung; stopping it")
            return 1
    finally:
        if inner_run is not None and inner_run.poll() is None:
            os.killpg(inner_run.pid, signal.SIGTERM)  # its own session: the bus, the app, the driver
            try:
                inner_run.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(inner_run.pid, signal.SIGKILL)
                inner_run.wait()
        stop(xvfb)
        stop(sim)
        shutil.rmtree(tmp, ignore_errors=True)


# ---------------------------------------------------------------- inner run

class Driver:
    def __init__(self, args):
        import pyatspi
        self.at = pyatspi
        self.args = args
        self.app = None

    def wait_for(self, what, pred, timeout=30.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                v = pred()
                if v:
                    return v
            except Exception:  # nodes can be half-built while the tree fills in
                pass
            time.sleep(0.1)
        raise AssertionError("timed out waiting for " + what)

    def all_of(self, root, role, name=None):
        return self.at.utils.findAllDescendants(
            root, lambda n: n.getRole() == role and (name is None or n.name == name))

    def one(self, role, name, root=None):
        return self.wait_for("%s %r" % (self.at.Accessible.getRoleName if False else role, name),
                             lambda: next(iter(self.all_of(root or self.app, role, name)), None))

    def frame(self, name):
        return self.wait_for("window %r" % name,
                             lambda: next((w for w in self.app if w and w.name == name
                                           and w.getState().contains(self.at.STATE_VISIBLE)), None))

    def button(self, name, root=None):
        """A push button named `name`, or showing it as its label (GTK 4.8 names
        a button made with a mnemonic "_OK OK")."""
        def named(n):
            return n.getRole() == self.at.ROLE_PUSH_BUTTON and (
                n.name == name or any(c.getRole() == self.at.ROLE_LABEL and c.name == name for c in n))
        return self.wait_for("button %r" % name, lambda: next(iter(
            self.at.utils.findAllDescendants(root or self.app, named)), None))

    def click(self, name, root=None):
        b = self.button(name, root)
        self.wait_for("%r sensitive" % name, lambda: b.getState().contains(self.at.STATE_SENSITIVE))
        b.queryAction().doAction(0)

    def labels(self, root=None):
        return [l.name for l in self.all_of(root or self.app, self.at.ROLE_LABEL)]

    def by_description(self, description):
        return self.wait_for("field " + description, lambda: next(iter(self.at.utils.findAllDescendants(
            self.app, lambda n: n.description == description)), None))

    def text_of(self, node):
        t = node.queryText()
        return t.getText(0, t.characterCount)  # GTK answers "" for the end -1

    def set_text(self, node, text):
        node.queryEditableText().setTextContents(text)
        self.wait_for("text %r" % text, lambda: self.text_of(node) == text, 5)

    def window_box(self, width, height):
        """Screen box (without GTK's shadow) of the X window whose size is nearest
        to width x height, as the accessibility tree gives it (a few pixels less)."""
        tree = x_tool(["xwininfo", "-root", "-tree"])
        best = None
        for m in re.finditer(r'(0x[0-9a-f]+) .*?\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)', tree):
            wid, w, h, x, y = m.group(1), *map(int, m.groups()[1:])
            if abs(w - width) > 100 or abs(h - height) > 100:
                continue
            state = x_tool(["xwininfo", "-id", wid])
            if "IsViewable" not in state:
                continue  # hidden windows stay in the tree
            prop = x_tool(["xprop", "-id", wid, "_GTK_FRAME_EXTENTS"])
            ext = [int(v) for v in re.findall(r"\d+", prop.split("=", 1)[1])] if "=" in prop else []
            left, right, top, bottom = ext if len(ext) == 4 else (0, 0, 0, 0)
            off = abs(w - left - right - width) + abs(h - top - bottom - height)
            if off <= 24 and (best is None or off < best[0]):
                best = (off, (x + left, y + top, x + w - right, y + h - bottom))
        return best[1] if best else None

    def shot(self, name, frame):
        """Screenshot of the window `frame`; checked to show more than a blank."""
        from PIL import Image
        os.makedirs(self.args.shots, exist_ok=True)
        path = os.path.join(self.args.shots, name + ".png")
        time.sleep(0.3)  # let the last frame reach the X server
        x_tool(["import", "-window", "root", path])
        img = Image.open(path).convert("RGB")
        _, _, w, h = frame.queryComponent().getExtents(self.at.WINDOW_COORDS)
        box = self.window_box(w, h)
        assert box, "no %dx%d window on the screen for %s" % (w, h, name)
        img = img.crop((max(box[0], 0), max(box[1], 0), min(box[2], img.width), min(box[3], img.height)))
        img.save(path)
        colours = len(img.getcolors(1 << 24))
        log("screenshot %s: %dx%d, %d colours" % (path, img.width, img.height, colours))
        assert colours >= 64, "%s looks blank (%d colours)" % (path, colours)

    def window_with(self, what, pred):
        """The visible window holding a label for which `pred` holds."""
        def find():
            for w in self.app:
                if w and w.getState().contains(self.at.STATE_VISIBLE) and any(pred(l) for l in self.labels(w)):
                    return w
            return None
        return self.wait_for(what, find)

    def qxnet_show(self, address):
        out = subprocess.run([os.path.join(self.args.bin_dir, "qxnet"), "--json", "show", address],
                             capture_output=True, text=True, timeout=60)
        return json.loads(out.stdout)


def inner(args):
    d = Driver(args)
    at = d.at
    app_proc = subprocess.Popen([os.path.join(args.bin_dir, "qxnet-gtk"), "--host", HOSTS], stdin=subprocess.DEVNULL)
    try:
        d.app = d.wait_for("qxnet-gtk on the bus", lambda: next(
            (a for a in at.Registry.getDesktop(0) if a and a.name == "qxnet-gtk"), None), 120)  # slow under TSan
        # The main window (the "Search" window has the application's name too).
        list_page = lambda l: l == "Choose a printer to see and change its network settings."
        main = d.window_with("the main window", list_page)

        # The printer list, found by unicast; one more added by its address.
        want = ["QX 500, 127.0.90.2", "QX 1000, %s" % WIRELESS, "QX 2000, %s" % BUSY]
        printers = d.one(at.ROLE_LIST, "Printers")
        row_names = lambda: [r.name for r in d.all_of(printers, at.ROLE_LIST_ITEM)]
        d.wait_for("two printers", lambda: row_names() == want[:2])
        d.set_text(d.one(at.ROLE_TEXT, "Printer address"), BUSY)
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
        assert key.getRole() == at.ROLE_PASSWORD_TEXT, key.getRoleName()  # masked, and said to be a key
        d.shot("2-settings", main)

        # Change the network name and apply; the printer has it afterwards.
        d.set_text(ssid, "GuiNet")
        d.click("Apply")
        d.wait_for("the settings sent", lambda: any(l.startswith("Sent to %s: " % WIRELESS) for l in d.labels()))
        sent = next(l for l in d.labels() if l.startswith("Sent to"))
        log(sent)
        assert "Network name (SSID)" in sent and "Network key" not in sent, sent
        shown = d.qxnet_show(WIRELESS)["settings"]["wireless"]
        assert shown["ssid"] == "GuiNet", shown
        ssid = d.by_description("wireless.ssid")  # the form was read back
        d.wait_for("the new SSID read back", lambda: d.text_of(ssid) == "GuiNet")

        # Search access points: the library's search window, then the chooser, strongest first.
        d.click("Search Access Points…")
        progress = d.window_with("the search window", lambda l: l == "Searching for wireless networks…")
        d.shot("3-ap-search", progress)
        chooser = d.frame("Access points")
        aps = d.one(at.ROLE_LIST, "Access points", chooser)
        names = d.wait_for("access points", lambda: [r.name for r in d.all_of(aps, at.ROLE_LIST_ITEM)])
        log("access points:", names)
        assert [n.split(",")[0] for n in names] == ["HomeNet", "OldRouter", "Neighbours", "CoffeeShop"], names
        signals = [int(n.rsplit("signal ", 1)[1]) for n in names]
        assert signals == sorted(signals, reverse=True), signals
        assert names[0] == "HomeNet, WPA2, signal 82", names[0]
        aps.querySelection().selectChild(0)
        d.shot("4-access-points", chooser)
        d.click("Use Network", chooser)
        d.wait_for("the chosen network in the form", lambda: d.text_of(ssid) == "HomeNet")
        d.wait_for("the hint", lambda: any(l.startswith("Network HomeNet chosen: enter its key") for l in d.labels()))

        # Discard the choice.
        d.click("Revert")
        d.wait_for("the form reverted", lambda: d.text_of(d.by_description("wireless.ssid")) == "GuiNet")
        # The LAN switch (written and read back) and a reset to factory settings.
        d.click("Switch LAN…")
        lan = d.frame("Switch LAN interface")
        d.click("Switch", lan)
        d.wait_for("the LAN switch", lambda: any(l.startswith("The printer now uses LAN setting") for l in d.labels()), 90)
        d.click("Reset…")
        d.click("Reset Settings", d.frame("Reset the network settings of %s?" % WIRELESS))
        d.wait_for("the reset", lambda: "%s: network settings reset to factory values." % WIRELESS in d.labels(), 60)
        d.wait_for("the factory network name", lambda: d.text_of(d.by_description("wireless.ssid")) == "HomeNet")
        assert d.qxnet_show(WIRELESS)["settings"]["wireless"]["ssid"] == "HomeNet"

        # Back to the list, and the busy printer's error.
        d.click("Back to the printer list")
        main = d.window_with("the main window", list_page)
        printers = d.one(at.ROLE_LIST, "Printers")
        printers.querySelection().selectChild(2)
        d.click("Open")
        # The library's communication-error alert, and the details on the status line.
        alert = d.window_with("the alert", lambda l: l == "Communication error")
        text = d.wait_for("the alert's text", lambda: next(l for l in d.labels(alert) if "busy" in l))
        log("alert:", text)
        detail = d.wait_for("the status line", lambda: next(l for l in d.labels(main) if l.startswith("Could not")))
        log("status line:", detail)
        assert "reading the settings of %s" % BUSY in detail and "(error 13011: " in detail, detail
        d.shot("5-error", alert)
        d.click("OK", alert)
        d.wait_for("the alert gone", lambda: not alert.getState().contains(at.STATE_VISIBLE))

        # A search of an address where nothing answers, cancelled.
        d.set_text(d.one(at.ROLE_TEXT, "Printer address"), SILENT)
        d.click("Add")
        looking = d.window_with("the progress window", lambda l: l.startswith("Looking for the printer at " + SILENT))
        d.click("Cancel", looking)
        d.wait_for("the cancel", lambda: "Search cancelled." in d.labels(main))

        # SIGTERM closes the window as its close button does: a clean exit.
        app_proc.send_signal(signal.SIGTERM)
        rc = app_proc.wait(60)
        assert rc == 0, "qxnet-gtk exited with %d" % rc
        log("GUI test passed")
        return 0
    finally:
        stop(app_proc)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bin-dir", required=True)
    p.add_argument("--source-dir", default=os.path.dirname(os.path.abspath(__file__)))
    p.add_argument("--shots", required=True)
    p.add_argument("--timeout", type=float, default=240)
    args = p.parse_args()
    if os.environ.get("QXNET_GUI_INNER"):
        try:
            return inner(args)
        except AssertionError as e:
            log("FAILED:", e)
            return 1
    return outer(args)


if __name__ == "__main__":
    sys.exit(main())
