#!/usr/bin/env bash
# Starts and stops a throwaway MariaDB server that lives in one private folder.
#
#   scripts/test_server.sh start DIR [SERVER_OPTION...]
#   scripts/test_server.sh stop DIR
#
# Each SERVER_OPTION is appended, as one word, to the mariadbd command line
# (for instance --ssl-cert=FILE for a server that offers TLS).
#
# Everything the server writes stays under DIR:
#   DIR/data         data directory, made afresh by every start
#   DIR/mysqld.sock  unix socket; its path is also written to DIR/socket
#   DIR/port         the loopback TCP port on 127.0.0.1, chosen free at start
#   DIR/mysqld.pid   pid file
#   DIR/error.log    the server's error log, kept after stop for diagnosis
#
# The server is set up as Debian's packaged one (utf8mb4, utf8mb4_general_ci,
# the default strict SQL mode), with local-infile on and secure-file-priv
# empty, so LOAD DATA INFILE may read from /tmp. Being thrown away, it does
# not flush its log to disk at every commit: a statement per record would
# otherwise wait for the disk once per record. The invoking OS user connects
# over the socket with no user name and no password (unix_socket auth) and
# holds every privilege, FILE included; over TCP the same login name connects
# from 127.0.0.1 with no password. The account xbtest, password xbtest, has
# every privilege over the socket and over TCP, for connections that name a
# user. A database `test` (utf8mb4) exists.
#
# A unix socket path must fit into 108 bytes. When DIR is too deep for that,
# the server lives in /tmp/xbdb-<hash of DIR> and DIR becomes a symlink to it
# (or, when DIR is already a folder with content, DIR/home names it).
set -euo pipefail

WAIT_SECONDS=60
# sun_path holds 108 bytes with the final NUL; keep some margin.
MAX_SOCKET_PATH=100

die() {
  echo "test_server: $*" >&2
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

# The client settings of the caller must not steer the tools used here.
unset MYSQL_HOST MYSQL_TCP_PORT MYSQL_UNIX_PORT MYSQL_PWD

# Sets home to the folder the server lives in: DIR itself, or a short one
# under /tmp derived from DIR alone, so that start and stop agree.
locate_home() {
  home=$dir
  if ((${#dir} + 12 > MAX_SOCKET_PATH)); then  # 12: "/mysqld.sock"
    home=/tmp/xbdb-$(printf '%s' "$dir" | md5sum | cut -c1-12)
  fi
}

# Prints the pid of a live mariadbd started on home's data directory, if any.
# A pid from a stale file may have been reused by another process: only a
# mariadbd whose command line names our data directory counts.
server_pid() {
  local pid
  [[ -f $home/mysqld.pid ]] || return 0
  pid=$(<"$home/mysqld.pid")
  [[ $pid =~ ^[0-9]+$ ]] || return 0
  [[ -r /proc/$pid/cmdline ]] || return 0
  if tr '\0' '\n' <"/proc/$pid/cmdline" | grep -qx -- "--datadir=$home/data"; then
    echo "$pid"
  fi
}

# Stops the server in home, if one runs: politely over the socket first, then
# by signal. Leaves no process of ours behind and touches nothing outside home.
stop_server() {
  local pid i
  pid=$(server_pid)
  [[ -n $pid ]] || return 0
  if [[ -S $home/mysqld.sock ]]; then
    mariadb-admin --no-defaults --socket="$home/mysqld.sock" \
      --connect-timeout=5 shutdown >/dev/null 2>&1 || true
  fi
  for ((i = 0; i < 300; i++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    # A shutdown that did not arrive (no socket, no privilege) is asked for
    # again by signal after the first seconds.
    if ((i == 50)); then kill -TERM "$pid" 2>/dev/null || true; fi
    sleep 0.1
  done
  echo "test_server: server $pid did not stop; killing it" >&2
  kill -KILL "$pid" 2>/dev/null || true
}

# Prints a TCP port on 127.0.0.1 that nothing listens on right now.
free_port() {
  local python port
  for python in /usr/bin/python3 python3; do
    if command -v "$python" >/dev/null 2>&1; then
      "$python" -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])' && return 0
    fi
  done
  # Without Python: a random high port that refuses a connection.
  while true; do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
}

show_log() {
  local log=$1
  if [[ -s $log ]]; then
    echo "--- last lines of $log ---" >&2
    tail -n 30 "$log" >&2
    echo "---" >&2
  fi
}

start() {
  local socket login pid port attempt i
  local -a user_opt=()

  locate_home
  mkdir -p "$home"
  if [[ $home != "$dir" ]]; then
    # An empty folder or an old link may give way to the link; a folder with
    # content keeps it and records where the server lives instead.
    [[ -L $dir ]] && rm -f "$dir"
    [[ -d $dir ]] && rmdir "$dir" 2>/dev/null || true
    mkdir -p "$(dirname "$dir")"
    if [[ -d $dir ]]; then
      printf '%s\n' "$home" >"$dir/home"
    else
      ln -s "$home" "$dir"
    fi
  fi
  socket=$home/mysqld.sock

  # A server left over from an earlier run in this folder is stopped, so
  # every start begins from the same empty state.
  stop_server
  rm -rf "$home/data"
  rm -f "$home/mysqld.sock" "$home/mysqld.sock.lock" "$home/mysqld.pid" \
    "$home/port" "$home/socket" "$home/error.log" "$home/install.log"

  login=$(id -un)
  # mariadbd refuses to run as root unless told so; an ordinary user runs it
  # as themself, and mariadb-install-db takes --user only from root.
  if [[ $(id -u) -eq 0 ]]; then
    user_opt=(--user=root)
  fi

  command -v mariadb-install-db >/dev/null 2>&1 ||
    die "mariadb-install-db not found (install mariadb-server)"
  # With socket authentication, root@localhost and $login@localhost both get
  # every privilege and log in by their OS identity, with no password.
  if ! mariadb-install-db --no-defaults --datadir="$home/data" \
    "${user_opt[@]}" --auth-root-authentication-method=socket \
    --auth-root-socket-user="$login" --skip-test-db \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    >"$home/install.log" 2>&1; then
    echo "test_server: mariadb-install-db failed in $home/data" >&2
    show_log "$home/install.log"
    exit 1
  fi

  local mariadbd
  mariadbd=$(command -v mariadbd || echo /usr/sbin/mariadbd)
  [[ -x $mariadbd ]] || die "mariadbd not found (install mariadb-server)"

  for ((attempt = 1; attempt <= 3; attempt++)); do
    port=$(free_port)
    # setsid and the redirections detach the server from the caller: ctest
    # waits for the output pipes of a test to close, and it would wait for
    # the server's end if the server held them.
    setsid "$mariadbd" --no-defaults "${user_opt[@]}" \
      --datadir="$home/data" --socket="$socket" \
      --pid-file="$home/mysqld.pid" --log-error="$home/error.log" \
      --bind-address=127.0.0.1 --port="$port" --skip-name-resolve \
      --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
      --secure-file-priv= --local-infile=1 --innodb-flush-log-at-trx-commit=2 \
      "${server_options[@]}" \
      </dev/null >>"$home/error.log" 2>&1 &
    pid=$!

    for ((i = 0; i < WAIT_SECONDS * 10; i++)); do
      if ! kill -0 "$pid" 2>/dev/null; then
        break
      fi
      if mariadb-admin --no-defaults --socket="$socket" --connect-timeout=2 \
        ping >/dev/null 2>&1; then
        break
      fi
      sleep 0.1
    done

    if kill -0 "$pid" 2>/dev/null; then
      if ((i < WAIT_SECONDS * 10)); then break; fi
      kill -KILL "$pid" 2>/dev/null || true
      echo "test_server: the server did not answer within ${WAIT_SECONDS}s" >&2
      show_log "$home/error.log"
      exit 1
    fi
    wait "$pid" 2>/dev/null || true
    # Another program may take the port between the choice and the bind;
    # then a new port is tried.
    if grep -q "Bind on TCP/IP port" "$home/error.log" 2>/dev/null; then
      echo "test_server: port $port was taken; trying another" >&2
      continue
    fi
    echo "test_server: mariadbd exited during start" >&2
    show_log "$home/error.log"
    exit 1
  done
  ((attempt <= 3)) || {
    show_log "$home/error.log"
    die "no free TCP port found"
  }

  # The first login is the one the programs make by default: over the
  # socket, no user name, no password. Over TCP the OS identity cannot be
  # checked, so the same name gets an account on 127.0.0.1 without password,
  # and xbtest/xbtest serves connections that give a user and a password.
  if ! mariadb --no-defaults --socket="$socket" -e "
    CREATE DATABASE IF NOT EXISTS test
      CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
    CREATE USER '$login'@'127.0.0.1';
    GRANT ALL PRIVILEGES ON *.* TO '$login'@'127.0.0.1' WITH GRANT OPTION;
    CREATE USER 'xbtest'@'localhost' IDENTIFIED BY 'xbtest';
    CREATE USER 'xbtest'@'127.0.0.1' IDENTIFIED BY 'xbtest';
    GRANT ALL PRIVILEGES ON *.* TO 'xbtest'@'localhost';
    GRANT ALL PRIVILEGES ON *.* TO 'xbtest'@'127.0.0.1';"; then
    echo "test_server: user '$login' cannot log in over $socket" >&2
    stop_server
    exit 1
  fi

  printf '%s\n' "$port" >"$home/port"
  printf '%s\n' "$socket" >"$home/socket"
  if [[ -f $dir/home ]]; then
    printf '%s\n' "$port" >"$dir/port"
    printf '%s\n' "$socket" >"$dir/socket"
  fi
  echo "test_server: running, socket $socket, port $port"
}

stop() {
  locate_home
  [[ -d $home ]] || return 0
  stop_server
  # The data directory is large and is made afresh by every start.
  rm -rf "$home/data"
  rm -f "$home/port" "$home/socket"
  if [[ -f $dir/home ]]; then rm -f "$dir/port" "$dir/socket"; fi
  echo "test_server: stopped ($home)"
}

case $command in
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac
