#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# This is the only place packages are named. Safe to run again.
set -euo pipefail
case "${1:-}" in
  -h|--help)
    echo "usage: install-deps.sh
Installs, with apt-get (through sudo unless run as root), the Debian packages
the build, the tests and the benchmarks need that are not installed yet."
    exit 0 ;;
  "") ;;
  *) echo "usage: install-deps.sh (install-deps.sh --help says more)" >&2; exit 2 ;;
esac

PACKAGES=(
  # toolchain and test frameworks
  g++ cmake make pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries the deliverables link or load
  libplist-dev libsndfile1-dev portaudio19-dev libasound2-dev libjack-jackd2-dev
  libgtk-3-dev libcairo2-dev libx11-dev libfftw3-dev
  libmodplug-dev libportsmf-dev libcrypto++-dev libtinyxml-dev
  libsoxr-dev libsamplerate0-dev
  # peers the convolution tests and benchmarks measure against
  libzita-convolver-dev
  # the lowpass table generator of the FIR resampler (run by hand)
  python3-scipy
  # tools the tests use as judges and peers
  python3 python3-mido python3-numpy
  sox sndfile-programs sndfile-tools midicsv
  clang libxmp-dev openmpt123 libopenmpt-dev polyphone
  jackd2 xvfb xauth util-linux procps strace
  # the GUI tests: synthesized input, screenshots, window tree, fonts
  xdotool imagemagick x11-utils fonts-dejavu-core
  # real VST 2 peers: DPF plug-ins (and their LV2 descriptions), and the
  # plug-in scanner of a Linux VST 2 host
  dpf-plugins-vst dpf-plugins-lv2 qtractor
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
