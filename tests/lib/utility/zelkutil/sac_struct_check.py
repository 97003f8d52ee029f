#!/usr/bin/python3
"""Independent reader of a SAC binary file written in the machine's byte order.

Usage: sac_struct_check.py FILE EXPECTED_JSON
EXPECTED_JSON maps header names to values (numbers or texts; texts are
compared over the field's full width, NUL padded) and may hold "_data", the
list of samples. Prints "OK", or one line per mismatch.
"""
import json
import struct
import sys

FLOATS = ("DELTA DEPMIN DEPMAX SCALE ODELTA B E O A INTERNAL1 T0 T1 T2 T3 T4 T5 T6 T7 T8 T9 F "
          "RESP0 RESP1 RESP2 RESP3 RESP4 RESP5 RESP6 RESP7 RESP8 RESP9 STLA STLO STEL STDP EVLA "
          "EVLO EVEL EVDP MAG USER0 USER1 USER2 USER3 USER4 USER5 USER6 USER7 USER8 USER9 DIST AZ "
          "BAZ GCARC INTERNAL2 INTERNAL3 DEPMEN CMPAZ CMPINC XMINIMUM XMAXIMUM YMINIMUM YMAXIMUM "
          "UNUSED1 UNUSED2 UNUSED3 UNUSED4 UNUSED5 UNUSED6 UNUSED7").split()
INTS = ("NZYEAR NZJDAY NZHOUR NZMIN NZSEC NZMSEC NVHDR NORID NEVID NPTS INTERNAL4 NWFID NXSIZE "
        "NYSIZE UNUSED8 IFTYPE IDEP IZTYPE UNUSED9 IINST ISTREG IEVREG IEVTYP IQUAL ISYNTH IMAGTYP "
        "IMAGSRC UNUSED10 UNUSED11 UNUSED12 UNUSED13 UNUSED14 UNUSED15 UNUSED16 UNUSED17 LEVEN "
        "LPSPOL LOVROK LCALDA UNUSED18").split()
TEXTS = ("KSTNM KEVNM KHOLE KO KA KT0 KT1 KT2 KT3 KT4 KT5 KT6 KT7 KT8 KT9 KF KUSER0 KUSER1 "
         "KUSER2 KCMPNM KNETWK KDATRD KINST").split()


def layout():
    out, off = {}, 0
    for n in FLOATS:
        out[n] = ("=f", off, 4)
        off += 4
    for n in INTS:
        out[n] = ("=i", off, 4)
        off += 4
    for n in TEXTS:
        w = 16 if n == "KEVNM" else 8
        out[n] = ("t", off, w)
        off += w
    assert off == 632 and len(out) == 133
    return out


def main():
    raw = open(sys.argv[1], "rb").read()
    want = json.loads(sys.argv[2])
    lay = layout()
    bad = []
    for name, value in want.items():
        if name == "_data":
            continue
        fmt, off, w = lay[name]
        if fmt == "t":
            got = raw[off:off + w]
            exp = value.encode().ljust(w, b"\0")[:w]
            if got != exp:
                bad.append("%s: %r != %r" % (name, got, exp))
        else:
            got = struct.unpack_from(fmt, raw, off)[0]
            exp = struct.unpack("=f", struct.pack("=f", value))[0] if fmt == "=f" else value
            if got != exp:
                bad.append("%s: %r != %r" % (name, got, exp))
    if "_data" in want:
        n = len(want["_data"])
        if len(raw) != 632 + 4 * n:
            bad.append("size %d != %d" % (len(raw), 632 + 4 * n))
        else:
            got = struct.unpack_from("=%df" % n, raw, 632)
            exp = struct.unpack("=%df" % n, struct.pack("=%df" % n, *want["_data"]))
            if got != exp:
                bad.append("data differ")
    print("\n".join(bad) if bad else "OK")


main()
