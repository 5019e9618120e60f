"""What the toolkit does with the layers below: one season, many seasons,
batches, calibration and sensitivity, climate grids."""
