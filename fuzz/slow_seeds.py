#!/usr/bin/env python3
"""Writes the seeds of the slow target (fuzz_ops_slow) into fuzz/corpus_slow.

Each seed is a short program that meets one slow fault path from its first
execution: every slow fault (a stuck busy bit, an unanswered info query, no
conversions, no EEPROM, a long write cycle) on the module in slot 0, from
the start or part-way through the Init that every input runs first, followed
by the operations that take that path (a second Init, the info query, EEPROM
reads and writes, the default-set and date stores, a scan and its readers).
Without them the target starts from inputs of a few bytes and takes many
minutes of executions of seconds each to find these paths.

The bytes are what the harness's FuzzedDataProvider takes: numbers from the
end of the input backwards, in the order fuzz_ops.cpp asks for them. A seed
stays a valid input whatever the harness becomes; only the path it takes may
change. Run again after the harness changes what it asks for:
    python3 fuzz/slow_seeds.py [FOLDER]      (default fuzz/corpus_slow)
"""

import hashlib
import sys
from pathlib import Path

CORPUS = Path(__file__).resolve().parent / "corpus_slow"

# Faults of the module model, in the order of orvsim::Fault.
BUSY_STUCK, NO_INFO_ANSWER, NO_CONVERSION, NO_EEPROM, LONG_WRITE_CYCLE = range(5)
FAULT_KINDS = 5
FAULT_ODDS = 2      # kFaultOdds of the slow target

# The operations (kOperations) and bench events (kEvents) by step number.
OPS = {name: i for i, name in enumerate([
    "Init", "GetFirmwareVer_L1", "GetFirmwareVer_L2", "GetSingleEndJumper", "GetLibVersion", "GetLibDate",
    "ClearFIFO", "Set_ChannelGain", "ReadADRaw", "ReadAIHex", "ReadAI", "CalibrateDataHex", "CalibrateData",
    "Calibrate_CH_mA_Hex", "Calibrate_CH_mA", "ReadGainOffset", "SetGainOffset_Info", "Read_mA_GainOffset",
    "Set_mA_GainOffset_Info", "ConfigBurstScan", "StartBurstScan", "StopBurstScan", "ReadFIFO",
    "ReadFIFO_BlockMode", "ReadFIFO_InISR", "UnLockFIFO", "InstallBurstScanISR", "UnInstallBurstScanISR",
    "ClearInt", "EEP_ReadWord", "EEP_WriteWord", "SaveDefaultSetting", "LoadDefaultSetting",
    "SaveDefault_mA_Setting", "LoadDefault_mA_Setting", "RecoverDefaultSetting", "SaveUserDate",
    "LoadUserDate", "SaveDefaultDate", "LoadDefaultDate", "SaveMark", "HasSaveMark", "DumpEEP"])}
EVENTS = {name: len(OPS) + i for i, name in enumerate([
    "advance", "deliver", "deliver on the dispatch thread", "fire the timer", "fire the trigger", "overflow",
    "toggle a fault", "a fault part-way", "miss an acknowledge", "an interrupt-driven scan"])}
STEP_KINDS = len(OPS) + len(EVENTS)


class Input:
    """The numbers of one input in the order the harness consumes them."""

    def __init__(self):
        self.taken = []     # bytes in the order they are consumed

    def number(self, value, lo, hi, size):
        """ConsumeIntegralInRange<T>(lo, hi) of a type of `size` bytes
        returning `value`: the bytes the range needs, most significant first."""
        span = hi - lo
        assert lo <= value <= hi
        n = 0
        while n < size and span >> (8 * n) > 0:
            n += 1
        result = value - lo
        self.taken += [(result >> (8 * (n - 1 - i))) & 0xFF for i in range(n)]
        return self

    def byte(self, value):
        return self.number(value, 0, 255, 1)

    def in_range(self, value, lo, hi, size):
        """pick<T>(lo, hi) in range."""
        self.number(1, 0, 7, 1)
        return self.number(value, lo, hi, size)

    def bytes(self):
        return bytes(reversed(self.taken))


def module(inp, kind, faults=()):
    """A module in a module slot: kind bits (current, single-ended, erased,
    counting; serial above), the faults from the start, the identity kept."""
    inp.byte(kind)
    for f in range(FAULT_KINDS):
        inp.number(0 if f in faults else 1, 0, FAULT_ODDS - 1, 1)
    inp.byte(0xFF)          # identity 8 kept


def bench(inp, fault, part_way):
    """Slot 0 a counting voltage module, slots 1 and 2 empty, attach
    accepted; the slow start: `fault` at once, or `part_way` accesses into
    the first Init."""
    module(inp, 0x18)
    inp.byte(0x0F)
    inp.byte(0x0F)
    inp.number(0, 0, 7, 4)  # refuse_attach: slot 0, not refused
    inp.byte(0)
    inp.number(fault, 0, FAULT_KINDS - 1, 4)
    if part_way is None:
        inp.byte(1)
    else:
        inp.byte(0)
        inp.number(part_way, 1, 4000, 8)


def op(inp, name):
    inp.number(OPS[name], 0, STEP_KINDS - 1, 4)
    inp.byte(0)             # slot 0


def event(inp, name):
    inp.number(EVENTS[name], 0, STEP_KINDS - 1, 4)
    inp.number(0, 0, 2, 4)  # slot 0


def eeprom_write(inp, block, address, value):
    op(inp, "EEP_WriteWord")
    inp.in_range(block, 0, 8, 4)
    inp.in_range(address, 0, 256, 4)
    inp.number(value, -2**31, 2**31 - 1, 4)


def eeprom_read(inp, block, address):
    op(inp, "EEP_ReadWord")
    inp.in_range(block, 0, 8, 4)
    inp.in_range(address, 0, 256, 4)


def save_default(inp, gain_code, gain, offset, index):
    op(inp, "SaveDefaultSetting")
    inp.in_range(gain_code, 0, 7, 2)
    inp.number(gain, -2**31, 2**31 - 1, 4)
    inp.number(offset, -2**31, 2**31 - 1, 4)
    inp.in_range(index, 0, 6, 4)


def recover(inp, index):
    op(inp, "RecoverDefaultSetting")
    inp.in_range(index, 0, 6, 4)


def save_user_date(inp):
    op(inp, "SaveUserDate")
    for v in (2026, 12, 25):
        inp.number(v, -2**31, 2**31 - 1, 4)


def config_scan(inp, channels, rate_fraction):
    """A scan list of `channels` at gain 0, a rate of 1 + 299999 *
    rate_fraction Hz, scan mode 1, started at once."""
    op(inp, "ConfigBurstScan")
    inp.number(2, 0, 7, 1)                     # a short list
    inp.number(len(channels), 0, 16, 2)
    for ch in channels:
        inp.number(0, 0, 31, 1).number(ch, 0, 15, 2)
        inp.number(0, 0, 31, 1).number(0, 0, 4, 2)
    inp.number(8, 0, 11, 1)                    # a rate in 1 to 300000 Hz
    inp.number(int(rate_fraction * 0xFFFFFFFF), 0, 2**32 - 1, 4)
    inp.in_range(1, 0, 3, 2)                   # scan mode 1
    inp.in_range(0, 0, 3, 1)                   # start at once
    inp.byte(0)


def read_block(inp, wanted):
    op(inp, "ReadFIFO_BlockMode")
    inp.in_range(wanted, 1, 3000, 4)


def read_raw(inp, channel):
    op(inp, "ReadADRaw")
    inp.in_range(channel, 0, 15, 2)
    inp.in_range(0, 0, 4, 2)


def toggle(inp, fault):
    event(inp, "toggle a fault")
    inp.number(fault, 0, FAULT_KINDS - 1, 4)


def fault_later(inp, fault, after):
    event(inp, "a fault part-way")
    inp.number(fault, 0, FAULT_KINDS - 1, 4)
    inp.number(after, 1, 4000, 8)


# What each seed does after its slow start, by name.
def eeprom_traffic(inp):
    eeprom_write(inp, 7, 16, 0x1234)
    eeprom_read(inp, 7, 16)
    op(inp, "SaveMark")
    op(inp, "HasSaveMark")


def defaults_and_dates(inp):
    save_default(inp, 1, 32768, 0, 0)
    recover(inp, 0)
    save_user_date(inp)


def info_queries(inp):
    op(inp, "GetFirmwareVer_L2")
    op(inp, "GetSingleEndJumper")
    op(inp, "Init")


def scan_and_reads(inp):
    config_scan(inp, [0, 1], 0.03)
    op(inp, "StartBurstScan")
    read_block(inp, 64)
    read_raw(inp, 0)
    op(inp, "StopBurstScan")


def recovery(inp, fault):
    toggle(inp, fault)            # the fault goes away
    op(inp, "Init")
    eeprom_write(inp, 7, 20, 0x5678)
    op(inp, "DumpEEP")


def seeds():
    """(name, bytes) of every seed."""
    out = []
    programs = [("eeprom", eeprom_traffic), ("defaults", defaults_and_dates), ("info", info_queries),
                ("scan", scan_and_reads)]
    for fault in range(FAULT_KINDS):
        for part_way in (None, 3, 40, 700):
            for name, program in programs:
                inp = Input()
                bench(inp, fault, part_way)
                program(inp)
                out.append((f"fault {fault} at {part_way} {name}", inp.bytes()))
        inp = Input()
        bench(inp, fault, None)
        recovery(inp, fault)
        out.append((f"fault {fault} cleared", inp.bytes()))
    # A fault that strikes part-way through a later operation.
    for fault in range(FAULT_KINDS):
        inp = Input()
        bench(inp, BUSY_STUCK, 1)
        toggle(inp, BUSY_STUCK)
        fault_later(inp, fault, 150)
        eeprom_write(inp, 7, 24, 0x0F0F)
        fault_later(inp, fault, 30)
        config_scan(inp, [0], 0.03)
        op(inp, "StartBurstScan")
        out.append((f"fault {fault} during later operations", inp.bytes()))
    return out


def main():
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else CORPUS
    folder.mkdir(exist_ok=True)
    for _, data in seeds():
        (folder / hashlib.sha1(data).hexdigest()).write_bytes(data)


if __name__ == "__main__":
    main()
