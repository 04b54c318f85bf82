#!/usr/bin/env bash
# A private server to try the programs on, left running: installs what
# building and a server need, builds the programs in build/, starts a
# MariaDB server in build/try/db (its own socket, nothing shared with a
# server the machine runs), makes the databases test and shop, puts a
# sample table in build/try/customers.dbf and says how to use and stop it.
#
#   scripts/try.sh          start (or restart) it
#   scripts/try.sh stop     stop it
set -euo pipefail
cd "$(dirname "$0")/.."

work=$PWD/build/try
server_dir=$work/db

if [[ ${1:-} == stop ]]; then
  scripts/test_server.sh stop "$server_dir"
  echo "try: the server in $server_dir is stopped"
  exit 0
fi

scripts/setup.sh --build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j2 --target xbimport xbexport gen_dbf

mkdir -p "$work"
build/gen_dbf 12 "$work/customers.dbf" >/dev/null
rm -f "$work/customers.dbf.load" "$work/customers.dbf.sql"

# A new start replaces an earlier server of this folder.
scripts/test_server.sh stop "$server_dir" >/dev/null 2>&1 || true
scripts/test_server.sh start "$server_dir" >/dev/null
socket=$(<"$server_dir/socket")
mariadb --no-defaults --socket="$socket" \
  -e "CREATE DATABASE IF NOT EXISTS shop CHARACTER SET utf8mb4"

cat <<TEXT

try: a private server is running; its socket is $socket
Point the programs (and the mariadb client) at it in this shell:

  export MYSQL_UNIX_PORT=$socket
  export PATH=$PWD/build:\$PATH

Then the README's examples work with the sample table, for instance:

  cd $work
  xbimport -v -c -d shop -t customers customers.dbf
  xbimport --dry-run -v customers.dbf
  xbexport -d shop -t customers customers-out.dbf
  mariadb --no-defaults -e 'SELECT * FROM customers' shop

The databases test and shop are yours (no user name, no password over the
socket). Stop the server with:

  $PWD/scripts/try.sh stop
TEXT
