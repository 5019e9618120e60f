"""The decision table: its cells against the outlook of each sowing, the
ranges it reads, the command and the charts."""

import datetime as dt

import numpy as np
import pandas as pd
import pytest

import mzkit
from make_station import LATITUDE
from mzkit.capabilities.outlook import parse_sowings, parse_values
from mzkit.commands import main


@pytest.fixture(scope="module")
def table(site):
    rundir, station = site
    return mzkit.outlook_grid(station, rundir, sowings="05-01:06-10:20", today="2021-04-15", field="cultivar.p5",
                              values=range(600, 1001, 200), lat=LATITUDE)


def test_each_cell_is_the_outlook_of_its_sowing_and_cultivar(site, table):
    rundir, station = site
    frame = table.frame
    assert len(frame) == 3 * 3 and list(frame["sowing"].unique()) == list(pd.to_datetime(
        ["2021-05-01", "2021-05-21", "2021-06-10"]))
    assert list(frame.columns[:3]) == ["sowing", "cultivar", "value"]
    for sowing, value in ((dt.date(2021, 5, 21), 800), (dt.date(2021, 6, 10), 1000)):
        one = mzkit.outlook(station, rundir, sowing=sowing, today="2021-04-15", lat=LATITUDE,
                            cultivars={"x": {"cultivar.p5": value}})
        cell = frame[(frame["sowing"] == pd.Timestamp(sowing)) & (frame["value"] == value)].iloc[0]
        assert cell["p_mature_before_frost"] == one.p_mature_before_frost
        assert cell["p_not_mature"] == one.p_not_mature
        median = one.events.set_index("event").loc["maturity", "p50"]
        assert cell["median_maturity"] is pd.NaT and pd.isna(median) or cell["median_maturity"] == median
    # A longer grain filling or a later sowing never makes the frost less likely here.
    risk = 1 - table.pivot()
    assert (np.diff(risk.to_numpy(), axis=0) >= 0).all() and (np.diff(risk.to_numpy(), axis=1) >= 0).all()
    assert "3 sowings x 3 values of cultivar.p5, 10 analog years" in table.summary()


def test_sowings_before_today_are_marked_past_in_the_frame_summary_and_chart(site):
    """Today 21 May: the 1 May sowing can no longer be planted (marked), 21
    May (today itself) and 10 June can."""
    rundir, station = site
    table = mzkit.outlook_grid(station, rundir, sowings="05-01:06-10:20", today="2021-05-21", lat=LATITUDE)
    assert table.frame["before_today"].tolist() == [True, False, False]
    lines = table.summary().splitlines()
    assert "can no longer be planted" in lines[1]
    assert [line.endswith("past") for line in lines[2:]] == [True, False, False]
    fig = mzkit.plot_decision_table(table)
    labels = [t.get_text() for t in fig.axes[0].get_yticklabels()]
    assert labels == ["01 May (past)", "21 May", "10 Jun"] and "no longer open" in fig.axes[0].get_title()


@pytest.mark.parametrize("text, expected", [
    ("05-01:05-15:7", ["2021-05-01", "2021-05-08", "2021-05-15"]),
    ("2021-06-01:2021-06-03:1", ["2021-06-01", "2021-06-02", "2021-06-03"]),
    ("05-01,2021-06-01", ["2021-05-01", "2021-06-01"]),
], ids=["month-day", "dates", "list"])
def test_sowing_ranges(text, expected):
    assert parse_sowings(text, 2021) == [dt.date.fromisoformat(d) for d in expected]


@pytest.mark.parametrize("text", ["06-30:05-01:7", "05-01:06-30:0", "05-01:06-30", "13-01", "05-01:06-30:x"],
                         ids=["backwards", "zero-step", "no-step", "no-month", "step-not-number"])
def test_bad_sowing_ranges_are_refused(text):
    with pytest.raises(mzkit.OutlookError, match="sowings"):
        parse_sowings(text, 2021)


def test_value_ranges():
    assert parse_values("600:900:100") == [600, 700, 800, 900]
    assert parse_values("0.5:1:0.25") == [0.5, 0.75, 1.0]
    with pytest.raises(mzkit.OutlookError, match="positive step"):
        parse_values("900:600:100")


def test_command_prints_the_summary_and_writes_what_it_is_asked(site, tmp_path, capsys):
    rundir, station = site
    out = [str(tmp_path / n) for n in ("o.png", "o.csv", "t.csv", "t.png")]
    status = main(["outlook", str(station), "--inputs", str(rundir), "--sowing", "2021-05-28", "--today",
                   "2021-07-10", "--lat", "45", "--plot", out[0], "--csv", out[1], "--table",
                   "sowings=05-01:06-01:31", "p5=700:800:100", "--table-csv", out[2], "--table-plot", out[3]])
    captured = capsys.readouterr()
    assert status == 0, captured.err
    assert "10 analog years (2011-2020)" in captured.out and "Decision table: 2 sowings x 2 values" in captured.out
    assert len(pd.read_csv(out[1])) == 10 and len(pd.read_csv(out[2])) == 4
    assert all((tmp_path / n).stat().st_size > 0 for n in ("o.png", "t.png"))


@pytest.mark.parametrize("extra, words", [
    (["--today", "2030-01-01"], "today date 2030-01-01 is outside the weather"),
    (["--years", "1990-1995"], "year 1990"),
    (["--table", "sowings=06-30:05-01:7"], "comes before the first"),
    (["--csv", "STATION"], "an input of this run"),
], ids=["today-outside", "years-not-held", "bad-table", "output-is-input"])
def test_command_refuses_what_it_cannot_use(site, capsys, extra, words):
    rundir, station = site
    extra = [str(station) if e == "STATION" else e for e in extra]
    status = main(["outlook", str(station), "--inputs", str(rundir), "--sowing", "2021-05-28", "--today",
                   "2021-07-10", "--lat", "45", *extra])
    err = capsys.readouterr().err
    assert status == 2 and words in err and "Traceback" not in err


def test_charts_draw_into_a_given_axes_and_write_only_with_a_path(site, table, tmp_path):
    pytest.importorskip("matplotlib")
    from matplotlib.figure import Figure

    rundir, station = site
    seen = mzkit.outlook(station, rundir, sowing="2021-05-28", today="2021-07-10", lat=LATITUDE,
                         cultivars={"early": {"cultivar.p5": 650}, "late": {"cultivar.p5": 850}})
    ax = Figure().add_subplot()
    assert mzkit.plot_outlook(seen, ax=ax) is ax.figure
    assert "early" in ax.get_title() and "late" in ax.get_title()
    fig = mzkit.plot_decision_table(table, path=tmp_path / "t.png")
    assert (tmp_path / "t.png").stat().st_size > 0 and fig.axes
    assert not list(tmp_path.glob("*.pdf"))


def test_outlook_chart_keeps_frosts_legend_and_band_off_the_data(site):
    """Thermal time starts at zero (the frosts are counted in a strip of
    their own, one bar per week), the legend sits below the plot, and the
    band is drawn only where every history year still grows."""
    pytest.importorskip("matplotlib")
    import matplotlib.dates as mdates

    rundir, station = site
    seen = mzkit.outlook(station, rundir, sowing="2021-05-28", today="2021-07-10", lat=LATITUDE)
    fig = mzkit.plot_outlook(seen)
    ax = fig.axes[0]
    assert ax.get_ylim()[0] == 0
    [strip] = ax.child_axes
    frost = seen.frost
    shown = pd.concat([frost["last_spring_day"], frost["first_autumn_day"]]).dropna()
    shown = shown[(shown >= seen.thermal_time.index[0]) & (shown <= seen.thermal_time.index[-1])]
    assert sum(p.get_height() for p in strip.patches) == len(shown) > 0
    fig.canvas.draw()
    assert ax.get_legend().get_window_extent().y1 < strip.get_window_extent().y0
    [band] = ax.collections
    band_dates = band.get_paths()[0].vertices[:, 0]
    every_year = seen.thermal_time.index[seen.thermal_time["years"] == len(seen.years)]
    assert mdates.num2date(band_dates.max()).date() == every_year[-1].date()
