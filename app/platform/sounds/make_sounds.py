#!/usr/bin/env python3
"""Writes the application's alert sounds: short synthesised tones, 22.05 kHz mono 16-bit WAV.

Run from this folder; the files are committed so the build needs nothing but this output.
"""
import math
import random
import struct
import wave

RATE = 22050


def envelope(i, n, attack=0.005, release=0.6):
    t = i / RATE
    a = min(1.0, t / attack) if attack > 0 else 1.0
    r = math.exp(-t / (release * n / RATE))
    return a * r


def tone(freqs, seconds, decay=0.5, vibrato=0.0, noise=0.0, sweep=0.0, seed=1):
    rnd = random.Random(seed)
    n = int(RATE * seconds)
    out = []
    for i in range(n):
        t = i / RATE
        s = 0.0
        for k, f in enumerate(freqs):
            f = f * (1 + sweep * t / seconds) * (1 + vibrato * math.sin(2 * math.pi * 6 * t))
            s += math.sin(2 * math.pi * f * t) / (k + 1)
        s /= sum(1 / (k + 1) for k in range(len(freqs)))
        if noise:
            s = (1 - noise) * s + noise * (rnd.random() * 2 - 1)
        out.append(s * envelope(i, n, release=decay))
    return out


def seq(*parts, gap=0.04):
    out = []
    for p in parts:
        out += p + [0.0] * int(RATE * gap)
    return out


def write(name, samples, volume=0.5):
    with wave.open(name, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(max(-1, min(1, s * volume)) * 32767)) for s in samples))


SOUNDS = {
    "chime.wav": tone([1318.5, 2637.0, 3951.0], 0.6, decay=0.35),
    "ping.wav": tone([1760.0], 0.35, decay=0.3),
    "sonar.wav": tone([587.3, 1174.6], 0.7, decay=0.5, vibrato=0.004),
    "fanfare.wav": seq(tone([523.3, 1046.5], 0.12), tone([659.3, 1318.5], 0.12), tone([784.0, 1568.0], 0.3)),
    "pop.wav": tone([420.0], 0.08, decay=0.25, sweep=-0.6),
    "hum.wav": tone([110.0, 220.0, 330.0], 0.45, decay=0.5, vibrato=0.02),
    "bell.wav": tone([880.0, 1760.0, 2217.5], 0.6, decay=0.4),
    "pluck.wav": tone([196.0, 392.0, 588.0], 0.3, decay=0.2),
    "breeze.wav": tone([300.0], 0.4, decay=0.6, noise=0.7, seed=7),
    "thud.wav": tone([70.0, 140.0], 0.25, decay=0.25, sweep=-0.3),
    "bottle.wav": tone([740.0, 1480.0], 0.3, decay=0.3, vibrato=0.01),
    "croak.wav": seq(tone([180.0, 360.0], 0.09, noise=0.2, seed=3), tone([160.0, 320.0], 0.12, noise=0.2, seed=4)),
    "dots.wav": seq(*[tone([1000.0], 0.06, decay=0.9) for _ in range(3)], gap=0.06),
    "tick.wav": tone([2500.0], 0.06, decay=0.2),
    "beep.wav": tone([880.0], 0.2, decay=2.0),
}

if __name__ == "__main__":
    for name, samples in SOUNDS.items():
        write(name, samples)
