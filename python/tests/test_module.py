"""Modules on the simulated bench (conftest.BENCH): identification, polled
readings, scans in the three readouts and their ends."""

import gc
import math

import numpy as np
import pytest

import k5216a
from conftest import counting_word
from k5216a import calibrated_counts


@pytest.mark.parametrize("slot,kind,wiring,channels,ranges,serial", [
    (0, "voltage", "differential", 8, ["10V", "5V", "2.5V", "1.25V", "20mA"], 5001),
    (1, "voltage", "single-ended", 16, ["10V", "5V", "2.5V", "1.25V", "20mA"], 5002),
    (2, "current", "differential", 8, ["20mA"], 5003),
])
def test_identification(slot, kind, wiring, channels, ranges, serial):
    m = k5216a.Module(slot)
    assert m.serial == serial   # the bench tells it
    assert k5216a.bench.module(slot) == (kind == "current", channels, serial, 8192)
    assert (m.slot, m.kind, m.is_current, m.wiring, m.channel_count) == (slot, kind, kind == "current", wiring,
                                                                          channels)
    assert m.firmware == (1, 2) and m.firmware.level2 == 2
    assert [r.name for r in m.ranges] == ranges and m.default_range.name == ranges[0]
    keys = list(range(8)) if kind == "current" else ranges
    assert list(m.coefficients) == keys
    assert all(25000 < c.gain < 40000 and -10 < c.offset < 10 for c in m.coefficients.values())
    assert f"slot {slot}: {kind} module" in repr(m)


def test_an_empty_slot_raises_the_librarys_code():
    with pytest.raises(k5216a.NotModuleError) as info:
        k5216a.Module(5)
    assert info.value.code == -1 and info.value.operation == "orv_k5216A_Init"


@pytest.mark.parametrize("slot", [-1, 8, "0", 1.0, True])
def test_slots_outside_0_to_7_are_refused(slot):
    with pytest.raises(ValueError, match="slot"):
        k5216a.Module(slot)


@pytest.mark.parametrize("slot,channel,range_name,expected", [
    (0, 0, "10V", 1.25), (0, 0, "2.5V", 1.25), (1, 9, "10V", -3.0), (1, 9, "5V", -3.0), (2, 2, "20mA", 12.0),
])
def test_readings_in_units_counts_and_raw_agree(slot, channel, range_name, expected):
    m = k5216a.Module(slot)
    raw = m.read_raw(channel, range_name)
    counts = m.read_counts(channel, range_name)
    value = m.read(channel, range_name)
    key = channel if m.is_current else range_name
    c = m.coefficients[key]
    assert counts == calibrated_counts(np.int16(raw), c.gain, c.offset)
    assert np.float32(value) == m.calibrate(np.int16(raw), channel, range_name)
    assert isinstance(value, float)
    assert value == pytest.approx(expected, abs=3 * k5216a.range_of(range_name).full_scale / 32768)


def test_readings_check_channel_and_range(voltage, current):
    with pytest.raises(ValueError, match="channels 0-7"):
        voltage.read(8)
    with pytest.raises(ValueError, match="10V, 5V"):
        voltage.read(0, "11V")
    with pytest.raises(ValueError, match="current module, which reads 20mA"):
        current.read(0, "10V")


def counting_raw(inputs, count, first=0):
    return np.array([counting_word(inputs[k % len(inputs)], k) for k in range(first, first + count)],
                    dtype=np.int16)


@pytest.mark.parametrize("readout", ["poll", "block", "irq"])
def test_scan_delivers_every_sample_once_in_order(voltage, readout):
    s = voltage.scan([5, 6, 5], rate=50000, samples=3000, readout=readout)
    assert s.raw.shape == s.data.shape == (3000, 3) and s.data.dtype == np.float32
    assert s.raw.ravel().tolist() == counting_raw([5, 6, 5], 9000).tolist()
    assert s.rate == np.float32(125000 / 3)          # divisor 3
    assert s.channel_rate == s.rate / 3
    assert s.time[0] == 0 and s.time[1] == pytest.approx(3 / s.rate) and s.time.shape == (3000,)
    assert s.channels == (5, 6, 5) and s.units == ("V", "V", "V") and s.count == 9000
    data, t, rate = s
    assert data is s.data and t is s.time and rate == s.rate


def library_values(lib, slot, raws, gain_code=None, channel=None):
    """The library's own conversions of raw counts, one call each."""
    out = k5216a.capi.ctypes.c_float()
    ref = k5216a.capi.ctypes.byref(out)
    values = []
    for raw in raws:
        if channel is None:
            lib.orv_k5216A_CalibrateData(slot, gain_code, int(raw), ref)
        else:
            lib.orv_k5216A_Calibrate_CH_mA(slot, channel, int(raw), ref)
        values.append(out.value)
    return np.array(values, dtype=np.float32)


def test_one_range_for_all_entries_by_name_code_or_range(voltage):
    for given in ("2.5V", 2, k5216a.range_of("2.5V")):
        s = voltage.scan([0, 1], given, rate=20000, samples=10)
        assert [r.name for r in s.ranges] == ["2.5V", "2.5V"]


def test_calibrate_refuses_counts_outside_16_bits(voltage):
    with pytest.raises(ValueError, match="-32768..32767"):
        voltage.calibrate(10**6, 0, "10V")


def test_scan_values_are_the_librarys(lib, voltage):
    s = voltage.scan([0, 1, 0], ["10V", "10V", "2.5V"], rate=20000, samples=500)
    assert np.all(np.abs(s.data[:, 0] - 1.25) < 1e-3) and np.all(np.abs(s.data[:, 2] - 1.25) < 1e-3)
    assert np.max(np.abs(s.data[:, 1])) == pytest.approx(4.0, abs=0.2)
    for col, code in enumerate([0, 0, 2]):
        assert s.data[:, col].view(np.uint32).tolist() == \
            library_values(lib, 0, s.raw[:, col], gain_code=code).view(np.uint32).tolist()


def test_top_rate_scan_values_are_the_librarys(lib, voltage):
    # At the top rate, each entry's values come out as the library's for
    # every count that occurred. The module's FIFO holds the whole scan (8100
    # samples), so that no pause of this computer can overflow it.
    s = voltage.scan([0, 1, 2], ["10V", "10V", "2.5V"], rate=250000, samples=2700)
    for col, code in enumerate([0, 0, 2]):
        counts, where = np.unique(s.raw[:, col], return_inverse=True)
        expected = library_values(lib, 0, counts, gain_code=code)[where]
        assert s.data[:, col].view(np.uint32).tolist() == expected.view(np.uint32).tolist()


def test_current_scan_values_are_the_librarys(lib, current):
    s = current.scan([2, 3], rate=10000, samples=400, readout="irq")
    assert s.units == ("mA", "mA")
    assert np.all(np.abs(s.data[:, 0] - 12.0) < 2e-3)
    assert s.raw[:, 1].tolist() == counting_raw([2, 3], 800)[1::2].tolist()
    for col, ch in enumerate([2, 3]):
        assert s.data[:, col].view(np.uint32).tolist() == \
            library_values(lib, 2, s.raw[:, col], channel=ch).view(np.uint32).tolist()


@pytest.mark.parametrize("readout", ["poll", "irq"])
def test_blocks_arrive_as_whole_passes_with_a_continuing_time_axis(voltage, readout):
    blocks = list(voltage.scan_blocks([5, 6], rate=50000, samples=20000, readout=readout))
    assert len(blocks) > 1
    raw = np.concatenate([b.raw for b in blocks])
    assert raw.shape == (20000, 2)
    assert raw.ravel().tolist() == counting_raw([5, 6], 40000).tolist()
    t = np.concatenate([b.time for b in blocks])
    np.testing.assert_allclose(t, np.arange(20000) * 2 / blocks[0].rate)
    assert voltage._scan is None


def test_an_endless_block_loop_stops_the_scan_when_left(voltage):
    gen = voltage.scan_blocks([5], rate=50000, samples=None, readout="irq", block=512)
    first = next(gen)
    scan = voltage._scan
    assert first.raw.ravel().tolist() == counting_raw([5], first.count).tolist()
    for _ in range(3):
        next(gen)
    gen.close()
    assert scan.closed and voltage._scan is None
    assert voltage.read(0) == pytest.approx(1.25, abs=1e-3)   # a polled read gets its own conversion


def test_an_open_scan_reads_on_where_it_left_and_always_stops(voltage):
    with voltage.open_scan([5], rate=20000, readout="poll") as s:
        a = s.read(100)
        b = s.read(150)
    assert s.closed
    assert np.concatenate([a.raw, b.raw]).ravel().tolist() == counting_raw([5], 250).tolist()
    assert b.time[0] == pytest.approx(100 / s.rate)
    with pytest.raises(RuntimeError, match="closed"):
        s.read(1)
    s.close()   # twice is fine

    with pytest.raises(KeyError):
        with voltage.open_scan([5], rate=20000, readout="irq") as s:
            s.read(10)
            raise KeyError("the caller's own failure")
    assert s.closed and voltage._scan is None


@pytest.mark.parametrize("readout", ["poll", "block", "irq"])
def test_an_overflow_raises_and_keeps_the_samples_read(readout):
    m = k5216a.Module(3)    # 64-sample FIFO
    with pytest.raises(k5216a.FifoOverflowError) as info:
        # A polling reader pauses a millisecond (250 samples) when the FIFO
        # runs dry; the interrupt rises only when the FIFO is full.
        m.scan(0, rate=250000, samples=200000, readout=readout, block=64 if readout == "irq" else None)
    e = info.value
    assert e.code == -6 and e.name == "ORV_K5216A_ERR_OVERFLOW"
    part = e.partial
    # The polling readers drain what the FIFO held; the interrupt's reader
    # reads nothing once the overflow shows.
    assert (0 if readout == "irq" else 1) <= part.count < 200000
    assert part.raw.ravel()[:part.count].tolist() == counting_raw([0], part.count).tolist()
    assert m._scan is None


def test_a_locked_fifo_without_an_interrupt_is_an_overflow_not_a_timeout():
    # Blocks of 128 in a 64-sample FIFO: it overflows and locks before a
    # block is complete, so no interrupt ever comes, as after an overflow
    # between the callback's status read and its count read.
    m = k5216a.Module(3)
    with pytest.raises(k5216a.FifoOverflowError) as info:
        m.scan(0, rate=250000, samples=1000, readout="irq", block=128, timeout=0.2)
    assert info.value.partial.count == 0
    assert m._scan is None


def test_overflow_of_a_partial_pass_leaves_its_missing_cells_nan():
    m = k5216a.Module(3)
    with pytest.raises(k5216a.FifoOverflowError) as info:
        m.scan([0, 0, 0], rate=250000, samples=100000)
    part = info.value.partial
    missing = (-part.count) % 3
    assert part.data.shape == (-(-part.count // 3), 3)
    assert np.isnan(part.data[-1]).sum() == missing and not np.isnan(part.data[:-1]).any()


@pytest.mark.parametrize("readout", ["poll", "block", "irq"])
def test_samples_that_never_come_end_in_a_timeout(voltage, readout):
    # An armed trigger start that nothing fires: no sample ever comes.
    with pytest.raises(k5216a.ScanTimeoutError) as info:
        voltage.scan(5, rate=10000, samples=10, readout=readout, start="trigger", timeout=0.2)
    assert info.value.partial.count == 0 and "no sample for 0.2 s" in str(info.value)
    assert voltage._scan is None


def test_a_trigger_start_fired_on_the_bench_runs(voltage):
    assert k5216a.bench.available()
    with voltage.open_scan(5, rate=50000, start="trigger", timeout=2) as scan:
        k5216a.bench.fire_trigger(voltage.slot)
        s = scan.read(1000)
    assert s.raw.ravel().tolist() == counting_raw([5], 1000).tolist()


@pytest.mark.parametrize("call", [k5216a.bench.fire_trigger, k5216a.bench.module])
@pytest.mark.parametrize("slot,error", [(5, k5216a.bench.NoBenchError), (8, ValueError), ("0", ValueError)])
def test_a_bench_call_where_the_bench_has_no_module_is_refused(call, slot, error):
    with pytest.raises(error):
        call(slot)


def test_the_bench_tells_a_modules_fifo():
    assert k5216a.bench.module(3) == k5216a.bench.BenchModule(current=False, inputs=8, serial=5004, fifo_depth=64)


def test_a_timer_start_runs(voltage):
    s = voltage.scan(5, rate=50000, samples=1000, start="timer")
    assert s.raw.ravel().tolist() == counting_raw([5], 1000).tolist()


@pytest.mark.parametrize("kwargs,message", [
    (dict(channels=[]), "1 to 112 entries"),
    (dict(channels=[0] * 113), "1 to 112 entries"),
    (dict(channels=[8]), "channels 0-7"),
    (dict(channels=[0, 1], ranges=["10V", "5V", "5V"]), "one per channel"),
    (dict(channels=[0, 1, 2], ranges=["10V", "5V"]), "one per channel"),
    (dict(channels=[0, 1], ranges=["10V"]), "one per channel"),
    (dict(channels=[0], ranges="3V"), "range"),
    (dict(channels=[0], rate=0), "rate"),
    (dict(channels=[0], rate=math.nan), "rate"),
    (dict(channels=[0], rate=250001), "rate"),
    (dict(channels=[0], readout="fast"), "readout"),
    (dict(channels=[0], start="later"), "start"),
    (dict(channels=[0], block=100), "block"),
    (dict(channels=[0], timeout=0), "timeout"),
    (dict(channels=[0], samples=0), "samples"),
])
def test_scan_arguments_are_checked(voltage, kwargs, message):
    with pytest.raises(ValueError, match=message):
        voltage.scan(**kwargs)
    assert voltage._scan is None


@pytest.mark.parametrize("readout", ["poll", "irq"])
def test_a_forgotten_scan_never_stops_a_later_one(voltage, readout):
    forgotten = voltage.open_scan([5], rate=20000, readout=readout)
    other = k5216a.Module(0)                 # a second Module on the slot closes it first
    assert forgotten.closed
    with other.open_scan([6], rate=20000, readout=readout) as s:
        del forgotten
        gc.collect()
        b = s.read(500)
    assert b.raw.ravel().tolist() == counting_raw([6], 500).tolist()
    again = voltage.open_scan([5], rate=20000)
    assert not again.closed
    with other.open_scan([6], rate=20000):   # a new scan on the slot closes the old one
        assert again.closed and voltage._scan is None
