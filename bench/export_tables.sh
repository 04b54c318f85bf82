#!/usr/bin/env bash
# Measures xbexport writing many tables in one run: --all-tables with
# --use-threads=1 and --use-threads=2, on a durable server.
#
#   bench/export_tables.sh [TABLES [ROWS [RUNS]]]
#       TABLES tables (default 8) of ROWS rows each (default 200000), RUNS
#       runs of each thread count (default 3; the table shows medians)
#
# The server: scripts/test_server.sh with --innodb-flush-log-at-trx-commit=1
# (the server's default), private to the run and stopped at its end; its
# settings are printed above the figures. The programs come from a Release
# build in build/ (made here), or from the build folder XB_BENCH_BUILD names.
#
# Each table: id INT PRIMARY KEY, name VARCHAR(30), city VARCHAR(20),
# amount DECIMAL(12,2), qty INT, born DATE, price DOUBLE (so every run also
# measures the floating widths). Before any figure is printed, the files of
# one thread and of two are compared byte for byte (the header's date
# aside) and every file's record count with its table's.
set -euo pipefail

tables=${1:-8}
rows=${2:-200000}
runs=${3:-3}
top=$(cd "$(dirname "$0")/.." && pwd)
DURABLE=--innodb-flush-log-at-trx-commit=1

if ! [[ $tables =~ ^[0-9]+$ && $rows =~ ^[0-9]+$ && $runs =~ ^[0-9]+$ ]] ||
  ((tables < 2 || rows < 1 || runs < 1)); then
  echo "usage: bench/export_tables.sh [TABLES [ROWS [RUNS]]]  (TABLES >= 2)" >&2
  exit 2
fi

if [[ -n ${XB_BENCH_BUILD:-} ]]; then
  build=$(cd "$XB_BENCH_BUILD" && pwd)
else
  build=$top/build
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" -j2 --target xbexport >/dev/null
fi
xbexport=$build/xbexport
server=$build/bench-tables-db
work=$build/bench-tables-work

cleanup() {
  rm -rf "$work"
  "$top/scripts/test_server.sh" stop "$server" >/dev/null 2>&1 || true
}
trap cleanup EXIT

echo "starting the server ..." >&2
"$top/scripts/test_server.sh" start "$server" "$DURABLE" >/dev/null
socket=$(cat "$server/socket")
sql() { mariadb --no-defaults --socket="$socket" -N -B "$@"; }

echo "filling $tables tables of $rows rows ..." >&2
sql -e "DROP DATABASE IF EXISTS xbbench_tables;
        CREATE DATABASE xbbench_tables CHARACTER SET utf8mb4"
for ((t = 1; t <= tables; t++)); do
  sql xbbench_tables -e "
    CREATE TABLE t$t (id INT PRIMARY KEY, name VARCHAR(30), city VARCHAR(20),
                      amount DECIMAL(12,2), qty INT, born DATE, price DOUBLE);
    INSERT INTO t$t SELECT seq, CONCAT('name ', seq),
      ELT(1 + seq % 5, 'Oslo', 'Bern', 'Zurich', 'Lyon', 'Graz'),
      seq * 1.25, seq % 1000, DATE '2000-01-01' + INTERVAL seq % 9000 DAY,
      seq * 0.125e0 FROM seq_1_to_$rows"
done

settings=$(sql -e "SELECT CONCAT('MariaDB ', VERSION(),
  ', innodb_flush_log_at_trx_commit=', @@innodb_flush_log_at_trx_commit,
  ', innodb_buffer_pool_size=', @@innodb_buffer_pool_size DIV 1048576, 'M',
  ', log_bin=', @@log_bin)")

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A seconds
for threads in 1 2; do
  times=()
  for ((r = 1; r <= runs; r++)); do
    out=$work/threads-$threads
    rm -rf "$out"
    mkdir -p "$out"
    sync
    start=$(date +%s.%N)
    MYSQL_UNIX_PORT=$socket "$xbexport" -d xbbench_tables --all-tables \
      --use-threads=$threads --no-progress "$out" >"$work/summary-$threads"
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
  done
  seconds[$threads]=$(printf '%s\n' "${times[@]}" | median)
done

# The same files from one thread and two; every record there.
for ((t = 1; t <= tables; t++)); do
  one=$work/threads-1/t$t.dbf
  two=$work/threads-2/t$t.dbf
  if ! cmp -s <(head -c 1 "$one"; tail -c +5 "$one") \
    <(head -c 1 "$two"; tail -c +5 "$two"); then
    echo "t$t.dbf differs between one thread and two" >&2
    exit 1
  fi
  count=$(od -An -t u4 -j 4 -N 4 "$one" | tr -d ' ')
  if [[ $count != "$rows" ]]; then
    echo "t$t.dbf holds $count records, not $rows" >&2
    exit 1
  fi
done

total=$((tables * rows))
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "Machine: $(nproc) cores (${cpu:-unknown CPU}), $(uname -sr)"
echo "Server: $settings"
echo "$tables tables of $rows rows ($total rows), median of $runs runs"
echo
echo "| --use-threads | seconds | rows/s | against 1 thread |"
echo "|---|---|---|---|"
for threads in 1 2; do
  s=${seconds[$threads]}
  printf '| %d | %.2f | %.0f | %.2f x |\n' "$threads" "$s" \
    "$(echo "$total / $s" | bc -l)" "$(echo "${seconds[1]} / $s" | bc -l)"
done
