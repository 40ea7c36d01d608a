#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes docs/pulseview-signature-read.png: kornwick /s under at90s-emu
# with a trace, the trace cut to the three instructions that read the
# signature bytes, opened in PulseView with sigrok's SPI decoder (RESET as the
# active-low chip select), on a virtual X display, and photographed.
# Needs Debian's pulseview, sigrok-cli, xvfb and imagemagick packages (this
# script only: the tests and CI do not run it), and the default build.
#
#   bash docs/pulseview-screenshot.sh [BUILD_DIR]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$source_dir/build/default}
for tool in pulseview sigrok-cli Xvfb import; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: apt-get install pulseview sigrok-cli xvfb imagemagick" >&2; exit 1; }
done
for program in "$build/emulator/at90s-emu" "$build/programmer/kornwick"; do
  [ -x "$program" ] || { echo "$program is not built: cmake --preset default && cmake --build --preset default" >&2; exit 1; }
done
scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
cd "$scratch"

printf '200\t\t; t\r\n0378\t\t; p\r\n' > kornwick.ini
"$build/emulator/at90s-emu" -q --trace full.vcd -- "$build/programmer/kornwick" /s

# The three Read Signature Byte instructions: the trace from 200 us before
# the first SCK clock after the settle time that follows Programming Enable
# (the longest pause between clocks) to 300 us after the last clock, times
# counted from there; what came before is the start state.
awk '
  NR == FNR {
    if ($1 == "$var" && $5 == "SCK") sck = $4
    else if ($1 == "$dumpvars") start = 1
    else if ($1 == "$end") start = 0
    else if ($0 ~ /^#/) now = substr($0, 2) + 0
    else if (sck != "" && !start && substr($0, 2) == sck) {
      if (substr($0, 1, 1) == "1" && seen && now - last > longest) { longest = now - last; first = now }
      seen = 1; last = now
    }
    next
  }
  FNR == 1 { from = first - 200000; to = last + 300000 }
  !body { print; if ($1 == "$enddefinitions") body = 1; next }
  /^\$/ { next }
  /^#/ {
    now = substr($0, 2) + 0
    if (now > to) exit
    if (now >= from && !started) {
      started = 1
      print "#0"; print "$dumpvars"
      for (id in state) print state[id] id
      print "$end"
    }
    if (started && now > from) print "#" (now - from)
    next
  }
  { if (started) print; else state[substr($0, 2)] = substr($0, 1, 1) }
  END { print "#" (to - from) }
' full.vcd full.vcd > signature.vcd
sigrok-cli -I vcd:downsample=100 -i signature.vcd -o signature.sr

# The SPI decoder on SCK, MOSI, MISO with RESET as chip select.
cat > setup.pvs <<'SETUP'
[General]
decode_signals=1
views=0
meta_objs=0

[LED]
enabled=false

[D2]
enabled=false

[D3]
enabled=false

[D5]
enabled=false

[D6]
enabled=false

[D7]
enabled=false

[decode_signal0]
name=SPI
decoders=1
decoder0\id=spi
decoder0\visible=true
decoder0\options=0
channels=4
channel0\assigned_signal_name=SCK
channel1\assigned_signal_name=MISO
channel2\assigned_signal_name=MOSI
channel3\assigned_signal_name=RESET
SETUP

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1400x440x24 -nolisten tcp &
pids+=($!)
sleep 2
export HOME=$scratch XDG_CONFIG_HOME=$scratch/config XDG_RUNTIME_DIR=$scratch/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
DISPLAY=$display pulseview -c -i signature.sr -s setup.pvs -geometry 1400x440+0+0 >pulseview.log 2>&1 &
pids+=($!)
sleep "${PULSEVIEW_WAIT:-12}"
import -display "$display" -window root "$source_dir/docs/pulseview-signature-read.png"
echo "wrote docs/pulseview-signature-read.png"
