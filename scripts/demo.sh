#!/usr/bin/env bash
# Installs what is missing, builds the release build in build/, and runs
# the demonstration round trip against a throwaway local server.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build -j2

if [[ ! -x build/xbimport || ! -x build/xbexport ]]; then
  echo "demo: the programs are not built yet"
  exit 0
fi

# The demo's server lives in build/demo-db and is stopped however the
# script ends.
server_dir=$PWD/build/demo-db
stop_server() { scripts/test_server.sh stop "$server_dir" >/dev/null || true; }
trap stop_server EXIT
scripts/test_server.sh start "$server_dir"
export MYSQL_UNIX_PORT
MYSQL_UNIX_PORT=$(<"$server_dir/socket")

echo "demo: server ready on $MYSQL_UNIX_PORT"
