/*
 * lentavotempo: plays audio faster or slower at the same pitch, by the speed
 * property and by the upstream segment's rate (a player's seek at 1.5x).
 */
#ifndef GST_LENTAVO_TEMPO_H
#define GST_LENTAVO_TEMPO_H

#include <gst/audio/gstaudiofilter.h>
#include <gst/gst.h>

#include "lentavo.h"
#include "lentavotempo_pool.h"
#include "lentavotempo_timeline.h"

G_BEGIN_DECLS

typedef enum {
    GST_LENTAVO_TEMPO_ENGINE_NATIVE = LENTAVO_ENGINE_NATIVE,
    GST_LENTAVO_TEMPO_ENGINE_CLASSIC = LENTAVO_ENGINE_CLASSIC,
} GstLentavoTempoEngine;

typedef enum {
    GST_LENTAVO_TEMPO_LATENCY_DEFAULT,
    GST_LENTAVO_TEMPO_LATENCY_LOW,
} GstLentavoTempoLatencyMode;

#define GST_TYPE_LENTAVO_TEMPO (gst_lentavo_tempo_get_type())
G_DECLARE_FINAL_TYPE(GstLentavoTempo, gst_lentavo_tempo, GST, LENTAVO_TEMPO, GstAudioFilter)

struct _GstLentavoTempo {
    GstAudioFilter parent;

    /* Properties, under the object lock. */
    gdouble speed;
    GstLentavoTempoEngine engine;
    GstLentavoTempoLatencyMode latency_mode;
    GstClockTime latency; /* the engine's, for latency queries from any thread */

    /* Streaming thread only. */
    lentavo_stream* stream;
    GstLentavoTempoEngine stream_engine; /* the engine the stream was opened with */
    gint frame_bytes;
    gint sample_rate;
    gdouble segment_rate;
    LentavoTimeline timeline;
    gboolean have_segment;
    gboolean running;         /* a stream is under way in the engine */
    GstClockTime out_start;   /* output time of the stream's first frame */
    guint64 out_frames;       /* frames written since then */
    guint64 stretch_in;       /* frames taken at the current speed */
    guint64 stretch_out;      /* out_frames where the current speed began */
    gboolean segment_pending; /* a new speed's segment waits for its output */
    GstClockTime segment_at;  /* the output time where it begins */
    GstClockTime in_next;     /* input time after the last block taken */
    LentavoOutputPool pool;
};

#define GST_TYPE_LENTAVO_TEMPO_ENGINE_TYPE (gst_lentavo_tempo_engine_get_type())
#define GST_TYPE_LENTAVO_TEMPO_LATENCY_MODE_TYPE (gst_lentavo_tempo_latency_mode_get_type())
GType gst_lentavo_tempo_engine_get_type(void);
GType gst_lentavo_tempo_latency_mode_get_type(void);

GST_ELEMENT_REGISTER_DECLARE(lentavotempo)

G_END_DECLS

#endif /* GST_LENTAVO_TEMPO_H */
