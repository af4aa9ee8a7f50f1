"""The demo data sets and their dates (a helper of the modules, no peer).

"demo" keeps its recordings, events and messages at fixed times between
2023-11-14 and 2023-11-20 (UTC), which tests rely on. "demo-recent" is the
same data set with those times moved by whole days, so that its last day is
the day before the simulator started and its first one a week before that:
a user who browses it finds them among the days the client offers (the
playback date picker goes back 365 days). The run script loads it.
"""

import time

DEMO = "demo"
DEMO_RECENT = "demo-recent"

DAY_S = 86400
# The last day of the fixed times: 2023-11-20 00:00 UTC.
LAST_FIXED_DAY = 1700438400
# The day the simulator started (UTC), taken once when the modules load.
START_DAY = int(time.time()) // DAY_S * DAY_S


def is_demo(name):
    """Whether the data set `name` is one of the demo sets."""
    return name in (DEMO, DEMO_RECENT)


def shift_s(name):
    """Seconds to add to a fixed time of the data set `name` (0 but for
    demo-recent); a whole number of days, so times of day stay."""
    if name != DEMO_RECENT:
        return 0
    return START_DAY - DAY_S - LAST_FIXED_DAY
