#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Debian's avrdude, the real client of the ISP sketch (-c stk500v1, not
# -c arduino, the bootloader's protocol), programs and verifies both chips'
# flash and EEPROM through at90s-emu --adapter arduinoisp with no timing
# breach. avrdude erases before a flash write and then sends 'P' again, for
# which the sketch gives no RESET pulse: a chip that ignores instructions
# after an erase until RESET is pulsed (at90s-emu's default) then keeps the
# flash blank, and avrdude's verify fails; -D, or --after-erase continue,
# writes it.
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
  "$launcher" --chip "$chip" --image "$chip.img" --report report.txt "${opts[@]}" --adapter arduinoisp -- \
    avrdude -c stk500v1 -b 19200 -P /dev/ttyACM0 "$@" >out.txt 2>&1 </dev/null || got=$?
  [ "$got" = "$want" ] || fail "avrdude $*: status $got, expected $want"
}

clean() {  # the report of the last run: no breach, the chip released
  grep -q '^timing-breaches: 0$' report.txt || fail "breaches: $*"
  grep -q '^reset: released$' report.txt || fail "RESET held: $*"
  grep -q '^arduino-led-programming: off$' report.txt || fail "left programming: $*"
}

for chip in at90s2313 at90s1200; do
  part=${chip#at90s}
  program=led$part.hex
  run "$chip" 0 -- -p "$part" -D -U flash:w:"$program":i
  grep -q 'bytes of flash verified' out.txt || fail "$chip flash not verified"
  grep -q '^flash-writes: [1-9]' report.txt || fail "$chip: no flash write"
  clean "$chip flash"
  run "$chip" 0 -- -p "$part" -U flash:v:"$program":i
  grep -q 'bytes of flash verified' out.txt || fail "$chip flash kept in the image"
  run "$chip" 0 -- -p "$part" -U eeprom:w:ee2313.hex:i
  grep -q 'bytes of eeprom verified' out.txt || fail "$chip eeprom not verified"
  grep -q '^eeprom-writes: [1-9]' report.txt || fail "$chip: no EEPROM write"
  clean "$chip eeprom"
  # The whole command line of the README: erase, write, verify.
  run "$chip" 0 --after-erase continue -- -p "$part" -U flash:w:"$program":i
  grep -q 'bytes of flash verified' out.txt || fail "$chip erase and write not verified"
  grep -q '^chip-erases: 1$' report.txt || fail "$chip: no erase"
  clean "$chip erase and write"
done

# The same without --after-erase: the chip waits for a RESET pulse that
# never comes, and avrdude says the flash does not match.
rm -f at90s2313.img
run at90s2313 1 -- -p 2313 -U flash:w:led2313.hex:i
grep -q 'verification mismatch' out.txt || fail "the ignored writes went unnoticed"
grep -q '^flash-writes: 0$' report.txt || fail "writes after the erase were carried out"
grep -Eq '^ignored-instructions: [1-9]' report.txt || fail "no instruction ignored"
echo "avrdude through the emulated Arduino: ok"
