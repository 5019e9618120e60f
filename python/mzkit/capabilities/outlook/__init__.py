"""The in-season outlook: this season observed to today, continued by
every year of the site's history through the engine, for the dates of the
events to come, the chance of maturity before the killing frost, and which
sowing and cultivar still fit (see docs/outlook.md).

- :func:`outlook` (one sowing, one or more cultivars) returns an
  :class:`Outlook`;
- :func:`outlook_grid` (sowings x cultivars, or one field over values)
  returns a :class:`DecisionTable`.

How the analog seasons are made (calendar days, leap years, the season's
end) is in :mod:`.analogs`; the percentiles and probabilities in
:mod:`.summary`.
"""

from .decision import DecisionTable, outlook_grid
from .ranges import parse_sowings, parse_values
from .result import Outlook
from .season import outlook

__all__ = ["outlook", "Outlook", "outlook_grid", "DecisionTable", "parse_sowings", "parse_values"]
