#!/usr/bin/env python3
"""Writes the regression inputs too large to keep in the repository, into
<folder>/<target>/ (the build puts them in build/libfuzzer/fuzz/regress).

    fuzz/tools/regress_inputs.py <folder>
"""
import os
import sys

OUT = sys.argv[1]


def put(target, name, data):
    d = os.path.join(OUT, target)
    os.makedirs(d, exist_ok=True)
    path = os.path.join(d, name)
    data = data if isinstance(data, bytes) else data.encode("utf-8")
    # Written only when changed, so the build does not redo what depends on it.
    if os.path.exists(path) and open(path, "rb").read() == data:
        return
    with open(path, "wb") as f:
        f.write(data)


# A startup file nested 100 000 levels deep (about 200 KB): refused as a syntax
# error, never a stack overflow; as arrays in the parameters, and as objects.
DEPTH = 100000
put("startup_file", "nested_arrays_100000",
    '{"reportType":"OmvikReport","autoDelete":true,"prms":' + "[" * DEPTH + "]" * DEPTH + "}")
put("startup_file", "nested_objects_100000",
    '{"reportType":"OmvikReport","autoDelete":true,"x":' + '{"a":' * DEPTH + "1" + "}" * DEPTH + "}")

# A recorded-data file with 200 000 attributes on one element (about 2.3 MB):
# refused at once, where the XML reader alone takes minutes.
ATTRIBUTES = "".join(' a%d="x"' % i for i in range(200000))
put("hvz_reader", "attributes_200000",
    '<?xml version="1.0" encoding="UTF-8"?>\n<file format="recorded_data" version="1.23"><base%s>'
    "<serial>00ABCDEF</serial></base></file>\n" % ATTRIBUTES)
