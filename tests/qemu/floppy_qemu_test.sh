#!/usr/bin/env bash
# Boots Debian's kernel in QEMU with the floppy driver and an emulated floppy controller, from an
# initramfs of busybox and this build's trelvan-cli, and runs the program against /dev/fd0 and
# /dev/fd1 for real (the drives are found by detection, nothing is configured):
#   boot 1: A: a 1.44M diskette from mkfs.fat and mcopy, write-protected; B: another 1.44M
#           diskette. Read A: and save the image, write it to B:, compare B: with it, and try to
#           write to A: (write-protected: error 19, nothing written).
#   boot 2: the same read, save, write (with the drive reading back every track) and compare
#           with 720K diskettes; a second read while the first is held halfway (SIGSTOP) finds
#           the drive in use (32), and the first goes on to its end.
#   boot 3: A: an empty drive: reading it gives error 21; and a user outside the drive's group
#           is told which device and which group.
#   boot 4: USB drives (QEMU's usb-storage): read, save, write with verify, compare, and a
#           write-protected one.
#   boot 5: things that happen in the middle of a job, done from the QEMU monitor while the job
#           is held with SIGSTOP: a diskette changed during a read (34, no image saved) and
#           during a write (34, the diskette put in untouched), a USB drive removed during a
#           read (21, even with --on-error ignore), and a USB diskette changed during a read and
#           a write (34, no image, the diskette put in untouched). Also formatting while another process holds
#           a plain open of the drive (32, nothing written), and a copy fd0 -> fd1 that formats
#           the target (Debian's kernel has no raw floppy commands: the format falls back to the
#           driver's own, which the program says; the copy then passes fsck.fat and mtools).
#           The drives are 1.44M drives; boot 2's diskettes are 720K in them.
#   boot 6: DMF (1.68M, 21 sectors, made by mformat), which the driver's autodetection takes for
#           1.44M: read the write-protected A: and save it, write it to B:, compare; a 1.44M
#           image is refused by the DMF diskette; a user who may only read /dev/fd0 (and so
#           cannot set the driver up for DMF) is refused rather than given a scrambled copy.
#   boot 7: an unattended archive: diskettes changed from the QEMU monitor (taken out, then
#           another put in; one put in over another) are each read once as the floppy
#           driver's disk-change line tells, no key pressed, and the same for a USB drive's
#           medium change; the images and their catalog lines checked.
# Afterwards the host compares the diskette images with cmp (all but the target's own serial
# number, which a write keeps). QEMU emulates no formatting, no bad
# sectors and no timing, and a 360K image hangs the driver, so those are not tried here.
#
# Usage: floppy_qemu_test.sh TRELVAN_CLI SOURCE_DIR WORK_DIR. Exit 77 (skipped) when QEMU, busybox,
# the FAT tools or the kernel cannot be had; the reason is printed.
set -uo pipefail

cli=$1
source_dir=$2
work=$3
boot_timeout=${TRELVAN_QEMU_TIMEOUT:-180}

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
failures=0

for tool in qemu-system-x86_64 cpio mkfs.fat mformat mcopy md5sum cmp timeout; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup installs it)"
done
busybox=$(command -v busybox || true)
[ -n "$busybox" ] || skip "busybox is not installed (package busybox-static)"
ldd "$busybox" >/dev/null 2>&1 && skip "$busybox is not statically linked (package busybox-static)"
[ -x "$cli" ] || skip "no trelvan-cli at $cli"
kernel_dir=$("$source_dir/scripts/qemu-kernel") || skip "Debian's kernel could not be fetched (scripts/qemu-kernel)"

rm -rf "$work"
mkdir -p "$work/root/bin" "$work/disks"
cd "$work" || exit 1

# ---- the diskettes ---------------------------------------------------------------------------
make_diskette() {  # FILE KB LABEL SERIAL [FILES...]
  local file=$1 kb=$2 label=$3 serial=$4
  shift 4
  mkfs.fat -C -n "$label" -i "$serial" "$file" "$kb" >/dev/null || exit 1
  for name in "$@"; do
    mcopy -i "$file" "$name" "::$(basename "$name")" || exit 1
  done
}
make_dmf() {  # FILE LABEL SERIAL [FILES...]
  local file=$1 label=$2 serial=$3
  shift 3
  mformat -C -i "$file" -t 80 -h 2 -s 21 -c 4 -r 1 -L 5 -m 0xF0 -N "$serial" -v "$label" :: ||
    exit 1
  for name in "$@"; do
    mcopy -i "$file" "$name" "::$(basename "$name")" || exit 1
  done
}
mkdir -p files
head -c 300000 /dev/urandom >files/DATA.BIN
seq 1 20000 >files/NUMBERS.TXT
printf 'Trelvan under QEMU\r\n' >files/README.TXT
make_diskette disks/src1440.img 1440 SRC1440 1440aaaa files/DATA.BIN files/NUMBERS.TXT files/README.TXT
make_diskette disks/tgt1440.img 1440 TGT1440 1440bbbb
head -c 200000 /dev/urandom >files/DATA.BIN
make_diskette disks/src720.img 720 SRC720 0720aaaa files/DATA.BIN files/README.TXT
make_diskette disks/tgt720.img 720 TGT720 0720bbbb
head -c 900000 /dev/urandom >files/DMF.BIN
make_dmf disks/srcdmf.img DMFSRC 1680aaaa files/DMF.BIN files/README.TXT
make_dmf disks/tgtdmf.img DMFTGT 1680bbbb
src1440_sum=$(md5sum <disks/src1440.img | cut -d' ' -f1)
srcdmf_sum=$(md5sum <disks/srcdmf.img | cut -d' ' -f1)
src720_sum=$(md5sum <disks/src720.img | cut -d' ' -f1)

# ---- the initramfs: busybox, trelvan-cli with its libraries, the driver, an init -------------
cp "$busybox" root/bin/busybox
cp "$cli" root/bin/trelvan-cli
cp "$kernel_dir/floppy.ko" root/floppy.ko
if [ -s "$kernel_dir/usb/order" ]; then
  mkdir -p root/usb && cp "$kernel_dir"/usb/* root/usb/
fi
for lib in $(ldd "$cli" | grep -o '/[^ ]*'); do
  mkdir -p "root$(dirname "$lib")"
  cp -L "$lib" "root$lib"
done
cat >root/init <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mkdir -p /proc /sys /dev /tmp /etc
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
insmod /floppy.ko
for i in 1 2 3 4 5 6 7 8 9 10; do [ -e /dev/fd0 ] && break; sleep 0.5; done
export HOME=/tmp PATH=/bin
result() { echo "RESULT $1 $2"; }
echo "TRELVAN-BEGIN"
trelvan-cli --version >/dev/null 2>&1
. /scenario
echo "TRELVAN-END"
sync
poweroff -f
INIT
chmod +x root/init
(cd root && find . | cpio -o -H newc --quiet) >base.cpio || exit 1

# One boot: the scenario (shell lines run by init) and the two drives' -drive options.
boot() {  # NAME SCENARIO DRIVE_OPTIONS...
  local name=$1 scenario=$2
  shift 2
  rm -rf "scenario-$name" && mkdir "scenario-$name"
  printf '%s\n' "$scenario" >"scenario-$name/scenario"
  (cd "scenario-$name" && echo scenario | cpio -o -H newc --quiet) >"scenario-$name.cpio"
  cat base.cpio "scenario-$name.cpio" >"initramfs-$name.cpio"
  local monitor=(-monitor none)
  if [ -n "${BOOT_MONITOR:-}" ]; then
    rm -f mon.in mon.out sync.in sync.out && mkfifo mon.in mon.out sync.in sync.out
    monitor=(-monitor pipe:mon -serial stdio -serial pipe:sync)
    cat mon.out >"monitor-$name.log" &
    local drain=$!
    serve_monitor &
    local server=$!
  fi
  local command=(qemu-system-x86_64 -machine pc,accel=tcg -m 512 -nographic -no-reboot
    "${monitor[@]}" -nic none -kernel "$kernel_dir/vmlinuz" -initrd "initramfs-$name.cpio"
    -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init" "$@")
  printf '%q ' "${command[@]}" >"boot-$name.command"
  local start=$SECONDS
  timeout "$boot_timeout" "${command[@]}" </dev/null >"boot-$name.log" 2>&1
  local status=$?
  if [ -n "${BOOT_MONITOR:-}" ]; then
    kill "$server" "$drain" 2>/dev/null
    wait "$server" "$drain" 2>/dev/null
  fi
  echo "boot $name: $((SECONDS - start)) s"

  if [ $status -eq 124 ]; then
    fail "boot $name did not end within $boot_timeout s; log: $work/boot-$name.log"
  fi
  grep -q TRELVAN-END "boot-$name.log" ||
    fail "boot $name did not run to its end; log: $work/boot-$name.log; repeat: $(cat "boot-$name.command")"
}

# The host's side of a boot with BOOT_MONITOR set: the guest writes "MONITOR COMMAND" to its
# second serial port (see guest_monitor), the host gives COMMAND to QEMU's monitor and answers
# "done" once QEMU has had a moment to carry it out.
serve_monitor() {
  local request guest
  exec {guest}<sync.out
  while IFS= read -r request <&"$guest"; do
    request=${request%$'\r'}
    case $request in
      "MONITOR "*)
        printf '%s\n' "${request#MONITOR }" >mon.in
        sleep 1
        printf 'done\n' >sync.in
        ;;
    esac
  done
}
# The guest's side: monitor COMMAND... returns when the host has given it to QEMU.
guest_monitor='
exec 7<>/dev/ttyS1
stty raw -echo <&7
monitor() { echo "MONITOR $*" >&7; read -r answer <&7; }
# Holds a job once a progress line of its own is out: JOB_PID ERR_FILE ACTIVITY (a write loads
# its image file first, with progress lines of reading).
hold() {
  until grep -q "$3: Track" "$2" || ! kill -0 "$1" 2>/dev/null; do sleep 0.05; done
  kill -STOP "$1"
}'

expect() {  # BOOT NAME STATUS
  local line
  line=$(tr -d '\r' <"boot-$1.log" | grep "^RESULT $2 " | head -n 1)
  [ "$line" = "RESULT $2 $3" ] ||
    fail "boot $1: $2: expected status $3, got '${line:-nothing}'; log: $work/boot-$1.log"
}
# The written diskette holds the source sector for sector, except that it keeps its own volume
# serial number (boot sector offset 39, four bytes), as every write does.
same_but_serial() {  # SOURCE TARGET TARGET_SERIAL_BYTES
  cmp <(head -c 39 "$1") <(head -c 39 "$2") && cmp <(tail -c +44 "$1") <(tail -c +44 "$2") &&
    [ "$(od -An -tx1 -j39 -N4 "$2" | tr -d ' ')" = "$3" ]
}
# grep reads the whole log (no -q): quitting at the first match would end tr with SIGPIPE, which
# pipefail reports as a failure when the log is longer than a pipe holds.
expect_text() {  # BOOT TEXT
  tr -d '\r' <"boot-$1.log" | grep -F "$2" >/dev/null || fail "boot $1: no '$2' in $work/boot-$1.log"
}

copy_scenario='
trelvan-cli --json read A: /tmp/a.img; result read $?
echo "SAVED $(md5sum </tmp/a.img | cut -d" " -f1)"
trelvan-cli --json write /tmp/a.img B: --yes $VERIFY; result write $?
trelvan-cli --json compare /tmp/a.img B:; result compare $?'

# ---- boot 1: 1.44M, and a write-protected A: -------------------------------------------------
boot 1440 "VERIFY=
$copy_scenario
trelvan-cli --json write /tmp/a.img A: --yes; result protected \$?" \
  -drive "if=floppy,index=0,format=raw,readonly=on,file=disks/src1440.img" \
  -drive "if=floppy,index=1,format=raw,file=disks/tgt1440.img"
expect 1440 read 0
expect_text 1440 "SAVED $src1440_sum"
expect 1440 write 0
expect 1440 compare 0
expect 1440 protected 3
expect_text 1440 "The diskette is write-protected."
same_but_serial disks/src1440.img disks/tgt1440.img bbbb4014 || fail "1.44M: the diskette written differs from the source"
[ "$(md5sum <disks/src1440.img | cut -d' ' -f1)" = "$src1440_sum" ] ||
  fail "1.44M: the write-protected diskette was changed"

# ---- boot 2: 720K ----------------------------------------------------------------------------
boot 720 "VERIFY='--verify standard'
$copy_scenario
trelvan-cli read A: /tmp/b.img 2>/tmp/first.err & first=\$!
until grep -q Track /tmp/first.err || ! kill -0 \$first 2>/dev/null; do sleep 0.05; done
kill -STOP \$first
trelvan-cli --json read A:; result busy \$?
kill -CONT \$first
wait \$first; result first \$?" \
  -global isa-fdc.fdtypeA=144 -global isa-fdc.fdtypeB=144 \
  -drive "if=floppy,index=0,format=raw,file=disks/src720.img" \
  -drive "if=floppy,index=1,format=raw,file=disks/tgt720.img"
expect 720 read 0
expect_text 720 "SAVED $src720_sum"
expect 720 write 0
expect 720 compare 0
expect 720 busy 3
expect 720 first 0
expect_text 720 "The file or drive is in use by another process."
same_but_serial disks/src720.img disks/tgt720.img bbbb2007 || fail "720K: the diskette written differs from the source"

# ---- boot 3: an empty drive ------------------------------------------------------------------
# Then, as a user outside the group of /dev/fd0: a message that names the device and the group.
boot empty 'trelvan-cli --json read A: /tmp/a.img; result empty $?
echo "root:x:0:0::/:/bin/sh" >/etc/passwd
echo "user:x:1000:1000::/tmp:/bin/sh" >>/etc/passwd
printf "root:x:0:\nfloppy:x:25:\nuser:x:1000:\n" >/etc/group
chown root:floppy /dev/fd0 && chmod 660 /dev/fd0
su -s /bin/sh user -c "trelvan-cli read A:"; result denied $?' -drive "if=floppy,index=0"
expect empty empty 3
expect_text empty "The drive is not ready."
expect empty denied 3
expect_text empty "/dev/fd0: permission denied. The device belongs to the group 'floppy'"

# ---- boot 4: USB drives ----------------------------------------------------------------------
# QEMU's usb-storage is a SCSI disk rather than a UFI drive (no FORMAT UNIT, no format
# capacities), but reading, writing, verifying and the write-protect tab go the same way. The
# drives are configured, since detection looks for UFI drives; which node is which is found by
# the label in the boot sector and the read-only flag, as USB devices come up in any order.
if [ -s "$kernel_dir/usb/order" ]; then
  cp disks/src1440.img disks/usb-src.img
  cp disks/src1440.img disks/usb-protected.img
  make_diskette disks/usb-tgt.img 1440 USBTGT 5b5bcccc
  boot usb '
for m in $(cat /usb/order); do insmod /usb/$m; done
for i in $(seq 1 80); do [ -e /dev/sdc ] && break; sleep 0.25; done
sleep 1
for d in /sys/block/sd*; do
  label=$(dd if=/dev/${d##*/} bs=1 skip=43 count=7 2>/dev/null)
  if [ "$(cat $d/ro)" = 1 ]; then protected=/dev/${d##*/}
  elif [ "$label" = SRC1440 ]; then source=/dev/${d##*/}
  else target=/dev/${d##*/}; fi
done
echo "USB source=$source target=$target protected=$protected"
trelvan-cli --json --drive A=$source read A: /tmp/a.img; result read $?
echo "SAVED $(md5sum </tmp/a.img | cut -d" " -f1)"
trelvan-cli --json --drive B=$target write /tmp/a.img B: --yes --verify standard; result write $?
trelvan-cli --json --drive B=$target compare /tmp/a.img B:; result compare $?
trelvan-cli --json --drive A=$protected write /tmp/a.img A: --yes; result protected $?' \
    -usb -drive "if=none,id=source,format=raw,file=disks/usb-src.img" \
    -device usb-storage,drive=source,removable=on \
    -drive "if=none,id=target,format=raw,file=disks/usb-tgt.img" \
    -device usb-storage,drive=target,removable=on \
    -drive "if=none,id=protected,format=raw,readonly=on,file=disks/usb-protected.img" \
    -device usb-storage,drive=protected,removable=on
  expect usb read 0
  expect_text usb "SAVED $src1440_sum"
  expect usb write 0
  expect usb compare 0
  expect usb protected 3
  expect_text usb "The diskette is write-protected."
  same_but_serial disks/src1440.img disks/usb-tgt.img cccc5b5b ||
    fail "USB: the diskette written differs from the source"
  [ "$(md5sum <disks/usb-protected.img | cut -d' ' -f1)" = "$src1440_sum" ] ||
    fail "USB: the write-protected diskette was changed"
else
  echo "USB drives not tried: $kernel_dir has no USB storage modules"
fi

# ---- boot 5: a changed diskette, a vanished drive, a busy format, a formatting copy --------
cp disks/src1440.img disks/chg-src.img
make_diskette disks/chg-other.img 1440 OTHER 0e0e0e0e files/README.TXT
head -c 1474560 /dev/zero >disks/chg-blank.img
make_diskette disks/chg-victim.img 1440 VICTIM 7e7e7e7e files/README.TXT
cp disks/src1440.img disks/chg-usb.img
make_diskette disks/chg-usbother.img 1440 USBOTHER 6e6e6e6e files/README.TXT
make_diskette disks/chg-usbvictim.img 1440 USBVICTIM 7f7f7f7f files/README.TXT
usbvictim_sum=$(md5sum <disks/chg-usbvictim.img | cut -d' ' -f1)
victim_sum=$(md5sum <disks/chg-victim.img | cut -d' ' -f1)
usb_modules=
[ -s "$kernel_dir/usb/order" ] && usb_modules=yes
BOOT_MONITOR=yes boot events "$guest_monitor
sleep 1000 </dev/fd1 & holder=\$!
sleep 0.5
trelvan-cli read A: /tmp/a.img 2>/dev/null; result saved \$?
trelvan-cli --json write /tmp/a.img B: --yes; result busy \$?
kill \$holder; wait \$holder 2>/dev/null
[ \"\$(dd if=/dev/fd1 bs=9216 count=1 2>/dev/null | tr -d '\\000' | wc -c)\" = 0 ] && echo BUSY-TARGET-UNTOUCHED
trelvan-cli --json copy A: B: --yes; result copy \$?
trelvan-cli read A: /tmp/c.img 2>/tmp/read.err & job=\$!
hold \$job /tmp/read.err Reading
monitor change floppy0 disks/chg-other.img raw
kill -CONT \$job; wait \$job; result changedread \$?
cat /tmp/read.err
[ -e /tmp/c.img ] && echo MIXED-IMAGE-SAVED
trelvan-cli write /tmp/a.img B: --yes 2>/tmp/write.err & job=\$!
hold \$job /tmp/write.err Writing
monitor change floppy1 disks/chg-victim.img raw
kill -CONT \$job; wait \$job; result changedwrite \$?
cat /tmp/write.err
if [ -n '$usb_modules' ]; then
  for m in \$(cat /usb/order); do insmod /usb/\$m; done
  for i in \$(seq 1 80); do [ -e /dev/sda ] && break; sleep 0.25; done
  sleep 1
  trelvan-cli --drive A=/dev/sda --on-error retry=3 read A: /tmp/s.img 2>/tmp/swap.err & job=\$!
  hold \$job /tmp/swap.err Reading
  echo \"USB-READ-HELD \$(date +%s) \$(tail -n 1 /tmp/swap.err)\"
  monitor change usbmedium -f disks/chg-usbother.img raw
  kill -CONT \$job; wait \$job; result usbswapread \$?
  cat /tmp/swap.err
  [ -e /tmp/s.img ] && echo MIXED-USB-IMAGE-SAVED
  trelvan-cli --drive A=/dev/sda write /tmp/a.img A: --yes 2>/tmp/swapw.err & job=\$!
  hold \$job /tmp/swapw.err Writing
  echo \"USB-WRITE-HELD \$(date +%s) \$(tail -n 1 /tmp/swapw.err)\"
  monitor change usbmedium -f disks/chg-usbvictim.img raw
  kill -CONT \$job; wait \$job; result usbswapwrite \$?
  cat /tmp/swapw.err
  trelvan-cli --drive A=/dev/sda --on-error ignore read A: /tmp/u.img 2>/tmp/usb.err & job=\$!
  hold \$job /tmp/usb.err Reading
  monitor device_del usbdrive
  kill -CONT \$job; wait \$job; result unplugged \$?
  cat /tmp/usb.err
  [ -e /tmp/u.img ] && echo FILLED-IMAGE-SAVED
fi" \
  -global isa-fdc.fdtypeA=144 -global isa-fdc.fdtypeB=144 \
  -drive "if=floppy,index=0,format=raw,file=disks/chg-src.img" \
  -drive "if=floppy,index=1,format=raw,file=disks/chg-blank.img" \
  -usb -drive "if=none,id=usbmedium,format=raw,file=disks/chg-usb.img,throttling.bps-total=400000" \
  -device usb-storage,id=usbdrive,drive=usbmedium,removable=on
expect events saved 0
expect events busy 3
expect_text events "The file or drive is in use by another process."
expect_text events BUSY-TARGET-UNTOUCHED
expect events copy 0
cmp <(head -c 39 disks/src1440.img) <(head -c 39 disks/chg-blank.img) &&
  cmp <(tail -c +44 disks/src1440.img) <(tail -c +44 disks/chg-blank.img) ||
  fail "events: the target the copy formatted differs from the source"
# Debian's kernels are built without the driver's raw commands: the format falls back to the
# driver's own, and says so once.
expect_text events "the floppy driver takes no raw controller commands"
fsck.fat -n disks/chg-blank.img >/dev/null || fail "events: fsck.fat finds the formatted copy damaged"
for name in DATA.BIN NUMBERS.TXT README.TXT; do
  mcopy -n -i disks/chg-blank.img "::$name" "copy-$name" &&
    mcopy -n -i disks/src1440.img "::$name" "source-$name" && cmp -s "copy-$name" "source-$name" ||
    fail "events: $name does not read back whole from the formatted copy with mtools"
done
expect events changedread 3
expect events changedwrite 3
expect_text events "holds a different diskette from the one expected."
[ "$(md5sum <disks/chg-victim.img | cut -d' ' -f1)" = "$victim_sum" ] ||
  fail "events: the diskette put in during the write was written to"
if tr -d '\r' <boot-events.log | grep -e MIXED-IMAGE-SAVED -e FILLED-IMAGE-SAVED -e MIXED-USB-IMAGE-SAVED >/dev/null; then
  fail "events: an image was saved from a job that lost its diskette"
fi
if [ -n "$usb_modules" ]; then
  # QEMU's usb-storage tells a change of medium as 06/3A/00 (then 06/28/00).
  expect events usbswapread 3
  expect events usbswapwrite 3
  [ "$(md5sum <disks/chg-usbvictim.img | cut -d' ' -f1)" = "$usbvictim_sum" ] ||
    fail "events: the diskette put in the USB drive during the write was written to"
  expect events unplugged 3
  expect_text events "is not ready."
  if tr -d '\r' <boot-events.log | grep "0xF6" >/dev/null; then
    fail "events: sectors of the unplugged drive were filled with 0xF6"
  fi
fi
# ---- boot 7: an unattended box: the drives notice each diskette ----------------------------
make_diskette disks/box1.img 1440 BOX1 b0b00001 files/DATA.BIN files/README.TXT
make_diskette disks/box2.img 1440 BOX2 b0b00002 files/NUMBERS.TXT
make_diskette disks/box3.img 1440 BOX3 b0b00003 files/README.TXT
make_diskette disks/ubox1.img 1440 UBOX1 b0b00011 files/README.TXT
make_diskette disks/ubox2.img 1440 UBOX2 b0b00012 files/NUMBERS.TXT
cp disks/box1.img disks/box-drive.img
cp disks/ubox1.img disks/ubox-drive.img
box_report='
for f in $1/disk-*.img; do
  echo "IMG $2 ${f##*/} $(md5sum <$f | cut -d" " -f1)"
  grep -q "\"sha256\":\"$(sha256sum <$f | cut -d" " -f1)\"" $1/catalog.jsonl && echo "SHAOK $2 ${f##*/}"
done
echo "FILES $2 $(wc -l <$1/files.jsonl)"
grep -o "\"drive\":\"[^\"]*\"" $1/catalog.jsonl | sed "s/^/DRIVE $2 /"'
BOOT_MONITOR=yes boot box "$guest_monitor
done_count() { c=\$(grep -c 'done: take it out' \$1 2>/dev/null); echo \${c:-0}; }
await() { for i in \$(seq 1 600); do [ \$(done_count \$1) -ge \$2 ] && return; sleep 0.2; done; }
report() { $box_report
}
mkfifo /tmp/keys; exec 8<>/tmp/keys
trelvan-cli archive A: /tmp/box </tmp/keys 2>/tmp/box.err & job=\$!
await /tmp/box.err 1
monitor eject floppy0
sleep 6
monitor change floppy0 disks/box2.img raw
await /tmp/box.err 2
monitor change floppy0 disks/box3.img raw
await /tmp/box.err 3
sleep 10
echo q >&8; wait \$job; result box \$?
cat /tmp/box.err
report /tmp/box fd
if [ -n '$usb_modules' ]; then
  for m in \$(cat /usb/order); do insmod /usb/\$m; done
  for i in \$(seq 1 80); do [ -e /dev/sda ] && break; sleep 0.25; done
  sleep 1
  trelvan-cli --drive A=/dev/sda archive A: /tmp/ubox </tmp/keys 2>/tmp/ubox.err & job=\$!
  await /tmp/ubox.err 1
  monitor eject -f usbmedium
  sleep 4
  monitor change usbmedium disks/ubox2.img raw
  await /tmp/ubox.err 2
  sleep 4
  echo q >&8; wait \$job; result ubox \$?
  cat /tmp/ubox.err
  report /tmp/ubox usb
fi" \
  -global isa-fdc.fdtypeA=144 \
  -drive "if=floppy,index=0,format=raw,file=disks/box-drive.img" \
  -usb -drive "if=none,id=usbmedium,format=raw,file=disks/ubox-drive.img" \
  -device usb-storage,id=usbdrive,drive=usbmedium,removable=on
expect box box 0
for n in 1 2 3; do
  expect_text box "IMG fd disk-000$n.img $(md5sum <disks/box$n.img | cut -d' ' -f1)"
  expect_text box "SHAOK fd disk-000$n.img"
done
expect_text box 'DRIVE fd "drive":"A: /dev/fd0"'
if tr -d '\r' <boot-box.log | grep "IMG fd disk-0004" >/dev/null; then
  fail "box: the diskette left in the drive was read again"
fi
if [ -n "$usb_modules" ]; then
  expect box ubox 0
  for n in 1 2; do
    expect_text box "IMG usb disk-000$n.img $(md5sum <disks/ubox$n.img | cut -d' ' -f1)"
    expect_text box "SHAOK usb disk-000$n.img"
  done
fi
# ---- boot 6: DMF ----------------------------------------------------------------------------
boot dmf "VERIFY=
$copy_scenario
trelvan-cli vdisk create /tmp/hd.img --medium 1440 >/dev/null
trelvan-cli --json write /tmp/hd.img B: --yes; result hd \$?
echo 'root:x:0:0::/:/bin/sh' >/etc/passwd
echo 'user:x:1000:1000::/tmp:/bin/sh' >>/etc/passwd
printf 'root:x:0:\nfloppy:x:25:user\nuser:x:1000:\n' >/etc/group
chown root:floppy /dev/fd0 && chmod 640 /dev/fd0
su -s /bin/sh user -c 'trelvan-cli --json read A: /tmp/u.img'; result readonly \$?" \
  -drive "if=floppy,index=0,format=raw,readonly=on,file=disks/srcdmf.img" \
  -drive "if=floppy,index=1,format=raw,file=disks/tgtdmf.img"
expect dmf read 0
expect_text dmf "SAVED $srcdmf_sum"
expect dmf write 0
expect dmf compare 0
expect dmf hd 3
expect_text dmf "Incompatible drive type"
expect dmf readonly 3
expect_text dmf "/dev/fd0: the diskette is a 1680K one, which the floppy driver may not be set up for"
same_but_serial disks/srcdmf.img disks/tgtdmf.img bbbb8016 || fail "DMF: the diskette written differs from the source"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed; the boots can be repeated from $work (boot-*.command)"
  exit 1
fi
echo "passed: 1.44M and 720K read, saved, written back and compared; write-protect (19), drive in use (32), empty drive (21), permission message; USB drives; diskettes changed in a read and a write (34) on both kinds of drive, a USB drive unplugged (21), a busy format (32), a formatting copy; unattended boxes on the floppy driver and USB; DMF read, saved, written and compared"
