"""The core: the engine wrapper (parameter sets, weather tables, many
seasons at once), the daily loop, the season interpreter, stages, dates,
units, day lengths, errors and the one cache. Arrays in, arrays out; nothing
here imports from the layers above."""
