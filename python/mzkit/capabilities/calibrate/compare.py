"""Observed against simulated: the tables of a fit's result, one row per
observation and one per event."""

from __future__ import annotations

import numpy as np
import pandas as pd

from .objective import Target
from .observations import OBSERVABLE, Observations


def event_table(err, missed, tgt: Target, events) -> pd.DataFrame:
    """n, RMSE, bias and missed count per observed event (S, E arrays in)."""
    rows = {"event": [], "n": [], "rmse": [], "bias": [], "missed": []}
    for event in events:
        j = OBSERVABLE.index(event)
        e = err[:, j][tgt.observed[:, j]]
        rows["event"].append(event)
        rows["n"].append(int(e.size))
        rows["rmse"].append(float(np.sqrt(np.mean(e**2))))
        rows["bias"].append(float(np.mean(e)))
        rows["missed"].append(int(missed[:, j].sum()))
    return pd.DataFrame(rows).astype({"n": np.int32, "missed": np.int32})


def comparison(obs: Observations, das, failed, err, missed, tgt: Target) -> pd.DataFrame:
    """One row per observation: identifiers, row, event, sowing, observed and
    simulated dates (datetime64, NaT when not reached) and days after sowing
    (Int32, NA when not reached), error in days and a note for events not
    reached."""
    import datetime as dt

    ids = obs.id_columns
    cols = {name: [] for name in (*ids, "row", "event", "sowing", "observed", "simulated", "observed_days",
                                  "simulated_days", "error", "note")}
    for s, site in enumerate(obs):
        for event in obs.events:
            j = OBSERVABLE.index(event)
            if not tgt.observed[s, j]:
                continue
            for name in ids:
                cols[name].append(site.ids.get(name))
            reached = not missed[s, j]
            cols["row"].append(site.row)
            cols["event"].append(event)
            cols["sowing"].append(site.sowing)
            cols["observed"].append(site.observed[event])
            cols["observed_days"].append(int(tgt.days[s, j]))
            cols["simulated"].append(site.sowing + dt.timedelta(days=int(das[s, j])) if reached else None)
            cols["simulated_days"].append(int(das[s, j]) if reached else None)
            cols["error"].append(float(err[s, j]))
            cols["note"].append("" if reached else ("crop failure" if failed[s] else "not reached"))
    frame = pd.DataFrame(cols)
    for name in ("sowing", "observed", "simulated"):
        frame[name] = pd.to_datetime(frame[name])
    return frame.astype({"row": np.int32, "observed_days": np.int32, "simulated_days": "Int32"})
