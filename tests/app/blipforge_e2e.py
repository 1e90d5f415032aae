"""blipforge end to end on a virtual display with a private JACK server and
the stand-in engine: the window and its editor, documents through the menus,
a MIDI file through the player strip, notes into the virtual MIDI input,
quitting, and the preferences at the next start."""
import os
import plistlib
import re
import subprocess
import sys
import time

from blipforge_run import WINDOW_TIMEOUT, BlipforgeRun, Checks, Desktop, wait_for, write_midi

bindir, libdir, datadir = sys.argv[1:4]
checks = Checks("blipforge")
check = checks.check
desk = Desktop()
xdo, windows, key, answer_chooser = desk.xdo, desk.windows, desk.key, desk.answer_chooser


run = BlipforgeRun("kelt-app-", libdir, datadir)
env = run.env
root = run.root
engine_log = run.engine_log
user_data = run.user_data
with open(os.path.join(user_data, "default.kelt"), "wb") as f:
    f.write(b"default7")  # 8 bytes
app_log = run.app_log
sa_prefs = run.sa_prefs
run.start_jack()
engine_lines = run.engine_lines
count = run.count


def start(args=()):
    open(engine_log, "w").close()
    p = subprocess.Popen([os.path.join(bindir, "blipforge"), *args], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    win = wait_for(lambda: xdo("search", "--name", "^Vantor Sound Design, Inc blipforge$", check_rc=False).split(),
                   timeout=WINDOW_TIMEOUT)
    return p, (win[0] if win else None)


def dismiss(title):
    """Closes the chooser of the title with Escape."""
    w = wait_for(lambda: windows(title))
    if not w:
        return False
    for attempt in range(3):
        xdo("windowfocus", "--sync", w[0], check_rc=False)
        time.sleep(0.5)
        xdo("key", "Escape")
        if desk.gone(title, timeout=5):
            return True
    return False


try:
    proc, win = start()
    check(win is not None, "the main window appears")
    if win is None:
        raise SystemExit(1)
    time.sleep(1.0)
    name = subprocess.run(["xprop", "-id", win, "WM_NAME"], capture_output=True, text=True, env=env).stdout
    check('"Vantor Sound Design, Inc blipforge"' in name, "title: %s" % name.strip())
    tree = subprocess.run(["xwininfo", "-tree", "-id", win], capture_output=True, text=True).stdout
    m = re.search(r'\n\s+(0x[0-9a-f]+) \(has no name\): \(\)\s+(\d+)x(\d+)\+0\+(\d+)\s.*\n\s+1 child:\n\s+(0x[0-9a-f]+) "Kelt": \(\)\s+640x360\+0\+0', tree)
    check(m is not None, "the 640x360 editor sits at the top-left of the content")
    if m:
        check(int(m.group(3)) == 400 and int(m.group(2)) >= 640, "content %sx%s" % (m.group(2), m.group(3)))
        content = m.group(1)
        px = subprocess.run(["import", "-window", content, "-crop", "1x1+10+10", "-depth", "8", "txt:-"],
                            capture_output=True, text=True).stdout
        check("#22A055" in px.upper() or "#20A050" in px.upper() or re.search(r"#[0-9A-F]{2}[89A-F][0-9A-F][0-9A-F]{2}", px.upper()) is not None,
              "the content shows the editor's colour at (10, 10): %s" % px.strip().splitlines()[-1:])
    lines = engine_lines()
    check(any(l.startswith("19 instance size=8") for l in lines), "the user's default.kelt is loaded (19 with its size)")
    ticks = count("26 editor")
    time.sleep(0.6)
    check(count("26 editor") > ticks + 5, "editor idle keeps arriving (%d -> %d)" % (ticks, count("26 editor")))

    # Documents through the menus.
    song = os.path.join(root, "song")
    key(win, "ctrl+s")
    check(answer_chooser("Save kelt file", song), "the save chooser opens")
    check(wait_for(lambda: os.path.exists(song + ".kelt")), "Ctrl+S writes song.kelt")
    before = count("19 instance")
    key(win, "ctrl+o")
    check(answer_chooser("Load kelt file", song + ".kelt"), "the load chooser opens")
    size = os.path.getsize(song + ".kelt") if os.path.exists(song + ".kelt") else -1
    check(wait_for(lambda: count("19 instance size=%d" % size) > 0 and count("19 instance") > before),
          "Ctrl+O loads it (19 with its size %d)" % size)
    first = open(song + ".kelt", "rb").read() if size >= 0 else b""
    key(win, "ctrl+s")
    check(answer_chooser("Save kelt file", song, replace=True), "saving again asks before replacing")
    check(open(song + ".kelt", "rb").read() == first, "saving again gives an equal file")
    os.remove(os.path.join(user_data, "default.kelt"))
    key(win, "ctrl+d")
    check(wait_for(lambda: os.path.exists(os.path.join(user_data, "default.kelt"))), "Ctrl+D writes the user's default.kelt")
    before = count("19 instance")
    key(win, "ctrl+o")
    check(dismiss("Load kelt file"), "the load chooser closes with Escape")
    time.sleep(0.5)
    check(count("19 instance") == before, "Escape loads nothing")

    # A MIDI file through the player strip; the stand-in plays it.
    midi = os.path.join(root, "intro.mid")
    write_midi(midi, "f=mido.MidiFile(); t=mido.MidiTrack(); f.tracks.append(t);"
                     "t.append(mido.Message('note_on',note=62,velocity=90,time=0));"
                     "t.append(mido.Message('note_off',note=62,velocity=0,time=240)); f.save(sys.argv[1])")
    xdo("mousemove", "--window", win, "82", str(24 + 360 + 20))
    xdo("click", "1")
    check(answer_chooser("Select a MIDI file", midi), "the eject button asks for a MIDI file")
    time.sleep(0.6)
    xdo("mousemove", "--window", win, "22", str(24 + 360 + 20))
    xdo("click", "1")
    check(wait_for(lambda: any("ev=0x90:62:" in l for l in engine_lines())), "the MIDI file's note reaches the engine")
    check(wait_for(lambda: "QE_ENGINE_MIDI_STOP" in open(app_log, errors="replace").read(), timeout=8),
          "at its end the strip stops by itself")

    # Notes from another JACK client into the product's virtual input.
    ports = subprocess.run(["jack_lsp"], env=env, capture_output=True, text=True).stdout.split("\n")
    vin = [p for p in ports if p.startswith("blipforge") and "blipforge" in p.split(":", 1)[-1]]
    seq = subprocess.Popen(["jack_midiseq", "keltseq", "22050", "0", "65", "2000"], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    if vin:
        subprocess.run(["jack_connect", "keltseq:out", vin[0]], env=env, capture_output=True)
    check(bool(vin) and wait_for(lambda: any("ev=0x90:65:" in l for l in engine_lines()), timeout=8),
          "notes into the virtual input %s reach the engine" % (vin[:1],))
    seq.terminate()
    seq.wait()

    # Quit.
    key(win, "ctrl+q")
    try:
        rc = proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        proc.kill()
        rc = "hung"
    check(rc == 0, "Ctrl+Q ends the program with 0 (%s)" % rc)
    log = open(app_log, "rb").read()
    check(log.count(b"QE_ENGINE_SHUTDOWN") == 1, "one QE_ENGINE_SHUTDOWN")
    check(log.endswith(b"@") and b" closed on: " in log, "the log's footer and end mark")
    prefs = plistlib.load(open(sa_prefs, "rb"))
    check("samplerate" in prefs and "buffersize" in prefs and "nbmididevice" in prefs,
          "quit saved the preferences: %s" % sorted(prefs))

    # The next start restores them; a .kelt argument wins over default.kelt.
    doc = os.path.join(root, "x.kelt")
    with open(doc, "wb") as f:
        f.write(b"argument-document")
    proc, win = start([doc])
    check(win is not None, "the window appears again")
    time.sleep(1.0)
    lines = engine_lines()
    want = "11 instance rate=%d block=%d" % (prefs["samplerate"], prefs["buffersize"])
    check(any(l.startswith(want) for l in lines), "the saved settings come back (%s)" % want)
    check(any(l.startswith("19 instance size=17") for l in lines), "the document named on the command line is loaded")
    if win:
        key(win, "ctrl+q")
    try:
        proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        proc.kill()
finally:
    run.finish()

checks.done()
