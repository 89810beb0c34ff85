#!/usr/bin/env bash
# The fake MySQL server on an address of its own: a network namespace joined to this one by a
# veth pair, the fake server listening inside it.
#
#   fake_server_link.sh FOLDER FAKE-SERVER-OPTIONS...
#
# Picks a /30 of 10.213.0.0/16 that no interface of this machine uses, makes the namespace and
# the pair, starts fake_mysql_server.py in the namespace on its end of the pair with the options
# given (and --address), writes "ready ADDRESS" or "failed REASON" to FOLDER/state, then holds
# everything until its standard input closes (the test ends, however it ends) and takes it all
# down again: the fake server (which first lets its clients finish), the namespace, the pair.
set -uo pipefail

folder="$1"
shift
here="$(cd "$(dirname "$0")" && pwd)"
namespace="rpl-fake-$$"
near_link="rfk${$}a"
far_link="rfk${$}b"
fake_pid=""
made_namespace=0

report() { printf '%s\n' "$*" >"$folder/state.tmp" && mv "$folder/state.tmp" "$folder/state"; }

cleanup() {
  trap - EXIT INT TERM HUP
  if [ -n "$fake_pid" ]; then
    exec 5>&-  # the fake server ends at the end of its input
    for _ in $(seq 100); do kill -0 "$fake_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$fake_pid" 2>/dev/null
    wait "$fake_pid" 2>/dev/null
  fi
  if [ "$made_namespace" = 1 ]; then
    for pid in $(ip netns pids "$namespace" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
    ip netns del "$namespace" 2>/dev/null
  fi
  ip link del "$near_link" 2>/dev/null
  rm -f "$folder/fake.in"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() { report "failed $*"; exit 1; }

for tool in ip python3 openssl; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

subnet=""
for n in $(seq $(( $$ % 250 + 1 )) 254) $(seq 1 254); do
  if ! ip -4 -o addr show | grep -q " 10\.213\.$n\."; then subnet="$n"; break; fi
done
[ -n "$subnet" ] || fail "no free subnet in 10.213.0.0/16"
near="10.213.$subnet.1"
far="10.213.$subnet.2"

ip netns add "$namespace" 2>"$folder/link.log" || fail "cannot make a network namespace: $(cat "$folder/link.log")"
made_namespace=1
ip link add "$near_link" type veth peer name "$far_link" 2>>"$folder/link.log" &&
  ip link set "$far_link" netns "$namespace" 2>>"$folder/link.log" &&
  ip addr add "$near/30" dev "$near_link" 2>>"$folder/link.log" &&
  ip link set "$near_link" up 2>>"$folder/link.log" &&
  ip -n "$namespace" addr add "$far/30" dev "$far_link" 2>>"$folder/link.log" &&
  ip -n "$namespace" link set "$far_link" up 2>>"$folder/link.log" &&
  ip -n "$namespace" link set lo up 2>>"$folder/link.log" ||
  fail "cannot make the veth pair: $(cat "$folder/link.log")"

# The fake server reads a fifo this script holds open: closing it ends the server.
exec 3<&0
mkfifo "$folder/fake.in"
ip netns exec "$namespace" python3 "$here/fake_mysql_server.py" --address "$far" "$@" \
  <"$folder/fake.in" >"$folder/fake.out" 2>&1 &
fake_pid=$!
exec 5>"$folder/fake.in"
for _ in $(seq 100); do
  grep -q '^ready$' "$folder/fake.out" 2>/dev/null && break
  kill -0 "$fake_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q '^ready$' "$folder/fake.out" || fail "the fake server did not start: $(tail -n 20 "$folder/fake.out")"
report "ready $far"
cat <&3 >/dev/null
