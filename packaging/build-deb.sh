#!/usr/bin/env bash
# Builds the two Debian packages of Replicador in build-deb/ and checks each with lintian:
# replicador (the desktop program) and replicadord (the service).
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
rm -f "$build"/replicador*_*.deb
(cd "$build" && cpack -G DEB)

for name in replicador replicadord; do
  deb=$(ls "$build"/${name}_*.deb)
  echo "lintian $deb"
  lintian --fail-on error --display-info "$deb"
  echo "Package: $(pwd)/$deb"
done
