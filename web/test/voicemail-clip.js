// The voicemail's derived streams, as test/native/voicemail_clip.h derives
// them with integer arithmetic, for node and for pages alike (nothing here
// needs node): the recorded streams' input and the benchmark's clip.

// The 16-bit samples of a canonical mono WAV file's data chunk, from its bytes.
export function wavSamples(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const id = (at) => String.fromCharCode(...new Uint8Array(bytes.buffer, bytes.byteOffset + at, 4));
    for (let at = 12; at + 8 <= bytes.byteLength; ) {
        const size = view.getUint32(at + 4, true);
        if (id(at) === "data") {
            return new Int16Array(bytes.buffer.slice(bytes.byteOffset + at + 8, bytes.byteOffset + at + 8 + size));
        }
        at += 8 + size + (size & 1);
    }
    throw new Error("the WAV file has no data chunk");
}

function monoAt(mono, i) {
    return i >= 0 && i < mono.length ? mono[i] : 0;
}

// Channel c of frame j: the recording interpolated to `rate`, delayed 23
// frames and scaled by (8 - c) / 8 per further channel.
export function sampleAt(mono, rate, c, j) {
    const frame = j - 23 * c;
    if (frame < 0) {
        return 0;
    }
    const position = frame * 8000;
    const i = Math.floor(position / rate);
    const fraction = position % rate;
    // | 0 truncates as C's integer division does, and makes -0 a plain 0.
    const v = ((monoAt(mono, i) * (rate - fraction) + monoAt(mono, i + 1) * fraction) / rate) | 0;
    return ((v * (8 - c)) / 8) | 0;
}

export function blockFrames(k) {
    return 200 + ((k * 1237) % 3001);
}

// Interleaved frames [from, to) of a case, in its array type.
export function caseInput(mono, c, from, to) {
    const out = c.format === "float32" ? new Float32Array((to - from) * c.channels) : new Int16Array((to - from) * c.channels);
    const scale = c.format === "float32" ? 1 / 32768 : 1;
    for (let j = from; j < to; ++j) {
        for (let ch = 0; ch < c.channels; ++ch) {
            out[(j - from) * c.channels + ch] = sampleAt(mono, c.rate, ch, j) * scale;
        }
    }
    return out;
}

export class Fnv1a {
    hash = 0x811c9dc5;
    bytes = 0;

    add(typed) {
        const bytes = new Uint8Array(typed.buffer, typed.byteOffset, typed.byteLength);
        let h = this.hash;
        for (let i = 0; i < bytes.length; ++i) {
            h = Math.imul(h ^ bytes[i], 16777619);
        }
        this.hash = h >>> 0;
        this.bytes += bytes.length;
    }

    get hex() {
        return this.hash.toString(16).padStart(8, "0");
    }
}

// The benchmark's clip: `channels` planar float channels of the recording at
// `rate`, each sample on the float scale (as bench/native_throughput.c makes
// it, interleaved there).
export function planarClip(mono, rate, channels) {
    const frames = Math.floor((mono.length * rate) / 8000);
    return Array.from({ length: channels }, (_, c) => {
        const plane = new Float32Array(frames);
        for (let j = 0; j < frames; ++j) {
            plane[j] = sampleAt(mono, rate, c, j) / 32768;
        }
        return plane;
    });
}
