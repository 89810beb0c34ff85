#!/usr/bin/env bash
# Installs what is missing, builds Replicador and runs every test against private servers,
# then runs the engine's tests again built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
scripts/check-format.sh
jobs="$(nproc)"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 900

sanitizers="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
cmake -S . -B build-sanitizers -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="$sanitizers" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build build-sanitizers -j"$jobs" --target db_tests replication_tests settings_tests chaos_tests
# Beside them a short chaos run with the fixed seed: a few hundred operations.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 REPLICADOR_CHAOS_OPERATIONS=300 \
  ctest --test-dir build-sanitizers --output-on-failure -j"$jobs" --timeout 900 \
  -R '^(db_tests|replication_tests|settings_tests|chaos_tests_fixed_seed)$'
