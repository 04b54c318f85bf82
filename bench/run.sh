#!/usr/bin/env bash
# Measures xbimport and xbexport side by side with the floors the server
# itself sets, on the same rows in the same run:
#
#   bench/run.sh [N [RUNS]]      N records (default 1000000), RUNS runs
#                                (default 3; the table shows medians)
#
# Paths and their floors:
#   xbimport -c           one INSERT per record   vs  the mariadb client
#                                                     replaying the same
#                                                     INSERT statements
#   xbimport -c -q        LOAD DATA of its file   vs  the server's LOAD DATA
#                                                     of the same lines,
#                                                     prepared beforehand
#   xbexport -t           SELECT * into a .dbf    vs  mariadb -B of the same
#                                                     SELECT into /dev/null
#   library read          every record into slots vs  a plain sequential read
#
# Every load is checked (row count and a checksum of every value, compared
# between the four loads) before any figure is printed. Times and peak RSS
# are those of the whole process, from /usr/bin/time.
set -euo pipefail

records=${1:-1000000}
runs=${2:-3}
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
work=$build/bench-work
server=$build/bench-db

"$top/scripts/setup.sh"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DXB_BENCH=ON \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 >/dev/null

mkdir -p "$work"
"$top/scripts/test_server.sh" start "$server" >/dev/null
trap '"$top/scripts/test_server.sh" stop "$server" >/dev/null 2>&1 || true' EXIT
MYSQL_UNIX_PORT=$(cat "$server/socket")
export MYSQL_UNIX_PORT
unset MYSQL_HOST MYSQL_TCP_PORT

sql() { mariadb --no-defaults --socket=$MYSQL_UNIX_PORT --default-character-set=latin1 -N -B test -e "$1"; }

# The server reads the prepared file by its path, like the importer's own.
load_file=/tmp/xbbench-$$.load
trap 'rm -f "$load_file"; "$top/scripts/test_server.sh" stop "$server" >/dev/null 2>&1 || true' EXIT

echo "generating $records records ..." >&2
"$build/gen_dbf" "$records" "$work/t.dbf" t
cp "$work/t.dbf.load" "$load_file"
chmod 0644 "$load_file"
dbf_bytes=$(stat -c %s "$work/t.dbf")

# timed NAME COMMAND...: runs COMMAND, appends "NAME seconds kilobytes".
timed() {
  local name=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@"
  echo "$name $(cat "$work/time")" >>"$work/times"
}

checksum() {
  sql "SELECT COUNT(*), SUM(CRC32(CONCAT_WS('|', ID, NAME, CITY, AMOUNT, QTY,
       CODE, PAID, BORN))) FROM $1"
}

: >"$work/times"
for run in $(seq "$runs"); do
  echo "run $run of $runs ..." >&2
  timed import "$build/xbimport" -c -d test -t t_norm "$work/t.dbf"
  timed import_q "$build/xbimport" -c -q -d test -t t_quick "$work/t.dbf"

  # The floors load into tables of the very same definition.
  "$build/xbimport" -cc -d test -t t_load "$work/t.dbf"
  "$build/xbimport" -cc -d test -t t "$work/t.dbf"
  timed load_floor mariadb --no-defaults --socket=$MYSQL_UNIX_PORT --default-character-set=latin1 test -e \
    "LOAD DATA INFILE '$load_file' REPLACE INTO TABLE t_load CHARACTER SET latin1
     FIELDS TERMINATED BY ',' ENCLOSED BY ''''"
  timed insert_floor sh -c \
    "mariadb --no-defaults --socket=$MYSQL_UNIX_PORT --default-character-set=latin1 test < '$work/t.dbf.sql'"

  expected=$(checksum t)
  for table in t_norm t_quick t_load; do
    got=$(checksum "$table")
    if [[ $got != "$expected" ]]; then
      echo "bench: $table holds other rows than the floor load:" >&2
      echo "  $table: $got" >&2
      echo "  t:      $expected" >&2
      exit 1
    fi
  done

  timed export "$build/xbexport" -d test -t t_norm "$work/out.dbf"
  timed export_floor sh -c \
    "mariadb --no-defaults --socket=$MYSQL_UNIX_PORT --default-character-set=latin1 -B test -e 'SELECT * FROM t_norm' >/dev/null"
  exported=$("$build/read_dbf" lib "$work/out.dbf" | cut -d' ' -f1)
  [[ $exported -gt 0 ]] || { echo "bench: the export is unreadable" >&2; exit 1; }

  timed read_lib "$build/read_dbf" lib "$work/t.dbf" >/dev/null
  timed read_plain "$build/read_dbf" plain "$work/t.dbf" >/dev/null
done
live=$(sql "SELECT COUNT(*) FROM t")

# Medians per path, then one table.
awk -v n="$records" -v live="$live" -v bytes="$dbf_bytes" -v runs="$runs" '
  { t[$1] = t[$1] " " $2; m[$1] = m[$1] " " $3 }
  function median(list,   a, k, i, j, x) {
    k = split(list, a, " ")
    for (i = 2; i <= k; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
    return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
  }
  END {
    printf "%d records (%d live), %.1f MB file; medians of %d runs\n\n", n, live, bytes / 1e6, runs
    printf "| path | wall s | records/s | peak RSS MB | floor | ratio to floor |\n"
    printf "|---|---:|---:|---:|---|---:|\n"
    row("xbimport -c", "import", "insert_floor", "mariadb client, same INSERTs")
    row("xbimport -c -q", "import_q", "load_floor", "server LOAD DATA, same lines")
    row("xbexport -t", "export", "export_floor", "mariadb -B SELECT *")
    row("library read", "read_lib", "read_plain", "plain sequential read")
    row("mariadb client, same INSERTs", "insert_floor", "", "")
    row("server LOAD DATA, same lines", "load_floor", "", "")
    row("mariadb -B SELECT *", "export_floor", "", "")
    row("plain sequential read", "read_plain", "", "")
    s = median(t["read_lib"]); p = median(t["read_plain"])
    printf "\nlibrary read %.0f MB/s, plain read %.0f MB/s (%.0f%%)\n", bytes / 1e6 / s, bytes / 1e6 / p, 100 * p / s
  }
  function row(label, key, floor, floor_label,   s, f) {
    s = median(t[key])
    printf "| %s | %.2f | %.0f | %.1f | %s | ", label, s, (s > 0 ? n / s : 0), median(m[key]) / 1024, floor_label
    if (floor != "") { f = median(t[floor]); printf "%.2f |\n", (f > 0 ? s / f : 0) } else printf " |\n"
  }
' "$work/times"
