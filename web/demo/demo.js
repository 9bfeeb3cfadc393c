// The demo page: a recording decoded by the browser, played through the
// Lentavo player at the slider's speed, its waveform beside the stretched
// one, and the stretched clip offered as a WAV file.
import { Lentavo } from "./lentavo/src/lentavo.js";
import { LentavoPlayer } from "./lentavo/src/player.js";
import { floatToInt16, int16ToFloat } from "./lentavo/src/samples.js";
import { encodeWav } from "./wav.js";
import { drawWaveform } from "./waveform.js";

const $ = (id) => document.getElementById(id);
const lv = await Lentavo.load();
const CLASSIC_RATE = 8000;

const state = {
    fileBytes: null,
    engine: "native",
    latency: "low", // of the player; the download is always stretched at the default one
    context: null,
    player: null,
    clip: null, // planar Float32Arrays at the context's rate
    stretched: null,
    downloadUrl: null,
};

function speed() {
    return Number($("speed").value);
}

function clock(seconds) {
    const s = Math.max(0, Math.round(seconds));
    return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

function say(text) {
    $("status").textContent = text;
}

// The classic engine's stream: 16-bit mono at 8 kHz.
function stretchClassic(mono, value) {
    const stream = lv.openStream({ sampleRate: CLASSIC_RATE, format: "int16", engine: "classic" });
    try {
        stream.setSpeed(value);
        const body = stream.process(floatToInt16(mono));
        const tail = stream.flush();
        const out = new Int16Array(body.length + tail.length);
        out.set(body);
        out.set(tail, body.length);
        return [int16ToFloat(out)];
    } finally {
        stream.destroy();
    }
}

function stretchClip() {
    const rate = state.context.sampleRate;
    state.stretched = state.engine === "classic" ? stretchClassic(state.clip[0], speed()) : lv.stretch(state.clip, rate, speed());
    const wav = encodeWav(state.stretched, rate);
    if (state.downloadUrl) URL.revokeObjectURL(state.downloadUrl);
    state.downloadUrl = URL.createObjectURL(new Blob([wav], { type: "audio/wav" }));
    const link = $("download");
    link.href = state.downloadUrl;
    link.dataset.bytes = String(wav.byteLength);
    link.setAttribute("aria-disabled", "false");
    const duration = state.clip[0].length / rate;
    const after = state.stretched[0].length / rate;
    $("saved").textContent =
        after <= duration
            ? `At ${speed().toFixed(1)}× it takes ${clock(after)} instead of ${clock(duration)}: ${clock(duration - after)} saved.`
            : `At ${speed().toFixed(1)}× it takes ${clock(after)} instead of ${clock(duration)}: ${clock(after - duration)} longer.`;
    $("output-caption").textContent = `Stretched at ${speed().toFixed(1)}× (${state.engine} engine)`;
    drawPositions();
}

function drawPositions() {
    if (state.clip === null) return;
    const fraction = state.player.duration > 0 ? state.player.position / state.player.duration : 0;
    const longest = Math.max(state.clip[0].length, state.stretched[0].length);
    drawWaveform($("input-wave"), state.clip, fraction, state.clip[0].length / longest);
    drawWaveform($("output-wave"), state.stretched, fraction, state.stretched[0].length / longest);
    $("position").textContent = `${clock(state.player.position)} / ${clock(state.player.duration)}`;
}

// Decodes the file in a context of the engine's rate (8 kHz for the classic
// engine, down-mixed to mono), and loads it into a new player.
async function loadClip() {
    if (state.fileBytes === null) return;
    await state.context?.close();
    state.context = state.engine === "classic" ? new AudioContext({ sampleRate: CLASSIC_RATE }) : new AudioContext();
    state.player = await LentavoPlayer.create(state.context);
    const decoded = await state.context.decodeAudioData(state.fileBytes.slice(0));
    let planes = Array.from({ length: decoded.numberOfChannels }, (_, c) => decoded.getChannelData(c));
    if (state.engine === "classic" && planes.length > 1) {
        planes = [planes[0].map((_, i) => planes.reduce((sum, p) => sum + p[i], 0) / planes.length)];
    }
    state.clip = planes;
    state.player.speed = speed();
    state.player.load(planes, { engine: state.engine, latency: state.engine === "classic" ? "default" : state.latency });
    state.player.addEventListener("position", drawPositions);
    state.player.addEventListener("ended", () => setPlaying(false));
    stretchClip();
    $("play").disabled = false;
    document.body.dataset.frames = String(planes[0].length);
    document.body.dataset.latency = state.player.latency;
    document.body.dataset.state = "ready";
    say(`Loaded: ${clock(state.player.duration)}, ${decoded.numberOfChannels} channel(s) at ${state.context.sampleRate} Hz.`);
}

async function reload() {
    document.body.dataset.state = "loading";
    try {
        await loadClip();
    } catch (e) {
        document.body.dataset.state = "error";
        say(`${$("file-name").textContent} could not be opened: ${e.message}`);
    }
}

function openFile(name, bytes) {
    $("file-name").textContent = name;
    state.fileBytes = bytes;
    return reload();
}

function setPlaying(playing) {
    if (state.player === null) return;
    if (playing) {
        if (state.player.position >= state.player.duration) state.player.seek(0);
        state.context.resume();
        state.player.play();
    } else {
        state.player.pause();
    }
    $("play").setAttribute("aria-pressed", String(playing));
    $("play").textContent = playing ? "Pause" : "Play";
}

let restretch = 0;
function setSpeed(value) {
    const clamped = Math.min(3, Math.max(0.5, Math.round(value * 10) / 10));
    $("speed").value = String(clamped);
    $("speed-value").textContent = `${clamped.toFixed(1)}×`;
    if (state.player !== null) {
        state.player.speed = clamped;
        clearTimeout(restretch);
        restretch = setTimeout(stretchClip, 150);
    }
}

function seek(seconds) {
    if (state.player === null) return;
    state.player.seek(seconds);
    drawPositions();
}

$("file").addEventListener("change", async (e) => {
    const file = e.target.files[0];
    if (file) openFile(file.name, await file.arrayBuffer());
});
$("sample").addEventListener("click", async () => {
    openFile("voicemail.wav", await (await fetch("lentavo/voicemail.wav")).arrayBuffer());
});
const drop = $("drop");
drop.addEventListener("dragover", (e) => {
    e.preventDefault();
    drop.classList.add("over");
});
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", async (e) => {
    e.preventDefault();
    drop.classList.remove("over");
    const file = e.dataTransfer.files[0];
    if (file) openFile(file.name, await file.arrayBuffer());
});
$("play").addEventListener("click", () => setPlaying(!state.player.playing));
$("speed").addEventListener("input", () => setSpeed(speed()));
for (const radio of document.querySelectorAll("input[name=engine]")) {
    radio.addEventListener("change", () => {
        state.engine = radio.value;
        $("latency").disabled = state.engine === "classic";
        setPlaying(false);
        reload();
    });
}
for (const radio of document.querySelectorAll("input[name=latency]")) {
    radio.addEventListener("change", () => {
        state.latency = radio.value;
        setPlaying(false);
        reload();
    });
}

// Keys work anywhere on the page but in the slider (which has its own arrows)
// and the buttons (whose Space is a click).
document.addEventListener("keydown", (e) => {
    const target = e.target;
    if (e.altKey || e.ctrlKey || e.metaKey || target === $("speed")) return;
    const onButton = target instanceof HTMLButtonElement || target instanceof HTMLInputElement;
    const actions = {
        " ": () => !onButton && setPlaying(!state.player?.playing),
        ArrowUp: () => setSpeed(speed() + 0.1),
        ArrowRight: () => setSpeed(speed() + 0.1),
        ArrowDown: () => setSpeed(speed() - 0.1),
        ArrowLeft: () => setSpeed(speed() - 0.1),
        Home: () => seek(0),
        End: () => seek(state.player?.duration ?? 0),
    };
    if (e.key in actions && !(e.key === " " && onButton)) {
        e.preventDefault();
        actions[e.key]();
    }
});

setSpeed(speed());
document.body.dataset.module = lv.version;
