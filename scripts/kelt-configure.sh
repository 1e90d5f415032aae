#!/usr/bin/env bash
# Writes the current user's engine configuration for a build, as an
# installer would: in "com.vantor.kelt", "path" (the stand-in engine
# BUILD_DIR/lib/keltengine.so) and the "Products" entry of the instrument
# (vendor "Vantor Sound Design, Inc", product "blipforge", so that
# KeltReporter gathers its logs); in "com.Vantor Sound Design, Inc.blipforge",
# "base_dir" (the data folder BUILD_DIR/data). Other entries of those files
# are kept. Files live in ${XDG_CONFIG_HOME:-~/.config}/preferences.
#   kelt-configure.sh BUILD_DIR
set -euo pipefail
usage="usage: kelt-configure.sh BUILD_DIR"
case "${1:-}" in -h|--help) echo "$usage"; exit 0 ;; esac
if [ $# -ne 1 ] || [ "${1#-}" != "$1" ] || [ ! -d "$1" ]; then echo "$usage" >&2; exit 2; fi
build="$(cd "$1" && pwd)"
for need in "$build/lib/keltengine.so" "$build/data"; do
  if [ ! -e "$need" ]; then
    echo "kelt-configure.sh: $need is missing (build first)" >&2
    exit 1
  fi
done

python3 - "$build/lib/keltengine.so" "$build/data" <<'PY'
import os, plistlib, sys, tempfile

engine, data = sys.argv[1], sys.argv[2]
vendor, product = "Vantor Sound Design, Inc", "blipforge"
home = os.environ.get("XDG_CONFIG_HOME") or os.path.join(os.path.expanduser("~"), ".config")
folder = os.path.join(home, "preferences")
os.makedirs(folder, exist_ok=True)

def update(domain, change):
    # A file that is a link is written through it, as the preference store
    # does.
    path = os.path.realpath(os.path.join(folder, domain + ".plist"))
    root = {}
    if os.path.lexists(path):
        try:
            with open(path, "rb") as f:
                root = plistlib.load(f)
        except Exception as e:
            sys.exit("kelt-configure.sh: %s cannot be read (%s); left as it is" % (path, e))
        if not isinstance(root, dict):
            sys.exit("kelt-configure.sh: %s does not hold a dictionary; left as it is" % path)
    change(root)
    fd, temporary = tempfile.mkstemp(dir=os.path.dirname(path), prefix="." + domain + ".")
    try:
        with os.fdopen(fd, "wb") as f:
            plistlib.dump(root, f, sort_keys=False)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise
    print("%s: %s" % (path, ", ".join(sorted(root))))

def engine_entries(root):
    root["path"] = engine
    products = root.get("Products")
    if not isinstance(products, dict):
        products = {}
    products[product] = {"vendor": vendor, "product": product}
    root["Products"] = products

update("com.vantor.kelt", engine_entries)
update("com.%s.%s" % (vendor, product), lambda root: root.__setitem__("base_dir", data))
PY
