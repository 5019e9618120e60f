"""Sowing and soil-water maps are put on the climate's cells by their
coordinates; a map of another grid, or a sowing day the calendar lacks, is
refused before the run."""

import numpy as np
import pytest
import xarray as xr

import make_climate
from mzkit.commands import main
from mzkit.core.errors import GridError
from mzkit.grid import run_grid


@pytest.fixture(scope="module")
def raw():
    return make_climate.make_dataset()


def by_row(raw, name, values):
    """A map on the climate's (north to south) cells whose value differs from row to row."""
    rows = np.repeat(np.asarray(values, dtype=np.float64)[:, None], raw.sizes["lon"], axis=1)
    return xr.DataArray(rows, dims=("lat", "lon"), coords={"lat": raw.lat.values, "lon": raw.lon.values}, name=name)


def sowing_map(raw):
    return by_row(raw, "sow", [110.0, 125.0, 140.0])


def soil_map(raw):
    return by_row(raw, "sw", [0.05, 0.3, 0.3])  # the north row too dry to germinate


def south_to_north(da):
    return da.isel(lat=slice(None, None, -1))


def with_noise(da):
    return da.assign_coords(lat=da.lat + 1e-7, lon=da.lon - 1e-9)


@pytest.mark.parametrize("given", [south_to_north, with_noise, lambda da: south_to_north(da.transpose())],
                         ids=["south-to-north", "float-noise", "lon-first"])
@pytest.mark.parametrize("which", ["sowing", "sw"])
def test_maps_are_matched_to_the_climate_by_coordinates(raw, crops, given, which):
    made = {"sowing": sowing_map, "sw": soil_map}[which](raw)
    kwargs = {"sowing": 125, "sw": made} if which == "sw" else {"sowing": made}
    expected = run_grid(raw, crops["sample"], **kwargs)
    kwargs[which] = given(made)
    np.testing.assert_array_equal(run_grid(raw, crops["sample"], **kwargs)["maty-day"].values,
                                  expected["maty-day"].values)
    if which == "sowing":
        assert (expected["plant-day"].isel(lat=0, lon=0) == 110).all()  # 46.5 N keeps its own day


@pytest.mark.parametrize("change, message", [
    (lambda da: da.assign_coords(lat=da.lat + 0.5), "no lat 46.5 of the climate"),
    (lambda da: da.isel(lon=slice(0, 3)), "no lon 9.5 of the climate"),
    (lambda da: da.drop_vars(["lat", "lon"]).isel(lat=slice(0, 2)), "2 values along lat, the climate has 3"),
], ids=["another-grid", "fewer-cells", "no-coordinates-other-size"])
@pytest.mark.parametrize("which", ["sowing", "sw"])
def test_a_map_of_another_grid_is_refused_naming_it(raw, crops, change, message, which):
    made = {"sowing": sowing_map, "sw": soil_map}[which](raw)
    kwargs = {"sowing": 125, "sw": change(made)} if which == "sw" else {"sowing": change(made)}
    with pytest.raises(GridError, match=f"{which} map '{made.name}': {message}"):
        run_grid(raw, crops["sample"], **kwargs)


def test_a_wider_map_gives_each_cell_its_own_value(raw, crops):
    wide = sowing_map(raw).reindex(lat=[47.5, 46.5, 45.5, 44.5, 43.5], fill_value=200.0)
    np.testing.assert_array_equal(run_grid(raw, crops["sample"], sowing=wide)["maty-day"].values,
                                  run_grid(raw, crops["sample"], sowing=sowing_map(raw))["maty-day"].values)


def test_the_dask_path_aligns_the_map_too(raw, crops):
    pytest.importorskip("dask")
    flipped = south_to_north(sowing_map(raw))
    lazy = run_grid(raw.chunk({"lat": 2}), crops["sample"], sowing=flipped, sw=south_to_north(soil_map(raw)))
    local = run_grid(raw, crops["sample"], sowing=sowing_map(raw), sw=soil_map(raw))
    np.testing.assert_array_equal(lazy["maty-day"].compute().values, local["maty-day"].values)


def test_the_command_aligns_a_sowing_file(raw, crops, climate_file, tmp_path, capsys):
    south_to_north(sowing_map(raw)).to_netcdf(tmp_path / "sow.nc")
    out = tmp_path / "r.nc"
    assert main(["grid", str(climate_file), "--inputs", str(crops["sample"]), "--sowing", f"{tmp_path}/sow.nc:sow",
                 "--out", str(out), "-q"]) == 0
    expected = run_grid(climate_file, crops["sample"], sowing=sowing_map(raw))
    with xr.open_dataset(out) as ds:
        np.testing.assert_array_equal(ds["plant-day"].values, expected["plant-day"].values)


@pytest.fixture(scope="module")
def days360(raw):
    import cftime  # noqa: F401

    time = xr.date_range("2001-01-01", periods=3 * 360, freq="D", calendar="360_day", use_cftime=True)
    ds = raw.isel(time=slice(0, len(time))).assign_coords(time=time)
    return ds


@pytest.mark.parametrize("sowing", [363, "map"], ids=["day-of-year", "map"])
def test_a_sowing_day_the_calendar_lacks_is_refused(days360, crops, sowing):
    if sowing == "map":
        sowing = sowing_map(days360).where(days360.lat != 45.5, 363.0)
    with pytest.raises(GridError, match="363.*360_day calendar has 360 days a year"):
        run_grid(days360, crops["sample"], sowing=sowing)


def test_a_run_with_no_season_in_any_cell_exits_1(raw, crops, climate_file, tmp_path, capsys):
    sea = xr.full_like(sowing_map(raw), np.nan)
    sea[make_climate.SEA] = 121.0  # sown only where there is no weather
    sea.to_netcdf(tmp_path / "sea.nc")
    assert main(["grid", str(climate_file), "--inputs", str(crops["sample"]), "--sowing", f"{tmp_path}/sea.nc:sow",
                 "--out", str(tmp_path / "r.nc"), "-q"]) == 1
    assert "no season in any cell" in capsys.readouterr().err and not (tmp_path / "r.nc").exists()
