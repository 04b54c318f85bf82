"""Loads that meet a failure of the server, the connection or the account.

Each case loads a generated table (no refusable values) while something
goes wrong, and checks what a run that ends on such a failure must do: end
at once with status 1, report no record as refused, and report as Loaded
the rows that the table holds afterwards (without -c the committed rows;
with -c the table as it was before, here: none). A deadlock is the one
failure a run gets over: the transaction is sent again and every record
arrives once.

Every case is a function (check, programs, server) in FAULTS.
"""

import select
import shutil
import socket
import subprocess
import tempfile
import threading
import time

import harness
import xbgen

DB = harness.DB
# A run that ends at once after the failure takes at most this long.
PROMPT_SECONDS = 10


class Relay(threading.Thread):
    """Passes TCP connections on 127.0.0.1 to the server; after limit bytes
    from the client (all connections together) it closes both ends."""

    def __init__(self, port, limit=None):
        super().__init__(daemon=True)
        self.target = port
        self.limit = limit
        self.sent = 0
        self.cut = False
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.closing = False

    def run(self):
        while not self.closing:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            upstream = socket.create_connection(("127.0.0.1", self.target))
            threading.Thread(target=self.pump, args=(client, upstream),
                             daemon=True).start()

    def pump(self, client, upstream):
        ends = [client, upstream]
        try:
            while True:
                ready, _, _ = select.select(ends, [], [], 1)
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        return
                    if s is client:
                        if self.limit is not None and \
                                self.sent + len(data) >= self.limit:
                            data = data[:max(0, self.limit - self.sent)]
                            upstream.sendall(data)
                            self.sent += len(data)
                            self.cut = True
                            return
                        self.sent += len(data)
                        upstream.sendall(data)
                    else:
                        client.sendall(data)
        except OSError:
            return
        finally:
            for s in ends:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                s.close()

    def close(self):
        self.closing = True
        self.listener.close()


def make_table(folder, seed, records, key=False, profile="mixed"):
    # Right-aligned numbers only: a LOCAL load takes them without a note.
    return xbgen.generate(seed, folder, profile=profile, records=records,
                          clean=True, key=key, aligned=True)


def create_empty(check, programs, server, name, table):
    """The table as -cc makes it, empty."""
    run = programs.load(name, table.path, ["-cc"] + table.options)
    if run.status != 0 or not harness.table_exists(server, name):
        raise harness.Failure("cannot create %s with -cc:\n    %s" % (
            name, run.describe()))


def ended_on_failure(check, label, run, server, name, before_rows=0,
                     seconds=PROMPT_SECONDS):
    """The run ended at once with status 1, refused nothing and reported
    the rows that the table holds."""
    rows = harness.Rows(server, name)
    check.expect(run.status == 1, "%s: status %d" % (label, run.status), run)
    check.expect(len(run.refused) <= 1,
                 "%s: %d records reported as refused one by one (%s) for a "
                 "failure of the whole run" % (
                     label, len(run.refused), harness.short(run.refused)),
                 run)
    check.expect(run.seconds <= seconds,
                 "%s: the run took %.1f s after the failure" % (
                     label, run.seconds), run)
    if run.report is None:
        check.fail("%s: no report line" % label, run)
        return rows
    check.expect(run.report["Refused"] == 0,
                 "%s: report says Refused: %d for a failure of the run" % (
                     label, run.report["Refused"]), run)
    added = rows.count() - before_rows
    check.expect(run.report["Loaded"] == added,
                 "%s: report says Loaded: %d, the table holds %d rows (%d "
                 "new)" % (label, run.report["Loaded"], rows.count(), added),
                 run)
    return rows


def tcp(relay_port, user="xbtest"):
    return (["-h", "127.0.0.1", "--port=%d" % relay_port, "--user=" + user],
            {"MYSQL_PWD": user})


def fresh_database(server):
    server.sql("SET GLOBAL read_only=0; SET GLOBAL max_allowed_packet=%d; "
               "SET GLOBAL innodb_lock_wait_timeout=50; DROP DATABASE IF "
               "EXISTS %s; CREATE DATABASE %s" % (harness.BIG_PACKET, DB, DB))


# --- A relay that cuts the connection ---------------------------------------

def relay(check, programs, server):
    fresh_database(server)
    work = tempfile.mkdtemp(prefix="xbdiff-relay-")
    try:
        table = make_table(work, 101, 2500)
        for label, extra in (("default transfer", []),
                             ("--batch=1", ["--batch=1"]),
                             ("-q --local", ["-q", "--local"])):
            # The bytes a whole run sends.
            whole = Relay(server.port)
            whole.start()
            args, env = tcp(whole.port)
            full = programs.load("whole", table.path, ["-c"] + args + extra,
                                 env=env)
            whole.close()
            if full.status != 0:
                check.fail("%s through the relay: status %d" % (
                    label, full.status), full)
                continue
            for share in (0.3, 0.8):
                limit = int(whole.sent * share)
                for create in (False, True):
                    name = "cut"
                    server.sql("DROP TABLE IF EXISTS %s.cut" % DB)
                    if not create:
                        create_empty(check, programs, server, name, table)
                    cut = Relay(server.port, limit)
                    cut.start()
                    args, env = tcp(cut.port)
                    options = (["-c"] if create else []) + table.options
                    run = programs.load(name, table.path,
                                        options + args + extra, env=env,
                                        timeout=120)
                    cut.close()
                    what = "%s%s, connection cut after %d of %d bytes" % (
                        label, " with -c" if create else "", limit,
                        whole.sent)
                    rows = ended_on_failure(check, what, run, server, name,
                                            seconds=60)
                    if create:
                        check.expect(not rows.exists,
                                     "%s: the table exists after a failed "
                                     "-c run" % what, run)
    finally:
        shutil.rmtree(work, ignore_errors=True)


# --- KILL QUERY and KILL CONNECTION ------------------------------------------

def loader_thread(server, user="xbtest"):
    """The connection id of the loader, waited for up to 20 s."""
    for _ in range(200):
        rows = server.sql("SELECT ID FROM information_schema.PROCESSLIST "
                          "WHERE USER='%s' AND COMMAND='Query'" % user)
        if rows:
            return int(rows[0][0])
        time.sleep(0.1)
    raise harness.Failure("the load never started a query")


def kill(check, programs, server):
    fresh_database(server)
    work = tempfile.mkdtemp(prefix="xbdiff-kill-")
    try:
        table = make_table(work, 102, 2000)
        for how in ("QUERY", "CONNECTION"):
            for label, extra in (("default transfer", []),
                                 ("--batch=1", ["--batch=1"])):
                name = "k"
                server.sql("DROP TABLE IF EXISTS %s.k" % DB)
                create_empty(check, programs, server, name, table)
                # Every row takes 5 ms, so the load is still running when
                # the other session ends it.
                server.sql("CREATE TRIGGER slow BEFORE INSERT ON k FOR EACH "
                           "ROW SET @pause = SLEEP(0.005)", db=DB)
                args, env = tcp(server.port)
                started = time.monotonic()
                p = programs.start(programs.xbimport, [
                    "--report", "--no-progress", "-d", DB, "-t", name] +
                    args + extra + table.options + [table.path], env)
                thread = loader_thread(server)
                time.sleep(1)
                server.sql("KILL %s %d" % (how, thread))
                killed = time.monotonic()
                try:
                    out, err = p.communicate(timeout=120)
                except subprocess.TimeoutExpired:
                    p.kill()
                    out, err = p.communicate()
                run = harness.Run(["xbimport"] + extra, p.returncode, out, err,
                                  time.monotonic() - killed)
                check.times["KILL %s, %s" % (how, label)] = \
                    time.monotonic() - started
                ended_on_failure(check, "KILL %s during the %s" % (how, label),
                                 run, server, name)
    finally:
        shutil.rmtree(work, ignore_errors=True)


# --- Another session: a deadlock and a lock wait ----------------------------

class Session:
    """A mariadb client fed statement by statement."""

    def __init__(self, server):
        self.p = subprocess.Popen(
            server.client() + ["--unbuffered", "-D", DB], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.marks = 0

    def send(self, statement):
        self.p.stdin.write(statement.encode() + b";\n")
        self.p.stdin.flush()

    def wait(self, timeout=60):
        """Waits until every statement sent so far is done."""
        self.marks += 1
        mark = "mark%d" % self.marks
        self.send("SELECT '%s'" % mark)
        deadline = time.monotonic() + timeout
        line = b""
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.p.stdout], [], [], 1)
            if ready:
                line = self.p.stdout.readline()
                if line.strip() == mark.encode() or not line:
                    return bool(line)
        return False

    def close(self):
        try:
            self.p.stdin.close()
        except OSError:
            pass
        try:
            self.p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
        return self.p.stderr.read().decode(errors="replace")


def lock_waiting(server, user="xbtest"):
    """True when a statement of user waits for a row lock: its transaction
    says so, or the statement has stood still for half a second."""
    rows = server.sql(
        "SELECT (SELECT COUNT(*) FROM information_schema.INNODB_TRX t JOIN "
        "information_schema.PROCESSLIST p ON p.ID = t.trx_mysql_thread_id "
        "WHERE t.trx_state = 'LOCK WAIT' AND p.USER = '%s') + (SELECT "
        "COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = '%s' AND "
        "COMMAND = 'Query' AND STATE = 'Update' AND TIME_MS > 500)" % (
            user, user))
    return int(rows[0][0]) > 0


def deadlock_count(server):
    return int(server.sql("SELECT VARIABLE_VALUE FROM information_schema."
                          "GLOBAL_STATUS WHERE VARIABLE_NAME = "
                          "'INNODB_DEADLOCKS'")[0][0])


def deadlock(check, programs, server):
    fresh_database(server)
    work = tempfile.mkdtemp(prefix="xbdiff-deadlock-")
    try:
        # Wide records: at 1 MB the transfer cuts its statements to fit.
        table = make_table(work, 103, 1500, key=True, profile="wide")
        live = [n for n in range(table.records) if n not in table.deleted]
        early, late = live[3], live[-3]
        key_early = int(table.record_bytes[early][8:17])
        key_late = int(table.record_bytes[late][8:17])
        ref = programs.load("dref", table.path, ["-c", "--batch=1"] +
                            table.options)
        if ref.status != 0:
            raise harness.Failure("--batch=1: status %d\n    %s" % (
                ref.status, ref.describe()))
        expected = harness.Rows(server, "dref")
        server.sql("CREATE TABLE pad (n INT) ENGINE=InnoDB", db=DB)
        deadlocks = deadlock_count(server)
        for label, extra, packet in (
                ("--batch=100", ["--batch=100"], 16777216),
                ("default transfer at max_allowed_packet 1 MB", [], 1048576)):
            name = "dl"
            server.sql("DROP TABLE IF EXISTS %s.dl" % DB)
            create_empty(check, programs, server, name, table)
            server.set_packet(packet)
            other = Session(server)
            # Heavier than the load, so that the server rolls the load
            # back when the two wait for each other.
            other.send("BEGIN")
            other.send("INSERT INTO pad SELECT seq FROM seq_1_to_60000")
            other.send("INSERT INTO dl SELECT * FROM dref WHERE `KEY` = %d" %
                       key_late)
            if not other.wait():
                raise harness.Failure("the other session did not start: " +
                                      other.close())
            args, env = tcp(server.port)
            p = programs.start(programs.xbimport, [
                "--report", "--no-progress", "-d", DB, "-t", name] + args +
                extra + table.options + [table.path], env)
            waited = False
            for _ in range(300):
                if lock_waiting(server):
                    waited = True
                    break
                if p.poll() is not None:
                    break
                time.sleep(0.05)
            if waited:
                # The load holds the early key and waits for the late one.
                other.send("INSERT INTO dl SELECT * FROM dref WHERE `KEY` = "
                           "%d" % key_early)
                time.sleep(0.5)
                other.send("ROLLBACK")
            else:
                other.send("ROLLBACK")
            other_text = other.close()
            try:
                out, err = p.communicate(timeout=120)
            except subprocess.TimeoutExpired:
                p.kill()
                out, err = p.communicate()
            server.set_packet(harness.BIG_PACKET)
            run = harness.Run(["xbimport"] + extra, p.returncode, out, err, 0)
            what = "deadlock during the %s" % label
            if not waited:
                check.fail("%s: the load never waited for the other session's "
                           "lock (the case did not happen)" % what, run)
                continue
            rows = harness.Rows(server, name)
            now = deadlock_count(server)
            if now == deadlocks or "Deadlock" in other_text:
                check.fail("%s: the case did not happen (%s)" % (
                    what, "no deadlock" if now == deadlocks else
                    "the other session was rolled back"), run)
            deadlocks = now
            diff = harness.difference(expected, rows)
            check.expect(not diff, "%s: rows differ from --batch=1: %s" % (
                what, diff), run)
            check.expect(run.status == 0, "%s: status %d" % (
                what, run.status), run)
            if run.report is None:
                check.fail("%s: no report line" % what, run)
            else:
                check.expect(run.report["Loaded"] == rows.count() and
                             run.report["Records"] == table.records,
                             "%s: report says Records: %d  Loaded: %d, the "
                             "file holds %d records, the table %d rows" % (
                                 what, run.report["Records"],
                                 run.report["Loaded"], table.records,
                                 rows.count()), run)
    finally:
        server.set_packet(harness.BIG_PACKET)
        shutil.rmtree(work, ignore_errors=True)


def lock_wait(check, programs, server):
    fresh_database(server)
    server.sql("SET GLOBAL innodb_lock_wait_timeout=1")
    work = tempfile.mkdtemp(prefix="xbdiff-lock-")
    try:
        table = make_table(work, 104, 60)
        for label, extra in (("default transfer", []),
                             ("--batch=1", ["--batch=1"])):
            name = "lw"
            server.sql("DROP TABLE IF EXISTS %s.lw" % DB)
            create_empty(check, programs, server, name, table)
            other = Session(server)
            # A locking read of the empty table locks the gap every insert
            # needs.
            other.send("BEGIN")
            other.send("SELECT COUNT(*) FROM lw FOR UPDATE")
            if not other.wait():
                raise harness.Failure("the other session did not start: " +
                                      other.close())
            args, env = tcp(server.port)
            run = programs.load(name, table.path, table.options + args + extra,
                                env=env, timeout=20)
            other.send("ROLLBACK")
            other.close()
            ended_on_failure(check, "lock held by another session (lock wait "
                             "timeout 1 s), %s of %d records" % (
                                 label, table.records - len(table.deleted)),
                             run, server, name, seconds=6)
    finally:
        server.sql("SET GLOBAL innodb_lock_wait_timeout=50")
        shutil.rmtree(work, ignore_errors=True)


# --- Accounts: a read-only server, no INSERT ----------------------------------

def make_account(server, name, privileges):
    for host in ("localhost", "127.0.0.1"):
        server.sql("DROP USER IF EXISTS '%s'@'%s'; CREATE USER '%s'@'%s' "
                   "IDENTIFIED BY '%s'; GRANT %s ON %s.* TO '%s'@'%s'" % (
                       name, host, name, host, name, privileges, DB, name,
                       host))


def accounts(check, programs, server, name, privileges, read_only):
    fresh_database(server)
    make_account(server, name, privileges)
    work = tempfile.mkdtemp(prefix="xbdiff-account-")
    what = "read-only server" if read_only else "account without INSERT"
    try:
        table = make_table(work, 105, 500)
        for label, extra, create in (
                ("default transfer", [], False),
                ("--batch=1", ["--batch=1"], False),
                ("-q --local", ["-q", "--local"], False),
                ("default transfer with -c", [], True)):
            target = "acc"
            server.sql("DROP TABLE IF EXISTS %s.acc" % DB)
            if not create:
                create_empty(check, programs, server, target, table)
            if read_only:
                server.sql("SET GLOBAL read_only=1")
            args, env = tcp(server.port, name)
            options = (["-c"] if create else []) + table.options
            run = programs.load(target, table.path, options + args + extra,
                                env=env, timeout=60)
            server.sql("SET GLOBAL read_only=0")
            rows = ended_on_failure(check, "%s, %s" % (what, label), run,
                                    server, target)
            if create:
                check.expect(not rows.exists, "%s, %s: the table exists "
                             "after a failed run" % (what, label), run)
    finally:
        server.sql("SET GLOBAL read_only=0")
        shutil.rmtree(work, ignore_errors=True)


def read_only(check, programs, server):
    accounts(check, programs, server, "xbplain",
             "SELECT, INSERT, CREATE, DROP, ALTER", True)


def no_insert(check, programs, server):
    accounts(check, programs, server, "xbnoins",
             "SELECT, CREATE, DROP, ALTER", False)


FAULTS = {
    "relay": relay,
    "kill": kill,
    "deadlock": deadlock,
    "lockwait": lock_wait,
    "readonly": read_only,
    "noinsert": no_insert,
}
