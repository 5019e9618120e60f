"""Results: the table, the season result and the batch results' files."""
