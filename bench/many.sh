#!/usr/bin/env bash
# Measures runs over many files: FILES tables of RECORDS records each
# (bench/gen_dbf), loaded
#   - into one table per file (-c, the table named after each file) and
#   - into one table (-t, -c: one CREATE, one swap after the last file),
# by one xbimport run with --use-threads 1, 2 and 4, against a shell loop
# of one run per file; and the same records as one file, for the cost of
# the records alone. Per-file overhead = (run - one file of all records)
# / FILES.
#
#   bench/many.sh [FILES [RECORDS]]   (default 200 files of 10000 records)
#
# Server: scripts/test_server.sh with --innodb-flush-log-at-trx-commit=1,
# the server's default durability. Every load is checked (row count) before
# its figure is printed.
set -euo pipefail

files=${1:-200}
records=${2:-10000}
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
work=$build/bench-many
server=$build/bench-db

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DXB_BENCH=ON \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 >/dev/null

rm -rf "$work"
mkdir -p "$work/files"
echo "starting the server ..." >&2
"$top/scripts/test_server.sh" start "$server" \
  --innodb-flush-log-at-trx-commit=1 >/dev/null
trap '"$top/scripts/test_server.sh" stop "$server" >/dev/null 2>&1 || true' EXIT
export MYSQL_UNIX_PORT=$(cat "$server/socket")
sql() { mariadb --no-defaults -N -B -e "$1"; }

for ((i = 0; i < files; i++)); do
  "$build/gen_dbf" "$records" "$(printf '%s/files/f%04d.dbf' "$work" "$i")" \
    t >/dev/null
done
"$build/gen_dbf" $((files * records)) "$work/all.dbf" t >/dev/null
xbimport=$build/xbimport

# Runs the command, prints its wall seconds.
timed() {
  local start end
  start=$(date +%s.%N)
  "$@" >"$work/out" 2>"$work/err" || {
    cat "$work/err" >&2
    return 1
  }
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

fresh() { sql "DROP DATABASE IF EXISTS bm; CREATE DATABASE bm"; }
# The rows every run must leave: those of the one file's load (gen_dbf
# marks every 100th record deleted, in every file alike).
expected=0
check_one() {
  local n
  n=$(sql "SELECT COUNT(*) FROM bm.t")
  [[ $n == "$expected" ]] || { echo "bm.t holds $n rows, not $expected" >&2; exit 1; }
}
check_each() {
  local n sum="SELECT 0" t
  n=$(sql "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA='bm'")
  [[ $n == "$files" ]] || { echo "bm holds $n tables" >&2; exit 1; }
  for t in $(sql "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA='bm'"); do
    sum+=" + (SELECT COUNT(*) FROM bm.\`$t\`)"
  done
  n=$(sql "$sum")
  [[ $n == "$expected" ]] || { echo "the tables hold $n rows, not $expected" >&2; exit 1; }
}

fresh
base=$(timed "$xbimport" -c -d bm -t t "$work/all.dbf")
expected=$(sql "SELECT COUNT(*) FROM bm.t")
echo "one file of $((files * records)) records: $base s"
printf '\n| target | how | seconds | per-file overhead (ms) |\n|---|---|---|---|\n'
for target in each one; do
  fresh
  if [[ $target == one ]]; then
    # The shell loop: the first run creates the table, the others append.
    loop() {
      local first=1 f
      for f in "$work"/files/*.dbf; do
        if ((first)); then
          "$xbimport" -c -d bm -t t "$f" || return 1
          first=0
        else
          "$xbimport" -d bm -t t "$f" || return 1
        fi
      done
    }
  else
    loop() {
      local f
      for f in "$work"/files/*.dbf; do
        "$xbimport" -c -d bm -t "$(basename "${f%.dbf}")" "$f" || return 1
      done
    }
  fi
  s=$(timed loop)
  check_$target
  printf '| %s | shell loop | %.2f | %.1f |\n' "$target" "$s" \
    "$(echo "($s - $base) * 1000 / $files" | bc -l)"
  for threads in 1 2 4; do
    fresh
    if [[ $target == one ]]; then
      s=$(timed "$xbimport" -c -d bm -t t --use-threads=$threads "$work/files")
    else
      s=$(timed "$xbimport" -c -d bm --use-threads=$threads "$work/files")
    fi
    check_$target
    printf '| %s | --use-threads=%d | %.2f | %.1f |\n' "$target" "$threads" \
      "$s" "$(echo "($s - $base) * 1000 / $files" | bc -l)"
  done
done
