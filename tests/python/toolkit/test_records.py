import dataclasses
import inspect
import math

import numpy as np
import pytest

import mzkit
from mzkit import Cultivar, Ecotype, InputValueError, Planting, SeedLimits

from kit_helpers import replace
from kit_helpers import inputs, rundir, weather_csv  # noqa: F401  (fixtures)


def f32(x):
    return float(np.float32(x))


def test_written_files_load_back_as_the_values_given(tmp_path, inputs):
    # Awkward values: two and three decimals in one-decimal fields, a value
    # that only fits without its leading zero, a large integer field.
    inputs.planting = replace(inputs.planting, pltpop=12.25, sdepth=0.75, yremrg=2024130)
    inputs.cultivar = replace(inputs.cultivar, p2=0.125, g3=12.345, phint=38.9)
    inputs.ecotype = replace(inputs.ecotype, kcan=0.875, rue=12.35, tsen=2.5, cday=12345, tbase=-2.5)
    inputs.seed = replace(inputs.seed, swcg=0.005, dget=999.125)
    inputs.write(tmp_path, fileid=7)
    loaded = mzkit.check_run(tmp_path, fileid=7)
    assert loaded.run_input.name == "TALVO 7.INP"
    expected = {
        "yremrg": 2024130, "pltpop": f32(12.25), "sdepth": f32(0.75), "varno": "TG0001",
        "vrname": "TEMPERATE GRAIN".ljust(16), "econo": "TEMP01", "p1": 220.0, "p2": 0.125, "p5": 780.0,
        "g2": 800.0, "g3": f32(12.345), "phint": f32(38.9), "dsgt": 15.0, "dget": 999.125, "swcg": f32(0.005),
        "ecotyp": "TEMP01", "tbase": -2.5, "topt": 34.0, "ropt": 34.0, "p2o": 12.5, "djti": 4.0,
        "gdde": 6.0, "dsgft": 170.0, "rue": f32(12.35), "kcan": 0.875, "tsen": 2.5, "cday": 12345,
    }
    assert {k: getattr(loaded, k) for k in expected} == expected


@pytest.mark.parametrize("make, field, value, reason", [
    (lambda: Planting(pltpop=-1.0, sdepth=5.0), "pltpop", -1.0, "at least 0"),
    (lambda: Planting(pltpop="7.5", sdepth=5.0), "pltpop", "7.5", "must be a number"),
    (lambda: Planting(pltpop=123456.0, sdepth=5.0), "pltpop", 123456.0, "does not fit in its 5 columns"),
    (lambda: Planting(pltpop=7.5, sdepth=0.0), "sdepth", 0.0, "above 0"),
    (lambda: Planting(pltpop=7.5, sdepth=math.nan), "sdepth", math.nan, "finite"),
    (lambda: Planting(pltpop=7.5, sdepth=5.0, yremrg=1.5), "yremrg", 1.5, "must be an integer"),
    (lambda: Planting(pltpop=7.5, sdepth=5.0, yremrg=2024400), "yremrg", 2024400, "day of year"),
    (lambda: Planting(pltpop=7.5, sdepth=5.0, yremrg=12345678), "yremrg", 12345678, "7 columns"),
    (lambda: Cultivar("", "X", "TEMP01", 220, 0.5, 780, 800, 8.5, 48), "code", "", "blank"),
    (lambda: Cultivar("TOOLONG", "X", "TEMP01", 220, 0.5, 780, 800, 8.5, 48), "code", "TOOLONG", "6 columns"),
    (lambda: Cultivar("TG0001", "MA\u00cfS", "TEMP01", 220, 0.5, 780, 800, 8.5, 48), "name", "MA\u00cfS",
     "ASCII"),
    (lambda: Cultivar("TG0001", "X", " TEMP", 220, 0.5, 780, 800, 8.5, 48), "ecotype", " TEMP", "blank"),
    (lambda: Cultivar("TG0001", "X", "TEMP01", 0.0, 0.5, 780, 800, 8.5, 48), "p1", 0.0, "above 0"),
    (lambda: Cultivar("TG0001", "X", "TEMP01", 1234567.0, 0.5, 780, 800, 8.5, 48), "p1", 1234567.0, "6 columns"),
    (lambda: Cultivar("TG0001", "X", "TEMP01", 220, 0.5, 1 / 3, 800, 8.5, 48), "p5", 1 / 3, "without rounding"),
    (lambda: Cultivar("TG0001", "X", "TEMP01", 220, 0.5, 780, True, 8.5, 48), "g2", True, "must be a number"),
    (lambda: Ecotype("!TEMP1", "T", 8, 34, 34, 12.5, 4, 6, 170, 4.2, 0.85), "code", "!TEMP1", "comment"),
    (lambda: Ecotype("*TEMP1", "T", 8, 34, 34, 12.5, 4, 6, 170, 4.2, 0.85), "code", "*TEMP1", "section header"),
    (lambda: Ecotype("TEMP01", "T", 80.0, 34, 34, 12.5, 4, 6, 170, 4.2, 0.85), "tbase", 80.0, "at most 60"),
    (lambda: Ecotype("TEMP01", "T", 8, 34, 34, 25.0, 4, 6, 170, 4.2, 0.85), "p2o", 25.0, "at most 24"),
    (lambda: Ecotype("TEMP01", "T", 8, 34, 34, 12.5, 0.0, 6, 170, 4.2, 0.85), "djti", 0.0, "above 0"),
    (lambda: Ecotype("TEMP01", "T", 8, 34, 34, 12.5, 4, 6, 170, 4.2, 0.85, tsen=0.0), "tsen", 0.0, "at least"),
    (lambda: Ecotype("TEMP01", "T", 8, 34, 34, 12.5, 4, 6, 170, 4.2, 0.85, cday=-1), "cday", -1, "at least 0"),
    (lambda: Ecotype("TEMP01", "T", 8, 34, 34, 12.5, 4, 6, 170, 4.2, 0.85, cday=15.0), "cday", 15.0, "integer"),
    (lambda: SeedLimits(dsgt=0.0, dget=150.0, swcg=0.02), "dsgt", 0.0, "above 0"),
    (lambda: SeedLimits(dsgt=15.0, dget="150", swcg=0.02), "dget", "150", "must be a number"),
])
def test_bad_values_are_refused_naming_record_field_and_value(make, field, value, reason):
    with pytest.raises(InputValueError) as info:
        make()
    err = info.value
    assert err.field == field
    assert err.value is value or (isinstance(value, float) and math.isnan(value) and math.isnan(err.value))
    assert reason in str(err)
    assert str(err).startswith(f"{err.record}.{field} = ")


@pytest.mark.parametrize("change, field", [
    (lambda r: setattr(r.cultivar, "p1", -5.0), "p1"),
    (lambda r: setattr(r, "cultivar", replace(r.cultivar, ecotype="OTHER1")), "cultivar.ecotype"),
    (lambda r: setattr(r, "crop_file", "a-much-too-long-name.txt"), "crop_file"),
    (lambda r: setattr(r, "seed", None), "seed"),
])
def test_run_inputs_refuse_before_writing_anything(tmp_path, inputs, change, field):
    change(inputs)
    with pytest.raises(InputValueError) as info:
        inputs.write(tmp_path / "run")
    assert info.value.field == field
    assert not (tmp_path / "run").exists()


@pytest.mark.parametrize("fileid, name", [(1, "TALVO 1.INP"), (42, "TALVO42.INP"), (-3, "TALVO-3.INP")])
def test_run_input_file_name(tmp_path, inputs, fileid, name):
    assert inputs.write(tmp_path, fileid=fileid).name == name


def test_fileid_that_shares_a_file_name_is_refused(tmp_path, inputs):
    # 100 and 200 would both be written as TALVO**.INP.
    with pytest.raises(InputValueError, match="fileid"):
        inputs.write(tmp_path, fileid=100)


@pytest.mark.parametrize("cls", [Planting, Cultivar, Ecotype, SeedLimits], ids=lambda c: c.__name__)
def test_help_gives_each_field_its_unit_columns_and_meaning(cls):
    rows = {line.split()[0]: line for line in cls.__doc__.splitlines() if line[:1].isalpha()}
    for name, fmt in cls.formats().items():
        row = rows[name]
        assert row.split()[1] == (fmt.unit or "-")
        assert f"{fmt.first}-{fmt.first + fmt.width - 1} " in row
        assert fmt.meaning.split()[0] in row
        if fmt.lo is not None:
            assert f"{fmt.lo:g}" in row


def test_run_inputs_help_names_every_field():
    doc = inspect.cleandoc(mzkit.RunInputs.__doc__)  # Python 3.13 strips the indentation itself
    assert all(f"\n{f.name} " in doc for f in dataclasses.fields(mzkit.RunInputs))
