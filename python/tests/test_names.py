"""Ranges by name and result codes as exceptions."""

import pytest

import k5216a
from k5216a import capi, errors


@pytest.mark.parametrize("name,code,unit,scale", [
    ("10V", 0, "V", 10.0), ("5V", 1, "V", 5.0), ("2.5V", 2, "V", 2.5), ("1.25V", 3, "V", 1.25),
    ("20mA", 4, "mA", 20.0),
])
def test_ranges_by_the_tools_names(name, code, unit, scale):
    r = k5216a.range_of(name)
    assert (r.gain_code, r.unit, r.full_scale) == (code, unit, scale)
    assert k5216a.range_of(code) is r and k5216a.range_of(r) is r
    assert r.is_current == (name == "20mA")


@pytest.mark.parametrize("bad", ["10v", "10 V", "", 5, -1, True, 2.0, None])
def test_other_ranges_are_refused_naming_the_ranges(bad):
    with pytest.raises(ValueError, match="10V, 5V, 2.5V, 1.25V, 20mA"):
        k5216a.range_of(bad)


@pytest.mark.parametrize("code,cls,name", [
    (-1, k5216a.NotModuleError, "ORV_K5216A_ERR_NOT_MODULE"),
    (-2, k5216a.ArgumentError, "ORV_K5216A_ERR_ARGUMENT"),
    (-3, k5216a.EepromWriteError, "ORV_K5216A_ERR_EEPROM_WRITE"),
    (-4, k5216a.ScanRunningError, "ORV_K5216A_ERR_SCAN_RUNNING"),
    (-5, k5216a.NoDataError, "ORV_K5216A_ERR_NO_DATA"),
    (-6, k5216a.FifoOverflowError, "ORV_K5216A_ERR_OVERFLOW"),
    (-9, k5216a.BlockPendingError, "ORV_K5216A_ERR_BLOCK_PENDING"),
    (-100, k5216a.AttachError, "ORV_K5216A_ERR_ATTACH"),
])
def test_each_code_raises_its_exception_with_code_and_meaning(code, cls, name):
    with pytest.raises(cls) as info:
        errors.check("orv_k5216A_Something", code)
    e = info.value
    assert isinstance(e, k5216a.K5216AError)
    assert (e.code, e.name, e.operation) == (code, name, "orv_k5216A_Something")
    assert e.meaning == errors.RESULTS[code][1]
    assert str(e) == f"orv_k5216A_Something: {name} ({code}): {e.meaning}"


def test_unknown_codes_still_raise_and_success_passes():
    with pytest.raises(k5216a.K5216AError) as info:
        errors.check("op", -77)
    assert info.value.code == -77 and info.value.name is None and "unknown result code -77" in str(info.value)
    assert errors.check("op", capi.OK) == 0 and errors.check("op", 3) == 3


def test_public_names_have_docstrings():
    for name in k5216a.__all__:
        obj = getattr(k5216a, name)
        if callable(obj):
            assert obj.__doc__ and obj.__doc__.strip(), name
    for cls in (k5216a.Module, k5216a.BurstScan, k5216a.Scan, k5216a.Eeprom, k5216a.CalibrationStore):
        for attr, member in vars(cls).items():
            if not attr.startswith("_") and (callable(member) or isinstance(member, property)):
                assert member.__doc__ and member.__doc__.strip(), f"{cls.__name__}.{attr}"


def test_every_result_code_of_the_header_has_its_exception():
    from conftest import HEADER
    import re
    if not HEADER.is_file():
        pytest.skip("the header is not beside the package")
    codes = {int(v): n for n, v in re.findall(r"#define (ORV_K5216A_(?:OK|ERR_\w+))\s+\(?(-?\d+)\)?",
                                              HEADER.read_text())}
    assert {c: errors.RESULTS[c][0] for c in codes} == codes
    for code in codes:
        if code:
            assert type(errors.error("op", code)) is not k5216a.K5216AError, code
