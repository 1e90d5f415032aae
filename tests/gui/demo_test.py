"""Drives the toolkit demo with xdotool on a virtual display and judges it by
the lines it prints, the frames of its controls and pixels of a screenshot."""
import subprocess
import sys
import threading
import queue
import time

demo = sys.argv[1]
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        failures.append(what)


proc = subprocess.Popen([demo], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
lines = queue.Queue()
threading.Thread(target=lambda: [lines.put(l.rstrip("\n")) for l in proc.stdout], daemon=True).start()


def read_until(prefix, timeout=10):
    seen = []
    end = time.time() + timeout
    while time.time() < end:
        try:
            l = lines.get(timeout=0.1)
        except queue.Empty:
            continue
        seen.append(l)
        if l.startswith(prefix):
            return seen
    return seen


def drain(settle=0.4):
    time.sleep(settle)
    out = []
    while True:
        try:
            out.append(lines.get_nowait())
        except queue.Empty:
            return out


def xdo(*args):
    subprocess.run(["xdotool", *args], check=True)


start = read_until("ready")
check(bool(start) and start[-1].startswith("ready"), "demo came up: %s" % start[-1:] )
if failures:
    proc.kill()
    sys.exit(1)
win = start[-1].split()[1]
alloc = {int(l.split()[1]): list(map(int, l.split()[2:])) for l in start if l.startswith("alloc")}
cells = {int(l.split()[1]): list(map(int, l.split()[2:])) for l in start if l.startswith("cell")}

# Every control sits at its frame.
frames = {2: [20, 40, 80, 22], 3: [110, 40, 80, 22], 4: [20, 70, 150, 22], 5: [20, 100, 200, 100],
          6: [20, 210, 200, 20], 7: [20, 240, 200, 16], 8: [300, 200, 50, 50]}
for cid, frame in frames.items():
    check(alloc.get(cid) == frame, "control %d at %s (got %s)" % (cid, frame, alloc.get(cid)))


def click_at(x, y, button="1"):
    xdo("mousemove", "--window", win, str(x), str(y))
    time.sleep(0.1)
    xdo("click", button)


# Panel: shift + super held, left click at (10, 10).
xdo("mousemove", "--window", win, "10", "10", "keydown", "shift", "keydown", "super", "click", "1",
    "keyup", "super", "keyup", "shift")
got = drain()
check("down 1 10 10 0 18" in got, "panel press with shift+super: %s" % got)
click_at(10, 10, "3")
got = drain()
check("down 1 10 10 1 0" in got, "panel right press: %s" % got)

# A plain button, then the toggle three times.
click_at(60, 51)
got = drain()
check(got == ["clicked 2"], "button click: %s" % got)
for _ in range(3):
    click_at(150, 51)
    time.sleep(0.15)
got = drain()
check(got == ["toggled 3 1", "toggled 3 0", "toggled 3 1"], "toggle three times: %s" % got)

# Pick the second item of the choice with the keyboard of its pop-up.
click_at(95, 81)
time.sleep(0.5)
xdo("key", "Down")
xdo("key", "Return")
got = drain(0.6)
check(got == ["choice 4 1 B"], "choice pick: %s" % got)

# The box of row 1.
x, y = cells[1]
click_at(x, y)
got = drain()
check(got == ["row 5 1 1"], "list row 1 box: %s" % got)

# The wheel over the slider (value 50): one notch up and one down.
click_at(60, 220, "4")
got = drain()
check(got == ["slider 6 51"], "wheel up: %s" % got)
click_at(60, 220, "5")
got = drain()
check(got == ["slider 6 50"], "wheel down: %s" % got)

# Dragging the slider to its right end tells the values shown, ending at 100.
sx = alloc[6][0] + alloc[6][2] // 2
xdo("mousemove", "--window", win, str(sx), "220", "mousedown", "1")
for step in range(1, 8):
    xdo("mousemove", "--window", win, str(sx + step * 20), "220")
    time.sleep(0.05)
xdo("mouseup", "1")
got = drain()
check(len(got) > 1 and all(l.startswith("slider 6 ") for l in got) and got[-1] == "slider 6 100",
      "drag: %s" % got)

# Pixels: the red panel, and the plain content panel around it.
def pixel(x, y):
    out = subprocess.run(["import", "-window", win, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"],
                         capture_output=True, text=True).stdout
    return out.splitlines()[-1] if out else ""


p = pixel(325, 225)
check("#FF0000" in p.upper(), "red panel reads red: %s" % p)
p = pixel(380, 150)
check("#FF0000" not in p.upper(), "content panel is not red: %s" % p)

proc.stdin.write("quit\n")
proc.stdin.flush()
check("bye" in read_until("bye"), "demo ends through the will-terminate path")
proc.wait(timeout=10)
check(proc.returncode == 0, "exit status %s" % proc.returncode)
print("demo: %s" % ("every check held" if not failures else "%d checks failed" % len(failures)))
sys.exit(1 if failures else 0)
