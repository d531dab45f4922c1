#!/usr/bin/python3
"""Calibrates a night of lights over a dask.distributed cluster.

    examples/dask_night.py DARK OUT LIGHT... [--bias B] [--scheduler ADDRESS]

Each light is a task of its own: the batch splits by light with nothing shared
but the output folder, so every task calibrates its one light as
`quarnel --batch` would (its own best scale, its corrected image written to OUT
under its own name), and hands its row of the table back. The rows are merged
into OUT/scales.tsv exactly as the command line writes it. Without
--scheduler a LocalCluster of 2 workers on this machine runs the tasks; with
one, the cluster's workers do, and must see DARK, OUT and every LIGHT under
the same paths (a shared file system), and import quarnel themselves.

Exit codes as the command line's: 0 every light was calibrated, 1 at least one
failed (the others are written), 2 a usage error or an unusable dark frame.
"""
import argparse
import os
import sys

import quarnel
from dask.distributed import Client, LocalCluster, as_completed


def calibrate_light(dark, lights, out, index, bias, scale, overwrite):
    # Shard index+1 of len(lights) is that light alone; every task is given
    # the whole night, so each refuses what the whole batch would (a folder
    # that holds a light, two lights of one name) before it writes anything.
    return quarnel.calibrate(dark, lights, out, bias=bias, scale=scale, overwrite=overwrite,
                             shard=(index + 1, len(lights)), workers=1, table=False)


def calibrate_night(client, args):
    tasks = {client.submit(calibrate_light, args.dark, args.lights, args.out, index, args.bias, args.scale,
                           args.overwrite, pure=False): index
             for index in range(len(args.lights))}
    rows = [None] * len(args.lights)
    for finished, task in enumerate(as_completed(tasks), 1):
        (row,) = task.result()
        rows[tasks[task]] = row
        result = f"{row.percent:.1f} % (k {row.k})" if row.calibrated else row.status
        print(f"[{finished}/{len(rows)}] {os.path.basename(row.file)}: {result}", file=sys.stderr)
    quarnel.write_scales_table(args.out, rows)
    failed = sum(not row.calibrated for row in rows)
    print(f"{len(rows) - failed} of {len(rows)} lights calibrated, {failed} failed", file=sys.stderr)
    return 0 if failed == 0 else 1


def main():
    parser = argparse.ArgumentParser(description="Calibrates a night of lights over a dask.distributed cluster, "
                                                 "one task per light, into OUT with OUT/scales.tsv.")
    parser.add_argument("dark", metavar="DARK", help="the master dark frame")
    parser.add_argument("out", metavar="OUT", help="the folder the calibrated lights and scales.tsv are written to")
    parser.add_argument("lights", metavar="LIGHT", nargs="+", help="the lights to calibrate")
    parser.add_argument("--bias", metavar="B", help="a master bias frame, kept out of the scaling")
    parser.add_argument("--scale", default="auto", help="auto (the default) or a percentage for every light")
    parser.add_argument("--overwrite", action="store_true", help="replace files already in OUT")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="the scheduler of a running cluster (tcp://host:8786); without it a LocalCluster "
                             "of 2 workers")
    args = parser.parse_args()
    if args.scale != "auto":
        try:
            args.scale = float(args.scale)
        except ValueError:
            pass  # refused by quarnel.calibrate, in the program's words
    try:
        if args.scheduler:
            with Client(args.scheduler) as client:
                return calibrate_night(client, args)
        with LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None) as cluster, \
                Client(cluster) as client:
            return calibrate_night(client, args)
    except quarnel.Error as error:
        print(f"quarnel: {error}", file=sys.stderr)
        return 2
    except OSError as error:  # a scheduler that cannot be reached
        print(f"dask_night: {error}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
