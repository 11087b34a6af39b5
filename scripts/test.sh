#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test suite.
# Extra arguments go to the configure step (e.g. -DQOR_SANITIZE=thread); QOR_BUILD_DIR names the
# build folder (default build), QOR_JOBS the parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build="${QOR_BUILD_DIR:-build}"
jobs="${QOR_JOBS:-$(nproc)}"
cmake -S . -B "$build" -G Ninja "$@"
cmake --build "$build" -j "$jobs"

# The tests run with HOME and XDG_DATA_HOME naming an empty folder of their own: every test keeps
# its files in folders it makes and removes, so whatever is found there afterwards went to where a
# user's data lives, and fails the run. Only the tests run so: the steps above keep the real HOME
# (package installs, compiler caches).
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
status=0
HOME="$home" XDG_DATA_HOME="$home" ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=$?
left=$(cd "$home" && find . -mindepth 1 | sort)
if [ -n "$left" ]; then
  echo "The tests left these in the user's home and data folder (HOME and XDG_DATA_HOME):" >&2
  echo "$left" | head -n 50 >&2
  status=1
fi
exit "$status"
