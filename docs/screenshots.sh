#!/usr/bin/env bash
# Takes the main window's pictures under Xvfb: panel closed (stopped) and panel open
# (configuring), and checks that the window keeps its size between them.
#   docs/screenshots.sh [dpi] [folder]      dpi 96 (default) or 144; folder docs/ by default
# The program is built with a settings file of its own and no client library, so it
# reaches no server; its two connection errors stand in the log.
set -euo pipefail
cd "$(dirname "$0")/.."
dpi="${1:-96}"
out="$(realpath "${2:-docs}")"
build="$PWD/build-screenshots"
scale=$(( dpi * 100 / 96 ))   # percent

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREPLICADOR_BUILD_TESTS=OFF \
  -DREPLICADOR_SETTINGS_FILE="$build/Replica.ini" \
  -DREPLICADOR_MYSQL_LIBRARY=/nonexistent/replicador-screenshots/libmariadb.so.3 >/dev/null
cmake --build "$build" -j4 --target replicador >/dev/null
# A clear-text Senha is taken as the password itself.
cat >"$build/Replica.ini" <<'EOF'
[Origem]
Endereco=192.168.100.200
Porta=3306
Banco=beleza
Usuario=replicador
Senha=segredo123
[Destino]
Endereco=10.0.0.5
Porta=3307
Banco=central
Usuario=root
Senha=outra
[Tempo]
Tempo=20
EOF

display=""
for number in $(seq 120 199); do
  if [ ! -e "/tmp/.X11-unix/X$number" ] && [ ! -e "/tmp/.X$number-lock" ]; then display=":$number"; break; fi
done
[ -n "$display" ] || { echo "no free X display" >&2; exit 1; }
home="$(mktemp -d)"
Xvfb "$display" -screen 0 1600x1000x24 -dpi "$dpi" -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
program=""
cleanup() {
  [ -z "$program" ] || kill "$program" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
export DISPLAY="$display"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
# What a desktop set to this dpi tells its programs (-noreset keeps it when xprop leaves).
xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$dpi"

# Without a tray the window shows itself after a few seconds.
HOME="$home" XDG_DATA_HOME="$home" LANG=C.UTF-8 "$build/replicador" >"$home/program.log" 2>&1 &
program=$!
window=""
for _ in $(seq 200); do
  window="$(xdotool search --onlyvisible --name '^Replicador Brisel$' 2>/dev/null | head -1 || true)"
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "the window did not show" >&2; cat "$home/program.log" >&2; exit 1; }

size() { xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
# Clicks a run button by its place in the button row, laid out at 96 dpi.
click() { xdotool mousemove --window "$window" $(( $1 * scale / 100 )) $(( 21 * scale / 100 )) click 1; sleep 0.5; }

click 123   # Parar
closed="$(size)"
import -window "$window" "$out/window-${dpi}dpi-panel-closed.png"
click 214   # Configurar
opened="$(size)"
import -window "$window" "$out/window-${dpi}dpi-panel-open.png"
echo "window ${closed} with the panel closed, ${opened} with it open"
[ "$closed" = "$opened" ] || { echo "the window changed its size" >&2; exit 1; }
