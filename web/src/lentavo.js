// Lentavo for JavaScript: the C library compiled to WebAssembly, driven
// through its stream-handle functions. Samples cross into the module's heap
// once on the way in and once on the way out; nothing else is copied.
import { LentavoError, checkResult } from "./errors.js";
import { PlanarOutput, interleave, planarChannels } from "./samples.js";
import { readWasmBytes } from "./wasm-source.js";

export { LentavoError } from "./errors.js";

const FORMATS = {
    int16: { code: 0, type: Int16Array },
    float32: { code: 1, type: Float32Array },
};
const ENGINES = { native: 0, classic: 1 };
const LATENCIES = { default: 0, low: 1 };
const RATE_SPEED = 0;
const RATE_STRETCH = 1;
// lentavo_stream_config: sample_rate, channels, sample_format, engine, latency, reserved[3].
const CONFIG_BYTES = 32;
// A block handed to the library in one call stays well below its 2^31-byte
// limit on output, whatever the speed.
const MAX_BLOCK_BYTES = 1 << 24;
// The most output one call writes.
const MAX_OUTPUT_BYTES = 0x7fffffff;
const BUFFER_TOO_SMALL = -2;
// For LentavoStream's calls: the stream's end rather than a block.
const FLUSH = -1;

function badArgument(message) {
    return new LentavoError(-1, message);
}

// The module's heap starts at 16 MiB (its link options say so) and grows in
// 64 KiB pages up to the loader's maximum.
const PAGE_BYTES = 65536;
const INITIAL_PAGES = 256;
const MAXIMUM_PAGES = 32768;

// The module's environment: empty, so that the kernels take the best level
// the module has, or with kernels: "scalar" the one variable that makes them
// take the plain ones (as LENTAVO_KERNELS does for the C library), for
// comparisons.
function moduleEnvironment(kernels) {
    if (kernels === undefined) {
        return [];
    }
    if (kernels !== "scalar") {
        throw new LentavoError(-1, `kernels must be "scalar" or left out, not ${String(kernels)}`);
    }
    return [new TextEncoder().encode("LENTAVO_KERNELS=scalar\0")];
}

// The heap and the few system calls the module makes: its environment and
// its exit (only on abort). A growing heap needs no notice: every call makes
// its views afresh.
function moduleImports(state, { maxHeapBytes = MAXIMUM_PAGES * PAGE_BYTES, kernels } = {}) {
    const pages = Math.floor(maxHeapBytes / PAGE_BYTES);
    if (!Number.isInteger(pages) || pages < INITIAL_PAGES || pages > MAXIMUM_PAGES) {
        throw new LentavoError(-1, `maxHeapBytes must be 16 MiB to 2 GiB, not ${maxHeapBytes}`);
    }
    const environment = moduleEnvironment(kernels);
    state.memory = new WebAssembly.Memory({ initial: INITIAL_PAGES, maximum: pages });
    return {
        env: {
            memory: state.memory,
            // The only way the heap grows: its views are made afresh then.
            emscripten_notify_memory_growth() {
                state.grown = true;
            },
        },
        wasi_snapshot_preview1: {
            environ_sizes_get(countPtr, sizePtr) {
                const view = new DataView(state.memory.buffer);
                view.setUint32(countPtr, environment.length, true);
                view.setUint32(sizePtr, environment.reduce((n, e) => n + e.length, 0), true);
                return 0;
            },
            environ_get(pointersPtr, bytesPtr) {
                const view = new DataView(state.memory.buffer);
                let at = bytesPtr;
                environment.forEach((entry, k) => {
                    view.setUint32(pointersPtr + 4 * k, at, true);
                    new Uint8Array(state.memory.buffer, at, entry.length).set(entry);
                    at += entry.length;
                });
                return 0;
            },
            proc_exit(code) {
                throw new Error(`lentavo: the module stopped (exit ${code})`);
            },
        },
    };
}

export class Lentavo {
    #exports;
    #memory;
    #state;
    #registry;
    // Views of the whole heap by array type, made afresh when it has grown
    // (which detaches the old ones), so that a call makes none of its own.
    #heapBuffer = null;
    #heapViews = new Map();

    constructor(instance, state) {
        this.#exports = instance.exports;
        this.#memory = state.memory;
        this.#state = state;
        this.#exports._initialize();
        // A stream the program forgets is released when it is collected.
        this.#registry = new FinalizationRegistry((held) => this.#release(held));
    }

    // Loads the module. `source` may be the module's bytes, a compiled
    // WebAssembly.Module or a URL; by default the lentavo.wasm beside this
    // package is read (from the file system under node, fetched in a page).
    // options.maxHeapBytes caps the heap (16 MiB to 2 GiB, the default); a
    // stream that finds no room throws LENTAVO_ERR_OUT_OF_MEMORY.
    static async load(source, options) {
        const state = {};
        const imports = moduleImports(state, options);
        let module = source instanceof WebAssembly.Module ? source : null;
        if (module === null) {
            const bytes = source instanceof ArrayBuffer || ArrayBuffer.isView(source) ? source : await readWasmBytes(source);
            module = await WebAssembly.compile(bytes);
        }
        return new Lentavo(await WebAssembly.instantiate(module, imports), state);
    }

    // The same, at once, from bytes or a compiled module: for an
    // AudioWorkletGlobalScope, which can neither fetch nor wait.
    static loadSync(source, options) {
        const state = {};
        const imports = moduleImports(state, options);
        const module = source instanceof WebAssembly.Module ? source : new WebAssembly.Module(source);
        return new Lentavo(new WebAssembly.Instance(module, imports), state);
    }

    get version() {
        return this.#string(this.#exports.lentavo_version_string());
    }

    // Bytes of the module's heap; it grows when streams need room and never
    // shrinks, so a leak shows as growth.
    get heapBytes() {
        return this.#memory.buffer.byteLength;
    }

    openStream({ sampleRate, channels = 1, format = "float32", latency = "default", engine = "native" } = {}) {
        const kind = Object.hasOwn(FORMATS, format) ? FORMATS[format] : undefined;
        if (kind === undefined || !Object.hasOwn(ENGINES, engine)) {
            throw new LentavoError(-4, `format must be "float32" or "int16" and engine "native" or "classic"`);
        }
        if (!Object.hasOwn(LATENCIES, latency)) {
            throw new LentavoError(-4, `latency must be "default" or "low", not "${latency}"`);
        }
        if (!Number.isInteger(sampleRate) || !Number.isInteger(channels)) {
            throw badArgument("sampleRate and channels must be integers");
        }
        const e = this.#exports;
        const scratch = e.malloc(CONFIG_BYTES + 4);
        if (scratch === 0) {
            throw new LentavoError(-3, "no room for a stream configuration in the module's heap");
        }
        try {
            const config = new Int32Array(this.#memory.buffer, scratch, CONFIG_BYTES / 4 + 1).fill(0);
            config.set([sampleRate, channels, kind.code, ENGINES[engine], LATENCIES[latency]]);
            const handle = e.lentavo_stream_open(scratch, scratch + CONFIG_BYTES);
            checkResult(new Int32Array(this.#memory.buffer, scratch + CONFIG_BYTES, 1)[0], this);
            return new LentavoStream(this, handle, channels, kind.type);
        } finally {
            e.free(scratch);
        }
    }

    // Stretches a whole clip: planar channels (Float32Array each, or an
    // AudioBuffer) at `sampleRate`, played `speed` times as fast. Returns the
    // planar output, exactly floor(frames / speed + 0.5) frames a channel.
    // `latency: "low"` gives the bytes of a low-latency stream (the player's).
    stretch(clip, sampleRate, speed, { latency = "default" } = {}) {
        const planes = planarChannels(clip);
        const channels = planes.length;
        const frames = planes[0].length;
        const stream = this.openStream({ sampleRate, channels, format: "float32", latency });
        try {
            stream.setSpeed(speed);
            // Each block is interleaved straight into the stream's input
            // buffer and its output spread straight from the heap into the
            // planar result. Blocks whose output stays within MAX_BLOCK_BYTES
            // at the slowest speed, 0.1.
            const output = new PlanarOutput(channels, Math.floor(frames / speed + 0.5));
            const blockFrames = Math.max(1, Math.floor(MAX_BLOCK_BYTES / 4 / channels / 10));
            for (let start = 0; start < frames; start += blockFrames) {
                const count = Math.min(blockFrames, frames - start);
                interleave(planes, start, count, stream.inputBuffer(count * channels));
                output.append(stream.processInputBuffer(count * channels));
            }
            output.append(stream.flush());
            return output.planes();
        } finally {
            stream.destroy();
        }
    }

    // Internal: for LentavoStream.
    get _exports() {
        return this.#exports;
    }

    // The whole heap as an array of `type`.
    _heap(type) {
        if (this.#state.grown || this.#heapBuffer === null) {
            this.#state.grown = false;
            this.#heapBuffer = this.#memory.buffer;
            this.#heapViews.clear();
        }
        let view = this.#heapViews.get(type);
        if (view === undefined) {
            view = new type(this.#heapBuffer);
            this.#heapViews.set(type, view);
        }
        return view;
    }

    _view(type, pointer, length) {
        const at = pointer / type.BYTES_PER_ELEMENT;
        return this._heap(type).subarray(at, at + length);
    }

    _string(pointer) {
        return this.#string(pointer);
    }

    _track(stream, held) {
        this.#registry.register(stream, held, stream);
    }

    _untrack(stream, held) {
        this.#registry.unregister(stream);
        this.#release(held);
    }

    #release(held) {
        const e = this.#exports;
        e.lentavo_stream_destroy(held.handle);
        e.free(held.scratch);
        e.free(held.input);
        e.free(held.output);
        held.handle = held.scratch = held.input = held.output = 0;
    }

    #string(pointer) {
        const bytes = new Uint8Array(this.#memory.buffer, pointer);
        return new TextDecoder().decode(bytes.subarray(0, bytes.indexOf(0)));
    }
}

// One stream handle with its two heap buffers, which grow to the largest
// block seen and are reused. Each block costs one call into the library in
// the steady state: process itself finds the room its output needs, and only
// when that is more than the output buffer holds does the buffer grow and the
// call go again.
export class LentavoStream {
    #lv;
    #held;
    #channels;
    #type;
    #inputBytes = 0;
    #outputBytes = 0;

    constructor(lv, handle, channels, type) {
        this.#lv = lv;
        this.#channels = channels;
        this.#type = type;
        // scratch receives the byte counts the library reports.
        this.#held = { handle, scratch: lv._exports.malloc(4), input: 0, output: 0 };
        lv._track(this, this.#held);
    }

    get channels() {
        return this.#channels;
    }

    get closed() {
        return this.#held.handle === 0;
    }

    // Input frames received but not yet in the output.
    get latencyFrames() {
        const bytes = this.#lv._exports.lentavo_stream_latency(this.#handle());
        return Math.floor(bytes / (this.#channels * this.#type.BYTES_PER_ELEMENT));
    }

    setSpeed(speed) {
        this.#setRate(speed, RATE_SPEED);
    }

    setStretch(factor) {
        this.#setRate(factor, RATE_STRETCH);
    }

    // Samples the next process of `inputSamples` samples writes, exactly.
    maxOutputSamples(inputSamples) {
        const bytes = inputSamples * this.#type.BYTES_PER_ELEMENT;
        const room = checkResult(Number(this.#lv._exports.lentavo_stream_max_output(this.#handle(), bytes)), this.#lv);
        return room / this.#type.BYTES_PER_ELEMENT;
    }

    // A length for the next block, in samples, that the stream takes without
    // losing input, as near `samples` as its engine allows: any whole frames
    // for the native engine; for the classic one the lengths that end where
    // its frames start (lentavo_stream_safe_block).
    safeBlockSamples(samples) {
        const bytesPer = this.#type.BYTES_PER_ELEMENT;
        const bytes = Math.min(MAX_BLOCK_BYTES, samples * bytesPer);
        return checkResult(this.#lv._exports.lentavo_stream_safe_block(this.#handle(), bytes), this.#lv) / bytesPer;
    }

    // The output for the next block of interleaved input (whole frames, the
    // stream's own array type): a new array of that type, or, given `into`
    // (of the same type, with room for maxOutputSamples), the part of it
    // written, so that a caller that streams allocates nothing.
    process(samples, into) {
        this.#handle();
        if (!(samples instanceof this.#type)) {
            throw badArgument(`process takes a ${this.#type.name}`);
        }
        if (samples.length % this.#channels !== 0) {
            throw badArgument(`${samples.length} samples are not whole frames of ${this.#channels} channels`);
        }
        this.#checkOutputType(into);
        if (samples.byteLength > MAX_BLOCK_BYTES) {
            if (into !== undefined) {
                throw badArgument(`a block for process(samples, into) is at most ${MAX_BLOCK_BYTES} bytes`);
            }
            return this.#processInBlocks(samples);
        }
        this.#reserve(samples.byteLength, 0);
        this.#lv._heap(this.#type).set(samples, this.#held.input / this.#type.BYTES_PER_ELEMENT);
        const written = this.#produce(samples.byteLength, into === undefined ? MAX_OUTPUT_BYTES : into.byteLength);
        return this.#deliver(written, into);
    }

    // The stream's input buffer in the module's heap, with room for `samples`
    // samples (whole frames) of its array type: a caller that writes its
    // input there (the player's worklet) saves the copy process makes. The
    // view is valid until the next call on this stream.
    inputBuffer(samples) {
        this.#handle();
        if (!Number.isInteger(samples) || samples < 0 || samples % this.#channels !== 0) {
            throw badArgument(`${samples} samples are not whole frames of ${this.#channels} channels`);
        }
        const bytes = samples * this.#type.BYTES_PER_ELEMENT;
        if (bytes > MAX_BLOCK_BYTES) {
            throw badArgument(`an input buffer is at most ${MAX_BLOCK_BYTES} bytes`);
        }
        this.#reserve(bytes, 0);
        return this.#lv._view(this.#type, this.#held.input, samples);
    }

    // process of the first `samples` samples written into inputBuffer: the
    // output as a view of the module's heap, valid until the next call on
    // this stream (copy it to keep it).
    processInputBuffer(samples) {
        this.#handle();
        const bytes = samples * this.#type.BYTES_PER_ELEMENT;
        if (!Number.isInteger(samples) || samples < 0 || samples % this.#channels !== 0 || bytes > this.#inputBytes) {
            throw badArgument(`${samples} samples are not whole frames within the input buffer`);
        }
        // Growing the output buffer keeps the input buffer and what is in it.
        const written = this.#produce(bytes, MAX_OUTPUT_BYTES);
        return this.#lv._view(this.#type, this.#held.output, written);
    }

    // Ends the stream: the audio still held inside, trimmed so that the whole
    // output has its exact length (into `into` as process does). The next
    // process starts a new stream.
    flush(into) {
        this.#handle();
        this.#checkOutputType(into);
        const written = this.#produce(FLUSH, into === undefined ? MAX_OUTPUT_BYTES : into.byteLength);
        return this.#deliver(written, into);
    }

    // Drops the stream held inside; the speed stays.
    reset() {
        this.#lv._exports.lentavo_stream_reset(this.#handle());
    }

    destroy() {
        if (!this.closed) {
            this.#lv._untrack(this, this.#held);
        }
    }

    #handle() {
        if (this.#held.handle === 0) {
            throw badArgument("the stream is closed");
        }
        return this.#held.handle;
    }

    #setRate(value, mode) {
        const handle = this.#handle();
        if (typeof value !== "number" || !Number.isFinite(value)) {
            throw badArgument(`the rate must be a finite number, not ${String(value)}`);
        }
        checkResult(this.#lv._exports.lentavo_stream_set_rate(handle, value, mode), this.#lv);
    }

    // A block above MAX_BLOCK_BYTES goes through in pieces of the lengths the
    // stream takes without losing input.
    #processInBlocks(samples) {
        const parts = [];
        for (let start = 0; start < samples.length; ) {
            const end = Math.min(samples.length, start + this.safeBlockSamples(samples.length - start));
            parts.push(this.process(samples.subarray(start, end)));
            start = end;
        }
        return concat(this.#type, parts);
    }

    // The library's call on the stream's buffers: process of the first
    // srcBytes of the input buffer, or with FLUSH the stream's end, into at
    // most `capacity` bytes of the output buffer.
    #call(srcBytes, capacity) {
        const e = this.#lv._exports;
        const { handle, input, output, scratch } = this.#held;
        return srcBytes === FLUSH
            ? e.lentavo_stream_flush(handle, output, capacity, scratch)
            : e.lentavo_stream_process(handle, input, srcBytes, output, capacity, scratch);
    }

    // The output of #call in the output buffer, as samples written. An output
    // that needs more than `limit` bytes (the caller's array) is refused with
    // nothing consumed.
    #produce(srcBytes, limit) {
        let result = this.#call(srcBytes, Math.min(this.#outputBytes, limit));
        if (result === BUFFER_TOO_SMALL) {
            const room = this.#writtenBytes();
            if (room > limit) {
                const bytesPer = this.#type.BYTES_PER_ELEMENT;
                throw new LentavoError(BUFFER_TOO_SMALL, `the output needs ${room / bytesPer} samples, not ${limit / bytesPer}`);
            }
            this.#reserve(0, room);
            result = this.#call(srcBytes, room);
        }
        checkResult(result, this.#lv);
        return this.#writtenBytes() / this.#type.BYTES_PER_ELEMENT;
    }

    #writtenBytes() {
        return this.#lv._heap(Int32Array)[this.#held.scratch >> 2];
    }

    // The `samples` written into the output buffer: a copy, or into `into`.
    #deliver(samples, into) {
        const at = this.#held.output / this.#type.BYTES_PER_ELEMENT;
        const heap = this.#lv._heap(this.#type);
        if (into === undefined) {
            return heap.slice(at, at + samples);
        }
        into.set(heap.subarray(at, at + samples));
        return into.subarray(0, samples);
    }

    #reserve(inputBytes, outputBytes) {
        if (inputBytes > this.#inputBytes) {
            this.#held.input = this.#replace(this.#held.input, inputBytes);
            this.#inputBytes = inputBytes;
        }
        if (outputBytes > this.#outputBytes) {
            this.#held.output = this.#replace(this.#held.output, outputBytes);
            this.#outputBytes = outputBytes;
        }
    }

    #replace(old, bytes) {
        const e = this.#lv._exports;
        e.free(old);
        const pointer = e.malloc(bytes);
        if (pointer === 0) {
            throw new LentavoError(-3, `no room for ${bytes} bytes in the module's heap`);
        }
        return pointer;
    }

    #checkOutputType(into) {
        if (into !== undefined && !(into instanceof this.#type)) {
            throw badArgument(`the output array must be a ${this.#type.name}`);
        }
    }
}

function concat(type, parts) {
    const out = new type(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const part of parts) {
        out.set(part, at);
        at += part.length;
    }
    return out;
}
