// The recorded hashes of stream-cases.txt from every build: the WebAssembly
// modules through the JavaScript API, and the x86-64 library through the C
// API (test/native/stream_hashes.c). All must give every recorded line, so
// the builds give the same bytes.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { test } from "node:test";

import { Lentavo } from "../src/lentavo.js";
import { defaultWasmName } from "../src/wasm-source.js";
import { CASES, VOICEMAIL, Fnv1a, blockFrames, caseInput, readCases, readWav } from "./stream-input.js";

const NATIVE_PROGRAM = fileURLToPath(
    new URL(process.env.LENTAVO_STREAM_HASHES ?? "../../build/web-native/stream_hashes", import.meta.url),
);

function setRate(stream, text) {
    if (text.startsWith("t")) {
        stream.setStretch(Number(text.slice(1)));
    } else {
        stream.setSpeed(Number(text));
    }
}

function wasmLine(lv, mono, c) {
    const stream = lv.openStream({ sampleRate: c.rate, channels: c.channels, format: c.format, engine: c.engine });
    const digest = new Fnv1a();
    let k = 0;
    const feed = (from, to) => {
        while (from < to) {
            const n = Math.min(blockFrames(k++), to - from);
            digest.add(stream.process(caseInput(mono, c, from, from + n)));
            from += n;
        }
    };
    setRate(stream, c.speed);
    const frames = c.seconds * c.rate;
    feed(0, Math.floor(frames / 2));
    if (c.change !== "-") {
        setRate(stream, c.change);
    }
    feed(Math.floor(frames / 2), frames);
    digest.add(stream.flush());
    stream.destroy();
    return [c.engine, c.rate, c.channels, c.format, c.seconds, c.speed, c.change, digest.bytes, digest.hex].join(" ");
}

// The module with WebAssembly SIMD (the one node loads), the same module
// held to its plain kernels, and the module built without SIMD: the three
// must give the same bytes.
const MODULES = [
    { name: "the SIMD module", wasm: "lentavo.wasm" },
    { name: "the SIMD module with its plain kernels", wasm: "lentavo.wasm", kernels: "scalar" },
    { name: "the plain module", wasm: "lentavo-plain.wasm" },
];

test("node runs the SIMD module, and an engine that refuses SIMD code the plain one", (t) => {
    assert.equal(defaultWasmName(), "lentavo.wasm");
    t.mock.method(WebAssembly, "validate", () => false);
    assert.equal(defaultWasmName(), "lentavo-plain.wasm");
});

for (const m of MODULES) {
    test(`${m.name} gives the recorded bytes of every stream`, async () => {
        const lv = await Lentavo.load(m.wasm, { kernels: m.kernels });
        const mono = readWav(VOICEMAIL);
        for (const c of readCases()) {
            assert.equal(wasmLine(lv, mono, c), c.line);
        }
    });
}

test("the x86-64 library gives the recorded bytes of every stream", () => {
    const lines = execFileSync(NATIVE_PROGRAM, [fileURLToPath(VOICEMAIL), fileURLToPath(CASES)], { encoding: "utf8" });
    assert.deepEqual(lines.trimEnd().split("\n"), readCases().map((c) => c.line));
});
