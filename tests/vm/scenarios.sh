#!/bin/bash
# Runs inside the test guest, in the host's root (read-only) by chroot: serves simulated keys
# as USB mass-storage gadgets on dummy_hcd's controllers, plugs and pulls them by binding and
# unbinding the gadgets, and runs the scenarios against the kernel's /dev/sg nodes.
#   scenarios.sh BUILD
# Prints "scenario PASS|FAIL NAME: detail" per scenario, then "kernel VERSION",
# "keys NODE..." and "scenarios PASSED/TOTAL".
set -u
build=$1
usbkey=$build/tools/keysim/usb/quirno-usbkey
scen=$build/tests/vm/quirno-vm-scenarios
here=$(cd "$(dirname "$0")" && pwd)
export ASAN_OPTIONS=detect_leaks=0 QUIRNO_LOG_DIR=/tmp
gadgets=/sys/kernel/config/usb_gadget
mapfile -t udcs < <(ls /sys/class/udc)

declare -A UDC PID NODE
next_udc=0
passed=0
total=0

result() {  # NAME STATUS DETAIL
  total=$((total + 1))
  if [ "$2" = 0 ]; then
    passed=$((passed + 1))
    echo "scenario PASS $1: $3"
  else
    echo "scenario FAIL $1: $3"
  fi
}

sg_nodes() { ls /sys/class/scsi_generic 2>/dev/null | sort; }

# A gadget for key NAME served by quirno-usbkey with KIND[,PRESET]; not yet plugged.
make_key() {
  local name=$1 kind=$2 g=$gadgets/$1
  mkdir -p "$g/strings/0x409" "$g/configs/c.1" "$g/functions/ffs.$name" /tmp/ffs/"$name"
  echo 0x1d6b >"$g/idVendor"
  echo 0x0104 >"$g/idProduct"
  echo "$name" >"$g/strings/0x409/serialnumber"
  ln -s "$g/functions/ffs.$name" "$g/configs/c.1/"
  mount -t functionfs "$name" /tmp/ffs/"$name" || return 1
  "$usbkey" --ffs /tmp/ffs/"$name" --ready /tmp/ffs/"$name".ready \
    --stall-mark /tmp/ffs/"$name".stall "$kind" >/tmp/"$name".log 2>&1 &
  PID[$name]=$!
  for _ in $(seq 100); do [ -e /tmp/ffs/"$name".ready ] && break; sleep 0.1; done
  [ -e /tmp/ffs/"$name".ready ] || { echo "no USB face for $name"; cat /tmp/"$name".log; return 1; }
  UDC[$name]=${udcs[$next_udc]}
  next_udc=$((next_udc + 1))
}

# Binds NAME's gadget (the key plugged in) and waits for its new /dev/sg node.
plug() {
  local name=$1 before after new
  before=$(sg_nodes)
  echo "${UDC[$name]}" >"$gadgets/$name/UDC"
  for _ in $(seq 150); do
    after=$(sg_nodes)
    new=$(comm -13 <(echo "$before") <(echo "$after") | head -1)
    [ -n "$new" ] && [ -e /dev/"$new" ] && { NODE[$name]=/dev/$new; return 0; }
    sleep 0.1
  done
  echo "no sg node for $name"
  return 1
}

# Unbinds NAME's gadget (the key pulled out) and waits for its node to go.
pull() {
  local name=$1
  echo "" >"$gadgets/$name/UDC"
  for _ in $(seq 100); do [ -e "${NODE[$name]}" ] || return 0; sleep 0.1; done
  echo "${NODE[$name]} stays after the pull"
  return 1
}

# Runs one SKF_WaitForDevEvent while ACTION runs; expects "event KIND NAME" (KIND 0: none).
watch_event() {  # SCENARIO EXPECT_KIND SECONDS ACTION...
  local name=$1 kind=$2 secs=$3 out
  shift 3
  rm -f /tmp/wait.ready
  "$scen" wait "$secs" /tmp/wait.ready >/tmp/wait.out 2>&1 &
  local wpid=$!
  for _ in $(seq 100); do [ -e /tmp/wait.ready ] && break; sleep 0.1; done
  sleep 0.5  # the wait's netlink socket is bound
  "$@" || { wait $wpid; result "$name" 1 "the action failed"; return; }
  wait $wpid
  out=$(grep '^event' /tmp/wait.out)
  local expect="event $kind"
  [ "$kind" != 0 ] && expect="event $kind ${NODE[$2]}"
  if [ "$out" = "$expect" ]; then
    result "$name" 0 "${out:-no event}"
  else
    result "$name" 1 "expected \"$expect\", got \"${out:-$(cat /tmp/wait.out)}\""
  fi
}

set_up() {
  make_key stick stick &&
  make_key k2 mass2,demo && make_key k1 mass1,demo &&
  make_key k0 mass0,demo && make_key k0g1 mass0-gen1,demo &&
  plug stick && plug k2 && plug k1 && plug k0 && plug k0g1
}

if ! set_up; then
  result setup 1 "the keys could not be plugged"
else
  plain=$(for s in $(sg_nodes); do
    readlink -f /sys/class/scsi_generic/$s/device | grep -q /usb && continue; echo /dev/$s
  done | tr '\n' ' ')
  echo "plain disk ${plain:-none}, stick ${NODE[stick]}"

  # Enumeration: exactly the keys, not the plain disk nor the stick.
  out=$("$scen" enum "${NODE[k2]}" "${NODE[k1]}" "${NODE[k0]}" "${NODE[k0g1]}" 2>&1)
  result enumeration $? "$(echo "$out" | tail -1)"

  # A whole session on the demo key of each family.
  for k in k2 k1 k0 k0g1; do
    out=$("$scen" session "${NODE[$k]}" 2>&1)
    result "session-$k" $? "$(echo "$out" | tail -1)"
  done

  # Hot-plug through SKF_WaitForDevEvent: the kernel's own uevents.
  watch_event unplug-event 2 20 pull k1
  watch_event plug-event 1 20 plug k1
  watch_event stick-unplug-event 2 20 pull stick
  watch_event stick-plug-silent 0 6 plug stick

  # The window's watch (offscreen) drops the pulled key and adds it back.
  if [ -x "$build/tests/vm/quirno-vm-window" ]; then
    out=$(QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp "$build/tests/vm/quirno-vm-window" \
            "$gadgets/k0/UDC" "${UDC[k0]}" "${NODE[k0]}" \
            "${NODE[k2]}" "${NODE[k1]}" "${NODE[k0]}" "${NODE[k0g1]}" 2>&1)
    status=$?
    new=$(echo "$out" | sed -n 's/^ok window: .* added back as \(\/dev\/sg[0-9]*\)$/\1/p')
    [ -n "$new" ] && NODE[k0]=$new
    result window-watch $status "$(echo "$out" | grep -E '^(ok|FAIL)' | tail -1)"
  else
    result window-watch 1 "quirno-vm-window was not built (the build has no GUI)"
  fi

  # What the kernel reports that a socket node would not: sense data, residual counts, and a
  # key gone silent ended by the kernel's timeout.
  out=$("$scen" facts "${NODE[k2]}" 2>&1)
  result kernel-reports $? "$(echo "$out" | tail -1)"
  out=$("$scen" stall "${NODE[k1]}" "${PID[k1]}" /tmp/ffs/k1.stall 2>&1)
  result stalled-key $? "$(echo "$out" | tail -1)"

  # A key pulled in the middle of a command, then plugged back.
  out=$("$scen" pull "${NODE[k2]}" "${PID[k2]}" /tmp/ffs/k2.stall "$gadgets/k2/UDC" 2>&1)
  result pull-mid-command $? "$(echo "$out" | tail -1)"
  for _ in $(seq 50); do [ -e "${NODE[k2]}" ] || break; sleep 0.1; done
  if plug k2; then
    out=$("$scen" session "${NODE[k2]}" 2>&1)
    result plugged-back $? "$(echo "$out" | tail -1)"
  else
    result plugged-back 1 "the key did not come back"
  fi
fi

# Every USB face still serves, ends on SIGTERM with status 0, and its sanitizers said nothing.
faces=0 detail=""
for k in "${!PID[@]}"; do
  kill -TERM "${PID[$k]}" 2>/dev/null
  wait "${PID[$k]}" || { faces=1; detail+=" $k exited with $?"; }
  if grep -q "Sanitizer\|runtime error" /tmp/"$k".log; then
    faces=1
    detail+=" $k: $(grep -m1 "Sanitizer\|runtime error" /tmp/"$k".log)"
  fi
done
[ ${#PID[@]} -gt 0 ] && result usb-faces $faces "${detail:-${#PID[@]} served to the end}"

echo "kernel $(uname -r)"
echo "keys ${NODE[k2]:-} ${NODE[k1]:-} ${NODE[k0]:-} ${NODE[k0g1]:-}"
echo "scenarios $passed/$total"
