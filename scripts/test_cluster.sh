#!/usr/bin/env bash
# Starts and stops a throwaway three-node MariaDB Galera cluster on this
# machine, every node on loopback, all of it in one private folder.
#
#   scripts/test_cluster.sh start DIR [SERVER_OPTION...]
#   scripts/test_cluster.sh stop DIR
#
# Each SERVER_OPTION is appended, as one word, to every node's mariadbd
# command line (for instance --innodb-flush-log-at-trx-commit=1).
#
# What the callers read, in DIR:
#   DIR/socket1 .. socket3   path of each node's unix socket
#   DIR/port1 .. port3       each node's client port on 127.0.0.1
#   DIR/home                 the folder the nodes live in (below)
#
# The nodes live in /tmp/xbgc-<hash of DIR>, so that socket paths stay
# short and the mysql account can reach them:
#   node1 .. node3/data      data directory; node 1's made by
#                            mariadb-install-db, the others' copied from it
#                            by the cluster's state transfer (rsync)
#   nodeN/my.cnf             the node's only option file (see below)
#   nodeN/tmp                the node's own temporary folder
#   nodeN/mysqld.sock, mysqld.pid, error.log
# stop removes that folder; the nodes' error logs stay as DIR/nodeN-error.log.
#
# Node 1 is bootstrapped (--wsrep-new-cluster), the accounts and the
# database are made on it and replicate, then nodes 2 and 3 join and
# receive a copy of the data by rsync. The start returns when
# all three report Synced in a cluster of size 3.
#
# Settings as scripts/test_server.sh (utf8mb4, strict mode, local-infile,
# empty secure-file-priv, innodb_flush_log_at_trx_commit=2), the same
# accounts (the invoking OS user over the socket, the same name from
# 127.0.0.1 without password, xbtest/xbtest), a database `test`; and what
# Galera asks for: row-based binary log format, interleaved auto-increment
# locks, InnoDB by default.
#
# Pitfalls this script avoids, all met on one host:
#   - run by root, the nodes run as the mysql account: the rsync state
#     transfer refuses to work as root;
#   - the state-transfer scripts read the server's option files, by default
#     those under /etc/mysql: each node is started with --defaults-file of
#     its own (which the scripts are handed) and MYSQL_HOME set to its
#     folder, and the file holds sst-syslog=-1 so that they log into the
#     error log instead of the system's log;
#   - every port is set explicitly (client, group communication, incremental
#     and full state transfer), since the defaults collide on one host;
#   - every node has its own tmpdir.
set -euo pipefail

NODES=3
WAIT_SECONDS=120
GALERA=/usr/lib/galera/libgalera_smm.so

die() {
  echo "test_cluster: $*" >&2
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
home=/tmp/xbgc-$(printf '%s' "$dir" | md5sum | cut -c1-12)

# The client settings of the caller must not steer the tools used here.
unset MYSQL_HOST MYSQL_TCP_PORT MYSQL_UNIX_PORT MYSQL_PWD

# Prints the pid of a live mariadbd of node n, if any. A pid from a stale
# file may have been reused: only a mariadbd whose command line names the
# node's option file counts.
node_pid() {
  local n=$1 pid
  local pidfile=$home/node$n/mysqld.pid
  [[ -f $pidfile ]] || return 0
  pid=$(<"$pidfile")
  [[ $pid =~ ^[0-9]+$ ]] || return 0
  [[ -r /proc/$pid/cmdline ]] || return 0
  if tr '\0' '\n' <"/proc/$pid/cmdline" |
    grep -qx -- "--defaults-file=$home/node$n/my.cnf"; then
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
  for ((i = 0; i < 600; i++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    if ((i == 100)); then kill -TERM "$pid" 2>/dev/null || true; fi
    sleep 0.1
  done
  echo "test_cluster: node $n ($pid) did not stop; killing it" >&2
  kill -KILL "$pid" 2>/dev/null || true
}

stop_all() {
  local n
  # The last to join leaves first; node 1 keeps the cluster's state longest.
  for ((n = NODES; n >= 1; n--)); do stop_node "$n"; done
}

# Prints count distinct TCP ports on 127.0.0.1 that nothing listens on:
# all sockets are held until every port is chosen.
free_ports() {
  python3 -c 'import socket, sys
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
    tail -n 40 "$log" >&2
    echo "---" >&2
  fi
}

# Prints the value of status variable name on node n, or nothing.
node_status() {
  mariadb --no-defaults --socket="$home/node$1/mysqld.sock" \
    --connect-timeout=2 -N -B \
    -e "SHOW GLOBAL STATUS LIKE '$2'" 2>/dev/null | cut -f2 || true
}

# Waits until node n is Synced with the cluster (or fails the start).
wait_synced() {
  local n=$1 pid=$2 i state
  for ((i = 0; i < WAIT_SECONDS * 10; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "test_cluster: node $n exited during start" >&2
      show_log "$home/node$n/error.log"
      stop_all
      exit 1
    fi
    state=$(node_status "$n" wsrep_local_state_comment)
    if [[ $state == Synced ]]; then return 0; fi
    sleep 0.1
  done
  echo "test_cluster: node $n was not Synced within ${WAIT_SECONDS}s" >&2
  show_log "$home/node$n/error.log"
  stop_all
  exit 1
}

start() {
  local login n
  local -a ports user_line=() install_user=()
  command -v mariadb-install-db >/dev/null 2>&1 ||
    die "mariadb-install-db not found (install mariadb-server)"
  [[ -r $GALERA ]] || die "$GALERA not found (install galera-4)"
  command -v rsync >/dev/null 2>&1 || die "rsync not found (install rsync)"
  local mariadbd
  mariadbd=$(command -v mariadbd || echo /usr/sbin/mariadbd)
  [[ -x $mariadbd ]] || die "mariadbd not found (install mariadb-server)"

  stop_all
  rm -rf "$home"
  mkdir -p "$dir"
  rm -f "$dir"/socket? "$dir"/port?
  printf '%s\n' "$home" >"$dir/home"

  login=$(id -un)
  if [[ $(id -u) -eq 0 ]]; then
    id mysql >/dev/null 2>&1 || die "the mysql account is missing"
    user_line=("user=mysql")
    install_user=(--user=mysql)
  fi

  # Four ports per node: client, group communication, incremental state
  # transfer, full state transfer.
  read -r -a ports <<<"$(free_ports $((4 * NODES)))"
  local gcomm_list=""
  for ((n = 1; n <= NODES; n++)); do
    gcomm_list+="${gcomm_list:+,}127.0.0.1:${ports[4 * (n - 1) + 1]}"
  done

  for ((n = 1; n <= NODES; n++)); do
    local node=$home/node$n
    local client=${ports[4 * (n - 1)]} gcomm=${ports[4 * (n - 1) + 1]}
    local ist=${ports[4 * (n - 1) + 2]} sst=${ports[4 * (n - 1) + 3]}
    mkdir -p "$node/data" "$node/tmp"
    cat >"$node/my.cnf" <<EOF
[mysqld]
${user_line[*]}
datadir=$node/data
socket=$node/mysqld.sock
pid-file=$node/mysqld.pid
log-error=$node/error.log
tmpdir=$node/tmp
bind-address=127.0.0.1
port=$client
skip-name-resolve
character-set-server=utf8mb4
collation-server=utf8mb4_general_ci
secure-file-priv=
local-infile=1
innodb-flush-log-at-trx-commit=2
innodb-buffer-pool-size=64M
innodb-log-file-size=48M
binlog-format=ROW
default-storage-engine=InnoDB
innodb-autoinc-lock-mode=2
wsrep-on=ON
wsrep-provider=$GALERA
wsrep-cluster-name=xbtest
wsrep-cluster-address=gcomm://$gcomm_list
wsrep-node-name=node$n
wsrep-node-address=127.0.0.1:$gcomm
wsrep-provider-options="base_host=127.0.0.1;base_port=$gcomm;gmcast.listen_addr=tcp://127.0.0.1:$gcomm;ist.recv_addr=127.0.0.1:$ist;gcache.size=64M"
wsrep-sst-receive-address=127.0.0.1:$sst
wsrep-sst-method=rsync

[sst]
sst-syslog=-1
EOF
    printf '%s\n' "$client" >"$node/port"
  done
  if [[ ${#install_user[@]} -gt 0 ]]; then
    chown -R mysql:mysql "$home"
  fi
  chmod 0755 "$home"

  # With socket authentication, root@localhost and $login@localhost both
  # get every privilege and log in by their OS identity, with no password.
  if ! mariadb-install-db --no-defaults --datadir="$home/node1/data" \
    "${install_user[@]}" --auth-root-authentication-method=socket \
    --auth-root-socket-user="$login" --skip-test-db \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    >"$home/install.log" 2>&1; then
    echo "test_cluster: mariadb-install-db failed in $home/node1/data" >&2
    show_log "$home/install.log"
    exit 1
  fi

  # Node 1 first, alone; then the others together: the cluster hands each
  # joiner its copy in turn.
  local -a pids=()
  for ((n = 1; n <= NODES; n++)); do
    local -a bootstrap=()
    if ((n == 1)); then bootstrap=(--wsrep-new-cluster); fi
    # setsid and the redirections detach the node from the caller: ctest
    # waits for the output pipes of a test to close.
    MYSQL_HOME=$home/node$n setsid "$mariadbd" \
      --defaults-file="$home/node$n/my.cnf" "${bootstrap[@]}" \
      "${server_options[@]}" \
      </dev/null >>"$home/node$n/error.log" 2>&1 &
    pids[n]=$!

    if ((n == 1)); then
      wait_synced 1 "${pids[1]}"
      # Made once on the first node; the cluster copies them to the others.
      if ! mariadb --no-defaults --socket="$home/node1/mysqld.sock" -e "
        CREATE DATABASE IF NOT EXISTS test
          CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
        CREATE USER '$login'@'127.0.0.1';
        GRANT ALL PRIVILEGES ON *.* TO '$login'@'127.0.0.1' WITH GRANT OPTION;
        CREATE USER 'xbtest'@'localhost' IDENTIFIED BY 'xbtest';
        CREATE USER 'xbtest'@'127.0.0.1' IDENTIFIED BY 'xbtest';
        GRANT ALL PRIVILEGES ON *.* TO 'xbtest'@'localhost';
        GRANT ALL PRIVILEGES ON *.* TO 'xbtest'@'127.0.0.1';"; then
        echo "test_cluster: user '$login' cannot log in on node 1" >&2
        stop_all
        exit 1
      fi
    fi
  done
  for ((n = 2; n <= NODES; n++)); do wait_synced "$n" "${pids[n]}"; done

  local size
  size=$(node_status 1 wsrep_cluster_size)
  if [[ $size != "$NODES" ]]; then
    echo "test_cluster: cluster size is '$size', not $NODES" >&2
    stop_all
    exit 1
  fi
  for ((n = 1; n <= NODES; n++)); do
    printf '%s\n' "$home/node$n/mysqld.sock" >"$dir/socket$n"
    cp "$home/node$n/port" "$dir/port$n"
  done
  echo "test_cluster: running, $NODES nodes, sockets $home/node*/mysqld.sock"
}

stop() {
  if [[ -d $home ]]; then
    stop_all
    # The data directories are made afresh by every start; the logs stay
    # for diagnosis, in DIR, and nothing of the cluster stays in /tmp.
    local n
    for ((n = 1; n <= NODES; n++)); do
      if [[ -d $dir && -f $home/node$n/error.log ]]; then
        cp "$home/node$n/error.log" "$dir/node$n-error.log" || true
      fi
    done
    rm -rf "$home"
  fi
  if [[ -d $dir ]]; then rm -f "$dir"/socket? "$dir"/port?; fi
  echo "test_cluster: stopped ($home)"
}

case $command in
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac
