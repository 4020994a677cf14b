#!/usr/bin/env python3
"""Compares two 16-bit WAV files of the same run sample by sample.

    same_sound.py A.wav B.wav [--tolerance N --at-most FRACTION]

Without a tolerance the samples must be equal. With one, no sample may differ by more
than N and at most FRACTION of them may differ at all: MP3 streams are decoded in
floating point, and the portable decoder of the WebAssembly build rounds a few samples
the other way from the x86-64 one Debian's library uses (as Debian's own AVX and generic
decoders do between themselves). Prints what it found; exits 1 when they differ more."""

import argparse
import array
import sys


def samples(path):
    data = open(path, 'rb').read()
    if len(data) < 44 or data[:4] != b'RIFF' or data[8:12] != b'WAVE':
        sys.exit('%s: not a WAV file' % path)
    body = array.array('h', data[44:])
    if sys.byteorder != 'little':
        body.byteswap()
    return data[:44], body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('a')
    parser.add_argument('b')
    parser.add_argument('--tolerance', type=int, default=0)
    parser.add_argument('--at-most', type=float, default=0.0)
    args = parser.parse_args()
    head_a, a = samples(args.a)
    head_b, b = samples(args.b)
    if head_a != head_b or len(a) != len(b):
        print('the files differ in length: %d and %d samples' % (len(a), len(b)))
        return 1
    differ = 0
    largest = 0
    first = None
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            differ += 1
            largest = max(largest, abs(x - y))
            if first is None:
                first = i
    if differ == 0:
        print('the same %d samples' % len(a))
        return 0
    print('%d of %d samples differ (the first at second %.2f), by %d at most' %
          (differ, len(a), first / 2 / 44100, largest))
    return 0 if largest <= args.tolerance and differ <= args.at_most * len(a) else 1


if __name__ == '__main__':
    sys.exit(main())
