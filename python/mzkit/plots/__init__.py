"""Plots of seasons, fits, sensitivity and grids (need matplotlib)."""
