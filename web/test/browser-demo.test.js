// The demo page, served from its own folder, in headless Chromium: the
// voicemail opened through the file input, both waveforms drawn, the keyboard
// controls, the download's length, and a screenshot kept as an artefact.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";

import { openBrowser } from "./browser/browser.js";

const DEMO = fileURLToPath(new URL("../demo/", import.meta.url));
const VOICEMAIL = fileURLToPath(new URL("../../examples/voicemail.wav", import.meta.url));
const ARTEFACTS = new URL("../test-artifacts/", import.meta.url);
const VOICEMAIL_FRAMES = 117923;

let browser;
let page;

before(async () => {
    browser = await openBrowser(DEMO);
    page = await browser.page("/");
    const input = await page.$("#file");
    await input.uploadFile(VOICEMAIL);
    await page.waitForFunction(() => document.body.dataset.state === "ready", { timeout: 20000 });
});

after(async () => {
    const errors = page.errors;
    await browser.close();
    assert.deepEqual(errors, []);
});

// The share of a canvas's pixels in the waveform's colour.
function inkedShare(id) {
    return page.evaluate((id) => {
        const canvas = document.getElementById(id);
        const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
        let inked = 0;
        for (let i = 0; i < pixels.length; i += 4) {
            if (pixels[i] === 0x2d && pixels[i + 1] === 0x5f && pixels[i + 2] === 0xa8) ++inked;
        }
        return inked / (pixels.length / 4);
    }, id);
}

const text = (selector) => page.$eval(selector, (e) => e.textContent);

test("the opened recording's waveform and the stretched one are drawn", async () => {
    for (const id of ["input-wave", "output-wave"]) {
        const share = await inkedShare(id);
        assert.ok(share > 0.05 && share < 0.9, `${id}: ${share} of the pixels`);
    }
    assert.match(await text("#saved"), /^At 1\.5× it takes 0:10 instead of 0:15: 0:05 saved\.$/);
});

test("the arrow keys change the speed by 0.1, shown and announced, within 0.5 to 3.0", async () => {
    await page.focus("#play");
    const steps = [
        ["ArrowUp", "1.6"],
        ["ArrowRight", "1.7"],
        ["ArrowDown", "1.6"],
        ["ArrowLeft", "1.5"],
    ];
    for (const [key, value] of steps) {
        await page.keyboard.press(key);
        assert.equal(await page.$eval("#speed", (e) => e.value), value);
        assert.equal(await text("#speed-value"), `${value}×`);
    }
    for (let i = 0; i < 20; ++i) await page.keyboard.press("ArrowDown");
    assert.equal(await page.$eval("#speed", (e) => e.value), "0.5");
    for (let i = 0; i < 30; ++i) await page.keyboard.press("ArrowUp");
    assert.equal(await page.$eval("#speed", (e) => e.value), "3");
});

test("the download is the whole recording stretched at the chosen speed", async () => {
    await page.waitForFunction(() => document.getElementById("output-caption").textContent.startsWith("Stretched at 3.0×"));
    const { bytes, header, frames } = await page.evaluate(async () => {
        const blob = await (await fetch(document.getElementById("download").href)).arrayBuffer();
        const header = new TextDecoder().decode(blob.slice(0, 4));
        return { bytes: blob.byteLength, header, frames: Number(document.body.dataset.frames) };
    });
    // Decoded at the page's audio rate: at least the recording's 8 kHz frames.
    assert.ok(frames >= VOICEMAIL_FRAMES, `${frames} frames`);
    assert.equal(header, "RIFF");
    assert.equal(bytes, 44 + 2 * Math.floor(frames / 3 + 0.5));
});

test("Space plays and pauses, End and Home move to the end and the start", async () => {
    await page.$eval("#speed", (e) => e.blur());
    const pressed = () => page.$eval("#play", (e) => e.getAttribute("aria-pressed"));
    await page.keyboard.press("Space");
    assert.equal(await pressed(), "true");
    await page.keyboard.press("Space");
    assert.equal(await pressed(), "false");
    await page.keyboard.press("End");
    assert.match(await text("#position"), /^0:15 \/ 0:15$/);
    await page.keyboard.press("Home");
    assert.match(await text("#position"), /^0:00 \/ 0:15$/);
});

test("the classic engine plays the recording at 8 kHz mono", async () => {
    await page.click("input[name=engine][value=classic]");
    await page.waitForFunction(() => document.getElementById("output-caption").textContent.endsWith("(classic engine)"));
    await page.waitForFunction(() => document.body.dataset.state === "ready");
    assert.match(await text("#status"), /1 channel\(s\) at 8000 Hz/);
    assert.ok((await inkedShare("output-wave")) > 0.01);
    await page.click("input[name=engine][value=native]");
    await page.waitForFunction(() => document.getElementById("output-caption").textContent.endsWith("(native engine)"));
});

test("the latency choice reopens the player in that latency, for the native engine only", async () => {
    const loadedWith = (latency, rate) =>
        page.waitForFunction(
            (latency, rate) =>
                document.body.dataset.state === "ready" &&
                document.body.dataset.latency === latency &&
                document.getElementById("status").textContent.includes(rate),
            {},
            latency,
            rate,
        );
    const latencyDisabled = () => page.$eval("#latency", (e) => e.disabled);
    await page.waitForFunction(() => document.body.dataset.state === "ready");
    assert.equal(await page.evaluate(() => document.body.dataset.latency), "low");
    await page.click("input[name=latency][value=default]");
    await loadedWith("default", "channel(s) at");
    await page.click("input[name=engine][value=classic]");
    await loadedWith("default", "at 8000 Hz");
    assert.equal(await latencyDisabled(), true);
    await page.click("input[name=engine][value=native]");
    await page.waitForFunction(() => document.getElementById("output-caption").textContent.endsWith("(native engine)"));
    assert.equal(await latencyDisabled(), false);
    await page.click("input[name=latency][value=low]");
    await loadedWith("low", "channel(s) at");
});

test("the focused control is outlined (screenshot kept in test-artifacts/demo.png)", async () => {
    await page.focus("#play");
    await page.keyboard.press("Tab");
    await page.keyboard.down("Shift");
    await page.keyboard.press("Tab");
    await page.keyboard.up("Shift");
    const outline = await page.$eval("#play", (e) => getComputedStyle(e).outlineStyle);
    assert.equal(outline, "solid");
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: fileURLToPath(new URL("demo.png", ARTEFACTS)), fullPage: true });
});
