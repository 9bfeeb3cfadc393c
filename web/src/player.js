// LentavoPlayer: a decoded clip played at any speed through the
// "lentavo-player" AudioWorklet (player-worklet.js), with its speed
// changeable while it plays, its position, seeking and the end of the clip.
import { LentavoError } from "./errors.js";
import { planarChannels } from "./samples.js";
import { readWasmBytes } from "./wasm-source.js";

// Here rather than in the worklet, where a stream that cannot open fails
// out of the caller's sight.
function checkLatency(latency, engine) {
    if (latency !== "low" && latency !== "default") {
        throw new LentavoError(-4, `latency must be "default" or "low", not "${latency}"`);
    }
    if (latency === "low" && engine === "classic") {
        throw new LentavoError(-4, "the classic engine has no low-latency mode");
    }
}

export class LentavoPlayer extends EventTarget {
    #context;
    #wasm;
    #node = null;
    #clip = null;
    #position = 0;
    #speed = 1;
    #playing = false;
    #latency = "low";

    constructor(context, wasm) {
        super();
        this.#context = context;
        this.#wasm = wasm;
    }

    // A player on `context` (an AudioContext or OfflineAudioContext). The
    // worklet and the module come from this package unless given.
    static async create(context, { wasm, workletUrl } = {}) {
        const bytes = wasm ?? (await readWasmBytes());
        await context.audioWorklet.addModule(workletUrl ?? new URL("./player-worklet.js", import.meta.url));
        return new LentavoPlayer(context, bytes);
    }

    get context() {
        return this.#context;
    }

    // The worklet node of the loaded clip, for connecting elsewhere.
    get node() {
        return this.#node;
    }

    get duration() {
        return this.#clip === null ? 0 : this.#clip[0].length / this.#context.sampleRate;
    }

    // Seconds into the clip of what is being heard.
    get position() {
        return this.#position;
    }

    get playing() {
        return this.#playing;
    }

    get speed() {
        return this.#speed;
    }

    // The loaded clip's stream latency, "low" or "default".
    get latency() {
        return this.#latency;
    }

    // Takes effect at the next render quantum.
    set speed(value) {
        this.setSpeedAt(value, this.#context.currentTime);
    }

    // The speed from `time` (the context's clock) on: exact to the quantum.
    // The AudioParam holds float32; the worklet takes the shortest decimal
    // it stands for, so speeds of up to 7 significant digits stay exact.
    setSpeedAt(value, time) {
        if (typeof value !== "number" || !Number.isFinite(value) || value < 0.1 || value > 10) {
            throw new RangeError(`speed ${value}: 0.1 to 10`);
        }
        this.#speed = value;
        this.#node?.parameters.get("speed").setValueAtTime(value, time);
    }

    // Loads a clip (an AudioBuffer or planar Float32Arrays at the context's
    // rate) and connects it to `destination` (the context's by default).
    // The classic engine takes 8000 Hz mono only. With `autoplay` it plays
    // from the first render quantum (as an OfflineAudioContext needs).
    // A native clip plays through a low-latency stream unless `latency` is
    // "default": a new speed is heard once the input the stream holds has
    // played at the old one, and the default mode holds so much more that
    // a change from 1x would be heard about 70 ms late (the classic engine
    // has one latency, its own).
    load(clip, { engine = "native", latency, destination = this.#context.destination, autoplay = false } = {}) {
        const streamLatency = latency ?? (engine === "classic" ? "default" : "low");
        checkLatency(streamLatency, engine);
        const planes = planarChannels(clip);
        this.#node?.disconnect();
        this.#clip = planes;
        this.#latency = streamLatency;
        this.#position = 0;
        this.#playing = autoplay;
        this.#node = new AudioWorkletNode(this.#context, "lentavo-player", {
            numberOfInputs: 0,
            outputChannelCount: [planes.length],
            processorOptions: { wasm: this.#wasm, clip: planes, engine, latency: streamLatency, playing: autoplay, speed: this.#speed },
        });
        this.#node.parameters.get("speed").setValueAtTime(this.#speed, this.#context.currentTime);
        this.#node.port.onmessage = ({ data }) => this.#onMessage(data);
        this.#node.connect(destination);
    }

    play() {
        this.#post("play");
        this.#playing = true;
    }

    pause() {
        this.#post("pause");
        this.#playing = false;
    }

    // Continues from `seconds` into the clip.
    seek(seconds) {
        this.#post({ seek: Math.round(seconds * this.#context.sampleRate) });
        this.#position = seconds;
    }

    #post(message) {
        if (this.#node === null) {
            throw new Error("LentavoPlayer: load a clip first");
        }
        this.#node.port.postMessage(message);
    }

    // Re-sent as events: "position" (detail: seconds), "speedchange"
    // (detail: { speed, inputFrame, outputFrame }), "ended" (detail: frames rendered).
    #onMessage(data) {
        if ("position" in data) {
            this.#position = data.position;
            this.dispatchEvent(new CustomEvent("position", { detail: data.position }));
        } else if ("speed" in data) {
            this.dispatchEvent(new CustomEvent("speedchange", { detail: data }));
        } else if ("ended" in data) {
            this.#playing = false;
            this.#position = this.duration;
            this.dispatchEvent(new CustomEvent("ended", { detail: data.ended }));
        }
    }
}
