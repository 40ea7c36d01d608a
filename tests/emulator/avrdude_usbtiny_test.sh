#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Debian's avrdude (-c usbtiny, through libusb-0.1) finds the emulated
# USBtinyISP of at90s-emu --adapter usbtiny on the host and writes and
# verifies the AT90S2313's flash and EEPROM with no timing breach; kornwick
# reads back what avrdude wrote, and avrdude what kornwick wrote. avrdude
# erases before a flash write and then powers up again with RESET already
# low, no RESET pulse: a chip that ignores instructions after an erase until
# RESET is pulsed (at90s-emu's default) keeps its flash blank, so the writes
# here use -D.
#
# An AT90S1200 that does not echo Programming Enable (--echo-1200 no):
# kornwick writes and verifies both memories. avrdude 7.1, the one of Debian
# 12, does not look at that echo either (one Programming Enable, answered
# ff ff ff ff, and on it goes) and programs it too; the test records that,
# so that the README's word on it stays true for the avrdude of the machine.
set -euo pipefail
launcher=$1
examples=$2
kornwick=$3
if ! command -v avrdude >/dev/null 2>&1; then
  [ "${CI:-}" = true ] && { echo "avrdude is not installed"; exit 1; }
  echo "avrdude is not installed: skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$examples"/led2313.hex "$examples"/led1200.hex "$examples"/ee2313.hex .
printf '200\t\t; t\r\n0378\t\t; p\r\n' > kornwick.ini

fail() { echo "$1"; cat out.txt report.txt 2>/dev/null; exit 1; }

# chip, expected status, keyboard, launcher options..., --, command...
under() {
  local chip=$1 want=$2 keys=$3; shift 3
  local opts=()
  while [ "$1" != -- ]; do opts+=("$1"); shift; done
  shift
  local got=0
  rm -f report.txt
  printf '%s' "$keys" | KORNWICK_ADAPTER=usbtiny LC_ALL=C ASAN_OPTIONS=verify_asan_link_order=0 "$launcher" --chip "$chip" --image "$chip.img" \
    --report report.txt "${opts[@]}" --adapter usbtiny -- "$@" >out.txt 2>&1 || got=$?
  [ "$got" = "$want" ] || fail "$*: status $got, expected $want"
}

clean() {  # the report of the last run: no breach, the chip and the LED released
  grep -q '^timing-breaches: 0$' report.txt || fail "breaches: $*"
  grep -q '^reset: released$' report.txt || fail "RESET held: $*"
  grep -q '^led: off$' report.txt || fail "LED left on: $*"
}

# avrdude writes, kornwick reads back.
under at90s2313 0 "" -- avrdude -c usbtiny -p 2313 -D -U flash:w:led2313.hex:i -U eeprom:w:ee2313.hex:i
grep -q 'bytes of flash verified' out.txt || fail "2313 flash not verified"
grep -q 'bytes of eeprom verified' out.txt || fail "2313 eeprom not verified"
grep -q '^flash-writes: [1-9]' report.txt || fail "2313: no flash write"
grep -q '^eeprom-writes: [1-9]' report.txt || fail "2313: no EEPROM write"
clean "avrdude writes the 2313"
under at90s2313 0 "" -- "$kornwick" /v led2313
grep -q 'プログラムデータヴェリファイチェック終了' out.txt || fail "kornwick does not verify avrdude's flash"
under at90s2313 0 "" -- "$kornwick" /g ee2313
grep -q 'ＥＥ-ＰＲＯＭデータヴェリファイチェック終了' out.txt || fail "kornwick does not verify avrdude's EEPROM"
clean "kornwick verifies"

# kornwick erases and writes, avrdude reads back.
under at90s2313 0 "1
" -- "$kornwick" /e
under at90s2313 0 "1
" -- "$kornwick" led2313
under at90s2313 0 "1
" -- "$kornwick" /d ee2313
clean "kornwick writes the 2313"
under at90s2313 0 "" -- avrdude -c usbtiny -p 2313 -U flash:v:led2313.hex:i -U eeprom:v:ee2313.hex:i
grep -q 'bytes of flash verified' out.txt || fail "avrdude does not verify kornwick's flash"
grep -q 'bytes of eeprom verified' out.txt || fail "avrdude does not verify kornwick's EEPROM"
grep -q '^flash-writes: 0$' report.txt || fail "the verify wrote"
clean "avrdude verifies"

# The 1200 without the echo: kornwick programs it.
under at90s1200 0 "1
" --echo-1200 no -- "$kornwick" /1 led1200
grep -q 'プログラムデータヴェリファイチェック終了' out.txt || fail "kornwick did not write the 1200"
under at90s1200 0 "1
" --echo-1200 no -- "$kornwick" /d ee2313
grep -q 'ＥＥ-ＰＲＯＭデータヴェリファイチェック終了' out.txt || fail "kornwick did not write the 1200's EEPROM"
clean "kornwick writes the 1200"
# avrdude's Programming Enable finds no echo, and goes on all the same.
rm -f at90s1200.img
under at90s1200 0 "" --echo-1200 no -- avrdude -vvvv -c usbtiny -p 1200 -D -U flash:w:led1200.hex:i
grep -q 'CMD: \[ac 53 00 00\] \[ff ff ff ff\]' out.txt || fail "the 1200 echoed"
grep -q 'bytes of flash verified' out.txt || fail "avrdude $(avrdude -? 2>&1 | grep -o 'version [0-9.]*') refused the 1200"
clean "avrdude writes the 1200"

# Under the parallel port there is no USBtiny to find.
rm -f report.txt
"$launcher" -q --adapter parport -- avrdude -c usbtiny -p 2313 -U flash:v:led2313.hex:i >out.txt 2>&1 && fail "found"
grep -q 'cannot find USBtiny device' out.txt || fail "a USBtiny was found under the parallel port"
echo "avrdude and kornwick through the emulated USBtinyISP: ok"
