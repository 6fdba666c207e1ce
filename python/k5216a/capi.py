"""The library's C interface through ctypes, one to one with ``orv_k5216A.h``.

Every one of the 43 operations is declared here with the exact C types of the
header, so a call with a value that does not fit its C type fails in ctypes
instead of reaching the library truncated. The functions keep their C names
and take and return plain C values; out-parameters are ctypes objects passed
with ``ctypes.byref``. The Pythonic layer (:class:`k5216a.Module`) is built on
this one.

>>> from k5216a import capi
>>> lib = capi.library()
>>> hex(lib.orv_k5216A_GetLibVersion())
'0x2006'

The library is looked for, in this order:

1. the file named by the environment variable ``K5216A_LIBRARY``;
2. beside this package (``pip install ./python`` puts a built library there);
3. the project's build tree, when the package is used in place from
   ``python/`` (``build/default/bin`` on Linux, ``build/mingw/bin`` on Windows);
4. the system's search path for shared libraries.

On Windows the library is ``orv_k5216A.dll`` and every function is cdecl
(``ctypes.CDLL``; the controller's DLL is 32-bit, so a 32-bit Python loads
it); on Linux it is ``liborv_k5216A.so``.
"""

import ctypes
import os
import sys
import threading

from ctypes import POINTER, c_char_p, c_float, c_int16, c_int32, c_uint8, c_uint16, c_uint32, c_void_p

__all__ = [
    "LibraryNotFoundError", "library", "library_path", "candidates", "PROTOTYPES", "ScanCallback",
    "OK", "ERR_NOT_MODULE", "ERR_ARGUMENT", "ERR_EEPROM_WRITE", "ERR_SCAN_RUNNING", "ERR_NO_DATA", "ERR_OVERFLOW", "ERR_BLOCK_PENDING", "ERR_ATTACH",
    "GAIN_10V", "GAIN_5V", "GAIN_2V5", "GAIN_1V25", "GAIN_20MA", "INPUT_VOLTAGE", "INPUT_CURRENT",
    "GAIN_CODES", "COUNTS_PER_UNIT", "GAIN_WINDOW_LOW", "GAIN_WINDOW_HIGH",
    "SLOTS", "CHANNELS_SINGLE_ENDED", "CHANNELS_DIFFERENTIAL", "CURRENT_CHANNELS", "MAX_SCAN_ENTRIES",
    "PACER_CLOCK_HZ", "TOP_RATE_HZ", "BUSY_POLLS", "SAMPLE_POLLS",
    "SCAN_MODE_1", "SCAN_MODE_2", "START_NOW", "START_TIMER", "START_TRIGGER", "BLOCK_CODES", "BLOCK_SIZES",
    "LIB_VERSION", "LIB_DATE_SIZE",
]

# ---- constants of orv_k5216A.h ---------------------------------------------------

OK = 0                     #: success
ERR_NOT_MODULE = -1        #: identity register is not 8
ERR_ARGUMENT = -2          #: slot, channel, code or length outside its table
ERR_EEPROM_WRITE = -3      #: the EEPROM did not take a write
ERR_SCAN_RUNNING = -4      #: a polled read refused while a scan runs on the slot
ERR_NO_DATA = -5           #: no sample within the polls, or FIFO empty
ERR_OVERFLOW = -6          #: FIFO overflow: the scan has been stopped
ERR_BLOCK_PENDING = -9     #: FIFO holds fewer samples than the block
ERR_ATTACH = -100          #: host refused to attach the interrupt stub

GAIN_10V = 0               #: +-10 V
GAIN_5V = 1                #: +-5 V
GAIN_2V5 = 2               #: +-2.5 V
GAIN_1V25 = 3              #: +-1.25 V
GAIN_20MA = 4              #: +-20 mA, measured on the +-2.5 V range
GAIN_CODES = 5             #: gain codes 0-4
#: Calibrated counts per volt (gain codes 0-3) or per mA (4), by gain code;
#: the library divides by them in single precision.
COUNTS_PER_UNIT = (3276.8, 6553.6, 13107.2, 26214.4, 1638.4)
GAIN_WINDOW_LOW = 25001    #: loaded gain words outside LOW..HIGH become the nominal gain
GAIN_WINDOW_HIGH = 39999

SLOTS = 8                  #: controller slots 0-7
CHANNELS_SINGLE_ENDED = 16  #: inputs of a voltage module wired single-ended
CHANNELS_DIFFERENTIAL = 8  #: inputs of a voltage module wired differential
CURRENT_CHANNELS = 8       #: inputs of a current module
MAX_SCAN_ENTRIES = 112     #: the longest scan list
PACER_CLOCK_HZ = 125000    #: the module paces at PACER_CLOCK_HZ / d for a divisor d of 1-65535
TOP_RATE_HZ = 250000       #: divisor 0
BUSY_POLLS = 65535         #: status reads a module command waits through at most
SAMPLE_POLLS = 3001        #: empty status polls a sample word waits through at most

INPUT_VOLTAGE = 0          #: input type of a voltage module
INPUT_CURRENT = 1          #: input type of a current module

SCAN_MODE_1 = 1            #: scan modes of orv_k5216A_ConfigBurstScan
SCAN_MODE_2 = 2

START_NOW = 0              #: run command at once
START_TIMER = 1            #: armed on the backplane timer
START_TRIGGER = 2          #: the module's own start condition

BLOCK_CODES = 8            #: block-size codes of orv_k5216A_ReadFIFO_InISR
BLOCK_SIZES = (8, 16, 32, 64, 128, 256, 512, 2048)   #: samples per block, by block-size code
LIB_VERSION = 0x2006
LIB_DATE_SIZE = 12         #: buffer for orv_k5216A_GetLibDate

#: The scan callback: ``void callback(int32_t slot)``, cdecl.
ScanCallback = ctypes.CFUNCTYPE(None, c_int32)

_P = POINTER

#: (name, result type, argument types) of every exported operation, in the
#: order of the header. ``None`` as result type is ``void``.
PROTOTYPES = (
    # identification and set-up
    ("orv_k5216A_Init", c_int32, (c_int32,)),
    ("orv_k5216A_GetFirmwareVer_L1", c_int32, (c_int32,)),
    ("orv_k5216A_GetFirmwareVer_L2", c_int16, (c_int32,)),
    ("orv_k5216A_GetSingleEndJumper", c_int16, (c_int32,)),
    ("orv_k5216A_GetLibVersion", c_uint32, ()),
    ("orv_k5216A_GetLibDate", None, (c_char_p,)),
    ("orv_k5216A_ClearFIFO", None, (c_int32,)),
    # polled input
    ("orv_k5216A_Set_ChannelGain", c_int32, (c_int32, c_int16, c_int16)),
    ("orv_k5216A_ReadADRaw", c_int16, (c_int32, c_int16, c_int16, _P(c_uint16))),
    ("orv_k5216A_ReadAIHex", c_int16, (c_int32, c_int16, c_int16, _P(c_int16))),
    ("orv_k5216A_ReadAI", c_int16, (c_int32, c_int16, c_int16, _P(c_float))),
    ("orv_k5216A_CalibrateDataHex", None, (c_int32, c_int16, c_int16, _P(c_int16))),
    ("orv_k5216A_CalibrateData", None, (c_int32, c_int16, c_int16, _P(c_float))),
    ("orv_k5216A_Calibrate_CH_mA_Hex", None, (c_int32, c_int32, c_int16, _P(c_int16))),
    ("orv_k5216A_Calibrate_CH_mA", None, (c_int32, c_int32, c_int16, _P(c_float))),
    # calibration coefficients
    ("orv_k5216A_ReadGainOffset", None, (c_int32, c_int16, _P(c_uint16), _P(c_int16))),
    ("orv_k5216A_SetGainOffset_Info", c_int16, (c_int32, c_int16, c_uint16, c_int16)),
    ("orv_k5216A_Read_mA_GainOffset", None, (c_int32, c_int16, _P(c_uint16), _P(c_int16))),
    ("orv_k5216A_Set_mA_GainOffset_Info", c_int32, (c_int32, c_int16, c_uint16, c_int16)),
    # BurstScan
    ("orv_k5216A_ConfigBurstScan", None,
     (c_int32, _P(c_int16), _P(c_int16), c_int16, c_float, c_int16, c_uint8, c_uint8, _P(c_float))),
    ("orv_k5216A_StartBurstScan", c_int32, (c_int32,)),
    ("orv_k5216A_StopBurstScan", c_int32, (c_int32,)),
    ("orv_k5216A_ReadFIFO", c_int32, (c_int32, c_void_p, c_int16, _P(c_int16))),
    ("orv_k5216A_ReadFIFO_BlockMode", c_int32, (c_int32, c_void_p, c_int32, _P(c_int32))),
    ("orv_k5216A_ReadFIFO_InISR", c_int32, (c_int32, c_void_p, c_int16, _P(c_int16))),
    ("orv_k5216A_UnLockFIFO", None, (c_int32,)),
    ("orv_k5216A_InstallBurstScanISR", c_int32, (c_int32, ScanCallback, c_int32)),
    ("orv_k5216A_UnInstallBurstScanISR", c_int32, (c_int32,)),
    ("orv_k5216A_ClearInt", None, (c_int32,)),
    # EEPROM words
    ("orv_k5216A_EEP_ReadWord", c_int32, (c_int32, c_int32, c_int32)),
    ("orv_k5216A_EEP_WriteWord", c_int32, (c_int32, c_int32, c_int32, c_int32)),
    # default settings
    ("orv_k5216A_SaveDefaultSetting", c_int32, (c_int32, c_int16, c_int32, c_int32, c_int32)),
    ("orv_k5216A_LoadDefaultSetting", c_int32, (c_int32, c_int16, _P(c_uint16), _P(c_int16), c_int32)),
    ("orv_k5216A_SaveDefault_mA_Setting", c_int32, (c_int32, c_int16, c_int32, c_int32, c_int32)),
    ("orv_k5216A_LoadDefault_mA_Setting", c_int32, (c_int32, c_int32, _P(c_uint16), _P(c_int16), c_int32)),
    ("orv_k5216A_RecoverDefaultSetting", c_int32, (c_int32, c_int32)),
    # date stamps, save mark and dump
    ("orv_k5216A_SaveUserDate", c_int32, (c_int32, c_int32, c_int32, c_int32)),
    ("orv_k5216A_LoadUserDate", None, (c_int32, _P(c_uint16), _P(c_uint16), _P(c_uint16))),
    ("orv_k5216A_SaveDefaultDate", c_int32, (c_int32, c_int32, c_int32, c_int32)),
    ("orv_k5216A_LoadDefaultDate", None, (c_int32, _P(c_uint16), _P(c_uint16), _P(c_uint16))),
    ("orv_k5216A_SaveMark", c_int32, (c_int32,)),
    ("orv_k5216A_HasSaveMark", c_int32, (c_int32,)),
    ("orv_k5216A_DumpEEP", c_int32, (c_int32,)),
)


class LibraryNotFoundError(OSError):
    """The driver library could not be loaded; ``tried`` lists every place
    looked at, with what went wrong there."""

    def __init__(self, tried, what=None, hint=None):
        self.tried = list(tried)
        lines = "\n".join(f"  {place}: {why}" for place, why in self.tried)
        super().__init__(
            f"{what or 'the k5216A driver library (' + _file_name() + ')'} was not found. Places tried:\n{lines}\n"
            + (hint or "Build it (cmake --preset default && cmake --build --preset default), or set "
                       "K5216A_LIBRARY to the library file."))


def _windows():
    return sys.platform == "win32"


def _file_name():
    return "orv_k5216A.dll" if _windows() else "liborv_k5216A.so"


def _host_file_name():
    return "ORVSDK.dll" if _windows() else "libORVSDK.so"


def _package_folder():
    return os.path.dirname(os.path.realpath(__file__))


def _build_tree_folder():
    """``build/<preset>/bin`` of the project, when this package sits in its
    ``python/`` folder; else None."""
    root = os.path.dirname(os.path.dirname(_package_folder()))
    if not os.path.isfile(os.path.join(root, "include", "orv_k5216A.h")):
        return None
    return os.path.join(root, "build", "mingw" if _windows() else "default", "bin")


# A place is (description, where, is_file): a file's path, or a bare name
# for the system's search. Paths stay text here (pathlib would cost a polled
# reading's start more than the reading's own work); candidates() and
# library_path() give them as pathlib paths.
def _places():
    """Yields the places the library is looked for, in order. The system's
    search (which runs ldconfig and the compiler) is asked only when the
    places before it are used up."""
    named = os.environ.get("K5216A_LIBRARY")
    if named:
        yield "K5216A_LIBRARY", named, True
        return   # a library named by the user is the only one taken
    yield "beside the package", os.path.join(_package_folder(), _file_name()), True
    build = _build_tree_folder()
    if build is not None:
        yield "build tree", os.path.join(build, _file_name()), True
    import ctypes.util   # (it brings subprocess and shutil: only when it is asked)
    yield "system search path", ctypes.util.find_library("orv_k5216A") or _file_name(), False


def _as_given(where, is_file):
    """A place as callers see it: a file's path as a pathlib path, a bare
    name as it is."""
    if not is_file:
        return where
    from pathlib import Path
    return Path(where)


def candidates():
    """The places the library is looked for, in order, as (description, path
    or bare name) pairs."""
    return [(description, _as_given(where, is_file)) for description, where, is_file in _places()]


def _load(path, is_file):
    """Loads the library at ``path`` (a file's path when ``is_file``, else a
    bare name for the system's search). A stand-in host library beside it is
    loaded first, so the driver binds to the host of its own folder."""
    if is_file:
        if not os.path.isfile(path):
            raise OSError("no such file")
        # Windows looks for ORVSDK.dll in the folder of a DLL loaded by its
        # full path; elsewhere the host library of the same folder is loaded
        # first, which the driver's dependency then binds to.
        host = os.path.join(os.path.dirname(path), _host_file_name())
        if not _windows() and os.path.isfile(host):
            ctypes.CDLL(host, mode=ctypes.RTLD_GLOBAL)
    return ctypes.CDLL(path)


def checked_slot(slot):
    """``slot`` when it is a slot number, 0 to 7; ValueError otherwise."""
    if not (isinstance(slot, int) and not isinstance(slot, bool) and 0 <= slot < SLOTS):
        raise ValueError(f"slot {slot!r}: 0 to {SLOTS - 1}")
    return slot


def declare(lib, prototypes):
    """Gives every function of ``prototypes`` its result and argument types."""
    for name, restype, argtypes in prototypes:
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes
    return lib


def load_first(places, load):
    """The first of ``places`` (description, where, is_file) that ``load``
    takes (given where and is_file), as (library, where, is_file); None and
    the (place, why) of every failure when none."""
    tried = []
    for description, where, is_file in places:
        try:
            return (load(where, is_file), where, is_file), tried
        except (OSError, AttributeError) as e:
            tried.append((f"{description} ({where})", str(e) or type(e).__name__))
    return None, tried


_lock = threading.Lock()
_lib = None
_lib_place = None   # (where, is_file)


def library():
    """The loaded library (a ``ctypes.CDLL``) with every operation declared;
    loaded on the first call. Raises :class:`LibraryNotFoundError` naming the
    places tried."""
    global _lib, _lib_place
    with _lock:
        if _lib is None:
            found, tried = load_first(_places(), lambda where, is_file: declare(_load(where, is_file), PROTOTYPES))
            if found is None:
                raise LibraryNotFoundError(tried)
            _lib, _lib_place = found[0], found[1:]
        return _lib


def library_path():
    """Where the loaded library came from (loads it if need be)."""
    library()
    return _as_given(*_lib_place)
