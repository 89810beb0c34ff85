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
./share/icons/hicolor/256x256/apps/replicador.png
./share/icons/hicolor/48x48/apps/replicador.png
./share/icons/hicolor/scalable/apps/replicador.svg
./share/man/man1/replicador.1.gz
./share/man/man8/replicadord.8.gz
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

# The systemd unit: the service's user, hardening that leaves the settings folder
# writable, installed but not enabled (the package never starts it).
unit=$work/plain/lib/systemd/system/replicadord.service
settings_folder=$(dirname "$(sed -n 's/^REPLICADOR_SETTINGS_FILE:STRING=//p' "$build/CMakeCache.txt")")
for line in "User=replicador" "Group=replicador" "ExecStart=$work/plain/bin/replicadord" "NoNewPrivileges=yes" \
            "ProtectSystem=strict" "ProtectHome=yes" "PrivateTmp=yes" "StateDirectory=replicador" \
            "ReadWritePaths=-$settings_folder" "WantedBy=multi-user.target"; do
  check "unit has $line" has_line "$unit" "$line"
done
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
# it, run on a folder of the test's own with addgroup, getent and chown stood in.
settings_file=$(sed -n 's/^REPLICADOR_SETTINGS_FILE:STRING=//p' "$build/CMakeCache.txt")
for script in postinst postrm; do
  check "$script works on the settings folder $(dirname "$settings_file")" \
    grep -qxF "settings_dir='$(dirname "$settings_file")'" "$build/packaging/control/$script"
  sed "s|^settings_dir=.*|settings_dir='$work/bkp'|" "$build/packaging/control/$script" >"$work/$script"
done
mkdir -p "$work/stubs"
for tool in addgroup adduser chown systemctl; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$work/stubs/$tool"
done
printf '#!/bin/sh\nexit 2\n' >"$work/stubs/getent"
chmod +x "$work/stubs/"*
maintainer() { PATH="$work/stubs:$PATH" sh "$work/$1" "${@:2}"; }
folder_mode() { stat -c %a "$work/bkp"; }

maintainer postinst configure ""
check "postinst makes the group" grep -qx "addgroup --system replicador" "$work/calls"
check "postinst makes the service's user in the group, home /var/lib/replicador" grep -qx \
  "adduser --system --home /var/lib/replicador --ingroup replicador --shell /usr/sbin/nologin replicador" "$work/calls"
check "postinst enables and starts nothing" bash -c "! grep -qE '^systemctl .*(enable|start)' '$work/calls'"
check "postinst gives the folder to the group" grep -qx "chown root:replicador $work/bkp" "$work/calls"
check "postinst makes the folder 2775" test "$(folder_mode)" = 2775
chmod g-w,o-rx "$work/bkp"
maintainer postinst configure 0.1.0-1
check "an upgrade keeps the folder's mode" test "$(folder_mode)" = 2750
rmdir "$work/bkp"
maintainer postinst configure 0.1.0-1
check "an upgrade makes a missing folder again" test "$(folder_mode)" = 2775

touch "$work/bkp/Replica.ini"
maintainer postrm remove
check "remove keeps the folder" test -f "$work/bkp/Replica.ini"
maintainer postrm purge
check "purge keeps a folder with settings in it" test -f "$work/bkp/Replica.ini"
rm "$work/bkp/Replica.ini"
maintainer postrm remove
check "remove keeps an empty folder" test -d "$work/bkp"
maintainer postrm purge
check "purge takes an empty folder" test ! -e "$work/bkp"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install tree: all checks passed"
