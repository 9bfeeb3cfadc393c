// Types of the lentavo package's main module (src/lentavo.js).

/** A failure, named after the C library's result code. */
export class LentavoError extends Error {
    readonly name: "LentavoError";
    /** The result's name: "LENTAVO_ERR_BAD_ARGUMENT", "LENTAVO_ERR_BUFFER_TOO_SMALL",
     * "LENTAVO_ERR_OUT_OF_MEMORY" or "LENTAVO_ERR_UNSUPPORTED". */
    readonly code: string;
    /** The C result code (negative). */
    readonly result: number;
}

export type SampleFormat = "float32" | "int16";

export interface LoadOptions {
    /** 16 MiB to 2 GiB (the default); a stream that finds no room throws LENTAVO_ERR_OUT_OF_MEMORY. */
    maxHeapBytes?: number;
    /** "scalar" holds the module to its plain kernels (the same bytes, slower), for comparisons. */
    kernels?: "scalar";
}

export interface StreamOptions {
    /** 8000 to 192000 Hz for the native engine; 8000 for the classic one. */
    sampleRate: number;
    /** 1 to 8, interleaved (classic: 1). Default 1. */
    channels?: number;
    /** Default "float32"; the classic engine takes "int16" only. */
    format?: SampleFormat;
    /** "low": at most 20 ms of input held (native engine; the classic one throws LENTAVO_ERR_UNSUPPORTED). Default "default". */
    latency?: "default" | "low";
    /** Default "native". */
    engine?: "native" | "classic";
}

type SamplesOf<F extends SampleFormat> = F extends "int16" ? Int16Array : Float32Array;

export class LentavoStream<T extends Int16Array | Float32Array = Float32Array> {
    readonly channels: number;
    readonly closed: boolean;
    /** Input frames received but not yet reflected in the output. */
    readonly latencyFrames: number;
    /** Playing speed, 0.1 to 10 (native); 1.5 plays 1.5 times as fast. From the current input position on. */
    setSpeed(speed: number): void;
    /** Length factor, the inverse of a speed: 2 makes the output twice as long. */
    setStretch(factor: number): void;
    /** Samples the next process of `inputSamples` samples writes, exactly. */
    maxOutputSamples(inputSamples: number): number;
    /** A length for the next block, in samples, that the stream takes without losing input, as near `samples`
     * as the engine allows: whole frames (native); lengths that end where the classic engine's frames start. */
    safeBlockSamples(samples: number): number;
    /** The stream's input buffer in the module's heap with room for `samples` samples (whole frames), to be
     * written and then passed to processInputBuffer; saves process's copy in. Valid until the next call on the stream. */
    inputBuffer(samples: number): T;
    /** process of the first `samples` samples written into inputBuffer; the output is a view of the module's
     * heap, valid until the next call on the stream (copy it to keep it). */
    processInputBuffer(samples: number): T;
    /** The output for the next block of interleaved input (whole frames), in a new array of the same type;
     * or written into `into` (same type, room for maxOutputSamples, else LENTAVO_ERR_BUFFER_TOO_SMALL
     * and nothing consumed), returning the part of it written. */
    process(samples: T, into?: T): T;
    /** Ends the stream: the rest of the output, trimmed to the exact length. The next process starts a new stream. */
    flush(into?: T): T;
    /** Drops what is held inside; the speed stays. */
    reset(): void;
    /** Releases the stream (also done when it is garbage-collected). */
    destroy(): void;
}

export class Lentavo {
    /** Loads the module: from its bytes, a compiled module or a URL; by default the package's dist/lentavo.wasm
     * (built with WebAssembly SIMD), or dist/lentavo-plain.wasm where the engine lacks SIMD.
     * maxHeapBytes caps the module's heap (16 MiB to 2 GiB, the default). */
    static load(source?: BufferSource | WebAssembly.Module | URL | string, options?: LoadOptions): Promise<Lentavo>;
    /** The same, synchronously, from bytes or a compiled module (for an AudioWorkletGlobalScope). */
    static loadSync(source: BufferSource | WebAssembly.Module, options?: LoadOptions): Lentavo;
    /** The library's version, "1.1.0". */
    readonly version: string;
    /** Bytes of the module's heap (grows, never shrinks). */
    readonly heapBytes: number;
    openStream<F extends SampleFormat = "float32">(options: StreamOptions & { format?: F }): LentavoStream<SamplesOf<F>>;
    /** A whole clip, planar, played `speed` times as fast: floor(frames / speed + 0.5) frames a channel.
     * `latency: "low"` gives a low-latency stream's bytes (the player's); "default" unless told. */
    stretch(
        clip: Float32Array[] | AudioBuffer,
        sampleRate: number,
        speed: number,
        options?: { latency?: "default" | "low" },
    ): Float32Array[];
}
