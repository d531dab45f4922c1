#!/usr/bin/python3
"""quarnel.best_scale() and quarnel.subtract() on a 24-megapixel mono pair as a
camera gives it (the dark frame a level with noise and one hot pixel in a
thousand, the light a sky holding it at 60 %), 16-bit and float, the same
kind of pair as BM_best_scale_and_subtract in quarnel_bench.cpp, which times
the same calls from C++:

    PYTHONPATH=build/python /usr/bin/python3 bench/python_module_bench.py
    QT_QPA_PLATFORM=offscreen build/quarnel_bench --benchmark_filter=BM_best_scale_and_subtract

Prints the median and the fastest of the runs, in ms, for the analysis and
the subtraction into an array given as out (what the C++ case does), and
for the subtraction into a new array (which first touches 48 or 96 MB of
fresh memory).
"""
import os
import statistics
import sys
import time

import numpy as np
import quarnel

WIDTH, HEIGHT = 6000, 4000
RUNS = int(os.environ.get("RUNS", "10"))


def camera_pair(dtype):
    r = np.random.default_rng(2463534242).integers(0, 2 ** 32, (HEIGHT, WIDTH), dtype=np.uint64)
    dark = 800 + (r & 63) + np.where(r >> 22 == 0, 20000 + (r >> 6 & 0x3FFF), 0)
    light = 1500 + dark * 153 // 255 + (r >> 6 & 63)
    if dtype == np.uint16:
        return dark.astype(np.uint16), light.astype(np.uint16)
    return (dark / 65535).astype(np.float32), (light / 65535).astype(np.float32)


def timed(call):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        call()
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times), min(times)


def main():
    for dtype in (np.uint16, np.float32):
        dark, light = camera_pair(dtype)
        out = np.empty_like(light)

        def analyse_and_subtract():
            found = quarnel.best_scale(dark, light)
            quarnel.subtract(dark, light, found.k, out=out)

        def analyse_and_subtract_new():
            found = quarnel.best_scale(dark, light)
            quarnel.subtract(dark, light, found.k)

        k = quarnel.best_scale(dark, light).k
        for name, call in [("best_scale+subtract(out=)", analyse_and_subtract),
                           ("best_scale+subtract(new array)", analyse_and_subtract_new),
                           ("best_scale", lambda: quarnel.best_scale(dark, light)),
                           ("subtract(out=)", lambda: quarnel.subtract(dark, light, k, out=out))]:
            median, fastest = timed(call)
            print(f"{np.dtype(dtype).name:8} {name:32} median {median:8.1f} ms  fastest {fastest:8.1f} ms  (k {k})")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
