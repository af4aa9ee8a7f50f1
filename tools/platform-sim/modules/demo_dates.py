"""The demo data sets and their dates (a helper of the modules, no peer).

"demo" keeps its recordings, events and messages at fixed times between
2023-11-14 and 2023-11-20 (UTC), which tests rely on. "demo-recent" is the
same data set with those times moved by whole days, so that its last day is
the day before the simulator started and its first one a week before that:
a user who browses it finds them among the days the client offers (the
playback date picker goes back 365 days). The run script loads it.

"demo-recent" also gives the cameras that have cloud storage (those named in
a cloud-storage order) a cloud recording of every minute from the first of
those days up to the moment the simulator started, so that playback from the
cloud, the client's default source, finds recordings on the day it opens
and on each day before. "demo" has none: its tests count each camera's clips.
"""

import time

DEMO = "demo"
DEMO_RECENT = "demo-recent"

DAY_S = 86400
# The last day of the fixed times: 2023-11-20 00:00 UTC.
LAST_FIXED_DAY = 1700438400
# The moment and the day (UTC) the simulator started, taken once when the
# modules load.
START_S = int(time.time())
START_DAY = START_S // DAY_S * DAY_S
# Days before the start day that hold cloud recordings, and the distance
# between two recordings.
RECORDING_DAYS = 7
RECORDING_EVERY_S = 60


def is_demo(name):
    """Whether the data set `name` is one of the demo sets."""
    return name in (DEMO, DEMO_RECENT)


def shift_s(name):
    """Seconds to add to a fixed time of the data set `name` (0 but for
    demo-recent); a whole number of days, so times of day stay."""
    if name != DEMO_RECENT:
        return 0
    return START_DAY - DAY_S - LAST_FIXED_DAY


def recording_window(name):
    """(first, end) seconds of the cloud recordings of the data set `name`:
    recordings start at first + k * RECORDING_EVERY_S and end by `end`;
    None for the sets without them."""
    if name != DEMO_RECENT:
        return None
    return START_DAY - RECORDING_DAYS * DAY_S, START_S
