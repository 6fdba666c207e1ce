"""Result codes of the library raised as exceptions.

Every failure the library reports comes out as a :class:`K5216AError` (or one
of its subclasses, one per result code) that carries the code, its name in
``orv_k5216A.h``, its meaning and the operation that returned it::

    try:
        m = k5216a.Module(5)
    except k5216a.NotModuleError as e:
        print(e.code, e.name, e.meaning)
"""

from . import capi

__all__ = [
    "K5216AError", "NotModuleError", "ArgumentError", "EepromWriteError", "ScanRunningError", "NoDataError",
    "FifoOverflowError",
    "BlockPendingError", "AttachError", "ScanTimeoutError", "RESULTS", "describe", "check",
]

#: code -> (name in orv_k5216A.h, meaning), as the k5216a tool shows them.
RESULTS = {
    capi.OK: ("ORV_K5216A_OK", "success"),
    capi.ERR_NOT_MODULE: ("ORV_K5216A_ERR_NOT_MODULE",
                          "the slot does not hold a k5216A module (its identity register is not 8)"),
    capi.ERR_ARGUMENT: ("ORV_K5216A_ERR_ARGUMENT",
                        "a slot, channel, code or length lies outside its table; the call did nothing"),
    capi.ERR_EEPROM_WRITE: ("ORV_K5216A_ERR_EEPROM_WRITE",
                            "the EEPROM did not take a write (no acknowledge, or its write cycle outlasted the "
                            "polls); the word may be unwritten"),
    capi.ERR_SCAN_RUNNING: ("ORV_K5216A_ERR_SCAN_RUNNING",
                            "a scan runs on the slot: the polled read was refused, since its word could be a "
                            "scan sample"),
    capi.ERR_NO_DATA: ("ORV_K5216A_ERR_NO_DATA",
                       "no sample came within the library's polls, or the FIFO is empty"),
    capi.ERR_OVERFLOW: ("ORV_K5216A_ERR_OVERFLOW",
                        "the module's FIFO overflowed and the scan has been stopped; samples were lost"),
    capi.ERR_BLOCK_PENDING: ("ORV_K5216A_ERR_BLOCK_PENDING",
                             "the FIFO holds fewer samples than the requested block"),
    capi.ERR_ATTACH: ("ORV_K5216A_ERR_ATTACH",
                      "the host refused to attach the slot's interrupt handler"),
}


def describe(code):
    """``"ORV_K5216A_ERR_NO_DATA (-5): no sample came ..."`` for a result code."""
    if code not in RESULTS:
        return f"unknown result code {code}"
    name, meaning = RESULTS[code]
    return f"{name} ({code}): {meaning}"


class K5216AError(Exception):
    """A result code of the library other than success.

    Attributes: ``code`` (the number), ``name`` (its name in the header, or
    None for a code the header does not list), ``meaning`` and ``operation``
    (the C function that returned it)."""

    code = None

    def __init__(self, operation, code):
        self.operation = operation
        self.code = code
        self.name, self.meaning = RESULTS.get(code, (None, f"unknown result code {code}"))
        super().__init__(f"{operation}: {describe(code)}")


class NotModuleError(K5216AError):
    """-1: the slot does not hold a k5216A module."""


class ArgumentError(K5216AError):
    """-2: the library refused an argument outside its table."""


class EepromWriteError(K5216AError):
    """-3: the EEPROM did not take a write; the word may be unwritten."""


class ScanRunningError(K5216AError):
    """-4: a polled read was refused while a scan runs on the slot (stop
    the scan first)."""


class NoDataError(K5216AError):
    """-5: no sample within the library's polls, or an empty FIFO."""


class FifoOverflowError(K5216AError):
    """-6: the FIFO overflowed; the module stopped the scan and samples are
    lost. A scan that ends this way keeps what it read in ``partial`` (a
    :class:`k5216a.Scan`, or None)."""

    partial = None


class BlockPendingError(K5216AError):
    """-9: the FIFO holds fewer samples than the block asked for."""


class AttachError(K5216AError):
    """-100: the host refused to attach the slot's interrupt handler."""


class ScanTimeoutError(TimeoutError):
    """The samples of a scan stopped coming before it was complete (no start
    signal, or a module that stopped converting). ``partial`` holds what
    arrived (a :class:`k5216a.Scan`)."""

    def __init__(self, message, partial=None):
        super().__init__(message)
        self.partial = partial


_BY_CODE = {
    capi.ERR_NOT_MODULE: NotModuleError,
    capi.ERR_ARGUMENT: ArgumentError,
    capi.ERR_EEPROM_WRITE: EepromWriteError,
    capi.ERR_SCAN_RUNNING: ScanRunningError,
    capi.ERR_NO_DATA: NoDataError,
    capi.ERR_OVERFLOW: FifoOverflowError,
    capi.ERR_BLOCK_PENDING: BlockPendingError,
    capi.ERR_ATTACH: AttachError,
}


def error(operation, code):
    """The exception for ``code`` returned by ``operation``."""
    return _BY_CODE.get(code, K5216AError)(operation, code)


def check(operation, code):
    """Returns ``code`` when it is not negative, else raises its exception."""
    if code < 0:
        raise error(operation, code)
    return code
