#!/usr/bin/env bash
# Runs the differential test on new random seeds for as long as asked, with
# the programs of the test build (build-test/, or BUILD_DIR), and prints the
# seeds that failed and how to run one again. A failing seed belongs in
# tests/differential/fixed_seeds.txt once its fault is understood.
#
#   scripts/soak.sh DURATION [HARNESS_OPTION...]
#
# DURATION is a number of seconds or a number with s, m or h (10m, 2h).
# Exits 1 when a seed failed.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: $0 DURATION [HARNESS_OPTION...]   (DURATION: 600, 90s, 10m, 2h)" >&2
  exit 2
}

[[ $# -ge 1 ]] || usage
duration=$1
shift
case $duration in
  *h) seconds=$((${duration%h} * 3600)) ;;
  *m) seconds=$((${duration%m} * 60)) ;;
  *s) seconds=${duration%s} ;;
  *) seconds=$duration ;;
esac
[[ $seconds =~ ^[0-9]+$ && $seconds -gt 0 ]] || usage

build=${BUILD_DIR:-build-test}
if [[ ! -x $build/xbimport || ! -x $build/xbexport ]]; then
  echo "soak: no programs in $build; build the test build first (scripts/test.sh)" >&2
  exit 1
fi
# The Debian interpreter: dbfread and dbf are the system's modules.
python=/usr/bin/python3
[[ -x $python ]] || python=python3

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$python" tests/differential/harness.py --build "$build" --random \
  --for "$seconds" "$@"
