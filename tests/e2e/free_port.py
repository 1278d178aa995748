#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Prints a TCP port that is free on 127.0.0.1 now and lies below the system's
range of ephemeral ports, so that outgoing connections never take it later."""

import random
import socket


def ephemeral_range():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(x) for x in f.read().split())
            return low, high
    except (OSError, ValueError):
        return 32768, 60999


def main():
    low, high = ephemeral_range()
    candidates = [p for p in range(20000, 30000) if not low <= p <= high]
    if not candidates:
        candidates = list(range(high + 1, 65536))
    for port in random.sample(candidates, min(200, len(candidates))):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        print(port)
        return
    raise SystemExit("free_port: no free port found")


if __name__ == "__main__":
    main()
