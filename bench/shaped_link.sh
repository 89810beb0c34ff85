#!/usr/bin/env bash
# A slow link for the bench: a network namespace reached from this one through vde_switch and
# wirefilter, which delay every packet and limit the rate in both directions.
#
#   shaped_link.sh FOLDER DELAY_MS BYTES_PER_S
#
# Makes the namespace, writes "ready NAMESPACE ADDRESS DIRECT_ADDRESS" (inside it: at the end
# of the slow link, and at the end of a plain veth pair for comparison) or "failed REASON" to
# FOLDER/state, then holds the link until its standard input closes (the
# bench ends, however it ends) and takes everything down again: the processes in the
# namespace, the namespace, the vde switch and its tap.
set -uo pipefail

folder="$1"
delay_ms="$2"
bytes_per_s="$3"
namespace="rpl-link-$$"
switch_pid=""
filter_pid=""
made_namespace=0

report() { printf '%s\n' "$*" >"$folder/state.tmp" && mv "$folder/state.tmp" "$folder/state"; }

cleanup() {
  trap - EXIT INT TERM HUP
  if [ "$made_namespace" = 1 ]; then
    # Whatever runs in the namespace was started for this link (wirefilter, the bench's server).
    for pid in $(ip netns pids "$namespace" 2>/dev/null); do kill "$pid" 2>/dev/null; done
    for _ in $(seq 50); do
      [ -z "$(ip netns pids "$namespace" 2>/dev/null)" ] && break
      sleep 0.1
    done
    for pid in $(ip netns pids "$namespace" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
    ip netns del "$namespace" 2>/dev/null
  fi
  for pid in $filter_pid $switch_pid; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  [ -n "${tap_a:-}" ] && ip link del "$tap_a" 2>/dev/null
  [ -n "${veth_near:-}" ] && ip link del "$veth_near" 2>/dev/null
  rm -rf "$folder/vde"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() { report "failed $*"; exit 1; }

for tool in ip vde_switch wirefilter; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (bench/run.sh installs vde2 and iproute2)"
done

# A /30 of 10.231.0.0/16 that no interface of this machine uses yet.
subnet=""
for n in $(seq $(( $$ % 200 + 1 )) 254) $(seq 1 254); do
  if ! ip -4 -o addr show | grep -q " 10\.231\.$n\."; then subnet="$n"; break; fi
done
[ -n "$subnet" ] || fail "no free subnet in 10.231.0.0/16"
tap_a="rplA$$"
tap_b="rplB$$"
near="10.231.$subnet.1"
far="10.231.$subnet.2"

ip netns add "$namespace" 2>"$folder/netns.log" || fail "cannot make a network namespace: $(cat "$folder/netns.log")"
made_namespace=1
ip -n "$namespace" link set lo up

# This end: a hub with tap A here. The far end: wirefilter between the hub and tap B, run in
# the namespace so that B is made there. Both are this script's children, so that it collects
# them; their consoles read a fifo that this script holds open and never writes to (at the end
# of their input they would stop, wirefilter by a crash).
exec 3<&0
mkdir -p "$folder/vde"
mkfifo "$folder/vde/console"
exec 4<>"$folder/vde/console"
vde_switch --hub --tap "$tap_a" --sock "$folder/vde/switch" <&4 >"$folder/switch.log" 2>&1 &
switch_pid=$!
for _ in $(seq 50); do [ -S "$folder/vde/switch/ctl" ] && break; sleep 0.1; done
[ -S "$folder/vde/switch/ctl" ] || fail "vde_switch did not start: $(cat "$folder/switch.log")"
ip netns exec "$namespace" wirefilter -v "$folder/vde/switch:tap://$tap_b" -d "$delay_ms" -b "$bytes_per_s" \
  <&4 >"$folder/wirefilter.log" 2>&1 &
filter_pid=$!
for _ in $(seq 50); do ip -n "$namespace" link show "$tap_b" >/dev/null 2>&1 && break; sleep 0.1; done
ip -n "$namespace" link show "$tap_b" >/dev/null 2>&1 || fail "wirefilter made no tap: $(cat "$folder/wirefilter.log")"

ip addr add "$near/30" dev "$tap_a" && ip link set "$tap_a" up || fail "cannot set up $tap_a"
ip -n "$namespace" addr add "$far/30" dev "$tap_b" && ip -n "$namespace" link set "$tap_b" up ||
  fail "cannot set up $tap_b"

# The same namespace without the link: a veth pair, nothing in between.
veth_near="rplV$$"
ip link add "$veth_near" type veth peer name "rplW$$" netns "$namespace" || fail "cannot make a veth pair"
ip addr add "10.231.$subnet.5/30" dev "$veth_near" && ip link set "$veth_near" up || fail "cannot set up $veth_near"
ip -n "$namespace" addr add "10.231.$subnet.6/30" dev "rplW$$" && ip -n "$namespace" link set "rplW$$" up ||
  fail "cannot set up rplW$$"

report "ready $namespace $far 10.231.$subnet.6"
cat <&3 >/dev/null &
wait $!
