// npm run bench: throughput in headless Chromium of Lentavo (the module with
// WebAssembly SIMD and the plain one) beside soundtouchjs and
// signalsmith-stretch (npm packages, used only through their documented
// interfaces, as baselines), and the x86-64 library, all on the same clip: the
// voicemail interpolated to 44.1 kHz stereo as bench/native_throughput.c makes
// it. The runs are interleaved: each round goes through every speed, and at
// each speed through every engine and then the x86-64 program. Each figure is
// seconds of audio per second of wall time, the best of the rounds (and, for
// the engines called directly, of REPEATS runs in each round, as many as the
// x86-64 program makes).
//
// What each figure measures:
//   worklet:  the player (LentavoPlayer, its AudioWorklet) reading the clip at
//             the speed and rendering it at 1x through an OfflineAudioContext:
//             startRendering to the end of the render, the whole clip.
//   module:   Lentavo's stream in the page: process() of the interleaved clip
//             in blocks of 4096 frames into a reused array, then flush(), as
//             the x86-64 program does it through the C API.
//   soundtouchjs-worklet: soundtouchjs's engine in an AudioWorklet of ours
//             (bench/soundtouch-worklet.js), a render quantum at a time, as
//             the worklet figure: the like of it, where the package's own
//             PitchShifter is a ScriptProcessorNode on the page's thread.
//   soundtouchjs-direct: soundtouchjs's own engine called the same way in
//             the page (its SoundTouch through a SimpleFilter over the clip,
//             extract() of 4096 frames at a time into a reused array): the
//             like of the module figure, with no render around it.
//   soundtouchjs, signalsmith: as the worklet figure, each through its own
//             node (soundtouchjs's PitchShifter, signalsmith-stretch's worklet).
//   floor:    as the worklet figure, through bench/copy-worklet.js, which
//             only copies the clip out: the browser's own cost of rendering
//             that much output, the most any engine in a worklet can reach.
//   x86-64:   bench/native_throughput (the C library, its best kernels for
//             this CPU), wall time of the same calls as the module figure;
//   x86-plain: the same with LENTAVO_KERNELS=scalar (the plain kernels), the
//             like of the plain module.
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { gzipSync } from "node:zlib";

import { openBrowser } from "../test/browser/browser.js";

// SPEEDS and ENGINES (comma-separated) narrow a run to some of them.
const listed = (name, all) => (process.env[name] ? process.env[name].split(",").map((v) => (typeof all[0] === "number" ? Number(v) : v)) : all);
const SPEEDS = listed("SPEEDS", [0.5, 1.0, 1.5, 2.0, 3.0]);
const ROUNDS = Number(process.env.ROUNDS ?? 5);
const ENGINES = listed("ENGINES", [
    "floor",
    "worklet",
    "worklet-plain",
    "module",
    "module-plain",
    "soundtouchjs",
    "soundtouchjs-worklet",
    "soundtouchjs-direct",
    "signalsmith",
]);
const X86 = ["x86-64", "x86-plain"].filter((e) => !process.env.ENGINES || ENGINES.includes(e));
// The engines rendered in the page; the x86 library runs outside it.
const RENDERED = ENGINES.filter((e) => !X86.includes(e));
// Runs in a round of an engine called directly; bench/native_throughput.c makes as many.
const REPEATS = 5;
// The rendered engines play the clip this many times over in one render: each
// render starts a fresh AudioWorkletGlobalScope, whose JavaScript starts
// cold, which a player that plays for minutes never notices; the longer
// render spreads that start over more audio, for every engine alike.
const RENDER_REPEATS = Number(process.env.RENDER_REPEATS ?? 4);
const web = (path) => fileURLToPath(new URL(`../${path}`, import.meta.url));

// In the page: one run of `engine` over the clip at `speed`, timed.
async function runInPage(engine, speed, repeats, renderRepeats) {
    const rate = 44100;
    const BLOCK_FRAMES = 4096;
    if (!globalThis.bench) {
        const { planarClip, wavSamples } = await import("/test/voicemail-clip.js");
        const { Lentavo } = await import("/src/lentavo.js");
        const wav = new Uint8Array(await (await fetch("/examples/voicemail.wav")).arrayBuffer());
        const clip = planarClip(wavSamples(wav), rate, 2);
        const interleaved = new Float32Array(clip[0].length * 2);
        clip[0].forEach((v, j) => ((interleaved[2 * j] = v), (interleaved[2 * j + 1] = clip[1][j])));
        const modules = {};
        for (const [name, file] of [["", "lentavo.wasm"], ["-plain", "lentavo-plain.wasm"]]) {
            const module = await WebAssembly.compile(await (await fetch(`/dist/${file}`)).arrayBuffer());
            modules[name] = { module, lv: await Lentavo.load(module) };
        }
        const long = clip.map((plane) => {
            const over = new Float32Array(plane.length * renderRepeats);
            for (let k = 0; k < renderRepeats; ++k) over.set(plane, k * plane.length);
            return over;
        });
        globalThis.bench = { clip, long, interleaved, modules };
    }
    const { clip, long, interleaved, modules } = globalThis.bench;
    const seconds = clip[0].length / rate;
    const bestOf = (run) => {
        let best = Infinity;
        for (let k = 0; k < repeats; ++k) best = Math.min(best, run());
        return seconds / best;
    };
    if (engine.startsWith("module")) {
        const stream = modules[engine.slice(6)].lv.openStream({ sampleRate: rate, channels: 2 });
        stream.setSpeed(speed);
        const out = new Float32Array(stream.maxOutputSamples(BLOCK_FRAMES * 2) + 2 * rate);
        const figure = bestOf(() => {
            const start = performance.now();
            for (let j = 0; j < interleaved.length; j += BLOCK_FRAMES * 2) {
                stream.process(interleaved.subarray(j, j + BLOCK_FRAMES * 2), out);
            }
            stream.flush(out);
            return (performance.now() - start) / 1000;
        });
        stream.destroy();
        return figure;
    }
    if (engine === "soundtouchjs-direct") {
        const { SimpleFilter, SoundTouch, WebAudioBufferSource } = await import("/node_modules/soundtouchjs/dist/soundtouch.js");
        const buffer = new AudioBuffer({ numberOfChannels: 2, length: clip[0].length, sampleRate: rate });
        clip.forEach((plane, c) => buffer.copyToChannel(plane, c));
        const out = new Float32Array(BLOCK_FRAMES * 2);
        return bestOf(() => {
            const soundTouch = new SoundTouch();
            soundTouch.tempo = speed;
            soundTouch.pitch = 1;
            const filter = new SimpleFilter(new WebAudioBufferSource(buffer), soundTouch);
            const start = performance.now();
            let frames = 0;
            for (let n; (n = filter.extract(out, BLOCK_FRAMES)) > 0; ) frames += n;
            const elapsed = (performance.now() - start) / 1000;
            // A run that came out short measured less than the clip.
            if (frames < (clip[0].length / speed) * 0.95) throw new Error(`soundtouchjs: ${frames} frames out`);
            return elapsed;
        });
    }
    const context = new OfflineAudioContext(2, Math.ceil(long[0].length / speed) + rate / 2, rate);
    const buffer = new AudioBuffer({ numberOfChannels: 2, length: long[0].length, sampleRate: rate });
    long.forEach((plane, c) => buffer.copyToChannel(plane, c));
    if (engine.startsWith("worklet")) {
        const { LentavoPlayer } = await import("/src/player.js");
        const player = await LentavoPlayer.create(context, { wasm: modules[engine.slice(7)].module });
        player.speed = speed;
        player.load(buffer, { autoplay: true });
    } else if (engine === "floor") {
        await context.audioWorklet.addModule("/bench/copy-worklet.js");
        const node = new AudioWorkletNode(context, "lentavo-bench-copy", {
            numberOfInputs: 0,
            outputChannelCount: [2],
            processorOptions: { clip: long },
        });
        node.connect(context.destination);
    } else if (engine === "soundtouchjs-worklet") {
        await context.audioWorklet.addModule("/bench/soundtouch-worklet.js");
        const node = new AudioWorkletNode(context, "lentavo-bench-soundtouch", {
            numberOfInputs: 0,
            outputChannelCount: [2],
            processorOptions: { clip: long, speed },
        });
        node.connect(context.destination);
    } else if (engine === "soundtouchjs") {
        const { PitchShifter } = await import("/node_modules/soundtouchjs/dist/soundtouch.js");
        const shifter = new PitchShifter(context, buffer, 1024);
        shifter.tempo = speed;
        shifter.pitch = 1;
        shifter.connect(context.destination);
    } else {
        const { default: SignalsmithStretch } = await import("/node_modules/signalsmith-stretch/SignalsmithStretch.mjs");
        const node = await SignalsmithStretch(context, { numberOfInputs: 0, outputChannelCount: [2] });
        await node.addBuffers(long.map((p) => p.slice()));
        node.schedule({ active: true, rate: speed, input: 0, output: 0 });
        node.connect(context.destination);
    }
    const start = performance.now();
    const rendered = await context.startRendering();
    const elapsed = (performance.now() - start) / 1000;
    // A render that stayed silent measured nothing.
    if (!rendered.getChannelData(0).some((v) => v !== 0)) throw new Error(`${engine}: silent output`);
    return (seconds * renderRepeats) / elapsed;
}

function x86Throughput(speed, kernels) {
    const line = execFileSync(web("../build/web-native/native_throughput"), [web("../examples/voicemail.wav"), String(speed)], {
        encoding: "utf8",
        env: kernels === undefined ? process.env : { ...process.env, LENTAVO_KERNELS: kernels },
    });
    return Number(line.trim().split(" ")[1]);
}

function moduleSize(wasm) {
    const files = [`dist/${wasm}`, ...readdirSync(web("src")).map((f) => `src/${f}`)];
    const bytes = files.map((f) => readFileSync(web(f)));
    const raw = bytes.reduce((n, b) => n + b.length, 0);
    const gzipped = bytes.reduce((n, b) => n + gzipSync(b, { level: 9 }).length, 0);
    return `${wasm} ${bytes[0].length} bytes; with the JS ${raw} bytes raw, ${gzipped} gzipped`;
}

// A render that came out silent (signalsmith-stretch's node, on a loaded
// machine, now and then renders nothing) goes again, twice at most.
async function runWithRetry(page, engine, speed) {
    for (let attempt = 1; ; ++attempt) {
        try {
            return await page.evaluate(runInPage, engine, speed, REPEATS, RENDER_REPEATS);
        } catch (error) {
            if (attempt === 3 || !String(error.message).includes("silent output")) throw error;
            console.error(`${engine} at ${speed}: ${error.message.split("\n")[0]}; again`);
        }
    }
}

const browser = await openBrowser();
const page = await browser.page("/test/browser/blank.html");
// Every round's figure, for the best and the median of them.
const figures = new Map();
const keep = (key, x) => figures.set(key, [...(figures.get(key) ?? []), x]);
const best = (values) => Math.max(...values);
const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const half = sorted.length >> 1;
    return sorted.length % 2 ? sorted[half] : (sorted[half - 1] + sorted[half]) / 2;
};
try {
    for (let round = 0; round < ROUNDS; ++round) {
        for (const speed of SPEEDS) {
            for (const engine of RENDERED) {
                keep(`${engine} ${speed}`, await runWithRetry(page, engine, speed));
            }
            if (X86.includes("x86-64")) keep(`x86-64 ${speed}`, x86Throughput(speed));
            if (X86.includes("x86-plain")) keep(`x86-plain ${speed}`, x86Throughput(speed, "scalar"));
        }
    }
} finally {
    await browser.close();
}

const pad = (v, n) => String(v).padStart(n);
const COLUMNS = [...RENDERED, ...X86];
const RATIOS = [
    ["worklet/st", "worklet", "soundtouchjs"],
    ["worklet/stw", "worklet", "soundtouchjs-worklet"],
    ["module/st", "module", "soundtouchjs-direct"],
    ["worklet/ss", "worklet", "signalsmith"],
    ["module/x86", "module", "x86-64"],
    ["plain/x86pl", "module-plain", "x86-plain"],
].filter(([, a, b]) => COLUMNS.includes(a) && COLUMNS.includes(b));
const headings = ["speed", ...COLUMNS, ...RATIOS.map((r) => r[0])];
const widths = headings.map((h) => Math.max(12, h.length + 2));
for (const [name, of] of [["best", best], ["median", median]]) {
    console.log(
        `44.1 kHz stereo speech (the voicemail interpolated, 14.7 s; ${RENDER_REPEATS} times over in a render), seconds of audio per second; ${name} of ${ROUNDS} interleaved rounds`,
    );
    console.log(headings.map((h, k) => pad(h, widths[k])).join(""));
    for (const speed of SPEEDS) {
        const get = (engine) => of(figures.get(`${engine} ${speed}`));
        const row = [speed.toFixed(1), ...COLUMNS.map((e) => get(e).toFixed(0)), ...RATIOS.map(([, a, b]) => (get(a) / get(b)).toFixed(2))];
        console.log(row.map((v, k) => pad(v, widths[k])).join(""));
    }
}
console.log(`module: ${moduleSize("lentavo.wasm")}`);
console.log(`plain module: ${moduleSize("lentavo-plain.wasm")}`);
