"""Calibration and sensitivity: fitting input fields to observed stage dates
and measuring which fields the dates depend on.

    fit = mzkit.calibrate("trials.csv", "run1", fit={"cultivar.p1": (100, 400),
                                                     "cultivar.p5": (500, 1000)})
    print(fit.summary()); fit.plot("fit.png"); fit.write("fitted")
    sens = mzkit.sensitivity("run1", ranges={"cultivar.p1": (150, 300), ...}, sites="trials.csv")

The observation table is described in :mod:`mzkit.calibrate.observations`,
the fields and their steps in :mod:`mzkit.calibrate.parameters`, the
objective and its penalty in :mod:`mzkit.calibrate.objective`. SciPy
(``pip install ".[calibrate]"``) and SALib (``pip install ".[sensitivity]"``)
are imported only when a fit or an analysis runs.

This package is itself callable: ``mzkit.calibrate(...)`` is
:func:`mzkit.calibrate.fit.calibrate`.
"""

from __future__ import annotations

import sys
import types

from ...core.errors import CalibrationWarning
from .fit import CalibrationResult, calibrate
from .indices import SensitivityResult, sensitivity
from .observations import ObservationError, Observations, SiteYear, read_observations
from .parameters import ParameterError


class _CallablePackage(types.ModuleType):
    """``mzkit.calibrate`` names both this package and the fit function."""

    def __call__(self, observations, inputs, fit, **kwargs) -> CalibrationResult:
        return calibrate(observations, inputs, fit, **kwargs)


sys.modules[__name__].__class__ = _CallablePackage

__all__ = ["calibrate", "CalibrationResult", "sensitivity", "SensitivityResult", "read_observations",
           "Observations", "SiteYear", "ObservationError", "ParameterError", "CalibrationWarning"]
