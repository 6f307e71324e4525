#!/usr/bin/env python3
"""Writes the benchmark hole: a 100,000-item menu, a 1,000-item menu and a
64 MiB text, as files a Gopher server sends byte for byte."""
import os
import sys

root = sys.argv[1]
host = sys.argv[2] if len(sys.argv) > 2 else "127.0.0.1"
port = sys.argv[3] if len(sys.argv) > 3 else "70"
os.makedirs(root, exist_ok=True)

kinds = ["0", "1", "7", "i", "3", "9"]


def menu(path, items):
    with open(path, "w", encoding="utf-8", newline="") as out:
        for n in range(items):
            kind = kinds[n % len(kinds)]
            out.write(f"{kind}Item number {n} of the benchmark menu\t/item/{n}\t{host}\t{port}\r\n")
        out.write(".\r\n")


menu(os.path.join(root, "big.menu"), 100_000)
menu(os.path.join(root, "small.menu"), 1_000)

line = ("The quick brown fox jumps over the lazy dog. " * 2)[:79] + "\n"
size = 64 * 1024 * 1024
with open(os.path.join(root, "big.txt"), "w", encoding="ascii", newline="") as out:
    chunk = line * 8192
    written = 0
    while written + len(chunk) <= size:
        out.write(chunk)
        written += len(chunk)
    out.write(("x" * (size - written - 1)) + "\n" if size > written else "")
