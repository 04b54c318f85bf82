#!/usr/bin/env bash
# Measures xbimport into a sharded table, through the head node of a Spider
# setup, against the same loads into a plain table of one server, on the
# same rows in the same run, at the server's default durability:
#
#   bench/spider.sh [N [RUNS]]   N records (default 100000), RUNS runs
#                                (default 3; the table shows medians)
#
# Servers: scripts/test_spider.sh (a head node with the Spider engine and
# three data nodes on loopback) with --innodb-flush-log-at-trx-commit=1 on
# every node. The sharded table t is ENGINE=SPIDER, PARTITION BY KEY(ID)
# over the three data nodes; the single server is data node 1 alone, with
# the same columns in a plain InnoDB table.
#
# The file: N records of three fields (ID, NAME, V), written by xbexport
# from the server's own number sequence.
#
# Paths, each timed with /usr/bin/time (wall seconds), into the sharded
# table through the head and into the single server's table:
#   xbimport                the default transfer (multi-row INSERTs)
#   xbimport, refusals      the same into tables that already hold 10 of
#                           the file's IDs, one in every tenth of the file:
#                           10 statements refused, their records sent again
#                           one by one
#   xbimport -q --local     LOAD DATA LOCAL from the client
#   xbimport --batch=1      one autocommitted INSERT per record, on the
#                           N/100 file (at least 100 records)
# Every load is checked (row count and a checksum of every value; for the
# sharded table over the union of the data nodes) before any figure is
# printed.
set -euo pipefail

records=${1:-100000}
runs=${2:-3}
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build
work=$build/bench-spider-work
nodes=$build/bench-spider
DURABLE=--innodb-flush-log-at-trx-commit=1

if ! [[ $records =~ ^[0-9]+$ && $runs =~ ^[0-9]+$ ]] || ((records < 100 || runs < 1)); then
  echo "usage: bench/spider.sh [N [RUNS]]   (N >= 100 records, RUNS >= 1)" >&2
  exit 2
fi

"$top/scripts/setup.sh"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  >/dev/null
cmake --build "$build" -j2 --target xbimport xbexport >/dev/null

mkdir -p "$work"
cleanup() {
  "$top/scripts/test_spider.sh" stop "$nodes" >/dev/null 2>&1 || true
}
trap cleanup EXIT

echo "starting the head and the data nodes ..." >&2
"$top/scripts/test_spider.sh" start "$nodes" "$DURABLE" >/dev/null
for n in 0 1 2 3; do socket[n]=$(cat "$nodes/socket$n"); done
unset MYSQL_HOST MYSQL_TCP_PORT MYSQL_PWD MYSQL_UNIX_PORT

# sql N STATEMENT: on node N (0 the head), database test.
sql() {
  mariadb --no-defaults --socket="${socket[$1]}" -N -B test -e "$2"
}

COLUMNS="(ID int PRIMARY KEY, NAME varchar(30), V bigint)"
small=$((records / 100 > 100 ? records / 100 : 100))
echo "writing $records and $small records ..." >&2
for count in "$records" "$small"; do
  "$build/xbexport" --socket="${socket[1]}" -d test -q \
    "SELECT seq AS ID, CONCAT('name ', seq) AS NAME, seq * 7 AS V
     FROM seq_1_to_$count" "$work/t$count.dbf"
done

# fresh: the sharded table t and the single server's table single, empty.
fresh() {
  local n partitions=""
  for n in 1 2 3; do
    sql "$n" "DROP TABLE IF EXISTS t; CREATE TABLE t $COLUMNS"
    partitions+="${partitions:+, }PARTITION p$n COMMENT='srv \"data$n\"'"
  done
  sql 1 "DROP TABLE IF EXISTS single; CREATE TABLE single $COLUMNS"
  sql 0 "DROP TABLE IF EXISTS t; CREATE TABLE t $COLUMNS ENGINE=SPIDER
         COMMENT='table \"t\"' PARTITION BY KEY(ID) ($partitions)"
}

# settle: waits (up to 10 s) until every node has written the pages that
# the loads left dirty, so that no path is timed against the background
# writes of the one before it.
settle() {
  local n dirty
  for n in 1 2 3; do
    for _ in $(seq 20); do
      dirty=$(sql "$n" "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS
                        WHERE VARIABLE_NAME = 'INNODB_BUFFER_POOL_PAGES_DIRTY'")
      [[ $dirty == 0 ]] && break
      sleep 0.5
    done
  done
  sync
}

# timed NAME COMMAND...: runs COMMAND after settle, appends "NAME seconds".
timed() {
  local name=$1
  shift
  settle
  /usr/bin/time -f "%e" -o "$work/time" "$@" >"$work/out" 2>&1 || {
    echo "bench: $name failed:" >&2
    cat "$work/out" >&2
    exit 1
  }
  echo "$name $(cat "$work/time")" >>"$work/times"
}

# The row count and a checksum of every value, of table t on node n.
sums() {
  sql "$1" "SELECT COUNT(*), SUM(CRC32(CONCAT_WS('|', ID, NAME, V))) FROM $2"
}

# check COUNT: the single server and the union of the shards both hold the
# COUNT rows of the file.
check() {
  local count=$1 single total=0 crc=0 n c s
  single=$(sums 1 single)
  for n in 1 2 3; do
    read -r c s <<<"$(sums "$n" t)"
    if ((c == 0)); then
      echo "bench: data node $n holds no rows" >&2
      exit 1
    fi
    total=$((total + c))
    crc=$((crc + s))
  done
  if [[ $single != "$count"$'\t'* || "$total"$'\t'"$crc" != "$single" ]]; then
    echo "bench: the shards hold '$total $crc', the single server '$single'," \
      "$count rows expected" >&2
    exit 1
  fi
}

XB=("$top/build/xbimport" -d test)
: >"$work/times"
for run in $(seq "$runs"); do
  echo "run $run of $runs ..." >&2
  fresh
  timed single "${XB[@]}" --socket="${socket[1]}" -t single "$work/t$records.dbf"
  timed spider "${XB[@]}" --socket="${socket[0]}" -t t "$work/t$records.dbf"
  check "$records"
  fresh
  clashes=""
  for ((i = 0; i < 10; i++)); do
    clashes+="${clashes:+, }($((i * records / 10 + 7)), 'was here', 0)"
  done
  sql 1 "INSERT INTO single VALUES $clashes"
  sql 0 "INSERT INTO t VALUES $clashes"
  timed single_refused "${XB[@]}" --socket="${socket[1]}" -t single \
    "$work/t$records.dbf"
  timed spider_refused "${XB[@]}" --socket="${socket[0]}" -t t \
    "$work/t$records.dbf"
  check "$records"
  fresh
  timed single_local "${XB[@]}" --socket="${socket[1]}" -q --local -t single \
    "$work/t$records.dbf"
  timed spider_local "${XB[@]}" --socket="${socket[0]}" -q --local -t t \
    "$work/t$records.dbf"
  check "$records"
  fresh
  timed single_one "${XB[@]}" --socket="${socket[1]}" --batch=1 -t single \
    "$work/t$small.dbf"
  timed spider_one "${XB[@]}" --socket="${socket[0]}" --batch=1 -t t \
    "$work/t$small.dbf"
  check "$small"
done

# median NAME: the median seconds of NAME's runs.
median() {
  awk -v name="$1" '$1 == name { print $2 }' "$work/times" | sort -n |
    awk '{ s[NR] = $1 } END { print s[int((NR + 1) / 2)] }'
}
runs_of() {
  awk -v name="$1" '$1 == name { printf "%s%s", sep, $2; sep = ", " }' \
    "$work/times"
}
# row LABEL NAME COUNT: one line of the table, the single server's figure
# beside the sharded one.
row() {
  local label=$1 name=$2 count=$3 a b
  a=$(median "single$name")
  b=$(median "spider$name")
  awk -v l="$label" -v a="$a" -v b="$b" -v n="$count" \
    -v ra="$(runs_of "single$name")" -v rb="$(runs_of "spider$name")" \
    'BEGIN { printf "| %s | %d | %.1f s (%.0f/s) | %.1f s (%.0f/s) | %.2f | %s / %s |\n",
             l, n, a, n / a, b, n / b, a / b, ra, rb }'
}

echo
echo "$records records of three fields, medians of $runs runs; every node:" \
  "$(sql 1 "SELECT CONCAT(VERSION(), ', innodb_flush_log_at_trx_commit=',
          @@innodb_flush_log_at_trx_commit, ', innodb_buffer_pool_size=',
          @@innodb_buffer_pool_size DIV 1048576, 'M, log_bin=', @@log_bin,
          ', max_allowed_packet=', @@max_allowed_packet DIV 1048576, 'M')")"
echo "head: $(sql 0 "SELECT CONCAT('spider_internal_xa=', @@spider_internal_xa,
          ', spider_bulk_size=', @@spider_bulk_size)")"
echo
echo "| path | records | single server | through the head (Spider, 3 shards) | sharded / single | single runs (s) |"
echo "|---|---:|---:|---:|---:|---|"
row "\`xbimport\` (default transfer)" "" "$records"
row "\`xbimport\`, 10 records refused" "_refused" "$records"
row "\`xbimport -q --local\`" "_local" "$records"
row "\`xbimport --batch=1\`" "_one" "$small"
