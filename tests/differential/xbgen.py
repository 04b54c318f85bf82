"""Seeded generator of xBase tables, written byte by byte.

generate(seed, folder) writes one table (T.DBF, and T.DBT or T.FPT when it
has memo fields) and returns a Table that says what the file holds: the
layout, the options a run should use, the live and deleted records and the
records a strict server must refuse when they are sent one statement each.

Layouts written:
  dBASE III (0x03, 0x83 with .dbt of 512-byte blocks, texts ended by 0x1A)
  dBASE IV  (0x8B, .dbt whose blocks start FF FF 08 00 and a length)
  FoxPro    (0xF5, .fpt of typed blocks, lengths high byte first)
  Visual FoxPro (0x30: field offsets in the descriptors, a 263-byte backlink
            after the terminator, binary I, Y, B, T fields and 4-byte memo
            pointers)

Every table starts with RECNO, the record's number in the file, so that a
row in the server names its record. Values are drawn to be hostile: quotes,
backslashes, NUL, 0x1A, CR/LF, tabs and high bytes in text; numbers left-
and right-aligned, blank, asterisks; memos from 0 bytes to hundreds of KB.
A few numeric values are no number at all ("1,2", "12x"): a strict server
refuses their records. With a key (KEY, loaded with -p KEY) a few records
repeat an earlier key: the server refuses them as duplicates.
"""

import random
import struct
from dataclasses import dataclass, field as dc_field

# The header date; any fixed date keeps the files the same for a seed.
HEADER_DATE = (126, 1, 2)

# Bytes that make text hard to carry: quotes, backslash, NUL, end of file,
# CR, LF, tab, control and high bytes.
HOSTILE = b"'\"\\\x00\x1a\r\n\t\x01\x7f\x80\x81\x9d\xa0\xe9\xff`%_;"
PLAIN = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,-"


@dataclass
class Field:
    name: str
    type: str
    length: int
    decimals: int = 0
    offset: int = 0  # in the record; byte 0 is the deletion flag


@dataclass
class Table:
    seed: int
    profile: str
    path: str  # the .dbf
    memo_path: str  # the memo file, or ""
    version: int
    fields: list
    records: int  # records in the file, deleted ones included
    deleted: list  # numbers of deleted records
    refused: list  # numbers of live records a strict server refuses
    bad_values: list  # numbers of live records holding a value that is no number
    duplicates: list  # numbers of live records whose key an earlier one holds
    options: list  # options every run of this table uses (besides -c)
    key: str = ""  # the -p field, or ""
    record_bytes: list = dc_field(default_factory=list)  # record images
    memo_bytes: list = dc_field(default_factory=list)  # memo text per record


def text_bytes(rng, size, hostile):
    """size bytes of text; hostile is the share of hard bytes."""
    out = bytearray()
    for _ in range(size):
        pool = HOSTILE if rng.random() < hostile else PLAIN
        out.append(pool[rng.randrange(len(pool))])
    return bytes(out)


def number_text(rng, width, decimals, aligned=False):
    """A number that fits width (decimals places), as the writers align it:
    mostly right-aligned, sometimes left-aligned or blank or asterisks."""
    roll = rng.random()
    if roll < 0.04:
        return b" " * width
    if roll < 0.07:
        return b"*" * width
    int_digits = width - (decimals + 1 if decimals else 0)
    negative = int_digits >= 2 and rng.random() < 0.3
    room = min(int_digits - (1 if negative else 0), 15)
    room = max(room, 1)
    magnitude = rng.randrange(10 ** rng.randint(1, room))
    text = ("-" if negative else "") + str(magnitude)
    if decimals:
        frac = rng.randrange(10 ** min(decimals, 6))
        text += "." + str(frac).rjust(min(decimals, 6), "0")
    text = text.encode()[:width]
    if rng.random() < 0.15 and not aligned:
        return text.ljust(width)
    return text.rjust(width)


def bad_number_text(rng, width):
    """Text in a numeric field that is no number."""
    choices = [b"1,2", b"12x", b"1-2", b"..", b"x", b"1.2.3", b"'", b"\\"]
    text = rng.choice([c for c in choices if len(c) <= width])
    return text.rjust(width)


def date_text(rng):
    roll = rng.random()
    if roll < 0.1:
        return b" " * 8
    if roll < 0.15:
        return text_bytes(rng, 8, 0.5)
    return b"%04d%02d%02d" % (rng.randint(1, 9999), rng.randint(1, 12),
                              rng.randint(1, 28))


def memo_size(rng, profile):
    roll = rng.random()
    if roll < 0.15:
        return 0
    if profile == "memo":
        if roll < 0.25:
            return rng.randint(60000, 400000)
        if roll < 0.35:
            return rng.randint(20000, 60000)
    if roll < 0.9:
        return rng.randint(1, 300)
    return rng.randint(300, 8000)


class MemoWriter:
    """Appends memo texts to a memo file of one layout."""

    def __init__(self, kind, rng):
        self.kind = kind
        if kind == "dbt3":
            self.block = 512
        elif kind == "dbt4":
            # dBASE IV counts its block size in units of 512 bytes.
            self.block = rng.choice([512, 512, 1024])
        else:
            self.block = rng.choice([1, 32, 64, 512])
        self.data = bytearray(max(512, self.block))
        self.text_bytes = 0
        self.cap = None  # the longest text stored, or None

    def add(self, text):
        """Stores text; returns its block number (0: no memo)."""
        self.text_bytes += len(text)
        if not text:
            return 0
        pad = (-len(self.data)) % self.block
        self.data += b"\0" * pad
        number = len(self.data) // self.block
        if self.kind == "dbt3":
            self.data += text + b"\x1a\x1a"
        elif self.kind == "dbt4":
            self.data += b"\xff\xff\x08\x00" + struct.pack("<I", len(text) + 8)
            self.data += text
        else:
            self.data += struct.pack(">II", 1, len(text)) + text
        return number

    def image(self):
        data = bytearray(self.data)
        pad = (-len(data)) % self.block
        data += b"\0" * pad
        free = len(data) // self.block
        if self.kind == "dbt3":
            data[0:4] = struct.pack("<I", free)
        elif self.kind == "dbt4":
            data[0:4] = struct.pack("<I", free)
            data[20:22] = struct.pack("<H", self.block)
        else:
            data[0:4] = struct.pack(">I", free)
            data[6:8] = struct.pack(">H", self.block)
        return bytes(data)


def choose_layout(rng, profile):
    """Version byte, memo kind and field list of a table."""
    fields = [Field("RECNO", "N", 7)]
    if profile == "wide":
        count = rng.randint(8, 20)
        for i in range(count):
            fields.append(Field("W%d" % i, "C", 254))
        fields.append(Field("AMOUNT", "N", rng.randint(3, 12)))
        return 0x03, "", fields
    if profile == "vfp":
        version, memo = 0x30, "fpt"
    else:
        version, memo = rng.choice([(0x83, "dbt3"), (0x8B, "dbt4"),
                                    (0xF5, "fpt"), (0x03, "")])
    if profile == "memo" and not memo:
        version, memo = 0x83, "dbt3"
    count = rng.randint(3, 14)
    types = "CCCNNFDL" + ("M" if memo else "") + ("IYBT" if version == 0x30
                                                    else "")
    for i in range(count):
        t = rng.choice(types)
        name = "%s%d" % (t if t.isalpha() else "X", i)
        if t == "C":
            width = rng.choice([1, 2, 10, 40, 100, 254, rng.randint(1, 254)])
            fields.append(Field(name, "C", width))
        elif t in "NF":
            width = rng.randint(1, 20)
            decimals = rng.randint(1, width - 2) if width >= 3 and \
                rng.random() < 0.4 else 0
            fields.append(Field(name, t, width, min(decimals, 8)))
        elif t == "D":
            fields.append(Field(name, "D", 8))
        elif t == "L":
            fields.append(Field(name, "L", 1))
        elif t == "M":
            fields.append(Field(name, "M", 4 if version == 0x30 else 10))
        elif t in "IT":
            fields.append(Field(name, t, 4 if t == "I" else 8))
        elif t == "Y":
            fields.append(Field(name, "Y", 8, 4))
        elif t == "B":
            fields.append(Field(name, "B", 8, rng.randint(0, 6)))
    if profile == "memo" and not any(f.type == "M" for f in fields):
        fields.append(Field("MEMO", "M", 4 if version == 0x30 else 10))
    return version, memo, fields


def field_bytes(rng, table_version, f, profile, memo, bad, aligned):
    """The bytes of one value of field f; bad asks for a refusable value."""
    w = f.length
    if f.type == "C":
        if profile == "wide":
            # Quotes and backslashes: each one doubles in a statement.
            size = w if rng.random() < 0.7 else rng.randint(0, w)
            return bytes(rng.choice(b"'\\\"abc") for _ in range(size)).ljust(w)
        size = rng.choice([0, w, rng.randint(0, w)])
        hostile = rng.choice([0.0, 0.1, 0.5])
        return text_bytes(rng, size, hostile).ljust(w)
    if f.type in "NF":
        if bad:
            return bad_number_text(rng, w)
        return number_text(rng, w, f.decimals, aligned)
    if f.type == "D":
        return date_text(rng)
    if f.type == "L":
        return bytes([rng.choice(b"TFYNtfyn? ")])
    if f.type == "M":
        size = memo_size(rng, profile)
        hostile = rng.choice([0.0, 0.05, 0.5])
        text = text_bytes(rng, size, hostile)
        if memo.cap is not None:
            text = text[:memo.cap]
        if memo.kind == "dbt3":
            text = text.replace(b"\x1a", b"Z")
        number = memo.add(text)
        if table_version == 0x30:
            return struct.pack("<I", number)
        if number == 0 and rng.random() < 0.5:
            return b" " * w
        return str(number).encode().rjust(w)
    if f.type == "I":
        return struct.pack("<i", rng.randint(-2**31, 2**31 - 1))
    if f.type == "Y":
        return struct.pack("<q", rng.randint(-10**15, 10**15))
    if f.type == "B":
        value = round(rng.uniform(-1e9, 1e9), f.decimals)
        return struct.pack("<d", value)
    if f.type == "T":
        if rng.random() < 0.1:
            return b"\0" * 8
        day = rng.randint(1721426, 5373484)
        ms = rng.randrange(86400) * 1000
        return struct.pack("<ii", day, ms)
    raise ValueError(f.type)


def generate(seed, folder, profile=None, records=None, clean=False,
             key=None, aligned=False):
    """Writes the table of seed into folder. The keywords fix what the seed
    would choose: the profile, the record count, no refusable values or
    duplicates (clean), a KEY field or none, only right-aligned numbers
    (aligned)."""
    rng = random.Random(seed)
    if profile is None:
        profile = rng.choice(["mixed", "mixed", "memo", "vfp", "wide"])
    version, memo_kind, fields = choose_layout(rng, profile)
    with_key = rng.random() < 0.4
    if key is not None:
        with_key = key
    if with_key:
        fields.insert(1, Field("KEY", "N", 9))
    offset = 1
    for f in fields:
        f.offset = offset
        offset += f.length
    record_length = offset

    if records is not None:
        pass
    elif profile == "wide":
        records = rng.choice([rng.randint(200, 1500), rng.randint(3000, 4500)])
    elif profile == "memo":
        records = rng.randint(50, 400)
    else:
        records = rng.choice([rng.randint(1, 300), rng.randint(300, 3000)])

    # Refusable values: none in some tables, a few in others, sometimes
    # in the first or the last record.
    bad_share = rng.choice([0.0, 0.0, 0.003, 0.02])
    delete_share = rng.choice([0.0, 0.05, 0.2])
    dup_share = rng.choice([0.0, 0.01]) if with_key else 0.0
    if clean:
        bad_share = dup_share = 0.0
    numeric = [f for f in fields if f.type in "NF" and f.name not in
               ("RECNO", "KEY")]

    memo = MemoWriter(memo_kind, rng) if memo_kind else None
    if memo and profile == "memo":
        # Half of the memo tables keep every memo below 64000 bytes, so
        # that the column is TEXT (65,535 bytes) while high bytes grow the
        # text in UTF-8 beyond it. Drawn apart from the table's other
        # choices, which stay those of the seed.
        memo.cap = random.Random(seed ^ 0x5EED).choice([64000, None])
    keys = rng.sample(range(1, 10**9 - 1), records)
    images, memo_bytes = [], []
    deleted, refused, bad_values, duplicates = [], [], [], []
    seen_keys, used_keys = set(), []
    for n in range(records):
        is_deleted = rng.random() < delete_share
        bad = bool(numeric) and (rng.random() < bad_share or (
            bad_share and n in (0, records - 1) and rng.random() < 0.5))
        bad_field = rng.choice(numeric) if bad else None
        record = bytearray(b"*" if is_deleted else b" ")
        memo_before = memo.text_bytes if memo else 0
        key = keys[n]
        duplicate = False
        if with_key and used_keys and rng.random() < dup_share:
            key = rng.choice(used_keys)
            duplicate = True
        for f in fields:
            if f.name == "RECNO":
                record += str(n).encode().rjust(f.length)
            elif f.name == "KEY":
                record += str(key).encode().rjust(f.length)
            else:
                record += field_bytes(rng, version, f, profile, memo,
                                      f is bad_field, aligned)
        assert len(record) == record_length, (len(record), record_length)
        images.append(bytes(record))
        memo_bytes.append((memo.text_bytes if memo else 0) - memo_before)
        if is_deleted:
            deleted.append(n)
            continue
        used_keys.append(key)
        if bad:
            bad_values.append(n)
        if duplicate and key in seen_keys:
            duplicates.append(n)
        if bad or (with_key and key in seen_keys):
            refused.append(n)
            continue
        seen_keys.add(key)

    # The header and the descriptors.
    descriptors = bytearray()
    for f in fields:
        d = bytearray(32)
        d[0:len(f.name)] = f.name.encode()
        d[11] = ord(f.type)
        if version == 0x30:
            d[12:16] = struct.pack("<I", f.offset)
        d[16] = f.length
        d[17] = f.decimals
        descriptors += d
    header_length = 32 + len(descriptors) + 1 + (263 if version == 0x30
                                                  else 0)
    header = bytearray(32)
    header[0] = version
    header[1:4] = bytes(HEADER_DATE)
    header[4:8] = struct.pack("<I", records)
    header[8:10] = struct.pack("<H", header_length)
    header[10:12] = struct.pack("<H", record_length)
    if version == 0x30 and memo:
        header[28] = 0x02  # the table has a memo file
    image = bytes(header) + bytes(descriptors) + b"\r"
    if version == 0x30:
        image += b"\0" * 263
    image += b"".join(images) + b"\x1a"

    path = folder + "/T.DBF"
    with open(path, "wb") as out:
        out.write(image)
    memo_path = ""
    if memo:
        memo_path = folder + ("/T.FPT" if memo_kind == "fpt" else "/T.DBT")
        with open(memo_path, "wb") as out:
            out.write(memo.image())

    options = []
    if with_key:
        options += ["-p", "KEY"]
    if rng.random() < 0.3:
        options.append("-n")
    if rng.random() < 0.2:
        options.append("-F")
    return Table(seed, profile, path, memo_path, version, fields, records,
                 deleted, refused, bad_values, duplicates, options,
                 "KEY" if with_key else "", images, memo_bytes)


def mend(table, rejects_path):
    """Makes the records of a rejects file loadable: every numeric value
    that is no number becomes 0, every key a new one. Writes in place."""
    with open(rejects_path, "r+b") as f:
        data = bytearray(f.read())
        header_length = struct.unpack("<H", data[8:10])[0]
        record_length = struct.unpack("<H", data[10:12])[0]
        count = struct.unpack("<I", data[4:8])[0]
        for i in range(count):
            base = header_length + i * record_length
            for fl in table.fields:
                at = base + fl.offset
                value = bytes(data[at:at + fl.length])
                if fl.name == "KEY":
                    new = str(10**9 - 1 - i).encode()
                elif fl.type in "NF" and fl.name != "RECNO" and not \
                        looks_numeric(value):
                    new = b"0"
                else:
                    continue
                data[at:at + fl.length] = new.rjust(fl.length)
        f.seek(0)
        f.write(data)


def looks_numeric(value):
    """True for the values the importer sends as numbers, blanks and
    asterisks."""
    text = value.strip(b" \0")
    if not text or set(text) == {ord("*")}:
        return True
    body = text[1:] if text[:1] in (b"+", b"-") else text
    return body.count(b".") <= 1 and body.replace(b".", b"").isdigit()
