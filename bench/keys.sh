#!/usr/bin/env bash
# Measures loading a table with two secondary keys, three ways, on the same
# rows in the same run, at the server's default durability:
#
#   bench/keys.sh [N [RUNS]]     N records (default 1000000), RUNS runs
#                                (default 3; the table shows medians)
#
#   xbimport -c --keys          keys from two .ndx files (NAME and CITY),
#                               added by one ALTER TABLE after the rows
#   xbimport -c -i NAME,CITY    the keys in CREATE TABLE, kept up to date
#                               record by record
#   LOAD DATA INFILE            of the prepared file into a table created
#                               with both keys: the server's own path
#   xbimport -c                 no keys: what the keys cost on top
#
# The .ndx files hold only their headers (the key expression): the
# importer reads no more of them. Every load is checked (row count and a
# checksum of every value, and the two keys) before any figure is printed.
set -euo pipefail

records=${1:-1000000}
runs=${2:-3}
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
work=$build/bench-keys
server=$build/bench-keys-db
DURABLE=--innodb-flush-log-at-trx-commit=1

if ! [[ $records =~ ^[0-9]+$ && $runs =~ ^[0-9]+$ ]] || ((records < 10 || runs < 1)); then
  echo "usage: bench/keys.sh [N [RUNS]]   (N >= 10 records, RUNS >= 1)" >&2
  exit 2
fi

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  >/dev/null
cmake --build "$build" -j2 --target xbimport gen_dbf >/dev/null

mkdir -p "$work"
load_file=/tmp/xbbench-keys-$$.load
cleanup() {
  rm -f "$load_file"
  "$top/scripts/test_server.sh" stop "$server" >/dev/null 2>&1 || true
}
trap cleanup EXIT

echo "starting the server ..." >&2
"$top/scripts/test_server.sh" start "$server" "$DURABLE" >/dev/null
socket=$(cat "$server/socket")
unset MYSQL_HOST MYSQL_TCP_PORT MYSQL_PWD
export MYSQL_UNIX_PORT=$socket

sql() {
  mariadb --no-defaults --socket="$socket" --default-character-set=latin1 \
    -N -B test -e "$1"
}

echo "generating $records records ..." >&2
"$build/gen_dbf" "$records" "$work/t.dbf" t
cp "$work/t.dbf.load" "$load_file"
chmod 0644 "$load_file"
rm -f "$work"/*.dbf.sql

# ndx FILE EXPRESSION: a dBASE III index header of a character key.
ndx() {
  /usr/bin/python3 -c '
import struct, sys
header = bytearray(512)
struct.pack_into("<IIIHHHH", header, 0, 1, 1, 0, 30, 16, 0, 36)
expression = sys.argv[2].encode()
header[24:24 + len(expression)] = expression
open(sys.argv[1], "wb").write(header)' "$1" "$2"
}
ndx "$work/name.ndx" NAME
ndx "$work/city.ndx" "UPPER(CITY)"

settle() {
  local dirty
  for _ in $(seq 20); do
    dirty=$(sql "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS
                 WHERE VARIABLE_NAME = 'INNODB_BUFFER_POOL_PAGES_DIRTY'")
    [[ $dirty == 0 ]] && break
    sleep 0.5
  done
  sync
}

timed() {
  local name=$1
  shift
  settle
  /usr/bin/time -f "%e %M" -o "$work/time" "$@"
  echo "$name $(cat "$work/time")" >>"$work/times"
}

checksum() {
  sql "SELECT COUNT(*), SUM(CRC32(CONCAT_WS('|', ID, NAME, CITY, AMOUNT, QTY,
       CODE, PAID, BORN))) FROM $1"
}

# keys TABLE: its secondary keys' columns, one key a line.
keys() {
  sql "SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX)
       FROM information_schema.STATISTICS
       WHERE TABLE_SCHEMA = 'test' AND TABLE_NAME = '$1'
       GROUP BY INDEX_NAME ORDER BY 1"
}

check() {
  local table=$1 want_keys=$2
  if [[ $(checksum "$table") != $(checksum t_load) ]]; then
    echo "bench: $table holds other rows than t_load" >&2
    exit 1
  fi
  if [[ $(keys "$table" | tr '\n' ' ') != "$want_keys" ]]; then
    echo "bench: $table has the keys '$(keys "$table" | tr '\n' ' ')'" >&2
    exit 1
  fi
}

XB=("$build/xbimport" -d test)
: >"$work/times"
for run in $(seq "$runs"); do
  echo "run $run of $runs ..." >&2
  sql "DROP TABLE IF EXISTS t_load"
  "${XB[@]}" -cc -i NAME,CITY -t t_load "$work/t.dbf"
  timed load_keyed mariadb --no-defaults --socket="$socket" \
    --default-character-set=latin1 test -e \
    "LOAD DATA INFILE '$load_file' INTO TABLE t_load CHARACTER SET latin1
     FIELDS TERMINATED BY ',' ENCLOSED BY ''''"
  check t_load "CITY NAME "

  timed import_keys "${XB[@]}" -c --keys --index="$work/name.ndx" \
    --index="$work/city.ndx" -t t_keys "$work/t.dbf"
  check t_keys "CITY NAME "
  timed import_i "${XB[@]}" -c -i NAME,CITY -t t_i "$work/t.dbf"
  check t_i "CITY NAME "
  timed import_plain "${XB[@]}" -c -t t_plain "$work/t.dbf"
  check t_plain ""
done

# median NAME: the median seconds and peak RSS (MB) of NAME's runs.
median() {
  awk -v name="$1" '$1 == name { print $2, $3 }' "$work/times" | sort -n |
    awk '{ s[NR] = $1; m[NR] = $2 } END { i = int((NR + 1) / 2);
          printf "%.1f s | %.0f MB", s[i], m[i] / 1024 }'
}

live=$(sql "SELECT COUNT(*) FROM t_load")
echo
echo "$records records ($live live), medians of $runs runs; server:" \
  "$(sql "SELECT CONCAT(VERSION(), ', innodb_flush_log_at_trx_commit=',
          @@innodb_flush_log_at_trx_commit, ', innodb_buffer_pool_size=',
          @@innodb_buffer_pool_size DIV 1048576, 'M, log_bin=', @@log_bin)")"
echo
echo "| path | wall | peak RSS |"
echo "|---|---|---|"
echo "| \`xbimport -c --keys\` (two .ndx files; keys added after the rows) | $(median import_keys) |"
echo "| \`xbimport -c -i NAME,CITY\` (keys kept record by record) | $(median import_i) |"
echo "| \`LOAD DATA INFILE\` into the table with both keys | $(median load_keyed) |"
echo "| \`xbimport -c\` without keys | $(median import_plain) |"
