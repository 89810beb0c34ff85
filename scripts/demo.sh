#!/usr/bin/env bash
# Replicador at work in one command: builds the program, starts two private MariaDB servers
# (origin and destination) in .demo/, installs the change log and its triggers on the origin,
# starts the program and keeps changing the origin while both row counts are shown side by side.
# Without a desktop session it runs the service replicadord instead of the window and prints
# the service's log lines beside the row counts.
# Usage: scripts/demo.sh        Ctrl+C stops the program and both servers.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
demo="$repo/.demo"
build="$repo/build-demo"
database=beleza
user=replicador
password=replicador-demo

# A window and a tray icon need a desktop session; without one the service does the work.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  program=replicadord
  echo "No desktop found (neither DISPLAY nor WAYLAND_DISPLAY is set): the demo runs the service replicadord."
else
  program=replicador
fi

"$repo/scripts/install-deps.sh" run

# The program reads its settings from a path compiled into it, so the demo has its own build;
# the state file of those settings lies in .demo too, never in an installed service's folder.
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DREPLICADOR_SETTINGS_FILE="$demo/Replica.ini" -DREPLICADOR_STATE_FILE="$demo/replicadord.state" \
  -DREPLICADOR_BUILD_TESTS=OFF
cmake --build "$build" -j"$(nproc)" --target "$program"

mariadbd="$(command -v mariadbd || echo /usr/sbin/mariadbd)"
as_root=()
[ "$(id -u)" -ne 0 ] || as_root=(--user=root)  # mariadbd refuses to run as root without it

# Processes of an earlier demo that was killed without its clean-up: each pid file is trusted
# only when its process really is the one the demo started (its command line names our files).
stop_stale() {  # stop_stale PID_FILE TEXT_OF_ITS_COMMAND_LINE
  local pid_file=$1 mark=$2 pid
  [ -f "$pid_file" ] || return 0
  pid="$(cat "$pid_file")"
  if [ -n "$pid" ] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$mark"; then
    echo "Stopping process $pid left by an earlier demo"
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 60); do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$pid_file"
}
stop_stale "$demo/replicador.pid" "$build/replicador"  # the window's or the service's
stop_stale "$demo/origin/mariadb.pid" "--datadir=$demo/origin/data"
stop_stale "$demo/destination/mariadb.pid" "--datadir=$demo/destination/data"
# Sockets live outside the repository: their paths must stay under about 100 characters.
old_run_dir="$(cat "$demo/run-dir" 2>/dev/null || true)"
case $old_run_dir in /tmp/replicador-demo.??????) rm -rf "$old_run_dir" ;; esac
rm -rf "$demo"
mkdir -p "$demo"
run_dir="$(mktemp -d /tmp/replicador-demo.XXXXXX)"
echo "$run_dir" >"$demo/run-dir"

app_pid=
origin_pid=
destination_pid=

stop_process() {
  local pid=$1 seconds=$2
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 $((seconds * 2))); do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  trap - EXIT INT TERM
  echo
  echo "Stopping Replicador and both servers..."
  stop_process "$app_pid" 10
  stop_process "$origin_pid" 60
  stop_process "$destination_pid" 60
  rm -rf "$run_dir"
  rm -f "$demo/replicador.pid"
  echo "Stopped. Data, logs and settings stay in $demo until the next demo starts."
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A port nothing on the loopback answers on; never 3306, where a system server may listen.
free_port() {
  local port
  for _ in $(seq 1 500); do
    port=$((20000 + RANDOM % 30000))
    [ "$port" != "${taken_port:-}" ] || continue
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  echo "demo.sh: found no free port" >&2
  return 1
}

sql() {  # sql PORT [mariadb options...]: as root over TCP, statements on standard input or -e
  local port=$1
  shift
  mariadb --no-defaults --protocol=TCP --host=127.0.0.1 --port="$port" --user=root \
    --default-character-set=utf8mb4 --skip-ssl --connect-timeout=5 -N -B "$@"
}

openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=127.0.0.1 \
  -keyout "$demo/key.pem" -out "$demo/cert.pem" >"$demo/openssl.log" 2>&1

start_server() {  # start_server NAME PORT: installs and launches; sets NAME_pid
  local name=$1 port=$2 dir="$demo/$1"
  mkdir -p "$dir/tmp"
  if ! mariadb-install-db --no-defaults --auth-root-authentication-method=normal --skip-test-db \
      --skip-name-resolve --datadir="$dir/data" --tmpdir="$dir/tmp" "${as_root[@]}" >"$dir/install.log" 2>&1; then
    echo "demo.sh: mariadb-install-db failed for the $name server; end of $dir/install.log:" >&2
    tail -n 20 "$dir/install.log" >&2
    exit 1
  fi
  "$mariadbd" --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --socket="$run_dir/$name.sock" \
    --port="$port" --bind-address=127.0.0.1 --pid-file="$dir/mariadb.pid" --log-error="$dir/error.log" \
    --skip-name-resolve --skip-log-bin --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --ssl-cert="$demo/cert.pem" --ssl-key="$demo/key.pem" "${as_root[@]}" >"$dir/mariadbd.out" 2>&1 &
  printf -v "${name}_pid" %s "$!"
}

await_server() {  # await_server NAME PORT PID
  local name=$1 port=$2 pid=$3
  for _ in $(seq 1 120); do
    sql "$port" -e 'SELECT 1' >/dev/null 2>&1 && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
  done
  echo "demo.sh: the $name server did not start; end of $demo/$name/error.log:" >&2
  tail -n 20 "$demo/$name/error.log" >&2
  exit 1
}

origin_port="$(free_port)"
taken_port=$origin_port
destination_port="$(free_port)"
echo "Starting the origin server on 127.0.0.1:$origin_port and the destination on 127.0.0.1:$destination_port"
start_server origin "$origin_port"
start_server destination "$destination_port"
await_server origin "$origin_port" "$origin_pid"
await_server destination "$destination_port" "$destination_pid"

produto="CREATE TABLE produto (codigo INT AUTO_INCREMENT PRIMARY KEY, nome VARCHAR(100),
  preco DECIMAL(10,2), atualizado DATETIME) CHARACTER SET utf8mb4;"
for port in "$origin_port" "$destination_port"; do
  sql "$port" <<SQL
CREATE DATABASE $database CHARACTER SET utf8mb4;
CREATE USER '$user'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL ON $database.* TO '$user'@'127.0.0.1';
USE $database;
$produto
SQL
done
{
  cat "$repo/contrib/replicacaodb.sql" "$repo/contrib/replication_triggers.sql"
  echo "CALL replicador_create_triggers('$database', 'produto');"
  # Logged like any later change: the first cycle carries them over.
  echo "INSERT INTO produto (nome, preco, atualizado) VALUES ('Shampoo', 18.90, NOW()),"
  echo "  ('Condicionador', 21.50, NOW()), ('Creme de pentear', 32.00, NOW());"
} | sql "$origin_port" "$database"

# The program's settings, for its owner only; passwords in clear text are read as they are.
(umask 077 && cat >"$demo/Replica.ini") <<INI
[Origem]
Endereco=127.0.0.1
Porta=$origin_port
Banco=$database
Usuario=$user
Senha=$password
[Destino]
Endereco=127.0.0.1
Porta=$destination_port
Banco=$database
Usuario=$user
Senha=$password
[Tempo]
Tempo=15
INI

if [ "$program" = replicadord ]; then
  "$build/replicadord" --settings "$demo/Replica.ini" >"$demo/replicador.log" 2>&1 &
  how="the service replicadord; its log lines are shown below, marked |"
else
  "$build/replicador" >"$demo/replicador.log" 2>&1 &
  how="it starts in the tray; its window shows the status and messages"
fi
app_pid=$!
echo "$app_pid" >"$demo/replicador.pid"

cat <<TEXT

Replicador is running ($how).
  settings:  $demo/Replica.ini   (checks the change log every 15 s, 1 s per change)
  origin:    mariadb --no-defaults -h127.0.0.1 -P$origin_port -u$user -p$password $database
  program output: $demo/replicador.log
Every few seconds this script changes the origin table produto; the destination follows.
Press Ctrl+C to stop.

TEXT

shown_lines=0
show_service_log() {  # the service's lines written since the last call
  [ "$program" = replicadord ] || return 0
  local lines
  lines=$(wc -l <"$demo/replicador.log")
  if [ "$lines" -gt "$shown_lines" ]; then
    sed -n "$((shown_lines + 1)),${lines}p" "$demo/replicador.log" | sed 's/^/  | /'
    shown_lines=$lines
  fi
}

row_count() {  # row_count PORT TABLE
  sql "$1" "$database" -e "SELECT COUNT(*) FROM $2" 2>/dev/null || echo '?'
}
checksum() {  # checksum PORT: never the same on both sides when a server does not answer
  sql "$1" "$database" -e "CHECKSUM TABLE produto" 2>/dev/null | cut -f2 || echo "unknown on $1"
}

printf '%-8s  %-26s  %6s  %11s  %7s  %s\n' time "change in the origin" origin destination pending "in step"
step=0
while true; do
  if ! kill -0 "$app_pid" 2>/dev/null; then
    wait "$app_pid" && status=0 || status=$?
    app_pid=
    echo "Replicador has ended (exit status $status); its output is in $demo/replicador.log."
    exit "$status"
  fi
  case $((step % 5)) in
    0) change="inserted 2 rows"
       sql "$origin_port" "$database" -e "INSERT INTO produto (nome, preco, atualizado) VALUES
         (CONCAT('Produto ', $step), ROUND(RAND() * 100, 2), NOW()),
         (CONCAT('Produto ', $step + 1), ROUND(RAND() * 100, 2), NOW())" ;;
    1) change="updated 1 price"
       sql "$origin_port" "$database" -e "UPDATE produto SET preco = preco + 1, atualizado = NOW()
         ORDER BY RAND() LIMIT 1" ;;
    2) change="deleted the oldest row"
       sql "$origin_port" "$database" -e "DELETE FROM produto ORDER BY codigo LIMIT 1" ;;
    3) change="inserted 1 row"
       sql "$origin_port" "$database" -e "INSERT INTO produto (nome, preco, atualizado)
         VALUES (CONCAT('Produto ', $step), ROUND(RAND() * 100, 2), NOW())" ;;
    4) change="renumbered the newest row"
       sql "$origin_port" "$database" -e "UPDATE produto SET codigo = codigo + 1000
         ORDER BY codigo DESC LIMIT 1" ;;
  esac
  step=$((step + 1))
  for _ in 1 2 3; do
    origin_rows="$(row_count "$origin_port" produto)"
    destination_rows="$(row_count "$destination_port" produto)"
    pending="$(row_count "$origin_port" replicacaodb)"
    if [ "$(checksum "$origin_port")" = "$(checksum "$destination_port")" ]; then same=yes; else same=no; fi
    printf '%-8s  %-26s  %6s  %11s  %7s  %s\n' "$(date +%T)" "$change" "$origin_rows" "$destination_rows" \
      "$pending" "$same"
    change=
    show_service_log
    sleep 4
  done
done
