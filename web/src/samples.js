// Sample layouts and formats: planar channels to and from interleaved frames,
// float samples (full scale 1.0) to and from 16-bit ones.
import { LentavoError } from "./errors.js";

// Frames [start, start + frames) of planar channels (fewer at the end),
// interleaved into a new array or into the front of `into`.
export function interleave(planes, start = 0, frames = planes[0].length - start, into = undefined) {
    const count = Math.max(0, Math.min(frames, planes[0].length - start));
    const channels = planes.length;
    const out = into === undefined ? new Float32Array(count * channels) : into.subarray(0, count * channels);
    for (let c = 0; c < channels; ++c) {
        const plane = planes[c];
        for (let j = 0; j < count; ++j) {
            out[j * channels + c] = plane[start + j];
        }
    }
    return out;
}

// The planar channels of an AudioBuffer or of an array of Float32Arrays of
// one length.
export function planarChannels(clip) {
    if (clip !== null && typeof clip === "object" && typeof clip.getChannelData === "function") {
        return Array.from({ length: clip.numberOfChannels }, (_, c) => clip.getChannelData(c));
    }
    if (!Array.isArray(clip) || clip.length === 0 || !clip.every((p) => p instanceof Float32Array)) {
        throw new LentavoError(-1, "a clip is an AudioBuffer or an array of Float32Array channels");
    }
    if (!clip.every((p) => p.length === clip[0].length)) {
        throw new LentavoError(-1, "the channels of a clip must have the same length");
    }
    return clip;
}

// Planar channels gathered from interleaved pieces, one after the other,
// into arrays of the expected length (grown should more come).
export class PlanarOutput {
    #planes;
    #frames = 0;

    constructor(channels, expectedFrames) {
        this.#planes = Array.from({ length: channels }, () => new Float32Array(expectedFrames));
    }

    append(interleaved) {
        const channels = this.#planes.length;
        const count = interleaved.length / channels;
        if (this.#frames + count > this.#planes[0].length) {
            const length = Math.max(2 * this.#planes[0].length, this.#frames + count);
            this.#planes = this.#planes.map((p) => {
                const grown = new Float32Array(length);
                grown.set(p);
                return grown;
            });
        }
        for (let c = 0; c < channels; ++c) {
            const plane = this.#planes[c];
            for (let j = 0, i = c; j < count; ++j, i += channels) {
                plane[this.#frames + j] = interleaved[i];
            }
        }
        this.#frames += count;
    }

    // The channels, exactly as long as what was appended.
    planes() {
        return this.#planes.map((p) => (p.length === this.#frames ? p : p.slice(0, this.#frames)));
    }
}

// Nearest 16-bit values, clipped; into a new array or the front of `into`.
export function floatToInt16(floats, into = undefined) {
    const out = into === undefined ? new Int16Array(floats.length) : into.subarray(0, floats.length);
    for (let i = 0; i < floats.length; ++i) {
        out[i] = Math.max(-32768, Math.min(32767, Math.round(floats[i] * 32768)));
    }
    return out;
}

export function int16ToFloat(samples, into = undefined) {
    const out = into === undefined ? new Float32Array(samples.length) : into.subarray(0, samples.length);
    for (let i = 0; i < samples.length; ++i) {
        out[i] = samples[i] / 32768;
    }
    return out;
}
