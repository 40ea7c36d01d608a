#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Debian's avrdude (-c usbasp, through libusb-0.1) finds the emulated USBasp
# of at90s-emu --adapter usbasp on the host, by the front's /dev/bus/usb
# listing, descriptors and strings, and erases, writes and verifies both
# chips' flash and EEPROM with no timing breach. An AT90S1200 that does not
# echo Programming Enable fails the firmware's own ENABLEPROG, as it fails
# avrdude on a real USBasp; under another adapter no USBasp is found.
set -euo pipefail
launcher=$1
examples=$2
if ! command -v avrdude >/dev/null 2>&1; then
  [ "${CI:-}" = true ] && { echo "avrdude is not installed"; exit 1; }
  echo "avrdude is not installed: skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$examples"/led2313.hex "$examples"/led1200.hex "$examples"/ee2313.hex .

fail() { echo "$1"; cat out.txt report.txt 2>/dev/null; exit 1; }

# chip, expected status, launcher options..., --, avrdude arguments...
run() {
  local chip=$1 want=$2; shift 2
  local opts=()
  while [ "$1" != -- ]; do opts+=("$1"); shift; done
  shift
  local got=0
  rm -f report.txt
  "$launcher" --chip "$chip" --image "$chip.img" --report report.txt "${opts[@]}" -- \
    avrdude -c usbasp "$@" >out.txt 2>&1 </dev/null || got=$?
  [ "$got" = "$want" ] || fail "avrdude $*: status $got, expected $want"
}

clean() {  # the report of the last run: no breach, the chip and the LED released
  grep -q '^timing-breaches: 0$' report.txt || fail "breaches: $*"
  grep -q '^reset: released$' report.txt || fail "RESET held: $*"
  grep -q '^led: off$' report.txt || fail "LED left on: $*"
}

for chip in at90s2313 at90s1200; do
  part=${chip#at90s}
  program=led$part.hex
  # Erase (avrdude's default before a flash write), write, verify.
  run "$chip" 0 --adapter usbasp -- -p "$part" -U flash:w:"$program":i -U eeprom:w:ee2313.hex:i
  grep -q 'bytes of flash verified' out.txt || fail "$chip flash not verified"
  grep -q 'bytes of eeprom verified' out.txt || fail "$chip eeprom not verified"
  grep -q '^chip-erases: 1$' report.txt || fail "$chip: no erase"
  grep -q '^flash-writes: [1-9]' report.txt || fail "$chip: no flash write"
  grep -q '^eeprom-writes: [1-9]' report.txt || fail "$chip: no EEPROM write"
  clean "$chip write"
  # Kept in the image: a later run verifies both without writing.
  run "$chip" 0 --adapter usbasp -- -p "$part" -U flash:v:"$program":i -U eeprom:v:ee2313.hex:i
  grep -q 'bytes of flash verified' out.txt || fail "$chip flash kept in the image"
  grep -q 'bytes of eeprom verified' out.txt || fail "$chip eeprom kept in the image"
  grep -q '^flash-writes: 0$' report.txt || fail "$chip: the verify wrote"
  clean "$chip verify"
done

# The firmware's ENABLEPROG waits for the echo; a 1200 that gives none is
# not entered, and nothing is written.
rm -f at90s1200.img
run at90s1200 1 --adapter usbasp --echo-1200 no -- -p 1200 -U flash:w:led1200.hex:i
grep -q 'target does not answer' out.txt || fail "the missing echo went unnoticed"
grep -q '^flash-writes: 0$' report.txt || fail "a chip not entered was written"

# Under the parallel port there is no USB device to find.
run at90s2313 1 --adapter parport -- -p 2313 -U flash:v:led2313.hex:i
grep -q 'cannot find USB device' out.txt || fail "a USBasp was found under the parallel port"
echo "avrdude through the emulated USBasp: ok"
