#!/usr/bin/env bash
# Replicador's benchmarks in one command: builds them in Release (build-bench/), starts a private
# origin and destination MariaDB server, runs every case three times, prints the table of medians
# and targets, and writes bench/results.json. Extra arguments go to the bench program
# (--repeats N, --cases 1234567BHDVRCLW, --quick).
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$repo/build-bench"

"$repo/scripts/install-deps.sh" test
# The bench alone needs these for cases L and W (the slow link): vde_switch and wirefilter, ip,
# socat, and tcpdump, which counts W's round trips on the link.
bench_packages=(vde2 iproute2 socat tcpdump)
missing=()
for package in "${bench_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing for the bench: ${missing[*]}"
  { "${sudo[@]}" apt-get update &&
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"; } ||
    echo "Could not install ${missing[*]}: cases L and W will not run"
fi
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target replicador_bench  # and replicadord, which it runs

# Which sources were measured: the commit, and whether the engine had changes not yet in it.
source="unknown"
if git -C "$repo" rev-parse --short HEAD >/dev/null 2>&1; then
  source="commit $(git -C "$repo" rev-parse --short HEAD)"
  if [ -n "$(git -C "$repo" --no-optional-locks status --porcelain --untracked-files=no -- db view role apply health consistency replication)" ]; then
    source="$source with uncommitted changes in db/ or the engine"
  fi
fi

"$build/bench/replicador_bench" --out "$repo/bench/results.json" --source "$source" "$@"
