"""`pip install ./python` offline: the wheel carries the package and the built
libraries, and the installed package loads the library beside it."""

import os
import subprocess
import sys
import zipfile

import pytest

from conftest import PACKAGE_ROOT

sys.path.insert(0, str(PACKAGE_ROOT / "build_backend"))
import k5216a_build  # noqa: E402

BUILT = (PACKAGE_ROOT.parent / "build" / "default" / "bin" / "liborv_k5216A.so").is_file()


def test_the_wheel_holds_the_package_and_the_built_libraries(tmp_path, monkeypatch):
    monkeypatch.delenv("K5216A_LIBRARY_DIR", raising=False)
    name = k5216a_build.build_wheel(str(tmp_path))
    with zipfile.ZipFile(tmp_path / name) as whl:
        names = set(whl.namelist())
        record = whl.read("k5216a-2.0.6.dist-info/RECORD").decode()
    assert {"k5216a/__init__.py", "k5216a/capi.py", "k5216a/scan.py", "k5216a-2.0.6.dist-info/METADATA"} <= names
    for n in names - {"k5216a-2.0.6.dist-info/RECORD"}:
        assert f"{n},sha256=" in record
    if BUILT:
        assert {"k5216a/liborv_k5216A.so", "k5216a/libORVSDK.so"} <= names and not name.endswith("-any.whl")


def test_without_built_libraries_the_wheel_is_pure_python(tmp_path, monkeypatch):
    monkeypatch.setenv("K5216A_LIBRARY_DIR", str(tmp_path / "empty"))
    name = k5216a_build.build_wheel(str(tmp_path))
    assert name == "k5216a-2.0.6-py3-none-any.whl"
    with zipfile.ZipFile(tmp_path / name) as whl:
        assert not [n for n in whl.namelist() if n.endswith(".so")]


@pytest.mark.skipif(not BUILT, reason="the library is not built")
def test_pip_installs_offline_and_the_package_finds_its_library(tmp_path):
    target = tmp_path / "site"
    r = subprocess.run([sys.executable, "-m", "pip", "install", "--no-index", "--no-deps", "--quiet",
                        "--target", str(target), str(PACKAGE_ROOT)],
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    env = {k: v for k, v in os.environ.items() if k not in ("K5216A_LIBRARY", "PYTHONPATH")}
    env["PYTHONPATH"] = str(target)
    r = subprocess.run([sys.executable, "-c", "from k5216a import capi; print(capi.library_path())"],
                       cwd=tmp_path, env=env, capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == str(target / "k5216a" / "liborv_k5216A.so")
