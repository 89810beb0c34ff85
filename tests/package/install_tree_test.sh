#!/usr/bin/env bash
# Installs a built tree into temporary folders and checks what lands where: the program,
# menu entry, icons, manual page, Debian documents, the autostart entry in the system
# configuration folder of each prefix, and the maintainer scripts.
# Usage: install_tree_test.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}

install_into() {  # install_into DESTDIR PREFIX
  DESTDIR=$1 cmake --install "$build" --prefix "$2" >/dev/null
}
listing() { (cd "$1" && find . -type f | sort); }

# A plain prefix: everything under it, the autostart entry in PREFIX/etc.
install_into "" "$work/plain"
cat >"$work/expected" <<'EOF'
./bin/replicador
./bin/replicadord
./etc/xdg/autostart/replicador.desktop
./lib/systemd/system/replicadord-verify.service
./lib/systemd/system/replicadord-verify.timer
./lib/systemd/system/replicadord.service
./share/applications/replicador.desktop
./share/doc/replicador/changelog.Debian.gz
./share/doc/replicador/copyright
./share/doc/replicador/examples/destination_account.sql
./share/doc/replicador/examples/origin_account.sql
./share/doc/replicador/examples/replicacaodb.sql
./share/doc/replicador/examples/replication_triggers.sql
./share/doc/replicador/examples/who_may_write.sql
./share/doc/replicadord/changelog.Debian.gz
./share/doc/replicadord/copyright
./share/icons/hicolor/256x256/apps/replicador.png
./share/icons/hicolor/48x48/apps/replicador.png
./share/icons/hicolor/scalable/apps/replicador.svg
./share/man/man1/replicador.1.gz
./share/man/man8/replicadord.8.gz
./share/replicador/Replica.ini.example
./share/replicador/destination_account.sql
./share/replicador/origin_account.sql
./share/replicador/replicacaodb.sql
./share/replicador/replication_triggers.sql
./share/replicador/who_may_write.sql
EOF
check "the files under a plain prefix" diff -u "$work/expected" <(listing "$work/plain")
check "the program is executable" test -x "$work/plain/bin/replicador"
check "the service is executable" test -x "$work/plain/bin/replicadord"

# The prefix /usr, as in the package: the autostart entry goes to /etc.
install_into "$work/usr" /usr
check "prefix /usr: autostart entry in /etc/xdg/autostart" \
  test -f "$work/usr/etc/xdg/autostart/replicador.desktop"
check "prefix /usr: nothing in /usr/etc" test ! -e "$work/usr/usr/etc"
check "prefix /usr: the program in /usr/bin" test -x "$work/usr/usr/bin/replicador"
check "prefix /usr: the unit starts /usr/bin/replicadord" \
  grep -qxF "ExecStart=/usr/bin/replicadord" "$work/usr/usr/lib/systemd/system/replicadord.service"
install_into "$work/opt" /opt/replicador
check "prefix /opt/replicador: autostart entry in /etc/opt/replicador" \
  test -f "$work/opt/etc/opt/replicador/xdg/autostart/replicador.desktop"

# The desktop entries.
menu=$work/plain/share/applications/replicador.desktop
autostart=$work/plain/etc/xdg/autostart/replicador.desktop
has_line() { grep -qxF "$2" "$1"; }
for line in "[Desktop Entry]" "Type=Application" "Name=Replicador Brisel" "Exec=replicador" "Icon=replicador" \
            "Terminal=false"; do
  check "menu entry has $line" has_line "$menu" "$line"
  check "autostart entry has $line" has_line "$autostart" "$line"
done
check "menu entry has a Portuguese comment" \
  has_line "$menu" "Comment=Mantém um banco de dados MySQL de destino em dia com o de origem"
check "menu entry has categories" grep -qE '^Categories=.*Database;' "$menu"
check "autostart entry is enabled" has_line "$autostart" "X-GNOME-Autostart-enabled=true"
check "autostart entry is not hidden" bash -c "! grep -qE '^(Hidden|NoDisplay)=true' '$autostart'"
if command -v desktop-file-validate >/dev/null; then
  check "desktop-file-validate accepts both entries" desktop-file-validate "$menu" "$autostart"
fi

# The systemd unit: the service's user, hardening that leaves nothing of the system
# writable but its state folder (the service only reads the settings), installed but not
# enabled (the package never starts it).
unit=$work/plain/lib/systemd/system/replicadord.service
for line in "User=replicador" "Group=replicador" "ExecStart=$work/plain/bin/replicadord" "NoNewPrivileges=yes" \
            "ProtectSystem=strict" "ProtectHome=yes" "PrivateTmp=yes" "StateDirectory=replicador" \
            "UMask=0077" "SystemCallFilter=~@privileged @resources" "WantedBy=multi-user.target"; do
  check "unit has $line" has_line "$unit" "$line"
done
check "unit makes no other path writable" test -z "$(grep -E '^ReadWritePaths=' "$unit")"
# The nightly verification opens the same passwords: every sandboxing line of the service is
# in its unit too (the lines from NoNewPrivileges= on, and UMask=).
verify_unit=$work/plain/lib/systemd/system/replicadord-verify.service
while IFS= read -r line; do
  check "verify unit has $line" has_line "$verify_unit" "$line"
done < <(printf 'UMask=0077\nStateDirectory=replicador\n'; sed -n '/^NoNewPrivileges=/,/^AmbientCapabilities=/{/^#/d;p}' "$unit")
check "verify unit makes no other path writable" test -z "$(grep -E '^ReadWritePaths=' "$verify_unit")"
if command -v systemd-analyze >/dev/null; then
  check "systemd-analyze verify accepts the unit" \
    env MANPATH="$work/plain/share/man" systemd-analyze verify "$unit"
  check "systemd-analyze verify accepts the nightly verification" \
    env MANPATH="$work/plain/share/man" systemd-analyze verify "$work/plain/lib/systemd/system/replicadord-verify.timer"
fi

# The PNG icons have the size of their folder: width and height sit at bytes 16-23.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}'; }
for size in 48 256; do
  check "the ${size} px icon is ${size}x${size}" \
    test "$(png_size "$work/plain/share/icons/hicolor/${size}x${size}/apps/replicador.png")" = "${size}x${size}"
done

# gzip -9n: sound, no file name (flag 8 of byte 3), no time stamp (bytes 4-7), best compression (byte 8 = 2).
gzip_header() { od -An -tu1 -j3 -N6 "$1" | awk '{print ($1 % 16 >= 8) ? "named" : "unnamed", $2+$3+$4+$5, $6}'; }
for file in share/doc/replicador/changelog.Debian.gz share/man/man1/replicador.1.gz share/man/man8/replicadord.8.gz; do
  check "$file is sound" gzip -t "$work/plain/$file"
  check "$file is made by gzip -9n" test "$(gzip_header "$work/plain/$file")" = "unnamed 0 2"
done
check "changelog names the project version" \
  bash -c "gzip -dc '$work/plain/share/doc/replicador/changelog.Debian.gz' | head -n1 | grep -q '^replicador ($(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")-[0-9]*) '"

# The maintainer scripts: the folder of the settings file compiled in, and how they treat
# it, run on a folder of the test's own with the system's tools stood in (each call noted).
settings_file=$(sed -n 's/^REPLICADOR_SETTINGS_FILE:STRING=//p' "$build/CMakeCache.txt")
for package in replicador replicadord; do
  for script in postinst postrm; do
    check "$package $script works on the settings folder $(dirname "$settings_file")" \
      grep -qxF "settings_dir='$(dirname "$settings_file")'" "$build/packaging/control/$package/$script"
    sed "s|^settings_dir=.*|settings_dir='$work/bkp'|; s|/var/lib/replicador|$work/state|g" \
      "$build/packaging/control/$package/$script" >"$work/$package.$script"
  done
done
cp "$build/packaging/control/replicadord/prerm" "$work/replicadord.prerm"
mkdir -p "$work/stubs"
for tool in addgroup adduser chown systemctl deb-systemd-helper deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$work/stubs/$tool"
done
# No unit was installed or enabled before.
printf 'case "$1" in debian-installed|--quiet) exit 1 ;; esac\n' >>"$work/stubs/deb-systemd-helper"
printf '#!/bin/sh\nexit 2\n' >"$work/stubs/getent"
# dpkg-query answers from $work/installed: the names of the packages installed.
printf '#!/bin/sh\nfor p; do :; done\ngrep -qx "$p" "%s/installed" 2>/dev/null && echo installed || echo not-installed\n' \
  "$work" >"$work/stubs/dpkg-query"
chmod +x "$work/stubs/"*
: >"$work/installed"
maintainer() { : >"$work/calls"; PATH="$work/stubs:$PATH" sh "$work/$1" "${@:2}"; }
called() { grep -qx "$1" "$work/calls"; }
folder_mode() { stat -c %a "$work/bkp"; }
units=$(sed -n "s/^units='\(.*\)'$/\1/p" "$work/replicadord.postinst")
expected_units=$(cd "$build/packaging/unit" && { ls -- *.timer 2>/dev/null || true; ls -- *.service; } | tr '\n' ' ')
check "the service's scripts name every unit, timers first: $units" test "$units " = "$expected_units"

for package in replicador replicadord; do
  rm -rf "$work/bkp"
  maintainer "$package.postinst" configure ""
  check "$package postinst makes the group" called "addgroup --system replicador"
  check "$package postinst enables and starts nothing" bash -c "! grep -qE '^(systemctl|deb-systemd-helper|deb-systemd-invoke) .*(enable|start)' '$work/calls'"
  check "$package postinst gives the folder to the group" called "chown root:replicador $work/bkp"
  check "$package postinst makes the folder 2775" test "$(folder_mode)" = 2775
  chmod g-w,o-rx "$work/bkp"
  maintainer "$package.postinst" configure 0.1.0-1
  check "$package: an upgrade keeps the folder's mode" test "$(folder_mode)" = 2750
  rmdir "$work/bkp"
  maintainer "$package.postinst" configure 0.1.0-1
  check "$package: an upgrade makes a missing folder again" test "$(folder_mode)" = 2775
done
maintainer replicadord.postinst configure ""
check "replicadord postinst makes the service's user in the group, home /var/lib/replicador" called \
  "adduser --system --home $work/state --ingroup replicador --shell /usr/sbin/nologin replicador"
check "replicadord postinst records what enabling would make, for a purge" called "deb-systemd-helper update-state replicadord.service"
check "replicador postinst makes no user" bash -c "! grep -q adduser '$work/replicador.postinst'"

# prerm: the units stop before a remove (where systemd runs), not before an upgrade.
if [ -d /run/systemd/system ]; then
  maintainer replicadord.prerm remove
  check "prerm remove stops the units" called "deb-systemd-invoke stop $units"
fi
check "prerm stops the units on remove" grep -q 'deb-systemd-invoke stop $units' "$work/replicadord.prerm"
maintainer replicadord.prerm upgrade 0.2.0-1
check "prerm upgrade stops nothing" bash -c "! grep -q stop '$work/calls'"

# postrm: remove keeps everything; purge takes the enable links and the service's state.
mkdir -p "$work/state/.local/share/replicador"
touch "$work/state/.local/share/replicador/secret.key" "$work/bkp/Replica.ini"
maintainer replicadord.postrm remove
check "remove keeps the service's key" test -f "$work/state/.local/share/replicador/secret.key"
check "remove keeps the settings" test -f "$work/bkp/Replica.ini"
maintainer replicadord.postrm purge
check "purge takes the enable links of each unit" called "deb-systemd-helper purge replicadord.service"
check "purge takes the service's key and home" test ! -e "$work/state"
check "purge keeps a folder with settings in it" test -f "$work/bkp/Replica.ini"
rm "$work/bkp/Replica.ini"
for package in replicador replicadord; do
  other=$([ "$package" = replicador ] && echo replicadord || echo replicador)
  maintainer "$package.postrm" remove
  check "$package: remove keeps an empty folder" test -d "$work/bkp"
  echo "$other" >"$work/installed"
  maintainer "$package.postrm" purge
  check "$package: purge keeps an empty folder while $other is installed" test -d "$work/bkp"
  : >"$work/installed"
  maintainer "$package.postrm" purge
  check "$package: purge takes an empty folder once $other is gone" test ! -e "$work/bkp"
  mkdir "$work/bkp"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install tree: all checks passed"
