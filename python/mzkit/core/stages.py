"""Stage codes of the engine, their names, the events that end them, how a
season can end and the crop failures the engine reports."""

from __future__ import annotations

# code -> (name of the stage, key of the event that ends it, event label)
STAGES = {
    7: ("sowing", "sowing", "sowing"),
    8: ("sowing to germination", "germination", "germination"),
    9: ("germination to emergence", "emergence", "emergence"),
    1: ("juvenile phase", "end_juvenile", "end of juvenile phase"),
    2: ("floral induction", "floral_induction", "end of floral induction"),
    3: ("floral induction to silking", "silking", "silking"),
    4: ("silking to effective grain filling", "grain_fill_start", "start of effective grain filling"),
    5: ("effective grain filling", "grain_fill_end", "end of effective grain filling"),
    6: ("end of grain filling to maturity", "maturity", "physiological maturity"),
    10: ("mature", None, None),
}

# The order in which a season passes the codes.
SEASON_ORDER = (7, 8, 9, 1, 2, 3, 4, 5, 6, 10)

NOT_ENDED = 9999999
MATURE = 10


EVENT_KEYS: list[str] = [key for c in SEASON_ORDER if (key := STAGES[c][1])]
EVENT_LABELS: dict[str, str] = {key: str(STAGES[c][2]) for c in SEASON_ORDER if (key := STAGES[c][1])}
# The stage code whose end is each event, in EVENT_KEYS order.
EVENT_CODES = tuple(c for c in SEASON_ORDER if STAGES[c][1])
STAGE_NAMES = {code: entry[0] for code, entry in STAGES.items()}

# How a season ended: code -> name. The first three codes are those of the
# native loop's status (matured 0, crop failure 1, ended before maturity 2);
# a season ended before maturity is "stopped" when the run was given a last
# day, "season limit" when its longest season (max_days) or latest harvest
# (harvest_by) came first, else "weather ended". "killed by frost": the
# season was asked to end on its killing frost (end_at_frost) and did.
MATURED, CROP_FAILURE, WEATHER_ENDED, STOPPED, KILLED_BY_FROST, SEASON_LIMIT = 0, 1, 2, 3, 4, 5
ENDS = ("matured", "crop failure", "weather ended", "stopped", "killed by frost", "season limit")

# Crop failures, by the engine's failure kind (1, 2): the message the engine
# writes, a short name, and the stage code the crop fails in.
FAILURE_MESSAGES = (
    "Crop failure because of lack of germination within 15 days of sowing",
    "Seed ran out of metabolite due to deep planting",
)
FAILURE_KINDS = {1: "no germination", 2: "deep planting"}
FAILED_IN = {1: 8, 2: 9}
