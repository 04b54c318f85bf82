#!/usr/bin/env python3
"""Differential test of the importer's paths on generated tables.

For every seed, a table from xbgen.generate() is loaded by every path and
each is compared with the simplest one, --batch=1 (one autocommitted INSERT
per record), at the same server max_allowed_packet:

  normal transfer   the default, --batch=2 and --batch=100, at a packet
                    limit of 64 KB, 1 MB and 16 MB: the same rows, the same
                    refused records, the same status and report line
  -q, -q --local    all or nothing: the rows of --batch=1 when it refused
                    nothing; else status 1, Loaded: 0, the table as it was
  --sql             replayed by the mariadb client: the rows of --batch=1
                    when it refused nothing
  --rejects         exactly the refused records; mended, they load
  export            xbexport, xbimport -c of that file, xbexport again: the
                    two files are the same bytes

Each report line (--report) must be true: Loaded is the rows the run left
in the table it started empty, Refused the refused records. The records
that --batch=1 refuses must be those the generator made refusable.

The faults (--fault NAME) load a table while something goes wrong: a relay
that cuts the connection after N bytes, KILL QUERY and KILL CONNECTION from
another session, a deadlock and a lock wait provoked from another session,
a read-only server and an account without INSERT. The run must end at
once with status 1, report nothing as refused and a Loaded that is the
rows committed.

The harness starts its own server with scripts/test_server.sh in a new
folder and stops it at the end.

  harness.py --build DIR --seed 17            one seed
  harness.py --build DIR --fixed              the seeds of fixed_seeds.txt
  harness.py --build DIR --random --for 600   new seeds for 10 minutes
  harness.py --build DIR --fault relay        one fault (or: all)
"""

import argparse
import collections
import hashlib
import decimal
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

# The modules beside this file are imported from the source tree, which
# stays free of compiled copies.
sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import xbgen  # noqa: E402

PACKETS = [("64k", 65536), ("1m", 1048576), ("16m", 16777216)]
BATCHES = [("default", []), ("b2", ["--batch=2"]), ("b100", ["--batch=100"])]
BIG_PACKET = 1073741824
DB = "diff"
# A quick load that the server refused as a whole says so after Refused.
REPORT = re.compile(r"Records: (\d+)  Loaded: (\d+)  Deleted: (\d+)  "
                    r"Refused: (\d+)(?: \(as a whole\))?(?:  Replaced: (\d+))?"
                    r"  Warnings: (\d+)")
# A refused record names its number: the server refused it, the program
# could not read it as the column needs, or it is larger than a statement
# may be.
REFUSED = re.compile(rb"(?:Error sending INSERT in record |Refused record )"
                     rb"(\d+)|\nRecord (\d+) is \d+ bytes")
REASON = re.compile(rb"Error sending INSERT in record (\d+)\n"
                    rb"Detailed report: ([^\n]*)")
STAGING = re.compile(rb"xbimport_new_\d+_")
RUN_TIMEOUT = 300


class Failure(Exception):
    pass


# --- The server -----------------------------------------------------------

class Server:
    """A private server from scripts/test_server.sh."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="xbdiff-")
        self.started = False

    def start(self):
        for attempt in range(2):
            r = subprocess.run(["bash", SOURCE + "/scripts/test_server.sh",
                                "start", self.dir], capture_output=True)
            if r.returncode == 0:
                break
        if r.returncode != 0:
            sys.stderr.write(r.stdout.decode() + r.stderr.decode())
            raise SystemExit("cannot start the test server")
        self.started = True
        self.socket = self.dir + "/mysqld.sock"
        with open(self.dir + "/port") as f:
            self.port = int(f.read())
        self.login = subprocess.run(["id", "-un"], capture_output=True,
                                    text=True).stdout.strip()

    def stop(self):
        if self.started:
            subprocess.run(["bash", SOURCE + "/scripts/test_server.sh",
                            "stop", self.dir], capture_output=True)
            self.started = False
        shutil.rmtree(self.dir, ignore_errors=True)

    def client(self, user=None):
        argv = ["mariadb", "--no-defaults", "--socket=" + self.socket,
                "--max-allowed-packet=1G", "-B", "-N", "--raw"]
        if user:
            argv += ["--user=" + user, "--password=" + user]
        return argv

    def sql(self, statement, db=None, check=True):
        """Runs statements; returns the rows as lists of text."""
        argv = self.client()
        if db:
            argv += ["-D", db]
        r = subprocess.run(argv + ["-e", statement], capture_output=True)
        if check and r.returncode != 0:
            raise Failure("SQL failed: %s\n%s" % (statement[:200],
                                                  r.stderr.decode(errors="replace")))
        lines = r.stdout.decode("latin1").split("\n")
        return [line.split("\t") for line in lines if line]

    def set_packet(self, size):
        self.sql("SET GLOBAL max_allowed_packet=%d" % size)


# --- Running the programs -------------------------------------------------

class Run:
    def __init__(self, argv, status, out, err, seconds):
        self.argv, self.status, self.out, self.err = argv, status, out, err
        self.seconds = seconds
        m = REPORT.search(out.decode("latin1"))
        self.report = None
        if m:
            self.report = {
                "Records": int(m.group(1)), "Loaded": int(m.group(2)),
                "Deleted": int(m.group(3)), "Refused": int(m.group(4)),
                "Replaced": int(m.group(5)) if m.group(5) else None,
                "Warnings": int(m.group(6))}
        self.refused = sorted(int(a or b) for a, b in
                              REFUSED.findall(b"\n" + err))
        # The server's text for each refused record, the name of the table
        # that -c loads first made the same in every run.
        self.reasons = {int(n): STAGING.sub(b"", text)
                        for n, text in REASON.findall(err)}

    def tail(self):
        err = self.err.decode("latin1").strip().split("\n")
        return "\n      ".join(line[:300] for line in err[-6:])

    def describe(self):
        return "%s\n    status %d; stderr ends:\n      %s" % (
            " ".join(self.argv), self.status, self.tail())


class Programs:
    def __init__(self, build, server):
        self.xbimport = os.path.join(build, "xbimport")
        self.xbexport = os.path.join(build, "xbexport")
        for p in (self.xbimport, self.xbexport):
            if not os.access(p, os.X_OK):
                raise SystemExit("no program %s" % p)
        self.server = server

    def env(self, extra=None):
        env = dict(os.environ)
        for name in ("MYSQL_HOST", "MYSQL_TCP_PORT", "MYSQL_PWD"):
            env.pop(name, None)
        env["MYSQL_UNIX_PORT"] = self.server.socket
        env.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1")
        env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
        if extra:
            env.update(extra)
        return env

    def start(self, program, args, env=None, cwd=None):
        argv = [program] + args
        return subprocess.Popen(argv, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=self.env(env),
                                cwd=cwd)

    def run(self, program, args, env=None, timeout=RUN_TIMEOUT):
        started = time.monotonic()
        p = self.start(program, args, env)
        try:
            out, err = p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate()
            err += b"\n[harness: killed after %d s]" % timeout
        seconds = time.monotonic() - started
        return Run([os.path.basename(program)] + args, p.returncode, out,
                   err, seconds)

    def load(self, table, dbf, options, extra=(), env=None,
             timeout=RUN_TIMEOUT):
        args = ["--report", "--no-progress", "-d", DB, "-t", table]
        args += list(options) + list(extra) + [dbf]
        run = self.run(self.xbimport, args, env, timeout)
        # Each path loads a table of its own name: messages are compared
        # with the name left out.
        name = b"`%s`" % table.encode()
        run.reasons = {n: text.replace(name, b"`T`")
                       for n, text in run.reasons.items()}
        return run


# --- Reading tables back --------------------------------------------------

STRING_TYPES = {"char", "varchar", "text", "tinytext", "mediumtext",
                "longtext", "binary", "varbinary", "blob", "tinyblob",
                "mediumblob", "longblob"}


def columns(server, table):
    return server.sql(
        "SELECT COLUMN_NAME, DATA_TYPE, COLUMN_TYPE FROM "
        "information_schema.COLUMNS WHERE TABLE_SCHEMA='%s' AND "
        "TABLE_NAME='%s' ORDER BY ORDINAL_POSITION" % (DB, table))


def table_exists(server, table):
    return bool(server.sql(
        "SELECT 1 FROM information_schema.TABLES WHERE TABLE_SCHEMA='%s' "
        "AND TABLE_NAME='%s'" % (DB, table)))


class Rows:
    """A table's rows as a multiset of (RECNO, digest of every byte)."""

    def __init__(self, server, table):
        self.exists = table_exists(server, table)
        self.columns = columns(server, table) if self.exists else []
        self.rows = collections.Counter()
        if not self.exists:
            return
        parts = []
        for name, data_type, _ in self.columns:
            q = "`%s`" % name
            parts.append("HEX(%s)" % (q if data_type in STRING_TYPES
                                      else "CAST(%s AS CHAR)" % q))
        argv = server.client() + ["-D", DB, "-e", "SELECT %s FROM `%s`" % (
            ", ".join(parts), table)]
        r = subprocess.run(argv, capture_output=True)
        if r.returncode != 0:
            raise Failure("cannot read %s: %s" % (table, r.stderr.decode()))
        for line in r.stdout.split(b"\n"):
            if not line:
                continue
            first = line.split(b"\t", 1)[0]
            try:
                recno = int(bytes.fromhex(first.decode()).decode())
            except ValueError:
                recno = -1
            self.rows[(recno, hashlib.sha1(line).hexdigest())] += 1

    def count(self):
        return sum(self.rows.values())

    def recnos(self):
        return collections.Counter(r for r, _ in self.rows.elements())


def difference(expected, got):
    """Says how two Rows differ, by record number; '' when they do not."""
    if expected.exists != got.exists:
        return "table %s" % ("missing" if expected.exists else "exists")
    words = []
    if [c[2] for c in expected.columns] != [c[2] for c in got.columns]:
        words.append("columns %s, expected %s" % (
            [c[2] for c in got.columns], [c[2] for c in expected.columns]))
    if expected.rows == got.rows:
        return "; ".join(words)
    e, g = expected.recnos(), got.recnos()
    missing = sorted((e - g).elements())
    extra = sorted((g - e).elements())
    changed = sorted(r for r in set(e) & set(g)
                     if {k for k in expected.rows if k[0] == r} !=
                     {k for k in got.rows if k[0] == r})
    words.append("%d rows, expected %d" % (got.count(), expected.count()))
    if missing:
        words.append("records missing %s" % short(missing))
    if extra:
        words.append("records extra (twice or unexpected) %s" % short(extra))
    if changed:
        words.append("records with other values %s" % short(changed))
    return "; ".join(words)


def short(numbers, limit=12):
    text = ", ".join(str(n) for n in numbers[:limit])
    if len(numbers) > limit:
        text += ", ... (%d in all)" % len(numbers)
    return "[" + text + "]"


# --- The property ----------------------------------------------------------

class Check:
    """Collects the failures of one seed or fault."""

    def __init__(self, name):
        self.name = name
        self.failures = []
        self.times = {}
        self.described = set()

    def fail(self, what, run=None):
        text = "%s: %s" % (self.name, what)
        if run is not None and id(run) in self.described:
            text += " (the run above)"
        elif run is not None:
            self.described.add(id(run))
            text += "\n    " + run.describe()
        self.failures.append(text)

    def expect(self, condition, what, run=None):
        if not condition:
            self.fail(what, run)
        return condition


def report_is_true(check, label, run, rows, table):
    """The report line is there and says what the table holds; no message
    names the table that -c loads before it takes the given name."""
    # After a lost connection the program says where the new table stays.
    staging = [line for line in
               re.findall(rb"[^\n]*xbimport_new_[^\n]*", run.err)
               if not line.startswith(b"The incomplete new table")]
    check.expect(not staging, "%s: %d messages name the staging table, "
                 "e.g. %r" % (label, len(staging),
                              staging[0][:200] if staging else b""), run)
    if run.report is None:
        check.fail("%s: no report line" % label, run)
        return
    rep = run.report
    check.expect(rep["Loaded"] == rows.count(),
                 "%s: report says Loaded: %d, the table holds %d rows" % (
                     label, rep["Loaded"], rows.count()), run)
    check.expect(rep["Refused"] == len(run.refused),
                 "%s: report says Refused: %d, %d records were refused" % (
                     label, rep["Refused"], len(run.refused)), run)
    check.expect(rep["Records"] == table.records,
                 "%s: report says Records: %d, the file holds %d" % (
                     label, rep["Records"], table.records), run)
    check.expect(rep["Deleted"] == len(table.deleted),
                 "%s: report says Deleted: %d, the file holds %d" % (
                     label, rep["Deleted"], len(table.deleted)), run)


def same_as_reference(check, label, run, rows, ref, ref_rows):
    diff = difference(ref_rows, rows)
    check.expect(not diff, "%s: rows differ from --batch=1: %s" % (
        label, diff), run)
    check.expect(run.refused == ref.refused,
                 "%s: refused records %s, --batch=1 refused %s" % (
                     label, short(run.refused), short(ref.refused)), run)
    check.expect(run.status == ref.status,
                 "%s: status %d, --batch=1 ended with %d" % (
                     label, run.status, ref.status), run)
    reasons = {n: (run.reasons.get(n), ref.reasons.get(n))
               for n in set(run.reasons) | set(ref.reasons)
               if run.reasons.get(n) != ref.reasons.get(n)}
    check.expect(not reasons, "%s: other messages than --batch=1 for "
                 "records %s, e.g. record %s: %r, --batch=1: %r" % (
                     label, short(sorted(reasons)),
                     *next(iter(sorted((n, a, b) for n, (a, b) in
                                       reasons.items())), (0, 0, 0))), run)
    if run.report and ref.report:
        for key in ("Loaded", "Refused", "Warnings"):
            check.expect(run.report[key] == ref.report[key],
                         "%s: report says %s: %d, --batch=1 said %d" % (
                             label, key, run.report[key], ref.report[key]),
                         run)


def record_sizes(table):
    """Bounds of the bytes each record takes in a statement."""
    sizes = {}
    for n, image in enumerate(table.record_bytes):
        raw = len(image) + table.memo_bytes[n]
        sizes[n] = (raw, 2 * raw + 30 * len(table.fields) + 400)
    return sizes


def table_field(table, name):
    for f in table.fields:
        if f.name == name:
            return f
    raise KeyError(name)


def expected_refusals(table, packet, sizes):
    """The records --batch=1 must refuse and those it may refuse at a
    packet limit: the refusable ones, and the records larger than it."""
    must = set(table.refused)
    may = set(must)
    for n, (low, high) in sizes.items():
        if n in table.deleted:
            continue
        if low > packet:
            must.add(n)
        if high >= packet:
            may.add(n)
    # A duplicate whose first holder was refused for its size is no
    # duplicate any more; a record after a too large one may be.
    if table.key:
        may |= set(table.duplicates)
        for n in table.duplicates:
            must.discard(n)
            if n in table.bad_values:
                must.add(n)
    return must, may


def normal_paths(check, programs, server, table, packets):
    sizes = record_sizes(table)
    options = ["-c"] + table.options
    references = {}
    for label, packet in packets:
        server.set_packet(packet)
        ref = programs.load("ref_" + label, table.path, options,
                            ["--batch=1"])
        server.set_packet(BIG_PACKET)
        ref_rows = Rows(server, "ref_" + label)
        check.times["batch=1 at " + label] = ref.seconds
        name = "--batch=1 at " + label
        check.expect(ref.status == 0, "%s: status %d" % (name, ref.status),
                     ref)
        report_is_true(check, name, ref, ref_rows, table)
        must, may = expected_refusals(table, packet, sizes)
        got = set(ref.refused)
        check.expect(must <= got <= may,
                     "%s refuses %s; the file has refusable records %s%s" % (
                         name, short(sorted(got)), short(sorted(must)),
                         "" if must == may else " (and may refuse %s)" %
                         short(sorted(may - must))), ref)
        references[label] = (ref, ref_rows)
        for blabel, extra in BATCHES:
            name = "%s at %s" % (" ".join(extra) or "default transfer", label)
            server.set_packet(packet)
            run = programs.load(blabel + "_" + label, table.path, options,
                                extra)
            server.set_packet(BIG_PACKET)
            rows = Rows(server, blabel + "_" + label)
            check.times["%s at %s" % (blabel, label)] = run.seconds
            report_is_true(check, name, run, rows, table)
            same_as_reference(check, name, run, rows, ref, ref_rows)
            server.sql("DROP TABLE IF EXISTS `%s`.`%s_%s`" % (DB, blabel,
                                                              label))
    return references


def quick_paths(check, programs, server, table, ref, ref_rows):
    options = ["-c"] + table.options
    bad = bool(table.bad_values)
    refused = bool(ref.refused)
    duplicates = bool(set(ref.refused) & set(table.duplicates))
    for label, extra, previous in (("-q", ["-q"], False),
                                   ("-q --local", ["-q", "--local"], True)):
        name = "q" if not previous else "ql"
        if previous:
            # A table from before, which a failed run must leave alone.
            server.sql("CREATE TABLE `%s`.`%s` LIKE `%s`.ref_16m; INSERT "
                       "INTO `%s`.`%s` SELECT * FROM `%s`.ref_16m LIMIT 3" % (
                           DB, name, DB, DB, name, DB))
        before = Rows(server, name)
        run = programs.load(name, table.path, options, extra)
        rows = Rows(server, name)
        check.times[label] = run.seconds
        if refused and (bad or not duplicates):
            # Refused as a whole.
            check.expect(run.status == 1, "%s: status %d after --batch=1 "
                         "refused %s; the load must fail as a whole" % (
                             label, run.status, short(ref.refused)), run)
            diff = difference(before, rows)
            check.expect(not diff, "%s: a failed load changed the table: %s" %
                         (label, diff), run)
            check.expect(run.report is not None and run.report["Loaded"] == 0,
                         "%s: a load refused as a whole reports %s" % (
                             label, run.report and "Loaded: %d" %
                             run.report["Loaded"]), run)
        elif not refused:
            check.expect(run.status == 0, "%s: status %d" % (
                label, run.status), run)
            diff = difference(ref_rows, rows)
            check.expect(not diff, "%s: rows differ from --batch=1: %s" % (
                label, diff), run)
            if run.report is None or ref.report is None:
                check.fail("%s: no report line" % label, run)
            else:
                check.expect(run.report["Loaded"] == rows.count() ==
                             ref.report["Loaded"],
                             "%s: report says Loaded: %d, the table holds %d "
                             "rows, --batch=1 loaded %d" % (
                                 label, run.report["Loaded"], rows.count(),
                                 ref.report["Loaded"]), run)
        else:
            replaced(check, label, run, rows, table, ref_rows)
        server.sql("DROP TABLE IF EXISTS `%s`.`%s`" % (DB, name))


def replaced(check, label, run, rows, table, ref_rows):
    """Duplicate keys alone: quick mode loads with REPLACE, so of each key
    the last record stays, and the report counts the rows it replaced."""
    last = {}
    live = [n for n in range(table.records) if n not in set(table.deleted)]
    for n in live:
        last[key_of(table, n)] = n
    expected = collections.Counter(last.values())
    check.expect(run.status == 0, "%s: status %d" % (label, run.status), run)
    got = rows.recnos()
    check.expect(got == expected, "%s with duplicate keys: records %s, "
                 "expected the last of each key (%d rows)" % (
                     label, short(sorted((got - expected).elements())) +
                     " extra, " + short(sorted((expected - got).elements()))
                     + " missing", len(expected)), run)
    same = {k for k in ref_rows.rows if k[0] in expected}
    check.expect(same <= set(rows.rows), "%s with duplicate keys: records "
                 "with other values than --batch=1 loaded" % label, run)
    if run.report is None:
        check.fail("%s: no report line" % label, run)
        return
    check.expect(run.report["Loaded"] == rows.count() and
                 run.report["Replaced"] == len(live) - len(last),
                 "%s with duplicate keys: report says Loaded: %d  Replaced: "
                 "%s; the table holds %d rows, %d records replaced others" % (
                     label, run.report["Loaded"], run.report["Replaced"],
                     rows.count(), len(live) - len(last)), run)


def key_of(table, n):
    f = table_field(table, table.key)
    return int(table.record_bytes[n][f.offset:f.offset + f.length])


def script_path(check, programs, server, table, ref, ref_rows, work):
    script = work + "/load.sql"
    run = programs.run(programs.xbimport, [
        "-c", "-d", DB, "-t", "s", "--sql=" + script] + table.options +
        [table.path])
    if not check.expect(run.status == 0, "--sql: status %d" % run.status,
                        run):
        return
    with open(script, "rb") as f:
        text = f.read()
    check.expect(re.search(rb"(?im)^\s*USE\b", text) is not None,
                 "--sql: the script selects no database (-d %s)" % DB)
    if ref.refused:
        return
    started = time.monotonic()
    with open(script, "rb") as f:
        r = subprocess.run(server.client() + ["-D", DB], stdin=f,
                           capture_output=True)
    check.times["--sql replay"] = time.monotonic() - started
    rows = Rows(server, "s")
    check.expect(r.returncode == 0, "--sql: the mariadb client ended with "
                 "%d replaying the script (%d bytes): %s" % (
                     r.returncode, len(text),
                     r.stderr.decode(errors="replace").strip()[:300]))
    diff = difference(ref_rows, rows)
    check.expect(not diff, "--sql: replayed rows differ from --batch=1: %s" %
                 diff)
    server.sql("DROP TABLE IF EXISTS `%s`.s" % DB)


def many_paths(check, programs, server, table, ref, ref_rows, work):
    """The file cut into three, loaded by one run into one new table (-t,
    -c), one file at a time and two at once: the rows of the whole file,
    and a summary that adds up."""
    with open(table.path, "rb") as f:
        image = f.read()
    count = struct.unpack_from("<I", image, 4)[0]
    header = struct.unpack_from("<H", image, 8)[0]
    size = struct.unpack_from("<H", image, 10)[0]
    if count < 3 or size == 0:
        return
    folder = os.path.join(work, "parts")
    os.makedirs(folder, exist_ok=True)
    cuts = [0, count // 3, 2 * count // 3, count]
    parts = []
    for i in range(3):
        a, b = cuts[i], cuts[i + 1]
        part = bytearray(image[:header])
        struct.pack_into("<I", part, 4, b - a)
        part += image[header + a * size:header + b * size] + b"\x1a"
        stem = os.path.join(folder, "P%d" % i)
        with open(stem + ".DBF", "wb") as out:
            out.write(part)
        if table.memo_path:
            shutil.copyfile(table.memo_path,
                            stem + os.path.splitext(table.memo_path)[1])
        parts.append(stem + ".DBF")
    for threads in (1, 2):
        label = "three files, --use-threads=%d" % threads
        run = programs.run(programs.xbimport, [
            "--report", "--no-progress", "-d", DB, "-t", "many", "-c",
            "--use-threads=%d" % threads] + table.options + parts)
        rows = Rows(server, "many")
        check.times[label] = run.seconds
        check.expect(run.status == ref.status, "%s: status %d, --batch=1 "
                     "of the whole file %d" % (label, run.status, ref.status),
                     run)
        if threads > 1 and table.duplicates:
            # Files loaded at once race for a key they share: which of the
            # records is refused depends on the order the server sees them,
            # how many does not.
            check.expect(rows.count() == ref_rows.count(),
                         "%s: %d rows, --batch=1 of the whole file %d" % (
                             label, rows.count(), ref_rows.count()), run)
        else:
            diff = difference(ref_rows, rows)
            check.expect(not diff, "%s: rows differ from --batch=1 of the "
                         "whole file: %s" % (label, diff), run)
        total = re.search(rb"Files: 3  Failed: 0  Not loaded: 0  Records: "
                          rb"(\d+)  Loaded: (\d+)", run.out)
        check.expect(total is not None and int(total.group(1)) == count and
                     int(total.group(2)) == rows.count(),
                     "%s: the summary says %s; the file has %d records, the "
                     "table holds %d rows" % (
                         label, total.group(0) if total else "nothing",
                         count, rows.count()), run)
        server.sql("DROP TABLE IF EXISTS `%s`.many" % DB)


def raw_numbers_parser():
    from dbfread.field_parser import FieldParser

    class Parser(FieldParser):
        def parseN(self, field, data):
            return data

        parseF = parseN

        def parseD(self, field, data):
            return data

        def parseL(self, field, data):
            return data

        def parseC(self, field, data):
            return data

    return Parser


def read_records(path, raw=False):
    """Every live record of a table by dbfread, memos included unless raw:
    RECNO -> the values as dbfread gives them."""
    import dbfread
    rd = dbfread.DBF(path, encoding="latin1", load=False, raw=raw,
                     parserclass=raw_numbers_parser())
    records = collections.defaultdict(list)
    for record in rd:
        records[int(record["RECNO"])].append(dict(record))
    return records


def rejects_path(check, programs, server, table, ref, work):
    rejects = work + "/R.DBF"
    options = ["-c"] + table.options
    run = programs.load("rj", table.path, options, ["--rejects=" + rejects])
    label = "--rejects"
    check.expect(run.refused == ref.refused,
                 "%s: refused %s, --batch=1 refused %s" % (
                     label, short(run.refused), short(ref.refused)), run)
    if not ref.refused:
        check.expect(not os.path.exists(rejects),
                     "%s: a file although nothing was refused" % label, run)
        return
    if not check.expect(os.path.exists(rejects), "%s: no file" % label, run):
        return
    # dbfread reads dBASE IV memos in blocks of 512 bytes only: where it
    # cannot read the source, the records are compared without memos.
    raw = False
    try:
        source = read_records(table.path)
    except Exception:
        raw = True
        source = read_records(table.path, raw=True)
    try:
        got = read_records(rejects, raw)
    except Exception as e:  # any reader error is the finding
        check.fail("%s: dbfread cannot read the rejects file: %s: %s" % (
            label, type(e).__name__, e), run)
        return
    expected = {n: source[n] for n in run.refused}
    check.expect(sorted(got) == sorted(expected),
                 "%s: the file holds records %s, refused were %s" % (
                     label, short(sorted(got)), short(run.refused)), run)
    changed = [n for n in expected if n in got and got[n] != expected[n]]
    check.expect(not changed, "%s: records with other values %s" % (
        label, short(changed)), run)
    # Mended, they load into the table beside the loaded rows. Only the
    # refusals the generator made are mended: others are faults of their
    # own, reported above.
    if not set(run.refused) <= set(table.refused):
        return
    mended = work + "/mended"
    os.mkdir(mended)
    for name in os.listdir(work):
        if name.upper().startswith("R.") and name.upper() != "R.DBF.LOG":
            shutil.copy(work + "/" + name, mended + "/" + name)
    xbgen.mend(table, mended + "/R.DBF")
    before = Rows(server, "rj").count()
    again = programs.load("rj", mended + "/R.DBF", table.options)
    after = Rows(server, "rj").count()
    check.expect(again.status == 0 and not again.refused and
                 after - before == len(got),
                 "%s: the mended rejects (%d records) load with status %d, "
                 "refused %s, %d rows added" % (
                     label, len(got), again.status, short(again.refused),
                     after - before), again)
    server.sql("DROP TABLE IF EXISTS `%s`.rj" % DB)


def round_trip(check, programs, server, table, work):
    out1, out2 = work + "/out1.dbf", work + "/out2.dbf"
    e1 = programs.run(programs.xbexport, ["-d", DB, "-t", "ref_16m", out1])
    if not check.expect(e1.status == 0, "export: status %d" % e1.status, e1):
        return
    # Blank numbers are NULL again only where the first load made them so.
    i = programs.load("rt", out1,
                      ["-c"] + (["-n"] if "-n" in table.options else []))
    check.expect(i.status == 0 and not i.refused,
                 "export: the exported file loads with status %d, refused %s"
                 % (i.status, short(i.refused)), i)
    e2 = programs.run(programs.xbexport, ["-d", DB, "-t", "rt", out2])
    if not check.expect(e2.status == 0, "export: status %d" % e2.status, e2):
        return
    for ext in (".dbf", ".dbt", ".fpt"):
        a, b = out1[:-4] + ext, out2[:-4] + ext
        if not os.path.exists(a) and not os.path.exists(b):
            continue
        da = open(a, "rb").read() if os.path.exists(a) else None
        db = open(b, "rb").read() if os.path.exists(b) else None
        if da == db:
            continue
        if da is None or db is None:
            check.fail("export -> import -> export: only one has a %s" % ext)
            continue
        if ext == ".dbf" and descriptors(da) != descriptors(db):
            # Integer columns come back one size wider (an INT exported as
            # N(11,0) loads as BIGINT): the fields may differ in width, but
            # never in what they hold.
            va, vb = record_values(a), record_values(b)
            if va != vb:
                at = next((k for k in range(min(len(va), len(vb)))
                           if va[k] != vb[k]), min(len(va), len(vb)))
                check.fail("export -> import -> export: the fields differ "
                           "(out1 %s, out2 %s) and so do the values of "
                           "record %d: %r / %r" % (
                               ", ".join(descriptors(da) - descriptors(db)),
                               ", ".join(descriptors(db) - descriptors(da)),
                               at, va[at] if at < len(va) else None,
                               vb[at] if at < len(vb) else None))
            continue
        at = next((k for k in range(min(len(da), len(db)))
                   if da[k] != db[k]), min(len(da), len(db)))
        check.fail("export -> import -> export: out1%s (%d bytes) and "
                   "out2%s (%d bytes) differ from byte %d: %r / %r" % (
                       ext, len(da), ext, len(db), at, da[at:at + 24],
                       db[at:at + 24]))
    server.sql("DROP TABLE IF EXISTS `%s`.rt" % DB)


def record_values(path):
    """Every record of the table at path as a tuple of its values, read by
    dbfread: numbers as numbers, whatever the width of their field."""
    import dbfread
    table = dbfread.DBF(path, raw=False, load=True, char_decode_errors="replace",
                        encoding="latin1")
    values = []
    for record in table.records:
        row = []
        for value in record.values():
            if isinstance(value, (int, float)) and not isinstance(value, bool):
                value = decimal.Decimal(str(value)).normalize()
            elif isinstance(value, str):
                # Text is padded at its end with bytes up to 0x20, and read
                # without them: a value that ends in such bytes cannot keep
                # them in a character field.
                value = value.rstrip("".join(chr(c) for c in range(33)))
            row.append(value)
        values.append(tuple(row))
    return values


def descriptors(image):
    """The field descriptors of a dBASE III image as 'NAME T(len,dec)'."""
    found = set()
    at = 32
    while at + 32 <= len(image) and image[at] != 0x0D:
        d = image[at:at + 32]
        found.add("%s %s(%d,%d)" % (d[:11].rstrip(b"\0").decode("latin1"),
                                    chr(d[11]), d[16], d[17]))
        at += 32
    return found


def leftovers(check, server):
    rows = server.sql("SELECT TABLE_NAME FROM information_schema.TABLES "
                      "WHERE TABLE_SCHEMA='%s' AND TABLE_NAME LIKE "
                      "'xbimport%%'" % DB)
    check.expect(not rows, "staging tables left behind: %s" % [
        r[0] for r in rows])


def run_seed(seed, programs, server, keep=None):
    check = Check("seed %d" % seed)
    work = tempfile.mkdtemp(prefix="xbdiff-seed-")
    try:
        table = xbgen.generate(seed, work)
        check.table = table
        server.sql("DROP DATABASE IF EXISTS %s; CREATE DATABASE %s" % (DB, DB))
        server.set_packet(BIG_PACKET)
        refs = normal_paths(check, programs, server, table, PACKETS)
        ref, ref_rows = refs["16m"]
        quick_paths(check, programs, server, table, ref, ref_rows)
        script_path(check, programs, server, table, ref, ref_rows, work)
        many_paths(check, programs, server, table, ref, ref_rows, work)
        rejects_path(check, programs, server, table, ref, work)
        round_trip(check, programs, server, table, work)
        leftovers(check, server)
    except Failure as e:
        check.fail(str(e))
    finally:
        server.set_packet(16777216)
        if keep:
            dest = os.path.join(keep, "seed-%d" % seed)
            shutil.rmtree(dest, ignore_errors=True)
            shutil.copytree(work, dest)
        shutil.rmtree(work, ignore_errors=True)
    return check


def describe_table(table):
    kinds = collections.Counter(f.type for f in table.fields)
    return ("%s, version 0x%02X, %d records (%d deleted, %d refusable), "
            "fields %s, options %s" % (
                table.profile, table.version, table.records,
                len(table.deleted), len(table.refused),
                " ".join("%s%d" % (k, v) for k, v in sorted(kinds.items())),
                " ".join(table.options) or "-"))


def fixed_seeds():
    seeds = []
    with open(os.path.join(HERE, "fixed_seeds.txt")) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                seeds.append(int(line))
    return seeds


def main():
    from faults import FAULTS
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", required=True,
                    help="build tree holding xbimport and xbexport")
    ap.add_argument("--seed", type=int, action="append", default=[])
    ap.add_argument("--fixed", action="store_true",
                    help="the seeds of fixed_seeds.txt")
    ap.add_argument("--random", action="store_true",
                    help="new random seeds, until --for seconds are over")
    ap.add_argument("--for", dest="seconds", type=float, default=60)
    ap.add_argument("--fault", action="append", default=[],
                    help="a fault case: %s, or all" % ", ".join(FAULTS))
    ap.add_argument("--keep", help="copy each seed's files to this folder")
    args = ap.parse_args()

    server = Server()

    def stop(*_):
        raise SystemExit(2)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    failed = []
    try:
        server.start()
        programs = Programs(os.path.abspath(args.build), server)
        seeds = list(args.seed)
        if args.fixed:
            seeds += fixed_seeds()
        faults = list(args.fault)
        if "all" in faults:
            faults = list(FAULTS)
        for name in faults:
            if name not in FAULTS:
                raise SystemExit("no fault %s; known: %s" % (
                    name, ", ".join(FAULTS)))
        deadline = time.monotonic() + args.seconds
        rng = random.Random()
        while True:
            if seeds:
                seed = seeds.pop(0)
            elif args.random and time.monotonic() < deadline:
                seed = rng.randrange(1, 2**31)
            else:
                break
            started = time.monotonic()
            check = run_seed(seed, programs, server, args.keep)
            took = time.monotonic() - started
            print("seed %d: %s in %.1f s (%s)" % (
                seed, "FAIL" if check.failures else "ok", took,
                describe_table(check.table) if hasattr(check, "table")
                else "no table"), flush=True)
            print_failures(check)
            if check.failures:
                failed.append(("seed", seed))
        for name in faults:
            started = time.monotonic()
            check = Check("fault " + name)
            try:
                FAULTS[name](check, programs, server)
            except Failure as e:
                check.fail(str(e))
            took = time.monotonic() - started
            print("fault %s: %s in %.1f s" % (
                name, "FAIL" if check.failures else "ok", took), flush=True)
            print_failures(check)
            if check.failures:
                failed.append(("fault", name))
    finally:
        server.stop()
        if failed:
            print("\nFailing:")
            me = os.path.relpath(os.path.abspath(__file__))
            for kind, what in failed:
                print("  %s %s   re-run: %s --build %s --%s %s" % (
                    kind, what, me, args.build, kind, what), flush=True)
    return 1 if failed else 0


def print_failures(check):
    for text in check.failures:
        print("  " + text.replace("\n", "\n  "), flush=True)
    if check.times:
        print("  times: " + ", ".join("%s %.1f s" % item for item in
                                      check.times.items()), flush=True)


if __name__ == "__main__":
    # Run as the module harness, the one the fault cases import.
    import harness
    sys.exit(harness.main())
