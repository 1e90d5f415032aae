#!/usr/bin/env python3
"""Prints the strongest frequency of a WAV's first channel (numpy FFT with a
Hann window and a parabolic peak fit), skipping the first tenth of a second."""
import sys

import numpy as np


def read(path):
    import struct
    # Float or PCM WAV, read by its chunks.
    with open(path, "rb") as f:
        data = f.read()
    # Find the fmt and data chunks.
    pos = 12
    fmt = None
    samples = None
    while pos + 8 <= len(data):
        cid = data[pos:pos + 4]
        size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif cid == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    tag, channels, rate, _, _, bits = fmt
    if tag == 3 or (tag == 0xFFFE and bits == 32):
        x = np.frombuffer(samples, dtype="<f4")
    elif bits == 16:
        x = np.frombuffer(samples, dtype="<i2") / 32768.0
    else:
        x = np.frombuffer(samples, dtype="<i4") / 2147483648.0
    return x.reshape(-1, channels)[:, 0].astype(np.float64), rate


def main():
    x, rate = read(sys.argv[1])
    x = x[rate // 10:]
    w = x * np.hanning(len(x))
    spectrum = np.abs(np.fft.rfft(w))
    k = int(np.argmax(spectrum[1:])) + 1
    if 1 <= k < len(spectrum) - 1:
        a, b, c = np.log(spectrum[k - 1:k + 2] + 1e-30)
        k = k + 0.5 * (a - c) / (a - 2 * b + c)
    print("%.3f" % (k * rate / len(x)))


if __name__ == "__main__":
    main()
