// The JavaScript API over the C library: arrays in and out, whole clips,
// failures as exceptions that leave the module usable, and no leaks.
import assert from "node:assert/strict";
import { test } from "node:test";
import { setFlagsFromString } from "node:v8";
import { runInNewContext } from "node:vm";

import { Lentavo, LentavoError } from "../src/lentavo.js";
import { VOICEMAIL, caseInput, readWav } from "./stream-input.js";

const lv = await Lentavo.load();
const mono = readWav(VOICEMAIL);
const STEREO_44K = { rate: 44100, channels: 2, format: "float32" };
const clip = caseInput(mono, STEREO_44K, 0, 44100 * 2);

function planar(interleaved, channels) {
    return Array.from({ length: channels }, (_, c) => interleaved.filter((_, i) => i % channels === c));
}

function streamed(speed, blockFrames, latency = "default") {
    const s = lv.openStream({ sampleRate: 44100, channels: 2, latency });
    s.setSpeed(speed);
    const parts = [];
    for (let at = 0; at < clip.length; at += blockFrames * 2) {
        parts.push(s.process(clip.subarray(at, at + blockFrames * 2)));
    }
    parts.push(s.flush());
    s.destroy();
    const out = new Float32Array(parts.reduce((n, p) => n + p.length, 0));
    parts.reduce((at, p) => (out.set(p, at), at + p.length), 0);
    return out;
}

test("stretch gives the stream's bytes at the exact length, whatever the blocks, in either latency", () => {
    for (const latency of ["default", "low"]) {
        for (const speed of [0.5, 1.5, 3.0]) {
            const whole = lv.stretch(planar(clip, 2), 44100, speed, { latency });
            const expectedFrames = Math.floor(clip.length / 2 / speed + 0.5);
            assert.deepEqual(whole.map((p) => p.length), [expectedFrames, expectedFrames]);
            const blocks = streamed(speed, 128, latency);
            assert.deepEqual(planar(blocks, 2), whole);
            assert.deepEqual(streamed(speed, 4097, latency), blocks);
        }
    }
});

test("a low-latency stream has the exact length whatever the blocks, and a sound of its own", () => {
    const speed = 1.5;
    const low = streamed(speed, 441, "low");
    assert.equal(low.length, Math.floor(clip.length / 2 / speed + 0.5) * 2);
    assert.deepEqual(streamed(speed, 4097, "low"), low);
    assert.notDeepEqual(low, streamed(speed, 441));
});

test("process returns the stream's own array type; int16 and classic streams work", () => {
    const s16 = lv.openStream({ sampleRate: 8000, format: "int16", engine: "classic" });
    s16.setSpeed(2);
    const out = s16.process(mono.subarray(0, 8000));
    assert.ok(out instanceof Int16Array);
    assert.ok(out.length > 3000 && out.length <= 4000, `${out.length} samples`);
    assert.ok(s16.latencyFrames > 0);
    s16.reset();
    assert.equal(s16.latencyFrames, 0);
    s16.destroy();
    assert.match(lv.version, /^\d+\.\d+\.\d+$/);
});

test("blocks of safeBlockSamples lengths give one block's bytes; native lengths are whole frames", () => {
    const stereo = lv.openStream({ sampleRate: 44100, channels: 2 });
    assert.deepEqual([1001, 1000, 1].map((n) => stereo.safeBlockSamples(n)), [1000, 1000, 2]);
    stereo.destroy();
    for (const speed of [1, 2, 3.5]) {
        const open = () => {
            const s = lv.openStream({ sampleRate: 8000, format: "int16", engine: "classic" });
            s.setSpeed(speed);
            return s;
        };
        const input = mono.subarray(0, 8000);
        const one = open();
        const whole = [...one.process(input), ...one.flush()];
        const blocks = open();
        // The block that starts the stream is lengthened to reach its first frame.
        assert.ok(blocks.safeBlockSamples(100) >= 160, `${blocks.safeBlockSamples(100)} samples`);
        const parts = [];
        for (let at = 0; at < input.length; ) {
            const end = Math.min(input.length, at + blocks.safeBlockSamples(100));
            parts.push(...blocks.process(input.subarray(at, end)));
            at = end;
        }
        parts.push(...blocks.flush());
        assert.deepEqual(parts, whole, `speed ${speed}`);
        one.destroy();
        blocks.destroy();
    }
});

test("process and flush write into a given array what they would return", () => {
    const fresh = () => {
        const s = lv.openStream({ sampleRate: 44100, channels: 2 });
        s.setSpeed(0.7);
        return s;
    };
    const [a, b] = [fresh(), fresh()];
    const into = new Float32Array(40000);
    assert.deepEqual(b.process(clip.subarray(0, 8192), into), a.process(clip.subarray(0, 8192)));
    const next = clip.subarray(8192, 2 * 8192);
    const room = b.maxOutputSamples(next.length);
    assert.ok(room > 0);
    assert.throws(() => b.process(next, new Float32Array(room - 1)), { code: "LENTAVO_ERR_BUFFER_TOO_SMALL" });
    assert.throws(() => b.process(next, new Int16Array(room)), { code: "LENTAVO_ERR_BAD_ARGUMENT" });
    // The refused calls consumed nothing: b still matches a.
    for (let at = 8192; at < 8 * 8192; at += 8192) {
        const piece = clip.subarray(at, at + 8192);
        const room = b.maxOutputSamples(piece.length);
        const expected = a.process(piece);
        assert.equal(room, expected.length);
        const written = b.process(piece, into);
        assert.equal(written.buffer, into.buffer);
        assert.deepEqual(written, expected);
    }
    const tail = a.flush();
    assert.throws(() => b.flush(new Float32Array(tail.length - 1)), { code: "LENTAVO_ERR_BUFFER_TOO_SMALL" });
    assert.deepEqual(b.flush(new Float32Array(tail.length)), tail);
    a.destroy();
    b.destroy();
});

// Each bad call, on a fresh float32 stereo stream unless it makes its own.
const BAD_CALLS = [
    ["a NaN speed", "LENTAVO_ERR_BAD_ARGUMENT", (s) => s.setSpeed(NaN)],
    ["an infinite length factor", "LENTAVO_ERR_BAD_ARGUMENT", (s) => s.setStretch(Infinity)],
    ["a speed given as a string", "LENTAVO_ERR_BAD_ARGUMENT", (s) => s.setSpeed("1.5")],
    ["a speed the engine does not take", "LENTAVO_ERR_BAD_ARGUMENT", (s) => s.setSpeed(20)],
    ["an Int16Array on a float32 stream", "LENTAVO_ERR_BAD_ARGUMENT", (s) => s.process(new Int16Array(64))],
    ["a plain array", "LENTAVO_ERR_BAD_ARGUMENT", (s) => s.process([0, 0])],
    ["part of a frame", "LENTAVO_ERR_BAD_ARGUMENT", (s) => s.process(new Float32Array(63))],
    ["process on a closed stream", "LENTAVO_ERR_BAD_ARGUMENT", (s) => (s.destroy(), s.process(new Float32Array(64)))],
    ["setSpeed on a closed stream", "LENTAVO_ERR_BAD_ARGUMENT", (s) => (s.destroy(), s.setSpeed(1.5))],
    ["flush on a closed stream", "LENTAVO_ERR_BAD_ARGUMENT", (s) => (s.destroy(), s.flush())],
    ["a rate the engine does not take", "LENTAVO_ERR_UNSUPPORTED", () => lv.openStream({ sampleRate: 7000 })],
    ["nine channels", "LENTAVO_ERR_UNSUPPORTED", () => lv.openStream({ sampleRate: 8000, channels: 9 })],
    ["a classic stream at 16 kHz", "LENTAVO_ERR_UNSUPPORTED", () => lv.openStream({ sampleRate: 16000, engine: "classic", format: "int16" })],
    ["a low-latency classic stream", "LENTAVO_ERR_UNSUPPORTED", () => lv.openStream({ sampleRate: 8000, engine: "classic", format: "int16", latency: "low" })],
    ["an unknown latency", "LENTAVO_ERR_UNSUPPORTED", () => lv.openStream({ sampleRate: 8000, latency: "lowest" })],
    ["a latency named like an Object property", "LENTAVO_ERR_UNSUPPORTED", () => lv.openStream({ sampleRate: 8000, latency: "toString" })],
    ["an unknown format", "LENTAVO_ERR_UNSUPPORTED", () => lv.openStream({ sampleRate: 8000, format: "int24" })],
    ["a format named like an Object property", "LENTAVO_ERR_UNSUPPORTED", () => lv.openStream({ sampleRate: 8000, format: "constructor" })],
    ["an engine named like an Object property", "LENTAVO_ERR_UNSUPPORTED", () => lv.openStream({ sampleRate: 8000, engine: "toString" })],
    ["a fractional rate", "LENTAVO_ERR_BAD_ARGUMENT", () => lv.openStream({ sampleRate: 8000.5 })],
    ["a clip with channels of two lengths", "LENTAVO_ERR_BAD_ARGUMENT", () => lv.stretch([new Float32Array(9), new Float32Array(8)], 8000, 1.5)],
    ["a clip of Float64Array", "LENTAVO_ERR_BAD_ARGUMENT", () => lv.stretch([new Float64Array(8)], 8000, 1.5)],
    ["a clip at a NaN speed", "LENTAVO_ERR_BAD_ARGUMENT", () => lv.stretch([new Float32Array(8)], 8000, NaN)],
];

test("bad arguments throw the C result's name and leave every stream as it was", () => {
    const reference = streamed(1.5, 1000);
    const bystander = lv.openStream({ sampleRate: 44100, channels: 2 });
    bystander.setSpeed(1.5);
    const before = bystander.process(clip.subarray(0, clip.length / 2));
    for (const [what, code, call] of BAD_CALLS) {
        const s = lv.openStream({ sampleRate: 44100, channels: 2 });
        assert.throws(() => call(s), (e) => e instanceof LentavoError && e.code === code && e.message.startsWith(code), what);
        s.destroy();
    }
    const after = bystander.process(clip.subarray(clip.length / 2));
    const tail = bystander.flush();
    assert.deepEqual(Float32Array.of(...before, ...after, ...tail), reference);
    assert.deepEqual(streamed(1.5, 1000), reference);
});

test("ten thousand streams opened and destroyed leave the heap as it was", () => {
    const cycle = () => {
        const s = lv.openStream({ sampleRate: 48000, channels: 2 });
        s.process(clip.subarray(0, 2048));
        s.destroy();
        s.destroy();
    };
    for (let i = 0; i < 100; ++i) cycle();
    const heap = lv.heapBytes;
    for (let i = 0; i < 10000; ++i) cycle();
    assert.equal(lv.heapBytes, heap);
});

test("streams that are never destroyed are released when collected", async () => {
    setFlagsFromString("--expose-gc");
    const gc = runInNewContext("gc");
    const forgetSome = async () => {
        for (let i = 0; i < 50; ++i) {
            lv.openStream({ sampleRate: 48000, channels: 2 }).process(new Float32Array(2 * 4096));
        }
        gc();
        await new Promise((resolve) => setTimeout(resolve, 0));
    };
    // Collection comes when it comes, so the heap may grow by some rounds'
    // streams; without the release it would grow by all forty rounds'.
    for (let round = 0; round < 5; ++round) await forgetSome();
    const heap = lv.heapBytes;
    for (let round = 0; round < 40; ++round) await forgetSome();
    assert.ok(lv.heapBytes < heap * 2, `${heap} bytes grew to ${lv.heapBytes}`);
});

test("a heap that runs out refuses the stream with LENTAVO_ERR_OUT_OF_MEMORY and keeps the others", async () => {
    const small = await Lentavo.load(undefined, { maxHeapBytes: 32 << 20 });
    const open = [];
    assert.throws(() => {
        for (;;) open.push(small.openStream({ sampleRate: 192000, channels: 8 }));
    }, { code: "LENTAVO_ERR_OUT_OF_MEMORY" });
    assert.ok(open.length > 0);
    assert.ok(small.heapBytes <= 32 << 20, `${small.heapBytes} bytes`);
    for (const s of open.splice(1)) s.destroy();
    open.push(small.openStream({ sampleRate: 192000, channels: 8 }));
    for (const s of open) {
        s.setSpeed(1.5);
        assert.ok(s.process(new Float32Array(8 * 192000)).length > 0);
        s.destroy();
    }
    assert.throws(() => Lentavo.loadSync(new Uint8Array(0), { maxHeapBytes: 1 << 20 }), { code: "LENTAVO_ERR_BAD_ARGUMENT" });
});

test("kernels names only the plain kernels: anything else is refused before the module loads", async () => {
    for (const kernels of ["avx2", "simd", "", 0, null]) {
        await assert.rejects(Lentavo.load(undefined, { kernels }), { code: "LENTAVO_ERR_BAD_ARGUMENT" });
    }
    const plain = await Lentavo.load(undefined, { kernels: "scalar" });
    const clip = [new Float32Array(44100).map((_, i) => Math.sin(i / 7) * 0.5)];
    assert.deepEqual(plain.stretch(clip, 44100, 1.7), lv.stretch(clip, 44100, 1.7));
});

test("input written into the heap gives what process gives, and bad counts throw", () => {
    const s = lv.openStream({ sampleRate: 44100, channels: 2 });
    s.setSpeed(1.5);
    const parts = [];
    for (let at = 0; at < clip.length; at += 2 * 300) {
        const block = clip.subarray(at, at + 2 * 300);
        const input = s.inputBuffer(block.length);
        assert.ok(input instanceof Float32Array && input.length === block.length);
        input.set(block);
        parts.push(s.processInputBuffer(block.length).slice());
    }
    parts.push(s.flush());
    const out = new Float32Array(parts.reduce((n, p) => n + p.length, 0));
    parts.reduce((at, p) => (out.set(p, at), at + p.length), 0);
    assert.deepEqual(out, streamed(1.5, 300));
    for (const samples of [3, -2, 1.5, NaN]) {
        assert.throws(() => s.inputBuffer(samples), { code: "LENTAVO_ERR_BAD_ARGUMENT" });
    }
    // More than the buffer holds, and a count that is not whole frames.
    s.inputBuffer(600);
    assert.throws(() => s.processInputBuffer(602), { code: "LENTAVO_ERR_BAD_ARGUMENT" });
    assert.throws(() => s.processInputBuffer(5), { code: "LENTAVO_ERR_BAD_ARGUMENT" });
    s.destroy();
    assert.throws(() => s.inputBuffer(2), { code: "LENTAVO_ERR_BAD_ARGUMENT" });
});
