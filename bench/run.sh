#!/usr/bin/env bash
# Measures xbimport and xbexport against the floors the server itself sets,
# on the same rows in the same run, as users get them: a server with its
# default durability, over a local socket and through a link with 1 ms of
# added round-trip latency, and on a three-node Galera cluster.
#
#   bench/run.sh [N [RUNS]]      N records (default 1000000), RUNS runs
#                                (default 3; the tables show medians)
#
# Servers: scripts/test_server.sh and scripts/test_cluster.sh with
# --innodb-flush-log-at-trx-commit=1 (the server's default, which the test
# suite's servers lower to 2): every commit waits for the log on disk.
# Set XB_BENCH_CLUSTER=0 to leave the cluster out.
#
# The link: build/delay_proxy on 127.0.0.1 holds every byte 0.5 ms in each
# direction, in front of the server's TCP port; the programs reach it with
# -h 127.0.0.1 --port. (A network namespace with netem would be the other
# way; containers often lack the netem queue.)
#
# Paths, each timed with /usr/bin/time (wall seconds and peak RSS of the
# whole process):
#   xbimport -c                     the default transfer
#   xbimport -c --batch=1           one autocommitted INSERT per record, on
#                                   the N/100 file (at durable commits the
#                                   full file would take many minutes);
#                                   "n/a" when xbimport has no --batch
#   xbimport -c -q                  LOAD DATA INFILE of its temporary file
#   xbimport -c -q --local          LOAD DATA LOCAL from the client; "n/a"
#                                   when xbimport has no --local
#   LOAD DATA INFILE                the server reading the prepared file of
#                                   the same lines: the floor
#   xbexport -t                     at N/10 and N rows, against
#                                   mariadb --quick -B of the same table
#   library read                    every record into slots, against a
#                                   plain sequential read of the file
# Every load is checked (row count and a checksum of every value against
# the floor's table) before any figure is printed.
set -euo pipefail

records=${1:-1000000}
runs=${2:-3}
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
work=$build/bench-work
server=$build/bench-db
cluster=$build/bench-cluster
use_cluster=${XB_BENCH_CLUSTER:-1}
# Half of the added round trip, in microseconds.
LINK_DELAY_US=500
DURABLE=--innodb-flush-log-at-trx-commit=1

if ! [[ $records =~ ^[0-9]+$ && $runs =~ ^[0-9]+$ ]] || ((records < 10 || runs < 1)); then
  echo "usage: bench/run.sh [N [RUNS]]   (N >= 10 records, RUNS >= 1)" >&2
  exit 2
fi

"$top/scripts/setup.sh"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DXB_BENCH=ON \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 >/dev/null

mkdir -p "$work"
load_file=/tmp/xbbench-$$.load
small_load_file=/tmp/xbbench-$$.small.load
tiny_load_file=/tmp/xbbench-$$.tiny.load
proxy_pid=
cleanup() {
  rm -f "$load_file" "$small_load_file" "$tiny_load_file"
  if [[ -n $proxy_pid ]]; then kill "$proxy_pid" 2>/dev/null || true; fi
  "$top/scripts/test_server.sh" stop "$server" >/dev/null 2>&1 || true
  if ((use_cluster)); then
    "$top/scripts/test_cluster.sh" stop "$cluster" >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT

echo "starting the server ..." >&2
"$top/scripts/test_server.sh" start "$server" "$DURABLE" >/dev/null
socket=$(cat "$server/socket")
port=$(cat "$server/port")
unset MYSQL_HOST MYSQL_TCP_PORT MYSQL_PWD
export MYSQL_UNIX_PORT=$socket

rm -f "$work/link.port"
"$build/delay_proxy" "$work/link.port" "$port" "$LINK_DELAY_US" &
proxy_pid=$!
for _ in $(seq 50); do [[ -s $work/link.port ]] && break; sleep 0.1; done
link_port=$(cat "$work/link.port")
LINK=(-h 127.0.0.1 --port="$link_port")

if ((use_cluster)); then
  echo "starting the cluster ..." >&2
  "$top/scripts/test_cluster.sh" start "$cluster" "$DURABLE" >/dev/null
  node1=$(cat "$cluster/socket1")
fi

# sql [mariadb options...] -- STATEMENT: on the server, or wherever the
# options point.
sql() {
  local -a where=()
  while [[ $1 != -- ]]; do where+=("$1"); shift; done
  shift
  mariadb --no-defaults --socket="$socket" "${where[@]}" \
    --default-character-set=latin1 -N -B test -e "$1"
}

help=$("$build/xbimport" --help 2>&1 || true)
has_batch=0
has_local=0
grep -q -- '--batch' <<<"$help" && has_batch=1
grep -q -- '--local' <<<"$help" && has_local=1
has_encoding=0
grep -q -- '--encoding' <<<"$help" && has_encoding=1

echo "generating $records records ..." >&2
small=$((records / 10))
tiny=$((records / 100 > 10 ? records / 100 : 10))
"$build/gen_dbf" "$records" "$work/t.dbf" t
"$build/gen_dbf" "$small" "$work/small.dbf" small
"$build/gen_dbf" "$tiny" "$work/tiny.dbf" tiny
# The server reads the prepared files by their paths, as the importer's own.
cp "$work/t.dbf.load" "$load_file"
cp "$work/small.dbf.load" "$small_load_file"
cp "$work/tiny.dbf.load" "$tiny_load_file"
chmod 0644 "$load_file" "$small_load_file" "$tiny_load_file"
rm -f "$work"/*.dbf.sql
dbf_bytes=$(stat -c %s "$work/t.dbf")

passes() { echo $(((($1 + dbf_bytes - 1) / dbf_bytes))); }
plain_passes=$(passes 6000000000)
lib_passes=$(passes 1000000000)

# settle: waits (up to 10 s) until the server has written the pages that
# the loads left dirty, and the machine its own dirty pages, so that no
# path is timed against the background writes of the one before it.
settle() {
  local dirty
  for _ in $(seq 20); do
    dirty=$(sql -- "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS
                    WHERE VARIABLE_NAME = 'INNODB_BUFFER_POOL_PAGES_DIRTY'")
    [[ $dirty == 0 ]] && break
    sleep 0.5
  done
  sync
}

# timed NAME COMMAND...: runs COMMAND after settle, appends "NAME seconds
# kilobytes".
timed() {
  local name=$1
  shift
  settle
  /usr/bin/time -f "%e %M" -o "$work/time" "$@"
  echo "$name $(cat "$work/time")" >>"$work/times"
}

checksum() {
  sql "$@" -- "SELECT COUNT(*), SUM(CRC32(CONCAT_WS('|', ID, NAME, CITY,
       AMOUNT, QTY, CODE, PAID, BORN))) FROM $table"
}

# same TABLE REFERENCE [where...]: fails the benchmark unless TABLE holds
# the rows of REFERENCE.
same() {
  local table=$1 reference=$2 got expected
  shift 2
  got=$(table=$table checksum "$@")
  expected=$(table=$reference checksum "$@")
  if [[ $got != "$expected" ]]; then
    echo "bench: $table holds other rows than $reference: $got / $expected" >&2
    exit 1
  fi
}

# floor TABLE FILE [mariadb options...]: the server's LOAD DATA INFILE of
# the prepared file into TABLE, timed as NAME.
load_floor() {
  local name=$1 table=$2 file=$3
  shift 3
  timed "$name" mariadb --no-defaults --socket="$socket" "$@" \
    --default-character-set=latin1 test -e \
    "LOAD DATA INFILE '$file' REPLACE INTO TABLE $table CHARACTER SET latin1
     FIELDS TERMINATED BY ',' ENCLOSED BY ''''"
}

XB=("$build/xbimport" -d test)
: >"$work/times"
for run in $(seq "$runs"); do
  echo "run $run of $runs ..." >&2
  # The floor first: its table is the reference of every check.
  "${XB[@]}" -cc -t t_load "$work/t.dbf"
  load_floor load t_load "$load_file"
  "${XB[@]}" -cc -t t_load_link "$work/t.dbf"
  load_floor load_link t_load_link "$load_file" -h 127.0.0.1 --port="$link_port"
  same t_load_link t_load

  timed import "${XB[@]}" -c -t t_norm "$work/t.dbf"
  timed import_link "${XB[@]}" "${LINK[@]}" -c -t t_norm_link "$work/t.dbf"
  if ((has_encoding)); then
    timed import_enc "${XB[@]}" -c --encoding=cp1252 -t t_enc "$work/t.dbf"
    same t_enc t_load
  fi
  timed import_q "${XB[@]}" -c -q -t t_quick "$work/t.dbf"
  timed import_q_link "${XB[@]}" "${LINK[@]}" -c -q -t t_quick_link "$work/t.dbf"
  for table in t_norm t_norm_link t_quick t_quick_link; do same "$table" t_load; done
  if ((has_local)); then
    timed import_ql "${XB[@]}" -c -q --local -t t_local "$work/t.dbf"
    timed import_ql_link "${XB[@]}" "${LINK[@]}" -c -q --local -t t_local_link "$work/t.dbf"
    same t_local t_load
    same t_local_link t_load
  fi

  if ((use_cluster)); then
    "${XB[@]}" --socket="$node1" -cc -t t_load "$work/t.dbf"
    load_floor c_load t_load "$load_file" --socket="$node1"
    timed c_import "${XB[@]}" --socket="$node1" -c -t t_norm "$work/t.dbf"
    same t_norm t_load --socket="$node1"
    if ((has_local)); then
      timed c_import_ql "${XB[@]}" --socket="$node1" -c -q --local -t t_local "$work/t.dbf"
      same t_local t_load --socket="$node1"
    fi
  fi

  timed export "$build/xbexport" -d test -t t_norm "$work/out.dbf"
  timed export_floor sh -c \
    "mariadb --no-defaults --socket='$socket' --default-character-set=latin1 --quick -B test -e 'SELECT * FROM t_norm' >/dev/null"
  exported=$("$build/read_dbf" lib "$work/out.dbf" | cut -d' ' -f1)
  [[ $exported -gt 0 ]] || { echo "bench: the export is unreadable" >&2; exit 1; }

  timed read_lib "$build/read_dbf" lib "$work/t.dbf" "$lib_passes" >/dev/null
  timed read_plain "$build/read_dbf" plain "$work/t.dbf" "$plain_passes" >/dev/null
done
live=$(sql -- "SELECT COUNT(*) FROM t_load")

# The N/10 file: peak RSS against N, the export at N/10 rows, and one
# statement per record.
echo "$small records ..." >&2
"${XB[@]}" -cc -t small_load "$work/small.dbf"
load_floor small_load small_load "$small_load_file"
timed small_import "${XB[@]}" -c -t small_norm "$work/small.dbf"
timed small_import_q "${XB[@]}" -c -q -t small_quick "$work/small.dbf"
same small_norm small_load
same small_quick small_load
if ((has_local)); then
  timed small_import_ql "${XB[@]}" -c -q --local -t small_local "$work/small.dbf"
  same small_local small_load
fi
# One statement per record on the N/100 file: at durable commits every
# record waits for the log.
if ((has_batch)); then
  "${XB[@]}" -cc -t tiny_load "$work/tiny.dbf"
  load_floor tiny_load tiny_load "$tiny_load_file"
  timed small_batch1 "${XB[@]}" -c --batch=1 -t small_b1 "$work/tiny.dbf"
  timed small_batch1_link "${XB[@]}" "${LINK[@]}" -c --batch=1 -t small_b1_link "$work/tiny.dbf"
  same small_b1 tiny_load
  same small_b1_link tiny_load
fi
for run in $(seq "$runs"); do
  timed small_export "$build/xbexport" -d test -t small_norm "$work/small_out.dbf"
  timed small_export_floor sh -c \
    "mariadb --no-defaults --socket='$socket' --default-character-set=latin1 --quick -B test -e 'SELECT * FROM small_norm' >/dev/null"
done

# The machine and the servers, for the note that goes with the tables.
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
virt=$(systemd-detect-virt 2>/dev/null || true)
echo "machine: $(nproc) cores (${cpu:-unknown CPU}), ${virt:-no} virtualisation, $(uname -sr)"
echo "server: $(sql -- "SELECT CONCAT(VERSION(), ', innodb_flush_log_at_trx_commit=',
  @@innodb_flush_log_at_trx_commit, ', sync_binlog=', @@sync_binlog,
  ', log_bin=', @@log_bin, ', innodb_buffer_pool_size=',
  @@innodb_buffer_pool_size DIV 1048576, 'M')")"
if ((use_cluster)); then
  echo "cluster: 3 nodes, $(sql --socket="$node1" -- "SELECT CONCAT(
    'innodb_flush_log_at_trx_commit=', @@innodb_flush_log_at_trx_commit,
    ', wsrep_sync_wait=', @@wsrep_sync_wait, ', wsrep_max_ws_rows=',
    @@wsrep_max_ws_rows, ', wsrep_max_ws_size=', @@wsrep_max_ws_size)")"
fi
echo "link: build/delay_proxy, ${LINK_DELAY_US} us each way"
echo

awk -v n="$records" -v live="$live" -v bytes="$dbf_bytes" -v runs="$runs" \
    -v small="$small" -v tiny="$tiny" -v lib_passes="$lib_passes" -v plain_passes="$plain_passes" \
    -v has_batch="$has_batch" -v has_local="$has_local" -v has_encoding="$has_encoding" -v use_cluster="$use_cluster" '
  {
    s = $2
    if ($1 == "read_lib") s /= lib_passes
    if ($1 == "read_plain") s /= plain_passes
    t[$1] = t[$1] " " s; m[$1] = m[$1] " " $3
  }
  function median(list,   a, k, i, j, x) {
    k = split(list, a, " ")
    if (k == 0) return -1
    for (i = 2; i <= k; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
    return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
  }
  function secs(s) { return s >= 0.1 ? sprintf("%.2f", s) : sprintf("%.3g", s) }
  # One row: label, key, records in the file, then up to two references.
  function row(label, key, count, ref1, ref2,   s, out) {
    if (!(key in t)) { printf "| %s | n/a | n/a | n/a | n/a | n/a |\n", label; return }
    s = median(t[key])
    out = sprintf("| %s | %s | %.0f | %.1f | ", label, secs(s), (s > 0 ? count / s : 0), median(m[key]) / 1024)
    out = out ratio(s, ref1) " | " ratio(s, ref2) " |"
    print out
  }
  function ratio(s, ref,   f) {
    if (ref == "" || !(ref in t)) return ""
    f = median(t[ref]); return f > 0 ? sprintf("%.2f", s / f) : ""
  }
  END {
    printf "%d records (%d live), %.1f MB file; medians of %d runs%s\n\n", n, live, bytes / 1e6, runs,
      (runs < 3 ? " (fewer than 3: a smoke run, not a measurement)" : "")
    print "Import, single server (records/s of the file records; ratios: wall time / LOAD DATA INFILE on the same server; / the same path over the socket):"
    print ""
    print "| path | wall s | records/s | peak RSS MB | / LOAD DATA | / socket |"
    print "|---|---:|---:|---:|---:|---:|"
    row("xbimport -c", "import", n, "load", "")
    row("xbimport -c, 1 ms link", "import_link", n, "load", "import")
    if (has_encoding) row("xbimport -c --encoding=cp1252 (last column: / xbimport -c)", "import_enc", n, "load", "import")
    row("xbimport -c --batch=1 (N/100 file)", "small_batch1", tiny, "", "")
    row("xbimport -c --batch=1, 1 ms link (N/100 file)", "small_batch1_link", tiny, "", "small_batch1")
    row("xbimport -c -q", "import_q", n, "load", "")
    row("xbimport -c -q, 1 ms link", "import_q_link", n, "load", "import_q")
    row("xbimport -c -q --local", "import_ql", n, "load", "")
    row("xbimport -c -q --local, 1 ms link", "import_ql_link", n, "load", "import_ql")
    row("LOAD DATA INFILE, prepared file", "load", n, "", "")
    row("LOAD DATA INFILE, 1 ms link", "load_link", n, "load", "load")
    if (use_cluster) {
      print ""
      print "Import, Galera cluster of 3 nodes, through node 1 (ratios: / LOAD DATA INFILE on node 1; / the same path on the single server):"
      print ""
      print "| path | wall s | records/s | peak RSS MB | / LOAD DATA | / single server |"
      print "|---|---:|---:|---:|---:|---:|"
      row("xbimport -c", "c_import", n, "c_load", "import")
      row("xbimport -c -q --local", "c_import_ql", n, "c_load", "import_ql")
      row("LOAD DATA INFILE, prepared file", "c_load", n, "", "load")
    }
    print ""
    print "Peak RSS of the import (MB):"
    print ""
    printf "| path | %d records | %d records |\n|---|---:|---:|\n", small, n
    rss("xbimport -c", "small_import", "import")
    rss("xbimport -c -q", "small_import_q", "import_q")
    rss("xbimport -c -q --local", "small_import_ql", "import_ql")
    print ""
    print "Export (ratio: wall time / mariadb --quick -B of the same table into /dev/null):"
    print ""
    print "| rows | xbexport -t s | peak RSS MB | mariadb --quick -B s | peak RSS MB | ratio |"
    print "|---:|---:|---:|---:|---:|---:|"
    export_row(small, "small_export", "small_export_floor")
    export_row(live, "export", "export_floor")
    s = median(t["read_lib"]); p = median(t["read_plain"])
    printf "\nReads: one pass over the file (library %d passes, plain %d per process): library %s s, %.0f MB/s; plain %s s, %.0f MB/s; the library reaches %.0f%% of the plain read.\n", lib_passes, plain_passes, secs(s), bytes / 1e6 / s, secs(p), bytes / 1e6 / p, 100 * p / s
  }
  function rss(label, small_key, key) {
    if (!(key in m)) { printf "| %s | n/a | n/a |\n", label; return }
    printf "| %s | %.1f | %.1f |\n", label, median(m[small_key]) / 1024, median(m[key]) / 1024
  }
  function export_row(rows, key, floor,   s, f) {
    s = median(t[key]); f = median(t[floor])
    printf "| %d | %s | %.1f | %s | %.1f | %s |\n", rows, secs(s), median(m[key]) / 1024, secs(f), median(m[floor]) / 1024, (f > 0 ? sprintf("%.2f", s / f) : "")
  }
' "$work/times"

echo
echo "Per-record steps (Google Benchmark, build/hot_paths_bench):"
echo
echo '```'
"$build/hot_paths_bench" --benchmark_min_time=0.5 2>&1 | grep -E '^(BM_|Benchmark|-)'
echo '```'
