#!/usr/bin/env bash
# Installs the package built by packaging/build-deb.sh and checks the installed program:
# its files, the group, user and settings folder made by postinst, the service's unit
# (verified by systemd-analyze where there is one, never enabled), and the program's
# icon in a system tray under Xvfb. Ends the processes it started; leaves the package installed
# (apt-get remove replicador takes it away again).
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "install test: FAILED: $*" >&2; exit 1; }

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

shopt -s nullglob
debs=(build-deb/replicador_*.deb)
shopt -u nullglob
[ ${#debs[@]} -eq 1 ] || fail "expected one package build-deb/replicador_*.deb; run packaging/build-deb.sh"

missing=()
for package in xvfb trayer xdotool; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  "${sudo[@]}" apt-get update
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "./${debs[0]}"

# What the package put in place.
dpkg-query -W -f='${Status}' replicador | grep -q 'install ok installed' || fail "replicador is not installed"
for file in /usr/bin/replicador /usr/share/applications/replicador.desktop /etc/xdg/autostart/replicador.desktop \
            /usr/share/icons/hicolor/scalable/apps/replicador.svg /usr/share/icons/hicolor/48x48/apps/replicador.png \
            /usr/share/icons/hicolor/256x256/apps/replicador.png /usr/share/doc/replicador/copyright \
            /usr/bin/replicadord /usr/lib/systemd/system/replicadord.service /usr/share/man/man8/replicadord.8.gz; do
  [ -f "$file" ] || fail "$file is missing"
done
getent group replicador >/dev/null || fail "the group replicador is missing"
# The service's user: a system user in the group replicador, home /var/lib/replicador.
IFS=: read -r _ _ uid gid _ home _ < <(getent passwd replicador) || fail "the user replicador is missing"
[ "$home" = /var/lib/replicador ] || fail "the home of replicador is $home"
[ "$gid" = "$(getent group replicador | cut -d: -f3)" ] || fail "replicador is not in the group replicador"
[ "$uid" -lt 1000 ] || fail "replicador is not a system user (uid $uid)"
[ ! -e /etc/systemd/system/multi-user.target.wants/replicadord.service ] || fail "the package enabled the service"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify /usr/lib/systemd/system/replicadord.service || fail "systemd-analyze verify rejects the unit"
fi
/usr/bin/replicadord --help >/dev/null || fail "replicadord --help failed"
settings_dir=$(sed -n "s/^settings_dir='\(.*\)'$/\1/p" /var/lib/dpkg/info/replicador.postinst)
if [ -n "$settings_dir" ]; then
  [ "$(stat -c '%U:%G %a' "$settings_dir")" = "root:replicador 2775" ] ||
    fail "$settings_dir is $(stat -c '%U:%G %a' "$settings_dir"), not root:replicador 2775"
fi

# The installed program in a desktop session with a tray.
work=$(mktemp -d)
pids=()
finish() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap finish EXIT

# Polls a condition, giving up after about 30 seconds.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 150); do
    "$@" && return 0
    sleep 0.2
  done
  fail "$what"
}

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for "Xvfb did not start" test -s "$work/display"
export DISPLAY=":$(head -n1 "$work/display")"

trayer --edge top --align right --widthtype request --height 32 --SetDockType true --transparent false \
  >"$work/trayer.log" 2>&1 &
pids+=($!)
tray_up() { xdotool search --class trayer >/dev/null; }
wait_for "trayer did not start" tray_up

# A home of its own, so the test leaves nothing in the user's.
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" /usr/bin/replicador >"$work/replicador.log" 2>&1 &
replicador=$!
pids+=($replicador)

tray_icon() {
  kill -0 "$replicador" 2>/dev/null || fail "replicador ended: $(cat "$work/replicador.log")"
  local id WIDTH HEIGHT
  for id in $(xdotool search --onlyvisible --class replicador); do
    eval "$(xdotool getwindowgeometry --shell "$id" | grep -E '^(WIDTH|HEIGHT)=[0-9]+$')"
    if [ "${WIDTH:-0}" -gt 0 ] && [ "$WIDTH" -le 64 ] && [ "${HEIGHT:-0}" -gt 0 ] && [ "$HEIGHT" -le 64 ]; then
      echo "tray icon: window $id, ${WIDTH}x${HEIGHT}"
      return 0
    fi
  done
  return 1
}
wait_for "no tray icon of replicador appeared" tray_icon

kill "$replicador"
wait "$replicador" 2>/dev/null || true
echo "install test: passed"
