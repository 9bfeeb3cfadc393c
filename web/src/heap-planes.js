// Planar channels in the module's heap, a room of the same length for each,
// for moving samples between planar arrays and a stream's interleaved
// buffers with the module's own loops (module/sample_layout.c), which take a
// fraction of the time of the same loops in JavaScript.
import { LentavoError } from "./errors.js";

const BYTES = Float32Array.BYTES_PER_ELEMENT;

export class HeapPlanes {
    #lv;
    #channels;
    #frames = 0;
    #pointer = 0;
    #loaded = 0;
    // Views of each channel's room, made afresh when the heap has grown.
    #buffer = null;
    #views = [];

    constructor(lv, channels, frames) {
        this.#lv = lv;
        this.#channels = channels;
        this.#reserve(frames);
    }

    // Each channel's room as a Float32Array of the heap, valid until the
    // heap grows (the next call gives new ones then).
    channels() {
        const heap = this.#lv._heap(Float32Array);
        if (this.#buffer !== heap.buffer) {
            this.#buffer = heap.buffer;
            const base = this.#pointer / BYTES;
            this.#views = Array.from({ length: this.#channels }, (_, c) => {
                const at = base + c * this.#frames;
                return heap.subarray(at, at + this.#frames);
            });
        }
        return this.#views;
    }

    // Frames [start, start + count) of `planes` (one Float32Array a channel)
    // into the rooms, which grow to hold them. Called before the buffer that
    // interleaveInto fills is taken, since growing may grow the heap.
    load(planes, start, count) {
        if (count > this.#frames) {
            this.#reserve(Math.max(count, 2 * this.#frames));
        }
        const heap = this.#lv._heap(Float32Array);
        const base = this.#pointer / BYTES;
        for (let c = 0; c < this.#channels; ++c) {
            heap.set(planes[c].subarray(start, start + count), base + c * this.#frames);
        }
        this.#loaded = count;
    }

    // The frames load put in, interleaved into `into`, an array of the heap
    // (a stream's input buffer) with room for them.
    interleaveInto(into) {
        this.#checkHeapArray(into, this.#loaded * this.#channels);
        this.#lv._exports.lentavo_web_interleave(this.#pointer, this.#frames, this.#channels, this.#loaded, into.byteOffset);
    }

    // `frames` interleaved frames of `from` (an array of the heap: a stream's
    // output) from frame `at` on, into the rooms from frame `to` on.
    deinterleave(from, at, frames, to) {
        this.#checkHeapArray(from, (at + frames) * this.#channels);
        if (to < 0 || to + frames > this.#frames) {
            throw new LentavoError(-1, `frames ${to} to ${to + frames} are outside rooms of ${this.#frames}`);
        }
        this.deinterleaveAt(from.byteOffset + at * this.#channels * BYTES, frames, to);
    }

    // The same from the heap's byte `address` on, unchecked: for the
    // worklet, a quantum at a time from the output the stream has just
    // written (a view of the heap made after the call).
    deinterleaveAt(address, frames, to) {
        this.#lv._exports.lentavo_web_deinterleave(address, this.#channels, frames, this.#pointer + to * BYTES, this.#frames);
    }

    destroy() {
        this.#lv._exports.free(this.#pointer);
        this.#pointer = 0;
        this.#frames = 0;
        this.#buffer = null;
    }

    #reserve(frames) {
        const e = this.#lv._exports;
        e.free(this.#pointer);
        this.#pointer = e.malloc(frames * this.#channels * BYTES);
        if (this.#pointer === 0) {
            this.#frames = 0;
            throw new LentavoError(-3, `no room for ${this.#channels} channels of ${frames} frames in the module's heap`);
        }
        this.#frames = frames;
        this.#buffer = null;
    }

    // Views of a grown heap's old buffer are detached and would point nowhere.
    #checkHeapArray(array, samples) {
        if (!(array instanceof Float32Array) || array.buffer !== this.#lv._heap(Float32Array).buffer || samples > array.length) {
            throw new LentavoError(-1, `not ${samples} samples of the module's heap`);
        }
    }
}
