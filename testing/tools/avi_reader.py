#!/usr/bin/env python3
"""Independent reader of the AVI files the tests write: walks the RIFF chunks with struct alone and
prints what it found as "key=value" lines (headers, the frames' sizes and byte sums, the index checked against
the frames). Exits 1 with a reason when the file is not a well-formed RIFF AVI."""
import struct
import sys


def fail(reason):
    print("error=" + reason)
    sys.exit(1)


def chunks(data, start, end):
    pos = start
    while pos < end:
        if pos + 8 > end:
            fail("truncated chunk header at %d" % pos)
        cid, size = struct.unpack_from("<4sI", data, pos)
        if pos + 8 + size > end:
            fail("chunk %r at %d overruns its list" % (cid, pos))
        yield cid.decode("latin-1"), pos, size
        pos += 8 + size + (size & 1)


def main(path):
    data = open(path, "rb").read()
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"AVI ":
        fail("not a RIFF AVI file")
    riff_size = struct.unpack_from("<I", data, 4)[0]
    if riff_size + 8 != len(data):
        fail("RIFF size %d does not match the file (%d bytes)" % (riff_size, len(data)))
    out = {"top": [], "frames": []}
    movi_start = None
    for cid, pos, size in chunks(data, 12, len(data)):
        name = cid
        if cid == "LIST":
            name = data[pos + 8:pos + 12].decode("latin-1")
        out["top"].append(name)
        if name == "hdrl":
            for sub, spos, ssize in chunks(data, pos + 12, pos + 8 + size):
                if sub == "avih":
                    v = struct.unpack_from("<10I", data, spos + 8)
                    out["avih"] = {"usPerFrame": v[0], "flags": v[3], "totalFrames": v[4], "streams": v[6],
                                   "width": v[8], "height": v[9]}
                elif sub == "LIST" and data[spos + 8:spos + 12] == b"strl":
                    for s2, p2, z2 in chunks(data, spos + 12, spos + 8 + ssize):
                        if s2 == "strh":
                            t, h = struct.unpack_from("<4s4s", data, p2 + 8)
                            scale, rate, start, length = struct.unpack_from("<4I", data, p2 + 8 + 20)
                            out["strh"] = {"type": t.decode("latin-1"), "handler": h.decode("latin-1"),
                                           "scale": scale, "rate": rate, "length": length}
                        elif s2 == "strf":
                            v = struct.unpack_from("<IiiHHII", data, p2 + 8)
                            out["strf"] = {"width": v[1], "height": v[2], "bitCount": v[4],
                                           "compression": struct.pack("<I", v[5]).decode("latin-1")
                                           if v[5] else "BI_RGB"}
        elif name == "movi":
            movi_start = pos + 8
            for sub, spos, ssize in chunks(data, pos + 12, pos + 8 + size):
                frame = data[spos + 8:spos + 8 + ssize]
                out["frames"].append({"id": sub, "offset": spos - movi_start, "size": ssize,
                                      "sum": sum(frame) & 0xFFFFFFFF, "head": frame[:8].hex()})
        elif name == "idx1":
            if movi_start is None:
                fail("idx1 before movi")
            entries = [struct.unpack_from("<4sIII", data, pos + 8 + 16 * i) for i in range(size // 16)]
            ok = len(entries) == len(out["frames"]) and all(
                e[0].decode("latin-1") == f["id"] and e[2] == f["offset"] and e[3] == f["size"] and e[1] & 0x10
                for e, f in zip(entries, out["frames"]))
            out["indexOk"] = ok
    print("top=" + ",".join(out["top"]))
    for group in ("avih", "strh", "strf"):
        for key, value in out.get(group, {}).items():
            print("%s.%s=%s" % (group, key, value))
    for f in out["frames"]:
        print("frame=%s %d %d %d %s" % (f["id"], f["offset"], f["size"], f["sum"], f["head"]))
    print("indexOk=%d" % int(out.get("indexOk", False)))


if __name__ == "__main__":
    main(sys.argv[1])
