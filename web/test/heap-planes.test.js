// The player's layout moves in the module's heap: planar channels
// interleaved into a heap array and back, bit for bit (NaN payloads and
// negative zeros included), for every layout the worklet meets; arrays that
// are not of the heap, or too short, refused.
import assert from "node:assert/strict";
import { test } from "node:test";

import { HeapPlanes } from "../src/heap-planes.js";
import { Lentavo } from "../src/lentavo.js";
import { interleave } from "../src/samples.js";

const lv = await Lentavo.load();
const plainLv = await Lentavo.load(new URL("../dist/lentavo-plain.wasm", import.meta.url));

// Channel c of frame j: distinct bit patterns, with a NaN payload and a -0.
function planes(channels, frames) {
    return Array.from({ length: channels }, (_, c) => {
        const bits = new Uint32Array(frames).map((_, j) => (0x3f000000 + j * 977 + c * 131071) >>> 0);
        if (frames > 3) {
            bits[1] = 0x7fc01234;
            bits[2] = 0x80000000;
        }
        return new Float32Array(bits.buffer);
    });
}

const bitsOf = (floats) => Array.from(new Uint32Array(floats.buffer, floats.byteOffset, floats.length));

for (const [name, module] of [
    ["SIMD", lv],
    ["plain", plainLv],
]) {
    test(`planar to interleaved and back in the heap keeps every bit (${name} module)`, () => {
        for (const [channels, frames, start, count] of [
            [1, 300, 0, 300],
            [2, 5000, 37, 4500],
            [2, 129, 1, 3],
            [3, 700, 100, 513],
            [8, 256, 0, 256],
        ]) {
            const clip = planes(channels, frames);
            const input = new HeapPlanes(module, channels, 16);
            input.load(clip, start, count);
            const stream = module.openStream({ sampleRate: 44100, channels });
            const into = stream.inputBuffer(count * channels);
            input.interleaveInto(into);
            assert.deepEqual(bitsOf(into), bitsOf(interleave(clip, start, count)), `${channels} channels`);
            // Back out in two pieces, the second at a later frame of the rooms.
            const output = new HeapPlanes(module, channels, count + 5);
            const first = count >> 1;
            output.deinterleave(into, 0, first, 0);
            output.deinterleave(into, first, count - first, first + 5);
            const rooms = output.channels();
            for (let c = 0; c < channels; ++c) {
                const expected = clip[c].subarray(start, start + count);
                assert.deepEqual(bitsOf(rooms[c].subarray(0, first)), bitsOf(expected.subarray(0, first)));
                assert.deepEqual(bitsOf(rooms[c].subarray(first + 5, count + 5)), bitsOf(expected.subarray(first)));
            }
            stream.destroy();
            input.destroy();
            output.destroy();
        }
    });
}

test("arrays outside the heap, too short, or frames outside the rooms are refused", () => {
    const rooms = new HeapPlanes(lv, 2, 128);
    rooms.load(planes(2, 128), 0, 128);
    const stream = lv.openStream({ sampleRate: 44100, channels: 2 });
    const short = stream.inputBuffer(2 * 100);
    const refused = (f) => assert.throws(f, (e) => e.code === "LENTAVO_ERR_BAD_ARGUMENT");
    refused(() => rooms.interleaveInto(new Float32Array(256)));
    refused(() => rooms.interleaveInto(short));
    refused(() => rooms.deinterleave(new Float32Array(256), 0, 128, 0));
    refused(() => rooms.deinterleave(short, 0, 101, 0));
    refused(() => rooms.deinterleave(short, 0, 100, 29));
    stream.destroy();
    rooms.destroy();
});
