// The player's AudioWorklet in headless Chromium: the voicemail rendered
// through an OfflineAudioContext has the module's bytes and length, at a
// constant speed and with the speed changed part-way at a time asked for.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { openBrowser } from "./browser/browser.js";

let browser;
let page;

before(async () => {
    browser = await openBrowser();
    page = await browser.page("/test/browser/blank.html");
});

after(async () => {
    const errors = page.errors;
    await browser.close();
    assert.deepEqual(errors, []);
});

// In the page: decodes the voicemail at `rate` (played `repeats` times over),
// renders it through the player (its stream in `latency` mode) at `speed`,
// changed to each `changes[i].speed` from `changes[i].time` seconds on, and
// compares the render with the module's own stream over the same clip, cut
// where the changes took effect. Each change's delay is the output still to
// come, when it took effect, from the input read by then at the speeds before
// it: that much is heard at the old speed.
async function renderInPage({ rate, speed, changes = [], repeats = 1, latency = "low" }) {
    return page.evaluate(
        async (rate, speed, changes, repeats, latency) => {
            const { Lentavo } = await import("/src/lentavo.js");
            const { LentavoPlayer } = await import("/src/player.js");
            const lv = await Lentavo.load();
            const wav = await (await fetch("/examples/voicemail.wav")).arrayBuffer();
            const once = (await new OfflineAudioContext(1, 1, rate).decodeAudioData(wav)).getChannelData(0);
            const clip = new Float32Array(once.length * repeats);
            for (let r = 0; r < repeats; ++r) clip.set(once, r * once.length);
            const slowest = Math.min(speed, ...changes.map((c) => c.speed));
            const context = new OfflineAudioContext(1, Math.ceil(clip.length / slowest) + rate, rate);
            const player = await LentavoPlayer.create(context);
            player.speed = speed;
            const taken = [];
            let ended = -1;
            player.addEventListener("speedchange", (e) => taken.push(e.detail));
            player.addEventListener("ended", (e) => (ended = e.detail));
            player.load([clip], { autoplay: true, latency });
            for (const change of changes) player.setSpeedAt(change.speed, change.time);
            const rendered = (await context.startRendering()).getChannelData(0);
            await new Promise((resolve) => setTimeout(resolve, 200));

            const stream = lv.openStream({ sampleRate: rate, latency });
            stream.setSpeed(speed);
            const expected = new Float32Array(rendered.length);
            let length = 0;
            const keep = (part) => (expected.set(part, length), (length += part.length));
            let at = 0;
            let old = speed;
            let outputOfRead = 0;
            const delays = [];
            for (const change of taken) {
                keep(stream.process(clip.subarray(at, change.inputFrame)));
                stream.setSpeed(change.speed);
                outputOfRead += (change.inputFrame - at) / old;
                delays.push({ from: old, ms: ((outputOfRead - change.outputFrame) / rate) * 1000 });
                at = change.inputFrame;
                old = change.speed;
            }
            keep(stream.process(clip.subarray(at)));
            keep(stream.flush());
            let firstDifference = -1;
            for (let i = 0; i < length && firstDifference < 0; ++i) {
                if (!Object.is(rendered[i], expected[i])) firstDifference = i;
            }
            const silentAfter = rendered.subarray(length).every((v) => v === 0);
            let wholeDifference = -2;
            if (changes.length === 0) {
                const whole = lv.stretch([clip], rate, speed, { latency })[0];
                wholeDifference = whole.length === length ? whole.findIndex((v, i) => !Object.is(v, rendered[i])) : -3;
            }
            return { frames: clip.length, expectedFrames: length, wholeDifference, ended, changes: taken, delays, firstDifference, silentAfter };
        },
        rate,
        speed,
        changes,
        repeats,
        latency,
    );
}

for (const [rate, latency] of [
    [8000, "low"],
    [44100, "low"],
    [44100, "default"],
]) {
    test(`the worklet renders the voicemail at 1.5x with stretch's bytes (${rate} Hz, ${latency} latency)`, async () => {
        const r = await renderInPage({ rate, speed: 1.5, latency });
        assert.equal(r.firstDifference, -1);
        assert.equal(r.wholeDifference, -1);
        assert.equal(r.expectedFrames, Math.floor(r.frames / 1.5 + 0.5));
        assert.equal(r.ended, r.expectedFrames);
        assert.ok(r.silentAfter);
        assert.deepEqual(r.changes, []);
    });
}

// A change from each speed, at each rate, in the player's low-latency mode;
// the default mode is heard within 50 ms only from 1.5x on.
const DELAY_CASES = [8000, 44100, 48000].flatMap((rate) => [
    ...[0.5, 0.7, 1.0, 1.5, 2.0, 3.0].map((speed) => ({ rate, speed, latency: "low" })),
    { rate, speed: 1.5, latency: "default" },
]);

for (const { rate, speed, latency } of DELAY_CASES) {
    test(`a speed change from ${speed}x lands on the quantum asked for and is heard within 50 ms (${rate} Hz, ${latency} latency)`, async () => {
        const time = 3.0;
        const r = await renderInPage({ rate, speed, changes: [{ speed: 2.5, time }], latency });
        assert.equal(r.changes.length, 1);
        const [change] = r.changes;
        assert.equal(change.speed, 2.5);
        assert.equal(change.outputFrame, Math.ceil((time * rate) / 128) * 128);
        const [{ ms }] = r.delays;
        console.log(`${rate} Hz, ${latency}: a change from ${speed}x heard ${ms.toFixed(1)} ms after it was asked for`);
        assert.ok(ms >= 0 && ms < 50, `${ms} ms`);
        assert.equal(r.firstDifference, -1);
        assert.equal(r.ended, r.expectedFrames);
        assert.ok(r.silentAfter);
    });
}

test("ten minutes with the speed moved every second: every change on its quantum, the module's bytes throughout", async () => {
    const rate = 8000;
    // 0.5 to 3.0 in steps of 0.1, in an order that jumps both ways.
    // The speeds have no float32 value of their own: the player must still use them exactly.
    const changes = Array.from({ length: 599 }, (_, k) => ({ speed: (5 + ((k * 7) % 26)) / 10, time: k + 1 }));
    const r = await renderInPage({ rate, speed: 1.0, changes, repeats: 41 });
    assert.ok(r.frames / rate >= 600, `${r.frames / rate} s`);
    const asked = changes.filter((c, k) => c.speed !== (k === 0 ? 1.0 : changes[k - 1].speed));
    const heard = asked.filter((c) => Math.ceil((c.time * rate) / 128) * 128 < r.ended);
    assert.deepEqual(
        r.changes.map((c) => [c.speed, c.outputFrame]),
        heard.map((c) => [c.speed, Math.ceil((c.time * rate) / 128) * 128]),
    );
    assert.equal(r.firstDifference, -1);
    assert.equal(r.ended, r.expectedFrames);
    assert.ok(r.silentAfter);
    const worst = r.delays.reduce((a, b) => (b.ms > a.ms ? b : a));
    console.log(`speed moved every second: every change heard within ${worst.ms.toFixed(1)} ms (the latest from ${worst.from}x)`);
    assert.ok(r.delays.every((d) => d.ms >= 0 && d.ms < 50), `${worst.ms} ms from ${worst.from}x`);
});

test("the player refuses a latency its engine lacks before it makes a node", async () => {
    const codes = await page.evaluate(async () => {
        const { LentavoPlayer } = await import("/src/player.js");
        const context = new OfflineAudioContext(1, 128, 8000);
        const player = await LentavoPlayer.create(context);
        const clip = [new Float32Array(800)];
        const codeOf = (options) => {
            try {
                player.load(clip, options);
                return "loaded";
            } catch (e) {
                return e.code;
            }
        };
        return [
            codeOf({ engine: "classic", latency: "low" }),
            codeOf({ latency: "fast" }),
            player.node === null ? "no node" : "a node",
            codeOf({ engine: "classic" }),
            codeOf({ latency: "default" }),
        ];
    });
    assert.deepEqual(codes, ["LENTAVO_ERR_UNSUPPORTED", "LENTAVO_ERR_UNSUPPORTED", "no node", "loaded", "loaded"]);
});
