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

# A sample table of twelve records written by the project's own library;
# the last names hold a quote, a backslash and Latin-1 letters, and record
# 100 would be deleted (there is none here).
demo=build/demo
mkdir -p "$demo"
build/gen_dbf 12 "$demo/customers.dbf" >/dev/null
rm -f "$demo/customers.dbf.load" "$demo/customers.dbf.sql"

echo
echo "== xbimport -v -c: load $demo/customers.dbf into test.customers"
build/xbimport -v -c -d test -t customers "$demo/customers.dbf"

echo
echo "== the table on the server"
mariadb --no-defaults --socket="$MYSQL_UNIX_PORT" --default-character-set=utf8mb4 -t test -e "SHOW CREATE TABLE customers\G; SELECT * FROM customers"

echo
echo "== xbexport -t customers: write it back as $demo/export.dbf"
build/xbexport -vv -d test -t customers "$demo/export.dbf"

echo
echo "== both files as an independent reader (dbfread) sees them"
/usr/bin/python3 - "$demo/customers.dbf" "$demo/export.dbf" <<'PY'
import sys, dbfread
tables = [dbfread.DBF(p, encoding="latin-1") for p in sys.argv[1:]]
for path, table in zip(sys.argv[1:], tables):
    print(path + ":", ", ".join(f"{f.name} {f.type}({f.length},{f.decimal_count})"
                                for f in table.fields))
# Character and numeric fields keep their values; dates and logicals come
# back as character fields (the server holds them as text).
kept = [f.name for f in tables[0].fields if f.type in "CN"]
rows = [list(t) for t in tables]
same = len(rows[0]) == len(rows[1]) and all(
    a[name] == b[name] for a, b in zip(*rows) for name in kept)
for record in tables[1]:
    print("  ", list(record.values()))
print("character and numeric values equal in both files:",
      "yes" if same else "NO")
sys.exit(0 if same else 1)
PY
