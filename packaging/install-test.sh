#!/usr/bin/env bash
# Installs the two packages and walks the README's service steps (the block between its
# "service-steps" marks, line by line as written) against two private MariaDB servers,
# then checks that a change made on the origin reaches the destination. Only what stands
# for the reader is put in: the servers' addresses for ORIGIN and DESTINATION, what a
# person types into the editor and at the password prompts, and, where systemd does not
# run, "systemctl enable --now" as systemd would do it (the units checked by
# systemd-analyze verify, the enable links made, the unit's ExecStart run as its User).
# Then the desktop program's tray icon under Xvfb, and a purge of both packages: what it
# takes and what it keeps. Leaves the machine as it found it.
# Usage: packaging/install-test.sh [FOLDER_WITH_BOTH_DEBS]   (default build-deb/; as root)
# Exits 77 (skipped) when not root or when Replicador is already installed or set up here.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
debs=$(cd "${1:-$repo/build-deb}" && pwd)
settings=/bkp/Replica.ini

fail() { echo "install test: FAILED: $*" >&2; exit 1; }
skip() { echo "install test: skipped: $*"; exit 77; }
say() { echo "--- $*"; }

[ "$(id -u)" -eq 0 ] || skip "it installs packages, users and $settings: run it as root"
for package in replicador replicadord; do
  ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'installed' ||
    skip "the package $package is installed here; the test would purge it"
done
[ ! -e "$settings" ] || skip "$settings exists; the test leaves it alone"
shopt -s nullglob
desktop_debs=("$debs"/replicador_*.deb)
service_debs=("$debs"/replicadord_*.deb)
shopt -u nullglob
[ ${#desktop_debs[@]} -eq 1 ] && [ ${#service_debs[@]} -eq 1 ] ||
  fail "expected one replicador_*.deb and one replicadord_*.deb in $debs; run packaging/build-deb.sh"

missing=()
for package in xvfb trayer xdotool sudo mariadb-server mariadb-client systemd; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

had_user=$(getent passwd replicador >/dev/null && echo yes || echo no)
had_group=$(getent group replicador >/dev/null && echo yes || echo no)
had_folder=$([ -d "$(dirname "$settings")" ] && echo yes || echo no)
work=$(mktemp -d /tmp/replicador-install.XXXXXX)
chmod 755 "$work"
pids=()
finish() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  for package in replicador replicadord; do
    ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'installed' || dpkg --purge "$package" >/dev/null || true
  done
  rm -f "$settings"
  [ "$had_folder" = yes ] || rmdir "$(dirname "$settings")" 2>/dev/null || true
  [ "$had_user" = yes ] || ! getent passwd replicador >/dev/null || deluser --system --quiet replicador 2>/dev/null || true
  [ "$had_group" = yes ] || ! getent group replicador >/dev/null || delgroup --system --quiet replicador || true
  rm -rf "$work"
}
trap finish EXIT

# Polls a condition, giving up after about $1 seconds.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  for _ in $(seq $((seconds * 5))); do
    "$@" && return 0
    sleep 0.2
  done
  fail "$what"
}

# Two private servers on free loopback ports, never 3306 ------------------------------------
free_port() {
  local port
  for _ in $(seq 1 500); do
    port=$((20000 + RANDOM % 30000))
    [ "$port" != "${origin_port:-}" ] || continue
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  fail "no free port"
}
sql() {  # sql PORT [mariadb options...]: as root over TCP
  local port=$1
  shift
  mariadb --no-defaults --protocol=TCP --host=127.0.0.1 --port="$port" --user=root --skip-ssl \
    --connect-timeout=5 -N -B "$@"
}
start_server() {  # start_server NAME PORT
  local name=$1 port=$2 dir="$work/$1"
  mkdir -p "$dir/tmp"
  mariadb-install-db --no-defaults --auth-root-authentication-method=normal --skip-test-db --skip-name-resolve \
    --datadir="$dir/data" --tmpdir="$dir/tmp" --user=root >"$dir/install.log" 2>&1 ||
    fail "mariadb-install-db for the $name server: $(tail -n 5 "$dir/install.log")"
  "$(command -v mariadbd || echo /usr/sbin/mariadbd)" --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" \
    --socket="$dir/mariadb.sock" --port="$port" --bind-address=127.0.0.1 --skip-name-resolve --skip-log-bin \
    --log-error="$dir/error.log" --pid-file="$dir/mariadb.pid" --character-set-server=utf8mb4 --user=root \
    >"$dir/mariadbd.out" 2>&1 &
  pids+=($!)
}
origin_port=$(free_port)
destination_port=$(free_port)
start_server origin "$origin_port"
start_server destination "$destination_port"
wait_for 60 "the origin server did not start" sql "$origin_port" -e 'SELECT 1' >/dev/null 2>&1
wait_for 60 "the destination server did not start" sql "$destination_port" -e 'SELECT 1' >/dev/null 2>&1
# The origin as a branch has it, with rows from before the triggers; the destination empty,
# as a new head-office server is.
sql "$origin_port" -e "CREATE DATABASE beleza CHARACTER SET utf8mb4;
  CREATE TABLE beleza.produto (codigo INT PRIMARY KEY, nome VARCHAR(100)) CHARACTER SET utf8mb4;
  INSERT INTO beleza.produto SELECT seq, CONCAT('antigo ', seq) FROM beleza.seq_1001_to_2000"
say "origin 127.0.0.1:$origin_port (beleza.produto, 1000 rows), destination 127.0.0.1:$destination_port (empty)"

# What the reader types ------------------------------------------------------------------
origin_password=senha-da-origem-$RANDOM
destination_password=senha-do-destino-$RANDOM
mkdir -p "$work/bin" "$work/steps"
# "editor origin_account.sql destination_account.sql": each account's password; on the
# empty destination the GRANT with CREATE in place of the plain one, and the load's grant.
cat >"$work/bin/editor" <<EOF
#!/bin/sh
sed -i 's/TROQUE-ESTA-SENHA/$origin_password/' origin_account.sql
sed -i -e 's/TROQUE-ESTA-SENHA/$destination_password/' \\
  -e 's/^GRANT SELECT, INSERT, UPDATE, DELETE ON \`beleza\`.\`produto\`/-- &/' \\
  -e 's/^-- \(GRANT SELECT, INSERT, UPDATE, DELETE, CREATE ON \`beleza\`.\`produto\`\)/\\1/' \\
  -e 's/^-- \(GRANT SELECT, INSERT, DELETE, CREATE ON \`beleza\`.\`replicador_carga\`\)/\\1/' \\
  destination_account.sql
EOF
# "sudoedit /bkp/Replica.ini": the servers' addresses and a short interval.
cat >"$work/bin/settings-editor" <<EOF
#!/bin/sh
sed -i -e '/^\[Origem\]/,/^\[/ { s/^Endereco=.*/Endereco=127.0.0.1/; s/^Porta=.*/Porta=$origin_port/ }' \\
  -e '/^\[Destino\]/,/^\[/ { s/^Endereco=.*/Endereco=127.0.0.1/; s/^Porta=.*/Porta=$destination_port/ }' \\
  -e 's/^Tempo=.*/Tempo=15/' "\$1"
EOF
chmod 755 "$work/bin/editor" "$work/bin/settings-editor"
export SUDO_EDITOR="$work/bin/settings-editor"
export PATH="$work/bin:$PATH"

with_systemd() { [ -d /run/systemd/system ]; }

# "systemctl enable --now UNIT" where systemd does not run: the units verified, the enable
# links made as systemd makes them, and the unit's program started as its user.
enable_now_without_systemd() {
  local unit=/usr/lib/systemd/system/$1.service file user exec_start
  for file in /usr/lib/systemd/system/replicadord*.service /usr/lib/systemd/system/replicadord*.timer; do
    [ -e "$file" ] || continue
    systemd-analyze verify "$file" || fail "systemd-analyze verify rejects $file"
    echo "systemd-analyze verify $file: accepted"
  done
  systemctl enable "$1"
  user=$(sed -n 's/^User=//p' "$unit")
  exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
  [ -n "$user" ] && [ -n "$exec_start" ] || fail "$unit names no User= or ExecStart="
  echo "started by hand as systemd would: $exec_start as $user"
  # shellcheck disable=SC2086 # ExecStart is a command line
  setpriv --reuid="$user" --regid="$user" --init-groups env HOME="$(getent passwd "$user" | cut -d: -f6)" \
    $exec_start >"$work/service.log" 2>&1 &
  service_pid=$!
  pids+=($service_pid)
}

# One line of the README's block, with what stands for the reader put in.
run_step() {
  local line=$1 input=
  line=${line//.\/build-deb\//$debs\/}
  line=${line//-h ORIGIN -u root -p/--no-defaults --protocol=TCP -h 127.0.0.1 -P $origin_port -u root --skip-ssl}
  line=${line//-h DESTINATION -u root -p/--no-defaults --protocol=TCP -h 127.0.0.1 -P $destination_port -u root --skip-ssl}
  case $line in
  *"apt-get install "*) input=Y ;;
  *"--set-password origem"*) input=$origin_password ;;
  *"--set-password destino"*) input=$destination_password ;;
  *"systemctl enable --now "*)
    if ! with_systemd; then
      enable_now_without_systemd "${line##* }"
      return
    fi
    ;;
  "journalctl "*)
    if ! with_systemd; then
      wait_for 10 "the service wrote no line" test -s "$work/service.log"
      cat "$work/service.log"
      return
    fi
    line="${line% -f} -n 20 --no-pager"
    ;;
  esac
  if [ -n "$input" ]; then
    eval "$line" <<<"$input"
  else
    eval "$line" </dev/null
  fi
}

mapfile -t steps < <(sed -n '/^<!-- service-steps/,/^<!-- end of service-steps/p' "$repo/README.md" |
  sed -n '/^```sh$/,/^```$/p' | grep -v -e '^```' -e '^#' -e '^$')
[ ${#steps[@]} -ge 10 ] || fail "found ${#steps[@]} steps in the README's service-steps block"
cd "$work/steps"
for step in "${steps[@]}"; do
  say "\$ $step"
  run_step "$step" || fail "the step failed: $step"
done
cd "$repo"

# The steps' outcome ----------------------------------------------------------------------
[ "$(stat -c '%U:%G %a' "$settings")" = "replicador:replicador 660" ] ||
  fail "$settings is $(stat -c '%U:%G %a' "$settings") after --set-password"
[ "$(grep -c '^Senha=enc4:' "$settings")" = 2 ] || fail "the passwords are not both sealed in $settings"
[ ! -e "$work/steps/origin_account.sql" ] && [ ! -e "$work/steps/destination_account.sql" ] ||
  fail "the account files with their passwords were left behind"
[ "$(sql "$destination_port" beleza -e 'SELECT COUNT(*) FROM produto')" = 1000 ] ||
  fail "--load left $(sql "$destination_port" beleza -e 'SELECT COUNT(*) FROM produto' 2>&1) of the origin's 1000 rows"
! grep -qF -e "$origin_password" -e "$destination_password" "$settings" || fail "a password in clear in $settings"
[ -L /etc/systemd/system/multi-user.target.wants/replicadord.service ] || fail "enable made no link"
sql "$origin_port" beleza -e "INSERT INTO produto VALUES (1, 'Shampoo'), (2, 'Condicionador');
  UPDATE produto SET nome = 'Condicionador 500 ml' WHERE codigo = 2"
# Every change carried and its record removed from the change log.
replicated() {
  [ "$(sql "$destination_port" beleza -e 'SELECT GROUP_CONCAT(nome ORDER BY codigo) FROM produto WHERE codigo < 1000')" = \
    "Shampoo,Condicionador 500 ml" ] && [ "$(sql "$origin_port" beleza -e 'SELECT COUNT(*) FROM replicacaodb')" = 0 ]
}
wait_for 90 "the changes did not reach the destination; the service's log: $(cat "$work/service.log" 2>/dev/null)" replicated
say "replicated: $(sql "$destination_port" beleza -e 'SELECT codigo, nome FROM produto WHERE codigo < 1000' | tr '\t\n' ' ;')"
if ! with_systemd; then
  kill "$service_pid"
  wait "$service_pid" || fail "the service did not end cleanly on SIGTERM"
  echo "the service's log:"
  cat "$work/service.log"
fi

# The desktop program in a session with a tray --------------------------------------------
say "the desktop program"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${desktop_debs[0]}" >/dev/null
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for 30 "Xvfb did not start" test -s "$work/display"
export DISPLAY=":$(head -n1 "$work/display")"
trayer --edge top --align right --widthtype request --height 32 --SetDockType true --transparent false \
  >"$work/trayer.log" 2>&1 &
pids+=($!)
tray_up() { xdotool search --class trayer >/dev/null; }
wait_for 30 "trayer did not start" tray_up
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
wait_for 30 "no tray icon of replicador appeared" tray_icon
kill "$replicador"
wait "$replicador" 2>/dev/null || true

# A purge: what it takes and what it keeps -------------------------------------------------
say "apt-get purge replicador replicadord"
[ -f /var/lib/replicador/.local/share/replicador/secret.key ] || fail "the service's key is not where the README says"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq replicador replicadord >/dev/null
[ ! -e /var/lib/replicador ] || fail "the purge left /var/lib/replicador (the key of the sealed passwords)"
[ ! -L /etc/systemd/system/multi-user.target.wants/replicadord.service ] || fail "the purge left the enable link"
[ -f "$settings" ] || fail "the purge took the settings file"
getent passwd replicador >/dev/null || fail "the purge took the user replicador"
getent group replicador >/dev/null || fail "the purge took the group replicador"
echo "taken: /var/lib/replicador, the enable link; kept: $settings, the user and group replicador"

# Installed again after the purge: the user is still there, its home is not -----------------
say "dpkg -i replicadord (again, after the purge)"
dpkg -i "${service_debs[0]}" >/dev/null
[ "$(stat -c '%U:%G' /var/lib/replicador 2>/dev/null)" = "replicador:replicador" ] ||
  fail "installed again, the service's home is $(stat -c '%U:%G %a' /var/lib/replicador 2>&1)"
# The purge took the key, so neither sealed password opens any more; without a terminal to
# confirm sealing beside one that does not open, the reader empties both first.
sed -i 's/^Senha=.*/Senha=/' "$settings"
cd "$work/steps"
for step in "${steps[@]}"; do
  case $step in
  *"--set-password origem"*)
    say "\$ $step"
    run_step "$step" || fail "installed again, the step failed: $step"
    ;;
  esac
done
cd "$repo"
[ -f /var/lib/replicador/.local/share/replicador/secret.key ] || fail "installed again, --set-password made no key"
echo "install test: passed"
