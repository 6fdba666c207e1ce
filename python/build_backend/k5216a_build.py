"""The package's own build backend (PEP 517): it needs nothing beyond
Python's standard library, so ``pip install ./python`` works offline, with
or without build isolation.

The wheel holds the package ``k5216a`` and, when they are built, the driver
library and the stand-in host library beside it (from $K5216A_LIBRARY_DIR,
else from the project's build tree), which makes it a wheel for this
platform; without them it is a pure-Python wheel that looks for the library
at run time."""

import base64
import hashlib
import io
import os
import sys
import sysconfig
import tarfile
import zipfile
from pathlib import Path

NAME = "k5216a"
VERSION = "2.0.6"
HERE = Path(__file__).resolve().parent.parent      # python/
METADATA = f"""Metadata-Version: 2.1
Name: {NAME}
Version: {VERSION}
Summary: The k5216A analog-input module from Python: readings, BurstScans as numpy arrays, the calibration store
Requires-Python: >=3.9
Requires-Dist: numpy
Provides-Extra: plot
Requires-Dist: matplotlib; extra == "plot"
Description-Content-Type: text/markdown

""" + (HERE / "README.md").read_text(encoding="utf-8")

if sys.platform == "win32":
    LIBRARIES = ("orv_k5216A.dll", "ORVSDK.dll", "orv_k5216A_acq.dll")
    BUILD_TREE = HERE.parent / "build" / "mingw" / "bin"
else:
    LIBRARIES = ("liborv_k5216A.so", "libORVSDK.so", "liborv_k5216A_acq.so")
    BUILD_TREE = HERE.parent / "build" / "default" / "bin"


def _libraries():
    folder = Path(os.environ.get("K5216A_LIBRARY_DIR") or BUILD_TREE)
    if not (folder / LIBRARIES[0]).is_file():
        print(f"k5216a: no {LIBRARIES[0]} in {folder}; the package will look for it at run time")
        return []
    return [folder / n for n in LIBRARIES if (folder / n).is_file()]


def _package_files():
    return sorted(p for p in (HERE / NAME).glob("*.py"))


def _record_line(arcname, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{arcname},sha256={digest},{len(data)}"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    libraries = _libraries()
    tag = "py3-none-" + (sysconfig.get_platform().replace("-", "_").replace(".", "_") if libraries else "any")
    dist_info = f"{NAME}-{VERSION}.dist-info"
    files = [(f"{NAME}/{p.name}", p.read_bytes()) for p in _package_files()]
    files += [(f"{NAME}/{p.name}", p.read_bytes()) for p in libraries]
    files += [
        (f"{dist_info}/METADATA", METADATA.encode()),
        (f"{dist_info}/WHEEL", f"Wheel-Version: 1.0\nGenerator: k5216a_build\nRoot-Is-Purelib: "
                               f"{'false' if libraries else 'true'}\nTag: {tag}\n".encode()),
        (f"{dist_info}/top_level.txt", f"{NAME}\n".encode()),
    ]
    wheel_name = f"{NAME}-{VERSION}-{tag}.whl"
    with zipfile.ZipFile(Path(wheel_directory) / wheel_name, "w", zipfile.ZIP_DEFLATED) as whl:
        record = []
        for arcname, data in files:
            info = zipfile.ZipInfo(arcname, date_time=(2016, 9, 8, 0, 0, 0))
            info.external_attr = 0o755 << 16 if arcname.endswith((".so", ".dll")) else 0o644 << 16
            whl.writestr(info, data, zipfile.ZIP_DEFLATED)
            record.append(_record_line(arcname, data))
        record.append(f"{dist_info}/RECORD,,")
        whl.writestr(f"{dist_info}/RECORD", "\n".join(record) + "\n")
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    base = f"{NAME}-{VERSION}"
    name = f"{base}.tar.gz"
    with tarfile.open(Path(sdist_directory) / name, "w:gz") as tar:
        for path in [HERE / "pyproject.toml", HERE / "README.md", Path(__file__), *_package_files()]:
            tar.add(path, arcname=f"{base}/{path.relative_to(HERE).as_posix()}")
        pkg_info = tarfile.TarInfo(f"{base}/PKG-INFO")
        data = METADATA.encode()
        pkg_info.size = len(data)
        tar.addfile(pkg_info, io.BytesIO(data))
    return name
