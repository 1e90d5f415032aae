"""The README's "Trying it by hand" commands as a new user runs them: top to
bottom, from a folder of their own holding the build as build/ and the
checkout's scripts/ and tests/, in an empty HOME with nothing else in the environment
(no display: message windows become lines on standard error). Every command
must end with 0; the Room reverb's output must stay below full scale and
hold the reverb's tail after the note.
    readme_by_hand.py SOURCE_DIR BUILD_DIR"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

source, build = sys.argv[1:3]
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def by_hand_commands():
    """The sh blocks of the section "## Trying it by hand", in order, one
    entry a command (lines ending in a backslash, or inside an open quote,
    joined)."""
    text = open(os.path.join(source, "README.md")).read()
    section = text[text.index("## Trying it by hand"):]
    section = section[:section.find("\n## ")]
    lines = [l for block in re.findall(r"```sh\n(.*?)```", section, re.S) for l in block.splitlines()]
    commands, current = [], ""
    for line in lines:
        current += line + "\n"
        if line.endswith("\\") or current.count("'") % 2:
            continue
        if current.strip():
            commands.append(current.strip())
        current = ""
    return commands


def sox_stat(path, *effects):
    out = subprocess.run(["sox", path, "-n", *effects, "stat"], capture_output=True, text=True).stderr
    stat = {}
    for line in out.splitlines():
        if ":" in line:
            key, value = line.split(":", 1)
            try:
                stat[key.strip()] = float(value)
            except ValueError:
                pass
    return stat


work = tempfile.mkdtemp(prefix="kelt-readme-")
try:
    home = os.path.join(work, "home")
    os.makedirs(home)
    os.symlink(os.path.abspath(build), os.path.join(work, "build"))
    for folder in ("scripts", "tests"):
        os.symlink(os.path.join(source, folder), os.path.join(work, folder))
    env = {"HOME": home, "PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8"}
    # Sanitizer builds: their settings are the run's, not the user's. The
    # leak checker cannot judge programs that unload a bundle before they
    # end (what the bundle's libraries keep for the process looks lost), as
    # the bundles' own tests say; every other check stays on.
    for key in ("UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"):
        if key in os.environ:
            env[key] = os.environ[key]
    env["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))
    commands = by_hand_commands()
    check(len(commands) > 5, "the README holds the by-hand block")
    for command in commands:
        r = subprocess.run(["bash", "-c", command], cwd=work, env=env, capture_output=True, text=True, timeout=120)
        first = command.splitlines()[0]
        check(r.returncode == 0, "%s: exit %d%s" % (first, r.returncode,
                                                     "" if r.returncode == 0 else "\n" + r.stdout + r.stderr))
    room = os.path.join(work, "out", "a4-room.wav")
    check(os.path.exists(room), "the Room reverb's output is written")
    if os.path.exists(room):
        whole = sox_stat(room)
        tail = sox_stat(room, "trim", "1.05", "0.5")
        peak, length = whole.get("Maximum amplitude", 9), whole.get("Length (seconds)", 0)
        check(0.1 < peak < 1.0, "its peak stays below full scale (%.3f)" % peak)
        check(length >= 1.6, "it is long enough for the tail (%.2f s)" % length)
        check(tail.get("RMS     amplitude", tail.get("RMS amplitude", 0)) > 0.005,
              "the tail sounds after the note's end (RMS %s)" % tail.get("RMS     amplitude"))
finally:
    shutil.rmtree(work, ignore_errors=True)

print("README by hand: %s" % ("every check held" if not failures else "%d checks failed" % len(failures)))
sys.exit(1 if failures else 0)
