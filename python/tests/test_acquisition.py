"""Scans of several slots from one start through the acquisition engine: the
engine's C structures as the header has them, rows per slot in order, one
start for all, files the engine writes, one slot's trouble its own."""

import ctypes
import json
import os
import re
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import k5216a
from conftest import HEADER, PACKAGE_ROOT, counting_word
from k5216a import capi, engine

ACQ_HEADER = HEADER.parent / "orv_k5216A_acq.h"

C_TYPES = {
    "int32_t": ctypes.c_int32, "uint32_t": ctypes.c_uint32, "int64_t": ctypes.c_int64, "uint64_t": ctypes.c_uint64,
    "int16_t": ctypes.c_int16, "float": ctypes.c_float, "double": ctypes.c_double, "int": ctypes.c_int,
    "char": ctypes.c_char,
}


def header_fields(text, struct):
    """(name, C type text) of every field of a typedef'd struct of the header."""
    body = re.search(r"typedef struct " + struct + r" \{(.*?)\}", text, flags=re.S).group(1)
    return [(m.group(2), m.group(1).strip()) for m in re.finditer(r"([\w ]+?[\s*]+)(\w+)(\[\w+\])?;", body)]


@pytest.mark.skipif(not ACQ_HEADER.is_file(), reason="the engine's header is not beside the package")
@pytest.mark.parametrize("struct,cls", [("orv_k5216A_acq_slot_config", engine.SlotConfig),
                                        ("orv_k5216A_acq_config", engine.Config),
                                        ("orv_k5216A_acq_slot_status", engine.SlotStatus)])
def test_structures_are_the_headers(struct, cls):
    text = re.sub(r"/\*.*?\*/", "", ACQ_HEADER.read_text(), flags=re.S)
    fields = header_fields(text, struct)
    assert [name for name, _ in fields] == [name for name, _ in cls._fields_]
    for (name, ctype), (_, declared) in zip(fields, cls._fields_):
        base = ctype.replace("const", "").strip()
        if base in C_TYPES:
            assert declared in (C_TYPES[base],) or getattr(declared, "_type_", None) is C_TYPES[base], name
        else:   # pointers and callbacks: pointer-sized
            assert ctypes.sizeof(declared) == ctypes.sizeof(ctypes.c_void_p), name


@pytest.mark.skipif(not ACQ_HEADER.is_file(), reason="the engine's header is not beside the package")
def test_every_function_of_the_header_is_declared():
    text = re.sub(r"/\*.*?\*/", "", ACQ_HEADER.read_text(), flags=re.S)
    named = re.findall(r"ORV_K5216A_ACQ_API\s+[\w\s*]+?ORV_K5216A_CALL\s+(\w+)\s*\(", text)
    assert named == [name for name, _, _ in engine.PROTOTYPES]


def counting(inputs, count):
    return np.array([counting_word(inputs[k % len(inputs)], k) for k in range(count)], dtype=np.int16)


def test_several_slots_from_one_start_each_in_order():
    a, b, c = k5216a.Module(0), k5216a.Module(1), k5216a.Module(2)
    scans = [k5216a.SlotScan(a, [5, 6], rate=20000), k5216a.SlotScan(b, 15, rate=10000, readout="irq"),
             k5216a.SlotScan(c, [3], "20mA", rate=5000, readout="block")]
    with k5216a.Acquisition(scans, samples=2000) as acq:
        assert acq.rates == (np.float32(125000 / 6), np.float32(125000 / 13), np.float32(125000 / 25))
        first, second, third = acq.read(1500)
        rest = [s for block in acq for s in block]
        status = acq.status()
    assert acq.closed
    assert first.raw.shape == (1500, 2) and first.raw.ravel().tolist() == counting([5, 6], 3000).tolist()
    assert second.raw.ravel().tolist() == counting([15], 1500).tolist()
    assert third.units == ("mA",) and third.raw.ravel().tolist() == counting([3], 1500).tolist()
    assert sum(len(s) for s in rest) == 3 * 500
    assert [st.stop for st in status] == ["complete"] * 3
    assert [st.samples for st in status] == [4000, 2000, 2000]
    skews = [st.start_skew_s for st in status]   # against the first run command of the side-by-side starts
    assert min(skews) == 0 and all(s >= 0 for s in skews)
    assert all(st.lost == 0 and st.first_sample_s != -1 for st in status)
    assert a.read(0) == pytest.approx(1.25, abs=1e-3)   # the slot is free again


def test_the_engine_writes_the_files_without_a_reader(tmp_path):
    h5py = pytest.importorskip("h5py")
    a, b = k5216a.Module(0), k5216a.Module(1)
    outputs = [tmp_path / "run.h5", tmp_path / "run.csv"]
    with k5216a.Acquisition([k5216a.SlotScan(a, 5, rate=20000), k5216a.SlotScan(b, [15, 8], rate=20000)],
                            samples=1000, outputs=outputs, ring=False) as acq:
        assert acq.wait(timeout=30)
        with pytest.raises(RuntimeError, match="ring=False"):
            acq.read(1)
    with h5py.File(outputs[0], "r") as f:
        assert f["slot0"]["raw"][:].ravel().tolist() == counting([5], 1000).tolist()
        assert f["slot1"]["raw"].shape == (1000, 2)
    for slot, columns in ((0, 1), (1, 2)):
        lines = (tmp_path / f"run-slot{slot}.csv").read_text().splitlines()
        rows = [line for line in lines if line and line[0].isdigit()]
        assert len(rows) == 1000, lines[:12]


@pytest.mark.parametrize("as_given", [str, Path], ids=["name", "path"])
def test_one_output_is_a_name_or_a_path(tmp_path, as_given):
    with k5216a.Acquisition([k5216a.SlotScan(k5216a.Module(0), 5, rate=20000)], samples=100,
                            outputs=as_given(tmp_path / "one.csv"), ring=False) as acq:
        assert acq.wait(timeout=30)
    rows = [line for line in (tmp_path / "one.csv").read_text().splitlines() if line and line[0].isdigit()]
    assert len(rows) == 100


FILES_ONLY = """
import json, sys
import k5216a
m = k5216a.Module(0)
with k5216a.Acquisition([k5216a.SlotScan(m, [5, 6], rate=20000)], samples=500, outputs=[sys.argv[1]],
                        ring=False) as acq:
    acq.wait()
    stop = acq.status()[0].stop
print(json.dumps({"stop": stop, "numpy": "numpy" in sys.modules}))
"""


def test_a_scan_to_files_alone_does_without_numpy(tmp_path):
    """Nothing of it is an array: numpy, a tenth of a second to load, is
    left alone, as a polled reading leaves it."""
    env = dict(os.environ, K5216A_STATE=str(tmp_path / "state"), PYTHONPATH=str(PACKAGE_ROOT))
    out = tmp_path / "run.csv"
    r = subprocess.run([sys.executable, "-c", FILES_ONLY, str(out)], env=env, capture_output=True, text=True,
                       timeout=120)
    assert r.returncode == 0, r.stderr
    assert json.loads(r.stdout) == {"stop": "complete", "numpy": False}
    rows = [line for line in out.read_text().splitlines() if line and line[0].isdigit()]
    assert len(rows) == 500


def test_one_slots_overflow_is_its_own():
    small, other = k5216a.Module(3), k5216a.Module(0)   # slot 3: a 64-sample FIFO
    with k5216a.Acquisition([k5216a.SlotScan(small, 0, rate=250000), k5216a.SlotScan(other, 5, rate=10000)],
                            samples=3000) as acq:
        cut, whole = acq.read(3000)
        assert acq.status()[0].stop == "overflow" and acq.status()[0].lost == -1
        assert isinstance(acq.ending(0), k5216a.FifoOverflowError) and acq.ending(1) is None
    assert cut.count < 3000 and cut.raw.ravel()[:cut.count].tolist() == counting([0], cut.count).tolist()
    assert whole.raw.ravel().tolist() == counting([5], 3000).tolist()


def test_the_readout_fits_the_modules_fifo():
    """Slot 3's FIFO holds 64 samples: the package names it to the engine, and
    the scan interrupt's block is made to fit it (with 8192 assumed, a block
    of 128 would never fill, and the FIFO would overflow first). Armed on the
    trigger, so that nothing runs: a scan through so small a FIFO in real
    time would depend on this computer's pace."""
    with k5216a.Acquisition([k5216a.SlotScan(k5216a.Module(3), 0, rate=3125, readout="irq")], samples=2000,
                            start="trigger") as acq:
        assert acq.status()[0].block == 16


@pytest.mark.parametrize("kwargs,message", [
    (dict(scans=[]), "1 to 8 SlotScans"),
    (dict(scans="slot 0"), "SlotScans"),
    (dict(start="later"), "start"),
    (dict(samples=0), "samples"),
])
def test_acquisition_arguments_are_checked(voltage, kwargs, message):
    args = dict(scans=[k5216a.SlotScan(voltage, 5)])
    args.update(kwargs)
    with pytest.raises(ValueError, match=message):
        k5216a.Acquisition(**args)


def test_a_slot_only_once(voltage):
    with pytest.raises(ValueError, match="each slot once"):
        k5216a.Acquisition([k5216a.SlotScan(voltage, 5), k5216a.SlotScan(voltage, 6)])


# Two modules with one sine on input 0 and the same front end; its own bench,
# in a process of its own, as the stand-in reads the bench at the first call.
TWO_SINES = {"version": 1, "modules": [
    {"slot": s, "serial": 7001 + s, "errors": [{"range": "10V", "gain": 1, "offset": 0}],
     "inputs": [{"input": 0, "kind": "sine", "amplitude": 8, "hz": 100}]} for s in (0, 1)]}

TRIGGERED = """
import json, sys
import k5216a
a, b = k5216a.Module(0), k5216a.Module(1)
with k5216a.Acquisition([k5216a.SlotScan(a, 0, rate=25000), k5216a.SlotScan(b, 0, rate=25000)],
                        start="trigger", samples=2000) as acq:
    started = k5216a.bench.fire_trigger_line()
    first, second = acq.read(2000)
print(json.dumps({"started": started, "rate": float(first.rate), "a": first.raw.ravel().tolist(),
                  "b": second.raw.ravel().tolist()}))
"""


def test_two_modules_started_by_the_trigger_line_agree_sample_by_sample(tmp_path):
    (tmp_path / "bench.json").write_text(json.dumps(TWO_SINES))
    env = dict(os.environ, K5216A_BENCH=str(tmp_path / "bench.json"), K5216A_STATE=str(tmp_path / "state"),
               PYTHONPATH=str(PACKAGE_ROOT))
    r = subprocess.run([sys.executable, "-c", TRIGGERED], env=env, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    got = json.loads(r.stdout)
    assert got["started"] == [0, 1]
    a, b = np.array(got["a"]), np.array(got["b"])
    assert len(a) == len(b) == 2000 and np.abs(a).max() > 20000   # the sine, not an idle input
    # Within one conversion period the sine moves by up to this many counts;
    # a common start gives the same word at every sample.
    one_period = 2 * np.pi * 100 * 8 / got["rate"] * 32768 / 10
    assert np.abs(a - b).max() == 0 < one_period


AUTO = """
import json, k5216a
m = k5216a.Module(0)
with m.open_scan([0, 1], rate=250000) as s:   # the default readout: auto
    s.read(2000)   # the FIFO holds it whole, at any pace of this computer
    readout = s._acq.status()[0].readout
print(json.dumps({"readout": readout, "ns": k5216a.engine.library().orv_k5216A_acq_port_access_ns(0)}))
"""


@pytest.mark.parametrize("port_ns, readout", [(None, "poll"), ("1000", "irq")])
def test_the_default_readout_is_the_one_the_bus_sustains(tmp_path, port_ns, readout):
    """On the bench a port access is fast and polling sustains the top rate;
    at the controller's pace (1 us per access) only the scan interrupt does."""
    env = dict(os.environ, K5216A_STATE=str(tmp_path / "state"), PYTHONPATH=str(PACKAGE_ROOT))
    env.pop("K5216A_PORT_NS", None)
    if port_ns:
        env["K5216A_PORT_NS"] = port_ns
    r = subprocess.run([sys.executable, "-c", AUTO], env=env, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    got = json.loads(r.stdout)
    assert got["readout"] == readout
    if port_ns:
        assert got["ns"] >= 1000 * 0.999


# One scan of a module of each kind (conftest.BENCH), steady inputs only:
# slot, its entries' channels and ranges, the module as the files name it and
# its serial on the bench.
SAME_SCAN = [
    (0, [0, 5], ["10V", "5V"], "voltage module, 8 differential inputs", 5001),
    (1, [9, 15], ["10V", "1.25V"], "voltage module, 16 single-ended inputs", 5002),
    (2, [2, 3], ["20mA", "20mA"], "current module, 8 differential inputs", 5003),
]
# The attributes that tell which program wrote the file and when.
WRITER_AND_TIME = {"software", "tool_version", "start_time_utc", "start_skew_s"}


def the_tool():
    tool = Path(capi.library_path()).parent / ("k5216a.exe" if capi._windows() else "k5216a")
    if not tool.is_file():
        pytest.skip(f"no k5216a tool beside the library ({tool})")
    return tool


def attributes(group):
    """The attributes of an HDF5 group or file, arrays as lists, without those
    of WRITER_AND_TIME."""
    return {k: v.tolist() if hasattr(v, "tolist") else v for k, v in group.attrs.items() if k not in WRITER_AND_TIME}


def _read_until_interrupted(acq, rows):
    """Reads the rows of a scan until `rows` came, then Ctrl-C."""
    got = 0
    for (scan,) in acq:
        got += len(scan)
        if got >= rows:
            raise KeyboardInterrupt


@pytest.mark.parametrize("ended", ["with", "finally", "close"])
def test_a_keyboard_interrupt_is_the_files_stop_reason(tmp_path, ended):
    """A long scan that Ctrl-C ends (a ``with`` block or a ``finally`` that
    closes it): its file says so as the tool's does; one closed without an
    interrupt says a stop was asked for."""
    h5py = pytest.importorskip("h5py")
    out = tmp_path / "run.h5"
    scans = [k5216a.SlotScan(k5216a.Module(0), [0, 1], rate=1000)]
    if ended == "with":
        with pytest.raises(KeyboardInterrupt):
            with k5216a.Acquisition(scans, outputs=out) as acq:
                _read_until_interrupted(acq, 50)
    elif ended == "finally":
        acq = k5216a.Acquisition(scans, outputs=out)
        with pytest.raises(KeyboardInterrupt):
            try:
                _read_until_interrupted(acq, 50)
            finally:
                acq.close()
    else:
        acq = k5216a.Acquisition(scans, outputs=out)
        acq.read(50)
        acq.close()
    with h5py.File(out, "r") as f:
        expected = "interrupted (stop requested)" if ended == "close" else "interrupted (Ctrl-C)"
        assert f.attrs["stop_reason"] == expected
        assert f["raw"].shape[0] >= 50


def test_the_files_of_a_scan_say_what_the_tools_say(tmp_path):
    """The same scan of three modules written by the tool and by the package:
    the same CSV files, row by row (the inputs are steady), and the same
    HDF5 attributes, the module's description and serial among them; only
    the writer and the start time differ."""
    h5py = pytest.importorskip("h5py")
    tool, ours = tmp_path / "tool", tmp_path / "python"
    tool.mkdir(), ours.mkdir()
    slots = [f"--slot={slot}:{','.join(map(str, ch))}:{','.join(r)}" for slot, ch, r, _, _ in SAME_SCAN]
    r = subprocess.run([str(the_tool()), "scan", *slots, "--rate", "5000", "--samples", "300", "--readout", "poll",
                        "--out", str(tool / "run.csv"), "--out", str(tool / "run.h5")],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    scans = [k5216a.SlotScan(k5216a.Module(slot), ch, ranges, rate=5000, readout="poll")
             for slot, ch, ranges, _, _ in SAME_SCAN]
    with k5216a.Acquisition(scans, samples=300, outputs=[ours / "run.csv", ours / "run.h5"], ring=False) as acq:
        assert acq.wait(timeout=60)

    for slot, *_ in SAME_SCAN:
        name = f"run-slot{slot}.csv"
        assert (ours / name).read_text() == (tool / name).read_text(), name
    with h5py.File(tool / "run.h5", "r") as t, h5py.File(ours / "run.h5", "r") as p:
        assert attributes(p) == attributes(t)
        assert p.attrs["software"].startswith("k5216a (Python) ")
        for slot, _, _, module, serial in SAME_SCAN:
            group = f"slot{slot}"
            assert (p[group].attrs["module"], p[group].attrs["serial"]) == (module, serial)
            assert attributes(p[group]) == attributes(t[group]), group
            assert p[group].attrs["tool_version"] != t[group].attrs["tool_version"]


def test_without_a_bench_the_files_name_the_module_without_a_serial(tmp_path, monkeypatch):
    """On the controller's ORVSDK the host has no bench to ask: the serial is
    not known (no attribute), and the scan is written all the same."""
    h5py = pytest.importorskip("h5py")
    m = k5216a.Module(1)
    monkeypatch.setattr(k5216a.bench, "_host", False)   # a host library without the bench surface
    assert not k5216a.bench.available() and m.serial is None
    with pytest.raises(k5216a.bench.NoBenchError, match="no simulated bench"):
        k5216a.bench.module(1)
    with k5216a.Acquisition([k5216a.SlotScan(m, 15)], samples=100, outputs=[tmp_path / "run.h5"], ring=False) as acq:
        assert acq.wait(timeout=30)
    with h5py.File(tmp_path / "run.h5", "r") as f:
        assert f.attrs["module"] == "voltage module, 16 single-ended inputs" and "serial" not in f.attrs
        assert f["raw"][:].ravel().tolist() == counting([15], 100).tolist()
