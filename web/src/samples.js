// Sample layouts and formats: planar channels to and from interleaved frames,
// float samples (full scale 1.0) to and from 16-bit ones.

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

// Interleaved pieces, one after the other, as planar channels.
export function deinterleave(parts, channels) {
    const total = parts.reduce((n, p) => n + p.length, 0) / channels;
    const planes = Array.from({ length: channels }, () => new Float32Array(total));
    let frame = 0;
    for (const part of parts) {
        for (let j = 0; j < part.length / channels; ++j, ++frame) {
            for (let c = 0; c < channels; ++c) {
                planes[c][frame] = part[j * channels + c];
            }
        }
    }
    return planes;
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
