#!/usr/bin/env python3
"""Runs kelt-rtashost's view sequence step by step on an X display and, at
every stage, asks xwininfo for the children of the host's window.

    view_tree.py HOST BUNDLE PORT_TOP [WINDOW_NAME]

Prints one line per stage: "<stage> <children> <geometry of the named window or ->"
and finally "exit <status>"."""
import re
import subprocess
import sys

host, bundle, top = sys.argv[1:4]
name = sys.argv[4] if len(sys.argv) > 4 else "SineView"
p = subprocess.Popen([host, bundle, "--type", "0", "--view", "--view-steps", "--port-top", top],
                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
window = None
for line in p.stdout:
    m = re.match(r"view host-window (0x[0-9a-f]+)", line)
    if m:
        window = m.group(1)
    m = re.match(r"stage (\w+)", line)
    if m:
        tree = subprocess.run(["xwininfo", "-tree", "-id", window], capture_output=True, text=True).stdout
        n = re.search(r"(\d+) child", tree)
        children = int(n.group(1)) if n else 0
        g = re.search('"' + re.escape(name) + r'".*?(\d+x\d+\+-?\d+\+-?\d+)', tree)
        print(m.group(1), children, g.group(1) if g else "-", flush=True)
        p.stdin.write("\n")
        p.stdin.flush()
print("exit", p.wait())
