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
# are those of the whole process, from /usr/bin/time, never from inside a
# program. The two reads run many passes over the file in one process (the
# file is in the page cache after the first), so that each process runs
# for at least about half a second: /usr/bin/time counts in hundredths of a
# second. Their rows show the time of one pass.
#
# Peak RSS must not grow with the number of records for xbimport: after the
# timed runs both import modes and the export run once more on a table of
# N/10 records, and the table shows their peak RSS beside the full runs'.
#
# The Google Benchmark micro-benchmarks of the per-record steps are built
# beside the tools: build/hot_paths_bench (run it with the server's
# MYSQL_UNIX_PORT set to escape as xbimport does; see the file).
set -euo pipefail

records=${1:-1000000}
runs=${2:-3}
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
work=$build/bench-work
server=$build/bench-db

if ! [[ $records =~ ^[0-9]+$ && $runs =~ ^[0-9]+$ ]] || ((records < 10 || runs < 1)); then
  echo "usage: bench/run.sh [N [RUNS]]   (N >= 10 records, RUNS >= 1)" >&2
  exit 2
fi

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
small=$((records / 10))
"$build/gen_dbf" "$small" "$work/small.dbf" small
rm -f "$work/small.dbf.load" "$work/small.dbf.sql"

# Passes of the two reads: about 6 GB for the plain read and 1 GB for the
# library, some tenths of a second to a few seconds each on current
# machines, whatever N is.
passes() { echo $(( ($1 + dbf_bytes - 1) / dbf_bytes )); }
plain_passes=$(passes 6000000000)
lib_passes=$(passes 1000000000)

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

  timed read_lib "$build/read_dbf" lib "$work/t.dbf" "$lib_passes" >/dev/null
  timed read_plain "$build/read_dbf" plain "$work/t.dbf" "$plain_passes" >/dev/null
done
live=$(sql "SELECT COUNT(*) FROM t")

# Peak RSS at N/10, for the comparison with N.
echo "peak RSS at $small records ..." >&2
timed small_import "$build/xbimport" -c -d test -t small_norm "$work/small.dbf"
timed small_import_q "$build/xbimport" -c -q -d test -t small_quick "$work/small.dbf"
timed small_export "$build/xbexport" -d test -t small_norm "$work/small_out.dbf"
[[ $(checksum small_norm) == "$(checksum small_quick)" ]] ||
  { echo "bench: the two loads of $small records differ" >&2; exit 1; }

# The machine, for the note that goes with the table.
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
virt=$(systemd-detect-virt 2>/dev/null || true)
server_version=$(sql "SELECT VERSION()")
flush=$(sql "SELECT @@innodb_flush_log_at_trx_commit")
echo "machine: $(nproc) cores (${cpu:-unknown CPU}), ${virt:-no} virtualisation, $(uname -sr);" \
  "server $server_version, innodb_flush_log_at_trx_commit=$flush"

# Medians per path, then one table.
awk -v n="$records" -v live="$live" -v bytes="$dbf_bytes" -v runs="$runs" \
    -v small="$small" -v lib_passes="$lib_passes" -v plain_passes="$plain_passes" '
  # The reads run several passes in one process: their rows show one pass.
  {
    s = $2
    if ($1 == "read_lib") s /= lib_passes
    if ($1 == "read_plain") s /= plain_passes
    t[$1] = t[$1] " " s; m[$1] = m[$1] " " $3
  }
  function median(list,   a, k, i, j, x) {
    k = split(list, a, " ")
    for (i = 2; i <= k; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
    return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
  }
  END {
    printf "%d records (%d live), %.1f MB file; medians of %d runs%s\n\n", n, live, bytes / 1e6, runs,
      (runs < 3 ? " (fewer than 3: a smoke run, not a measurement)" : "")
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
    printf "\nReads: wall s is one pass over the file (library %d passes, plain %d per process).\n", lib_passes, plain_passes
    printf "library read %.0f MB/s, plain read %.0f MB/s: the library reaches %.0f%% of the plain read.\n", bytes / 1e6 / s, bytes / 1e6 / p, 100 * p / s
    printf "\n| peak RSS MB | %d records | %d records |\n|---|---:|---:|\n", small, n
    rss("xbimport -c", "small_import", "import")
    rss("xbimport -c -q", "small_import_q", "import_q")
    rss("xbexport -t (stores the whole result)", "small_export", "export")
  }
  function rss(label, small_key, key) {
    printf "| %s | %.1f | %.1f |\n", label, median(m[small_key]) / 1024, median(m[key]) / 1024
  }
  function row(label, key, floor, floor_label,   s, f) {
    s = median(t[key])
    printf "| %s | %s | %.0f | %.1f | %s | ", label, (s >= 0.1 ? sprintf("%.2f", s) : sprintf("%.3g", s)), (s > 0 ? n / s : 0), median(m[key]) / 1024, floor_label
    if (floor != "") { f = median(t[floor]); printf "%.2f |\n", (f > 0 ? s / f : 0) } else printf " |\n"
  }
' "$work/times"

# The per-record steps, with the escaping of a latin1 connection to the
# same server.
echo
echo "Per-record steps (Google Benchmark, build/hot_paths_bench):"
echo
echo '```'
"$build/hot_paths_bench" --benchmark_min_time=0.5 2>&1 | grep -E '^(BM_|Benchmark|-)'
echo '```'
