"""blipforge answers instead of staying silent, on a virtual display with a
private JACK server and the stand-in engine: --help and an unknown option
answer on the terminal and open no window; a start without the engine
configuration fails with a log line naming the preference file and key;
"--" ends the options and documents after the first are said to be ignored;
a missing document on the command
line, a document that is none opened from the menu, a MIDI file of random
bytes in the player strip and a MIDI file cut before its first note in
Render Offline each bring a message window naming the file, and a log line
with the reason; a MIDI file cut after its first notes loads with a message
naming the fault;
Escape closes Preferences and Render Offline, which belong to the main
window."""
import os
import random
import subprocess
import sys
import time

from blipforge_run import BAR_OF_FOUR_NOTES, BlipforgeRun, Checks, Desktop, wait_for, write_midi

bindir, libdir, datadir = sys.argv[1:4]
checks = Checks("blipforge answers")
check = checks.check
desk = Desktop()
xdo, window, windows, gone, key, click = desk.xdo, desk.window, desk.windows, desk.gone, desk.key, desk.click
answer_chooser = desk.answer_chooser
MAIN = "^Vantor Sound Design, Inc blipforge$"
MESSAGE = "^blipforge$"  # a message window's title: the product's name

run = BlipforgeRun("kelt-answers-", libdir, datadir)
env = run.env
# Real message windows on the virtual display, not lines on standard error.
del env["KELT_MESSAGE_WINDOWS"]
root = run.root
blipforge = os.path.join(bindir, "blipforge")


def log():
    try:
        return open(run.app_log, errors="replace").read()
    except FileNotFoundError:
        return ""


def messages():
    """The message windows on screen (GTK keeps a hidden window of the
    program's name, which is also the messages' title)."""
    return xdo("search", "--onlyvisible", "--name", MESSAGE, check_rc=False).split()


def answer_message(what):
    """Waits for a message window, says so, and closes it with Return."""
    shown = wait_for(messages, timeout=10)
    check(bool(shown), what)
    for attempt in range(3 if shown else 0):
        xdo("windowfocus", "--sync", shown[0], check_rc=False)
        time.sleep(0.4)
        xdo("key", "Return")
        if wait_for(lambda: not messages(), timeout=4):
            break
    check(not messages(), what + " closes with Return")


def transient_for(w):
    out = subprocess.run(["xprop", "-id", w, "WM_TRANSIENT_FOR"], capture_output=True, text=True).stdout
    return out.strip().rsplit(" ", 1)[-1] if "window id" in out else None


def open_dialog(win, keys, title):
    """Opens a dialog with its keys; the dialog's window, which must belong to
    the main window, or None."""
    key(win, keys)
    w = window("^%s$" % title)
    check(w is not None, "%s opens %s" % (keys, title))
    if w:
        check(transient_for(w) == hex(int(win)), "%s belongs to the main window" % title)
        time.sleep(0.5)
    return w


def escape_closes(w, title):
    xdo("windowfocus", "--sync", w, check_rc=False)
    time.sleep(0.3)
    xdo("key", "Escape")
    check(gone("^%s$" % title, 10), "Escape closes " + title)


run.start_jack()
try:
    # The command line: answers on the terminal, no window, nothing started.
    cases = [
        # (arguments, exit code, the usage on standard output, on standard error)
        (["--help"], 0, True, False),
        (["-h"], 0, True, False),
        (["--bogus"], 2, False, True),
        (["--bogus", "song.kelt"], 2, False, True),
    ]
    for args, code, on_out, on_err in cases:
        r = subprocess.run([blipforge, *args], env=env, capture_output=True, text=True, timeout=20)
        what = "blipforge %s" % " ".join(args)
        check(r.returncode == code, "%s: exit %s (%s)" % (what, code, r.returncode))
        check(r.stdout.startswith("usage: blipforge") == on_out and ("usage: blipforge" in r.stderr) == on_err,
              "%s: the usage on standard %s" % (what, "output" if on_out else "error"))
        if on_err:
            check("unknown option --bogus" in r.stderr, "%s: names the option" % what)
        check(not windows(MAIN) and not os.path.exists(run.app_log), "%s: no window, no log" % what)

    # Started without the engine configuration: the alert, then a failed
    # exit, and the log's "E:" line names the preference file and key read.
    bare = dict(env, KELT_MESSAGE_WINDOWS="console", XDG_CONFIG_HOME=os.path.join(root, "bare-config"),
                XDG_DATA_HOME=os.path.join(root, "bare-data"))
    r = subprocess.run([blipforge], env=bare, capture_output=True, text=True, timeout=120)
    check(r.returncode == 1, "unconfigured: exit 1 (%s)" % r.returncode)
    bare_log = os.path.join(root, "bare-data", "Vantor Sound Design, Inc", "blipforge", "blipforge Standalone.log")
    text = open(bare_log, errors="replace").read() if os.path.exists(bare_log) else ""
    plist = os.path.join(root, "bare-config", "preferences", "com.Vantor Sound Design, Inc.blipforge.plist")
    errors = [l for l in text.splitlines() if l.startswith("E") and "Can't get base_dir from configuration" in l]
    check(len(errors) == 1 and ('key "base_dir" in "%s"' % plist) in errors[0],
          "unconfigured: the E: line names the file and key (%s)" % errors)
    check("Cannot find data installation, please re-install" in r.stderr + text, "unconfigured: the alert")
    check(not windows(MAIN), "unconfigured: no window")

    # "--" ends the options: a document whose name starts with '-' is loaded;
    # a second document is not, and standard error says so.
    song = b"KELT-STANDIN-STATE 1\np 0 0.25\n"  # a state the stand-in engine takes
    with open(os.path.join(root, "-song.kelt"), "wb") as f:
        f.write(song)
    err_path = os.path.join(root, "dash.err")
    with open(err_path, "w") as err:
        proc = subprocess.Popen([blipforge, "--", "-song.kelt", "other.kelt"], env=env, cwd=root,
                                stdout=subprocess.DEVNULL, stderr=err)
    win = window(MAIN)
    check(win is not None, "blipforge -- -song.kelt: the main window appears")
    check(wait_for(lambda: run.count("19 instance size=%d" % len(song)) == 1, timeout=10),
          "blipforge -- -song.kelt: the document is loaded (19 with its size)")
    told = open(err_path, errors="replace").read()
    check(told.count('only the first document is opened; ignoring "other.kelt"') == 1,
          "blipforge -- -song.kelt other.kelt: standard error says the rest is ignored (%s)" % told.strip())
    check(not messages(), "blipforge -- -song.kelt: no message window")
    rc = desk.quit(win, proc) if win else proc.kill()
    check(rc == 0, "blipforge -- -song.kelt: Ctrl+Q ends the program with 0 (%s)" % rc)
    gone("^Vantor Sound Design, Inc blipforge$")

    # A document on the command line that is not there.
    missing = os.path.join(root, "missing.kelt")
    proc = subprocess.Popen([blipforge, missing], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    win = window(MAIN)
    check(win is not None, "blipforge missing.kelt: the main window appears")
    if win is None:
        raise SystemExit(1)
    answer_message("blipforge missing.kelt: a message window")
    check('The document "%s" could not be opened: No such file or directory.' % missing in log(),
          "blipforge missing.kelt: the log names the file and the reason")
    time.sleep(0.5)

    # A file that is no document, from File > Open.
    garbage = os.path.join(root, "garbage.kelt")
    with open(garbage, "wb") as f:
        f.write(bytes(random.Random(35).randrange(256) for _ in range(3000)))
    key(win, "ctrl+o")
    check(answer_chooser("Load kelt file", garbage), "Ctrl+O asks for a document")
    answer_message("garbage.kelt: a message window")
    text = log()
    check("load chunk failed for file : " + garbage in text, "garbage.kelt: the log line of the load")
    check('The document "%s" could not be opened: it is not a document of this instrument' % garbage in text,
          "garbage.kelt: the log names the file and the reason")

    # 3000 random bytes as the player's MIDI file.
    noise = os.path.join(root, "noise.mid")
    with open(noise, "wb") as f:
        f.write(bytes(random.Random(36).randrange(256) for _ in range(3000)))
    xdo("mousemove", "--window", win, "82", str(24 + 360 + 20))
    xdo("click", "1")
    check(answer_chooser("Select a MIDI file", noise), "the eject button asks for a MIDI file")
    answer_message("noise.mid in the player: a message window")
    check('The MIDI file "%s" could not be loaded: not a Standard MIDI file' % noise in log(),
          "noise.mid: the log names the file and the reason")
    check("faking it to one bar" not in log(), "noise.mid is not played as a bar of silence")

    # A MIDI file cut after its first notes, in the player strip: it loads,
    # and the message names the fault without refusing the file.
    whole = os.path.join(root, "whole.mid")
    write_midi(whole, BAR_OF_FOUR_NOTES)
    with open(whole, "rb") as f:
        data = f.read()
    damaged = os.path.join(root, "damaged.mid")
    with open(damaged, "wb") as g:
        g.write(data[:len(data) - 12])
    xdo("mousemove", "--window", win, "82", str(24 + 360 + 20))
    xdo("click", "1")
    check(answer_chooser("Select a MIDI file", damaged), "the eject button asks for a MIDI file again")
    answer_message("damaged.mid in the player: a message window")
    check('The MIDI file "%s" was loaded, but it is damaged, only what comes before the fault plays '
          '(premature EOF in track 1).' % damaged in log(), "damaged.mid: the log names the file and the fault")

    # A MIDI file cut before its first note, in Render Offline: refused.
    # (header 14 bytes, track header 8, the tempo 7, then the first note)
    cut = os.path.join(root, "cut.mid")
    with open(cut, "wb") as g:
        g.write(data[:14 + 8 + 7 + 2])
    dialog = open_dialog(win, "ctrl+r", "Render Offline")
    if dialog:
        click(dialog, 342, 66)
        check(answer_chooser("Select a MIDI file", cut), "the MIDI file chooser opens")
        answer_message("cut.mid in Render Offline: a message window")
        check('The MIDI file "%s" could not be loaded: not a Standard MIDI file, or a damaged or too large one'
              % cut in log(), "cut.mid: the log names the file and the reason")
        time.sleep(0.5)
        click(dialog, 342, 109)
        out = os.path.join(root, "out")
        check(answer_chooser("Record Audio into", out), "the audio file chooser opens")
        time.sleep(0.5)
        click(dialog, 246, 150)
        time.sleep(1.0)
        check(not windows("^Rendering$") and not os.path.exists(out + ".aiff"),
              "Render stays off: nothing is rendered from cut.mid")
        escape_closes(dialog, "Render Offline")

    prefs = open_dialog(win, "ctrl+comma", "Preferences")
    if prefs:
        escape_closes(prefs, "Preferences")

    rc = desk.quit(win, proc)
    check(rc == 0, "Ctrl+Q ends the program with 0 (%s)" % rc)
finally:
    run.finish()

checks.done()
