#!/usr/bin/env bash
# Takes the main window's pictures at work: two private MariaDB servers (origin and
# destination) on loopback ports, the change log, its triggers and the two accounts of
# contrib/ installed, the program started in a tray under Xvfb. Once it has carried the
# origin's changes, its window is shown from the tray menu ("Maximizar") and pictured
# replicating (panel closed), then stopped with the configuration panel open; the window
# must keep its size between them.
#   docs/screenshots.sh [dpi] [folder]      dpi 96 (default) or 144; folder docs/ by default
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
cd "$repo"
dpi="${1:-96}"
out="$(realpath "${2:-docs}")"
build="$repo/build-screenshots"
scale=$((dpi * 100 / 96)) # percent
database=beleza

"$repo/scripts/install-deps.sh" test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DREPLICADOR_BUILD_TESTS=OFF \
  -DREPLICADOR_SETTINGS_FILE="$build/Replica.ini" -UREPLICADOR_MYSQL_LIBRARY >/dev/null
cmake --build "$build" -j4 --target replicador >/dev/null

work="$(mktemp -d /tmp/replicador-screenshots.XXXXXX)"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "screenshots.sh: $*" >&2
  [ ! -s "$work/program.log" ] || { echo "the program said:" && cat "$work/program.log"; } >&2
  exit 1
}
# Polls a command until it succeeds, for at most $1 seconds.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  for _ in $(seq $((seconds * 5))); do
    "$@" && return 0
    sleep 0.2
  done
  fail "$what"
}

# Two private servers on two loopback addresses, each on port 3307 when it is free (never
# 3306, where a system server may listen), else on a free one -----------------------------
origin_host=127.0.0.1
destination_host=127.0.0.2
free_port() { # free_port HOST
  local port=3307
  for _ in $(seq 500); do
    if ! (exec 3<>"/dev/tcp/$1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
    port=$((20000 + RANDOM % 30000))
  done
  fail "no free port on $1"
}
sql() { # sql HOST:PORT [mariadb options...]: as root over TCP
  local host=${1%:*} port=${1##*:}
  shift
  mariadb --no-defaults --protocol=TCP --host="$host" --port="$port" --user=root --skip-ssl \
    --default-character-set=utf8mb4 --connect-timeout=5 -N -B "$@"
}
as_root=()
[ "$(id -u)" -ne 0 ] || as_root=(--user=root) # mariadbd refuses to run as root without it
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" >"$work/openssl.log" 2>&1
start_server() { # start_server NAME HOST PORT
  local name=$1 host=$2 port=$3 dir="$work/$1"
  mkdir -p "$dir/tmp"
  mariadb-install-db --no-defaults --auth-root-authentication-method=normal --skip-test-db --skip-name-resolve \
    --datadir="$dir/data" --tmpdir="$dir/tmp" "${as_root[@]}" >"$dir/install.log" 2>&1 ||
    fail "mariadb-install-db for the $name server: $(tail -n 5 "$dir/install.log")"
  "$(command -v mariadbd || echo /usr/sbin/mariadbd)" --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" \
    --socket="$dir/mariadb.sock" --port="$port" --bind-address="$host" --skip-name-resolve --skip-log-bin \
    --log-error="$dir/error.log" --pid-file="$dir/mariadb.pid" --character-set-server=utf8mb4 \
    --ssl-cert="$work/cert.pem" --ssl-key="$work/key.pem" "${as_root[@]}" >"$dir/mariadbd.out" 2>&1 &
  pids+=($!)
}
origin_port=$(free_port $origin_host)
destination_port=$(free_port $destination_host)
origin=$origin_host:$origin_port
destination=$destination_host:$destination_port
start_server origin $origin_host "$origin_port"
start_server destination $destination_host "$destination_port"
wait_for 60 "the origin server did not start" sql "$origin" -e 'SELECT 1' >/dev/null 2>&1
wait_for 60 "the destination server did not start" sql "$destination" -e 'SELECT 1' >/dev/null 2>&1

# As the README sets a pair up: the table on both sides, the change log and its triggers
# on the origin, each side's account from contrib/ ---------------------------------------
for server in "$origin" "$destination"; do
  sql "$server" -e "CREATE DATABASE $database CHARACTER SET utf8mb4;
    CREATE TABLE $database.produto (codigo INT AUTO_INCREMENT PRIMARY KEY, nome VARCHAR(100),
      preco DECIMAL(10,2), atualizado DATETIME) CHARACTER SET utf8mb4"
done
origin_password=senha-origem-$RANDOM
destination_password=senha-destino-$RANDOM
cat contrib/replicacaodb.sql contrib/replication_triggers.sql | sql "$origin" "$database"
sql "$origin" "$database" -e "CALL replicador_create_triggers('$database', 'produto')"
sed "s/TROQUE-ESTA-SENHA/$origin_password/" contrib/origin_account.sql | sql "$origin"
sed "s/TROQUE-ESTA-SENHA/$destination_password/" contrib/destination_account.sql | sql "$destination"

# Clear-text passwords are read as they are; the panel shows them as dots.
cat >"$build/Replica.ini" <<EOF
[Origem]
Endereco=$origin_host
Porta=$origin_port
Banco=$database
Usuario=replicador_origem
Senha=$origin_password
[Destino]
Endereco=$destination_host
Porta=$destination_port
Banco=$database
Usuario=replicador_destino
Senha=$destination_password
[Tempo]
Tempo=15
Pausa=100
EOF

# What a shop's day leaves in the change log: the triggers log every change.
sql "$origin" "$database" -e "
  INSERT INTO produto (nome, preco, atualizado) VALUES
    ('Shampoo', 18.90, NOW()), ('Condicionador', 21.50, NOW()), ('Creme de pentear', 32.00, NOW()),
    ('Máscara capilar', 45.00, NOW()), ('Óleo de argan', 39.90, NOW()), ('Esmalte', 7.50, NOW()),
    ('Removedor', 9.90, NOW()), ('Lixa de unha', 2.50, NOW()), ('Tintura', 29.90, NOW());
  UPDATE produto SET preco = preco + 1, atualizado = NOW() WHERE codigo IN (1, 4);
  DELETE FROM produto WHERE codigo = 8;"

# A desktop with a tray ------------------------------------------------------------------
display=""
for number in $(seq 120 199); do
  if [ ! -e "/tmp/.X11-unix/X$number" ] && [ ! -e "/tmp/.X$number-lock" ]; then
    display=":$number"
    break
  fi
done
[ -n "$display" ] || fail "no free X display"
Xvfb "$display" -screen 0 1600x1000x24 -dpi "$dpi" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY="$display"
wait_for 20 "Xvfb did not start" xdpyinfo >/dev/null 2>&1
# What a desktop set to this dpi tells its programs (-noreset keeps it when xprop leaves).
xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$dpi"
trayer --edge top --align right --widthtype request --height 32 --SetDockType true --transparent false \
  >"$work/trayer.log" 2>&1 &
pids+=($!)
wait_for 20 "trayer did not start" xdotool search --class trayer >/dev/null 2>&1

home="$work/home"
mkdir -p "$home"
HOME="$home" XDG_DATA_HOME="$home/data" LANG=pt_BR.UTF-8 "$build/replicador" >"$work/program.log" 2>&1 &
pids+=($!)

# The program's windows: "ID WIDTH HEIGHT" of each one mapped.
program_windows() {
  local id
  for id in $(xdotool search --onlyvisible --class replicador 2>/dev/null); do
    xwininfo -id "$id" | awk -v id="$id" '/Width:/ {w=$2} /Height:/ {h=$2} END {print id, w, h}'
  done
}
tray_icon() { program_windows | awk '$2 <= 64 && $3 <= 64 {print $1; exit}'; }
tray_docked() { [ -n "$(tray_icon)" ]; }
wait_for 20 "the tray icon did not dock" tray_docked

# Carried: the change log empty and both tables alike.
in_step() {
  [ "$(sql "$origin" "$database" -e 'SELECT COUNT(*) FROM replicacaodb')" = 0 ] &&
    [ "$(sql "$origin" "$database" -e 'CHECKSUM TABLE produto' | cut -f2)" = \
      "$(sql "$destination" "$database" -e 'CHECKSUM TABLE produto' | cut -f2)" ]
}
wait_for 90 "the changes did not reach the destination" in_step

# "Maximizar", the tray menu's first item.
icon="$(tray_icon)"
eval "$(xdotool getwindowgeometry --shell "$icon")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
menu_shown() { program_windows | awk '($2 > 64 || $3 > 64) && $2 < 400 && $3 < 400 {found=1} END {exit !found}'; }
wait_for 10 "the tray menu did not open" menu_shown
xdotool key Down Return
window=""
main_window() {
  window="$(xdotool search --onlyvisible --name '^Replicador Brisel$' 2>/dev/null | head -1 || true)"
  [ -n "$window" ]
}
wait_for 10 "the window did not show from the tray menu" main_window
xdotool mousemove 0 999 # the pointer out of the picture
sleep 0.5

size() { xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
# Clicks a run button by its place in the button row, laid out at 96 dpi.
click() {
  xdotool mousemove --window "$window" $(($1 * scale / 100)) $((21 * scale / 100)) click 1
  sleep 0.5
}

running="$(size)"
import -window "$window" "$out/window-${dpi}dpi-panel-closed.png"
click 123 # Parar
click 214 # Configurar
xdotool mousemove 0 999
sleep 0.3
configuring="$(size)"
import -window "$window" "$out/window-${dpi}dpi-panel-open.png"
echo "window ${running} replicating, ${configuring} with the panel open;" \
  "origin $origin, destination $destination"
[ "$running" = "$configuring" ] || fail "the window changed its size"
