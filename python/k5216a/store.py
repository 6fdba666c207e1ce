"""The module's EEPROM: raw words and the calibration store on it."""

import ctypes
import datetime
import sys
from ctypes import byref, c_int16, c_uint16
from typing import NamedTuple

from . import capi
from .errors import check

__all__ = ["Eeprom", "CalibrationStore", "DateStamp", "EEPROM_BLOCKS", "BLOCK_BYTES", "SAVE_MARK"]

EEPROM_BLOCKS = 8     #: blocks of 256 bytes (2048 bytes in all)
BLOCK_BYTES = 256
SAVE_MARK = 0x5216    #: the save mark's word
_ERASED = 0xFFFF

# Default sets clear of every other field of the layout: range sets 0-2 on a
# voltage module, set 0 on a current module (higher sets overlap the date
# stamps, the save mark and the user coefficients).
_VOLTAGE_SETS = range(3)
_CURRENT_SETS = range(1)


class Coefficients(NamedTuple):
    """A gain and offset pair as the library holds it: ``gain`` 0..65535
    with 15 fraction bits (32768 is x1.0), ``offset`` -32768..32767 counts."""

    gain: int
    offset: int


class Eeprom:
    """The module's EEPROM as 16-bit words (low byte at the lower address),
    through ``orv_k5216A_EEP_ReadWord`` and ``orv_k5216A_EEP_WriteWord``.

    Blocks 0-7 of 256 bytes; a word at byte address ``address`` (0-254)
    covers that byte and the next. Block 0 holds the calibration store."""

    def __init__(self, slot):
        self._lib = capi.library()
        self.slot = slot

    @staticmethod
    def _where(block, address):
        if not (isinstance(block, int) and 0 <= block < EEPROM_BLOCKS):
            raise ValueError(f"EEPROM block {block!r}: 0 to {EEPROM_BLOCKS - 1}")
        if not (isinstance(address, int) and 0 <= address <= BLOCK_BYTES - 2):
            raise ValueError(f"EEPROM byte address {address!r}: a word lies at 0 to {BLOCK_BYTES - 2}")

    def read_word(self, block, address):
        """The word at ``address`` of ``block`` (0-65535; 0xFFFF when erased)."""
        self._where(block, address)
        return check("orv_k5216A_EEP_ReadWord", self._lib.orv_k5216A_EEP_ReadWord(self.slot, block, address))

    def write_word(self, block, address, value):
        """Writes a word (0-65535, or -32768..-1 as its two's complement)."""
        self._where(block, address)
        if not (isinstance(value, int) and -0x8000 <= value <= 0xFFFF):
            raise ValueError(f"EEPROM word {value!r}: 0 to 65535 (or -32768 to -1)")
        check("orv_k5216A_EEP_WriteWord", self._lib.orv_k5216A_EEP_WriteWord(self.slot, block, address, value & 0xFFFF))

    def words(self, block=0):
        """The 128 words of a block, at byte addresses 0, 2, ... 254."""
        return [self.read_word(block, a) for a in range(0, BLOCK_BYTES, 2)]

    def image(self):
        """All 2048 bytes, block after block."""
        out = bytearray()
        for block in range(EEPROM_BLOCKS):
            for word in self.words(block):
                out += word.to_bytes(2, "little")
        return bytes(out)

    def dump(self):
        """``orv_k5216A_DumpEEP``: the library prints block 0's words that are
        not erased to the process's standard output, one "[address][word]"
        line each."""
        # The library prints through the C runtime's buffered standard
        # output: flushing both sides keeps the lines in order with Python's.
        sys.stdout.flush()
        check("orv_k5216A_DumpEEP", self._lib.orv_k5216A_DumpEEP(self.slot))
        if sys.platform != "win32":
            ctypes.CDLL(None).fflush(None)


class DateStamp(NamedTuple):
    """A date stamp's three words, stored in the order (year, month, day) as
    the k5216a tool writes them. ``date`` is the ``datetime.date`` they form,
    or None (erased, or words that are no date)."""

    year: int
    month: int
    day: int

    @property
    def date(self):
        try:
            return datetime.date(self.year, self.month, self.day)
        except ValueError:
            return None


def _date_words(when):
    if isinstance(when, datetime.date):
        return when.year, when.month, when.day
    words = tuple(when)
    if len(words) != 3 or not all(isinstance(w, int) and 0 <= w <= 0xFFFF for w in words):
        raise ValueError(f"date {when!r}: a datetime.date or three words 0-65535")
    return words


def _pair(gain, offset):
    if not (isinstance(gain, int) and 0 <= gain <= 0xFFFF):
        raise ValueError(f"gain {gain!r}: 0 to 65535 (32768 is x1.0)")
    if not (isinstance(offset, int) and -0x8000 <= offset <= 0x7FFF):
        raise ValueError(f"offset {offset!r}: -32768 to 32767 counts")
    return gain, offset


class CalibrationStore:
    """The calibration data in the module's EEPROM (block 0): the user
    coefficients, the default sets, the two date stamps and the save mark.

    Storing changes only the EEPROM: the library, and the values a
    :class:`k5216a.Module` computes, keep the coefficients they hold until
    :meth:`k5216a.Module.load_coefficients` (or a new Module) loads them.
    On a voltage module the ranges have the coefficients; on a current
    module the channels 0-7 (channel 0 shares the +-20 mA range pair, so
    storing it fills all five range pairs, and storing the +-2.5 V range
    stores the +-20 mA range too: that is the module's layout)."""

    def __init__(self, module):
        self._lib = capi.library()
        self._module = module
        self.slot = module.slot

    # ---- the user coefficients ------------------------------------------------

    def set_range_coefficients(self, range, gain, offset):
        """Stores a range's user pair (``orv_k5216A_SetGainOffset_Info``)."""
        r = self._module._check_range(range)
        gain, offset = _pair(gain, offset)
        check("orv_k5216A_SetGainOffset_Info",
              self._lib.orv_k5216A_SetGainOffset_Info(self.slot, r.gain_code, gain, offset))

    def set_channel_coefficients(self, channel, gain, offset):
        """Stores a current channel's user pair (``orv_k5216A_Set_mA_GainOffset_Info``)."""
        self._module._check_current_channel(channel)
        gain, offset = _pair(gain, offset)
        check("orv_k5216A_Set_mA_GainOffset_Info",
              self._lib.orv_k5216A_Set_mA_GainOffset_Info(self.slot, channel, gain, offset))

    # ---- default sets ---------------------------------------------------------

    def _check_set(self, index):
        sets = _CURRENT_SETS if self._module.is_current else _VOLTAGE_SETS
        if not (isinstance(index, int) and index in sets):
            raise ValueError(f"default set {index!r}: this module has sets {sets.start} to {sets.stop - 1} "
                             "(higher sets overlap other fields of the EEPROM)")
        return index

    def save_default(self, index, key, gain, offset):
        """Stores a pair into default set ``index``: ``key`` is a range on a
        voltage module (``orv_k5216A_SaveDefaultSetting``) or a channel on a
        current module (``orv_k5216A_SaveDefault_mA_Setting``)."""
        self._check_set(index)
        gain, offset = _pair(gain, offset)
        if self._module.is_current:
            self._module._check_current_channel(key)
            check("orv_k5216A_SaveDefault_mA_Setting",
                  self._lib.orv_k5216A_SaveDefault_mA_Setting(self.slot, key, gain, offset, index))
        else:
            r = self._module._check_range(key)
            check("orv_k5216A_SaveDefaultSetting",
                  self._lib.orv_k5216A_SaveDefaultSetting(self.slot, r.gain_code, gain, offset, index))

    def load_default(self, index, key):
        """A default set's pair, as stored (no validity window)."""
        self._check_set(index)
        gain, offset = c_uint16(), c_int16()
        if self._module.is_current:
            self._module._check_current_channel(key)
            check("orv_k5216A_LoadDefault_mA_Setting",
                  self._lib.orv_k5216A_LoadDefault_mA_Setting(self.slot, key, byref(gain), byref(offset), index))
        else:
            r = self._module._check_range(key)
            check("orv_k5216A_LoadDefaultSetting",
                  self._lib.orv_k5216A_LoadDefaultSetting(self.slot, r.gain_code, byref(gain), byref(offset), index))
        return Coefficients(gain.value, offset.value)

    def default_set(self, index):
        """Every pair of a default set: {range name: Coefficients} on a
        voltage module, {channel: Coefficients} on a current module."""
        return {key: self.load_default(index, key) for key in self._module._coefficient_keys()}

    def recover_default(self, index, force=False):
        """Copies default set ``index`` into the user coefficients
        (``orv_k5216A_RecoverDefaultSetting``). Load them to use them.

        A set that was never saved holds erased gain words (0xFFFF):
        recovering it would put the library's nominal gains, and offsets of
        -1 count, in place of the user coefficients. Such a set, also one
        into which only some pairs were saved, raises ``ValueError`` naming
        its erased pairs and nothing is written, unless ``force``."""
        self._check_set(index)
        erased = [str(key) for key, pair in self.default_set(index).items() if pair.gain == _ERASED]
        if erased and not force:
            raise ValueError(f"default set {index} holds erased words ({', '.join(erased)}): it was never saved, "
                             "and recovering it would replace the user coefficients; nothing was written "
                             "(force=True recovers it all the same)")
        check("orv_k5216A_RecoverDefaultSetting", self._lib.orv_k5216A_RecoverDefaultSetting(self.slot, index))

    # ---- date stamps and the save mark -----------------------------------------

    def _load_date(self, name):
        words = (c_uint16(), c_uint16(), c_uint16())
        getattr(self._lib, name)(self.slot, *(byref(w) for w in words))
        return DateStamp(*(w.value for w in words))

    @property
    def user_date(self):
        """The user coefficients' date stamp (a :class:`DateStamp`). Set it
        with a ``datetime.date`` or three words."""
        return self._load_date("orv_k5216A_LoadUserDate")

    @user_date.setter
    def user_date(self, when):
        check("orv_k5216A_SaveUserDate", self._lib.orv_k5216A_SaveUserDate(self.slot, *_date_words(when)))

    @property
    def default_date(self):
        """The default sets' date stamp (a :class:`DateStamp`)."""
        return self._load_date("orv_k5216A_LoadDefaultDate")

    @default_date.setter
    def default_date(self, when):
        check("orv_k5216A_SaveDefaultDate", self._lib.orv_k5216A_SaveDefaultDate(self.slot, *_date_words(when)))

    @property
    def marked(self):
        """True when the save mark is set (``orv_k5216A_HasSaveMark``)."""
        return check("orv_k5216A_HasSaveMark", self._lib.orv_k5216A_HasSaveMark(self.slot)) == 1

    def mark(self):
        """Sets the save mark (``orv_k5216A_SaveMark``)."""
        check("orv_k5216A_SaveMark", self._lib.orv_k5216A_SaveMark(self.slot))
