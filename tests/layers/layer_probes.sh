#!/usr/bin/env bash
# Builds each probe of tests/layers/CMakeLists.txt: "builds|target|" must compile,
# "fails|target|header" must stop for want of that header, and for nothing else.
set -uo pipefail
build="$1"
shift
failed=0
for probe in "$@"; do
  IFS='|' read -r expected target header <<<"$probe"
  output="$(cmake --build "$build" --target "$target" 2>&1)"
  status=$?
  if [ "$expected" = builds ]; then
    if [ $status -ne 0 ]; then
      echo "FAIL $target: a room's allowed headers do not build"
      echo "$output" | tail -20
      failed=1
    else
      echo "ok   $target builds"
    fi
  elif [ $status -eq 0 ]; then
    echo "FAIL $target: $header was reachable"
    failed=1
  elif ! grep -q "$header: No such file or directory" <<<"$output"; then
    echo "FAIL $target: failed, but not for want of $header"
    echo "$output" | tail -20
    failed=1
  else
    echo "ok   $target refused ($header)"
  fi
done
exit $failed
