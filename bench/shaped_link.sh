#!/usr/bin/env bash
# A slow link for the bench: a network namespace reached from this one through vde_switch and
# wirefilter, which delay every packet and limit the rate in both directions.
#
#   shaped_link.sh FOLDER DELAY_MS BYTES_PER_S
#
# Makes the namespace, writes "ready NAMESPACE ADDRESS DIRECT_ADDRESS" (inside it: at the end
# of the slow link, and at the end of a plain veth pair for comparison) or "failed REASON" to
# FOLDER/state, then holds the link until its standard input closes (the bench ends, however
# it ends) and takes everything down again: the vde switch and wirefilter, the processes in
# the namespace, the namespace and the links (tests/support/namespace_link.sh).
set -uo pipefail

folder="$1"
delay_ms="$2"
bytes_per_s="$3"
source "$(cd "$(dirname "$0")" && pwd)/../tests/support/namespace_link.sh" "$folder"
switch_pid=""
filter_pid=""

link_stop() {
  for pid in $filter_pid $switch_pid; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$folder/vde"
}

link_require "bench/run.sh installs vde2 and iproute2" ip vde_switch wirefilter

subnet="$(link_free_subnet 10.231)" || exit 1
tap_a="rplA$$"
tap_b="rplB$$"  # the bench counts the link's bytes on this one
link_make_namespace "rpl-link-$$"

# This end: a hub with tap A here. The far end: wirefilter between the hub and tap B, run in
# the namespace so that B is made there. Both are this script's children, so that it collects
# them; their consoles read a fifo that this script holds open and never writes to (at the end
# of their input they would stop, wirefilter by a crash).
mkdir -p "$folder/vde"
mkfifo "$folder/vde/console"
exec 4<>"$folder/vde/console"
vde_switch --hub --tap "$tap_a" --sock "$folder/vde/switch" <&4 >"$folder/switch.log" 2>&1 &
switch_pid=$!
link_remove_at_end "$tap_a"
for _ in $(seq 50); do [ -S "$folder/vde/switch/ctl" ] && break; sleep 0.1; done
[ -S "$folder/vde/switch/ctl" ] || link_fail "vde_switch did not start: $(cat "$folder/switch.log")"
ip netns exec "$link_namespace" wirefilter -v "$folder/vde/switch:tap://$tap_b" -d "$delay_ms" -b "$bytes_per_s" \
  <&4 >"$folder/wirefilter.log" 2>&1 &
filter_pid=$!
for _ in $(seq 50); do ip -n "$link_namespace" link show "$tap_b" >/dev/null 2>&1 && break; sleep 0.1; done
ip -n "$link_namespace" link show "$tap_b" >/dev/null 2>&1 ||
  link_fail "wirefilter made no tap: $(cat "$folder/wirefilter.log")"
link_address_here "$tap_a" "10.231.$subnet.1"
link_address_there "$tap_b" "10.231.$subnet.2"

# The same namespace without the link: a veth pair, nothing in between.
link_veth "rplV$$" "rplW$$" "10.231.$subnet.5" "10.231.$subnet.6"

link_report "ready $link_namespace 10.231.$subnet.2 10.231.$subnet.6"
link_hold
