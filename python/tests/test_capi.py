"""The low layer: every operation of orv_k5216A.h with its exact C types, and
how the library is found."""

import ctypes
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import HEADER, PACKAGE_ROOT
from k5216a import capi

# C types of the header as ctypes declares them.
C_TYPES = {
    "void": None, "int32_t": ctypes.c_int32, "int16_t": ctypes.c_int16, "uint32_t": ctypes.c_uint32,
    "uint16_t": ctypes.c_uint16, "uint8_t": ctypes.c_uint8, "float": ctypes.c_float,
    "char *": ctypes.c_char_p, "void *": ctypes.c_void_p, "const int16_t *": ctypes.POINTER(ctypes.c_int16),
    "int16_t *": ctypes.POINTER(ctypes.c_int16), "uint16_t *": ctypes.POINTER(ctypes.c_uint16),
    "int32_t *": ctypes.POINTER(ctypes.c_int32), "float *": ctypes.POINTER(ctypes.c_float),
    "orv_k5216A_ScanCallback": capi.ScanCallback,
}


def header_prototypes():
    text = re.sub(r"/\*.*?\*/", "", HEADER.read_text(), flags=re.S)
    found = []
    for m in re.finditer(r"ORV_K5216A_API\s+(\w+)\s+ORV_K5216A_CALL\s+(\w+)\s*\(([^)]*)\)\s*;", text):
        restype, name, args = m.groups()
        params = [] if args.strip() == "void" else [a.strip() for a in args.split(",")]
        # "const int16_t *channels" -> "const int16_t *"
        types = [re.sub(r"\s*\w+$", "", p) for p in params]
        found.append((name, C_TYPES[restype], tuple(C_TYPES[t] for t in types)))
    return found


@pytest.mark.skipif(not HEADER.is_file(), reason="the header is not beside the package")
def test_prototypes_are_the_headers():
    declared = header_prototypes()
    assert len(declared) == 43
    assert [(n, r, tuple(a)) for n, r, a in capi.PROTOTYPES] == declared


# The header's own machinery (and its function-like macros), not constants.
NOT_CONSTANTS = {"ORV_K5216A_H", "ORV_K5216A_CALL", "ORV_K5216A_API"}


def header_constants():
    """Every #define of the header with a number or a table of numbers."""
    text = re.sub(r"/\*.*?\*/", "", HEADER.read_text(), flags=re.S)
    found = {}
    for name, value in re.findall(r"^\s*#\s*define\s+(ORV_K5216A_\w+)\b(?!\()[ \t]*(.*)$", text, flags=re.M):
        if name in NOT_CONSTANTS:
            continue
        numbers = [float(v.rstrip("f")) if "." in v else int(v, 0)
                   for v in re.findall(r"-?(?:0x[0-9A-Fa-f]+|\d+(?:\.\d+)?f?)", value)]
        found[name] = tuple(numbers) if value.strip().startswith("{") else numbers[0]
    return found


@pytest.mark.skipif(not HEADER.is_file(), reason="the header is not beside the package")
def test_every_constant_of_the_header_is_in_capi():
    constants = header_constants()
    assert len(constants) >= 38 and "ORV_K5216A_COUNTS_PER_UNIT" in constants
    for name, value in constants.items():
        short = name[len("ORV_K5216A_"):]
        assert short in capi.__all__, short
        assert getattr(capi, short) == value, name


def test_every_operation_is_declared_on_the_loaded_library(lib):
    for name, restype, argtypes in capi.PROTOTYPES:
        fn = getattr(lib, name)
        assert fn.restype is restype and tuple(fn.argtypes) == argtypes, name


def test_values_outside_a_c_type_are_refused_by_ctypes(lib):
    out = ctypes.c_float()
    with pytest.raises(ctypes.ArgumentError):
        lib.orv_k5216A_ReadAI(0, 0, 0, ctypes.byref(ctypes.c_int16()))   # not a float *
    with pytest.raises(ctypes.ArgumentError):
        lib.orv_k5216A_ReadAI(0, "0", 0, ctypes.byref(out))


def test_library_identity(lib):
    assert lib.orv_k5216A_GetLibVersion() == capi.LIB_VERSION
    buf = ctypes.create_string_buffer(capi.LIB_DATE_SIZE)
    lib.orv_k5216A_GetLibDate(buf)
    assert buf.raw == b"Sep  8 2016\0"


def test_argument_refusal_comes_back_as_the_code(lib):
    # A slot outside 0-7 is refused without a module access.
    assert lib.orv_k5216A_Init(8) == capi.ERR_ARGUMENT
    assert lib.orv_k5216A_StartBurstScan(-1) == capi.ERR_ARGUMENT


def run_python(code, **env):
    full = dict(os.environ, **env)
    return subprocess.run([sys.executable, "-c", code], cwd=PACKAGE_ROOT, env=full,
                          capture_output=True, text=True, timeout=60)


@pytest.mark.skipif(not HEADER.is_file(), reason="used in place from the source tree only")
def test_found_in_the_build_tree_without_a_variable():
    env = {k: v for k, v in os.environ.items() if k != "K5216A_LIBRARY"}
    r = subprocess.run([sys.executable, "-c", "from k5216a import capi; print(capi.library_path())"],
                       cwd=PACKAGE_ROOT, env=env, capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert Path(r.stdout.strip()).parent == PACKAGE_ROOT.parent / "build" / "default" / "bin"


def test_k5216a_library_names_the_file(tmp_path):
    r = run_python("from k5216a import capi; print(capi.library_path())",
                   K5216A_LIBRARY=str(capi.library_path()))
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == str(capi.library_path())


def test_a_missing_library_names_the_places_tried(tmp_path):
    missing = tmp_path / "nowhere" / "liborv_k5216A.so"
    r = run_python("import k5216a\nk5216a.Module(0)", K5216A_LIBRARY=str(missing))
    assert r.returncode != 0
    assert "LibraryNotFoundError" in r.stderr
    assert "K5216A_LIBRARY" in r.stderr and str(missing) in r.stderr and "no such file" in r.stderr


def test_the_places_in_order(monkeypatch):
    monkeypatch.delenv("K5216A_LIBRARY", raising=False)
    where = [w for w, _ in capi.candidates()]
    assert where[0] == "beside the package" and where[-1] == "system search path"
    if HEADER.is_file():
        assert where[1] == "build tree"
    monkeypatch.setenv("K5216A_LIBRARY", "/x/liborv_k5216A.so")
    assert capi.candidates() == [("K5216A_LIBRARY", Path("/x/liborv_k5216A.so"))]


def test_not_found_error_text():
    e = capi.LibraryNotFoundError([("beside the package (/a/liborv_k5216A.so)", "no such file"),
                                   ("system search path (liborv_k5216A.so)", "cannot open shared object file")])
    text = str(e)
    assert "beside the package (/a/liborv_k5216A.so): no such file" in text and "system search path" in text
    assert "K5216A_LIBRARY" in text and len(e.tried) == 2
