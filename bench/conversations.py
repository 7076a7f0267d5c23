#!/usr/bin/env python3
"""conversations.py COUNT ROUNDS FILE: a pcap of COUNT connections open at once.

Each connection (its own client port, the server on port 771) makes its handshake, then
in every round the client sends an Open Request and a data packet and the server answers
with a data packet, the connections taking turns; at the end each closes both ways. For
the benchmark's figure of memory against the number of open conversations.
"""
import struct
import sys


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def frame(src, dst, sport, dport, seq, ack, flags, payload):
    tcp = struct.pack("!HHIIBBHHH", sport, dport, seq, ack, 5 << 4, flags, 65535, 0, 0)
    pseudo = struct.pack("!4s4sBBH", src, dst, 0, 6, len(tcp) + len(payload))
    tcp = tcp[:16] + struct.pack("!H", checksum(pseudo + tcp + payload)) + tcp[18:]
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp) + len(payload), 1, 0x4000, 64,
                     6, 0, src, dst)
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    ether = b"\x02\0\0\0\0\x02" + b"\x02\0\0\0\0\x01" + b"\x08\x00"
    return ether + ip + tcp + payload


def main():
    count, rounds, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    out = open(path, "wb")
    out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 262144, 1))
    clock = [1700000000 * 1000000]

    def put(data):
        clock[0] += 10
        out.write(struct.pack("<IIII", clock[0] // 1000000, clock[0] % 1000000, len(data),
                              len(data)))
        out.write(data)

    client, server = bytes([10, 0, 0, 1]), bytes([10, 0, 0, 2])
    seq = [[1000, 5000] for _ in range(count)]
    SYN, FIN, PSH, ACK = 0x02, 0x01, 0x08, 0x10
    for c in range(count):
        port = 20000 + c
        put(frame(client, server, port, 771, seq[c][0], 0, SYN, b""))
        put(frame(server, client, 771, port, seq[c][1], seq[c][0] + 1, SYN | ACK, b""))
        seq[c] = [seq[c][0] + 1, seq[c][1] + 1]
    request = bytes.fromhex("b50a00") + bytes.fromhex("950003414141")
    answer = bytes.fromhex("950004") + b"BBBB"
    for _ in range(rounds):
        for c in range(count):
            port = 20000 + c
            put(frame(client, server, port, 771, seq[c][0], seq[c][1], PSH | ACK, request))
            seq[c][0] += len(request)
            put(frame(server, client, 771, port, seq[c][1], seq[c][0], PSH | ACK, answer))
            seq[c][1] += len(answer)
    for c in range(count):
        port = 20000 + c
        put(frame(client, server, port, 771, seq[c][0], seq[c][1], FIN | ACK, b""))
        put(frame(server, client, 771, port, seq[c][1], seq[c][0] + 1, FIN | ACK, b""))
    out.close()


main()
