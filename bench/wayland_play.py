#!/usr/bin/python3
"""Plays one game on a running compositor as a player would and prints its cost as JSON.

Dismisses the instructions with Return, circles the pointer (radius 250 px about the centre,
one turn per 2 s) for 20 s where the compositor lets us move it, then presses Esc. Input
goes through the compositor: mutter's remote-desktop D-Bus interface, or on sway a virtual
keyboard (wtype); sway offers headless clients no pointer, so there the creature heads for
the top-left corner and the figures cover the bar and the few blocks eaten on the way.
With --latency it times Return to the first frame of the screen's size instead, from the
game's protocol trace, and ends the game there.
"""
import argparse, json, math, os, re, subprocess, sys, tempfile, time

PLAY_S = 20.0
HZ = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / HZ


def vm_hwm_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class FullFrame:
    """Watches the game's protocol trace for the first commit of a buffer of the screen's size,
    and notes when it appeared (the stamps libwayland writes differ from one version to the
    next; the watching is every 2 ms)."""

    def __init__(self, path, width, height):
        self.file, self.size = open(path, errors="replace"), [str(width), str(height)]
        self.full, self.attached, self.partial = set(), False, ""

    def seen(self):
        text = self.partial + self.file.read()
        *lines, self.partial = text.split("\n")
        for line in lines:
            m = re.search(r"-> \w+[@#]\d+\.(\w+)\((.*)\)", line)
            if not m:
                continue
            n = re.findall(r"\d+", m[2])
            if m[1] == "create_buffer" and n[2:4] == self.size:
                self.full.add(n[0])
            elif m[1] == "attach":
                self.attached = bool(n) and n[0] in self.full
            elif m[1] == "commit" and self.attached:
                return True
        return False


class Mutter:
    """mutter's remote desktop: a session lives as long as this D-Bus connection."""

    def __init__(self):
        from gi.repository import Gio, GLib
        self.GLib = GLib
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        rd = Gio.DBusProxy.new_sync(bus, 0, None, "org.gnome.Mutter.RemoteDesktop",
                                    "/org/gnome/Mutter/RemoteDesktop",
                                    "org.gnome.Mutter.RemoteDesktop", None)
        path = rd.call_sync("CreateSession", None, 0, -1, None).unpack()[0]
        self.session = Gio.DBusProxy.new_sync(bus, 0, None, "org.gnome.Mutter.RemoteDesktop",
                                              path, "org.gnome.Mutter.RemoteDesktop.Session",
                                              None)
        self.session.call_sync("Start", None, 0, -1, None)
        # The virtual devices appear with their first event; clients that start later then
        # have a keyboard and a pointer from the start, and no first key is lost.
        self.key(0xFFE1)  # Shift_L
        self.move(0, 0)

    def key(self, keysym):
        for down in (True, False):
            self.session.call_sync("NotifyKeyboardKeysym",
                                   self.GLib.Variant("(ub)", (keysym, down)), 0, -1, None)

    def move(self, dx, dy):
        self.session.call_sync("NotifyPointerMotionRelative",
                               self.GLib.Variant("(dd)", (dx, dy)), 0, -1, None)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--compositor", choices=["mutter", "sway"], required=True)
    p.add_argument("--binary", required=True)
    p.add_argument("--width", type=int, default=1280)
    p.add_argument("--height", type=int, default=800)
    p.add_argument("--scale", type=float, default=1, help="the output's scale, already set")
    p.add_argument("--x-display", help="run the game on this Xwayland display instead")
    p.add_argument("--latency", action="store_true")
    a = p.parse_args()
    # The pointer moves in the output's logical pixels.
    centre = (a.width / a.scale / 2, a.height / a.scale / 2)

    pressed = None  # when Return goes
    if a.compositor == "sway" and a.x_display:
        # Xwayland takes no keymap from a virtual keyboard (wtype's Return arrives there as
        # the key Escape has on the default map): XTest, straight into the X server, whose
        # first key goes nowhere.
        keys = subprocess.Popen(["xdotool", "key", "Shift_L", "sleep", "1.5", "key", "Return",
                                 "sleep", str(PLAY_S + 1.5), "key", "Escape"],
                                env=dict(os.environ, DISPLAY=a.x_display))
        mutter = None
    elif a.compositor == "sway":
        # One virtual keyboard for the whole game, there before the box: Return, then Esc
        # after the play time. (Its Return comes a few ms after 1.5 s, once it is set up.)
        pressed = time.monotonic() + 1.5
        keys = subprocess.Popen(["wtype", "-s", "1500", "-k", "Return", "-s",
                                 str(int((3 if a.latency else PLAY_S + 1.5) * 1000)),
                                 "-k", "Escape"])
        mutter = None
    else:
        mutter = Mutter()
    env = dict(os.environ)
    if a.x_display:
        env.pop("WAYLAND_DISPLAY", None)
        env["DISPLAY"] = a.x_display
    else:
        env.pop("DISPLAY", None)
    trace = tempfile.NamedTemporaryFile(prefix="glomper-trace.") if a.latency else None
    if trace:
        env["WAYLAND_DEBUG"] = "client"
    game = subprocess.Popen([a.binary], env=env, stdout=subprocess.DEVNULL,
                            stderr=trace or subprocess.DEVNULL)
    if trace:
        return latency(a, game, mutter, pressed, trace.name)
    if mutter:
        time.sleep(1.5)
        mutter.key(0xFF0D)  # Return
        # Into the top-left corner, then to the centre: a known place to circle from.
        mutter.move(-10000, -10000)
        mutter.move(*centre)
    else:
        time.sleep(1.5)
    time.sleep(1.0)  # the window appears and the board is laid
    start_cpu, start = cpu_seconds(game.pid), time.monotonic()
    x, y = centre
    while (now := time.monotonic()) - start < PLAY_S:
        if mutter:
            t = now - start
            nx = centre[0] + 250 * math.cos(math.pi * t)
            ny = centre[1] + 250 * math.sin(math.pi * t)
            mutter.move(nx - x, ny - y)
            x, y = nx, ny
        time.sleep(0.02)
    cpu = cpu_seconds(game.pid) - start_cpu
    elapsed = time.monotonic() - start
    hwm = vm_hwm_kb(game.pid)
    status = end_with_esc(game, mutter)
    if not mutter:
        keys.wait(timeout=10)
    print(json.dumps({"cpu_percent": round(100 * cpu / elapsed, 2),
                      "vm_hwm_mb": round(hwm / 1024, 1), "exit": status}))
    return 0 if status == 0 else 1


def end_with_esc(game, mutter):
    """Esc (on sway the key script sends its own); the game's status, or why it has none."""
    if mutter:
        mutter.key(0xFF1B)
    try:
        return game.wait(timeout=10)
    except subprocess.TimeoutExpired:
        game.kill()
        return "did not end on Esc"


def latency(a, game, mutter, pressed, trace):
    """Return (on sway already on its way), then the first frame of the screen's size in the
    trace; Esc."""
    watch = FullFrame(trace, a.width, a.height)
    if mutter:
        time.sleep(1.5)  # the instructions box is up and has the keyboard
        pressed = time.monotonic()
        mutter.key(0xFF0D)  # Return
    deadline, shown = time.monotonic() + 10, None
    while shown is None and time.monotonic() < deadline:
        if watch.seen():
            shown = time.monotonic()
        time.sleep(0.002)
    # Esc once the game window has the keyboard.
    while mutter and time.monotonic() < deadline + 5:
        if re.search(r"wl_keyboard[@#]\d+\.enter\(", open(trace, errors="replace").read()):
            break
        time.sleep(0.05)
    status = end_with_esc(game, mutter)
    ms = None if shown is None else round(1000 * (shown - pressed), 1)
    if ms is None and status == 0:
        status = "no frame of the screen's size"
    print(json.dumps({"latency_ms": ms, "exit": status}))
    return 0 if status == 0 and ms is not None else 1


sys.exit(main())
