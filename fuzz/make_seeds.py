#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus: a short Quorvane session
(identification, opens, line settings, buffer sizes, windows, data both ways, events,
a second module, closes) as receives of both streams, as a capture file, and a few
command lines."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

CLIENT = [
    "fb 01", "b2 0a 00", "b2 28 00 10 08 b0 00 00 00 00 00 00", "b2 14",
    "b2 2a 00 0f 3c", "a2 04 00", "82 0d 68 65 6c 6c 6f 20 77 6f 72 6c 64 0d 0a",
    "82 06 61 64 6d 69 6e 0d", "f1 b1 0a 00", "b1 14", "a1 01 00", "31 41 54 5a 0d",
    "f8 14 b4 0a 00", "94 00 05 61 62 63 64 65", "f0 b2 0a 03", "f1 b1 0a 03",
]
SERVER = [
    "fc 01 00 14 01 02 03 04 01 00 02 05 51 56 2d 31 36 20 54 53", "b2 0b 00 00 00 02",
    "b2 15 04 00 04 00", "a2 00 0d", "82 07 6c 6f 67 69 6e 3a 20", "a2 00 13",
    "c2 b0 00 01", "f1 b1 0b 00 00 00 11", "b1 15 02 00 02 00", "a1 00 04", "21 4f 4b 0d",
    "f0 b2 0b 03 00 00 02", "f1 b1 0b 03 00 00 11",
]


def packets(texts):
    return [bytes.fromhex(t) for t in texts]


def receives(settings, client, server, cut):
    """Both streams interleaved, each packet cut into receives of at most `cut` bytes."""
    out = bytearray([settings])
    streams = [(0, packets(client)), (0x80, packets(server))]
    for i in range(max(len(client), len(server))):
        for flag, items in streams:
            if i < len(items):
                data = items[i]
                for at in range(0, len(data), cut):
                    piece = data[at:at + cut]
                    out.append(flag | len(piece))
                    out += piece
    return bytes(out)


def record(code, clock, payload=b""):
    head = struct.pack(">BI", code, clock)
    if code == 0xE7:
        return head
    return head + struct.pack(">H", len(payload)) + payload


def capture():
    out = bytearray(b"Kova-Quorvane-1.0\0" + struct.pack(">IH", 1000000000, 250))
    out += record(0xE2, 0, b"Created by qvtrace")
    out += record(0xE7, 1)
    clock = 10
    for c, s in zip(packets(CLIENT), packets(SERVER)):
        out += record(0xE8, clock, c)
        out += record(0xE9, clock + 3, s)
        clock += 20
    out += record(0xE0, clock, b"Client(3) Data window violation")
    out += record(0xE1, clock + 1, b"Error: earlier")
    out += b"Kova-Quorvane-1.0\0" + struct.pack(">IH", 1000000100, 0)
    out += record(0xE7, 5)
    out += record(0xE8, 9, bytes.fromhex("93 00 03 61 62 63 f3 a3 00 10"))
    return bytes(out)


COMMAND_LINES = [
    ["-pcd", "-x", "-t", "ar", "ts1"],
    ["-D", "1600:30", "-T", "60", "-T", "10:20", "-N", "3:5", "-i", "f"],
    ["-s", "3,10", "-o", "cap", "-P", "0:15", "-P", "17", "host", "771"],
    ["-S", "56K", "-H", "40", "-d", "-l", "7710", "-1", "-m", "srv"],
    ["-r", "+raw", "-w", "w", "-e", "name", "-c", "-a", "out", "-I", "in"],
    ["-f", "-q", "-v", "-b", "-n", "-B", "--", "-server"],
    ["-D", "06010000:302359", "-D", "2300:0100", "-tadrs", "-p", "acdefgikmnrsw", "x"],
    ["-j", "-x", "-m", "-p", "a", "-t", "s", "-i", "f"],
]

# Packets that carry text from the network and the rarer bodies, for the JSON output.
TEXT_CLIENT = [
    "fd 01 02 00 00 00 00 00 12 34 00 04 " + " ".join(["7f"] * 128), "fe 00 00 03 00 22 5c",
    "ff 06 00 0a 22 5c 7f ff", "b2 2e 11 13 16 91 93", "b2 3f ff",
]
TEXT_SERVER = [
    "fc 01 00 1a 01 02 03 04 01 02 03 04 48 75 62 20 22 38 22 20 5c 01 e9 00 78 78",
    "fc 02 00 0c 00 10 00 02 00 00 ff ff", "b2 17 01 02 00 01 c2 00 00 00 00 1c 20 00 00 00 "
    "00 03 81 02 00 00 00 00 00 00 00 00 00 00 00 00", "c2 ff ff ff", "f8 3f fb 07",
]


def write(folder, name, data):
    path = os.path.join(HERE, "corpus", folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


def main():
    write("stream", "session-whole", receives(0x03, CLIENT, SERVER, 127))
    write("stream", "session-cut", receives(0x01, CLIENT, SERVER, 2))
    write("stream", "session-unchecked", receives(0x08, CLIENT, SERVER, 5))
    long_data = "90 10 68 " + " ".join(["41"] * 0x1068)  # 4200 bytes: an excessive count
    write("stream", "excessive-count", receives(0x02, [long_data, "a0 00 10"], ["fb 02"], 100))
    # Bit 7 of the settings byte: the pcapng export as well.
    write("stream", "session-pcapng", receives(0x83, CLIENT, SERVER, 127))
    write("stream", "decode-error-pcapng", receives(0x80, ["00 41", "d0 01 02", "00 42"], ["fb 01"], 5))
    write("json", "session-hex", receives(0x01, CLIENT, SERVER, 127))
    write("json", "session-slow-link", receives(0x43, CLIENT, SERVER, 7))
    write("json", "session-fast", receives(0x05, CLIENT, SERVER, 64))
    write("json", "network-text", receives(0x01, TEXT_CLIENT, TEXT_SERVER, 127))
    write("json", "decode-error", receives(0x00, ["00 41", "d0 01 02", "00 42"], ["fb 01"], 127))
    # A capture file replayed for its JSON lines; one whose second header has a start
    # time of 65461 milliseconds.
    write("json", "session.cap", capture())
    later = b"Kova-Quorvane-1.0\0" + struct.pack(">IH", 1000000100, 0)
    write("json", "milliseconds.cap", capture().replace(later, later[:-2] + b"\xff\xb5"))
    write("reader", "session.cap", capture())
    write("reader", "header-only.cap", capture()[:24])
    for i, args in enumerate(COMMAND_LINES):
        write("cmdline", "line%d" % i, b"\0".join(a.encode() for a in args))


main()
