"""Plots of seasons, fits, sensitivity and grids (need matplotlib). They
draw result objects and import only from the core and results, so the
capabilities' ``plot`` methods and the commands both use them."""
