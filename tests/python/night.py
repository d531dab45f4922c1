"""What the Python tests share: the program run as a person runs it, and small
nights of frames made here, each light carrying the dark frame at a scale of
its own."""
import os
import subprocess

import numpy as np
import quarnel

PROGRAM = os.environ["QUARNEL_PROGRAM"]


def run_program(*arguments):
    """The program without a display: (exit code, standard error)."""
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    done = subprocess.run([PROGRAM, *arguments], capture_output=True, env=environment, timeout=120)
    if done.stdout:
        raise AssertionError("the program printed to standard output")
    return done.returncode, done.stderr.decode()


def dark_signal(shape, seed=7):
    """A dark signal: a level with a pattern, and hot pixels."""
    random = np.random.default_rng(seed)
    signal = 300 + random.uniform(0, 150, shape)
    hot = random.integers(0, signal.size, signal.size // 25)
    signal.flat[hot] = random.uniform(5000, 20000, hot.size)
    return signal


def frame(signal, k, sky, sigma, seed):
    """16-bit samples of the signal at scale k with a sky and noise of their own."""
    noise = np.random.default_rng(seed).normal(0, sigma, signal.shape)
    return np.clip(np.round(sky + signal * k / 255 + noise), 0, 65535).astype(np.uint16)


def make_night(folder, truths, shape=(48, 64), bias_level=0):
    """dark.fits and light_I.fits in the folder (with a bias of bias_level
    under every frame, and bias.fits holding it); returns the paths of the
    dark frame, the lights and the bias frame."""
    signal = dark_signal(shape)
    # A bias with a pattern of its own, under every frame.
    bias_samples = (bias_level + np.random.default_rng(3).integers(0, 30, shape) * (bias_level > 0))
    dark = os.path.join(folder, "dark.fits")
    quarnel.write(dark, frame(signal, 255, 0, 5, 1) + bias_samples.astype(np.uint16), {"EXPTIME": 300.0})
    lights = []
    for i, k in enumerate(truths):
        light = os.path.join(folder, f"light_{i}.fits")
        quarnel.write(light, frame(signal, k, 2000, 20, 10 + i) + bias_samples.astype(np.uint16),
                      {"EXPTIME": 180.0, "CCD-TEMP": -4.8, "DATE-OBS": f"2026-11-02T23:{i:02}:00"})
        lights.append(light)
    bias = os.path.join(folder, "bias.fits")
    quarnel.write(bias, bias_samples.astype(np.uint16))
    return dark, lights, bias


def content_of(path):
    with open(path, "rb") as file:
        return file.read()
