"""The API reference: every public name of the toolkit and of its
subpackages is described in the built site."""

import importlib
import importlib.util
import inspect
import re
import zlib
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[3]
PUBLIC = ("mzkit", "mzkit.native", "mzkit.batch", "mzkit.calibrate", "mzkit.grid", "mzkit.weather")
TOOLS = ("sphinx", "numpydoc", "myst_parser")


def read_inventory(path):
    """The Python objects named in a Sphinx objects.inv (a four-line header,
    then zlib-compressed lines 'name domain:role priority uri dispname')."""
    lines = path.read_bytes().split(b"\n", 4)
    assert lines[0].startswith(b"# Sphinx inventory version 2"), path
    names = set()
    for line in zlib.decompress(lines[4]).decode().splitlines():
        name, role = line.split(" ", 2)[:2]
        if role.startswith("py:"):
            names.add(name)
    return names


@pytest.fixture(scope="module")
def documented(tmp_path_factory):
    """The names in the reference: built here, warnings as errors, when the
    documentation tools are installed, else read from build/docs."""
    if all(importlib.util.find_spec(tool) for tool in TOOLS):
        from sphinx.cmd.build import build_main

        out = tmp_path_factory.mktemp("docs")
        status = build_main(["-W", "--keep-going", "-q", "-b", "html", "-d", str(out / "doctrees"),
                             str(ROOT / "docs"), str(out / "html")])
        assert status == 0, "the documentation build failed (warnings are errors)"
        return read_inventory(out / "html" / "objects.inv")
    built = ROOT / "build" / "docs" / "objects.inv"
    if not built.exists():
        pytest.skip("Sphinx, numpydoc and myst-parser are not installed (pip install -r docs/requirements.txt) "
                    "and build/docs has no built reference (scripts/docs.sh)")
    return read_inventory(built)


@pytest.mark.parametrize("module", PUBLIC)
def test_every_public_name_is_in_the_reference(module, documented):
    names = importlib.import_module(module).__all__
    missing = [name for name in names if f"{module}.{name}" not in documented]
    assert not missing, f"{module}: not in the reference: {missing}"


@pytest.mark.parametrize("module", PUBLIC)
def test_public_functions_have_numpydoc_sections(module):
    """Each public function's docstring has the sections the reference
    renders: Parameters (when it takes any) and Returns (unless it returns
    None)."""
    mod = importlib.import_module(module)
    lacking = []
    for name in mod.__all__:
        obj = getattr(mod, name)
        if not inspect.isfunction(obj):
            continue
        doc = inspect.getdoc(obj) or ""
        returns = obj.__annotations__.get("return") not in (None, "None")
        wanted = (["Returns"] if returns else []) + (["Parameters"] if inspect.signature(obj).parameters else [])
        lacking += [f"{name}: {section}" for section in wanted if f"{section}\n---" not in doc]
    assert not lacking, f"{module}: {lacking}"


@pytest.mark.parametrize("module", PUBLIC)
def test_public_classes_document_their_values(module):
    """Each public class that holds values says what they are: a Parameters
    or Attributes section, or, for the input records, their table of fields
    with units and columns."""
    mod = importlib.import_module(module)
    lacking = []
    for name in mod.__all__:
        obj = getattr(mod, name)
        if not inspect.isclass(obj) or not ("__init__" in vars(obj) or hasattr(obj, "__dataclass_fields__")):
            continue
        doc = inspect.getdoc(obj) or ""
        sections = any(f"{section}\n---" in doc for section in ("Parameters", "Attributes"))
        if not sections and not re.search(r"^=+ .*\nfield\s", doc, re.M):
            lacking.append(name)
    assert not lacking, f"{module}: classes without a Parameters or Attributes section: {lacking}"
