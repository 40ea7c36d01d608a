#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# kornwick --read and Debian's avrdude (-U flash:r:...:i, -U eeprom:r:...:i)
# copy the same bytes out of both chips' flash and EEPROM, both through the
# emulated Arduino running the ISP sketch (avrdude speaks its STK500v1
# protocol, -c stk500v1), on one chip image. The HEX texts may differ in how
# they cut trailing 0xFF; the bytes they hold over the whole memory may not.
set -euo pipefail
launcher=$1
kornwick=$2
examples=$3
if ! command -v avrdude >/dev/null 2>&1; then
  [ "${CI:-}" = true ] && { echo "avrdude is not installed"; exit 1; }
  echo "avrdude is not installed: skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$examples"/led2313.hex "$examples"/led1200.hex "$examples"/ee2313.hex .
printf '80\t\t; t\r\n0378\t\t; p\r\n' > kornwick.ini
export LC_ALL=C KORNWICK_ADAPTER=arduinoisp:/dev/ttyACM0

fail() { echo "$1"; cat out.txt report.txt 2>/dev/null; exit 1; }

# The bytes of a HEX text's data records over `size` bytes of 0xFF, one
# two-digit byte a line.
bytes_of() {
  local file=$1 size=$2 line count address type i
  local -a memory
  for ((i = 0; i < size; i++)); do memory[i]=FF; done
  while IFS= read -r line; do
    line=${line%$'\r'}
    [ "${line:0:1}" = : ] || continue
    count=$((16#${line:1:2})) address=$((16#${line:3:4})) type=$((16#${line:7:2}))
    [ "$type" = 0 ] || continue
    for ((i = 0; i < count; i++)); do memory[address + i]=${line:9+2*i:2}; done
  done < "$file"
  printf '%s\n' "${memory[@]:0:size}"
}

# chip, then the command run under the launcher with the Arduino.
under() {
  local chip=$1; shift
  "$launcher" --chip "$chip" --image "$chip.img" --report report.txt --adapter arduinoisp -- "$@" \
    >out.txt 2>&1 </dev/null || fail "$*: status $?"
  grep -q '^timing-breaches: 0$' report.txt || fail "breaches: $*"
  grep -q '^reset: released$' report.txt || fail "RESET held: $*"
}

for chip in at90s2313 at90s1200; do
  part=${chip#at90s}
  if [ "$part" = 1200 ]; then small=/1 flash=1024 eeprom=64; else small= flash=2048 eeprom=128; fi
  "$launcher" --chip "$chip" --image "$chip.img" --load-flash "led$part.hex" --load-eeprom ee2313.hex \
    -q -- true || fail "$chip: image not prepared"
  under "$chip" avrdude -c stk500v1 -b 19200 -P /dev/ttyACM0 -p "$part" \
    -U flash:r:avr-flash.hex:i -U eeprom:r:avr-ee.hex:i
  under "$chip" "$kornwick" --read $small ours
  under "$chip" "$kornwick" --read /d $small ours-ee
  [ "$(bytes_of ours.hex $flash)" = "$(bytes_of avr-flash.hex $flash)" ] || fail "$chip: the flash copies differ"
  [ "$(bytes_of ours-ee.hex $eeprom)" = "$(bytes_of avr-ee.hex $eeprom)" ] || fail "$chip: the EEPROM copies differ"
  # The copies hold the program and the data, not an erased chip.
  [ "$(bytes_of ours.hex $flash)" = "$(bytes_of "led$part.hex" $flash)" ] || fail "$chip: the flash copy is not the program"
  grep -q '^:10000000' ours-ee.hex || fail "$chip: no EEPROM data"
  rm -f ours.hex ours-ee.hex avr-flash.hex avr-ee.hex
done
echo "kornwick --read and avrdude's copies: the same bytes"
