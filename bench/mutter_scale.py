#!/usr/bin/python3
"""Sets the scale of mutter's one monitor as GNOME's display settings do, for this session:
  mutter_scale.py SCALE     (on mutter's session bus; prints the scale mutter applied)"""
import sys, time

from gi.repository import Gio, GLib

NAME = "org.gnome.Mutter.DisplayConfig"


def set_scale(scale):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    call = lambda method, args=None: bus.call_sync(NAME, "/org/gnome/Mutter/DisplayConfig", NAME,
                                                   method, args, None, 0, 10000, None).unpack()
    for _ in range(200):  # mutter offers it a moment after it starts
        try:
            serial, monitors, _, _ = call("GetCurrentState")
            break
        except GLib.Error:
            time.sleep(0.1)
    else:
        sys.exit("mutter_scale: mutter offers no DisplayConfig")
    (connector, *_), modes, _ = monitors[0]
    mode = next(m[0] for m in modes if m[6].get("is-current"))
    # Method 1: temporary, no confirmation asked. One logical monitor at the origin, primary.
    call("ApplyMonitorsConfig", GLib.Variant(
        "(uua(iiduba(ssa{sv}))a{sv})",
        (serial, 1, [(0, 0, scale, 0, True, [(connector, mode, {})])], {})))
    return call("GetCurrentState")[2][0][2]


if __name__ == "__main__":
    print(set_scale(float(sys.argv[1])))
