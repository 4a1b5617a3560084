#!/usr/bin/env python3
"""Checks a recorded-data file against an expectation, with tools apart from the
library: Python's expat-based parser for the structure, its base64 module for
the samples and struct for the records of the cumulative channels.
Usage: check_hvz.py FILE EXPECTED.json; prints the first mismatch."""
import base64
import json
import struct
import sys
import xml.etree.ElementTree as ET

CH_CHILDREN = ["serial", "model", "name", "num", "time_diff", "std_bias", "dst_bias", "time_zone",
               "type", "unix_time", "data_id", "interval", "count", "data", "upper_limit",
               "lower_limit", "scale_expr", "record_prop"]


def fail(msg):
    print(msg)
    sys.exit(1)


def b64(text):
    lines = (text or "").split("\r\n")
    if lines[-1] != "":
        fail("base64 text does not end with CR LF: %r" % text[-10:])
    for line in lines[:-2]:
        if len(line) != 64:
            fail("base64 line of %d characters" % len(line))
    return base64.b64decode("".join(lines), validate=True)


# Channel kinds whose one sample is a record: a little-endian u64 time, then the
# value (u16 for the cumulative illuminance and UV, u32 for the pulse counts).
RECORD_FORMATS = {"329": "<QH", "341": "<QH", "589": "<QI", "590": "<QI"}
# Written types whose data_id or interval stays an empty element.
NO_DATA_ID = {"329", "341"}
NO_INTERVAL = {"329", "333", "334", "341"}


def check_kind(ch, samples, want_ch):
    kind = ch.find("type").text or ""
    if kind in NO_DATA_ID and (ch.find("data_id").text or "") != "":
        fail("type %s with a data_id" % kind)
    if kind in NO_INTERVAL and (ch.find("interval").text or "") != "":
        fail("type %s with an interval" % kind)
    # A record kind holds a record when it claims its one reading; the USB-only
    # line hands over a raw byte with count 0 instead, compared as bytes only.
    fmt = RECORD_FORMATS.get(kind) if (ch.find("count").text or "") == "1" else None
    if fmt is None:
        if "record" in want_ch:
            fail("type %s with count %r holds no record" % (kind, ch.find("count").text))
        return
    if len(samples) != struct.calcsize(fmt):
        fail("type %s record of %d bytes" % (kind, len(samples)))
    time, value = struct.unpack(fmt, samples)
    want = want_ch.get("record")
    if want is None or [time, value] != [want["time"], want["value"]]:
        fail("type %s record %r, wanted %r" % (kind, (time, value), want))


def main():
    path, expected_path = sys.argv[1], sys.argv[2]
    raw = open(path, "rb").read()
    exp = json.load(open(expected_path, encoding="utf-8"))
    head = raw.split(b"?>", 1)[0]
    if b'version="1.0"' not in head or (b'encoding="%s"' % exp["encoding"].encode()) not in head:
        fail("declaration: %r" % head)
    if b"standalone" in head:
        fail("standalone in declaration")
    root = ET.fromstring(raw)
    if root.tag != "file":
        fail("root " + root.tag)
    if list(root.attrib.items()) != [tuple(a) for a in exp["file_attrs"]]:
        fail("file attributes %r" % list(root.attrib.items()))
    kids = [k.tag for k in root]
    want = ["base"] + (["group"] if exp.get("group") is not None else []) + ["ch"] * len(exp["channels"])
    if kids != want:
        fail("children of file %r, wanted %r" % (kids, want))
    base = root.find("base")
    if [k.tag for k in base] != ["serial", "model", "name"]:
        fail("base children")
    for tag in ("serial", "model", "name"):
        if (base.find(tag).text or "") != exp["base"][tag]:
            fail("base %s %r" % (tag, base.find(tag).text))
    if exp.get("group") is not None:
        group = root.find("group")
        if [k.tag for k in group] != ["name"] or (group.find("name").text or "") != exp["group"]:
            fail("group")
    for ch, want_ch in zip(root.findall("ch"), exp["channels"]):
        if [k.tag for k in ch] != CH_CHILDREN:
            fail("ch children %r" % [k.tag for k in ch])
        for tag, value in want_ch["texts"].items():
            got = ch.find(tag).text or ""
            if got != value:
                fail("ch %s: %r, wanted %r" % (tag, got, value))
        tag_attr = ch.find("name").attrib.get("tag")
        if tag_attr != want_ch.get("tag"):
            fail("ch name tag %r" % tag_attr)
        samples = b64(ch.find("data").text)
        if samples != bytes.fromhex(want_ch["samples"]):
            fail("ch data does not decode to the samples")
        check_kind(ch, samples, want_ch)
        if b64(ch.find("record_prop").text) != bytes.fromhex(want_ch["record_prop"]):
            fail("ch record_prop does not decode to the table")
    print("ok")


main()
