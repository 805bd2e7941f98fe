#!/usr/bin/env python3
"""Prints the benchmark's medians as one table: each case's throughput, its
time over appending the same host rows, and stb_image_write's time over it;
then the Windows DLL's cases, measured under Wine the same way; then the peak
memory of a large and a narrow image, and of the reference host converting
large PNG and JPEG files."""
import json
import re
import sys


def dll_rows(dll_path):
    """The DLL benchmark's lines: name, median nanoseconds, host bytes."""
    cases = {}
    with open(dll_path) as lines:
        for line in lines:
            name, nanoseconds, size = line.split()
            cases[name] = (int(nanoseconds) * 1e-9, int(size))
    for side in (4096, 8192):
        for bits in (24, 32, 8):
            seconds, size = cases[f"dll/tgawr/{bits}/{side}"]
            append = cases[f"dll/append/{32 if bits != 8 else 8}/{side}"][0]
            yield f"dll/tgawr/{bits}/{side}", size / seconds / 1e6, seconds / append


def main(timings_path, large, narrow, dll_path=None, host_memory_path=None):
    with open(timings_path) as timings:
        report = json.load(timings)
    medians = {b["run_name"]: b for b in report["benchmarks"] if b.get("aggregate_name") == "median"}

    def time(name):
        return medians[name]["real_time"] if name in medians else None

    print(f"row kernel: {report['context'].get('row kernel', '?')}")
    print(f"{'case':<24}{'MB/s':>10}{'x append':>10}{'stb x':>8}")
    for bits in (24, 32, 8):
        append = time(f"append/{32 if bits != 8 else 8}")
        for name in (f"tgawr/{bits}", f"stb/{bits}", f"kernel/portable/{bits}", f"kernel/ssse3/{bits}",
                     f"kernel/avx2/{bits}"):
            run = medians.get(name)
            if run is None:
                continue
            rate = run["bytes_per_second"] / 1e6
            ratio = run["real_time"] / append
            stb = time(f"stb/{bits}") / run["real_time"] if name.startswith("tgawr") else None
            print(f"{name:<24}{rate:>10.0f}{ratio:>10.2f}{'' if stb is None else f'{stb:.1f}':>8}")
    if dll_path:
        for name, rate, ratio in dll_rows(dll_path):
            print(f"{name:<24}{rate:>10.0f}{ratio:>10.2f}")
    for name in ("append/32/1x65535", "tgawr/32/1x65535"):
        if name in medians:
            print(f"{name:<24}{medians[name]['ns_per_row'] * 1e9:>10.1f} ns a row")

    def kib(line):
        return int(re.search(r"peak RSS (\d+) KiB", line).group(1))
    print(f"peak memory, 32-bit 16384 x 16384: {kib(large)} KiB; 16 x 16384: {kib(narrow)} KiB; "
          f"difference {kib(large) - kib(narrow)} KiB")
    if host_memory_path:
        with open(host_memory_path) as lines:
            figures = dict(line.split() for line in lines if line.strip())
        print("tgawr-save peak memory, 16000 x 16000 RGB: "
              + "; ".join(f"{name.upper()} {int(kib) // 1024} MiB" for name, kib in figures.items()))


if __name__ == "__main__":
    main(*sys.argv[1:6])
