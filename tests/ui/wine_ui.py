"""What the window tests share: running Windows programs under wine on the
test's X display, waiting for a condition, real clicks with xdotool, and
screenshots of one window."""

import subprocess
import time

# Set by the test's main(): scripts/wine-run.sh, and the factor on every
# deadline (programs under emulation are several times slower).
WINE_RUN = None
TIME_SCALE = 1.0


def wine(*args, **kw):
    kw.setdefault("timeout", 30)
    kw["timeout"] *= TIME_SCALE
    return subprocess.run([WINE_RUN, *map(str, args)], capture_output=True, text=True, **kw)


def wait_for(what, check, timeout=30.0, step=0.1):
    """Polls check() until it returns something true; fails after timeout
    (times TIME_SCALE)."""
    end = time.monotonic() + timeout * TIME_SCALE
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(step)


def click(x, y):
    # A moment between the move and the press lets wine see the pointer
    # arrive before the button goes down.
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "sleep", "0.15", "mousedown", "1", "sleep",
                    "0.05", "mouseup", "1"], check=True, timeout=10)


def click_until(what, point, check, attempts=3, timeout=15.0):
    """Clicks at point until check() holds, and returns its value.

    In a wine prefix that is new, a real click now and then reaches no window
    at all while wine finishes setting itself up; such a click is repeated.
    Every check after it still counts the effects, so a click that acted
    twice does not go unseen.
    """
    for attempt in range(attempts):
        click(*point)
        try:
            return wait_for(what, check, timeout=timeout)
        except AssertionError:
            if attempt == attempts - 1:
                raise


def centre(rect, dx=None, dy=None):
    x, y, w, h = rect
    return x + (w // 2 if dx is None else dx), y + (h // 2 if dy is None else dy)


def screenshot(rect, path):
    """The screen area of one window (x, y, width, height) as a picture."""
    x, y, w, h = rect
    subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", str(path)], check=True, timeout=30)
