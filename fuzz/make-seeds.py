#!/usr/bin/env python3
"""Writes the fuzzers' seed corpus: a few tiny, valid (or nearly valid) files of
each kind, covering the chunks, encodings and events the readers know about,
so that fuzzing starts deep inside each reader instead of at its first byte.

Run once; the files are committed under fuzz/corpus/. Audio seeds hold at most
a hundred frames."""

import math
import pathlib
import struct

ROOT = pathlib.Path(__file__).resolve().parent
CORPUS = ROOT / "corpus"


def sine(frames, channels, scale, offset=0.0):
    return [[scale * math.sin(0.2 * (i + 7 * c)) + offset for c in range(channels)] for i in range(frames)]


# --- WAV -----------------------------------------------------------------
def chunk(tag, payload, big_endian=False):
    size = struct.pack(">I" if big_endian else "<I", len(payload))
    pad = b"\0" if len(payload) % 2 else b""
    return tag + size + payload + pad


def pcm_frames(frames, bits, little=True, float32=False, signed8=False):
    out = bytearray()
    for frame in frames:
        for v in frame:
            if float32:
                out += struct.pack("<f" if little else ">f", v)
            elif bits == 8:
                out += struct.pack("b", int(127 * v)) if signed8 else struct.pack("B", int(128 + 127 * v))
            elif bits == 16:
                out += struct.pack("<h" if little else ">h", int(32767 * v))
            elif bits == 24:
                i = int(8388607 * v) & 0xFFFFFF
                b = i.to_bytes(3, "little")
                out += b if little else b[::-1]
            else:
                out += struct.pack("<i" if little else ">i", int(2147483647 * v))
    return bytes(out)


def wav(channels, rate, bits, frames, fmt_tag=1, extra_chunks=b"", extensible=False, float32=False):
    block_align = channels * bits // 8
    fmt = struct.pack("<HHIIHH", 0xFFFE if extensible else fmt_tag, channels, rate, rate * block_align, block_align, bits)
    if extensible:
        sub_format = struct.pack("<IHH", 3 if float32 else 1, 0x0000, 0x0010) + bytes.fromhex("800000aa00389b71")
        fmt += struct.pack("<HHI", 22, bits, 3 if channels == 2 else 4) + sub_format
    data = pcm_frames(frames, bits, float32=float32)
    body = b"WAVE" + chunk(b"fmt ", fmt) + extra_chunks + chunk(b"data", data)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def rf64(channels, rate, bits, frames):
    block_align = channels * bits // 8
    data = pcm_frames(frames, bits)
    fmt = chunk(b"fmt ", struct.pack("<HHIIHH", 1, channels, rate, rate * block_align, block_align, bits))
    riff_size = 4 + (8 + 28) + len(fmt) + 8 + len(data)
    ds64 = chunk(b"ds64", struct.pack("<QQQI", riff_size, len(data), len(frames), 0))
    body = b"WAVE" + ds64 + fmt + b"data" + struct.pack("<I", 0xFFFFFFFF) + data
    return b"RF64" + struct.pack("<I", 0xFFFFFFFF) + body


def write_wavs():
    d = CORPUS / "wav"
    d.mkdir(parents=True, exist_ok=True)
    info = chunk(b"LIST", b"INFO" + chunk(b"INAM", b"seed\0") + chunk(b"ISFT", b"melvar\0"))
    smpl = chunk(b"smpl", struct.pack("<9I", 0, 0, 22675, 60, 0, 0, 0, 1, 0) + struct.pack("<6I", 0, 0, 4, 40, 0, 0))
    cue = chunk(b"cue ", struct.pack("<I", 1) + struct.pack("<II4sIII", 1, 10, b"data", 0, 0, 10))
    fact = chunk(b"fact", struct.pack("<I", 48))
    bext = chunk(b"bext", b"seed".ljust(256, b"\0") + b"melvar".ljust(32, b"\0") + b"\0" * 314)
    seeds = {
        "pcm16-mono-44k.wav": wav(1, 44100, 16, sine(64, 1, 0.5)),
        "pcm24-stereo-48k.wav": wav(2, 48000, 24, sine(32, 2, 0.7)),
        "float32-mono-96k.wav": wav(1, 96000, 32, sine(48, 1, 0.9), fmt_tag=3, extra_chunks=fact, float32=True),
        "extensible16-stereo.wav": wav(2, 22050, 16, sine(40, 2, 0.3), extensible=True),
        "pcm8-chunks.wav": wav(1, 8000, 8, sine(50, 1, 0.4), extra_chunks=info + smpl + cue + bext),
        "pcm32-mono.wav": wav(1, 192000, 32, sine(30, 1, 0.2)),
        "rf64-16-mono.wav": rf64(1, 48000, 16, sine(40, 1, 0.5)),
    }
    for name, data in seeds.items():
        (d / name).write_bytes(data)


# --- AIFF ----------------------------------------------------------------
def extended80(rate):
    """A sample rate as the 80-bit IEEE extended float of AIFF's COMM chunk."""
    exponent = 16383 + 31
    mantissa = int(rate)
    while mantissa < (1 << 31):
        mantissa <<= 1
        exponent -= 1
    return struct.pack(">HQ", exponent, mantissa << 32)


def aiff(channels, rate, bits, frames, compression=None, extra_chunks=b"", float32=False):
    little = compression == b"sowt"
    if compression is None:
        comm = struct.pack(">hIh", channels, len(frames), bits) + extended80(rate)
    else:
        name = b"\x0enot compressed" if compression in (b"NONE", b"sowt") else b"\x0bfloating 32"
        comm = struct.pack(">hIh", channels, len(frames), bits) + extended80(rate) + compression + name
    ssnd = struct.pack(">II", 0, 0) + pcm_frames(frames, bits, little=little, float32=float32, signed8=True)
    body = (b"AIFC" + chunk(b"FVER", struct.pack(">I", 0xA2805140), True) if compression else b"AIFF")
    body += chunk(b"COMM", comm, True) + extra_chunks + chunk(b"SSND", ssnd, True)
    return b"FORM" + struct.pack(">I", len(body)) + body


def write_aiffs():
    d = CORPUS / "aiff"
    d.mkdir(parents=True, exist_ok=True)
    mark = chunk(b"MARK", struct.pack(">hhI", 1, 1, 10) + b"\x04loop" + b"\0", True)
    inst = chunk(b"INST", struct.pack(">bbbbbbh", 60, 0, 0, 127, 1, 127, 0) + struct.pack(">hhh", 1, 1, 1) * 2, True)
    name = chunk(b"NAME", b"seed", True)
    appl = chunk(b"APPL", b"seedmelvar", True)
    seeds = {
        "pcm16-mono-44k.aiff": aiff(1, 44100, 16, sine(64, 1, 0.5)),
        "pcm24-stereo-48k-markers.aiff": aiff(2, 48000, 24, sine(32, 2, 0.6), extra_chunks=mark + inst),
        "pcm8-mono-named.aiff": aiff(1, 11025, 8, sine(50, 1, 0.5), extra_chunks=name + appl),
        "aifc-sowt-stereo.aiff": aiff(2, 22050, 16, sine(40, 2, 0.4), compression=b"sowt"),
        "aifc-float32-mono.aiff": aiff(1, 96000, 32, sine(48, 1, 0.8), compression=b"fl32", float32=True),
        "aifc-none-32bit.aiff": aiff(1, 48000, 32, sine(30, 1, 0.3), compression=b"NONE"),
    }
    for name, data in seeds.items():
        (d / name).write_bytes(data)


# --- MIDI ----------------------------------------------------------------
def varlen(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def track(events, end=True):
    body = b"".join(varlen(delta) + data for delta, data in events)
    if end:
        body += b"\x00\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + body


def smf(fmt, division, tracks):
    return b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks), division & 0xFFFF) + b"".join(tracks)


def write_midis():
    d = CORPUS / "midi"
    d.mkdir(parents=True, exist_ok=True)
    tempo = lambda us: b"\xff\x51\x03" + us.to_bytes(3, "big")
    notes_running_status = [
        (0, tempo(500000)),
        (0, b"\xff\x03\x04seed"),
        (0, b"\x90\x3c\x64"),
        (120, b"\x3e\x64"),          # running status: another note-on
        (120, b"\x3c\x00"),          # ... and a note-on with velocity 0
        (0, b"\xe0\x00\x60"),        # pitch wheel
        (60, b"\xb0\x7b\x00"),       # all notes off
        (0, b"\xf0\x05\x7e\x7f\x09\x01\xf7"),  # system exclusive
        (30, b"\x80\x3e\x40"),
        (0, b"\xc0\x05"),            # program change
        (0, b"\xd0\x40"),            # channel pressure
    ]
    tempo_map = [(0, tempo(500000)), (0, b"\xff\x58\x04\x04\x02\x18\x08"), (960, tempo(1000000)), (480, tempo(250000))]
    notes = [(480, b"\x91\x40\x50"), (480, b"\x81\x40\x00"), (0, b"\xa1\x40\x10"), (240, b"\xe1\x7f\x7f")]
    seeds = {
        "type0-running-status.mid": smf(0, 96, [track(notes_running_status)]),
        "type1-tempo-map.mid": smf(1, 960, [track(tempo_map), track(notes)]),
        "smpte-division.mid": smf(0, (-25 & 0xFF) << 8 | 40, [track([(0, b"\x90\x45\x40"), (40, b"\x80\x45\x40")])]),
        "type1-unterminated-long-delta.mid": smf(1, 480, [track([(0, tempo(600000))]),
                                                          track([(0x0FFFFFFF, b"\x90\x30\x7f")], end=False)]),
    }
    for name, data in seeds.items():
        (d / name).write_bytes(data)


# --- Saved states --------------------------------------------------------
def blob(xml, length=None):
    text = ('<?xml version="1.0" encoding="UTF-8"?> ' + xml).encode()
    return struct.pack("<Ii", 0x21324356, len(text) if length is None else length) + text + b"\0"


def write_states():
    d = CORPUS / "state"
    d.mkdir(parents=True, exist_ok=True)
    fixture = (ROOT.parent / "tests" / "fixtures" / "state-v1.bin").read_bytes()
    seeds = {
        "first-version.bin": fixture,
        "few-values.bin": blob('<PARAMS><PARAM id="speed" value="45"/><PARAM id="range" value="5"/>'
                               '<PARAM id="key" value="3"/><PARAM id="note4" value="0"/></PARAMS>'),
        "odd-values.bin": blob('<params><PARAM id="transpose" value="2.6"/><PARAM id="gate" value="nan"/>'
                               '<PARAM id="mix" value="1e40"/><PARAM id="scale" value="-inf"/>'
                               '<PARAM id="speed" value="abc"/><PARAM id="quality"/></params>'),
        "unknown-children.bin": blob('<PARAMS><PARAM id="speed" value="45" automation="latch"/>'
                                     '<EDITOR width="1200"><X/></EDITOR><PARAM id="breath" value="2"/>'
                                     '<PARAM id="speed" value="12"/></PARAMS>'),
        "truncated.bin": blob('<PARAMS><PARAM id="amount" value="50"/></PARAMS>', length=4000),
    }
    for name, data in seeds.items():
        (d / name).write_bytes(data)


if __name__ == "__main__":
    write_wavs()
    write_aiffs()
    write_midis()
    write_states()
