"""The Python module against the command line and the program's kernels, on
frames made here: the same scales and ranges, byte for byte the same
results, the program's own messages, and numpy views of every layout."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import quarnel

from night import content_of, make_night, run_program

# The percentage the command line's --scale takes for each k tested.
PERCENT_OF_K = {0: "0", 1: "0.4", 153: "60", 255: "100"}


def rule(dark, light, k, bias=None):
    """The sample rule written plainly in numpy, as the README states it; the
    bias a pedestal or a bias frame's samples."""
    if dark.dtype == np.float32:
        if bias is None:
            scaled = dark * np.float32(k) / np.float32(255)
        else:
            b = np.asarray(bias, np.float32)
            scaled = b + (dark - b) * np.float32(k) / np.float32(255)
        corrected = light - scaled
        return np.where(np.float32(0) > corrected, np.float32(0), corrected).astype(np.float32)
    d = dark.astype(np.int64)
    b = np.asarray(0 if bias is None else bias, np.int64)
    scaled = b + np.maximum(0, d - b) * k // 255
    return np.where(light > scaled, light - scaled, 0).astype(dark.dtype)


def samples(dtype, shape, seed):
    random = np.random.default_rng(seed)
    if dtype == np.float32:
        values = random.uniform(-50, 5000, shape).astype(np.float32)
        values.flat[::97] = np.nan  # samples a stacking program rejected
        return values
    return random.integers(0, np.iinfo(dtype).max, shape, endpoint=True).astype(dtype)


class NightAgainstCommandLine(unittest.TestCase):
    """One small night, calibrated by the command line and by the module."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        # The last light is warmer than the dark frame: its scale lies past 100 %.
        cls.dark, cls.lights, cls.bias = make_night(cls.folder.name, [60, 128, 200, 300], bias_level=1000)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def check_night(self, out, options, bias):
        cli, py = self.path(out + "-cli"), self.path(out + "-py")
        code, errors = run_program("--batch", "--dark", self.dark, "--out", cli, *options, *self.lights)
        self.assertEqual(code, 0, errors)
        rows = quarnel.calibrate(self.dark, self.lights, py, bias=self.bias if bias is not None else None)
        # The module's batch writes what the command line writes, byte for byte.
        self.assertEqual(content_of(os.path.join(py, "scales.tsv")), content_of(os.path.join(cli, "scales.tsv")))
        self.assertEqual(quarnel.scales_table(rows), content_of(os.path.join(cli, "scales.tsv")))
        dark, _ = quarnel.read(self.dark)
        for light, row in zip(self.lights, rows):
            name = os.path.basename(light)
            self.assertEqual(content_of(os.path.join(py, name)), content_of(os.path.join(cli, name)))
            # The analysis on arrays finds the batch's scale, range and noise.
            samples_of_light, header = quarnel.read(light)
            self.assertEqual(header["EXPTIME"], 180.0)
            found = quarnel.best_scale(dark, samples_of_light, bias=bias)
            self.assertTrue(row.calibrated, row.status)
            self.assertEqual((found.k, found.good_from, found.good_to), (row.k, row.good_from, row.good_to))
            self.assertEqual((found.noise_before, found.noise_after, found.clipped_share),
                             (row.noise_before, row.noise_after, row.clipped_share))
            self.assertEqual("ok: " + found.status, row.status)
            self.assertEqual(found.noise.shape, found.scales.shape)
            self.assertEqual(found.scales[-1], 765)  # past 100 %, up to 300 %
            self.assertEqual(found.noise[0], found.noise_before)
            self.assertTrue(found.best_text.startswith("Best scale: "), found.best_text)
            # The corrected samples are those of the command line's file.
            written, _ = quarnel.read(os.path.join(cli, name))
            corrected = quarnel.subtract(dark, samples_of_light, found.k, bias=bias)
            self.assertEqual(corrected.tobytes(), written.tobytes())

    def test_without_bias(self):
        self.check_night("plain", [], None)

    def test_with_bias_frame(self):
        self.check_night("bias", ["--bias", self.bias], quarnel.read(self.bias)[0])

    def test_camera_raw_pair(self):
        """The sample DSLR pair: the batch keeps the camera's black level out
        of the scaling by itself, the module with the header's BLKLEVEL."""
        samples_folder = os.environ["QUARNEL_SAMPLES"]
        dark_path = os.path.join(samples_folder, "dark-frame.dng")
        light_path = os.path.join(samples_folder, "light-frame.dng")
        out = self.path("raw")
        code, errors = run_program("--batch", "--dark", dark_path, "--out", out, light_path)
        self.assertEqual(code, 0, errors)
        row, = quarnel.calibrate(dark_path, [light_path], self.path("raw-py"))
        dark, header = quarnel.read(dark_path)
        light, _ = quarnel.read(light_path)
        found = quarnel.best_scale(dark, light, pedestal=header["BLKLEVEL"])
        self.assertEqual((found.k, found.good_from, found.good_to), (row.k, row.good_from, row.good_to))
        written, _ = quarnel.read(os.path.join(out, "light-frame.fits"))
        corrected = quarnel.subtract(dark, light, found.k, pedestal=header["BLKLEVEL"])
        self.assertEqual(corrected.tobytes(), written.tobytes())

    def test_shards_merge_into_the_batchs_table(self):
        whole, shards = self.path("whole"), self.path("shards")
        code, errors = run_program("--batch", "--dark", self.dark, "--out", whole, *self.lights)
        self.assertEqual(code, 0, errors)
        for index in (1, 2):
            rows = quarnel.calibrate(self.dark, self.lights, shards, shard=(index, 2))
            self.assertEqual([row.file for row in rows], self.lights[index - 1::2])
            self.assertTrue(os.path.exists(os.path.join(shards, f"scales-{index}-of-2.tsv")))
        self.assertFalse(os.path.exists(os.path.join(shards, "scales.tsv")))
        self.assertEqual(quarnel.merge_tables(shards), len(self.lights))
        self.assertEqual(content_of(os.path.join(shards, "scales.tsv")), content_of(os.path.join(whole, "scales.tsv")))

    def test_interrupted_between_lights(self):
        """Ctrl+C ends a calibration after the lights in flight, written whole,
        with their rows in the table (in a process of its own, which
        interrupts itself while its first light is calibrated)."""
        folder = self.path("interrupted")
        os.mkdir(folder)
        light = os.path.join(folder, "big.fits")
        dark = os.path.join(folder, "dark.fits")
        quarnel.write(dark, samples(np.uint16, (3000, 4000), 9))
        quarnel.write(light, samples(np.uint16, (3000, 4000), 10))
        lights = []
        for i in range(20):
            lights.append(os.path.join(folder, f"light_{i:02}.fits"))
            os.symlink(light, lights[-1])
        out = os.path.join(folder, "out")
        script = f"""if True:
            import os, signal, threading, quarnel
            threading.Timer(0.05, os.kill, (os.getpid(), signal.SIGINT)).start()
            try:
                quarnel.calibrate({dark!r}, {lights!r}, {out!r}, workers=1)
            except KeyboardInterrupt:
                print("interrupted")
        """
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, timeout=300)
        self.assertEqual(done.stdout, b"interrupted\n", done.stderr)
        rows = content_of(os.path.join(out, "scales.tsv")).splitlines()[1:]
        self.assertGreaterEqual(len(rows), 1)
        self.assertLess(len(rows), 20, f"all {len(rows)} lights were calibrated")
        self.assertEqual(sorted(os.listdir(out)), sorted([os.path.basename(l) for l in lights[:len(rows)]] + ["scales.tsv"]))

    def test_truth_within_range(self):
        dark, _ = quarnel.read(self.dark)
        bias, _ = quarnel.read(self.bias)
        for light, truth in zip(self.lights, [60, 128, 200, 300]):
            found = quarnel.best_scale(dark, quarnel.read(light)[0], bias=bias)
            self.assertLessEqual(found.good_from, truth)
            self.assertGreaterEqual(found.good_to, truth)


class SubtractAgainstKernels(unittest.TestCase):
    """subtract() against the command line's fixed scale (the program's row
    kernels behind the batch) and against the rule in numpy, for every kind
    of samples, mono and colour, without a bias and over a pedestal."""

    def test_every_kind_and_scale(self):
        with tempfile.TemporaryDirectory() as folder:
            for dtype, pedestal in [(np.uint8, 10), (np.uint16, 1000), (np.float32, 100.5)]:
                for shape in [(20, 30), (20, 30, 3)]:
                    dark = samples(dtype, shape, 1)
                    light = samples(dtype, shape, 2)
                    # A bias frame below the dark frame in most samples, above it in some.
                    frame = (np.asarray(dark, np.float64) * samples(np.uint8, shape, 3) / 400).astype(dtype)
                    paths = {name: os.path.join(folder, f"{name}.fits") for name in ("dark", "light", "bias")}
                    for name, array in (("dark", dark), ("light", light), ("bias", frame)):
                        quarnel.write(paths[name], array)
                    biases = {"none": ([], {}), "pedestal": (["--pedestal", str(pedestal)], {"pedestal": pedestal}),
                              "bias frame": (["--bias", paths["bias"]], {"bias": frame})}
                    for k, percent in PERCENT_OF_K.items():
                        for bias, (options, arguments) in biases.items():
                            with self.subTest(dtype=dtype.__name__, shape=shape, k=k, bias=bias):
                                out = os.path.join(folder, "out")
                                code, errors = run_program("--batch", "--dark", paths["dark"], "--scale", percent,
                                                           "--out", out, "--overwrite", *options, paths["light"])
                                self.assertEqual(code, 0, errors)
                                self.assertIn(f"(k {k})", errors)
                                written, _ = quarnel.read(os.path.join(out, "light.fits"))
                                corrected = quarnel.subtract(dark, light, k, **arguments)
                                self.assertEqual(corrected.dtype, dtype)
                                self.assertEqual(corrected.shape, shape)
                                self.assertEqual(corrected.tobytes(), written.tobytes())
                                expected = rule(dark, light, k, arguments.get("pedestal", arguments.get("bias")))
                                self.assertEqual(corrected.tobytes(), expected.tobytes())

    def test_past_full_scale(self):
        """Past 100 % by the batch's rule: S in 32 bits, C clipped at zero."""
        for dtype, pedestal in [(np.uint8, 10), (np.uint16, 1000), (np.float32, 100.5)]:
            for shape in [(20, 30), (20, 30, 3)]:
                dark, light = samples(dtype, shape, 11), samples(dtype, shape, 12)
                for k in (256, 400, 765):
                    for bias in (None, pedestal):
                        with self.subTest(dtype=dtype.__name__, shape=shape, k=k, pedestal=bias):
                            self.assertEqual(quarnel.subtract(dark, light, k, pedestal=bias).tobytes(),
                                             rule(dark, light, k, bias).tobytes())

    def test_common_area_and_in_place(self):
        dark = samples(np.uint16, (30, 40), 3)
        light = samples(np.uint16, (20, 50), 4)
        corrected = quarnel.subtract(dark, light, 153)
        # Over the area both share; the light's other samples are kept.
        np.testing.assert_array_equal(corrected[:, :40], rule(dark[:20, :40], light[:, :40], 153))
        np.testing.assert_array_equal(corrected[:, 40:], light[:, 40:])
        # out may be the light itself, written in place.
        expected = corrected.copy()
        self.assertIs(quarnel.subtract(dark, light, 153, out=light), light)
        np.testing.assert_array_equal(light, expected)


class FloatMasters(unittest.TestCase):
    """A float master with integer lights pairs by the float rule on the
    light's samples taken as float, as the batch pairs them; a master whose
    samples lie within 0..1 is read in ADU by the light's full scale."""

    def test_float_master_with_integer_light(self):
        light = samples(np.uint16, (30, 40), 11)
        master = samples(np.float32, (30, 40), 12)
        normalised = (np.abs(master) / np.float32(65535)).astype(np.float32)
        for dark, in_adu in ((master, master), (normalised, normalised * np.float32(65535))):
            for k in (0, 153, 255, 400):
                corrected = quarnel.subtract(dark, light, k)
                self.assertEqual(corrected.dtype, np.float32)
                np.testing.assert_array_equal(corrected, rule(in_adu, light.astype(np.float32), k))
        # The analysis takes the pair the same way.
        self.assertEqual(quarnel.best_scale(master, light).k,
                         quarnel.best_scale(master, light.astype(np.float32)).k)
        # An integer light cannot take a float result in place.
        with self.assertRaises(quarnel.Error):
            quarnel.subtract(master, light, 153, out=light)


class Errors(unittest.TestCase):
    """Failures raise quarnel.Error with the program's own text."""

    def test_messages(self):
        mono16 = np.zeros((4, 5), np.uint16)
        cases = [
            (lambda: quarnel.best_scale(mono16, np.zeros((4, 5), np.uint8)),
             "The dark frame is 16-bit mono, this test image is 8-bit mono: they cannot be combined"),
            (lambda: quarnel.best_scale(mono16, mono16, bias=np.zeros((3, 5), np.uint16)),
             "This bias frame is 16-bit mono 5 x 3, the dark frame is 16-bit mono 5 x 4: the bias frame must be "
             "of the dark frame's kind and size"),
            (lambda: quarnel.subtract(mono16, mono16, 766), "The scale k is a whole number from 0 to 765, not 766"),
            (lambda: quarnel.subtract(mono16, mono16, -1), "The scale k is a whole number from 0 to 765, not -1"),
            (lambda: quarnel.subtract(mono16, mono16, 1.5), "The scale k is a whole number from 0 to 765, not 1.5"),
            (lambda: quarnel.subtract(mono16, mono16, 2 ** 70),
             f"The scale k is a whole number from 0 to 765, not {2 ** 70}"),
            (lambda: quarnel.subtract(mono16, mono16, np.bool_(True)),
             "The scale k is a whole number from 0 to 765, not True"),
            (lambda: quarnel.subtract(mono16.astype(np.int32), mono16, 1),
             "The samples of the dark frame are int32: a picture's array holds uint8, uint16 or float32 samples"),
            (lambda: quarnel.subtract(mono16, mono16.astype(">i2"), 1),
             "The samples of the light are int16: a picture's array holds uint8, uint16 or float32 samples"),
            (lambda: quarnel.best_scale(np.zeros((2, 3, 4), np.uint8), mono16),
             "The array of the dark frame has the shape (2, 3, 4): a picture's array is (height, width) for a "
             "mono picture or (height, width, 3) for a colour one"),
            (lambda: quarnel.best_scale(mono16[:0], mono16), "The array of the dark frame holds no samples"),
            (lambda: quarnel.best_scale(mono16, mono16, pedestal=70000),
             "A pedestal of 70000 ADU does not fit the dark frame's samples (16-bit mono)"),
            (lambda: quarnel.best_scale(mono16, mono16, pedestal="ten"), '--pedestal takes a number of ADU, not "ten"'),
            (lambda: quarnel.best_scale(mono16, mono16, pairing="rows"),
             'The pairing is auto, mono or mosaic, not "rows"'),
            (lambda: quarnel.write("/nonexistent-folder/x.fits", mono16, {"K": [1]}),
             "The header card K holds a list: a card holds a text, a number or a truth value (HISTORY and COMMENT "
             "a text or a list of texts)"),
            (lambda: quarnel.write("/nonexistent-folder/x.fits", mono16, {"TOO LONG KEY": 1}),
             '"TOO LONG KEY" is not a FITS keyword: up to 8 capitals, digits, "-" and "_"'),
            (lambda: quarnel.write("/nonexistent-folder/x.png", mono16), "Unknown picture file extension (.png)"),
            (lambda: quarnel.write("/nonexistent-folder/x.CR2", mono16),
             "A camera raw file (.CR2) cannot be written: write its samples as FITS (.fits)"),
            (lambda: quarnel.write("/nonexistent-folder/x.fits", mono16, {"OBJECT": "x" * 58 + "''"}),
             "The header card OBJECT holds a text a card cannot hold: at most 60 characters, a quote counting twice"),
            (lambda: quarnel.write("/nonexistent-folder/x.fits", mono16, {"OBSERVER": "Ångström"}),
             "The header card OBSERVER holds a text a card cannot hold: only printable ASCII characters"),
            (lambda: quarnel.write("/nonexistent-folder/x.fits", mono16, {"HISTORY": ["ok", "\tno"]}),
             "The header card HISTORY holds a text a card cannot hold: only printable ASCII characters"),
            (lambda: quarnel.write("/nonexistent-folder/x.fits", mono16, {"BIG": 2 ** 64}),
             "The header card BIG holds a whole number past 64 bits: a card holds a text, a number or a truth "
             "value (HISTORY and COMMENT a text or a list of texts)"),
            (lambda: quarnel.write("/nonexistent-folder/x.fits", mono16, {"GAIN": float("nan")}),
             "The header card GAIN holds a nan: a card holds a text, a number or a truth value (HISTORY and "
             "COMMENT a text or a list of texts)"),
            (lambda: quarnel.calibrate("dark.fits", ["light.fits"], "out", shard=(0, 3)),
             "shard is (I, N), shard I of N with I from 1 to N"),
            (lambda: quarnel.calibrate("dark.fits", ["light.fits"], "out", scale=100.5),
             '--scale takes auto or a percentage from 0 to 100, not "100.5"'),
            (lambda: quarnel.calibrate("dark.fits", ["light.fits"], "out", scale="60"),
             '--scale takes auto or a percentage from 0 to 100, not "60"'),
            (lambda: quarnel.write("/nonexistent-folder/x.bmp", mono16),
             "A 16-bit mono picture cannot be written as a BMP file"),
        ]
        for call, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(quarnel.Error) as raised:
                    call()
                self.assertEqual(str(raised.exception), message)

    def test_out_of_memory(self):
        """Memory that runs out is a MemoryError with the program's text
        (in a process of its own, its address space limited)."""
        script = """if True:
            import resource, numpy as np, quarnel
            light = np.zeros((20000, 20000), np.uint8)
            status = open("/proc/self/status").read()
            size = int(status.split("VmSize:")[1].split()[0]) * 1024
            resource.setrlimit(resource.RLIMIT_AS, (size + (100 << 20),) * 2)
            try:
                quarnel.subtract(light, light, 3)
            except MemoryError as error:
                print(error)
        """
        # Under AddressSanitizer its allocator, too, returns nothing when
        # memory runs out, as the system's does, instead of ending the program.
        asan = os.environ.get("ASAN_OPTIONS", "") + ":allocator_may_return_null=1"
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, timeout=120,
                              env={**os.environ, "ASAN_OPTIONS": asan})
        self.assertEqual(done.stdout, b"Out of memory\n", done.stderr)

    def test_same_as_command_line(self):
        """What the command line says for the same fault, word for word."""
        with tempfile.TemporaryDirectory() as folder:
            dark, lights, _ = make_night(folder, [100])
            missing = os.path.join(folder, "missing.fits")
            cases = [
                (lambda: quarnel.read(missing), ["--dark", missing, "--out", os.path.join(folder, "o1"), *lights]),
                (lambda: quarnel.calibrate(missing, lights, os.path.join(folder, "o2")),
                 ["--dark", missing, "--out", os.path.join(folder, "o2"), *lights]),
                (lambda: quarnel.calibrate(dark, lights, folder),
                 ["--dark", dark, "--out", folder, *lights]),
                (lambda: quarnel.calibrate(dark, lights, os.path.join(folder, "o3"), scale="half"),
                 ["--dark", dark, "--scale", "half", "--out", os.path.join(folder, "o3"), *lights]),
            ]
            for call, arguments in cases:
                with self.subTest(arguments=arguments):
                    code, errors = run_program("--batch", *arguments)
                    self.assertEqual(code, 2)
                    with self.assertRaises(quarnel.Error) as raised:
                        call()
                    self.assertEqual(errors, f"quarnel: {raised.exception}\n")
            # A light that fails is its row's status, as in the table.
            row, = quarnel.calibrate(dark, [missing], os.path.join(folder, "o4"), table=False)
            self.assertFalse(row.calibrated)
            self.assertEqual(row.status, f'Cannot open file "{missing}". No such file or directory')


class Views(unittest.TestCase):
    """numpy views: rows with a stride are used in place, other layouts are
    copied, and an output that cannot be written in place is refused."""

    def setUp(self):
        self.dark = samples(np.uint16, (40, 60), 5)
        self.light = samples(np.uint16, (40, 60), 6)

    def test_views_give_the_copies_results(self):
        views = {
            "crop": (slice(5, 35), slice(7, 50)),
            "step within rows": (slice(None), slice(None, None, 2)),
            "step between rows": (slice(None, None, 3), slice(None)),
            "rows upside down": (slice(None, None, -1), slice(None)),
        }
        for name, view in views.items():
            with self.subTest(view=name):
                dark, light = self.dark[view], self.light[view]
                copies = np.ascontiguousarray(dark), np.ascontiguousarray(light)
                np.testing.assert_array_equal(quarnel.subtract(dark, light, 153), quarnel.subtract(*copies, 153))
                self.assertEqual(quarnel.best_scale(dark, light).noise.tobytes(),
                                 quarnel.best_scale(*copies).noise.tobytes())
        expected = quarnel.subtract(self.dark, self.light, 99)
        # Fortran's order, and FITS's byte order as astropy hands samples over.
        np.testing.assert_array_equal(quarnel.subtract(np.asfortranarray(self.dark), self.light, 99), expected)
        np.testing.assert_array_equal(quarnel.subtract(self.dark.astype(">u2"), self.light.astype(">u2"), 99),
                                      expected)
        with self.assertRaises(quarnel.Error) as raised:
            quarnel.subtract(self.dark, self.light, 99, out=np.empty((40, 60), ">u2"))
        self.assertEqual(str(raised.exception), "The samples of out are >u2: a picture's array holds uint8, "
                                                "uint16 or float32 samples")

    def test_out_written_in_place(self):
        whole = np.full((50, 70), 7, np.uint16)
        crop = whole[5:45, 5:65]
        self.assertIs(quarnel.subtract(self.dark, self.light, 153, out=crop), crop)
        np.testing.assert_array_equal(crop, rule(self.dark, self.light, 153))
        # The samples around the crop are left alone.
        self.assertTrue((whole[:5] == 7).all() and (whole[:, :5] == 7).all() and (whole[45:] == 7).all())

    def test_out_refused(self):
        read_only = np.zeros((40, 60), np.uint16)
        read_only.flags.writeable = False
        cases = [
            (np.zeros((40, 120), np.uint16)[:, ::2],
             "The array out cannot be written in place: the samples of its rows do not lie one after the other "
             "(a view with a step within rows)"),
            (read_only, "The array out cannot be written in place: it is read-only"),
            (self.dark, "The array out shares memory with the dark frame, which it would overwrite while it is read"),
            (self.light[:, 1:],
             "The array out is 16-bit mono 59 x 40; the corrected image is 16-bit mono 60 x 40"),
            (np.zeros((40, 60), np.float32),
             "The array out is 32-bit float mono 60 x 40; the corrected image is 16-bit mono 60 x 40"),
        ]
        for out, message in cases:
            with self.subTest(message=message):
                before = self.light.copy()
                with self.assertRaises(quarnel.Error) as raised:
                    quarnel.subtract(self.dark, self.light, 153, out=out)
                self.assertEqual(str(raised.exception), message)
                np.testing.assert_array_equal(self.light, before)

    def test_read_gives_the_pictures_own_samples(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "mono.fits")
            quarnel.write(path, self.dark)
            mono, _ = quarnel.read(path)
            self.assertIsNotNone(mono.base)  # the picture's samples, not a copy
            np.testing.assert_array_equal(mono, self.dark)


class Files(unittest.TestCase):
    """read() and write() through the program's readers and writers."""

    def test_round_trips(self):
        kinds = [("fits", np.uint8, 3), ("fits", np.uint16, 1), ("fits", np.float32, 3), ("fz", np.uint16, 1),
                 ("tif", np.uint16, 3), ("tif", np.float32, 1), ("xisf", np.uint16, 1), ("xisf", np.float32, 3),
                 ("bmp", np.uint8, 3)]
        with tempfile.TemporaryDirectory() as folder:
            for extension, dtype, channels in kinds:
                with self.subTest(extension=extension, dtype=dtype.__name__, channels=channels):
                    shape = (13, 17) if channels == 1 else (13, 17, 3)
                    array = samples(dtype, shape, 8)
                    path = os.path.join(folder, f"picture.{extension}")
                    quarnel.write(path, array)
                    back, _ = quarnel.read(path)
                    self.assertEqual(back.dtype, dtype)
                    self.assertEqual(back.tobytes(), array.tobytes())

    def test_header_cards(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "cards.fits")
            long_history = "a history longer than one card holds, " * 3
            written = {"EXPTIME": 180.0, "MJD-OBS": 60345.123456789, "OBJECT": "O'Brien's " + "x" * 48,
                       "GAIN": np.int64(100), "SIMULATE": True, "BAYERPAT": "RGGB", "OFFSET": -2 ** 40,
                       "HISTORY": ["first", long_history]}
            quarnel.write(path, np.zeros((4, 5), np.uint16), {**written, "BITPIX": 8, "naxis": 3})
            _, header = quarnel.read(path)
            # Every value as given; the layout's cards are the writer's own.
            history = header.pop("HISTORY")
            del written["HISTORY"]
            self.assertEqual(header, written)
            self.assertEqual(history[0], "first")
            self.assertEqual("".join(history[1:]), long_history.rstrip())

    def test_colour_is_red_green_blue(self):
        """A BMP file holds blue, green, red bytes: the array's red channel
        is the file's third byte of a pixel."""
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "red.bmp")
            quarnel.write(path, np.array([[[200, 100, 50]]], np.uint8))
            data = content_of(path)
            offset, = struct.unpack_from("<I", data, 10)
            self.assertEqual(tuple(data[offset:offset + 3]), (50, 100, 200))
            back, _ = quarnel.read(path)
            self.assertEqual(back.tolist(), [[[200, 100, 50]]])


if __name__ == "__main__":
    unittest.main()
