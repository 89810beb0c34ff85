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
# down again: the fake server (which first lets its clients finish), the namespace, the pair
# (tests/support/namespace_link.sh).
set -uo pipefail

folder="$1"
shift
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../support/namespace_link.sh" "$folder"
fake_pid=""

link_stop() {
  if [ -n "$fake_pid" ]; then
    exec 5>&-  # the fake server ends at the end of its input
    for _ in $(seq 100); do kill -0 "$fake_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$fake_pid" 2>/dev/null
    wait "$fake_pid" 2>/dev/null
  fi
  rm -f "$folder/fake.in"
}

link_require "" ip python3 openssl

subnet="$(link_free_subnet 10.213)" || exit 1
far="10.213.$subnet.2"
link_make_namespace "rpl-fake-$$"
link_veth "rfk${$}a" "rfk${$}b" "10.213.$subnet.1" "$far"

# The fake server reads a fifo this script holds open: closing it ends the server.
mkfifo "$folder/fake.in"
ip netns exec "$link_namespace" python3 "$here/fake_mysql_server.py" --address "$far" "$@" \
  <"$folder/fake.in" >"$folder/fake.out" 2>&1 &
fake_pid=$!
exec 5>"$folder/fake.in"
for _ in $(seq 100); do
  grep -q '^ready$' "$folder/fake.out" 2>/dev/null && break
  kill -0 "$fake_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q '^ready$' "$folder/fake.out" || link_fail "the fake server did not start: $(tail -n 20 "$folder/fake.out")"
link_report "ready $far"
link_hold
