#!/usr/bin/env bash
# Starts and stops a throwaway sharded MariaDB setup on this machine: a head
# node with the Spider engine and three data nodes, every node a plain
# mariadbd on loopback, all of it in one private folder.
#
#   scripts/test_spider.sh start DIR [SERVER_OPTION...]
#   scripts/test_spider.sh stop DIR
#
# Each SERVER_OPTION is appended, as one word, to every node's mariadbd
# command line (for instance --innodb-flush-log-at-trx-commit=1).
#
# What the callers read, in DIR:
#   DIR/socket0 .. socket3   path of each node's unix socket (0: the head)
#   DIR/port0 .. port3       each node's client port on 127.0.0.1
#   DIR/home                 the folder the nodes live in (below)
#
# The nodes live in /tmp/xbsp-<hash of DIR>, so that socket paths stay
# short:
#   node0 .. node3/data      data directory; node 0's made by
#                            mariadb-install-db, the others copied from it
#                            before any node starts
#   nodeN/mysqld.sock, mysqld.pid, error.log, port
# stop removes that folder; the nodes' error logs stay as DIR/nodeN-error.log.
#
# Node 0 is the head: it loads the Spider plugin and knows the data nodes as
# the servers data1, data2 and data3 (CREATE SERVER ... FOREIGN DATA WRAPPER
# mysql, over TCP on 127.0.0.1 as xbtest/xbtest, database `test`). A sharded
# table is made on the head with ENGINE=SPIDER and one partition per data
# node, each partition's COMMENT naming its server (and, where it is not
# `test`, its database and table); the tables it points at are made on the
# data nodes by the caller. Nothing is sharded by the script itself.
#
# Every node has the settings of scripts/test_server.sh (utf8mb4, strict
# mode, local-infile, empty secure-file-priv,
# innodb_flush_log_at_trx_commit=2), the same accounts (the invoking OS user
# over the socket, the same name from 127.0.0.1 without password,
# xbtest/xbtest) and a database `test`.
set -euo pipefail

NODES=4  # the head and three data nodes
WAIT_SECONDS=60

die() {
  echo "test_spider: $*" >&2
  exit 1
}

usage() {
  echo "usage: $0 start DIR [SERVER_OPTION...] | stop DIR" >&2
  exit 2
}

[[ $# -ge 2 ]] || usage
command=$1
dir=$2
shift 2
server_options=("$@")
[[ -n $dir ]] || usage
[[ $command == start || ${#server_options[@]} -eq 0 ]] || usage
case $dir in
  /*) ;;
  *) dir=$PWD/$dir ;;
esac
home=/tmp/xbsp-$(printf '%s' "$dir" | md5sum | cut -c1-12)

# The client settings of the caller must not steer the tools used here.
unset MYSQL_HOST MYSQL_TCP_PORT MYSQL_UNIX_PORT MYSQL_PWD

# Prints the pid of a live mariadbd of node n, if any. A pid from a stale
# file may have been reused: only a mariadbd whose command line names the
# node's data directory counts.
node_pid() {
  local n=$1 pid
  local pidfile=$home/node$n/mysqld.pid
  [[ -f $pidfile ]] || return 0
  pid=$(<"$pidfile")
  [[ $pid =~ ^[0-9]+$ ]] || return 0
  [[ -r /proc/$pid/cmdline ]] || return 0
  if tr '\0' '\n' <"/proc/$pid/cmdline" |
    grep -qx -- "--datadir=$home/node$n/data"; then
    echo "$pid"
  fi
}

# Stops node n, if it runs: over its socket first, then by signal.
stop_node() {
  local n=$1 pid i
  pid=$(node_pid "$n")
  [[ -n $pid ]] || return 0
  if [[ -S $home/node$n/mysqld.sock ]]; then
    mariadb-admin --no-defaults --socket="$home/node$n/mysqld.sock" \
      --connect-timeout=5 shutdown >/dev/null 2>&1 || true
  fi
  for ((i = 0; i < 300; i++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    if ((i == 50)); then kill -TERM "$pid" 2>/dev/null || true; fi
    sleep 0.1
  done
  echo "test_spider: node $n ($pid) did not stop; killing it" >&2
  kill -KILL "$pid" 2>/dev/null || true
}

stop_all() {
  local n
  # The head first: it holds connections to the data nodes.
  for ((n = 0; n < NODES; n++)); do stop_node "$n"; done
}

# Prints count distinct TCP ports on 127.0.0.1 that nothing listens on:
# all sockets are held until every port is chosen.
free_ports() {
  /usr/bin/python3 -c 'import socket, sys
held = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held))' "$1"
}

show_log() {
  local log=$1
  if [[ -s $log ]]; then
    echo "--- last lines of $log ---" >&2
    tail -n 30 "$log" >&2
    echo "---" >&2
  fi
}

# Runs SQL on node n over its socket as the invoking OS user.
node_sql() {
  local n=$1
  shift
  mariadb --no-defaults --socket="$home/node$n/mysqld.sock" "$@"
}

# Waits until node n answers (or fails the start).
wait_up() {
  local n=$1 pid=$2 i
  for ((i = 0; i < WAIT_SECONDS * 10; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "test_spider: node $n exited during start" >&2
      show_log "$home/node$n/error.log"
      stop_all
      exit 1
    fi
    if mariadb-admin --no-defaults --socket="$home/node$n/mysqld.sock" \
      --connect-timeout=2 ping >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.1
  done
  echo "test_spider: node $n did not answer within ${WAIT_SECONDS}s" >&2
  show_log "$home/node$n/error.log"
  stop_all
  exit 1
}

start() {
  local login n
  local -a ports user_opt=()
  command -v mariadb-install-db >/dev/null 2>&1 ||
    die "mariadb-install-db not found (install mariadb-server)"
  local mariadbd plugin_dir
  mariadbd=$(command -v mariadbd || echo /usr/sbin/mariadbd)
  [[ -x $mariadbd ]] || die "mariadbd not found (install mariadb-server)"
  plugin_dir=$("$mariadbd" --no-defaults --verbose --help 2>/dev/null |
    awk '$1 == "plugin-dir" { print $2 }')
  [[ -r ${plugin_dir:-/usr/lib/mysql/plugin}/ha_spider.so ]] ||
    die "ha_spider.so not found (install mariadb-plugin-spider)"

  stop_all
  rm -rf "$home"
  mkdir -p "$dir"
  rm -f "$dir"/socket? "$dir"/port?
  printf '%s\n' "$home" >"$dir/home"

  login=$(id -un)
  # mariadbd refuses to run as root unless told so.
  if [[ $(id -u) -eq 0 ]]; then
    user_opt=(--user=root)
  fi

  mkdir -p "$home/node0"
  # With socket authentication, root@localhost and $login@localhost both
  # get every privilege and log in by their OS identity, with no password.
  if ! mariadb-install-db --no-defaults --datadir="$home/node0/data" \
    "${user_opt[@]}" --auth-root-authentication-method=socket \
    --auth-root-socket-user="$login" --skip-test-db \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    >"$home/install.log" 2>&1; then
    echo "test_spider: mariadb-install-db failed in $home/node0/data" >&2
    show_log "$home/install.log"
    exit 1
  fi
  # Every node starts from the same fresh data directory.
  for ((n = 1; n < NODES; n++)); do
    mkdir -p "$home/node$n"
    cp -a "$home/node0/data" "$home/node$n/data"
  done
  chmod 0755 "$home"

  read -r -a ports <<<"$(free_ports "$NODES")"
  local -a pids=()
  for ((n = 0; n < NODES; n++)); do
    local node=$home/node$n
    local -a spider=()
    if ((n == 0)); then spider=(--plugin-load-add=ha_spider.so); fi
    printf '%s\n' "${ports[n]}" >"$node/port"
    # setsid and the redirections detach the node from the caller: ctest
    # waits for the output pipes of a test to close.
    setsid "$mariadbd" --no-defaults "${user_opt[@]}" \
      --datadir="$node/data" --socket="$node/mysqld.sock" \
      --pid-file="$node/mysqld.pid" --log-error="$node/error.log" \
      --bind-address=127.0.0.1 --port="${ports[n]}" --skip-name-resolve \
      --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
      --secure-file-priv= --local-infile=1 --innodb-flush-log-at-trx-commit=2 \
      "${spider[@]}" "${server_options[@]}" \
      </dev/null >>"$node/error.log" 2>&1 &
    pids[n]=$!
  done
  for ((n = 0; n < NODES; n++)); do wait_up "$n" "${pids[n]}"; done

  for ((n = 0; n < NODES; n++)); do
    if ! node_sql "$n" -e "
      CREATE DATABASE IF NOT EXISTS test
        CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
      CREATE USER '$login'@'127.0.0.1';
      GRANT ALL PRIVILEGES ON *.* TO '$login'@'127.0.0.1' WITH GRANT OPTION;
      CREATE USER 'xbtest'@'localhost' IDENTIFIED BY 'xbtest';
      CREATE USER 'xbtest'@'127.0.0.1' IDENTIFIED BY 'xbtest';
      GRANT ALL PRIVILEGES ON *.* TO 'xbtest'@'localhost';
      GRANT ALL PRIVILEGES ON *.* TO 'xbtest'@'127.0.0.1';"; then
      echo "test_spider: user '$login' cannot log in on node $n" >&2
      stop_all
      exit 1
    fi
  done

  # The engine must be there, and the head must reach every data node
  # through its server entry.
  local servers=""
  for ((n = 1; n < NODES; n++)); do
    servers+="CREATE SERVER data$n FOREIGN DATA WRAPPER mysql OPTIONS (
      HOST '127.0.0.1', PORT ${ports[n]}, USER 'xbtest', PASSWORD 'xbtest',
      DATABASE 'test');"
  done
  local engine
  engine=$(node_sql 0 -N -B -e "SELECT SUPPORT FROM information_schema.ENGINES
    WHERE ENGINE = 'SPIDER'" 2>&1) || true
  if [[ $engine != YES ]]; then
    echo "test_spider: the head node has no Spider engine ($engine)" >&2
    show_log "$home/node0/error.log"
    stop_all
    exit 1
  fi
  if ! node_sql 0 -e "$servers"; then
    echo "test_spider: the data nodes cannot be named on the head" >&2
    stop_all
    exit 1
  fi
  for ((n = 1; n < NODES; n++)); do
    if ! node_sql "$n" -e "CREATE TABLE test.xbsp_probe (ID INT PRIMARY KEY)" ||
      ! node_sql 0 -e "CREATE TABLE test.xbsp_probe (ID INT PRIMARY KEY)
          ENGINE=SPIDER COMMENT='srv \"data$n\"';
        SELECT COUNT(*) FROM test.xbsp_probe;
        DROP TABLE test.xbsp_probe" >/dev/null ||
      ! node_sql "$n" -e "DROP TABLE test.xbsp_probe"; then
      echo "test_spider: the head cannot reach data node $n" >&2
      show_log "$home/node0/error.log"
      stop_all
      exit 1
    fi
  done

  for ((n = 0; n < NODES; n++)); do
    printf '%s\n' "$home/node$n/mysqld.sock" >"$dir/socket$n"
    cp "$home/node$n/port" "$dir/port$n"
  done
  echo "test_spider: running, a head and $((NODES - 1)) data nodes," \
    "sockets $home/node*/mysqld.sock"
}

stop() {
  if [[ -d $home ]]; then
    stop_all
    # The data directories are made afresh by every start; the logs stay
    # for diagnosis, in DIR, and nothing of the nodes stays in /tmp.
    local n
    for ((n = 0; n < NODES; n++)); do
      if [[ -d $dir && -f $home/node$n/error.log ]]; then
        cp "$home/node$n/error.log" "$dir/node$n-error.log" || true
      fi
    done
    rm -rf "$home"
  fi
  if [[ -d $dir ]]; then rm -f "$dir"/socket? "$dir"/port?; fi
  echo "test_spider: stopped ($home)"
}

case $command in
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac
