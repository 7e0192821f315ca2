# Desktop automation helper of Morvik Desktop (Linux).
#
# Run by the back end as `python3 -c <this text> <mode>`; every value of the
# caller (titles, element names, text, paths) arrives as one JSON object on
# standard input, never inside this text. Modes:
#   windows      top-level windows of the accessibility tree (AT-SPI)
#   x-windows    top-level X11 client windows (title, pid, id)
#   detect       elements of one window, by role lists
#   interact     click, type into or focus one element of a window
#   screenshot   saves the primary screen or one window's rectangle as PNG
# Answers are JSON (or "width height" for screenshots) on standard output;
# errors go to standard error with a non-zero exit code.
import ctypes
import ctypes.util
import json
import os
import struct
import subprocess
import sys
import tempfile
import time

MODE = sys.argv[1] if len(sys.argv) > 1 else ""
ARGS = json.loads(sys.stdin.read() or "{}")


def emit(value):
    sys.stdout.write(json.dumps(value, ensure_ascii=False, separators=(",", ":")))
    sys.stdout.write("\n")
    sys.stdout.flush()


def fail(text, code=1):
    sys.stderr.write(text + "\n")
    sys.exit(code)


# --- X11 through libX11 ------------------------------------------------------

class X11:
    def __init__(self):
        name = ctypes.util.find_library("X11") or "libX11.so.6"
        x = ctypes.CDLL(name)
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
            ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)), ctypes.POINTER(ctypes.c_uint)]
        x.XGetGeometry.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint),
            ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint)]
        x.XTranslateCoordinates.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong)]
        x.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        self.x = x
        # A window that vanishes between listing and reading must not end us.
        self._handler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        x.XSetErrorHandler(ctypes.cast(self._handler, ctypes.c_void_p))
        self.dpy = x.XOpenDisplay(None)
        if not self.dpy:
            fail("Keine Verbindung zur grafischen Oberflaeche (DISPLAY=%s)" % os.environ.get("DISPLAY", ""))
        self.root = x.XDefaultRootWindow(self.dpy)

    def atom(self, name):
        return self.x.XInternAtom(self.dpy, name.encode(), 0)

    def prop(self, win, name, kind=0):
        t = ctypes.c_ulong()
        fmt = ctypes.c_int()
        n = ctypes.c_ulong()
        after = ctypes.c_ulong()
        data = ctypes.c_void_p()
        rc = self.x.XGetWindowProperty(self.dpy, win, self.atom(name), 0, 1 << 20, 0, kind,
                                       ctypes.byref(t), ctypes.byref(fmt), ctypes.byref(n),
                                       ctypes.byref(after), ctypes.byref(data))
        if rc != 0 or not data.value:
            return None
        try:
            if fmt.value == 8:
                return ctypes.string_at(data.value, n.value)
            if fmt.value == 32:
                arr = ctypes.cast(data.value, ctypes.POINTER(ctypes.c_ulong))
                return [arr[i] for i in range(n.value)]
            return None
        finally:
            self.x.XFree(data)

    def title(self, win):
        raw = self.prop(win, "_NET_WM_NAME")
        if raw is None:
            raw = self.prop(win, "WM_NAME")
        return raw.decode("utf-8", "replace") if isinstance(raw, bytes) else None

    def pid(self, win):
        v = self.prop(win, "_NET_WM_PID")
        return int(v[0]) if isinstance(v, list) and v else 0

    def clients(self):
        ids = self.prop(self.root, "_NET_CLIENT_LIST")
        if not isinstance(ids, list):
            ids = self.children(self.root)
        out = []
        for w in ids:
            name = self.title(w)
            if name is None:
                continue
            out.append({"id": int(w), "name": name, "pid": self.pid(w)})
        return out

    def children(self, win):
        root = ctypes.c_ulong()
        parent = ctypes.c_ulong()
        kids = ctypes.POINTER(ctypes.c_ulong)()
        n = ctypes.c_uint()
        if not self.x.XQueryTree(self.dpy, win, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(kids), ctypes.byref(n)):
            return []
        out = [kids[i] for i in range(n.value)]
        if kids:
            self.x.XFree(kids)
        return out

    def rect(self, win):
        """The window's rectangle on the screen, with the frame that the
        window manager draws around it."""
        root = ctypes.c_ulong()
        gx, gy = ctypes.c_int(), ctypes.c_int()
        w, h, b, d = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        if not self.x.XGetGeometry(self.dpy, win, ctypes.byref(root), ctypes.byref(gx), ctypes.byref(gy),
                                   ctypes.byref(w), ctypes.byref(h), ctypes.byref(b), ctypes.byref(d)):
            return None
        ax, ay = ctypes.c_int(), ctypes.c_int()
        child = ctypes.c_ulong()
        self.x.XTranslateCoordinates(self.dpy, win, self.root, 0, 0, ctypes.byref(ax), ctypes.byref(ay),
                                     ctypes.byref(child))
        left, top, right, bottom = ax.value, ay.value, ax.value + w.value, ay.value + h.value
        ext = self.prop(win, "_NET_FRAME_EXTENTS")
        if isinstance(ext, list) and len(ext) == 4:
            left -= ext[0]
            right += ext[1]
            top -= ext[2]
            bottom += ext[3]
        return left, top, right, bottom

    def screen(self):
        """Bounds of the primary monitor; the whole root window without RandR."""
        try:
            xr = ctypes.CDLL(ctypes.util.find_library("Xrandr") or "libXrandr.so.2")

            class Monitor(ctypes.Structure):
                _fields_ = [("name", ctypes.c_ulong), ("primary", ctypes.c_int), ("automatic", ctypes.c_int),
                            ("noutput", ctypes.c_int), ("x", ctypes.c_int), ("y", ctypes.c_int),
                            ("width", ctypes.c_int), ("height", ctypes.c_int), ("mwidth", ctypes.c_int),
                            ("mheight", ctypes.c_int), ("outputs", ctypes.c_void_p)]
            xr.XRRGetMonitors.restype = ctypes.POINTER(Monitor)
            xr.XRRGetMonitors.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                          ctypes.POINTER(ctypes.c_int)]
            n = ctypes.c_int()
            mons = xr.XRRGetMonitors(self.dpy, self.root, 1, ctypes.byref(n))
            if mons and n.value > 0:
                chosen = mons[0]
                for i in range(n.value):
                    if mons[i].primary:
                        chosen = mons[i]
                        break
                r = (chosen.x, chosen.y, chosen.x + chosen.width, chosen.y + chosen.height)
                xr.XRRFreeMonitors.argtypes = [ctypes.c_void_p]
                xr.XRRFreeMonitors(mons)
                if r[2] > r[0] and r[3] > r[1]:
                    return r
        except (OSError, AttributeError):
            pass
        return self.rect(self.root)


# --- AT-SPI ------------------------------------------------------------------

def atspi():
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    return Atspi


def atspi_windows(Atspi):
    desktop = Atspi.get_desktop(0)
    out = []
    for a in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(a)
        if app is None:
            continue
        try:
            pid = app.get_process_id()
            count = app.get_child_count()
        except Exception:
            continue
        for w in range(count):
            try:
                win = app.get_child_at_index(w)
                name = win.get_name() if win is not None else None
            except Exception:
                continue
            if name is None:
                continue
            out.append({"app": a, "index": w, "name": name, "pid": pid, "ref": win})
    return out


def find_window(Atspi, want):
    """The window the back end chose, looked up again; None when it is gone."""
    wins = atspi_windows(Atspi)
    for w in wins:
        if w["app"] == want.get("app") and w["index"] == want.get("index") and w["name"] == want.get("name"):
            return w
    for w in wins:
        if w["pid"] == want.get("pid") and w["name"] == want.get("name"):
            return w
    return None


def descendants(acc, depth=0):
    if depth > 200:
        return
    try:
        n = acc.get_child_count()
    except Exception:
        return
    for i in range(n):
        try:
            c = acc.get_child_at_index(i)
        except Exception:
            continue
        if c is None:
            continue
        yield c
        yield from descendants(c, depth + 1)


def extents(Atspi, acc):
    comp = acc.get_component_iface()
    if comp is None:
        return None
    try:
        r = comp.get_extents(Atspi.CoordType.SCREEN)
    except Exception:
        return None
    if r.width < 0 or r.height < 0:
        return None
    return r


def mode_detect():
    Atspi = atspi()
    win = find_window(Atspi, ARGS["window"])
    if win is None:
        return
    nodes = []
    for acc in descendants(win["ref"]):
        try:
            nodes.append((acc.get_role(), acc))
        except Exception:
            continue
    records = []
    for entry in ARGS["entries"]:
        roles = set()
        for r in entry["roles"]:
            value = getattr(Atspi.Role, r, None)
            if value is not None:
                roles.add(value)
        for role, acc in nodes:
            if role not in roles:
                continue
            r = extents(Atspi, acc)
            if r is None:
                continue
            try:
                states = acc.get_state_set()
                records.append({
                    "element_type": entry["entry"],
                    "name": acc.get_name() or "",
                    "automation_id": acc.get_accessible_id() or "",
                    "x": r.x, "y": r.y, "width": r.width, "height": r.height,
                    "is_enabled": bool(states.contains(Atspi.StateType.ENABLED)),
                    "is_visible": bool(states.contains(Atspi.StateType.SHOWING)),
                })
            except Exception:
                continue
    # Same shapes as the Windows element script: nothing, one object, a list.
    if len(records) == 1:
        emit(records[0])
    elif records:
        emit(records)


def run(argv):
    subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=30, check=False)


def x_window_of(pid, name):
    try:
        x = X11()
    except SystemExit:
        return None
    best = None
    for c in x.clients():
        if c["pid"] == pid and c["name"] == name:
            return c["id"]
        if best is None and c["pid"] == pid:
            best = c["id"]
    return best


def activate(xdotool, xid):
    if xid:
        run([xdotool, "windowactivate", "--sync", str(xid)])
        run([xdotool, "windowfocus", "--sync", str(xid)])


def mode_interact():
    Atspi = atspi()
    element = ARGS["element"]
    xdotool = ARGS["xdotool"]
    win = find_window(Atspi, ARGS["window"])
    if win is None:
        emit({"success": False, "element_found": False, "message": "Fenster nicht gefunden: " + ARGS["title"]})
        return
    wanted = element.casefold()
    target = None
    for acc in descendants(win["ref"]):
        try:
            name = acc.get_name() or ""
            ident = acc.get_accessible_id() or ""
        except Exception:
            continue
        if name.casefold() == wanted or ident.casefold() == wanted:
            target = acc
            break
    if target is None:
        emit({"success": False, "element_found": False, "message": "Element nicht gefunden: " + element})
        return
    action = ARGS["action"]
    if action == "click":
        act = target.get_action_iface()
        index = -1
        if act is not None:
            for i in range(act.get_n_actions()):
                if act.get_action_name(i) in ("click", "press", "jump"):
                    index = i
                    break
        invoked = False
        if index >= 0:
            try:
                invoked = bool(act.do_action(index))
            except Exception:
                invoked = False
        if invoked:
            emit({"success": True, "element_found": True, "message": "Geklickt: " + element})
            return
        r = extents(Atspi, target)
        cx = r.x + r.width // 2 if r else 0
        cy = r.y + r.height // 2 if r else 0
        run([xdotool, "mousemove", "--sync", str(cx), str(cy)])
        activate(xdotool, x_window_of(win["pid"], win["name"]))
        time.sleep(0.1)
        run([xdotool, "mousemove", str(cx), str(cy), "click", "1"])
        emit({"success": True, "element_found": True, "message": "Mausklick auf: " + element})
    elif action == "type":
        text = ARGS["text"]
        editable = target.get_editable_text_iface()
        done = False
        if editable is not None:
            try:
                done = bool(editable.set_text_contents(text))
            except Exception:
                done = False
        if done:
            emit({"success": True, "element_found": True, "message": "Text eingegeben in: " + element})
            return
        keys = ARGS.get("keys")
        if keys is None:
            emit({"success": False, "element_found": True, "message": ARGS.get("keys_error") or ""})
            return
        activate(xdotool, x_window_of(win["pid"], win["name"]))
        comp = target.get_component_iface()
        if comp is not None:
            try:
                comp.grab_focus()
            except Exception:
                pass
        time.sleep(0.1)
        for op in keys:
            if "text" in op:
                run([xdotool, "type", "--delay", "15", "--", op["text"]])
            else:
                run([xdotool, "key", "--delay", "15", "--", op["key"]])
        emit({"success": True, "element_found": True, "message": "Text gesendet (SendKeys) in: " + element})
    elif action == "focus":
        activate(xdotool, x_window_of(win["pid"], win["name"]))
        comp = target.get_component_iface()
        if comp is not None:
            try:
                comp.grab_focus()
            except Exception:
                pass
        emit({"success": True, "element_found": True, "message": "Fokus gesetzt auf: " + element})
    # any other action: nothing is printed


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def mode_screenshot():
    folder = ARGS["folder"]
    target = ARGS["file"]
    x = X11()
    if folder and not os.path.isdir(folder):
        try:
            os.makedirs(folder, exist_ok=True)
        except OSError as e:
            fail("Ordner anlegen fehlgeschlagen: %s (os error %d)" % (e.strerror, e.errno))
    window = ARGS.get("window")
    if window:
        run([ARGS["xdotool"], "windowactivate", "--sync", str(window)])
        run([ARGS["xdotool"], "windowraise", str(window)])
        time.sleep(0.3)
        r = x.rect(window)
        if r is None:
            fail("Fenster nicht mehr vorhanden")
    else:
        r = x.screen()
    left, top, right, bottom = r
    width, height = right - left, bottom - top
    if window and width > 0 and height > 0:
        # Parts outside the screen cannot be captured.
        sl, st, sr, sb = x.rect(x.root)
        left, top, right, bottom = max(left, sl), max(top, st), min(right, sr), min(bottom, sb)
        width, height = right - left, bottom - top
    if width <= 0 or height <= 0:
        fail("Fenster hat keine gueltige Groesse")
    # The picture goes to a new file beside the target and is renamed over it:
    # a failed capture never leaves a broken or half-written file behind.
    where = os.path.dirname(os.path.abspath(target))
    try:
        fd, tmp = tempfile.mkstemp(prefix=".morvik-shot-", suffix=".png", dir=where)
        os.close(fd)
    except OSError as e:
        fail("Bild speichern fehlgeschlagen: %s (os error %d)" % (e.strerror, e.errno))
    try:
        proc = subprocess.run(
            [ARGS["import"], "-silent", "-window", "root", "-crop", "%dx%d%+d%+d" % (width, height, left, top),
             "+repage", "png:" + tmp],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
        size = png_size(tmp) if proc.returncode == 0 else None
        if size is None:
            err = proc.stderr.decode("utf-8", "replace").strip()
            fail("Bildschirmaufnahme fehlgeschlagen" + (": " + err if err else ""))
        os.replace(tmp, target)
    except OSError as e:
        fail("Bild speichern fehlgeschlagen: %s (os error %d)" % (e.strerror, e.errno))
    except subprocess.TimeoutExpired:
        fail("Bildschirmaufnahme fehlgeschlagen: keine Antwort von import")
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)
    sys.stdout.write("%d %d\n" % size)


def main():
    if MODE == "windows":
        emit([{k: w[k] for k in ("app", "index", "name", "pid")} for w in atspi_windows(atspi())])
    elif MODE == "x-windows":
        emit(X11().clients())
    elif MODE == "detect":
        mode_detect()
    elif MODE == "interact":
        mode_interact()
    elif MODE == "screenshot":
        mode_screenshot()
    else:
        fail("Unbekannte Aufgabe: " + MODE, 2)


main()
