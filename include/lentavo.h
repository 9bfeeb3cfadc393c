/*
 * Lentavo: changes the playing speed of speech without changing its pitch.
 *
 * Format: 8000 samples per second, one channel, 16-bit signed little-endian
 * PCM. Every length is counted in bytes (2 bytes a sample). The caller owns
 * every buffer; the library keeps no pointer to them after a call returns.
 *
 * The library holds one stream per process. It begins with the first
 * DllZo_Calc after the library is loaded and ends when it is unloaded;
 * unloading and loading again starts a fresh stream at natural speed.
 * DllZo_SetRate may be called at any time between blocks. Calls are not
 * thread-safe: make them from one thread at a time.
 *
 * Typical use:
 *     DllZo_SetRate(1.5, RATE_SPEED);
 *     for each consecutive block of the stream:
 *         DllZo_Calc(block, blockBytes, out, &outBytes);  play outBytes of out
 *
 * Latency: the first 320 bytes of the stream are held back until they have
 * all arrived, and up to one 512-byte frame of input is held inside between
 * calls. Feed silence after the end of the input to bring out its last samples.
 */
#ifndef LENTAVO_H
#define LENTAVO_H

#include <stdint.h>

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

#ifdef __cplusplus
extern "C" {
#endif

/* LENTAVO_CALL is the exports' calling convention (__cdecl on Windows), for
 * hosts that declare pointers to them after GetProcAddress or dlsym. */

/* Modes of DllZo_SetRate. */
enum {
    RATE_SPEED = 0,   /* value is a playing speed: 1.5 plays 1.5 times as fast */
    RATE_STRETCH = 1, /* value is a length factor: 2.0 makes the output twice as long */
    RATE_NORMAL = 2   /* natural speed; value is ignored */
};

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
 * odd lengths included: frames always start on whole samples of the stream). Writes the time-scaled output to dst and its length
 * to *pDstBytes. dst must not overlap src and must have room for
 *     240 * (1 + srcBytes / advance)   bytes (integer division),
 * where advance is 240 * speed, as DllZo_SetRate describes.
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
LENTAVO_API int32_t LENTAVO_CALL DllZo_Calc(const void* src, int32_t srcBytes, void* dst,
                                            int32_t* pDstBytes);

/*
 * Stream handles: any number of independent streams, for hosts with many
 * streams and for language bindings. Each handle is its own stretcher; the
 * process-wide stream of DllZo_Calc is not touched. A handle is used from one
 * thread at a time; different handles may be used from different threads.
 * Nothing is allocated after lentavo_stream_create.
 */
typedef struct lentavo_stream lentavo_stream;

/* A new stream at natural speed, or NULL when memory runs out. */
LENTAVO_API lentavo_stream* LENTAVO_CALL lentavo_stream_create(void);

/* Releases the stream; NULL is ignored. */
LENTAVO_API void LENTAVO_CALL lentavo_stream_destroy(lentavo_stream* stream);

/* Starts a fresh, unprimed stream on the same handle; the rate is kept and
 * anything held inside is dropped. */
LENTAVO_API void LENTAVO_CALL lentavo_stream_reset(lentavo_stream* stream);

/* Sets the rate as DllZo_SetRate does. Returns 1 when the rate was accepted,
 * 0 when it was outside the working range or the mode unknown (the rate then
 * stays as it was). */
LENTAVO_API int32_t LENTAVO_CALL lentavo_stream_set_rate(lentavo_stream* stream, double value, int32_t mode);

/* The exact number of bytes the next lentavo_stream_process with srcBytes of
 * input will write (0 for srcBytes <= 0, -1 for a NULL stream). */
LENTAVO_API int64_t LENTAVO_CALL lentavo_stream_max_output(const lentavo_stream* stream, int32_t srcBytes);

/* Processes the next block of the stream, as DllZo_Calc does, writing at most
 * dstCapacity bytes. Returns 1 on success. Returns 0, consuming no input and
 * writing nothing, when dstCapacity is smaller than
 * lentavo_stream_max_output(stream, srcBytes) (*pDstBytes then receives that
 * room), or for a broken call as DllZo_Calc defines it, or a NULL stream. */
LENTAVO_API int32_t LENTAVO_CALL lentavo_stream_process(lentavo_stream* stream, const void* src, int32_t srcBytes,
                                                        void* dst, int32_t dstCapacity, int32_t* pDstBytes);

/* Input bytes received but not yet reflected in the output: the held-back
 * start of an unprimed stream, or the partly gathered frame (under 512).
 * -1 for a NULL stream. */
LENTAVO_API int32_t LENTAVO_CALL lentavo_stream_latency(const lentavo_stream* stream);

/* Ends the stream: brings out the audio still held inside and trims the
 * whole output to the expected length, the input's length * 240 / advance
 * (per stretch of constant rate) in whole samples. Returns 1 on success, with
 * the tail's length in *pDstBytes. Returns 0 and writes nothing when
 * dstCapacity is too small (*pDstBytes then receives the room needed), when
 * pDstBytes is NULL, or for a NULL stream. After a flush, reset the stream
 * before starting another. */
LENTAVO_API int32_t LENTAVO_CALL lentavo_stream_flush(lentavo_stream* stream, void* dst, int32_t dstCapacity,
                                                      int32_t* pDstBytes);

#ifdef __cplusplus
}
#endif

#undef LENTAVO_API

#endif /* LENTAVO_H */
