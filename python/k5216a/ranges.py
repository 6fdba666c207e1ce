"""The module's input ranges, named as the k5216a tool names them."""

from typing import NamedTuple

from . import capi

__all__ = ["Range", "RANGES", "range_of"]


class Range(NamedTuple):
    """One input range: its gain code (0-4), its name on the command line
    (``"10V"``), a label for people, the unit of its values and its full
    scale in that unit (32768 counts)."""

    gain_code: int
    name: str
    label: str
    unit: str
    full_scale: float

    @property
    def is_current(self):
        """True for the +-20 mA range."""
        return self.gain_code == capi.GAIN_20MA


#: The five ranges by gain code.
RANGES = (
    Range(capi.GAIN_10V, "10V", "\u00b110 V", "V", 10.0),
    Range(capi.GAIN_5V, "5V", "\u00b15 V", "V", 5.0),
    Range(capi.GAIN_2V5, "2.5V", "\u00b12.5 V", "V", 2.5),
    Range(capi.GAIN_1V25, "1.25V", "\u00b11.25 V", "V", 1.25),
    Range(capi.GAIN_20MA, "20mA", "\u00b120 mA", "mA", 20.0),
)


def range_of(given):
    """The :class:`Range` of a name (``"10V"``, ``"5V"``, ``"2.5V"``,
    ``"1.25V"``, ``"20mA"``), a gain code 0-4 or a Range. Raises ValueError
    for anything else."""
    if isinstance(given, Range):
        return given
    if isinstance(given, str):
        for r in RANGES:
            if r.name == given:
                return r
        raise ValueError(f"range {given!r}: not one of " + ", ".join(r.name for r in RANGES))
    if isinstance(given, int) and not isinstance(given, bool) and 0 <= given < len(RANGES):
        return RANGES[given]
    raise ValueError(f"range {given!r}: a range name ({', '.join(r.name for r in RANGES)}) or a gain code 0-4")
