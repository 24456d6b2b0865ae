#!/usr/bin/env bash
# Shows with `udevadm test` what the serial-adapter udev rule does to a real
# tty device of this machine: its effect (MODE 0660, the uaccess tag, the
# ModemManager opt-out) where its match holds, and no effect elsewhere.
#
# A listed USB adapter plugged in is tested with the rule as shipped. Without
# one, a copy of the rule in which only the first vendor line is replaced by a
# match on a parent this machine does have (the PNP id of ttyS0, say) shows
# that the rest of the rule lets a matching device through; the shipped rule
# must leave that same device alone.
#
# udevadm test reads the system's rule folders and touches /dev and /run/udev,
# so every run sits in a private mount namespace with those folders replaced
# by empty ones: the machine's rules and device nodes stay as they are.
# Needs root (unshare -m). Exit status 77: nothing to test on (not root, no
# udevadm, no tty device with a parent).
#   scripts/udev-rule-check.sh [RULE_FILE]   default packaging/60-vrx5520-serial.rules
set -euo pipefail
cd "$(dirname "$0")/.."
rule=$(readlink -f "${1:-packaging/60-vrx5520-serial.rules}")
rule_name=$(basename "$rule")
skip=77

say() { echo "udev-rule-check: $*"; }

if [ "$(id -u)" -ne 0 ] || ! command -v udevadm >/dev/null || ! command -v unshare >/dev/null; then
  say "skipped: needs root, udevadm (Debian package udev) and unshare"
  exit $skip
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The rule may sit in a folder that the namespace below hides (the installed one does).
cp "$rule" "$work/shipped.rules"
rule=$work/shipped.rules

# udevadm test of DEVICE with only RULES installed; prints its report.
run_rule() {
  local rules=$1 device=$2
  unshare -m bash -c '
    set -e
    for d in /etc/udev/rules.d /run/udev /usr/lib/udev/rules.d /lib/udev/rules.d /dev; do
      if [ -d "$d" ] && [ ! -L "$d" ]; then mount -t tmpfs none "$d"; fi
    done
    cp "$1" "/usr/lib/udev/rules.d/$2"
    udevadm test --action=add "$3" 2>&1
  ' run_rule "$rules" "$rule_name" "$device"
}

applied() {  # report -> 0 when the rule's three effects all show
  grep -q "$rule_name:[0-9]* MODE 0660" "$1" && grep -q '^TAGS=.*:uaccess:' "$1" &&
    grep -q '^ID_MM_DEVICE_IGNORE=1$' "$1"
}

untouched() {  # report -> 0 when udev read the rule and none of its effects shows
  grep -q "Reading rules file: .*/$rule_name" "$1" &&
    ! grep -q "$rule_name:[0-9]*" "$1" && ! grep -q '^TAGS=.*:uaccess:' "$1" &&
    ! grep -q '^ID_MM_DEVICE_IGNORE=' "$1"
}

check() {  # EXPECTATION RULES DEVICE WHAT
  local expect=$1 rules=$2 device=$3 what=$4 report
  report="$work/report.$RANDOM"
  if ! run_rule "$rules" "$device" >"$report"; then
    say "FAILED: udevadm test did not run for $what:"
    sed 's/^/  | /' "$report"
    exit 1
  fi
  if "$expect" "$report"; then
    say "ok: $what"
  else
    say "FAILED: $what; udevadm test said:"
    sed 's/^/  | /' "$report"
    exit 1
  fi
}

# The listed adapters: "vendor product|product|..." per rule line.
listed=$(sed -n 's/^ATTRS{idVendor}=="\([0-9a-f]*\)", ATTRS{idProduct}=="\([0-9a-f|]*\)".*/\1 \2/p' "$rule")
[ -n "$listed" ] || { say "FAILED: no vendor lines found in $rule"; exit 1; }

adapter=""
plain=""
for tty in /sys/class/tty/*; do
  [ -e "$tty/device" ] || continue
  info=$(udevadm info -a "$tty" 2>/dev/null) || continue
  vendor=$(sed -n 's/^ *ATTRS{idVendor}=="\(.*\)"$/\1/p' <<<"$info" | head -1)
  product=$(sed -n 's/^ *ATTRS{idProduct}=="\(.*\)"$/\1/p' <<<"$info" | head -1)
  hit=0
  while read -r v products; do
    if [ "$vendor" = "$v" ] && [[ "|$products|" == *"|$product|"* ]]; then hit=1; fi
  done <<<"$listed"
  if [ "$hit" = 1 ]; then
    [ -n "$adapter" ] || adapter=$tty
  elif [ -z "$plain" ]; then
    plain=$tty
  fi
done

# A tty without any parent device (a virtual console, the pty master).
virtual=""
for tty in /sys/class/tty/tty0 /sys/class/tty/ptmx /sys/class/tty/console; do
  if [ -e "$tty" ] && [ ! -e "$tty/device" ]; then virtual=$tty; break; fi
done

if [ -n "$adapter" ]; then
  check applied "$rule" "$adapter" "the shipped rule applies to the listed adapter $(basename "$adapter")"
fi
if [ -n "$plain" ]; then
  check untouched "$rule" "$plain" "the shipped rule leaves $(basename "$plain") (no listed adapter) alone"
  # The first parent attribute that tells this device's parents apart, for the copy.
  attribute=$(udevadm info -a "$plain" |
    sed -n '/looking at parent device/,$ s/^ *\(ATTRS{[a-z_]*}=="[^"]\+"\)$/\1/p' | head -1)
  if [ -z "$attribute" ]; then
    say "FAILED: no parent attribute of $plain to stand in for an adapter's vendor line"
    exit 1
  fi
  copy="$work/copy.rules"
  first_vendor=$(grep -n '^ATTRS{idVendor}==' "$rule" | head -1 | cut -d: -f1)
  sed "${first_vendor}s/.*/${attribute//\//\\/}, GOTO=\"vrx5520_serial_adapter\"/" "$rule" >"$copy"
  if [ "$(diff "$rule" "$copy" | grep -c '^[<>]')" -ne 2 ]; then
    say "FAILED: the copy differs from the rule in more than its first vendor line"
    exit 1
  fi
  check applied "$copy" "$plain" "with its vendor line matching $attribute, the rule applies to $(basename "$plain")"
  if [ -n "$virtual" ]; then
    check untouched "$copy" "$virtual" "the same copy leaves $(basename "$virtual") (no such parent) alone"
  fi
fi
if [ -z "$adapter" ] && [ -z "$plain" ]; then
  say "skipped: no tty device with a parent on this machine"
  exit $skip
fi
