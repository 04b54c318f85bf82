#!/usr/bin/env bash
# Installs what is missing, builds the test build (clang, AddressSanitizer
# and UBSan, Debug) in build-test/, and runs the whole suite. Exits non-zero
# when a test fails. Tests that need a database server get a throwaway one
# from scripts/test_server.sh, started and stopped by ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

# The sources keep the layout of .clang-format; a file that drifts fails
# the run before anything is built.
if ! git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror; then
  echo "test.sh: run clang-format -i on the files named above" >&2
  exit 1
fi

# clang, because the fuzz targets need libFuzzer.
CC=clang CXX=clang++ cmake -S . -B build-test \
  -DCMAKE_BUILD_TYPE=Debug -DXB_SANITIZE=ON -DXB_WERROR=ON
cmake --build build-test -j2

# The same sources must build warning-free with g++ too (optimised, so that
# its flow-based warnings see what they see in a release build). Nothing of
# this build is run.
CC=gcc CXX=g++ cmake -S . -B build-gcc -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DXB_WERROR=ON
cmake --build build-gcc -j2

# A finding of either sanitizer ends the test with a failure. The server
# is not built with them and ignores these variables.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# --timeout is the limit of tests that set none of their own. Further
# arguments go to ctest: scripts/test.sh -LE package skips the Debian
# package build, which takes minutes.
cd build-test
ctest --output-on-failure --timeout 300 "$@"
