"""EEPROM words, the calibration store, and the numpy calibration against the
library's own over every raw count with coefficients loaded from the EEPROM.
Slots 4 (voltage) and 6 (current) have erased EEPROMs of their own."""

import datetime

import numpy as np
import pytest

import k5216a
from k5216a import Coefficients, capi

ALL_RAW = np.arange(-32768, 32768, dtype=np.int16)


@pytest.fixture(scope="module")
def erased_voltage():
    return k5216a.Module(4)


@pytest.fixture(scope="module")
def erased_current():
    return k5216a.Module(6)


def test_erased_eeprom_loads_nominal_gains(erased_voltage, erased_current):
    assert erased_voltage.coefficients == {"10V": (32890, -1), "5V": (32900, -1), "2.5V": (32880, -1),
                                           "1.25V": (32890, -1), "20mA": (32880, -1)}
    assert erased_current.coefficients == {ch: (32880, -1) for ch in range(8)}


def test_words(erased_voltage):
    e = erased_voltage.eeprom
    assert e.read_word(1, 10) == 0xFFFF
    e.write_word(1, 10, 0x1234)
    e.write_word(7, 254, -2)
    assert (e.read_word(1, 10), e.read_word(7, 254)) == (0x1234, 0xFFFE)
    assert e.words(1)[5] == 0x1234 and len(e.words(1)) == 128
    image = e.image()
    assert len(image) == 2048 and image[256 + 10:256 + 12] == b"\x34\x12" and image[-2:] == b"\xfe\xff"


@pytest.mark.parametrize("block,address,value", [(8, 0, 0), (-1, 0, 0), (0, 255, 0), (0, -2, 0), (0, 0, 0x10000),
                                                 (0, 0, -0x8001), (0, 0, 1.5)])
def test_words_outside_the_eeprom_are_refused(erased_voltage, block, address, value):
    with pytest.raises(ValueError):
        erased_voltage.eeprom.write_word(block, address, value)


def test_dump_prints_the_words_of_block_0(erased_voltage, capfd):
    erased_voltage.eeprom.write_word(0, 20, 0)
    erased_voltage.eeprom.dump()
    assert "[020][0]\n" in capfd.readouterr().out


def test_stored_coefficients_take_effect_when_loaded(erased_voltage):
    m, store = erased_voltage, erased_voltage.calibration
    store.set_range_coefficients("5V", 33000, -7)
    store.set_range_coefficients("2.5V", 32000, 3)     # stores the 20 mA pair too
    assert m.coefficients["5V"] == (32900, -1)          # what the library holds still
    loaded = m.load_coefficients()
    assert loaded["5V"] == Coefficients(33000, -7) and loaded["2.5V"] == loaded["20mA"] == (32000, 3)
    assert m.coefficients == loaded
    with pytest.raises(ValueError, match="voltage module"):
        store.set_channel_coefficients(1, 32768, 0)
    with pytest.raises(ValueError, match="gain"):
        store.set_range_coefficients("10V", 70000, 0)


def test_default_sets_and_their_recovery(erased_voltage):
    store = erased_voltage.calibration
    for i, name in enumerate(["10V", "5V", "2.5V", "1.25V", "20mA"]):
        store.save_default(1, name, 32000 + i, -i)
    assert store.load_default(1, "5V") == (32001, -1)
    assert store.default_set(1) == {n: (32000 + i, -i) for i, n in enumerate(["10V", "5V", "2.5V", "1.25V",
                                                                               "20mA"])}
    assert store.load_default(0, "10V") == (0xFFFF, -1)   # as stored: no window
    store.recover_default(1)
    assert erased_voltage.load_coefficients() == store.default_set(1)
    with pytest.raises(ValueError, match="sets 0 to 2"):
        store.save_default(3, "10V", 32768, 0)


@pytest.mark.parametrize("saved", [[], ["10V", "5V"]], ids=["never_saved", "partly_saved"])
def test_recovering_an_erased_default_set_is_refused_unless_forced(erased_voltage, saved):
    m, store = erased_voltage, erased_voltage.calibration
    for name in ["10V", "5V", "2.5V", "1.25V", "20mA"]:
        store.set_range_coefficients(name, 33100, 5)
    for name in saved:
        store.save_default(2, name, 32500, 1)
    erased = [n for n in ["10V", "5V", "2.5V", "1.25V", "20mA"] if n not in saved]
    with pytest.raises(ValueError, match=f"default set 2 holds erased words \\({', '.join(erased)}\\)"):
        store.recover_default(2)
    assert m.load_coefficients() == {n: (33100, 5) for n in ["10V", "5V", "2.5V", "1.25V", "20mA"]}
    store.recover_default(2, force=True)
    assert m.load_coefficients()["1.25V"] == (32890, -1)   # the nominal gain in place of the erased word
    for name in ["10V", "5V", "2.5V", "1.25V", "20mA"]:
        store.save_default(2, name, 0xFFFF, -1)         # erased again for the other cases


def test_current_module_store(erased_current):
    m, store = erased_current, erased_current.calibration
    store.set_channel_coefficients(3, 33333, 9)
    assert m.load_coefficients()[3] == (33333, 9)
    store.save_default(0, 5, 32100, 2)
    assert store.load_default(0, 5) == (32100, 2)
    with pytest.raises(ValueError, match="sets 0 to 0"):
        store.load_default(1, 5)
    with pytest.raises(ValueError, match="channels are 0-7"):
        store.set_channel_coefficients(8, 32768, 0)
    with pytest.raises(ValueError, match="current module, which reads 20mA"):
        store.set_range_coefficients("10V", 32768, 0)


def test_dates_and_mark(erased_voltage):
    store = erased_voltage.calibration
    assert store.default_date == (0xFFFF, 0xFFFF, 0xFFFF) and store.default_date.date is None
    assert not store.marked
    store.user_date = datetime.date(2026, 12, 24)
    store.default_date = (1000, 20, 3)
    assert store.user_date.date == datetime.date(2026, 12, 24)
    assert store.default_date == (1000, 20, 3) and store.default_date.date is None
    assert erased_voltage.eeprom.read_word(0, 100) == 2026
    store.mark()
    assert store.marked and erased_voltage.eeprom.read_word(0, 114) == 0x5216
    with pytest.raises(ValueError):
        store.user_date = (1, 2)


def library_all(fn, slot, key, out_type):
    out = out_type()
    ref = capi.ctypes.byref(out)
    values = np.empty(ALL_RAW.size, dtype=np.float32 if out_type is capi.ctypes.c_float else np.int16)
    for i, raw in enumerate(ALL_RAW.tolist()):
        fn(slot, key, raw, ref)
        values[i] = out.value
    return values


# Pairs the library loads as they are: the window's edges, offsets at both
# ends (so that counts saturate both ways), and ordinary ones.
VOLTAGE_PAIRS = [
    {"10V": (39999, 32767), "5V": (25001, -32768), "2.5V": (32768, 0), "1.25V": (39999, -32768)},
    {"10V": (32891, -5), "5V": (32899, 4), "2.5V": (25002, 100), "1.25V": (32000, -1)},
]


@pytest.mark.parametrize("pairs", VOLTAGE_PAIRS)
def test_numpy_equals_the_library_over_every_count_at_every_gain_code(lib, erased_voltage, pairs):
    m = erased_voltage
    for name, (gain, offset) in pairs.items():
        m.calibration.set_range_coefficients(name, gain, offset)
    loaded = m.load_coefficients()
    assert {n: loaded[n] for n in pairs} == pairs and loaded["20mA"] == loaded["2.5V"]
    for r in k5216a.RANGES:
        mine = m.calibrate(ALL_RAW, 0, r.name)
        theirs = library_all(lib.orv_k5216A_CalibrateData, 4, r.gain_code, capi.ctypes.c_float)
        assert mine.view(np.uint32).tolist() == theirs.view(np.uint32).tolist(), r.name
        c = loaded[r.name]
        counts = library_all(lib.orv_k5216A_CalibrateDataHex, 4, r.gain_code, capi.ctypes.c_int16)
        assert k5216a.calibrated_counts(ALL_RAW, c.gain, c.offset).tolist() == counts.tolist(), r.name
    # A voltage module's current conversion takes the 20 mA range, whatever the channel.
    theirs = library_all(lib.orv_k5216A_Calibrate_CH_mA, 4, 7, capi.ctypes.c_float)
    assert m.calibrate(ALL_RAW, 7, "20mA").view(np.uint32).tolist() == theirs.view(np.uint32).tolist()


def test_numpy_equals_the_library_over_every_count_on_each_current_channel(lib, erased_current):
    m = erased_current
    pairs = {0: (39999, 32767), 1: (25001, -32768), 2: (32768, 0), 3: (33333, 9), 4: (30000, -300),
             5: (36000, 250), 6: (25001, 32767), 7: (39999, -32768)}
    for ch in (1, 2, 3, 4, 5, 6, 7, 0):   # channel 0 last: it also fills the range pairs
        m.calibration.set_channel_coefficients(ch, *pairs[ch])
    assert m.load_coefficients() == pairs
    for ch in range(8):
        theirs = library_all(lib.orv_k5216A_Calibrate_CH_mA, 6, ch, capi.ctypes.c_float)
        assert m.calibrate(ALL_RAW, ch).view(np.uint32).tolist() == theirs.view(np.uint32).tolist(), ch
        counts = library_all(lib.orv_k5216A_Calibrate_CH_mA_Hex, 6, ch, capi.ctypes.c_int16)
        assert k5216a.calibrated_counts(ALL_RAW, *pairs[ch]).tolist() == counts.tolist(), ch
