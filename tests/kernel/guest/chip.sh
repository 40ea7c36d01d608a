# SPDX-License-Identifier: MIT
# The emulated chip behind the real drivers: QEMU runs under at90s-emu and
# passes the guest's port accesses to the emulated /dev/parport0. The host
# reads the emulator's report and the image afterwards.

chip=${suite#chip-}
modprobe parport_pc io=0x378 irq=none
modprobe ppdev
if [ "$chip" = at90s1200 ]; then
  small=/1 prog=led1200 sig="0=[1eH] 1=[90H] 2=[01H]"
else
  small="" prog=led2313 sig="0=[1eH] 1=[91H] 2=[01H]"
fi

run /tmp/s kornwick /s
check "$chip: kornwick /s through the real drivers (status 0)" status_is 0
check "$chip: ... shows the chip's signature" has /tmp/s "$sig"

echo 1 | kornwick /e > /tmp/e 2>&1
st=$?
check "$chip: kornwick /e erases (status 0)" status_is 0
check "$chip: ... and says so" has /tmp/e "チップのイレースを実行します"

echo 1 | kornwick $small $prog > /tmp/w 2>&1
st=$?
check "$chip: kornwick $small $prog writes and verifies the flash (status 0)" status_is 0
check "$chip: ... to the verify's end" has /tmp/w "プログラムデータヴェリファイチェック終了"

run /tmp/v kornwick /v $small $prog
check "$chip: kornwick /v $small $prog verifies only (status 0)" status_is 0

echo 1 | kornwick /d ee2313 > /tmp/d 2>&1
st=$?
check "$chip: kornwick /d ee2313 writes and verifies the EEPROM (status 0)" status_is 0
run /tmp/g kornwick /g ee2313
check "$chip: kornwick /g ee2313 verifies the EEPROM only (status 0)" status_is 0

start=$(now)
echo 1 | quorvale /c > /tmp/c 2>&1
st=$?
took=$(( $(now) - start ))
check "$chip: quorvale /c (status 0)" status_is 0
echo "   quorvale /c took ${took}0 ms"
check "$chip: quorvale /c lights the LED 8 to 12 s" test "$took" -ge 800 -a "$took" -le 1200

# Last: lock mode 2 (LB1: no more writes, reads still work); the host finds
# it in the image.
printf '1 1\n' | kornwick /l > /tmp/l 2>&1
st=$?
check "$chip: kornwick /l sets lock mode 2 (status 0)" status_is 0
run /tmp/s kornwick /s
check "$chip: the signature still reads after the lock" has /tmp/s "$sig"
run /tmp/v kornwick /v $small $prog
check "$chip: the flash still verifies after the lock (status 0)" status_is 0
