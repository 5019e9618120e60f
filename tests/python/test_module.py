"""The module namespace, its doc strings, the error class and the import check."""

import subprocess
import sys
import textwrap

import pytest

import mz

MODULE_DOC = (
    "This module 'mz' is auto-generated with f2py (version:1.21.4).\n"
    "Functions:\n"
    "  upcase = upcase(inchar)\n"
    "  ignore(lun,linexp,isect,chartest)\n"
    "  find(lunum,name,lnum,found)\n"
    "  mz_phenol(fileid,dynamic,dayl,dlayr,leafno,ll,nlayr,snow,srad,sump,sw,tmax,tmin,twilen,xn,"
    "yrdoy,yrsim,cumdtt,dtt,ears,gpp,isdate,istage,mdate,stgdoy,sumdtt,xnti,tlno,xstage,yremrg,rue,"
    "kcan,kep,p3,tsen,cday,seedfrac,vegfrac)\n."
)


def test_namespace_attributes():
    assert mz.__name__ == "mz"
    assert mz.__version__ == "1.21.4"
    assert getattr(mz, "__f2py_numpy_version__") == "1.21.4"
    assert mz.__doc__ == MODULE_DOC
    public = {k for k in vars(mz) if not k.startswith("__")}
    assert public == {"_mz_error", "upcase", "ignore", "find", "mz_phenol"}


def test_error_class_is_reachable_only_as_private_name():
    err = mz._mz_error
    assert err.__name__ == "error" and err.__module__ == "mz"
    assert err.__bases__ == (Exception,)
    with pytest.raises(AttributeError):
        mz.error


def test_reimport_returns_the_same_module():
    import importlib

    assert importlib.import_module("mz") is mz


def run_python(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True)


def test_import_without_numpy_fails_with_import_error_and_prints_cause():
    result = run_python(
        """
        import sys
        sys.modules["numpy"] = None
        try:
            import mz
        except ImportError as e:
            print("ImportError:", e)
        """
    )
    assert result.stdout.strip() == "ImportError: numpy.core.multiarray failed to import"
    # The failing import is printed on stderr.
    assert "ModuleNotFoundError" in result.stderr and "numpy" in result.stderr


def test_import_with_unusable_numpy_api_reports_the_check():
    # A NumPy whose C-API table is not a capsule.
    result = run_python(
        """
        import sys, types
        for name in ("numpy", "numpy._core", "numpy.core"):
            package = types.ModuleType(name)
            package.__path__ = []
            sys.modules[name] = package
        for name in ("numpy._core._multiarray_umath", "numpy.core._multiarray_umath"):
            fake = types.ModuleType(name)
            fake._ARRAY_API = 42
            sys.modules[name] = fake
        try:
            import mz
        except ImportError as e:
            print("ImportError:", e)
        """
    )
    assert result.stdout.strip() == "ImportError: numpy.core.multiarray failed to import"
    assert "RuntimeError: _ARRAY_API is not PyCapsule object" in result.stderr
