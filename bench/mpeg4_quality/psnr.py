#!/usr/bin/env python3
"""Mean per-picture PSNR of a decoded Y4M against its source, pictures paired by index."""
import sys
import numpy as np


def pictures(path):
    with open(path, 'rb') as f:
        header = f.readline().split()
        width = int(next(t[1:] for t in header if t.startswith(b'W')))
        height = int(next(t[1:] for t in header if t.startswith(b'H')))
        size = width * height
        shapes = [(height, width), (height // 2, width // 2), (height // 2, width // 2)]
        while f.readline():
            data = np.frombuffer(f.read(size * 3 // 2), dtype=np.uint8)
            planes, at = [], 0
            for shape in shapes:
                n = shape[0] * shape[1]
                planes.append(data[at:at + n].astype(np.int32))
                at += n
            yield planes


def psnr(sse, samples):
    return 100.0 if sse == 0 else 10 * np.log10(255.0 ** 2 * samples / sse)


def main():
    all_planes, luma, count = 0.0, 0.0, 0
    for ref, out in zip(pictures(sys.argv[1]), pictures(sys.argv[2])):
        sse = [float(np.sum((a - b) ** 2)) for a, b in zip(ref, out)]
        all_planes += psnr(sum(sse), sum(p.size for p in ref))
        luma += psnr(sse[0], ref[0].size)
        count += 1
    print(f'{all_planes / count:.3f} {luma / count:.3f} {count}')


main()
