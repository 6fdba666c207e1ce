"""The calibration arithmetic in numpy against a plain-Python rendering of the
library's rules, over every raw count. (Against the library itself on a
module: test_module_calibration.py.)"""

import struct

import numpy as np
import pytest

import k5216a
from k5216a import calibrated_counts, calibrate, calibration_table, engineering_values

ALL_RAW = np.arange(-32768, 32768, dtype=np.int16)

# Gains and offsets at the edges: x1.0, the loaded window's ends, the
# nominal gains, the largest gain (saturation both ways) and zero.
PAIRS = [(32768, 0), (25001, 0), (39999, 0), (32890, -12), (32880, 6), (65535, 0), (65535, -10),
         (39999, 32767), (25001, -32768), (0, 0), (0, -1), (1, 7)]


def reference_count(gain, offset, raw):
    total = ((gain * raw) >> 15) + offset      # Python's >> floors, as an arithmetic shift does
    return max(-32768, min(32767, total))


def to_float32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


DIVISORS = [to_float32(32768 / r.full_scale) for r in k5216a.RANGES]


@pytest.mark.parametrize("gain,offset", PAIRS)
def test_counts_of_every_raw_count(gain, offset):
    expected = np.array([reference_count(gain, offset, int(r)) for r in ALL_RAW], dtype=np.int16)
    np.testing.assert_array_equal(calibrated_counts(ALL_RAW, gain, offset), expected)


@pytest.mark.parametrize("code", range(5))
def test_units_of_every_count_at_every_gain_code(code):
    got = engineering_values(ALL_RAW, code)
    assert got.dtype == np.float32
    expected = np.array([to_float32(int(c) / DIVISORS[code]) for c in ALL_RAW], dtype=np.float32)
    assert got.view(np.uint32).tolist() == expected.view(np.uint32).tolist()


def test_divisors_are_the_librarys_single_precision_numbers():
    assert k5216a.COUNTS_PER_UNIT.dtype == np.float32
    assert k5216a.COUNTS_PER_UNIT.tolist() == DIVISORS
    assert float(k5216a.COUNTS_PER_UNIT[4]) == 1638.4000244140625


@pytest.mark.parametrize("gain,offset,raw,count", [
    (32768, 0, 12345, 12345),        # x1.0
    (32767, 0, 1, 0),                # rounding toward minus infinity
    (32767, 0, -1, -1),
    (32890, -12, 10000, 10025),      # 328900000 >> 15 = 10037, - 12
    (65535, 0, 32767, 32767),        # 65533 saturates
    (65535, -10, -32768, -32768),    # -65545 saturates
])
def test_documented_counts(gain, offset, raw, count):
    assert calibrated_counts(np.int16(raw), gain, offset) == count


@pytest.mark.parametrize("code,raw,value", [
    (0, 16384, 5.0), (0, -32768, -10.0), (0, 32767, 9.99969482421875),
    (4, 16384, 10.0), (4, -32768, -20.0),
])
def test_documented_values(code, raw, value):
    assert float(calibrate(np.int16(raw), 32768, 0, code)) == value


def test_columns_take_their_own_coefficients_and_gain_codes():
    raw = np.array([[16384, 16384, 100], [-32768, 32767, -100]], dtype=np.int16)
    got = calibrate(raw, np.array([32768, 65535, 32768]), np.array([0, 0, 5]), np.array([0, 1, 4]))
    assert got.shape == (2, 3) and got.dtype == np.float32
    for row in range(2):
        for col, (g, o, c) in enumerate([(32768, 0, 0), (65535, 0, 1), (32768, 5, 4)]):
            assert got[row, col] == np.float32(to_float32(reference_count(g, o, int(raw[row, col])) / DIVISORS[c]))


@pytest.mark.parametrize("gain,offset", [(-1, 0), (65536, 0), (32768, 32768), (32768, -32769)])
def test_coefficients_outside_their_words_are_refused(gain, offset):
    with pytest.raises(ValueError):
        calibrated_counts(ALL_RAW, gain, offset)


@pytest.mark.parametrize("raw", [10**6, -32769, 32768, [1, 2, 70000], 10**30, np.array([1.5]), np.nan, "7"])
def test_raw_counts_outside_a_16_bit_count_are_refused_not_wrapped(raw):
    with pytest.raises(ValueError):
        calibrate(raw, 32768, 0, 0)


def test_raw_counts_as_numbers_or_words_are_the_int16_counts():
    expected = calibrate(np.array([-32768, -1, 0, 32767], dtype=np.int16), 32768, 0, 0)
    for given in ([-32768, -1, 0, 32767], np.array([0x8000, 0xFFFF, 0, 0x7FFF], dtype=np.uint16),
                  np.array([-32768.0, -1.0, 0.0, 32767.0])):
        assert calibrate(given, 32768, 0, 0).tolist() == expected.tolist()


@pytest.mark.parametrize("code", [-1, 5])
def test_gain_codes_outside_the_table_are_refused(code):
    with pytest.raises(ValueError):
        engineering_values(ALL_RAW, code)


@pytest.mark.parametrize("gain,offset", PAIRS)
def test_table_of_every_count_is_the_calibration(gain, offset):
    for code in range(5):
        table = calibration_table(gain, offset, code)
        direct = calibrate(ALL_RAW, gain, offset, code)
        assert table[ALL_RAW.view(np.uint16)].view(np.uint32).tolist() == direct.view(np.uint32).tolist()
