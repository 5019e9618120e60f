"""What the page shows for a query: the outlook and its decision table as
JSON (tables of texts and numbers, the two charts as PNG data), and the
outlook's CSV.

The weather files and run directory go to the outlook as paths, so that
it reads them through the toolkit's one cache (:mod:`mzkit.weather.kept`,
the checked run inputs): a second submit on the same files reads nothing
again but their bytes, to see that they are unchanged.
"""

from __future__ import annotations

import base64
import io
import math
import threading

from .query import Query

# One chart drawn at a time: the server answers each request in a thread of
# its own, and matplotlib does not promise that figures drawn at once in
# several threads are safe.
_DRAWING = threading.Lock()
# The decision table's maturity scale: p5 from 2 steps below the
# cultivar's to 2 above.
SCALE_STEP = 75
SCALE_STEPS = 2
# The columns of the event table the page shows (the CSV has them all).
EVENT_COLUMNS = ("event", "p10", "p50", "p90", "das_p50", "tt_p50", "reached", "observed")


def outlook_of(query: Query):
    """The :class:`mzkit.outlook` of a query."""
    from .. import outlook

    return outlook(query.weather, query.inputs, sowing=query.sowing, today=query.today, history=query.history,
                   years=_years(query), frost=query.frost, lat=query.lat)


def decision_table_of(query: Query):
    """The decision table of a query: its sowing dates (:attr:`Query.sowings`)
    by a maturity scale around its cultivar (:func:`maturity_scale`)."""
    from .. import outlook_grid
    from ..inputs.checker import check_run

    return outlook_grid(query.weather, query.inputs, sowings=query.sowings, today=query.today,
                        history=query.history, years=_years(query), frost=query.frost, lat=query.lat,
                        field="cultivar.p5", values=maturity_scale(check_run(query.inputs).p5))


def maturity_scale(p5: float) -> list:
    """The cultivar's p5 (thermal time from silking to maturity, degC.d)
    and SCALE_STEPS values on each side of it, SCALE_STEP apart, rounded
    to whole degree days."""
    own = round(p5)
    return [own + SCALE_STEP * k for k in range(-SCALE_STEPS, SCALE_STEPS + 1) if own + SCALE_STEP * k > 0]


def _years(query: Query):
    return None if query.years is None else list(query.years)


def answer(query: Query, shown=str) -> dict:
    """The JSON of a submit: ``summary`` (text, passed through ``shown``:
    the served folder's paths made relative), ``events`` and ``table``
    ({"columns", "rows"}), ``chart`` and ``table_chart`` (PNG data URLs),
    ``years`` (how many analog years), ``p_mature_before_frost``."""
    from .. import plot_decision_table, plot_outlook

    result = outlook_of(query)
    table = decision_table_of(query)
    with _DRAWING:
        charts = png_url(plot_outlook(result)), png_url(plot_decision_table(table))
    return {
        "summary": shown(result.summary()),
        "events": frame_json(result.events[[c for c in EVENT_COLUMNS if c in result.events]]),
        "table": frame_json(table.frame),
        "chart": charts[0],
        "table_chart": charts[1],
        "years": len(result.years),
        "p_mature_before_frost": _number(result.p_mature_before_frost),
    }


def weather_days(folder, fields: dict) -> dict:
    """{"first", "last"}: the first and last day (ISO) of the form's weather
    file, read as the outlook reads it (and so kept for its submit)."""
    from ..weather.kept import weather_file
    from .query import parse_latitude

    path = folder.path(str(fields.get("weather") or "").strip(), "weather")
    days = weather_file(path, parse_latitude(str(fields.get("lat") or "").strip()), require="window").dates
    return {"first": days[0].isoformat(), "last": days[-1].isoformat()}


def outlook_csv(query: Query) -> bytes:
    """The outlook's CSV (:meth:`Outlook.to_csv`) as UTF-8 bytes."""
    buffer = io.StringIO()
    outlook_of(query).to_csv(buffer)
    return buffer.getvalue().encode("utf-8")


def frame_json(frame) -> dict:
    """A DataFrame as {"columns": [...], "rows": [[...], ...]}: dates as
    ISO texts, numbers as numbers, missing values (NaT, NaN) as null."""
    import pandas as pd

    columns = [str(c) for c in frame.columns]
    cells = []
    for name in frame.columns:
        values = frame[name]
        if pd.api.types.is_datetime64_any_dtype(values):
            cells.append([None if pd.isna(v) else v.strftime("%Y-%m-%d") for v in values])
        else:
            cells.append([_cell(v) for v in values])
    return {"columns": columns, "rows": [list(row) for row in zip(*cells)]}


def _cell(value):
    import datetime as _dt

    import pandas as pd

    if value is None or (not isinstance(value, str) and pd.isna(value)):
        return None
    if isinstance(value, (_dt.date, pd.Timestamp)):
        return value.strftime("%Y-%m-%d")
    if hasattr(value, "item"):  # a NumPy scalar
        value = value.item()
    if isinstance(value, float):
        return _number(value)
    return value if isinstance(value, (int, bool, str)) else str(value)


def _number(value):
    value = float(value)
    return None if math.isnan(value) else value


def png_url(figure) -> str:
    """A Figure as a ``data:image/png;base64,...`` URL."""
    buffer = io.BytesIO()
    figure.savefig(buffer, format="png")
    return "data:image/png;base64," + base64.b64encode(buffer.getvalue()).decode("ascii")
