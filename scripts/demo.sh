#!/usr/bin/env bash
# The round trip of a sample table, against a throwaway local server that
# is stopped at the end: load it with xbimport, look at it on the server,
# write it back with xbexport, show what the written file holds, and load
# that again to compare both tables on the server.
#
#   scripts/demo.sh              installs what building and a server need,
#                                builds the programs in build/ and uses them
#   scripts/demo.sh --installed  uses the installed programs (the Debian
#                                package) and its sample table; builds
#                                nothing
#
# XB_BIN_DIR names another folder that holds both programs; XB_SAMPLE
# another sample table. scripts/try.sh leaves a server running instead.
set -euo pipefail
cd "$(dirname "$0")/.."

installed=0
[[ ${1:-} == --installed ]] && installed=1

work=$PWD/build/demo
if ((installed)); then
  bin=${XB_BIN_DIR:-$(dirname "$(command -v xbimport)")}
  sample=${XB_SAMPLE:-/usr/share/doc/xbtools/examples/customers.dbf}
  work=${XB_DEMO_DIR:-$PWD/build-demo}
else
  scripts/setup.sh --build
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build build -j2 --target xbimport xbexport gen_dbf
  bin=${XB_BIN_DIR:-$PWD/build}
  sample=""
fi
mkdir -p "$work"
if [[ -z $sample ]]; then
  # Twelve records written by the project's own library; some names hold
  # a quote, a backslash and Latin-1 letters.
  sample=$work/customers.dbf
  build/gen_dbf 12 "$sample" >/dev/null
  rm -f "$sample.load" "$sample.sql"
fi
for program in xbimport xbexport; do
  [[ -x $bin/$program ]] || { echo "demo: no $bin/$program" >&2; exit 1; }
done

# The demo's server lives in its own folder and is stopped however the
# script ends.
server_dir=$work/db
stop_server() { scripts/test_server.sh stop "$server_dir" >/dev/null || true; }
trap stop_server EXIT
scripts/test_server.sh start "$server_dir"
export MYSQL_UNIX_PORT
MYSQL_UNIX_PORT=$(<"$server_dir/socket")
sql() {
  mariadb --no-defaults --socket="$MYSQL_UNIX_PORT" \
    --default-character-set=utf8mb4 "$@"
}

echo "demo: $("$bin/xbimport" --version), server ready on $MYSQL_UNIX_PORT"

echo
echo "== xbimport -v -c: load $sample into test.customers"
"$bin/xbimport" -v -c -d test -t customers "$sample"

echo
echo "== the table on the server"
sql -t test -e "SHOW CREATE TABLE customers\G; SELECT * FROM customers"

echo
echo "== xbexport -vv -t customers: write it back as $work/export.dbf"
"$bin/xbexport" -vv -d test -t customers "$work/export.dbf"

echo
echo "== what the written file holds (xbimport --dry-run -v, no server)"
"$bin/xbimport" --dry-run -v -c -t customers_back "$work/export.dbf"

echo
echo "== the written file loaded again, compared with the first table"
"$bin/xbimport" -c -d test -t customers_back "$work/export.dbf"
# Character and numeric values come back as they were; dates and logicals
# travel as text both ways.
differ=$(sql -N test -e "
  SELECT COUNT(*) FROM customers a LEFT JOIN customers_back b
    ON a.ID = b.ID AND a.NAME <=> b.NAME AND a.CITY <=> b.CITY
   AND a.AMOUNT <=> b.AMOUNT AND a.QTY <=> b.QTY AND a.CODE <=> b.CODE
  WHERE b.ID IS NULL")
rows=$(sql -N test -e "SELECT COUNT(*) FROM customers_back")
echo "rows loaded back: $rows; rows that differ: $differ"
[[ $differ == 0 && $rows != 0 ]]
echo "demo: the round trip kept every value"
