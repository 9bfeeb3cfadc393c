/*
 * lentavotempo runs each input block through one Lentavo stream and stamps
 * the output by counting its frames from the stream's first output time, so
 * timestamps never drift however the input is cut. The stream lives from the
 * first block after a segment, flush or discontinuity to the next of these
 * (or EOS, which brings out its tail). At speed 1.0 on a plain segment the
 * element is passthrough until a change makes it stretch.
 */
#include "gstlentavotempo.h"

#include <gst/audio/audio.h>
#include <math.h>

/* The registration macro below initialises this category as it registers the element, and
   GST_CAT_DEFAULT sends the plain GST_DEBUG, GST_LOG and GST_WARNING calls of this file to it. */
GST_DEBUG_CATEGORY_STATIC(lentavo_tempo_debug);
#define GST_CAT_DEFAULT lentavo_tempo_debug

/* These bounds serve twice: as the range of the speed property, and as the clamp on its product
   with the segment's rate. The two values can each be in range while their product is not. */
#define MIN_SPEED 0.1
#define MAX_SPEED 10.0

/* The pad templates are built from this string. Setup knows just two sample formats and treats
   whatever is not F32LE as 16-bit, so a format added here needs a case there too. */
#define TEMPO_CAPS                                                                                    \
  "audio/x-raw, format = (string) { S16LE, F32LE }, rate = (int) [ 8000, 192000 ], channels = (int) " \
  "[ 1, 8 ], layout = (string) interleaved"
/* Intersected with the offered caps in transform_caps while the classic engine is selected, which
   narrows negotiation without touching the pad templates. */
#define CLASSIC_CAPS \
  "audio/x-raw, format = (string) S16LE, rate = (int) 8000, channels = (int) 1, layout = (string) interleaved"

/* GObject property ids start at 1, so PROP_0 only takes up the zero. */
enum { PROP_0, PROP_SPEED, PROP_ENGINE, PROP_LATENCY_MODE };

/* Besides the type, this defines gst_lentavo_tempo_parent_class, through which the overrides below
   chain up to the audio filter and base transform. */
G_DEFINE_TYPE(GstLentavoTempo, gst_lentavo_tempo, GST_TYPE_AUDIO_FILTER)
GST_ELEMENT_REGISTER_DEFINE_WITH_CODE(lentavotempo, "lentavotempo", GST_RANK_NONE, GST_TYPE_LENTAVO_TEMPO,
                                      GST_DEBUG_CATEGORY_INIT(lentavo_tempo_debug, "lentavotempo", 0,
                                                              "pitch-preserving speed change"))

GType gst_lentavo_tempo_engine_get_type(void)
{
    /* Must be static and start at zero: g_once_init_enter lets one thread register the type while
       others wait, and a non-zero value means it is done. */
    static gsize type = 0;
    /* GObject keeps a pointer to this table instead of copying it, so it has to be static. The
       entry with NULL names ends it. */
    static const GEnumValue values[] = {
        {GST_LENTAVO_TEMPO_ENGINE_NATIVE, "Native engine: the input's own rate and channels", "native"},
        {GST_LENTAVO_TEMPO_ENGINE_CLASSIC, "Classic engine: 8000 Hz mono S16LE only", "classic"},
        {0, NULL, NULL},
    };
    if (g_once_init_enter(&type)) {
        g_once_init_leave(&type, g_enum_register_static("GstLentavoTempoEngine", values));
    }
    return (GType)type;
}

GType gst_lentavo_tempo_latency_mode_get_type(void)
{
    /* Registered once for the whole process, in the same way as the engine enum above. */
    static gsize type = 0;
    static const GEnumValue values[] = {
        {GST_LENTAVO_TEMPO_LATENCY_DEFAULT, "The engine's usual look-ahead", "default"},
        {GST_LENTAVO_TEMPO_LATENCY_LOW, "At most 20 ms held, at some cost in sound (native engine)", "low"},
        {0, NULL, NULL},
    };
    if (g_once_init_enter(&type)) {
        g_once_init_leave(&type, g_enum_register_static("GstLentavoTempoLatencyMode", values));
    }
    return (GType)type;
}

/* The native engine's low-latency design; the classic engine has one
 * latency of its own, so there the mode changes nothing. */
static void apply_latency_mode(lentavo_stream_config* config, GstLentavoTempoLatencyMode mode)
{
    /* Reads config->engine, so the caller must have set the engine before calling this. */
    config->latency = mode == GST_LENTAVO_TEMPO_LATENCY_LOW && config->engine == LENTAVO_ENGINE_NATIVE
                          ? LENTAVO_LATENCY_LOW
                          : LENTAVO_LATENCY_DEFAULT;
}

/* ---- speed, latency and passthrough ---- */

/* The property times the segment's rate, within what the engine takes. */
static gdouble effective_speed(GstLentavoTempo* self)
{
    /* The application's thread writes speed while the streaming thread reads it, so the pair is
       read under the object lock. With speed 1.5 and a segment rate of 2.0 the result is 3.0; with
       10.0 and 2.0 the product 20.0 is clamped to 10.0. */
    GST_OBJECT_LOCK(self);
    const gdouble speed = self->speed * self->segment_rate;
    GST_OBJECT_UNLOCK(self);
    return CLAMP(speed, MIN_SPEED, MAX_SPEED);
}

/* Rounds down to whole nanoseconds, so callers convert a running total of frames and do not add up
   converted pieces. At 44100 Hz three frames give 68027 ns, while three times one frame's 22675 ns
   would give 68025. */
static GstClockTime frames_to_time(const GstLentavoTempo* self, guint64 frames)
{
    /* The scaling uses a wide intermediate, so a large frame count times GST_SECOND does not
       overflow. The sample rate must have been set by setup. */
    return gst_util_uint64_scale_int(frames, GST_SECOND, self->sample_rate);
}

/* Latency queries may come from any thread while the stream runs, so they
 * read this copy. A change is announced so that live pipelines ask again. */
static void update_latency(GstLentavoTempo* self, gboolean announce)
{
    /* Without a stream, or in passthrough, nothing is held back and the latency is zero. */
    GstClockTime latency = 0;
    if (self->stream != NULL && !gst_base_transform_is_passthrough(GST_BASE_TRANSFORM(self))) {
        /* Bytes become whole frames and then time: 320 bytes of 16-bit mono at 8000 Hz are 160
           frames, or 20 ms. Values of zero or below count as no latency, which keeps a negative
           number out of the unsigned conversion. */
        const gint32 bytes = lentavo_stream_latency(self->stream);
        latency = bytes > 0 ? frames_to_time(self, (guint64)(bytes / self->frame_bytes)) : 0;
    }
    GST_OBJECT_LOCK(self);
    const gboolean changed = latency != self->latency;
    self->latency = latency;
    GST_OBJECT_UNLOCK(self);
    /* Posted after the unlock because posting a message takes the object lock itself, and that
       lock is not recursive. */
    if (changed && announce) {
        gst_element_post_message(GST_ELEMENT(self), gst_message_new_latency(GST_OBJECT(self)));
    }
}

/* Does nothing before the caps have opened a stream; setup then applies the timeline's speed to
   the new one. */
static void set_engine_speed(GstLentavoTempo* self, gdouble speed)
{
    if (self->stream == NULL) {
        return;
    }
    if (lentavo_stream_set_rate(self->stream, speed, LENTAVO_RATE_SPEED) != LENTAVO_OK) {
        GST_WARNING_OBJECT(self, "the engine refused speed %f", speed);
    }
    /* The amount held can depend on the speed, so the latency is read again after the change and
       announced if it differs. */
    update_latency(self, TRUE);
}

/* Called for every block, so it acts only on a real change. The latency is updated after the
   switch because update_latency looks at the passthrough state. */
static void set_passthrough(GstLentavoTempo* self, gboolean passthrough)
{
    GstBaseTransform* trans = GST_BASE_TRANSFORM(self);
    if (gst_base_transform_is_passthrough(trans) != passthrough) {
        gst_base_transform_set_passthrough(trans, passthrough);
        update_latency(self, TRUE);
    }
}

/* ---- output buffers and their times ---- */

static GstClockTime next_output_time(const GstLentavoTempo* self)
{
    /* Valid only once begin_stream has set out_start. The total count is converted each time, so
       rounding never builds up. */
    return self->out_start + frames_to_time(self, self->out_frames);
}

/* Stamps an output buffer about to go downstream. A new speed's segment goes
 * first once the output reaches where that speed begins: the output before
 * it still plays the old speed. */
static void stamp(GstLentavoTempo* self, GstBuffer* buffer, guint64 frames)
{
    /* Taken before out_frames grows, so it is the time of this buffer's first frame. */
    const GstClockTime start = next_output_time(self);
    /* A buffer that starts before segment_at but runs past it still goes out under the old
       segment; the new one waits for the next buffer. The event is pushed here, before the caller
       hands the buffer on, so downstream sees it first. */
    if (self->segment_pending && start >= self->segment_at) {
        self->segment_pending = FALSE;
        gst_pad_push_event(GST_BASE_TRANSFORM_SRC_PAD(self), gst_event_new_segment(&self->timeline.out));
    }
    /* Must be read before the count is raised, or no buffer would be marked as the stream's first. */
    const gboolean first = self->out_frames == 0;
    self->out_frames += frames;
    GST_BUFFER_PTS(buffer) = start;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    /* The difference of two rounded times, not a rounded length, so that each buffer's start plus
       duration is exactly the next buffer's start. */
    GST_BUFFER_DURATION(buffer) = next_output_time(self) - start;
    GST_BUFFER_OFFSET(buffer) = GST_BUFFER_OFFSET_NONE;
    GST_BUFFER_OFFSET_END(buffer) = GST_BUFFER_OFFSET_NONE;
    if (first) {
        /* A new stream's start time is worked out afresh from its input time and need not follow
           the last buffer, so its first buffer is marked as a discontinuity. */
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    } else {
        GST_BUFFER_FLAG_UNSET(buffer, GST_BUFFER_FLAG_DISCONT);
    }
}

/* The input time of a block, from its timestamp or else from where the
 * previous block ended. */
static GstClockTime input_time(const GstLentavoTempo* self, GstBuffer* in)
{
    if (GST_BUFFER_PTS_IS_VALID(in)) {
        return GST_BUFFER_PTS(in);
    }
    /* in_next is unset after a new segment, so an untimed first block is placed at the segment's
       anchor. */
    return GST_CLOCK_TIME_IS_VALID(self->in_next) ? self->in_next : self->timeline.in_anchor;
}

/* Fixes the output time from which the stream's frames are counted and clears all its counters.
   The timeline must already describe the current segment, which generate_output makes sure of
   before any block gets this far. */
static void begin_stream(GstLentavoTempo* self, GstClockTime in_time)
{
    self->out_start = lentavo_timeline_output_time(&self->timeline, in_time);
    self->out_frames = 0;
    self->stretch_in = 0;
    self->stretch_out = 0;
    self->running = TRUE;
}

/* Drops what the engine holds: the input before a flush or a gap in it is
 * not played. */
static void end_stream(GstLentavoTempo* self)
{
    /* There may be no stream yet: a flush can arrive before caps, and setup calls this before it
       opens the first one. */
    if (self->stream != NULL) {
        lentavo_stream_reset(self->stream);
    }
    self->running = FALSE;
}

/* Brings out and pushes what the engine holds, ending the stream. */
static GstFlowReturn drain(GstLentavoTempo* self)
{
    if (!self->running) {
        return GST_FLOW_OK;
    }
    /* Cleared before anything can fail, so that each return below leaves the stream ended.
       out_start and out_frames stay as they are, since the tail is still stamped from them. */
    self->running = FALSE;
    gint32 due = 0;
    /* The first call offers no room and serves to ask the size: OK means nothing was held, and the
       too-small error puts the bytes needed in due. The second call, with a buffer of that size,
       fetches the tail. */
    gint32 result = lentavo_stream_flush(self->stream, NULL, 0, &due);
    if (result == LENTAVO_OK) {
        return GST_FLOW_OK; /* nothing was held */
    }
    GstBuffer* out = NULL;
    GstFlowReturn flow = GST_FLOW_ERROR;
    if (result == LENTAVO_ERR_BUFFER_TOO_SMALL) {
        flow = lentavo_output_pool_acquire(&self->pool, (gsize)due, &out);
    }
    if (flow != GST_FLOW_OK) {
        /* The tail could not be brought out, so it is dropped; otherwise it would play at the
           start of the next stream. */
        lentavo_stream_reset(self->stream);
        return flow;
    }
    GstMapInfo map;
    gst_buffer_map(out, &map, GST_MAP_WRITE);
    gint32 written = 0;
    result = lentavo_stream_flush(self->stream, map.data, due, &written);
    gst_buffer_unmap(out, &map);
    if (result != LENTAVO_OK) {
        gst_buffer_unref(out);
        lentavo_stream_reset(self->stream);
        return GST_FLOW_ERROR;
    }
    gst_buffer_set_size(out, written);
    stamp(self, out, (guint64)(written / self->frame_bytes));
    /* Pushed straight to the source pad because this runs from event handlers, which have no
       output buffer to return. The tail thus goes downstream before the event that ended the
       stream. */
    return gst_pad_push(GST_BASE_TRANSFORM_SRC_PAD(self), out);
}

/* ---- the streaming thread's work ---- */

/* The output time where the speed of the current stretch ends: the engine
 * writes floor(frames / speed + 0.5) frames for each stretch of one speed. */
static GstClockTime stretch_end(GstLentavoTempo* self)
{
    /* Uses the timeline's speed, so it must run before the timeline takes the new one. For
       example, 1000 frames in at speed 1.5 give 666.67 + 0.5, rounded down to 667 frames out. */
    const gdouble frames = floor((gdouble)self->stretch_in * (1.0 / self->timeline.speed) + 0.5);
    /* Each stretch is rounded by itself and then added, as the engine does it. Rounding one grand
       total could put the boundary a frame away from the engine's. */
    self->stretch_out += (guint64)frames;
    self->stretch_in = 0;
    return self->out_start + frames_to_time(self, self->stretch_out);
}

/* A new speed: the engine takes it at its current input position, and
 * downstream gets a segment from the output time where that input comes
 * out, so that stream time stays the media's time (running time is
 * continuous in any case). */
static void follow_speed(GstLentavoTempo* self, GstBuffer* in)
{
    const gdouble speed = effective_speed(self);
    /* An exact comparison is enough here: an unchanged property and rate give the same product
       again, and any difference, however small, is a change to follow. */
    if (speed == self->timeline.speed) {
        return;
    }
    /* Worked out before the timeline changes, since both branches need the old speed. In a running
       stream the boundary follows from the frames counted so far; otherwise it is the output time
       of the block about to be played. */
    const GstClockTime at =
        self->running ? stretch_end(self) : lentavo_timeline_output_time(&self->timeline, input_time(self, in));
    GST_DEBUG_OBJECT(self, "speed %f from %" GST_TIME_FORMAT, speed, GST_TIME_ARGS(at));
    lentavo_timeline_change_speed(&self->timeline, at, speed);
    set_engine_speed(self, speed);
    /* Only marked here, not sent: the engine may still hold input from before the change, and its
       output belongs to the old segment. stamp sends the new one when the output gets there. */
    self->segment_pending = TRUE;
    self->segment_at = at;
}

/* Runs one mapped block through the engine into a pool buffer (or none
 * when the engine keeps it all for now). */
static GstFlowReturn stretch(GstLentavoTempo* self, const GstMapInfo* in, GstBuffer** outbuf)
{
    /* An upper bound for this block, not the exact size; the buffer is cut to the bytes written
       afterwards. The cast is within range because process refuses larger blocks. */
    const gint64 room = lentavo_stream_max_output(self->stream, (gint32)in->size);
    GstBuffer* out = NULL;
    /* Zeroed so that the engine gets a NULL pointer and a capacity of 0 when no buffer is needed. */
    GstMapInfo map = {0};
    if (room > 0) {
        const GstFlowReturn flow = lentavo_output_pool_acquire(&self->pool, (gsize)room, &out);
        if (flow != GST_FLOW_OK) {
            return flow;
        }
        gst_buffer_map(out, &map, GST_MAP_WRITE);
    }
    gint32 written = 0;
    const gint32 result =
        lentavo_stream_process(self->stream, in->data, (gint32)in->size, map.data, (gint32)MAX(room, 0), &written);
    /* Unmapped before the result is looked at, so that both the failure path and the resizing
       below work on an unmapped buffer. */
    if (out != NULL) {
        gst_buffer_unmap(out, &map);
    }
    GST_LOG_OBJECT(self, "%" G_GSIZE_FORMAT " bytes in, %d out (room %" G_GINT64_FORMAT ")", in->size, written, room);
    if (result != LENTAVO_OK) {
        gst_clear_buffer(&out);
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("The speed change failed."), ("%s", lentavo_strerror(result)));
        return GST_FLOW_ERROR;
    }
    /* With output, ownership of the buffer passes to the caller. Without it the buffer is released
       and *outbuf stays NULL, which together with GST_FLOW_OK tells the base class that this block
       gave nothing to push. */
    if (written > 0) {
        gst_buffer_set_size(out, written);
        stamp(self, out, (guint64)(written / self->frame_bytes));
        *outbuf = out;
    } else {
        gst_clear_buffer(&out);
    }
    return GST_FLOW_OK;
}

/* Checks a block, starts a stream if none is running and stretches the block. The caller keeps its
   reference to the input; this only maps it for reading. */
static GstFlowReturn process(GstLentavoTempo* self, GstBuffer* in, GstBuffer** outbuf)
{
    GstMapInfo map;
    if (!gst_buffer_map(in, &map, GST_MAP_READ)) {
        GST_ELEMENT_ERROR(self, RESOURCE, READ, (NULL), ("cannot map the input"));
        return GST_FLOW_ERROR;
    }
    /* The engine counts bytes in 32 bits and takes whole frames. In 16-bit stereo a frame is 4
       bytes, so a block of 1002 bytes, with 2 left over, is refused. */
    if (map.size > G_MAXINT32 || map.size % self->frame_bytes != 0) {
        gst_buffer_unmap(in, &map);
        GST_ELEMENT_ERROR(
            self, STREAM, FORMAT, (NULL),
            ("a block of %" G_GSIZE_FORMAT " bytes is not whole frames of %d", map.size, self->frame_bytes));
        return GST_FLOW_ERROR;
    }
    /* Ending the stream here makes the test below start a new one, anchored at this block's own
       time. */
    if (GST_BUFFER_IS_DISCONT(in) && self->running) {
        end_stream(self);
    }
    /* Read before in_next is moved on, because an untimed block takes its time from the old value. */
    const GstClockTime in_time = input_time(self, in);
    if (!self->running) {
        begin_stream(self, in_time);
    }
    const guint64 frames = map.size / self->frame_bytes;
    /* Counted after follow_speed has closed the previous stretch, so this block's frames belong to
       the speed it is played at. */
    self->stretch_in += frames;
    const GstFlowReturn flow = stretch(self, &map, outbuf);
    gst_buffer_unmap(in, &map);
    /* Derived from the frames received and not from the buffer's duration field, which may be
       unset. */
    self->in_next = in_time + frames_to_time(self, frames);
    update_latency(self, FALSE); /* what either engine holds varies block by block */
    return flow;
}

/* The base class calls this after queuing an input buffer and again for as long as it gets output.
   The second call finds the queue empty and ends the round with no buffer. */
static GstFlowReturn gst_lentavo_tempo_generate_output(GstBaseTransform* trans, GstBuffer** outbuf)
{
    GstLentavoTempo* self = GST_LENTAVO_TEMPO(trans);
    GstBuffer* in = trans->queued_buf;
    *outbuf = NULL;
    if (in == NULL) {
        return GST_FLOW_OK;
    }
    /* The block is consumed even when it cannot be played. A missing stream means caps were never
       accepted; a missing segment means that none came or the last one was refused. */
    if (!self->have_segment || self->stream == NULL) {
        /* a refused segment was reported when it came */
        trans->queued_buf = NULL;
        gst_buffer_unref(in);
        return self->stream == NULL ? GST_FLOW_NOT_NEGOTIATED : GST_FLOW_ERROR;
    }
    follow_speed(self, in);
    /* A running stream keeps stretching even at speed 1.0, since the engine may still hold input
       that passthrough would skip. Passthrough returns once an event has ended the stream. The
       queued buffer is left in place here, because the parent's method takes it from there. */
    if (self->timeline.identity && !self->running) {
        set_passthrough(self, TRUE);
        return GST_BASE_TRANSFORM_CLASS(gst_lentavo_tempo_parent_class)->generate_output(trans, outbuf);
    }
    set_passthrough(self, FALSE);
    /* Takes over the base class's reference, which is released below once the block has been
       processed. */
    trans->queued_buf = NULL;
    const GstFlowReturn flow = process(self, in, outbuf);
    gst_buffer_unref(in);
    return flow;
}

/* ---- events and queries ---- */

static gboolean take_segment(GstLentavoTempo* self, GstEvent* event)
{
    const GstSegment* in;
    /* The parsed segment belongs to the event, so the event must stay alive until the timeline has
       read it. */
    gst_event_parse_segment(event, &in);
    if (in->format != GST_FORMAT_TIME || in->rate < 0.0) {
        if (in->format != GST_FORMAT_TIME) {
            GST_ELEMENT_ERROR(self, STREAM, FORMAT, ("lentavotempo needs time segments."),
                              ("got a %s segment", gst_format_get_name(in->format)));
        } else {
            GST_ELEMENT_ERROR(self, STREAM, NOT_IMPLEMENTED, ("lentavotempo cannot play backwards."),
                              ("segment rate %f", in->rate));
        }
        /* Blocks that follow a refused segment then fail in generate_output instead of being
           played on the old timeline. */
        self->have_segment = FALSE;
        gst_event_unref(event);
        return FALSE;
    }
    /* Before anything changes: the old stream's tail is stamped from the old timeline, and it has
       to go downstream ahead of the new segment. */
    drain(self);
    GST_OBJECT_LOCK(self);
    self->segment_rate = in->rate;
    /* Released before effective_speed, which takes the same non-recursive lock. */
    GST_OBJECT_UNLOCK(self);
    const gdouble speed = effective_speed(self);
    lentavo_timeline_start(&self->timeline, in, speed);
    /* A segment still waiting from an earlier speed change is replaced by the one sent below. */
    self->segment_pending = FALSE;
    set_engine_speed(self, speed);
    self->have_segment = TRUE;
    self->in_next = GST_CLOCK_TIME_NONE;
    GstEvent* out = gst_event_new_segment(&self->timeline.out);
    /* Keeping the sequence number lets the application match the new segment with the seek that
       caused it. */
    gst_event_set_seqnum(out, gst_event_get_seqnum(event));
    gst_event_unref(event);
    return GST_BASE_TRANSFORM_CLASS(gst_lentavo_tempo_parent_class)->sink_event(GST_BASE_TRANSFORM(self), out);
}

/* A gap plays as silence: the stream before it ends, and the gap moves to
 * the output timeline. */
static GstEvent* map_gap(GstLentavoTempo* self, GstEvent* event)
{
    GstClockTime time, duration;
    gst_event_parse_gap(event, &time, &duration);
    if (self->timeline.identity || !GST_CLOCK_TIME_IS_VALID(time)) {
        return event;
    }
    const GstClockTime start = lentavo_timeline_output_time(&self->timeline, time);
    GstClockTime length = GST_CLOCK_TIME_NONE;
    if (GST_CLOCK_TIME_IS_VALID(duration)) {
        /* Both ends are mapped and then subtracted, so the gap's end falls where input at that
           time would come out. */
        length = lentavo_timeline_output_time(&self->timeline, time + duration) - start;
    }
    GstEvent* mapped = gst_event_new_gap(start, length);
    gst_event_set_seqnum(mapped, gst_event_get_seqnum(event));
    gst_event_unref(event);
    return mapped;
}

/* Held audio is dealt with before the event is passed on. Caps need this order most: the parent's
   handling leads to setup, which destroys the stream. A flush discards the audio, while caps, EOS
   and gaps let it play out. */
static gboolean gst_lentavo_tempo_sink_event(GstBaseTransform* trans, GstEvent* event)
{
    GstLentavoTempo* self = GST_LENTAVO_TEMPO(trans);
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_SEGMENT:
        return take_segment(self, event);
    case GST_EVENT_CAPS:
    case GST_EVENT_EOS:
        drain(self);
        break;
    case GST_EVENT_GAP:
        drain(self);
        event = map_gap(self, event);
        break;
    case GST_EVENT_FLUSH_STOP:
        end_stream(self);
        break;
    default:
        break;
    }
    return GST_BASE_TRANSFORM_CLASS(gst_lentavo_tempo_parent_class)->sink_event(trans, event);
}

/* A backward seek is refused here, before it goes upstream, instead of failing later when its
   segment arrives. The handler owns the event and so has to release it when it does not pass it
   on. */
static gboolean gst_lentavo_tempo_src_event(GstBaseTransform* trans, GstEvent* event)
{
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
        gdouble rate;
        gst_event_parse_seek(event, &rate, NULL, NULL, NULL, NULL, NULL, NULL);
        if (rate < 0.0) {
            GST_WARNING_OBJECT(trans, "refusing a seek at rate %f: lentavotempo cannot play backwards", rate);
            gst_event_unref(event);
            return FALSE;
        }
    }
    return GST_BASE_TRANSFORM_CLASS(gst_lentavo_tempo_parent_class)->src_event(trans, event);
}

/* Upstream's latency plus the input the engine holds back. */
static gboolean answer_latency(GstLentavoTempo* self, GstQuery* query)
{
    if (!gst_pad_peer_query(GST_BASE_TRANSFORM_SINK_PAD(self), query)) {
        return FALSE;
    }
    gboolean live;
    GstClockTime min, max;
    gst_query_parse_latency(query, &live, &min, &max);
    /* The query may run beside the streaming thread, so it takes the stored copy and never asks
       the engine. */
    GST_OBJECT_LOCK(self);
    const GstClockTime latency = self->latency;
    GST_OBJECT_UNLOCK(self);
    min += latency;
    /* An unset maximum means no limit. It is the largest 64-bit value, so adding to it would wrap
       round to a small one. */
    if (GST_CLOCK_TIME_IS_VALID(max)) {
        max += latency;
    }
    gst_query_set_latency(query, live, min, max);
    return TRUE;
}

static gboolean gst_lentavo_tempo_query(GstBaseTransform* trans, GstPadDirection direction, GstQuery* query)
{
    /* Only latency asked from downstream needs an answer of its own; the rest goes to the parent. */
    if (direction == GST_PAD_SRC && GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
        return answer_latency(GST_LENTAVO_TEMPO(trans), query);
    }
    return GST_BASE_TRANSFORM_CLASS(gst_lentavo_tempo_parent_class)->query(trans, direction, query);
}

/* Output buffers come from the element's own pool, with the allocator and
 * parameters downstream asked for. */
static gboolean gst_lentavo_tempo_decide_allocation(GstBaseTransform* trans, GstQuery* query)
{
    GstLentavoTempo* self = GST_LENTAVO_TEMPO(trans);
    /* The parent goes first because it settles the allocator and parameters that are read back
       below. */
    if (!GST_BASE_TRANSFORM_CLASS(gst_lentavo_tempo_parent_class)->decide_allocation(trans, query)) {
        return FALSE;
    }
    GstAllocator* allocator = NULL;
    GstAllocationParams params;
    gst_base_transform_get_allocator(trans, &allocator, &params);
    lentavo_output_pool_clear(&self->pool);
    lentavo_output_pool_set_allocator(&self->pool, allocator, &params);
    /* gst_base_transform_get_allocator hands out a reference, which is released here; the
       allocator may also be NULL, meaning the default one. */
    gst_clear_object(&allocator);
    return TRUE;
}

/* ---- caps and the stream ---- */

/* Same caps on both sides; the classic engine takes only its own format. */
static GstCaps* gst_lentavo_tempo_transform_caps(GstBaseTransform* trans, GstPadDirection direction, GstCaps* caps,
                                                 GstCaps* filter)
{
    (void)direction;
    GstLentavoTempo* self = GST_LENTAVO_TEMPO(trans);
    GST_OBJECT_LOCK(self);
    const gboolean classic = self->engine == GST_LENTAVO_TEMPO_ENGINE_CLASSIC;
    GST_OBJECT_UNLOCK(self);
    GstCaps* result = gst_caps_ref(caps);
    if (classic) {
        GstCaps* only = gst_caps_from_string(CLASSIC_CAPS);
        /* gst_caps_take releases the old caps and stores the new ones, so result holds exactly one
           reference throughout. */
        gst_caps_take(&result, gst_caps_intersect(result, only));
        gst_caps_unref(only);
    }
    if (filter != NULL) {
        /* With the filter as first argument and this mode, the result keeps the filter's order of
           preference. */
        gst_caps_take(&result, gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST));
    }
    return result;
}

/* Runs when caps are agreed and replaces the stream with one for the new format. Engine and
   latency mode are read only here, so a change to either has no effect on a stream that is already
   open. */
static gboolean gst_lentavo_tempo_setup(GstAudioFilter* filter, const GstAudioInfo* info)
{
    GstLentavoTempo* self = GST_LENTAVO_TEMPO(filter);
    const gint32 format = GST_AUDIO_INFO_FORMAT(info) == GST_AUDIO_FORMAT_F32LE ? LENTAVO_FLOAT32 : LENTAVO_INT16;
    lentavo_stream_config config =
        lentavo_stream_config_for(GST_AUDIO_INFO_RATE(info), GST_AUDIO_INFO_CHANNELS(info), format);
    GST_OBJECT_LOCK(self);
    /* The property's value goes to the library unconverted, so the element's engine enum must keep
       the same numbers as the library's. */
    config.engine = (gint32)self->engine;
    const GstLentavoTempoLatencyMode latency_mode = self->latency_mode;
    GST_OBJECT_UNLOCK(self);
    apply_latency_mode(&config, latency_mode);

    end_stream(self);
    lentavo_stream_destroy(self->stream);
    gint32 error = LENTAVO_OK;
    self->stream = lentavo_stream_open(&config, &error);
    /* The stream pointer is NULL after a failure, and generate_output then reports any block as
       not negotiated. */
    if (self->stream == NULL) {
        GST_ERROR_OBJECT(self, "cannot open a stream for %d Hz, %d channels: %s", config.sample_rate, config.channels,
                         lentavo_strerror(error));
        return FALSE;
    }
    self->stream_engine = (GstLentavoTempoEngine)config.engine;
    /* The frame size and rate must be set before set_engine_speed, whose latency update divides by
       both. */
    self->frame_bytes = GST_AUDIO_INFO_BPF(info);
    self->sample_rate = GST_AUDIO_INFO_RATE(info);
    set_engine_speed(self, self->timeline.speed);
    return TRUE;
}

/* Returns the element to its state before caps and segment, so that a restart negotiates afresh.
   The properties the application set are kept. */
static gboolean gst_lentavo_tempo_stop(GstBaseTransform* trans)
{
    GstLentavoTempo* self = GST_LENTAVO_TEMPO(trans);
    lentavo_stream_destroy(self->stream);
    self->stream = NULL;
    self->running = FALSE;
    self->have_segment = FALSE;
    lentavo_output_pool_clear(&self->pool);
    GST_OBJECT_LOCK(self);
    self->latency = 0;
    self->segment_rate = 1.0;
    GST_OBJECT_UNLOCK(self);
    return TRUE;
}

/* ---- properties and the class ---- */

static void gst_lentavo_tempo_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec)
{
    GstLentavoTempo* self = GST_LENTAVO_TEMPO(object);
    /* Only stores the value. The streaming thread picks up a new speed at its next block through
       follow_speed, so the engine is never touched from the application's thread. */
    GST_OBJECT_LOCK(self);
    switch (id) {
    case PROP_SPEED:
        self->speed = g_value_get_double(value);
        break;
    case PROP_ENGINE:
        self->engine = (GstLentavoTempoEngine)g_value_get_enum(value);
        break;
    case PROP_LATENCY_MODE:
        self->latency_mode = (GstLentavoTempoLatencyMode)g_value_get_enum(value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        break;
    }
    GST_OBJECT_UNLOCK(self);
    /* Asks upstream to negotiate again, since the accepted caps depend on the engine. Done after
       the unlock because transform_caps takes the same lock. */
    if (id == PROP_ENGINE) {
        gst_base_transform_reconfigure_sink(GST_BASE_TRANSFORM(self));
    }
}

/* Returns the values as set; the speed given here does not include the segment's rate. */
static void gst_lentavo_tempo_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec)
{
    GstLentavoTempo* self = GST_LENTAVO_TEMPO(object);
    GST_OBJECT_LOCK(self);
    switch (id) {
    case PROP_SPEED:
        g_value_set_double(value, self->speed);
        break;
    case PROP_ENGINE:
        g_value_set_enum(value, self->engine);
        break;
    case PROP_LATENCY_MODE:
        g_value_set_enum(value, self->latency_mode);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_lentavo_tempo_finalize(GObject* object)
{
    GstLentavoTempo* self = GST_LENTAVO_TEMPO(object);
    lentavo_stream_destroy(self->stream);
    lentavo_output_pool_clear(&self->pool);
    lentavo_output_pool_set_allocator(&self->pool, NULL, NULL);
    /* The parent comes last, as the instance must not be used after its finalize. */
    G_OBJECT_CLASS(gst_lentavo_tempo_parent_class)->finalize(object);
}

static void install_properties(GObjectClass* object_class)
{
    /* G_PARAM_STATIC_STRINGS means that the names and descriptions are not copied, so they have to
       be literals or otherwise outlive the class. */
    const GParamFlags flags = (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        object_class, PROP_SPEED,
        g_param_spec_double("speed", "Speed",
                            "Playing speed at the same pitch (1.5 plays 1.5 times as fast); multiplies the rate of "
                            "the upstream segment; takes effect at the next buffer",
                            MIN_SPEED, MAX_SPEED, 1.0, (GParamFlags)(flags | GST_PARAM_MUTABLE_PLAYING)));
    g_object_class_install_property(
        object_class, PROP_ENGINE,
        g_param_spec_enum("engine", "Engine", "Which Lentavo engine stretches the audio",
                          GST_TYPE_LENTAVO_TEMPO_ENGINE_TYPE, GST_LENTAVO_TEMPO_ENGINE_NATIVE,
                          (GParamFlags)(flags | GST_PARAM_MUTABLE_READY)));
    g_object_class_install_property(
        object_class, PROP_LATENCY_MODE,
        g_param_spec_enum("latency-mode", "Latency mode",
                          "How much input the native engine may hold: default (up to about 80 ms, the best "
                          "sound) or low (at most 20 ms); the classic engine has one latency",
                          GST_TYPE_LENTAVO_TEMPO_LATENCY_MODE_TYPE, GST_LENTAVO_TEMPO_LATENCY_DEFAULT,
                          (GParamFlags)(flags | GST_PARAM_MUTABLE_READY)));
}

static void gst_lentavo_tempo_class_init(GstLentavoTempoClass* klass)
{
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass* trans_class = GST_BASE_TRANSFORM_CLASS(klass);
    GstAudioFilterClass* filter_class = GST_AUDIO_FILTER_CLASS(klass);

    object_class->set_property = gst_lentavo_tempo_set_property;
    object_class->get_property = gst_lentavo_tempo_get_property;
    object_class->finalize = gst_lentavo_tempo_finalize;
    install_properties(object_class);

    GstCaps* caps = gst_caps_from_string(TEMPO_CAPS);
    gst_audio_filter_class_add_pad_templates(filter_class, caps);
    gst_caps_unref(caps);
    gst_element_class_set_static_metadata(element_class, "Lentavo tempo", "Filter/Effect/Audio",
                                          "Changes the playing speed of speech without changing its pitch; follows "
                                          "the segment's rate as players set it",
                                          "Lentavo developers <dev@lentavo.invalid>");

    /* Neither transform nor transform_ip is set: output sizes vary and a block may give nothing,
       so all stretching goes through generate_output. */
    trans_class->generate_output = GST_DEBUG_FUNCPTR(gst_lentavo_tempo_generate_output);
    trans_class->sink_event = GST_DEBUG_FUNCPTR(gst_lentavo_tempo_sink_event);
    trans_class->src_event = GST_DEBUG_FUNCPTR(gst_lentavo_tempo_src_event);
    trans_class->query = GST_DEBUG_FUNCPTR(gst_lentavo_tempo_query);
    trans_class->decide_allocation = GST_DEBUG_FUNCPTR(gst_lentavo_tempo_decide_allocation);
    trans_class->transform_caps = GST_DEBUG_FUNCPTR(gst_lentavo_tempo_transform_caps);
    trans_class->stop = GST_DEBUG_FUNCPTR(gst_lentavo_tempo_stop);
    filter_class->setup = GST_DEBUG_FUNCPTR(gst_lentavo_tempo_setup);

    gst_type_mark_as_plugin_api(GST_TYPE_LENTAVO_TEMPO_ENGINE_TYPE, (GstPluginAPIFlags)0);
    gst_type_mark_as_plugin_api(GST_TYPE_LENTAVO_TEMPO_LATENCY_MODE_TYPE, (GstPluginAPIFlags)0);
}

/* GObject zero-fills the instance, so the stream starts as NULL and the flags as FALSE; only
   fields with another starting value are set here. */
static void gst_lentavo_tempo_init(GstLentavoTempo* self)
{
    self->speed = 1.0;
    self->engine = GST_LENTAVO_TEMPO_ENGINE_NATIVE;
    self->latency_mode = GST_LENTAVO_TEMPO_LATENCY_DEFAULT;
    self->segment_rate = 1.0;
    /* Zero would be a valid time, so "not known" has to be set explicitly. */
    self->in_next = GST_CLOCK_TIME_NONE;
    gst_segment_init(&self->timeline.out, GST_FORMAT_TIME);
    /* Caps normally arrive before the first segment, and setup passes this speed to the engine, so
       it must be usable from the start. */
    self->timeline.speed = 1.0;
    self->timeline.identity = TRUE;
    self->timeline.in_applied_rate = 1.0;
    self->timeline.in_stop = GST_CLOCK_TIME_NONE;
    lentavo_output_pool_set_allocator(&self->pool, NULL, NULL);
}
