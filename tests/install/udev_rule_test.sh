#!/usr/bin/env bash
# The udev rule, run by udev itself (udevadm test) over made-up devices: in a mount namespace of
# its own, /sys is a tree made here and the rule is udev's only one, so nothing of the machine is
# seen or changed. Needs root and unshare; skips (77) without them.
#   udev_rule_test.sh RULES_FILE
set -euo pipefail
rule=$(realpath "$1")

if [ "${TRELVAN_IN_NAMESPACE:-}" != 1 ]; then
  command -v udevadm >/dev/null || { echo "no udevadm: skipped"; exit 77; }
  [ "$(id -u)" = 0 ] || { echo "needs root for a mount namespace: skipped"; exit 77; }
  unshare -m --propagation private true 2>/dev/null || { echo "no mount namespace: skipped"; exit 77; }
  TRELVAN_IN_NAMESPACE=1 exec unshare -m --propagation private bash "$0" "$rule"
fi

scratch=$(mktemp -d)
# The mounts end with the namespace; only the scratch folder is left to remove.
cleanup() {
  for dir in /lib/udev/rules.d /usr/lib/udev/rules.d; do umount "$dir" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
cp "$rule" "$scratch/"
for dir in /sys /dev /run/udev /etc/udev/rules.d /usr/local/lib/udev/rules.d; do
  [ -d "$dir" ] && mount -t tmpfs none "$dir"
done
for dir in /lib/udev/rules.d /usr/lib/udev/rules.d; do
  [ -d "$dir" ] && mount --bind "$scratch" "$dir"
done
mkdir -p /sys/bus/usb /sys/bus/scsi /sys/bus/platform /sys/class/block /sys/block

# A device folder: subsystem link, uevent lines, attributes as NAME=VALUE.
device() {
  local dir=$1 subsystem=$2 uevent=$3
  shift 3
  mkdir -p "$dir"
  ln -sr "$subsystem" "$dir/subsystem"
  printf '%b\n' "$uevent" >"$dir/uevent"
  for attribute in "$@"; do echo "${attribute#*=}" >"$dir/${attribute%%=*}"; done
}
# A SCSI disk behind a USB interface of the given class and subclass (or none: a SATA disk).
scsi_disk() {
  local name=$1 minor=$2 class=$3 subclass=$4 parent
  if [ -n "$class" ]; then
    parent=/sys/devices/pci0000:00/0000:00:14.0/usb1/1-$minor/1-$minor:1.0
    device "$parent" /sys/bus/usb 'DEVTYPE=usb_interface' "bInterfaceClass=$class" \
      "bInterfaceSubClass=$subclass"
  else
    parent=/sys/devices/pci0000:00/0000:00:17.0/ata$minor
    device "$parent" /sys/bus/platform ''
  fi
  local disk=$parent/host$minor/target$minor:0:0/$minor:0:0:0/block/$name
  device "$disk" /sys/class/block "MAJOR=8\nMINOR=$minor\nDEVNAME=$name\nDEVTYPE=disk" removable=1
  ln -sr "$disk" "/sys/block/$name"
}

device /sys/devices/platform/floppy.0/block/fd0 /sys/class/block \
  'MAJOR=2\nMINOR=0\nDEVNAME=fd0\nDEVTYPE=disk'
ln -sr /sys/devices/platform/floppy.0/block/fd0 /sys/block/fd0
scsi_disk sdb 16 08 04
device "$(realpath /sys/block/sdb)/sdb1" /sys/class/block \
  'MAJOR=8\nMINOR=17\nDEVNAME=sdb1\nDEVTYPE=partition\nPARTN=1'
scsi_disk sdc 32 08 06
scsi_disk sda 0 "" ""

failures=0
# device                 given to the seat and left alone by udisks?
cases=(
  "/sys/block/fd0       yes"
  "/sys/block/sdb       yes"
  "/sys/block/sdb/sdb1  yes"
  "/sys/block/sdc       no"
  "/sys/block/sda       no"
)
for case in "${cases[@]}"; do
  read -r path expected <<<"$case"
  out=$(SYSTEMD_DEVICE_VERIFY_SYSFS=0 udevadm test --action=add "$path" 2>/dev/null)
  tagged=no
  if grep -E '^TAGS=.*:uaccess:' <<<"$out" >/dev/null; then tagged=yes; fi
  ignored=no
  if grep -x 'UDISKS_IGNORE=1' <<<"$out" >/dev/null; then ignored=yes; fi
  if [ "$tagged" != "$expected" ] || [ "$ignored" != "$expected" ]; then
    echo "FAIL: $path: uaccess $tagged, UDISKS_IGNORE $ignored, expected $expected"
    echo "$out" | grep -E '^[A-Z_]+=' | sed 's/^/    /'
    failures=$((failures + 1))
  fi
done
[ "$failures" = 0 ] && echo "udev rule: ${#cases[@]} devices as expected"
exit $((failures > 0))
