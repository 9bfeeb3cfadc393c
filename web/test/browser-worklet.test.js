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

// In the page: decodes the voicemail at `rate`, renders it through the
// player at `speed` (and `change.speed` from `change.time` seconds on), and
// compares the render with the module's own stream over the same clip.
async function renderInPage(rate, speed, change) {
    return page.evaluate(
        async (rate, speed, change) => {
            const { Lentavo } = await import("/src/lentavo.js");
            const { LentavoPlayer } = await import("/src/player.js");
            const lv = await Lentavo.load();
            const wav = await (await fetch("/examples/voicemail.wav")).arrayBuffer();
            const decoded = await new OfflineAudioContext(1, 1, rate).decodeAudioData(wav);
            const clip = decoded.getChannelData(0);
            const length = Math.ceil(clip.length / Math.min(speed, change?.speed ?? speed)) + rate;
            const context = new OfflineAudioContext(1, length, rate);
            const player = await LentavoPlayer.create(context);
            player.speed = speed;
            const changes = [];
            let ended = -1;
            player.addEventListener("speedchange", (e) => changes.push(e.detail));
            player.addEventListener("ended", (e) => (ended = e.detail));
            player.load(decoded, { autoplay: true });
            if (change) {
                player.setSpeedAt(change.speed, change.time);
            }
            const rendered = (await context.startRendering()).getChannelData(0);
            await new Promise((resolve) => setTimeout(resolve, 200));

            // The same through the module: the clip cut where the change took effect.
            const cut = changes.length > 0 ? changes[0].inputFrame : clip.length;
            const stream = lv.openStream({ sampleRate: rate });
            stream.setSpeed(speed);
            const parts = [stream.process(clip.subarray(0, cut))];
            if (changes.length > 0) {
                stream.setSpeed(change.speed);
            }
            parts.push(stream.process(clip.subarray(cut)), stream.flush());
            const expected = Float32Array.from(parts.flatMap((p) => Array.from(p)));
            let firstDifference = -1;
            for (let i = 0; i < expected.length && firstDifference < 0; ++i) {
                if (Object.is(rendered[i], expected[i]) === false) firstDifference = i;
            }
            const silentAfter = rendered.subarray(expected.length).every((v) => v === 0);
            const whole = speed === (change?.speed ?? speed) ? lv.stretch([clip], rate, speed)[0].length : -1;
            return { frames: clip.length, expectedFrames: expected.length, whole, ended, changes, firstDifference, silentAfter };
        },
        rate,
        speed,
        change,
    );
}

for (const rate of [8000, 44100]) {
    test(`the worklet renders the voicemail at 1.5x with the module's bytes (${rate} Hz)`, async () => {
        const r = await renderInPage(rate, 1.5, null);
        assert.equal(r.firstDifference, -1);
        assert.equal(r.expectedFrames, Math.floor(r.frames / 1.5 + 0.5));
        assert.equal(r.whole, r.expectedFrames);
        assert.equal(r.ended, r.expectedFrames);
        assert.ok(r.silentAfter);
        assert.deepEqual(r.changes, []);
    });
}

test("a speed change lands on the render quantum asked for, with the module's bytes", async () => {
    const rate = 8000;
    const time = 3.0;
    const r = await renderInPage(rate, 1.5, { speed: 2.5, time });
    assert.equal(r.changes.length, 1);
    const [change] = r.changes;
    assert.equal(change.speed, 2.5);
    assert.equal(change.outputFrame, Math.ceil((time * rate) / 128) * 128);
    // The input already read when the change came is heard at the old speed:
    // that is how late the change is heard, and it must stay under 50 ms.
    const lateSeconds = (change.inputFrame - change.outputFrame * 1.5) / 1.5 / rate;
    console.log(`speed change heard ${(lateSeconds * 1000).toFixed(1)} ms after it was asked for`);
    assert.ok(lateSeconds >= 0 && lateSeconds < 0.05, `${lateSeconds} s`);
    assert.equal(r.firstDifference, -1);
    assert.equal(r.ended, r.expectedFrames);
    assert.ok(r.silentAfter);
});
