#!/usr/bin/env python3
"""Writes the seed corpora of the file readers that need no program of the
suite: startup files, packages, adjustment files, the registered-logger store,
string tables and menus (the recorded-data files come from hvz_seeds, the
certificate files from cert_seeds.sh).

    fuzz/tools/file_seeds.py [fuzz/corpus]
"""
import io
import os
import struct
import sys
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "fuzz", "corpus")


def put(target, name, data):
    d = os.path.join(OUT, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def startup_files():
    # As the main program writes them (CR LF, its key order).
    body = (
        '{\r\n"reportType": "OmvikReport",\r\n"autoDelete": true,\r\n"oem": "Ostrel",\r\n"locale": "%s",\r\n'
        '"timeDiff": 540,\r\n"daylightSaving": {\r\n"report": false,\r\n"record": false\r\n},\r\n'
        '"celsius": true,\r\n"createdTime": 1700000000,\r\n"recordFile": "@RECORD@",\r\n'
        '"output": "/nonexistent/unit1.pdf",\r\n"isVaccinationMode": false,\r\n"prms": {\r\n'
        '"recModeOnetime": false,\r\n"title": "%s",\r\n"warningCh1Sensor": true,\r\n"warningCh2Sensor": false,\r\n'
        '"reportCh1Table": true,\r\n"reportCh1Chart": true,\r\n"reportCh2Table": true,\r\n"reportCh2Chart": true\r\n'
        '}\r\n}\r\n'
    )
    put("startup_file", "job_jpn", body % ("jpn", "温度記録"))
    put("startup_file", "job_eng", body % ("eng", "Cold room"))
    put("startup_file", "job_no_output",
        '{"reportType":"OmvikReport","autoDelete":false,"recordFile":"@RECORD@","prms":{"title":"t"}}')
    put("startup_file", "job_extra_keys",
        '{"reportType":"OmvikReport","autoDelete":true,"recordFile":"@RECORD@","prms":{},'
        '"extra":[1,2.5e3,null,{"a":"\\u00e9\\ud83d\\ude00"}],"oem":"x"}')
    put("startup_file", "job_missing_record",
        '{"reportType":"OmvikReport","autoDelete":true,"recordFile":"@RECORD@.missing","prms":{}}')
    put("startup_file", "job_other_type", '{"reportType":"Other","autoDelete":true}')
    put("startup_file", "job_bom", b'\xef\xbb\xbf{"reportType":"OmvikReport","autoDelete":true}')
    put("startup_file", "job_syntax", '{"reportType":"OmvikReport",\n"autoDelete":tru}')
    # With a recorded-data file of its own after the NUL byte.
    hvz = (
        '<?xml version="1.0" encoding="UTF-8"?>\n<file format="recorded_data" version="1.23">'
        '<base><serial>00ABCDEF</serial><model>Omvik Velkan</model><name>x</name></base>'
        '<ch><serial>00ABCDEF</serial><model>Omvik Velkan</model><name tag="t">n</name><num>1</num>'
        '<time_diff>0</time_diff><std_bias>0</std_bias><dst_bias>0</dst_bias><time_zone>UTC</time_zone>'
        '<type>13</type><unix_time>0</unix_time><data_id>1</data_id><interval>1</interval><count>1</count>'
        '<data>AAA=</data><upper_limit/><lower_limit/><scale_expr/><record_prop/></ch></file>'
    )
    put("startup_file", "job_with_record",
        '{"reportType":"OmvikReport","autoDelete":true,"recordFile":"@RECORD@","prms":{}}\0' + hvz)


def zip_bytes(entries, method=zipfile.ZIP_DEFLATED, comment=b""):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for name, data in entries:
            if name.endswith("/"):
                z.writestr(zipfile.ZipInfo(name), b"")
            else:
                z.writestr(name, data)
        z.comment = comment
    return buf.getvalue()


def packages():
    settings = open(os.path.join(ROOT, "resources", "report", "app-settings.txt"), "rb").read()
    index = open(os.path.join(ROOT, "resources", "report", "index.html"), "rb").read()
    page = b"<html><body><script src='../main.js'></script></body></html>"
    entries = [("app-settings.txt", settings), ("index.html", index), ("OmvikReport/Main/ja.html", page)]
    put("package_zip", "deflated.appres", zip_bytes(entries))
    put("package_zip", "stored.appres", zip_bytes(entries, zipfile.ZIP_STORED))
    put("package_zip", "with_folder_and_comment.appres",
        zip_bytes([("OmvikReport/", b"")] + entries, comment=b"package"))
    put("package_zip", "settings_only.appres",
        zip_bytes([("app-settings.txt", b"APP_ID=a\r\nAPP_REGISTRYKEY=b\r\nAPP_NAME=c\r\nAPP_VERSION=1\r\n"
                                        b"APP_FOLDER=d\r\nAPP_SHARE_FOLDER=\r\nWND_INIT_SIZE=1,1\r\n\x1a")]))
    # Names with backslashes, as some zip tools write them.
    put("package_zip", "backslash_names.appres",
        zip_bytes([("app-settings.txt", settings), ("OmvikReport\\Main\\ja.html", page)]))
    put("package_zip", "empty.appres", zip_bytes([]))


def adjustment_files():
    def record(flag, mode, texts):
        r = struct.pack("<ii", flag, mode)
        for t in texts:
            b = t.encode("cp932")[:7]
            r += b + b"\0" * (8 - len(b))
        return r

    head = b"SOREL-Adjustment\n"
    history = bytes(80)
    # A two-point record of channel 1 in the logger's history, then its gains.
    hist = bytearray(80)
    hist[0:15] = bytes([1, 2]) + struct.pack("<Ihhhh", 1700000000, 250, 251, 300, 302) + bytes([0])
    struct.pack_into("<dd", hist, 60, 1001.5, 1000.0)
    one = head + record(1, 0, ["25.0", "25.3", "", ""]) + record(0, 0, ["", "", "", ""])
    two = head + record(1, 1, ["10.0", "10.2", "30.0", "30.5"]) + record(1, 1, ["40", "41", "80", "79.5"])
    put("adjustment_file", "one_point", b"\x00\x0d\xd0" + one)
    put("adjustment_file", "two_point_fahrenheit", b"\x01\x0e\xd0" + two + bytes(hist))
    put("adjustment_file", "nothing_adjusted", b"\x00\x0d\xd0" + head + record(0, 0, [""] * 4) * 2 + history)
    put("adjustment_file", "negative", b"\x00\x0d\x0d" + head + record(1, 0, ["-5.5", "-5.0", "", ""]) * 2)
    put("adjustment_file", "short", b"\x00\x0d\xd0" + head + b"\x01")


def ble_stores():
    def rec(serial, name, passcode, remember, state):
        n = name.encode("cp932")[:31]
        return struct.pack("<I", serial) + n + b"\0" * (32 - len(n)) + struct.pack("<IBB", passcode, remember,
                                                                                      state) + bytes(6)

    head = lambda count: struct.pack("<HH", 9223, count) + bytes(12)
    recs = [rec(0x103A1234, "冷蔵庫１", 0x123456, 1, 1), rec(0x1034ABCD, "Unit 2", 0, 0, 2),
            rec(0x10421111, "", 0, 0, 0)]
    put("ble_register", "three", b"\x00" + head(3) + b"".join(recs))
    put("ble_register", "empty", b"\x00" + head(0))
    put("ble_register", "count_past_records", b"\x00" + head(9) + recs[0])
    put("ble_register", "wrong_magic", b"\x00" + struct.pack("<HH", 9224, 1) + bytes(12) + recs[0])
    # An enciphered file as the file cipher writes one (another user's key).
    put("ble_register", "enciphered_foreign", b"\x01QXCRYPT1" + bytes(range(12)) + bytes(range(64, 112)) + bytes(16))


def string_tables():
    folder = os.path.join(ROOT, "resources", "sorel", "strings")
    for name in ("time.txt", "view.txt", "small.txt"):
        put("string_table", name, open(os.path.join(folder, name), "rb").read())
    put("string_table", "ladro.txt", open(os.path.join(ROOT, "launchers", "ladro", "res", "strings.txt"), "rb").read())
    put("string_table", "escapes_and_faults",
        "# comment\r\n100\tA\\tB\\nC\\\\D\\x\r\n100\ttwice\r\nnotanumber\ttext\r\n\t\r\n-5\tneg\r\n"
        "2147483648\tbig\r\n200\t末尾\\")


def menus():
    folder = os.path.join(ROOT, "resources", "sorel", "menus")
    for name in sorted(os.listdir(folder))[:4]:
        put("menu", name, open(os.path.join(folder, name), "rb").read())
    put("menu", "faults", "popup\t&File\n\t1\tOpen\n\t-\n\t\tpopup\tdeep\n-\n70000\tbig\n")
    put("menu", "nested", "popup\tA\n\tpopup\tB\n\t\tpopup\tC\n\t\t\t32771\tx\\ty\n\tpopup\tD\n\t\t-\npopup\tE\n\t1\te\n")


startup_files()
packages()
adjustment_files()
ble_stores()
string_tables()
menus()
