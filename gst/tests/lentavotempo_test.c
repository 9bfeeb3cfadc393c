/*
 * lentavotempo through GstHarness: caps, output bytes against the library's
 * own stream, timestamps, speed changes, segment rates, flushes, EOS and
 * latency. Each test case runs as its own CTest test (GST_CHECKS=name).
 */
#include <gst/check/gstcheck.h>
#include <gst/audio/audio.h>
#include <gst/check/gstharness.h>
#include <math.h>
#include <string.h>

#include "lentavo.h"

/* The audio format of one test stream, from which the helpers derive caps, input samples and the
   library's configuration. */
typedef struct {
    const char* format; /* S16LE or F32LE */
    gint rate;
    gint channels;
} Format;

/* Bytes in one interleaved frame. Any format other than F32LE counts as 2 bytes a sample, so S16LE
   stereo gives 4 and F32LE with 5 channels gives 20. */
static gint frame_bytes(const Format* f)
{
    return f->channels * (strcmp(f->format, "F32LE") == 0 ? 4 : 2);
}

/* Upstream elements give a channel mask beyond stereo; audio caps without
 * one do not parse. */
static gchar* caps_string(const Format* f)
{
    /* The caller frees the result. Beyond two channels this string is only the first part, and is
       freed once the masked one is built. */
    gchar* caps = g_strdup_printf("audio/x-raw, format=%s, rate=%d, channels=%d, layout=interleaved", f->format,
                                  f->rate, f->channels);
    if (f->channels <= 2) {
        return caps;
    }
    gchar* masked = g_strdup_printf("%s, channel-mask=(bitmask)0x%" G_GINT64_MODIFIER "x", caps,
                                    gst_audio_channel_get_fallback_mask(f->channels));
    g_free(caps);
    return masked;
}

/* Speech-like input: harmonics of a wandering pitch under a varying
 * envelope, a little noise, each channel its own phase. */
static GByteArray* make_input(const Format* f, gsize frames, guint32 seed)
{
    const gboolean floats = strcmp(f->format, "F32LE") == 0;
    GByteArray* bytes = g_byte_array_sized_new((guint)(frames * frame_bytes(f)));
    /* A fixed seed gives the same noise on every run, so a failure can be repeated. */
    GRand* rand = g_rand_new_with_seed(seed);
    gdouble phase = 0.0;
    for (gsize j = 0; j < frames; ++j) {
        const gdouble t = (gdouble)j / f->rate;
        /* The pitch swings between 80 and 180 Hz. Summing phase steps, rather than computing the
           phase from t, keeps the wave continuous while the pitch moves. */
        phase += 2.0 * G_PI * (130.0 + 50.0 * sin(2.0 * G_PI * 0.8 * t)) / f->rate;
        /* Runs from 0.10 to 1.00, so the input has both loud and quiet passages. */
        const gdouble envelope = 0.55 + 0.45 * sin(2.0 * G_PI * 2.1 * t);
        for (gint c = 0; c < f->channels; ++c) {
            gdouble v = 0.0;
            for (gint k = 1; k <= 5; ++k) {
                v += sin(k * (phase + c)) / k;
            }
            /* The five harmonics sum to at most 1 + 1/2 + 1/3 + 1/4 + 1/5, about 2.28. Scaled by
               0.3 and with the noise added, v stays within 0.70, so the conversion to 16 bits
               below cannot overflow. */
            v = 0.3 * envelope * v + g_rand_double_range(rand, -0.01, 0.01);
            if (floats) {
                const gfloat s = (gfloat)v;
                g_byte_array_append(bytes, (const guint8*)&s, 4);
            } else {
                /* The caps say little-endian, so the sample is swapped on a big-endian host. */
                const gint16 s = GINT16_TO_LE((gint16)lrint(v * 32767.0));
                g_byte_array_append(bytes, (const guint8*)&s, 2);
            }
        }
    }
    g_rand_free(rand);
    return bytes;
}

/* Opens the reference that the element's output is compared with. Format, engine and latency go
   into the configuration, while the speed is set on the open stream. A failure in either step
   fails the test, and the caller destroys the stream. */
static lentavo_stream* open_library_stream_at(const Format* f, gint32 engine, gint32 latency, gdouble speed)
{
    lentavo_stream_config config = lentavo_stream_config_for(
        f->rate, f->channels, strcmp(f->format, "F32LE") == 0 ? LENTAVO_FLOAT32 : LENTAVO_INT16);
    config.engine = engine;
    config.latency = latency;
    lentavo_stream* stream = lentavo_stream_open(&config, NULL);
    fail_unless(stream != NULL);
    fail_unless_equals_int(lentavo_stream_set_rate(stream, speed, LENTAVO_RATE_SPEED), LENTAVO_OK);
    return stream;
}

static lentavo_stream* open_library_stream(const Format* f, gint32 engine, gdouble speed)
{
    return open_library_stream_at(f, engine, LENTAVO_LATENCY_DEFAULT, speed);
}

/* Appends one block's output to out. The array is first grown to the most the library says it may
   write, the library writes straight into it, and then it is cut back to the bytes written. */
static void library_process(lentavo_stream* stream, const guint8* data, gsize size, GByteArray* out)
{
    const gint64 room = lentavo_stream_max_output(stream, (gint32)size);
    const guint at = out->len;
    /* The extra byte makes the array allocate storage even when room is 0, so the pointer passed
       below is not NULL. Growing may move the data, so out->data is read only afterwards. */
    g_byte_array_set_size(out, at + (guint)room + 1);
    gint32 written = 0;
    fail_unless_equals_int(lentavo_stream_process(stream, data, (gint32)size, out->data + at, (gint32)room, &written),
                           LENTAVO_OK);
    g_byte_array_set_size(out, at + (guint)written);
}

/* Fetches the tail in two calls: the first offers no room and learns the size due, the second
   collects that many bytes. If the first call succeeds there was nothing left to write, and out
   stays as it was. */
static void library_flush(lentavo_stream* stream, GByteArray* out)
{
    gint32 due = 0;
    /* Gives the call without room a real address to point to. */
    guint8 none = 0;
    const gint32 asked = lentavo_stream_flush(stream, &none, 0, &due);
    if (asked == LENTAVO_OK) {
        return;
    }
    /* With a tail waiting, this is the one acceptable answer; any other error fails the test. */
    fail_unless_equals_int(asked, LENTAVO_ERR_BUFFER_TOO_SMALL);
    const guint at = out->len;
    g_byte_array_set_size(out, at + (guint)due);
    gint32 written = 0;
    fail_unless_equals_int(lentavo_stream_flush(stream, out->data + at, due, &written), LENTAVO_OK);
    g_byte_array_set_size(out, at + (guint)written);
}

/* The library's own output for the input at one speed, fed in the given
 * block sizes (frames), or whole where sizes is NULL. */
static GByteArray* library_output(const Format* f, gint32 engine, gint32 latency, gdouble speed, const GByteArray* in,
                                  const GArray* sizes)
{
    lentavo_stream* stream = open_library_stream_at(f, engine, latency, speed);
    GByteArray* out = g_byte_array_new();
    if (sizes == NULL) {
        library_process(stream, in->data, in->len, out);
    } else {
        gsize at = 0;
        for (guint i = 0; i < sizes->len; ++i) {
            /* Sizes count frames while the library takes bytes. They must not add up to more than
               the input holds, as nothing here checks the end of in. */
            const gsize bytes = g_array_index(sizes, gsize, i) * frame_bytes(f);
            library_process(stream, in->data + at, bytes, out);
            at += bytes;
        }
    }
    /* Without the flush the frames still held in the stream would be missing here, while the
       element writes its own at EOS. */
    library_flush(stream, out);
    lentavo_stream_destroy(stream);
    return out;
}

/* ---- the harness side ---- */

/* An element at the speed, with the engine and latency mode named (NULL:
 * the property's default), before the caps come. */
static GstHarness* harness_with(const Format* f, gdouble speed, const gchar* engine, const gchar* latency_mode)
{
    GstHarness* h = gst_harness_new("lentavotempo");
    g_object_set(h->element, "speed", speed, NULL);
    if (engine != NULL) {
        /* Parses the value from its text name, so the test needs none of the element's enum types. */
        gst_util_set_object_arg(G_OBJECT(h->element), "engine", engine);
    }
    if (latency_mode != NULL) {
        gst_util_set_object_arg(G_OBJECT(h->element), "latency-mode", latency_mode);
    }
    gchar* caps = caps_string(f);
    /* The harness follows the caps with a default TIME segment starting at 0, so tests that send
       no segment of their own expect output from time 0. */
    gst_harness_set_src_caps_str(h, caps);
    g_free(caps);
    return h;
}

static GstHarness* harness_for(const Format* f, gdouble speed, const gchar* engine)
{
    return harness_with(f, speed, engine, NULL);
}

/* Pushes frames [from, from + frames) stamped with their position in the whole input, so a jump in
   from is also a jump in time. The data is copied, which leaves the input free for reuse, and the
   push takes the buffer over. */
static GstFlowReturn push_block(GstHarness* h, const Format* f, const GByteArray* in, gsize from, gsize frames,
                                gboolean discont)
{
    const gint bpf = frame_bytes(f);
    GstBuffer* buffer = gst_buffer_new_memdup(in->data + from * bpf, frames * bpf);
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale_int(from, GST_SECOND, f->rate);
    /* The difference of two scaled positions, so that adjacent blocks touch exactly. At 44100 Hz
       frame 1 lies at 22675 ns and frame 2 at 45351 ns, which makes a block of frame 1 alone last
       22676 ns. */
    GST_BUFFER_DURATION(buffer) =
        gst_util_uint64_scale_int(from + frames, GST_SECOND, f->rate) - GST_BUFFER_PTS(buffer);
    if (discont) {
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    }
    return gst_harness_push(h, buffer);
}

/* Pushes frames [from, last) of the input in blocks of random sizes, and
 * returns the sizes. */
static GArray* push_random_blocks(GstHarness* h, const Format* f, const GByteArray* in, gsize from, gsize last,
                                  gint max_frames, GRand* rand)
{
    GArray* sizes = g_array_new(FALSE, FALSE, sizeof(gsize));
    while (from < last) {
        /* The upper bound is exclusive, so the + 1 lets max_frames itself be drawn. The next line
           cuts the last block to what remains. */
        const gsize drawn = (gsize)g_rand_int_range(rand, 1, max_frames + 1);
        const gsize frames = MIN(drawn, last - from);
        fail_unless_equals_int(push_block(h, f, in, from, frames, FALSE), GST_FLOW_OK);
        g_array_append_val(sizes, frames);
        from += frames;
    }
    /* The caller releases the array. The sizes add up to last - from as it was on entry, which
       lets library_output() repeat the same cuts. */
    return sizes;
}

/* For tests whose expected output does not depend on how the input was cut. */
static void push_random(GstHarness* h, const Format* f, const GByteArray* in, gsize from, gsize last, gint max_frames,
                        GRand* rand)
{
    g_array_unref(push_random_blocks(h, f, in, from, last, max_frames, rand));
}

/* What came out, with its timestamps checked as it is read. */
typedef struct {
    /* Owned by the Output: made in output_init() and released by output_clear(). */
    GByteArray* bytes;
    guint64 frames;
    GstClockTime start; /* pts of the first buffer */
    GstClockTime end;   /* pts + duration of the last */
    guint gaps;         /* buffers that did not start where the previous ended */
    /* Buffers with no pool set, meaning that they were allocated singly. */
    guint not_from_pool;
    guint buffers;
} Output;

/* Invalid times mark that nothing has been read, so that the first buffer sets start and is not
   counted as a gap. */
static void output_init(Output* o)
{
    memset(o, 0, sizeof *o);
    o->bytes = g_byte_array_new();
    o->start = GST_CLOCK_TIME_NONE;
    o->end = GST_CLOCK_TIME_NONE;
}

/* Releases only the bytes. The counters and times keep their values, so an Output needs
   output_init() before it is used again. */
static void output_clear(Output* o)
{
    g_byte_array_unref(o->bytes);
}

/* Checks one buffer's times and appends its bytes. A start that differs from the previous end by
   even 1 ns, early or late, counts as a gap. The caller keeps its reference to the buffer. */
static void take_buffer(Output* o, GstBuffer* buffer, gint bpf)
{
    fail_unless(GST_BUFFER_PTS_IS_VALID(buffer) && GST_BUFFER_DURATION_IS_VALID(buffer));
    if (GST_CLOCK_TIME_IS_VALID(o->end) && GST_BUFFER_PTS(buffer) != o->end) {
        ++o->gaps;
    }
    if (!GST_CLOCK_TIME_IS_VALID(o->start)) {
        o->start = GST_BUFFER_PTS(buffer);
    }
    o->end = GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer);
    o->not_from_pool += buffer->pool == NULL;
    ++o->buffers;
    GstMapInfo map;
    fail_unless(gst_buffer_map(buffer, &map, GST_MAP_READ));
    /* A buffer must hold whole frames, or the frame count below would lose the remainder. */
    fail_unless_equals_int(map.size % bpf, 0);
    g_byte_array_append(o->bytes, map.data, (guint)map.size);
    o->frames += map.size / bpf;
    gst_buffer_unmap(buffer, &map);
}

/* Reads every buffer waiting at the harness's sink. */
static void read_output(GstHarness* h, Output* o, gint bpf)
{
    GstBuffer* buffer;
    /* Returns NULL at once when the queue is empty, where gst_harness_pull() would wait for a
       buffer. */
    while ((buffer = gst_harness_try_pull(h)) != NULL) {
        take_buffer(o, buffer, bpf);
        gst_buffer_unref(buffer);
    }
}

/* Ends the stream and collects what is left. The element handles the event on this thread, so the
   tail is already queued when the push returns. */
static void finish(GstHarness* h, Output* o, gint bpf)
{
    fail_unless(gst_harness_push_event(h, gst_event_new_eos()));
    read_output(h, o, bpf);
}

/* The lengths must be compared first, since memcmp() reads want->len bytes from both arrays. */
static void assert_same_bytes(const GByteArray* got, const GByteArray* want)
{
    fail_unless_equals_int(got->len, want->len);
    fail_unless(memcmp(got->data, want->data, want->len) == 0, "the output differs from the library's");
}

/* The output length per stretch of constant speed. */
static guint64 expected_frames(guint64 frames, gdouble speed)
{
    /* Rounds to the nearest frame: 1600 frames at 1.5 are 1066.67 and give 1067, and 16000 at 0.5
       give 32000. A stretch has to be rounded once as a whole, not block by block. */
    return (guint64)floor((gdouble)frames * (1.0 / speed) + 0.5);
}

/* The last segment the harness's sink has seen. */
static void last_segment(GstHarness* h, GstSegment* segment)
{
    /* Sticky events stay on the pad, so the segment can be read at any time after it arrived. Only
       the latest one is kept. */
    GstEvent* event = gst_pad_get_sticky_event(h->sinkpad, GST_EVENT_SEGMENT, 0);
    fail_unless(event != NULL);
    gst_event_copy_segment(event, segment);
    gst_event_unref(event);
}

/* An open-ended segment whose stream time equals its timestamps and whose running time is 0 at
   start. Only the rate says how fast to play; the applied rate stays 1.0. */
static GstEvent* time_segment(gdouble rate, GstClockTime start)
{
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    segment.rate = rate;
    segment.start = start;
    segment.time = start;
    segment.position = start;
    return gst_event_new_segment(&segment);
}

/* ---- caps ---- */

static const Format kFormats[] = {
    {"S16LE", 8000, 1}, {"S16LE", 16000, 1}, {"S16LE", 44100, 2}, {"S16LE", 192000, 8},
    {"F32LE", 8000, 1}, {"F32LE", 48000, 2}, {"F32LE", 96000, 5}, {"F32LE", 192000, 1},
};

/* Runs a fifth of a second of each format through the element and checks the length alone. At 8000
   Hz that is 1600 frames in and 1067 out. */
GST_START_TEST(caps_every_format_is_taken)
{
    for (gsize i = 0; i < G_N_ELEMENTS(kFormats); ++i) {
        const Format* f = &kFormats[i];
        GstHarness* h = harness_for(f, 1.5, NULL);
        GByteArray* in = make_input(f, (gsize)f->rate / 5, 1);
        fail_unless_equals_int(push_block(h, f, in, 0, in->len / frame_bytes(f), FALSE), GST_FLOW_OK);
        Output o;
        output_init(&o);
        finish(h, &o, frame_bytes(f));
        fail_unless_equals_uint64(o.frames, expected_frames(in->len / frame_bytes(f), 1.5));
        output_clear(&o);
        g_byte_array_unref(in);
        gst_harness_teardown(h);
    }
}
GST_END_TEST

static gboolean sink_accepts(const gchar* engine, const gchar* caps_text)
{
    GstElement* element = gst_element_factory_make("lentavotempo", NULL);
    fail_unless(element != NULL);
    if (engine != NULL) {
        /* Has to come before the queries, as the engine decides which caps the pad takes. */
        gst_util_set_object_arg(G_OBJECT(element), "engine", engine);
    }
    GstPad* sink = gst_element_get_static_pad(element, "sink");
    GstCaps* caps = gst_caps_from_string(caps_text);
    /* accept-caps checks against what the element can negotiate now */
    GstCaps* possible = gst_pad_query_caps(sink, NULL);
    /* Both answers must be yes: the caps overlap what the pad offers, and the pad accepts them
       when asked directly. */
    const gboolean accepted = gst_caps_can_intersect(possible, caps) && gst_pad_query_accept_caps(sink, caps);
    gst_caps_unref(possible);
    gst_caps_unref(caps);
    gst_object_unref(sink);
    gst_object_unref(element);
    return accepted;
}

/* The cases sit on both sides of each limit: 8000 and 7999 Hz, 192000 and 192001 Hz, 8 and 9
   channels. For the classic engine, S16LE mono at 8000 Hz is accepted, and changing the rate, the
   channels or the format alone is enough for a refusal. */
GST_START_TEST(caps_outside_are_refused)
{
    static const struct {
        const gchar* engine;
        const gchar* caps;
        gboolean accepted;
    } cases[] = {
        {NULL, "audio/x-raw, format=S16LE, rate=8000, channels=1, layout=interleaved", TRUE},
        {NULL, "audio/x-raw, format=F32LE, rate=192000, channels=8, layout=interleaved", TRUE},
        {NULL, "audio/x-raw, format=S16BE, rate=44100, channels=2, layout=interleaved", FALSE},
        {NULL, "audio/x-raw, format=S24LE, rate=44100, channels=2, layout=interleaved", FALSE},
        {NULL, "audio/x-raw, format=U8, rate=8000, channels=1, layout=interleaved", FALSE},
        {NULL, "audio/x-raw, format=F64LE, rate=48000, channels=2, layout=interleaved", FALSE},
        {NULL, "audio/x-raw, format=S16LE, rate=7999, channels=1, layout=interleaved", FALSE},
        {NULL, "audio/x-raw, format=S16LE, rate=192001, channels=1, layout=interleaved", FALSE},
        {NULL, "audio/x-raw, format=S16LE, rate=44100, channels=9, layout=interleaved", FALSE},
        {NULL, "audio/x-raw, format=S16LE, rate=44100, channels=2, layout=non-interleaved", FALSE},
        {NULL, "audio/x-alaw, rate=8000, channels=1", FALSE},
        {"classic", "audio/x-raw, format=S16LE, rate=8000, channels=1, layout=interleaved", TRUE},
        {"classic", "audio/x-raw, format=S16LE, rate=16000, channels=1, layout=interleaved", FALSE},
        {"classic", "audio/x-raw, format=S16LE, rate=8000, channels=2, layout=interleaved", FALSE},
        {"classic", "audio/x-raw, format=F32LE, rate=8000, channels=1, layout=interleaved", FALSE},
    };
    for (gsize i = 0; i < G_N_ELEMENTS(cases); ++i) {
        fail_unless_equals_int(sink_accepts(cases[i].engine, cases[i].caps), cases[i].accepted);
    }
}
GST_END_TEST

/* ---- output bytes and timestamps ---- */

GST_START_TEST(output_equals_the_library)
{
    static const struct {
        Format format;
        const gchar* engine;
        gdouble speed;
        const gchar* latency_mode; /* NULL: the property left at its default */
    } cases[] = {
        {{"S16LE", 8000, 1}, NULL, 1.5, NULL},      {{"S16LE", 44100, 2}, NULL, 0.5, NULL},
        {{"F32LE", 48000, 2}, NULL, 2.5, NULL},     {{"S16LE", 16000, 1}, NULL, 3.0, NULL},
        {{"F32LE", 22050, 6}, NULL, 0.8, NULL},     {{"S16LE", 8000, 1}, "classic", 1.5, NULL},
        {{"S16LE", 8000, 1}, "classic", 0.6, NULL}, {{"S16LE", 8000, 1}, NULL, 0.7, "low"},
        {{"F32LE", 48000, 2}, NULL, 1.5, "low"},    {{"S16LE", 8000, 1}, "classic", 1.5, "low"},
    };
    GRand* rand = g_rand_new_with_seed(7);
    for (gsize i = 0; i < G_N_ELEMENTS(cases); ++i) {
        const Format* f = &cases[i].format;
        /* Classic is the one engine the table names, so a non-NULL entry stands for it. */
        const gboolean classic = cases[i].engine != NULL;
        /* One and a half seconds of input, with another seed for each case. */
        GByteArray* in = make_input(f, (gsize)f->rate * 3 / 2, (guint32)i + 1);
        GstHarness* h = harness_with(f, cases[i].speed, cases[i].engine, cases[i].latency_mode);
        GArray* sizes = push_random_blocks(h, f, in, 0, in->len / frame_bytes(f), 3000, rand);
        Output o;
        output_init(&o);
        finish(h, &o, frame_bytes(f));
        /* The native engine writes the same bytes however the input is cut;
         * the classic one, slowing down, depends on the cut. */
        const gboolean low = cases[i].latency_mode != NULL && strcmp(cases[i].latency_mode, "low") == 0;
        /* With the classic engine the reference keeps the default latency even in the low case, so
           the test expects the mode to make no difference there. */
        GByteArray* want = library_output(f, classic ? LENTAVO_ENGINE_CLASSIC : LENTAVO_ENGINE_NATIVE,
                                          low && !classic ? LENTAVO_LATENCY_LOW : LENTAVO_LATENCY_DEFAULT,
                                          cases[i].speed, in, classic ? sizes : NULL);
        assert_same_bytes(o.bytes, want);
        g_array_unref(sizes);
        fail_unless_equals_int(o.gaps, 0);
        fail_unless_equals_uint64(o.start, 0);
        /* The end is scaled from the total frame count in one step. At 44100 or 22050 Hz a frame
           is no whole number of nanoseconds, so durations rounded one by one and added up would
           miss it. */
        fail_unless_equals_uint64(o.end, gst_util_uint64_scale_int(o.frames, GST_SECOND, f->rate));
        g_byte_array_unref(want);
        output_clear(&o);
        g_byte_array_unref(in);
        gst_harness_teardown(h);
    }
    g_rand_free(rand);
}
GST_END_TEST

GST_START_TEST(timestamps_stay_exact_over_many_random_blocks)
{
    const Format f = {"S16LE", 16000, 1};
    const gdouble speed = 1.37;
    const guint blocks = 10000;
    GRand* rand = g_rand_new_with_seed(11);
    gint* sizes = g_new(gint, blocks);
    gsize total = 0;
    for (guint i = 0; i < blocks; ++i) {
        /* Blocks of 1 to 399 frames. The sizes are drawn before the input is made, because their
           sum decides its length. */
        sizes[i] = g_rand_int_range(rand, 1, 400);
        total += (gsize)sizes[i];
    }
    GByteArray* in = make_input(&f, total, 3);
    GstHarness* h = harness_for(&f, speed, NULL);
    Output o;
    output_init(&o);
    gsize from = 0;
    for (guint i = 0; i < blocks; ++i) {
        fail_unless_equals_int(push_block(h, &f, in, from, (gsize)sizes[i], FALSE), GST_FLOW_OK);
        from += (gsize)sizes[i];
        read_output(h, &o, frame_bytes(&f)); /* buffers go back to the pool as they are read */
    }
    finish(h, &o, frame_bytes(&f));
    fail_unless_equals_int(o.gaps, 0);
    /* Every buffer must come from a pool, including the tail written at EOS. */
    fail_unless_equals_int(o.not_from_pool, 0);
    /* The length is rounded once over all 10000 blocks, so a fraction dropped in each block would
       show up here as missing frames. */
    fail_unless_equals_uint64(o.frames, expected_frames(total, speed));
    fail_unless_equals_uint64(o.start, 0);
    fail_unless_equals_uint64(o.end, gst_util_uint64_scale_int(expected_frames(total, speed), GST_SECOND, f.rate));
    output_clear(&o);
    g_byte_array_unref(in);
    g_free(sizes);
    g_rand_free(rand);
    gst_harness_teardown(h);
}
GST_END_TEST

GST_START_TEST(unity_speed_is_passthrough)
{
    const Format f = {"S16LE", 16000, 1};
    GByteArray* in = make_input(&f, 4000, 5);
    GstHarness* h = harness_for(&f, 1.0, NULL);
    GstBuffer* buffer = gst_buffer_new_memdup(in->data, in->len);
    GST_BUFFER_PTS(buffer) = 0;
    /* Noted before the push, which gives the buffer away. The pointer is only compared later, to
       show that the samples were not copied. */
    GstMemory* memory = gst_buffer_peek_memory(buffer, 0);
    fail_unless_equals_int(gst_harness_push(h, buffer), GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(h);
    fail_unless(gst_buffer_n_memory(out) == 1 && gst_buffer_peek_memory(out, 0) == memory,
                "at speed 1.0 the input's memory goes through as it is");
    fail_unless_equals_uint64(GST_BUFFER_PTS(out), 0);
    gst_buffer_unref(out);
    g_byte_array_unref(in);
    gst_harness_teardown(h);
}
GST_END_TEST

/* ---- speed and segment rate ---- */

GST_START_TEST(speed_changes_mid_stream)
{
    const Format f = {"S16LE", 16000, 1};
    /* At 16000 Hz these last 0.3, 1.5 and 1 s. The output should be 4800 + 12000 + 32000 = 48800
       frames. */
    const gsize unity = 4800, fast = 24000, slow = 16000;
    GByteArray* in = make_input(&f, unity + fast + slow, 9);
    GstHarness* h = harness_for(&f, 1.0, NULL);
    GRand* rand = g_rand_new_with_seed(13);
    Output o;
    output_init(&o);
    push_random(h, &f, in, 0, unity, 1600, rand);
    read_output(h, &o, frame_bytes(&f));
    /* At speed 1.0 nothing is held back, so the whole first stretch is out before the speed
       changes. */
    fail_unless_equals_uint64(o.frames, unity);

    /* Set between two pushes on the same thread, so the new speed applies exactly from frame 4800. */
    g_object_set(h->element, "speed", 2.0, NULL);
    push_random(h, &f, in, unity, unity + fast, 1600, rand);
    GstSegment at_fast;
    /* Read before the next change, whose segment replaces this one on the pad. */
    last_segment(h, &at_fast);
    fail_unless_equals_float(at_fast.applied_rate, 2.0);
    g_object_set(h->element, "speed", 0.5, NULL);
    push_random(h, &f, in, unity + fast, unity + fast + slow, 1600, rand);
    finish(h, &o, frame_bytes(&f));

    /* What the library writes for the same stretches at the same speeds. */
    lentavo_stream* stream = open_library_stream(&f, LENTAVO_ENGINE_NATIVE, 2.0);
    GByteArray* want = g_byte_array_new();
    /* The first stretch is expected unchanged, so it is copied from the input and the library's
       stream begins at the second. */
    g_byte_array_append(want, in->data, (guint)(unity * frame_bytes(&f)));
    library_process(stream, in->data + unity * 2, fast * 2, want);
    /* The rate changes on the open stream, with no flush in between. The element is thereby held
       to carrying its stream across the change instead of starting a new one. */
    fail_unless_equals_int(lentavo_stream_set_rate(stream, 0.5, LENTAVO_RATE_SPEED), LENTAVO_OK);
    library_process(stream, in->data + (unity + fast) * 2, slow * 2, want);
    library_flush(stream, want);
    lentavo_stream_destroy(stream);
    assert_same_bytes(o.bytes, want);
    fail_unless_equals_uint64(o.frames, unity + expected_frames(fast, 2.0) + expected_frames(slow, 0.5));
    fail_unless_equals_int(o.gaps, 0);

    /* Stream time at the end is the input's end: a player's position is right. */
    GstSegment segment;
    last_segment(h, &segment);
    fail_unless_equals_float(segment.applied_rate, 0.5);
    const GstClockTime in_end = gst_util_uint64_scale_int(unity + fast + slow, GST_SECOND, f.rate);
    const GstClockTime stream_end = gst_segment_to_stream_time(&segment, GST_FORMAT_TIME, o.end);
    /* The output ends at 48800 / 16000 = 3.05 s, which the last segment must map back to the
       input's 2.8 s. A millisecond either way allows for rounding. */
    fail_unless(stream_end + GST_MSECOND > in_end && stream_end < in_end + GST_MSECOND);
    g_byte_array_unref(want);
    output_clear(&o);
    g_rand_free(rand);
    g_byte_array_unref(in);
    gst_harness_teardown(h);
}
GST_END_TEST

GST_START_TEST(segment_rate_is_played_and_rewritten)
{
    static const struct {
        gdouble rate, speed;
    } cases[] = {{1.5, 1.0}, {2.0, 1.5}, {0.75, 1.0}};
    const Format f = {"F32LE", 44100, 2};
    const GstClockTime start = 2 * GST_SECOND;
    GRand* rand = g_rand_new_with_seed(17);
    for (gsize i = 0; i < G_N_ELEMENTS(cases); ++i) {
        /* The two factors multiply: rate 2.0 with speed 1.5 plays at 3.0. */
        const gdouble speed = cases[i].rate * cases[i].speed;
        /* Starts at frame 88200, which push_block() stamps as 2 s, the segment's start. The frames
           before it are never pushed and only keep index and time in step. */
        const gsize from = (gsize)f.rate * 2, frames = (gsize)f.rate;
        GByteArray* in = make_input(&f, from + frames, 19);
        GstHarness* h = harness_for(&f, cases[i].speed, NULL);
        /* Replaces the harness's default segment before any buffer has been pushed. */
        fail_unless(gst_harness_push_event(h, time_segment(cases[i].rate, start)));
        push_random(h, &f, in, from, from + frames, 2000, rand);
        Output o;
        output_init(&o);
        finish(h, &o, frame_bytes(&f));

        GstSegment segment;
        last_segment(h, &segment);
        /* The requested rate must be gone from rate and show up in applied_rate, or the sink would
           speed up the audio a second time. */
        fail_unless_equals_float(segment.rate, 1.0);
        fail_unless_equals_float(segment.applied_rate, speed);
        GByteArray* part = g_byte_array_new();
        g_byte_array_append(part, in->data + from * frame_bytes(&f), (guint)(frames * frame_bytes(&f)));
        GByteArray* want = library_output(&f, LENTAVO_ENGINE_NATIVE, LENTAVO_LATENCY_DEFAULT, speed, part, NULL);
        assert_same_bytes(o.bytes, want);
        fail_unless_equals_uint64(o.start, start);
        fail_unless_equals_int(o.gaps, 0);
        /* Running time runs `speed` times faster; stream time is the media's. */
        fail_unless_equals_uint64(gst_segment_to_running_time(&segment, GST_FORMAT_TIME, o.end),
                                  gst_util_uint64_scale_int(expected_frames(frames, speed), GST_SECOND, f.rate));
        /* At 3.0 the 44100 frames become 14700, a third of a second of running time, while stream
           time still goes from 2 s to 3 s. */
        const GstClockTime in_end = start + gst_util_uint64_scale_int(frames, GST_SECOND, f.rate);
        const GstClockTime stream_end = gst_segment_to_stream_time(&segment, GST_FORMAT_TIME, o.end);
        fail_unless(stream_end + GST_MSECOND > in_end && stream_end < in_end + GST_MSECOND);
        g_byte_array_unref(want);
        g_byte_array_unref(part);
        output_clear(&o);
        g_byte_array_unref(in);
        gst_harness_teardown(h);
    }
    g_rand_free(rand);
}
GST_END_TEST

GST_START_TEST(negative_rates_are_refused)
{
    const Format f = {"S16LE", 16000, 1};
    GstHarness* h = harness_for(&f, 1.0, NULL);
    GstEvent* forward = gst_event_new_seek(1.5, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, GST_SEEK_TYPE_SET, 0,
                                           GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
    /* The forward seek shows that seeks do pass through the element, so the refusal of the next
       one is due to its negative rate. */
    fail_unless(gst_harness_push_upstream_event(h, forward));
    GstEvent* backward = gst_event_new_seek(-1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, GST_SEEK_TYPE_SET, 0,
                                            GST_SEEK_TYPE_SET, GST_SECOND);
    fail_if(gst_harness_push_upstream_event(h, backward));

    /* A backward segment from upstream stops the stream with an error. */
    GstBus* bus = gst_bus_new();
    /* The harness runs the element without a pipeline, so it needs a bus of its own for the error
       message to be caught. */
    gst_element_set_bus(h->element, bus);
    /* The result is left unchecked, since the test looks for the failure at the next buffer. */
    gst_harness_push_event(h, time_segment(-1.0, 0));
    GByteArray* in = make_input(&f, 1600, 23);
    fail_if(push_block(h, &f, in, 0, 1600, FALSE) == GST_FLOW_OK);
    fail_unless_equals_int(gst_harness_buffers_in_queue(h), 0);
    /* Does not wait: the failed push ran on this thread, so the message has already been posted. */
    GstMessage* error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    fail_unless(error != NULL);
    gst_message_unref(error);
    gst_element_set_bus(h->element, NULL);
    gst_object_unref(bus);
    g_byte_array_unref(in);
    gst_harness_teardown(h);
}
GST_END_TEST

typedef struct {
    /* Borrowed from the harness, which is torn down only after the thread has been joined. */
    GstElement* element;
    /* Set by the test and polled by the thread, through atomic calls on both sides. */
    gint stop;
} SpeedChanger;

/* Switches between 0.8 and 1.7, pausing 50 microseconds after each, until stop is set. Speed 1.0
   is not among them, so once the first change is taken the element has no more unity stretches. */
static gpointer change_speeds(gpointer data)
{
    SpeedChanger* changer = data;
    for (guint i = 0; !g_atomic_int_get(&changer->stop); ++i) {
        g_object_set(changer->element, "speed", i % 2 ? 1.7 : 0.8, NULL);
        g_usleep(50);
    }
    return NULL;
}

/* The speed set from the application's thread while the streaming thread
 * runs: every change lands between buffers and the timeline stays whole. */
GST_START_TEST(speed_set_from_another_thread)
{
    const Format f = {"S16LE", 16000, 1};
    GByteArray* in = make_input(&f, 320000, 43);
    GstHarness* h = harness_for(&f, 1.0, NULL);
    SpeedChanger changer = {h->element, 0};
    GThread* thread = g_thread_new("speed", change_speeds, &changer);
    Output o;
    output_init(&o);
    gsize from = 0;
    while (from < 320000) {
        /* 10 ms at a time, so the 20 s of input take 2000 pushes and give the other thread many
           chances to change the speed in between. */
        const gsize frames = MIN(320000 - from, 160);
        fail_unless_equals_int(push_block(h, &f, in, from, frames, FALSE), GST_FLOW_OK);
        from += frames;
        read_output(h, &o, frame_bytes(&f));
    }
    /* The thread is stopped before EOS so that the speed is settled for the tail. The join is also
       needed because changer lives on this function's stack. */
    g_atomic_int_set(&changer.stop, 1);
    g_thread_join(thread);
    finish(h, &o, frame_bytes(&f));
    fail_unless_equals_int(o.gaps, 0);
    /* between the slowest and the fastest speed's length */
    fail_unless(o.frames > 320000 / 1.7 && o.frames < 320000 / 0.8);
    output_clear(&o);
    g_byte_array_unref(in);
    gst_harness_teardown(h);
}
GST_END_TEST

/* ---- stream ends, flushes and discontinuities ---- */

GST_START_TEST(eos_brings_out_the_tail)
{
    const Format f = {"S16LE", 16000, 1};
    GByteArray* in = make_input(&f, 300, 29);
    GstHarness* h = harness_for(&f, 1.5, NULL);
    fail_unless_equals_int(push_block(h, &f, in, 0, 300, FALSE), GST_FLOW_OK);
    /* 300 frames are under 19 ms, too little for the engine to write anything yet. All 200 output
       frames must therefore come from the EOS. */
    fail_unless_equals_int(gst_harness_buffers_in_queue(h), 0);
    Output o;
    output_init(&o);
    finish(h, &o, frame_bytes(&f));
    fail_unless_equals_uint64(o.frames, expected_frames(300, 1.5));
    GByteArray* want = library_output(&f, LENTAVO_ENGINE_NATIVE, LENTAVO_LATENCY_DEFAULT, 1.5, in, NULL);
    assert_same_bytes(o.bytes, want);
    /* the tail comes before the EOS */
    GstEvent* event;
    gboolean eos = FALSE;
    /* Earlier events such as caps and segment are still queued, so the loop goes through all of
       them and remembers whether an EOS was seen. */
    while ((event = gst_harness_try_pull_event(h)) != NULL) {
        eos = eos || GST_EVENT_TYPE(event) == GST_EVENT_EOS;
        gst_event_unref(event);
    }
    fail_unless(eos);
    g_byte_array_unref(want);
    output_clear(&o);
    g_byte_array_unref(in);
    gst_harness_teardown(h);
}
GST_END_TEST

/* After a flush seek or a discontinuity the output is a fresh stream of
 * the input from there, starting where that input lands. */
GST_START_TEST(flush_and_discont_start_afresh)
{
    const Format f = {"S16LE", 16000, 1};
    const gdouble speed = 2.0;
    /* The input jumps from frame 8000 to 24000, that is from 0.5 s to 1.5 s, and the frames in
       between are never pushed. */
    const gsize before = 8000, after = 12000, resume = 24000;
    GByteArray* in = make_input(&f, resume + after, 31);
    GByteArray* part = g_byte_array_new();
    g_byte_array_append(part, in->data + resume * 2, (guint)(after * 2));
    /* One reference serves both rounds. It knows nothing of the first 8000 frames, so anything
       carried over from them would make the bytes differ. */
    GByteArray* want = library_output(&f, LENTAVO_ENGINE_NATIVE, LENTAVO_LATENCY_DEFAULT, speed, part, NULL);
    /* 1.5 s, where the flush round's output starts. In the other round the same input lands at
       0.75 s on the old timeline. */
    const GstClockTime resume_time = gst_util_uint64_scale_int(resume, GST_SECOND, f.rate);
    GRand* rand = g_rand_new_with_seed(37);
    for (gint flush = 0; flush < 2; ++flush) {
        GstHarness* h = harness_for(&f, speed, NULL);
        push_random(h, &f, in, 0, before, 1000, rand);
        Output o;
        output_init(&o);
        read_output(h, &o, frame_bytes(&f));
        /* Output from before the jump is dropped. Starting the Output again also clears its end
           time, so the jump itself is not counted as a gap. */
        output_clear(&o);
        output_init(&o);
        if (flush) {
            fail_unless(gst_harness_push_event(h, gst_event_new_flush_start()));
            /* A flush discards the segment, so a new one has to follow before the next buffer. */
            fail_unless(gst_harness_push_event(h, gst_event_new_flush_stop(TRUE)));
            fail_unless(gst_harness_push_event(h, time_segment(1.0, resume_time)));
        }
        /* Only the round without a flush marks this block as a discontinuity; after a flush the
           element must start afresh without the mark. */
        fail_unless_equals_int(push_block(h, &f, in, resume, 500, !flush), GST_FLOW_OK);
        push_random(h, &f, in, resume + 500, resume + after, 1000, rand);
        /* The first buffer after the jump must already belong to the new stream and carry the
           flag, so no tail of the old stream may come before it. */
        GstBuffer* head = gst_harness_pull(h);
        fail_unless(GST_BUFFER_FLAG_IS_SET(head, GST_BUFFER_FLAG_DISCONT));
        take_buffer(&o, head, frame_bytes(&f));
        gst_buffer_unref(head);
        finish(h, &o, frame_bytes(&f));
        assert_same_bytes(o.bytes, want);
        /* a flush seek starts a segment there; a discontinuity lands on the old one at resume / speed */
        fail_unless_equals_uint64(o.start, flush ? resume_time : (GstClockTime)(resume_time / speed));
        fail_unless_equals_int(o.gaps, 0);
        output_clear(&o);
        gst_harness_teardown(h);
    }
    g_rand_free(rand);
    g_byte_array_unref(want);
    g_byte_array_unref(part);
    g_byte_array_unref(in);
}
GST_END_TEST

/* ---- latency ---- */

GST_START_TEST(latency_query_adds_the_engine_latency)
{
    const Format f = {"S16LE", 44100, 2};
    const GstClockTime upstream = 10 * GST_MSECOND;
    static const gdouble speeds[] = {1.0, 1.5, 0.7};
    for (gsize i = 0; i < G_N_ELEMENTS(speeds); ++i) {
        GstHarness* h = harness_for(&f, speeds[i], NULL);
        gst_harness_set_upstream_latency(h, upstream);
        /* A tenth of a second of input, given to the element and to the reference stream alike. */
        GByteArray* in = make_input(&f, 4410, 41);
        fail_unless_equals_int(push_block(h, &f, in, 0, 4410, FALSE), GST_FLOW_OK);
        GstQuery* query = gst_query_new_latency();
        /* Asks the element's source pad, the peer of the harness's sink pad, as a downstream sink
           would. */
        fail_unless(gst_pad_peer_query(h->sinkpad, query));
        gboolean live;
        GstClockTime min, max;
        gst_query_parse_latency(query, &live, &min, &max);
        GstClockTime engine = 0; /* passthrough at 1.0 holds nothing */
        if (speeds[i] != 1.0) {
            lentavo_stream* stream = open_library_stream(&f, LENTAVO_ENGINE_NATIVE, speeds[i]);
            GByteArray* scratch = g_byte_array_new();
            /* The reference takes the same input at the same speed before it is asked, so its
               latency is read in the same state as the element's. */
            library_process(stream, in->data, in->len, scratch);
            /* The library reports bytes, so they are divided into frames before being scaled to
               time. */
            engine = gst_util_uint64_scale_int(lentavo_stream_latency(stream) / frame_bytes(&f), GST_SECOND, f.rate);
            fail_unless(engine > 0);
            g_byte_array_unref(scratch);
            lentavo_stream_destroy(stream);
        }
        /* The element must add its own delay to the 10 ms from upstream, not replace them. At
           speed 1.0 the sum is just those 10 ms. */
        fail_unless_equals_uint64(min, upstream + engine);
        gst_query_unref(query);
        g_byte_array_unref(in);
        gst_harness_teardown(h);
    }
}
GST_END_TEST

static Suite* lentavotempo_suite(void)
{
    Suite* suite = suite_create("lentavotempo");
    TCase* tc = tcase_create("general");
    /* Applies to each test on its own, not to the whole case. */
    tcase_set_timeout(tc, 120);
    suite_add_tcase(suite, tc);
    /* A test defined above runs only if it is added here. */
    tcase_add_test(tc, caps_every_format_is_taken);
    tcase_add_test(tc, caps_outside_are_refused);
    tcase_add_test(tc, output_equals_the_library);
    tcase_add_test(tc, timestamps_stay_exact_over_many_random_blocks);
    tcase_add_test(tc, unity_speed_is_passthrough);
    tcase_add_test(tc, speed_changes_mid_stream);
    tcase_add_test(tc, segment_rate_is_played_and_rewritten);
    tcase_add_test(tc, speed_set_from_another_thread);
    tcase_add_test(tc, negative_rates_are_refused);
    tcase_add_test(tc, eos_brings_out_the_tail);
    tcase_add_test(tc, flush_and_discont_start_afresh);
    tcase_add_test(tc, latency_query_adds_the_engine_latency);
    return suite;
}

/* Expands to the main() that sets up GStreamer's checks and runs lentavotempo_suite(), whose name
   it forms from this argument. */
GST_CHECK_MAIN(lentavotempo)
