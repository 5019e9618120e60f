"""The names of a run's arguments, and the older spellings still read.

=========  =========  ================================================
name       older      where
=========  =========  ================================================
inputs     rundir     run_season's first argument, a batch's column
sowing     sow        run_season's keyword, run_seasons' run key
=========  =========  ================================================

An older spelling means the same; giving both is an error naming both.
"""

from __future__ import annotations

OLD_SPELLINGS = {"rundir": "inputs", "sow": "sowing"}


def both_given(new: str, old: str, where: str = "") -> str:
    """The message for a value given under both spellings."""
    return f"{where}{new!r} and {old!r} are one argument (the older spelling {old!r}); give only {new!r}"


def respelled(values: dict, where: str = "") -> dict:
    """``values`` with older spellings as their names; ValueError when a
    name is given under both (``where`` starts the message)."""
    out = dict(values)
    for old, new in OLD_SPELLINGS.items():
        if old in out:
            if new in out:
                raise ValueError(both_given(new, old, where))
            out[new] = out.pop(old)
    return out


__all__ = ["OLD_SPELLINGS", "respelled", "both_given"]
