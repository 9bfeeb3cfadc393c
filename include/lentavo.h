/*
 * Lentavo: changes the playing speed of speech without changing its pitch.
 *
 * Two engines. The classic engine works on 8000 samples per second, one
 * channel, 16-bit signed little-endian PCM (2 bytes a sample), and its output
 * is fixed byte for byte. The native engine works at the stream's own sample
 * rate and channel count (lentavo_engine_limits_for gives the ranges), on
 * 16-bit integer or 32-bit float samples, interleaved. Every length is counted
 * in bytes. The caller owns every buffer; the library keeps no pointer to
 * them after a call returns.
 *
 * Two interfaces:
 * - The exported pair DllZo_SetRate and DllZo_Calc drive one classic stream
 *   per process. It begins with the first DllZo_Calc after the library is
 *   loaded and ends when it is unloaded; unloading and loading again starts a
 *   fresh stream at natural speed. DllZo_SetRate may be called at any time
 *   between blocks. Calls are not thread-safe: make them from one thread at a
 *   time.
 * - Stream handles (lentavo_stream_*), any number of independent streams of
 *   either engine, which report what went wrong with the LENTAVO_OK /
 *   LENTAVO_ERR_* codes.
 *
 * Typical use of the pair:
 *     DllZo_SetRate(1.5, LENTAVO_RATE_SPEED);
 *     for each consecutive block of the stream:
 *         DllZo_Calc(block, blockBytes, out, &outBytes);  play outBytes of out
 *
 * Latency of the pair: the first 320 bytes of the stream are held back until
 * they have all arrived, and up to one 512-byte frame of input is held inside
 * between calls; feed silence after the end of the input to bring out its
 * last samples. A stream handle reports what it holds
 * (lentavo_stream_latency), and lentavo_stream_flush brings out the end.
 *
 * The header is plain C (C89 with <stdint.h>, C99) and C++; every name it
 * defines starts with lentavo_, LENTAVO_ or DllZo_, except the short rate
 * names RATE_SPEED, RATE_STRETCH and RATE_NORMAL of version 1.0, which a host
 * that has names of its own can turn off by defining LENTAVO_NO_SHORT_NAMES.
 */
#ifndef LENTAVO_H
#define LENTAVO_H

#include <stdint.h>

/* The version of this header; lentavo_version() gives the library's. */
#define LENTAVO_VERSION_MAJOR 1
#define LENTAVO_VERSION_MINOR 1
#define LENTAVO_VERSION_PATCH 0
/* MAJOR * 10000 + MINOR * 100 + PATCH, for comparisons in #if. */
#define LENTAVO_VERSION (LENTAVO_VERSION_MAJOR * 10000 + LENTAVO_VERSION_MINOR * 100 + LENTAVO_VERSION_PATCH)

#if defined(_WIN32)
#  if defined(LENTAVO_BUILDING_LIBRARY)
#    define LENTAVO_API __declspec(dllexport)
#  else
#    define LENTAVO_API __declspec(dllimport)
#  endif
#  define LENTAVO_CALL __cdecl
#elif defined(__GNUC__)
#  define LENTAVO_API __attribute__((visibility("default")))
#  define LENTAVO_CALL
#else
#  define LENTAVO_API
#  define LENTAVO_CALL
#endif

/* Marks functions whose result says whether the call did anything. */
#if defined(__GNUC__) || defined(__clang__)
#  define LENTAVO_NODISCARD __attribute__((warn_unused_result))
#else
#  define LENTAVO_NODISCARD
#endif

/* Results of the stream-handle functions. LENTAVO_OK is 1, as the 1.0
 * functions returned for success; every error is negative. */
#define LENTAVO_OK 1
#define LENTAVO_ERR_BAD_ARGUMENT (-1)     /* a NULL or out-of-range argument */
#define LENTAVO_ERR_BUFFER_TOO_SMALL (-2) /* dst cannot hold the output; the room needed is reported */
#define LENTAVO_ERR_OUT_OF_MEMORY (-3)    /* memory ran out (lentavo_stream_create returns NULL for it) */
#define LENTAVO_ERR_UNSUPPORTED (-4)      /* a stream configuration the engine does not take */

/* Sample formats of a stream configuration. */
#define LENTAVO_INT16 0   /* signed 16-bit little-endian */
#define LENTAVO_FLOAT32 1 /* IEEE single precision little-endian, full scale -1.0 to 1.0 */

/* Engines of a stream configuration. */
#define LENTAVO_ENGINE_NATIVE 0  /* the input's own rate and channels, int16 or float32 */
#define LENTAVO_ENGINE_CLASSIC 1 /* the engine of DllZo_Calc: 8000 Hz, mono, int16 only */

/* How much input a native stream holds before its output reflects it
 * (lentavo_stream_config.latency). The default gives the best sound, holding
 * about 80 ms (more above speed 2.5). LENTAVO_LATENCY_LOW holds at most
 * 20 ms: an onset at the start of a 10 ms block is in the output by the end
 * of the second block after it, at every rate and speed, right after a rate
 * change too (which is heard within the same 20 ms of input), for jitter
 * buffers and live speed control, at some cost in sound. Both give exact lengths and the same bytes
 * for any block sizes. The classic engine has one latency and refuses
 * LENTAVO_LATENCY_LOW. */
#define LENTAVO_LATENCY_DEFAULT 0
#define LENTAVO_LATENCY_LOW 1

/* Modes of DllZo_SetRate and lentavo_stream_set_rate. */
enum {
    LENTAVO_RATE_SPEED = 0,   /* value is a playing speed: 1.5 plays 1.5 times as fast */
    LENTAVO_RATE_STRETCH = 1, /* value is a length factor: 2.0 makes the output twice as long */
    LENTAVO_RATE_NORMAL = 2   /* natural speed; value is ignored */
};
#ifndef LENTAVO_NO_SHORT_NAMES
enum { RATE_SPEED = LENTAVO_RATE_SPEED, RATE_STRETCH = LENTAVO_RATE_STRETCH, RATE_NORMAL = LENTAVO_RATE_NORMAL };
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* LENTAVO_CALL is the exports' calling convention (__cdecl on Windows), for
 * hosts that declare pointers to them after GetProcAddress or dlsym. */

/*
 * Sets the rate. The input advance per 240 bytes of output becomes
 * 240 * speed (or 240 / factor), truncated to whole samples. The working
 * range is an advance of 2 bytes up to 2^31 - 1: speeds from 1/120 up to
 * 2^31 / 240, length factors from 240 / 2^31 up to 120. A value outside it
 * (zero, negative, NaN, infinite, too small or too large) or an unknown mode
 * is ignored and the rate stays as it was. The new rate takes effect at the
 * next completed frame.
 */
LENTAVO_API void LENTAVO_CALL DllZo_SetRate(double value, int32_t mode);

/*
 * Processes the next block of the stream: srcBytes bytes at src (any length,
 * odd lengths included: frames always start on whole samples of the stream).
 * Writes the time-scaled output to dst and its length to *pDstBytes. dst must
 * not overlap src and must have room for
 *     240 * (1 + srcBytes / advance)   bytes (integer division),
 * where advance is the input advance DllZo_SetRate set: 240 * speed, or
 * 240 / factor for a length factor, in whole samples (240 at natural speed).
 *
 * Until the stream's first 320 bytes have arrived, the input is held back and
 * no output is written; the stream then continues as if all of it had come in
 * one block.
 *
 * Returns 1. Returns 0, changing nothing and writing nothing (0 to *pDstBytes
 * where pDstBytes is not null), when pDstBytes is null, srcBytes is negative,
 * src is null while srcBytes is positive, dst is null while output is due, or
 * the output would exceed 2^31 - 1 bytes.
 */
LENTAVO_API int32_t LENTAVO_CALL DllZo_Calc(const void* src, int32_t srcBytes, void* dst, int32_t* pDstBytes);

/* The library's own version, as LENTAVO_VERSION and as "1.1.0". A host that
 * loads the library at run time can check it against the header it was built
 * with. */
LENTAVO_API int32_t LENTAVO_CALL lentavo_version(void);
LENTAVO_API const char* LENTAVO_CALL lentavo_version_string(void);

/* A short English description of a result code (LENTAVO_OK or an error);
 * never NULL, a static string. */
LENTAVO_API const char* LENTAVO_CALL lentavo_strerror(int32_t code);

/*
 * Stream handles: any number of independent streams, for hosts with many
 * streams and for language bindings. Each handle is its own stretcher; the
 * process-wide stream of DllZo_Calc is not touched. A handle is used from one
 * thread at a time; different handles may be used from different threads.
 * Nothing is allocated after lentavo_stream_create, and no call throws.
 *
 * A stream runs from its first lentavo_stream_process until
 * lentavo_stream_flush, which ends it, or lentavo_stream_reset, which drops
 * it. Either leaves the handle ready for a new stream at the same rate: the
 * next lentavo_stream_process starts one.
 */
typedef struct lentavo_stream lentavo_stream;

/*
 * What a stream handles, given when it is opened. Make one with
 * lentavo_stream_config_for and change the fields you need; the reserved
 * fields stay zero (later options take them, zero meaning the default).
 *
 * Lengths on a stream are in bytes of whole interleaved frames: a frame is
 * channels * 2 bytes for LENTAVO_INT16, channels * 4 for LENTAVO_FLOAT32. A
 * native stream refuses a block that is not whole frames
 * (LENTAVO_ERR_BAD_ARGUMENT); a classic stream takes any length, as
 * DllZo_Calc does.
 */
typedef struct lentavo_stream_config {
    int32_t sample_rate;   /* 8000 to 192000 Hz (classic: 8000) */
    int32_t channels;      /* 1 to 8, interleaved (classic: 1) */
    int32_t sample_format; /* LENTAVO_INT16 or LENTAVO_FLOAT32 (classic: LENTAVO_INT16) */
    int32_t engine;        /* LENTAVO_ENGINE_NATIVE or LENTAVO_ENGINE_CLASSIC */
    int32_t latency;       /* LENTAVO_LATENCY_DEFAULT (0) or LENTAVO_LATENCY_LOW (native only) */
    /* Pause shortening (native engine at its default latency only; 0, the
     * default, is off). Pauses are found in the signal (its energy against the
     * room's noise floor); one under 150 ms is never touched, and 40 ms of it next to speech play
     * at the speech rate. max_pause_ms: each pause plays at most this long in
     * the output, 100 to 60000 ms (the rest is spliced out). pause_speed_milli:
     * pauses play this many thousandths times faster than speech, 1000 to
     * 10000 (up to speed 10 in all). With either on, the output waits up to
     * 150 ms of input for the decision; lentavo_stream_max_output is then an
     * upper bound, lentavo_stream_latency counts the input waiting, and
     * lentavo_stream_total_output gives the length the output has if the input
     * from then on holds no pause that is shortened (exact for more_bytes 0:
     * what the flush brings the output to). */
    int32_t max_pause_ms;
    int32_t pause_speed_milli;
    int32_t reserved[1]; /* zero */
} lentavo_stream_config;

/* A configuration for the native engine with the given format, reserved
 * fields zero. Nothing is checked until lentavo_stream_open. */
LENTAVO_API lentavo_stream_config LENTAVO_CALL lentavo_stream_config_for(int32_t sample_rate, int32_t channels,
                                                                         int32_t sample_format);

/* LENTAVO_OK when lentavo_stream_open would accept the configuration;
 * LENTAVO_ERR_UNSUPPORTED for a rate, channel count, format, engine or
 * latency outside the ranges above (LENTAVO_LATENCY_LOW on a classic stream
 * too), pause settings outside theirs (or on a classic or low-latency
 * stream), or a reserved field that is not zero;
 * LENTAVO_ERR_BAD_ARGUMENT for NULL. Allocates nothing. */
LENTAVO_NODISCARD LENTAVO_API int32_t LENTAVO_CALL lentavo_stream_config_check(const lentavo_stream_config* config);

/* What an engine takes: the bounds lentavo_stream_config_check and
 * lentavo_stream_set_rate hold its streams to, for hosts and bindings that
 * check or show them before opening one. Every rate from a min to its max is
 * taken, both ends included; the reserved field is zero. */
typedef struct lentavo_engine_limits {
    int32_t min_sample_rate; /* Hz */
    int32_t max_sample_rate;
    int32_t max_channels; /* from 1 */
    int32_t reserved;
    double min_speed; /* playing speeds (LENTAVO_RATE_SPEED) */
    double max_speed;
    double min_stretch; /* length factors (LENTAVO_RATE_STRETCH) */
    double max_stretch;
} lentavo_engine_limits;

/* Fills *limits for engine (LENTAVO_ENGINE_NATIVE or LENTAVO_ENGINE_CLASSIC)
 * and returns LENTAVO_OK; LENTAVO_ERR_UNSUPPORTED (limits zeroed) for another
 * engine, LENTAVO_ERR_BAD_ARGUMENT for NULL. */
LENTAVO_NODISCARD LENTAVO_API int32_t LENTAVO_CALL lentavo_engine_limits_for(int32_t engine,
                                                                             lentavo_engine_limits* limits);

/* A new stream at natural speed for the configuration, or NULL with the
 * reason in *error (where error is not NULL): the results of
 * lentavo_stream_config_check, or LENTAVO_ERR_OUT_OF_MEMORY (nothing is then
 * left allocated). *error is LENTAVO_OK on success. Every lentavo_stream_*
 * function below works on it. */
LENTAVO_NODISCARD LENTAVO_API lentavo_stream* LENTAVO_CALL lentavo_stream_open(const lentavo_stream_config* config,
                                                                               int32_t* error);

/* A new classic stream (8000 Hz, mono, int16) at natural speed, or NULL when
 * memory runs out (nothing is then left allocated). */
LENTAVO_NODISCARD LENTAVO_API lentavo_stream* LENTAVO_CALL lentavo_stream_create(void);

/* Releases the stream; NULL is ignored. */
LENTAVO_API void LENTAVO_CALL lentavo_stream_destroy(lentavo_stream* stream);

/* Starts a fresh, unprimed stream on the same handle; the rate is kept and
 * anything held inside is dropped. NULL is ignored. */
LENTAVO_API void LENTAVO_CALL lentavo_stream_reset(lentavo_stream* stream);

/* Sets the rate, with the modes of DllZo_SetRate. A classic stream takes the
 * rates DllZo_SetRate takes; a native stream takes speeds and length factors
 * from 0.1 up to 10, exactly (no rounding to an advance), from the current
 * stream position on. Returns LENTAVO_OK when the rate was accepted,
 * LENTAVO_ERR_BAD_ARGUMENT when the value is outside the working range, the
 * mode unknown or the stream NULL (the rate then stays as it was). */
LENTAVO_NODISCARD LENTAVO_API int32_t LENTAVO_CALL lentavo_stream_set_rate(lentavo_stream* stream, double value,
                                                                           int32_t mode);

/* The exact number of bytes the next lentavo_stream_process with srcBytes of
 * input will write (0 for srcBytes <= 0, LENTAVO_ERR_BAD_ARGUMENT for a NULL
 * stream, or on a native stream for srcBytes that is not whole frames). A
 * native stream writes at most about srcBytes / speed plus one sequence (a
 * few tens of milliseconds) of output per call. With pause shortening on, an
 * upper bound: the call writes this much or less, as the pauses decide. */
LENTAVO_API int64_t LENTAVO_CALL lentavo_stream_max_output(const lentavo_stream* stream, int32_t srcBytes);

/* A length for the next block that the stream takes without losing input, as
 * close to wanted_bytes as the engine allows; LENTAVO_ERR_BAD_ARGUMENT for a
 * NULL stream or wanted_bytes below 1. A native stream takes any whole number
 * of frames: wanted_bytes rounded down to whole frames, at least one frame. A
 * classic stream reads every input byte at advances up to 512 bytes: then
 * wanted_bytes, except that the block that starts a stream is lengthened to
 * reach the stream's first frame: to at least 320 bytes and one advance,
 * counting what is held back. Above an advance of 512 it reads only its frames and drops the
 * part of an advance that runs past a block's end, so it returns the longest
 * length up to wanted_bytes that ends where a frame starts, or, when no frame
 * starts within wanted_bytes, the length up to the next frame start (at most
 * one advance, never above 2^31 - 1). Blocks of these lengths give the same
 * output as one block of all the input at natural speed and faster; slowing
 * down, any division into blocks changes the splices but not the output's
 * length. */
LENTAVO_API int32_t LENTAVO_CALL lentavo_stream_safe_block(const lentavo_stream* stream, int32_t wanted_bytes);

/* Processes the next block of the stream, as DllZo_Calc does (a native stream
 * in its own format: the output is as long as the input / speed, whatever
 * the block sizes, and the same bytes for any division into blocks), writing at most
 * dstCapacity bytes to dst and their number to *pDstBytes. Returns LENTAVO_OK,
 * or, consuming no input and writing no output:
 * - LENTAVO_ERR_BUFFER_TOO_SMALL when dstCapacity is less than
 *   lentavo_stream_max_output(stream, srcBytes); *pDstBytes receives that
 *   number (so dst NULL with dstCapacity 0 asks for the room);
 * - LENTAVO_ERR_BAD_ARGUMENT, with 0 in *pDstBytes where it is not NULL, when
 *   stream or pDstBytes is NULL, srcBytes or dstCapacity is negative, src is
 *   NULL while srcBytes is positive, dst is NULL while output is due, the
 *   output would exceed 2^31 - 1 bytes (give a shorter block), or, on a
 *   native stream, srcBytes is not whole frames. */
LENTAVO_NODISCARD LENTAVO_API int32_t LENTAVO_CALL lentavo_stream_process(lentavo_stream* stream, const void* src,
                                                                          int32_t srcBytes, void* dst,
                                                                          int32_t dstCapacity, int32_t* pDstBytes);

/* Input bytes received but not yet reflected in the output: on a classic
 * stream the held-back start of an unprimed stream, or the partly gathered
 * frame (under 512); on a native stream the input received past the furthest
 * input position the output so far has read, whole frames (0 before any
 * input and after a flush or reset). It changes with every call: it grows as
 * input comes in and drops as output is written, and an onset in the input
 * first sounds in the output once it is no longer counted here.
 * LENTAVO_ERR_BAD_ARGUMENT for a NULL stream. */
LENTAVO_API int32_t LENTAVO_CALL lentavo_stream_latency(const lentavo_stream* stream);

/* Ends the stream: brings out the audio still held inside and trims the
 * whole output to the expected length, per stretch of constant rate: on a
 * classic stream the input's length * 240 / advance in whole samples, on a
 * native stream floor(input frames * factor + 0.5) frames, factor being the
 * length factor (1 / speed). Returns LENTAVO_OK with the
 * tail's length in *pDstBytes, and leaves the handle as lentavo_stream_reset
 * does: the next lentavo_stream_process starts a new stream at the same rate,
 * and a second flush writes nothing. Ends nothing and writes nothing when it
 * returns LENTAVO_ERR_BUFFER_TOO_SMALL (dstCapacity is less than the tail;
 * *pDstBytes receives the room needed) or LENTAVO_ERR_BAD_ARGUMENT (stream or
 * pDstBytes NULL, dstCapacity negative, or dst NULL while a tail is due). */
LENTAVO_NODISCARD LENTAVO_API int32_t LENTAVO_CALL lentavo_stream_flush(lentavo_stream* stream, void* dst,
                                                                        int32_t dstCapacity, int32_t* pDstBytes);

/* The length of the stream's whole output, from its first byte, once
 * lentavo_stream_flush has ended it, if more_bytes further bytes of input come
 * first at the current rate (0 for the input so far): the expected length of
 * lentavo_stream_flush. LENTAVO_ERR_BAD_ARGUMENT for a NULL stream, more_bytes
 * negative or above 2^53, or, on a native stream, more_bytes that is not whole
 * frames. A native stream's output has exactly this length. A classic stream
 * can have written more already, and then writes nothing at the flush: the
 * first 240 bytes come out of any stream of 320 bytes or more, and above an
 * advance of 512 bytes a frame's whole sequence comes out as the frame
 * completes; a host that needs the exact length drops the excess. */
LENTAVO_API int64_t LENTAVO_CALL lentavo_stream_total_output(const lentavo_stream* stream, int64_t more_bytes);

#ifdef __cplusplus
}
#endif

#undef LENTAVO_API
#undef LENTAVO_NODISCARD

#endif /* LENTAVO_H */
