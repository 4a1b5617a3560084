#!/usr/bin/env python3
"""Writes the PKCS#12 regression inputs into fuzz/regress/pkcs12_file from the
seeds: files that ask for key-derivation rounds no real file asks for, in the
MAC and in an encrypted part, with a password and with the empty one.

    fuzz/tools/pkcs12_regress.py
"""
import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SEEDS = os.path.join(ROOT, "fuzz", "corpus", "pkcs12_file")
OUT = os.path.join(ROOT, "fuzz", "regress", "pkcs12_file")


# A DER element: [tag, header-less content bytes or list of children]
def parse(b, at=0, end=None):
    end = len(b) if end is None else end
    out = []
    while at < end:
        tag = b[at]
        n = b[at + 1]
        at += 2
        if n & 0x80:
            k = n & 0x7F
            n = int.from_bytes(b[at:at + k], "big")
            at += k
        body = b[at:at + n]
        constructed = tag & 0x20
        out.append([tag, parse(b, at, at + n) if constructed else bytes(body)])
        at += n
    return out


def encode(elements):
    out = b""
    for tag, body in elements:
        content = encode(body) if isinstance(body, list) else body
        n = len(content)
        if n < 0x80:
            length = bytes([n])
        else:
            raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
            length = bytes([0x80 | len(raw)]) + raw
        out += bytes([tag]) + length + content
    return out


def integer(v):
    raw = v.to_bytes((v.bit_length() + 8) // 8, "big")
    return [0x02, raw]


def seed(name):
    data = open(os.path.join(SEEDS, name), "rb").read()
    n = data[0]
    return data[:1 + n], data[1 + n:]


def put(name, prefix, pfx):
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(prefix + encode(pfx))


def with_mac_iterations(der, count):
    pfx = parse(der)
    mac = pfx[0][1][2][1]  # PFX: version, authSafe, macData
    mac[2:] = [integer(count)]
    return pfx


# The MAC's iteration count, as the file gives it.
prefix, der = seed("key_and_cert")
put("mac_iterations_10000000", prefix, with_mac_iterations(der, 10_000_000))
put("mac_iterations_2147483647", prefix, with_mac_iterations(der, 2**31 - 1))
empty_prefix, empty_der = seed("empty_password")
put("mac_iterations_10000000_empty_password", empty_prefix, with_mac_iterations(empty_der, 10_000_000))


# A file without MAC whose encrypted certificates ask for 2^31 - 1 rounds.
def find_iteration_integers(elements, found):
    # PBKDF2 parameters: SEQUENCE { OCTET STRING salt, INTEGER iterations, ... }
    for e in elements:
        tag, body = e
        if isinstance(body, list):
            if tag == 0x30 and len(body) >= 2 and body[0][0] == 0x04 and body[1][0] == 0x02:
                found.append(body)
            find_iteration_integers(body, found)
        elif tag == 0x04 and body[:1] == b"\x30":
            try:
                inner = parse(body)
            except Exception:
                continue
            if encode(inner) == body:
                e[1] = ("nested", inner)
                find_iteration_integers(inner, found)


def reencode(elements):
    for e in elements:
        if isinstance(e[1], tuple):
            reencode(e[1][1])
            e[1] = encode(e[1][1])
        elif isinstance(e[1], list):
            reencode(e[1])


prefix, der = seed("client_chain")
pfx = parse(der)
found = []
find_iteration_integers(pfx, found)
if not found:
    raise SystemExit("no key-derivation parameters found in client_chain")
for params in found:
    params[1] = integer(2**31 - 1)
pfx[0][1] = pfx[0][1][:2]  # no MAC: the rounds are the bags'
reencode(pfx)
put("bag_iterations_2147483647_without_mac", prefix, pfx)
