#!/usr/bin/python3
"""Judges one screen of the game at a desktop scale and prints it as a row of bench/scaled's table.

  scaled_check.py --shoot CMD ...   runs CMD (a screenshot on stdout: PPM, PNG or xwd) until
                                    the game is in play, then judges that picture
  scaled_check.py --trace FILE ...  judges the game's WAYLAND_DEBUG=client trace instead

The picture is in the output's pixels, or the X server's when --stretch says how the compositor
shows those. The game should play a board of floor(pixels / k) game pixels, k = the desktop
scale rounded half up, each a k x k square. Checked: (a) blocks 33 k pixels apart, each game
pixel a square; (b) untouched blocks only in the tile's colours; (c) the counter equals
BlockCount less the blocks seen eaten (2 either way for blocks under the zorvel).
A JSON line with every figure goes to --record.
"""
import argparse, io, json, math, os, re, subprocess, sys, time

import numpy as np
from PIL import Image

PICTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets", "pictures")
BLOCK = 33                  # a block's side, game pixels
BAR = (521, 17)             # the health bar at its longest
DIGIT_CELL = 36             # the counter's digits stand side by side against the right edge


def rgb(a):
    return (a[..., 0].astype(np.uint32) << 16) | (a[..., 1].astype(np.uint32) << 8) | a[..., 2]


def tile_colours():
    block = Image.open(os.path.join(PICTURES, "block.gif"))
    p = block.getpalette()[:3 * 8]  # the eight colours of the tile's palette
    return np.array([p[i] << 16 | p[i + 1] << 8 | p[i + 2] for i in range(0, len(p), 3)],
                    dtype=np.uint32)


def glyphs():
    out = []
    for d in range(10):
        g = Image.open(os.path.join(PICTURES, f"digit{d}.gif"))
        index = np.array(g)
        out.append((rgb(np.array(g.convert("RGB"))), index != g.info["transparency"]))
    return out


def read_xwd(data):
    h = np.frombuffer(data[:100], ">u4")
    header, width, height, byte_order, bpp, line = h[0], h[4], h[5], h[7], h[11], h[12]
    if bpp != 32:
        sys.exit(f"scaled_check: xwd at {bpp} bits a pixel is not read here")
    ncolours = h[19]
    start = header + 12 * ncolours
    a = np.frombuffer(data, np.uint8, count=line * height, offset=start).reshape(height, line)
    a = a[:, :width * 4].reshape(height, width, 4)
    return a[..., [2, 1, 0]] if byte_order == 0 else a[..., [1, 2, 3]]


def read_picture(data):
    if data[:2] in (b"P6", b"\x89P"):
        return rgb(np.array(Image.open(io.BytesIO(data)).convert("RGB")))
    return rgb(read_xwd(data))


def mismatch(a, b):
    return float(np.count_nonzero(a != b)) / a.size if a.size else 1.0


def period(band, axis):
    """The picture's period along an axis: exact where a shift repeats it pixel for pixel."""
    n = band.shape[axis]
    shift = lambda d: mismatch(np.take(band, range(d, n), axis), np.take(band, range(0, n - d), axis))
    m = {d: shift(d) for d in range(8, min(400, n // 2))}
    # The first shift that repeats the picture about as well as any: one block; the best
    # shift of all may span several, when a stretch puts blocks a fraction of a pixel apart.
    good = max(min(m.values()), 0.5 * float(np.median(list(m.values()))))
    first = min(d for d, v in m.items() if v <= good)
    best = min(m, key=lambda d: (m[d], d))
    return round(best / max(1, round(best / first)), 2), round(m[best], 4)


class Board:
    """The picture read in game pixels: total factor F = output (or X) pixels per game pixel."""

    def __init__(self, pic, k, stretch):
        self.pic, self.k = pic, k
        f = k * stretch
        h, w = pic.shape
        self.width, self.height = int(round(w / stretch)) // k, int(round(h / stretch)) // k
        ys = np.minimum((np.arange(self.height) + 0.5) * f, h - 1).astype(int)
        xs = np.minimum((np.arange(self.width) + 0.5) * f, w - 1).astype(int)
        self.g = pic[np.ix_(ys, xs)]

    def squares(self):
        """Share of pixels that differ from their game pixel's top-left one."""
        k, hw = self.k, (self.height * self.k, self.width * self.k)
        a = self.pic[:hw[0], :hw[1]].reshape(self.height, k, self.width, k)
        return mismatch(a, np.broadcast_to(a[:, :1, :, :1], a.shape))

    def counter(self, glyph_set):
        """The four digits, each the glyph nearest to what is shown, and whether all are exact."""
        text, exact = "", True
        for i in range(4):
            left = self.width - DIGIT_CELL * (4 - i)
            cell = self.g[0:48, left:left + 36].astype(np.int64)
            if cell.shape != (48, 36):
                return None, False
            d = [np.abs(cell - g.astype(np.int64))[m].mean() for g, m in glyph_set]
            text += str(int(np.argmin(d)))
            exact &= min(d) == 0
        return text, exact

    def hidden_by_hud(self, glyph_set, shown):
        mask = np.zeros(self.g.shape, bool)
        mask[:BAR[1], :BAR[0]] = True
        for i, digit in enumerate(shown or ""):
            left = self.width - DIGIT_CELL * (4 - i)
            mask[0:48, left:left + 36] |= glyph_set[int(digit)][1]
        return mask

    def cells(self, hidden):
        """Each laid cell on the screen: eaten (black), untouched (the tile) or covered."""
        rows, columns = -(-self.height // BLOCK), -(-self.width // BLOCK)
        full = [self.g[r * BLOCK:(r + 1) * BLOCK, c * BLOCK:(c + 1) * BLOCK]
                for r in range(rows - 1) for c in range(columns - 1)]
        counts = {}
        for cell in full:
            counts.setdefault(cell.tobytes(), [0, cell])[0] += 1
        tile = max(counts.values(), key=lambda v: v[0])[1]
        kinds = {"eaten": 0, "untouched": 0, "covered": 0}
        untouched = np.zeros((rows, columns), bool)
        for r in range(rows):
            for c in range(columns):
                part = self.g[r * BLOCK:(r + 1) * BLOCK, c * BLOCK:(c + 1) * BLOCK]
                seen = ~hidden[r * BLOCK:(r + 1) * BLOCK, c * BLOCK:(c + 1) * BLOCK]
                ref = tile[:part.shape[0], :part.shape[1]]
                if np.count_nonzero(part[seen]) <= 0.02 * seen.sum():
                    kinds["eaten"] += 1
                elif np.count_nonzero(part[seen] != ref[seen]) <= 0.02 * seen.sum():
                    kinds["untouched"] += 1
                    untouched[r, c] = True
                else:
                    kinds["covered"] += 1
        return kinds, untouched


def block_count(width, height):
    return round(width / BLOCK + 1) * round(height / BLOCK + 1)  # half to even, as the game


def picture_stretch(pic, a):
    """Picture pixels per X (or buffer) pixel: the compositor's stretch in a picture of the
    output (grim), none in a picture of the X server (xwd)."""
    return a.stretch * pic.shape[1] / int(a.output.split("x")[0])


def judge_picture(pic, a):
    res = {"picture": f"{pic.shape[1]}x{pic.shape[0]}"}
    out_w, out_h = (int(v) for v in a.output.split("x"))
    k = max(1, math.floor(a.scale + 0.5))
    res["k"] = k
    h, w = pic.shape
    # (a) The pitch as the picture shows it, on a band far from the trail and the counter.
    px = period(pic[int(0.75 * h):, :], 1)
    py = period(pic[int(0.2 * h):, int(0.75 * w):], 0)
    res["pitch"] = [px[0], py[0]]
    res["pitch_mismatch"] = max(px[1], py[1])
    f = picture_stretch(pic, a)
    board = Board(pic, k, f)
    res["board"] = f"{board.width}x{board.height}"
    res["not_square"] = round(board.squares(), 5) if f == 1 else None
    # (b) Untouched blocks, in the bottom-right quarter: none of them is eaten or covered.
    quarter = pic[int(0.75 * h):int(round(board.height * k * f)),
                  int(0.75 * w):int(round(board.width * k * f))]
    off = ~np.isin(quarter, tile_colours())
    res["off_palette"] = round(float(off.mean()), 5)
    # (c) The counter against the blocks seen eaten.
    glyph_set = glyphs()
    shown, exact = board.counter(glyph_set)
    kinds, _ = board.cells(board.hidden_by_hud(glyph_set, shown))
    res.update(kinds, counter=shown, counter_exact=exact,
               block_count=block_count(board.width, board.height))
    res["expected"] = res["block_count"] - kinds["eaten"]
    pitch_ok = px == (33 * k * f, 0.0) and py == px
    res["a"] = pitch_ok and (res["not_square"] in (0, None))
    res["b"] = res["off_palette"] == 0
    res["c"] = shown is not None and exact and abs(int(shown) - res["expected"]) <= 2
    res["size_ok"] = (w, h) == (round(out_w / a.stretch * f), round(out_h / a.stretch * f))
    return res


def in_play(pic, a):
    """A picture of the whole screen (not of a box) whose bottom-right quarter is blocks, and
    the first block eaten."""
    h, w = pic.shape
    out_w, out_h = (int(v) for v in a.output.split("x"))
    if (w, h) not in ((out_w, out_h), (round(out_w / a.stretch), round(out_h / a.stretch))):
        return False
    quarter = pic[int(0.75 * h):, int(0.75 * w):]
    if np.count_nonzero(quarter) < 0.95 * quarter.size:
        return False
    k = max(1, math.floor(a.scale + 0.5))
    shown, _ = Board(pic, k, picture_stretch(pic, a)).counter(glyphs())
    return shown not in (None, "0000")


def shoot(a):
    """The first picture in play, or None and the last picture taken."""
    deadline, last = time.monotonic() + a.timeout, None
    while time.monotonic() < deadline:
        data = subprocess.run(a.shoot, shell=True, capture_output=True).stdout
        if data:
            last = read_picture(data)
            if in_play(last, a):
                return last, last
        time.sleep(0.2)
    return None, last


def save(pic, a, tail=""):
    rgb8 = np.stack([(pic >> 16) & 255, (pic >> 8) & 255, pic & 255], -1).astype(np.uint8)
    name = re.sub(r"[^a-z0-9.]+", "-", a.label.lower()).strip("-") + tail + ".png"
    Image.fromarray(rgb8).save(os.path.join(a.save, name), compress_level=1)


def judge_trace(path, a):
    """What the compositor was given: buffer size, how it maps onto the window, the window's size."""
    deadline = time.monotonic() + a.timeout
    while True:
        res = read_trace(path, a)
        if res["buffer"] == tuple(int(v) for v in a.output.split("x")) or time.monotonic() > deadline:
            return res
        time.sleep(0.2)


def read_trace(path, a):
    res = {}
    surface = role = toplevel = viewport = None
    buffers, configure, destination, buffer_scale, frames = {}, None, None, 1, []
    attached = None
    message = re.compile(r"^\[[^\]]*\]\s*(\{[^}]*\})?\s*(-> )?(\w+)[@#](\d+)\.(\w+)\((.*)\)\s*$")
    lines = []
    for line in open(path, errors="replace"):
        if m := message.match(line):
            lines.append((bool(m[2]), int(m[4]), m[5], [int(v) for v in re.findall(r"-?\d+", m[6])]))
    # The game's surface is the one given the toplevel role; SDL scales it before that.
    for request, oid, name, n in lines:
        if request and name == "get_xdg_surface":
            role, surface = n[0], n[1]
    for request, oid, name, n in lines:
        if request and name == "get_toplevel" and oid == role:
            toplevel = n[0]
        elif request and name == "create_buffer":
            buffers[n[0]] = (n[2], n[3])
        elif request and name == "get_viewport" and n[1:2] == [surface]:
            viewport = n[0]
        elif request and name == "set_destination" and oid == viewport:
            destination = (n[0], n[1])
        elif request and name == "set_buffer_scale" and oid == surface:
            buffer_scale = n[0]
        elif not request and name == "configure" and oid == toplevel and len(n) >= 2 and n[0] > 0:
            configure = (n[0], n[1])
        elif request and oid == surface and name == "attach":
            attached = n[0]
        elif request and oid == surface and name == "commit" and attached is not None:
            frames.append(buffers.get(attached))
            attached = None
    out_w, out_h = (int(v) for v in a.output.split("x"))
    buffer = frames[-1] if frames else None
    res.update(buffer=buffer, configure=configure, destination=destination,
               buffer_scale=buffer_scale, frames=len(frames))
    # Where the compositor takes the buffer at the window's logical size.
    shown = destination or (configure and buffer and
                            (buffer[0] // buffer_scale, buffer[1] // buffer_scale))
    res["one_to_one"] = bool(buffer == (out_w, out_h) and shown == configure and configure)
    # The game's k, as it takes it: its window's pixels per logical pixel, rounded half up.
    surface_scale = buffer[0] / configure[0] if buffer and configure else 1
    k = max(1, math.floor(surface_scale + 0.5))
    res.update(k=k, surface_scale=round(surface_scale, 4),
               k_expected=max(1, math.floor(a.scale + 0.5)))
    if buffer:
        res["board"] = f"{buffer[0] // k}x{buffer[1] // k}"
        res["block_count"] = block_count(buffer[0] // k, buffer[1] // k)
    return res


def cell_text(res, a):
    """The row's cells: k and board | (a) | (b) | (c) | verdict."""
    if a.trace:
        b, c, d = res.get("buffer"), res.get("configure"), res.get("destination")
        how = (f"viewport {d[0]}×{d[1]}" if d else f"buffer scale {res['buffer_scale']}")
        a_text = (f"buffer {b[0]}×{b[1]}, {how}, window {c[0]}×{c[1]} (from the trace)"
                  if b and c else "no full-screen frame in the trace")
        if not res["one_to_one"]:
            verdict = "✗ not 1:1 on the output"
        elif res["k"] != res["k_expected"]:
            verdict = f"✗ the compositor scales the window by {res['surface_scale']:g}, not {a.scale:g}"
        else:
            verdict = "✓ 1:1 on the output (from the trace)"
        return [f"{res['k']}", res.get("board", "–").replace("x", "×"), a_text, "–", "–", verdict]
    pitch = res["pitch"]
    a_text = f"{pitch[0]:g} × {pitch[1]:g} px"
    if res["not_square"]:
        a_text += f", {100 * res['not_square']:.2g} % not in squares"
    if res["pitch_mismatch"]:
        a_text += f" (≈, {100 * res['pitch_mismatch']:.2g} % off)"
    b_text = "0" if res["b"] else f"{100 * res['off_palette']:.2g} %"
    shown = res["counter"] or "unread"
    c_text = (f"{shown}{'' if res['counter_exact'] else ' (≈)'} / {res['block_count']} − "
              f"{res['eaten']} = {res['expected']}")
    if res["covered"]:
        c_text += f" ({res['covered']} covered)"
    screen = "{}x{}+0+0".format(*(round(int(v) / a.stretch) for v in a.output.split("x")))
    if res.get("window", screen) != screen:
        verdict = "✗ not full screen: window " + res["window"].replace("x", "×", 1)
    elif a.stretch != 1:
        verdict = f"stretched ×{a.stretch:g} by the compositor"
    elif not res["size_ok"]:
        verdict = f"✗ picture {res['picture']}"
    else:
        failed = [x for x in "abc" if not res[x]]
        verdict = "✓" if not failed else "✗ " + ", ".join(f"({x})" for x in failed)
    return [f"{res['k']}", res["board"].replace("x", "×"), a_text, b_text, c_text, verdict]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--label", required=True, help="the row's first cells, '|' between them")
    p.add_argument("--output", required=True, help="the output's pixels, WxH")
    p.add_argument("--scale", type=float, required=True, help="the desktop scale the game sees")
    p.add_argument("--stretch", type=float, default=1.0,
                   help="output pixels per picture pixel where the compositor scales the game")
    p.add_argument("--shoot", help="a command printing a screenshot")
    p.add_argument("--trace", help="the game's WAYLAND_DEBUG=client trace")
    p.add_argument("--window", help="a command printing the game window's X geometry, WxH+X+Y")
    p.add_argument("--timeout", type=float, default=30)
    p.add_argument("--record", help="append the figures as a JSON line here")
    p.add_argument("--save", help="keep the picture judged in this folder (PNG)")
    a = p.parse_args()
    if a.trace:
        res = judge_trace(a.trace, a)
    else:
        pic, last = shoot(a)
        if pic is None:
            if a.save and last is not None:
                save(last, a, "-never-in-play")
            print(f"| {a.label} | – | – | the game never came into play | – | – | ✗ |")
            return 1
        res = judge_picture(pic, a)
        if a.window:
            res["window"] = subprocess.run(a.window, shell=True, capture_output=True,
                                           text=True).stdout.strip()
        if a.save:
            save(pic, a)
    res["label"] = a.label
    if a.record:
        with open(a.record, "a") as f:
            f.write(json.dumps(res, default=lambda v: v.item()) + "\n")
    cells = cell_text(res, a)
    print("| " + " | ".join([a.label] + cells) + " |")
    return 1 if cells[-1].startswith("✗") else 0


sys.exit(main())
