"""Stage codes of the engine, their names and the events that end them."""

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


EVENT_KEYS = [STAGES[c][1] for c in SEASON_ORDER if STAGES[c][1]]
EVENT_LABELS = {STAGES[c][1]: STAGES[c][2] for c in SEASON_ORDER if STAGES[c][1]}


# --- how the engine's seasons end ------------------------------------------

# Status of a season in the engine's arrays (mzkit.native.run_many).
MATURED, FAILED, ENDED = 0, 1, 2

# The engine's crop-failure messages, by failure kind (1 and 2): the line it
# writes to standard output and to fort.20.
FAILURE_MESSAGES = (
    "Crop failure because of lack of germination within 15 days of sowing",
    "Seed ran out of metabolite due to deep planting",
)
