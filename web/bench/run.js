// npm run bench: throughput in headless Chromium of Lentavo beside
// soundtouchjs and signalsmith-stretch (npm packages, used only through their
// documented interfaces, as baselines), on the same 44.1 kHz stereo speech at
// the same speeds, the runs interleaved; the x86-64 library on the same kind
// of clip for scale; and the module's size. Each figure is seconds of audio
// per second of wall time, the best of the rounds.
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";

import { openBrowser } from "../test/browser/browser.js";

const SPEEDS = [0.5, 1.0, 1.5, 2.0, 3.0];
const ROUNDS = Number(process.env.ROUNDS ?? 3);
const ENGINES = ["lentavo-worklet", "lentavo-module", "soundtouchjs", "signalsmith-stretch"];
const web = (path) => fileURLToPath(new URL(`../${path}`, import.meta.url));

// In the page: one render of the clip through `engine` at `speed`, timed.
async function runInPage(engine, speed) {
    const rate = 44100;
    if (!globalThis.benchClip) {
        const wav = await (await fetch("/examples/voicemail.wav")).arrayBuffer();
        const mono = (await new OfflineAudioContext(1, 1, rate).decodeAudioData(wav)).getChannelData(0);
        const right = new Float32Array(mono.length);
        right.set(mono.subarray(0, mono.length - 23), 23);
        globalThis.benchClip = [mono, right];
        globalThis.lentavoModule = await (await import("/src/lentavo.js")).Lentavo.load();
    }
    const clip = globalThis.benchClip;
    const seconds = clip[0].length / rate;
    const context = new OfflineAudioContext(2, Math.ceil(clip[0].length / speed) + rate / 2, rate);
    const buffer = new AudioBuffer({ numberOfChannels: 2, length: clip[0].length, sampleRate: rate });
    clip.forEach((plane, c) => buffer.copyToChannel(plane, c));
    let start;
    if (engine === "lentavo-module") {
        start = performance.now();
        globalThis.lentavoModule.stretch(clip, rate, speed);
        return seconds / ((performance.now() - start) / 1000);
    }
    if (engine === "lentavo-worklet") {
        const { LentavoPlayer } = await import("/src/player.js");
        const player = await LentavoPlayer.create(context);
        player.speed = speed;
        player.load(buffer, { autoplay: true });
    } else if (engine === "soundtouchjs") {
        const { PitchShifter } = await import("/node_modules/soundtouchjs/dist/soundtouch.js");
        const shifter = new PitchShifter(context, buffer, 1024);
        shifter.tempo = speed;
        shifter.pitch = 1;
        shifter.connect(context.destination);
    } else {
        const { default: SignalsmithStretch } = await import("/node_modules/signalsmith-stretch/SignalsmithStretch.mjs");
        const node = await SignalsmithStretch(context, { numberOfInputs: 0, outputChannelCount: [2] });
        await node.addBuffers(clip.map((p) => p.slice()));
        node.schedule({ active: true, rate: speed, input: 0, output: 0 });
        node.connect(context.destination);
    }
    start = performance.now();
    const rendered = await context.startRendering();
    const elapsed = (performance.now() - start) / 1000;
    // A render that stayed silent measured nothing.
    if (!rendered.getChannelData(0).some((v) => v !== 0)) throw new Error(`${engine}: silent output`);
    return seconds / elapsed;
}

function moduleSize() {
    const files = ["dist/lentavo.wasm", ...readdirSync(web("src")).map((f) => `src/${f}`)];
    const bytes = files.map((f) => readFileSync(web(f)));
    const raw = bytes.reduce((n, b) => n + b.length, 0);
    const gzipped = bytes.reduce((n, b) => n + gzipSync(b, { level: 9 }).length, 0);
    return { raw, gzipped, wasm: bytes[0].length };
}

const browser = await openBrowser();
const page = await browser.page("/test/browser/blank.html");
const best = new Map();
try {
    for (let round = 0; round < ROUNDS; ++round) {
        for (const speed of SPEEDS) {
            for (const engine of ENGINES) {
                const x = await page.evaluate(runInPage, engine, speed);
                const key = `${engine} ${speed}`;
                best.set(key, Math.max(best.get(key) ?? 0, x));
            }
        }
    }
} finally {
    await browser.close();
}
const native = new Map(
    execFileSync(web("../build/web-native/native_throughput"), [web("../examples/voicemail.wav"), ...SPEEDS.map(String)], { encoding: "utf8" })
        .trim()
        .split("\n")
        .map((line) => line.split(" ").map(Number)),
);

const pad = (v, n = 10) => String(v).padStart(n);
console.log("44.1 kHz stereo speech (examples/voicemail.wav, 14.7 s), seconds of audio per second; best of", ROUNDS, "rounds");
const LABELS = ["lentavo-worklet", "lentavo-module", "soundtouchjs", "signalsmith", "x86-64", "worklet/st", "worklet/ss", "module/x86"];
console.log(["speed", ...LABELS].map((h) => pad(h, 16)).join(""));
for (const speed of SPEEDS) {
    const get = (engine) => best.get(`${engine} ${speed}`);
    const row = [speed.toFixed(1), ...ENGINES.map((e) => get(e).toFixed(0)), native.get(speed).toFixed(0)];
    row.push((get("lentavo-worklet") / get("soundtouchjs")).toFixed(2), (get("lentavo-worklet") / get("signalsmith-stretch")).toFixed(2));
    row.push((get("lentavo-module") / native.get(speed)).toFixed(2));
    console.log(row.map((v) => pad(v, 16)).join(""));
}
const size = moduleSize();
console.log(`module: ${size.raw} bytes raw (lentavo.wasm ${size.wasm}), ${size.gzipped} bytes gzipped (wasm + JS)`);
console.log("SIMD: no -msimd128 variant of the kernels is built yet; every figure is the plain kernels.");
