"""The demo data sets and their dates (a helper of the modules, no peer).

"demo" keeps its recordings, events and messages at fixed times between
2023-11-14 and 2023-11-20 (UTC), which tests rely on. "demo-recent" is the
same data set with those times moved by whole days, so that its last day is
the day before the simulator started and its first one a week before that:
a user who browses it finds them among the days the client offers (the
playback date picker goes back 365 days). The run script loads it.

"demo-recent" also gives the cameras that have cloud storage (those named in
a cloud-storage order) cloud recordings from the first of those days up to
the moment the simulator started, so that playback from the cloud, the
client's default source, finds recordings on the day it opens and on each
day before. Such a camera records all the time: its recordings are pieces
of a minute or more that follow one another (each starts where the one
before ended), broken twice a day by a short stop, so that a day shows as
long bars on the timeline and playback goes on from one piece into the next.
"demo" has none: its tests count each camera's clips.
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
# Days before the start day that hold cloud recordings.
RECORDING_DAYS = 7
# Lengths of the cloud recordings, in turn. Each length has a media file of
# its own that lasts exactly that long, so keep them few and short.
RECORDING_PIECES_S = (90, 60)
# The stops of every day: (time of day in UTC, length), both in seconds. A
# stop begins where the piece running at that time of day ends.
RECORDING_STOPS = ((3 * 3600 + 20 * 60, 15 * 60), (13 * 3600 + 40 * 60, 6 * 60))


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
    """(first, end) seconds of the cloud recordings of the data set `name`
    (see recording_pieces); None for the sets without them."""
    if name != DEMO_RECENT:
        return None
    return START_DAY - RECORDING_DAYS * DAY_S, START_S


def recording_pieces(first, end):
    """(start, length) in seconds of the cloud recordings from `first` on,
    oldest first, each ending by `end`: the lengths of RECORDING_PIECES_S in
    turn, back to back but for RECORDING_STOPS."""
    out = []
    t = first
    while True:
        length = RECORDING_PIECES_S[len(out) % len(RECORDING_PIECES_S)]
        if t + length > end:
            return out
        out.append((t, length))
        start, t = t, t + length
        for day in {start // DAY_S, t // DAY_S}:
            for time_of_day, stop in RECORDING_STOPS:
                if start < day * DAY_S + time_of_day <= t:
                    t += stop
