#!/usr/bin/env bash
# Builds the Debian package of Replicador in build-deb/ and checks it with lintian.
# Installs what is missing with apt (through sudo when not root).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake pkg-config qt6-base-dev libmariadb-dev libsodium-dev
          dpkg-dev file lintian)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Debian's hardening flags, as a package built by dpkg-buildpackage would have them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
build=build-deb
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DREPLICADOR_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/replicador_*.deb
(cd "$build" && cpack -G DEB)

deb=$(ls "$build"/replicador_*.deb)
echo "lintian $deb"
lintian --display-info "$deb"
echo "Package: $(pwd)/$deb"
