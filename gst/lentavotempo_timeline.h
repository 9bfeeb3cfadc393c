/*
 * The output timeline of lentavotempo: the segment the element sends
 * downstream and the map from input timestamps to output timestamps.
 *
 * Output plays at rate 1.0. The segment's applied rate carries the speed, so
 * that stream time (a player's position) stays the media's own time while
 * running time runs speed times faster: an input timestamp p lands at
 * out.start + (p - in_anchor) / speed.
 */
#ifndef LENTAVOTEMPO_TIMELINE_H
#define LENTAVOTEMPO_TIMELINE_H

#include <gst/gst.h>

G_BEGIN_DECLS

typedef struct {
    GstSegment out;          /* what goes downstream */
    GstClockTime in_anchor;  /* the input time at out.start */
    GstClockTime in_stop;    /* the input segment's stop, or NONE */
    gdouble in_applied_rate; /* the input segment's applied rate */
    gdouble speed;           /* input time per output time */
    gboolean identity;       /* output times are the input times */
} LentavoTimeline;

/* Starts the timeline of a new input segment (TIME, positive rate). */
void lentavo_timeline_start(LentavoTimeline* timeline, const GstSegment* in, gdouble speed);

/* Where the input time lands on the output timeline. */
GstClockTime lentavo_timeline_output_time(const LentavoTimeline* timeline, GstClockTime in_time);

/* Goes on at another speed from the output time now: running time and
 * stream time stay continuous there. */
void lentavo_timeline_change_speed(LentavoTimeline* timeline, GstClockTime now, gdouble speed);

G_END_DECLS

#endif /* LENTAVOTEMPO_TIMELINE_H */
