/*
 * Turns an input segment into a rate 1.0 output segment and maps timestamps in a straight line
 * from one anchor pair, out.start and in_anchor. A speed change moves both anchors to the change
 * point, and later input is mapped from there. The stop is derived last, since it needs the new
 * anchors and speed.
 */
#include "lentavotempo_timeline.h"

#include <math.h>

/* (in_time - in_anchor) / speed after out_start, clamped at zero: a buffer
 * clipped at the segment's start may begin before it. */
static GstClockTime map_time(GstClockTime out_start, GstClockTime in_anchor, gdouble speed, GstClockTime in_time)
{
    /* Subtracting as doubles lets an input time before the anchor give a negative offset instead
       of wrapping. With both anchors at 2 s and speed 2.0, input 3 s maps to 2.5 s. */
    const gdouble offset = ((gdouble)in_time - (gdouble)in_anchor) / speed;
    const gdouble out = (gdouble)out_start + offset;
    return out <= 0.0 ? 0 : (GstClockTime)llround(out);
}

static void set_stop(LentavoTimeline* timeline)
{
    GstSegment* out = &timeline->out;
    out->stop = GST_CLOCK_TIME_NONE;
    if (GST_CLOCK_TIME_IS_VALID(timeline->in_stop) && timeline->in_stop > timeline->in_anchor) {
        out->stop = map_time(out->start, timeline->in_anchor, timeline->speed, timeline->in_stop);
    }
}

void lentavo_timeline_start(LentavoTimeline* timeline, const GstSegment* in, gdouble speed)
{
    timeline->out = *in;
    timeline->in_anchor = in->start;
    timeline->in_stop = in->stop;
    timeline->in_applied_rate = in->applied_rate;
    timeline->speed = speed;
    timeline->identity = speed == 1.0 && in->rate == 1.0;
    timeline->out.rate = 1.0;
    timeline->out.applied_rate = in->applied_rate * speed;
    timeline->out.position = in->start;
    set_stop(timeline);
}

GstClockTime lentavo_timeline_output_time(const LentavoTimeline* timeline, GstClockTime in_time)
{
    if (timeline->identity) {
        return in_time;
    }
    return map_time(timeline->out.start, timeline->in_anchor, timeline->speed, in_time);
}

void lentavo_timeline_change_speed(LentavoTimeline* timeline, GstClockTime now, gdouble speed)
{
    GstSegment* out = &timeline->out;
    if (now < out->start) {
        now = out->start;
    }
    /* The input time at now, by the old speed: later input maps from there. */
    timeline->in_anchor =
        (GstClockTime)llround((gdouble)timeline->in_anchor + (gdouble)(now - out->start) * timeline->speed);
    /* Both conversions need the old start and applied rate, so they come before those are
       overwritten. */
    out->time = gst_segment_to_stream_time(out, GST_FORMAT_TIME, now);
    out->base = gst_segment_to_running_time(out, GST_FORMAT_TIME, now);
    out->start = now;
    out->position = now;
    out->applied_rate = timeline->in_applied_rate * speed;
    timeline->speed = speed;
    timeline->identity = FALSE;
    set_stop(timeline);
}
