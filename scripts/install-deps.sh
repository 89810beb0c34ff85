#!/usr/bin/env bash
# Installs with apt what building, running and testing Replicador needs, when missing.
# Usage: scripts/install-deps.sh run|test
set -euo pipefail

run_packages=(build-essential cmake pkg-config qt6-base-dev libmariadb-dev libmariadb3 libsodium-dev
              mariadb-server mariadb-client openssl fonts-dejavu-core)
# The cluster test: Galera and the rsync of its state transfers.
cluster_packages=(galera-4 rsync)
# The link tests: silent cuts in a network namespace of their own.
link_packages=(nftables)
# sudo and systemd: the install test (the README's sudo steps, systemd-analyze verify); python3
# and iproute2: the fake MySQL server in a network namespace of its own; faketime: a server
# whose clock steps.
test_packages=(libgtest-dev clang-format xvfb trayer xdotool x11-utils imagemagick dbus-daemon at-spi2-core libglib2.0-bin
               sudo systemd python3 iproute2 faketime)

packages=("${run_packages[@]}")
if [ "${1:-run}" = test ]; then
  packages+=("${test_packages[@]}" "${cluster_packages[@]}" "${link_packages[@]}")
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
