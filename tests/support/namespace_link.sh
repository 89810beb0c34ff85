# A network namespace of the caller's own, joined to this one, for a script that sources this
# file with its folder as its first argument: the bench's slow link (bench/shaped_link.sh) and
# the fake MySQL server's address (tests/fake_server/fake_server_link.sh).
#
# The caller makes its namespace and links with the functions below, writes
# "ready ..." with link_report, then calls link_hold: it holds everything until its standard
# input closes (its program ends, however it ends) and takes it all down again, also when it
# fails or is killed: first the caller's own link_stop (a function it may define), then every
# process left in the namespace, the namespace, and the links it made here.
#
# Only addresses of 10.0.0.0/8 that no interface of this machine uses are taken, and only the
# namespace and links made here are removed.

link_folder="$1"
link_namespace=""
link_made_links=()

# Its own standard input, kept for link_hold: the caller's programs read others.
exec 3<&0

# One line to FOLDER/state, whole or not at all.
link_report() { printf '%s\n' "$*" >"$link_folder/state.tmp" && mv "$link_folder/state.tmp" "$link_folder/state"; }

link_fail() {
  link_report "failed $*"
  exit 1
}

link_teardown() {
  trap - EXIT INT TERM HUP
  if declare -F link_stop >/dev/null; then link_stop; fi
  if [ -n "$link_namespace" ]; then
    # Whatever still runs in the namespace was started for this link.
    for pid in $(ip netns pids "$link_namespace" 2>/dev/null); do kill "$pid" 2>/dev/null; done
    for _ in $(seq 50); do
      [ -z "$(ip netns pids "$link_namespace" 2>/dev/null)" ] && break
      sleep 0.1
    done
    for pid in $(ip netns pids "$link_namespace" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
    ip netns del "$link_namespace" 2>/dev/null
  fi
  for name in "${link_made_links[@]}"; do ip link del "$name" 2>/dev/null; done
}
trap link_teardown EXIT
trap 'exit 1' INT TERM HUP

# Fails, naming the first of the tools that is not installed. HINT: how to install them.
link_require() {
  local hint="$1"
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || link_fail "$tool is not installed${hint:+ ($hint)}"
  done
}

# N such that PREFIX.N.0/24 (PREFIX: two numbers, e.g. 10.231) has no address of this machine.
link_free_subnet() {
  local prefix="$1" n
  local escaped="${prefix//./\\.}"
  for n in $(seq $(($$ % 250 + 1)) 254) $(seq 1 254); do
    if ! ip -4 -o addr show | grep -q " $escaped\.$n\."; then
      echo "$n"
      return 0
    fi
  done
  link_fail "no free subnet in $prefix.0.0/16"
}

# The namespace NAME with its loopback up.
link_make_namespace() {
  ip netns add "$1" 2>"$link_folder/netns.log" || link_fail "cannot make a network namespace: $(cat "$link_folder/netns.log")"
  link_namespace="$1"
  ip -n "$link_namespace" link set lo up
}

# Interface NAME (made here, removed at the end) up with ADDRESS/30.
link_address_here() {
  ip addr add "$2/30" dev "$1" 2>>"$link_folder/link.log" && ip link set "$1" up 2>>"$link_folder/link.log" ||
    link_fail "cannot set up $1: $(cat "$link_folder/link.log")"
}

# Interface NAME inside the namespace up with ADDRESS/30.
link_address_there() {
  ip -n "$link_namespace" addr add "$2/30" dev "$1" 2>>"$link_folder/link.log" &&
    ip -n "$link_namespace" link set "$1" up 2>>"$link_folder/link.log" ||
    link_fail "cannot set up $1: $(cat "$link_folder/link.log")"
}

# A veth pair: NEAR here with NEAR_ADDRESS, FAR in the namespace with FAR_ADDRESS (both /30).
link_veth() {
  ip link add "$1" type veth peer name "$2" netns "$link_namespace" 2>>"$link_folder/link.log" ||
    link_fail "cannot make the veth pair $1: $(cat "$link_folder/link.log")"
  link_made_links+=("$1")
  link_address_here "$1" "$3"
  link_address_there "$2" "$4"
}

# Marks interface NAME, made here by another program, for removal at the end.
link_remove_at_end() { link_made_links+=("$1"); }

# Until the caller's standard input closes; a signal ends the wait at once.
link_hold() {
  cat <&3 >/dev/null &
  wait $!
}
