#!/usr/bin/python3
"""Peak memory of `qvault import` against the size of the CSV it reads.

Generates CSV files of the given sizes (qvault's own export format, all ten columns, about 200
bytes an account, every tenth note quoted over two lines), imports each into a new empty vault
and prints the import's peak resident set size (the kernel's accounting of that one process).
The import reads its file record by record, so the figure should stay flat as the file grows.

usage: bench/import_memory.py [--qvault PATH] [--sizes-mb 20,200]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HEADER = "编号,网站名,账号,备注,网址,密码,邮箱账号,密保1,密保2,密保3\r\n"


def write_csv(path, megabytes):
    target = megabytes * 1024 * 1024
    rows = 0
    written = 0
    with open(path, "wb") as out:
        chunk = [HEADER]
        while written < target:
            n = rows + 1
            note = f'"第{n}条备注, with ""quotes""\r\nand a second line"' if n % 10 == 0 else f"备注{n}"
            chunk.append(f"{n},站点{n} example,user{n}@example.com,{note},"
                         f"https://site{n}.example.com/login,Pw!{n:08d}xyz,mail{n}@example.com,"
                         f"答案一{n},答案二{n},答案三{n}\r\n")
            rows += 1
            if len(chunk) >= 10000:
                data = "".join(chunk).encode()
                out.write(data)
                written += len(data)
                chunk = []
        data = "".join(chunk).encode()
        out.write(data)
        written += len(data)
    return rows, written


def main():
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--qvault", default=os.path.join(here, "..", "build", "tools", "qvault"))
    parser.add_argument("--sizes-mb", default="20,200")
    args = parser.parse_args()
    print(f"{'CSV':>8} {'accounts':>10} {'peak RSS':>10} {'time':>8}")
    for megabytes in (int(s) for s in args.sizes_mb.split(",")):
        with tempfile.TemporaryDirectory() as work:
            csv = os.path.join(work, "in.csv")
            vault = os.path.join(work, "qv.mdb")
            rows, size = write_csv(csv, megabytes)
            subprocess.run([args.qvault, "init", vault], check=True)
            started = time.monotonic()
            child = subprocess.Popen([args.qvault, "import", vault, csv],
                                     stdout=subprocess.DEVNULL)
            _, status, usage = os.wait4(child.pid, 0)
            elapsed = time.monotonic() - started
            if status != 0:
                sys.exit(f"the import of {megabytes} MB failed")
            # ru_maxrss is in kilobytes on Linux.
            print(f"{size / 1048576:7.0f}M {rows:>10} {usage.ru_maxrss / 1024:>9.1f}M "
                  f"{elapsed:7.1f}s", flush=True)


if __name__ == "__main__":
    main()
