#!/usr/bin/env bash
# The two Debian packages built from this tree: which file is in which package, the
# maintainer scripts of each, and what each depends on. The service's package must bring
# no graphical library onto a server, neither among its dependencies nor in what its
# program loads.
# Usage: package_contents_test.sh FOLDER_WITH_BOTH_DEBS
set -euo pipefail

debs=$1
failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}
deb_of() { ls "$debs"/"$1"_*.deb; }
desktop=$(deb_of replicador)
service=$(deb_of replicadord)
listing() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
holds() { listing "$1" | grep -qxF "$2"; }

# path | package that holds it (the other one must not)
while IFS='|' read -r path package; do
  path=${path// /}
  package=${package// /}
  [ -n "$path" ] || continue
  if [ "$package" = replicador ]; then own=$desktop other=$service; else own=$service other=$desktop; fi
  check "$path is in $package" holds "$own" "$path"
  check "$path is in $package only" bash -c "! dpkg-deb -c '$other' | awk '{print \$6}' | grep -qxF '.$path'"
done <<'TABLE'
/usr/bin/replicador                                        | replicador
/usr/share/applications/replicador.desktop                 | replicador
/etc/xdg/autostart/replicador.desktop                      | replicador
/usr/share/icons/hicolor/scalable/apps/replicador.svg      | replicador
/usr/share/icons/hicolor/48x48/apps/replicador.png         | replicador
/usr/share/icons/hicolor/256x256/apps/replicador.png       | replicador
/usr/share/man/man1/replicador.1.gz                        | replicador
/usr/share/doc/replicador/copyright                        | replicador
/usr/share/doc/replicador/changelog.Debian.gz              | replicador
/usr/share/doc/replicador/examples/replicacaodb.sql        | replicador
/usr/share/doc/replicador/examples/replication_triggers.sql | replicador
/usr/bin/replicadord                                       | replicadord
/usr/lib/systemd/system/replicadord.service                | replicadord
/usr/share/man/man8/replicadord.8.gz                       | replicadord
/usr/share/doc/replicadord/copyright                       | replicadord
/usr/share/doc/replicadord/changelog.Debian.gz             | replicadord
/usr/share/replicador/Replica.ini.example                  | replicadord
/usr/share/replicador/replicacaodb.sql                     | replicadord
/usr/share/replicador/replication_triggers.sql             | replicadord
/usr/share/replicador/origin_account.sql                   | replicadord
/usr/share/replicador/destination_account.sql              | replicadord
/usr/share/replicador/who_may_write.sql                    | replicadord
TABLE

# Every unit of packaging/ is in the service's package.
for unit in "$(dirname "$0")"/../../packaging/*.service* "$(dirname "$0")"/../../packaging/*.timer*; do
  [ -e "$unit" ] || continue
  name=$(basename "$unit" .in)
  check "the unit $name is in replicadord" holds "$service" "/usr/lib/systemd/system/$name"
done

# The maintainer scripts: the service's package stops its units before a remove.
control() { dpkg-deb -I "$1" "$2" 2>/dev/null; }
for script in postinst postrm; do
  check "replicador has a $script" control "$desktop" "$script"
  check "replicadord has a $script" control "$service" "$script"
done
check "replicadord has a prerm that stops its units" bash -c "dpkg-deb -I '$service' prerm | grep -q 'deb-systemd-invoke stop'"
check "the autostart entry is a conffile" bash -c "dpkg-deb -I '$desktop' conffiles | grep -qxF /etc/xdg/autostart/replicador.desktop"

# Dependencies: package | must depend on | must not depend on (a regular expression)
depends() { dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//'; }
gui='^(libqt6gui6|libqt6widgets6|libqt6dbus6|libx11-6|libxcb.*|libgl1|libegl1|libopengl0|libglx0|libwayland-.*|libfontconfig1|libfreetype6|libxkbcommon.*)$'
check "replicador depends on Qt Widgets" bash -c "dpkg-deb -f '$desktop' Depends | grep -q libqt6widgets6"
for needed in libmariadb3 adduser libqt6core6 libsodium23; do
  check "replicador depends on $needed" bash -c "dpkg-deb -f '$desktop' Depends | grep -qw $needed"
  check "replicadord depends on $needed" bash -c "dpkg-deb -f '$service' Depends | grep -qw $needed"
done
gui_depends=$(depends "$service" | grep -E "$gui" | tr '\n' ' ' || true)
check "replicadord depends on no graphical library (${gui_depends:-none})" test -z "$gui_depends"
check "replicadord does not depend on replicador" bash -c "! dpkg-deb -f '$service' Depends | grep -qw 'replicador'"
check "replicadord recommends mariadb-client" bash -c "dpkg-deb -f '$service' Recommends | grep -qw mariadb-client"

# What the service's program loads: no Qt GUI, widget or X library among its needs.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$service" "$work"
needed=$(objdump -p "$work/usr/bin/replicadord" | awk '$1 == "NEEDED" {print $2}')
check "replicadord needs Qt Core" grep -q '^libQt6Core\.so' <<<"$needed"
check "replicadord needs no Qt GUI, widget or X library ($(echo $needed))" \
  bash -c "! grep -qE '^lib(Qt6Gui|Qt6Widgets|X11|xcb|GL|EGL)' <<<'$needed'"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package contents: all checks passed"
