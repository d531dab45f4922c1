"""examples/dask_night.py on a LocalCluster of 2 workers over a small night:
its merged table and its files are the single-process batch's, byte for
byte, and nothing of the cluster is left running."""
import os
import subprocess
import sys
import tempfile
import unittest
import uuid

from night import content_of, make_night, run_program

EXAMPLE = os.path.join(os.environ["QUARNEL_EXAMPLES"], "dask_night.py")


def processes_marked(mark):
    """The processes whose environment holds the mark."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as environ:
                if mark.encode() in environ.read():
                    found.append(int(pid))
        except OSError:
            pass  # ended meanwhile, or another user's
    return found


class DaskNight(unittest.TestCase):
    def run_example(self, *arguments):
        mark = f"QUARNEL_TEST_MARK={uuid.uuid4()}"
        name, value = mark.split("=")
        done = subprocess.run([sys.executable, EXAMPLE, *arguments], capture_output=True, timeout=240,
                              env={**os.environ, name: value})
        self.assertEqual(processes_marked(mark), [], "the cluster's processes outlived the example")
        return done.returncode, done.stderr.decode()

    def test_merged_table_is_the_batchs(self):
        with tempfile.TemporaryDirectory() as folder:
            dark, lights, bias = make_night(folder, [40, 90, 150, 200, 250], bias_level=1000)
            # One light that fails: its row is the batch's too.
            lights.insert(2, os.path.join(folder, "missing.fits"))
            batch, cluster = os.path.join(folder, "batch"), os.path.join(folder, "cluster")
            code, errors = run_program("--batch", "--dark", dark, "--bias", bias, "--out", batch, *lights)
            self.assertEqual(code, 1, errors)
            code, errors = self.run_example(dark, cluster, *lights, "--bias", bias)
            self.assertEqual(code, 1, errors)
            self.assertIn("5 of 6 lights calibrated, 1 failed", errors)
            self.assertEqual(content_of(os.path.join(cluster, "scales.tsv")), content_of(os.path.join(batch, "scales.tsv")))
            self.assertEqual(sorted(os.listdir(cluster)), sorted(os.listdir(batch)))
            for name in os.listdir(batch):
                self.assertEqual(content_of(os.path.join(cluster, name)), content_of(os.path.join(batch, name)), name)

    def test_refusal_writes_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            dark, lights, _ = make_night(folder, [100, 120])
            code, errors = self.run_example(dark, folder, *lights)
            self.assertEqual(code, 2)
            run_code, run_errors = run_program("--batch", "--dark", dark, "--out", folder, *lights)
            self.assertEqual(run_code, 2)
            self.assertTrue(errors.endswith(run_errors), errors)
            self.assertFalse(os.path.exists(os.path.join(folder, "scales.tsv")))


if __name__ == "__main__":
    unittest.main()
