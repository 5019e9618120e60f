"""The values made last, kept by key: the caches of loaded inputs and
weather that repeated seasons share."""

from __future__ import annotations

from collections import OrderedDict


class Recent:
    """At most ``size`` values, the least recently used dropped first."""

    def __init__(self, size: int):
        self.size = size
        self._values: OrderedDict = OrderedDict()

    def get(self, key, make):
        """The value kept for ``key``, made by ``make()`` when there is none."""
        value = self._values.get(key)
        if value is None:
            value = make()
            self._values[key] = value
            while len(self._values) > self.size:
                self._values.popitem(last=False)
        else:
            self._values.move_to_end(key)
        return value

    def drop(self, key) -> None:
        """Forget the value kept for ``key`` (stale), if any."""
        self._values.pop(key, None)
