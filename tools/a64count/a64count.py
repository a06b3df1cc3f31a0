#!/usr/bin/env python3
"""Counts the guest instructions an AArch64 program executes under qemu-user.

qemu-user has no plugins here, so the count comes from its debug log:
`qemu-aarch64 -d in_asm,exec,nochain` prints every translated block's guest
instructions ("IN:" followed by one "0x<addr>:  <word>  <mnemonic>" line per
instruction) and, because chaining is off, one line per block execution
("Trace <cpu>: <host ptr> [<cs_base>/<pc>/<flags>/<cflags>] <symbol>"). The
count is the sum, over executions, of the executed block's length. A block is
bound to its host pointer at its first execution after translation, so a pc
translated again (after a cache flush or with other flags) is counted with
its new length. The log is read through a pipe, so nothing large hits disk.

Usage:
  a64count.py run [-L SYSROOT] [--top N] -- PROGRAM ARGS...
      Total instructions of one run (with --top, the N symbols of the main
      binary with the most instructions; blocks of shared libraries show as
      "?").
  a64count.py delta --from A --to B [-L SYSROOT] -- PROGRAM ARGS...
      Runs the program twice with every "{n}" in ARGS replaced by A and by B
      and prints (count(B) - count(A)) / (B - A): the instructions of one
      repetition of whatever {n} repeats, with start-up and set-up cancelled.
      Keep A and B the same number of digits so argument parsing costs the
      same in both runs.
  a64count.py selftest [-L SYSROOT]
      Builds a two-instruction loop with aarch64-linux-gnu-gcc and checks that
      delta reports exactly 2 per iteration.

SYSROOT defaults to /usr/aarch64-linux-gnu. The program's own output goes to
standard error; the result is the only line on standard output.
"""

import argparse
import collections
import os
import subprocess
import sys
import tempfile
import threading

DEFAULT_SYSROOT = "/usr/aarch64-linux-gnu"


class Counter:
    def __init__(self):
        self.total = 0
        self.by_symbol = collections.Counter()
        self._pending = {}  # pc -> (length, symbol) translated, not yet run
        self._bound = {}  # host pointer -> (length, symbol)
        self._by_pc = {}  # pc -> (length, symbol), the latest translation

    def feed(self, lines):
        block_pc = None
        block_len = 0
        block_symbol = "?"
        for line in lines:
            if line.startswith("Trace "):
                self._close_block(block_pc, block_len, block_symbol)
                block_pc = None
                self._execution(line)
            elif line.startswith("IN:"):
                self._close_block(block_pc, block_len, block_symbol)
                block_pc = None
                block_len = 0
                name = line[3:].strip()
                block_symbol = name if name else "?"
            elif line.startswith("0x") and ":  " in line:
                if block_len == 0:
                    block_pc = int(line.split(":", 1)[0], 16)
                block_len += 1
            elif not line.strip() or line.startswith("----"):
                self._close_block(block_pc, block_len, block_symbol)
                block_pc = None
        self._close_block(block_pc, block_len, block_symbol)

    def _close_block(self, pc, length, symbol):
        if pc is not None and length > 0:
            self._pending[pc] = (length, symbol)
            self._by_pc[pc] = (length, symbol)

    def _execution(self, line):
        # Trace 0: 0x7f32cc008800 [0000000001009331/000000550283df38/00000001/00000200] sym
        try:
            host = line.split()[2]
            fields = line[line.index("[") + 1 : line.index("]")].split("/")
            pc = int(fields[1], 16)
        except (IndexError, ValueError):
            return
        block = self._pending.pop(pc, None)
        if block is not None:
            self._bound[host] = block
        else:
            block = self._bound.get(host) or self._by_pc.get(pc)
        if block is None:
            return
        self.total += block[0]
        self.by_symbol[block[1]] += block[0]


def count(program_args, sysroot):
    """Runs the program under qemu and returns its Counter and exit status."""
    with tempfile.TemporaryDirectory(prefix="a64count-") as tmp:
        fifo = os.path.join(tmp, "qemu.log")
        os.mkfifo(fifo)
        cmd = ["qemu-aarch64", "-L", sysroot, "-d", "in_asm,exec,nochain", "-D", fifo]
        proc = subprocess.Popen(cmd + program_args, stdout=sys.stderr)
        counter = Counter()
        error = []

        def reader():
            try:
                with open(fifo, "r", errors="replace") as log:
                    counter.feed(log)
            except Exception as e:  # reported below, after the program ends
                error.append(e)

        thread = threading.Thread(target=reader)
        thread.start()
        status = proc.wait()
        thread.join()
        if error:
            raise error[0]
        return counter, status


def substitute(args, n):
    return [a.replace("{n}", str(n)) for a in args]


def cmd_run(opts):
    counter, status = count(opts.program, opts.sysroot)
    if status != 0:
        print(f"a64count: program exited with status {status}", file=sys.stderr)
    if opts.top:
        for symbol, n in counter.by_symbol.most_common(opts.top):
            print(f"{n:>14} {symbol}", file=sys.stderr)
    print(counter.total)
    return 0 if status == 0 else 1


def delta(program, low, high, sysroot):
    counts = []
    for n in (low, high):
        counter, status = count(substitute(program, n), sysroot)
        if status != 0:
            raise SystemExit(f"a64count: program exited with status {status} for n = {n}")
        counts.append(counter.total)
    return (counts[1] - counts[0]) / (high - low)


def cmd_delta(opts):
    if opts.high == opts.low:
        raise SystemExit("a64count: --from and --to must differ")
    per = delta(opts.program, opts.low, opts.high, opts.sysroot)
    print(f"{per:.2f}")
    return 0


LOOP_SOURCE = r"""
#include <stdlib.h>
int main(int argc, char** argv) {
  long n = argc > 1 ? strtol(argv[1], 0, 10) : 0;
  if (n > 0) __asm__ volatile("1: subs %0, %0, #1\n b.ne 1b\n" : "+r"(n) : : "cc");
  return 0;
}
"""


def cmd_selftest(opts):
    with tempfile.TemporaryDirectory(prefix="a64count-") as tmp:
        source = os.path.join(tmp, "loop.c")
        binary = os.path.join(tmp, "loop")
        with open(source, "w") as f:
            f.write(LOOP_SOURCE)
        subprocess.run(["aarch64-linux-gnu-gcc", "-O2", source, "-o", binary], check=True)
        per = delta([binary, "{n}"], 100000, 300000, opts.sysroot)
    print(f"{per:.2f}")
    if per != 2.0:
        print("a64count: selftest expected 2.00 per iteration", file=sys.stderr)
        return 1
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)

    run = sub.add_parser("run")
    run.add_argument("-L", dest="sysroot", default=DEFAULT_SYSROOT)
    run.add_argument("--top", type=int, default=0)
    run.add_argument("program", nargs=argparse.REMAINDER)

    dlt = sub.add_parser("delta")
    dlt.add_argument("--from", dest="low", type=int, required=True)
    dlt.add_argument("--to", dest="high", type=int, required=True)
    dlt.add_argument("-L", dest="sysroot", default=DEFAULT_SYSROOT)
    dlt.add_argument("program", nargs=argparse.REMAINDER)

    test = sub.add_parser("selftest")
    test.add_argument("-L", dest="sysroot", default=DEFAULT_SYSROOT)

    opts = parser.parse_args()
    if hasattr(opts, "program"):
        if opts.program and opts.program[0] == "--":
            opts.program = opts.program[1:]
        if not opts.program:
            parser.error("no program given")
    return {"run": cmd_run, "delta": cmd_delta, "selftest": cmd_selftest}[opts.command](opts)


if __name__ == "__main__":
    sys.exit(main())
