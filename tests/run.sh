#!/usr/bin/env bash
# Builds everything and runs every test, then builds the unit test programs with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs the unit tests again.
# Exits non-zero when a build or any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
status=0

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
echo "== all tests =="
ctest --test-dir build --output-on-failure -j"$jobs" || status=1

unit_programs=()
for dir in tests/unit/*/; do
  if compgen -G "$dir*.cpp" >/dev/null; then unit_programs+=("$(basename "$dir")_tests"); fi
done
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSKARVEL_SANITIZE=ON
cmake --build build-asan -j"$jobs" --target "${unit_programs[@]}"
echo "== unit tests under sanitizers =="
ctest --test-dir build-asan --output-on-failure -j"$jobs" -L unit || status=1

exit "$status"
