// The player's audio-thread half: reads a decoded clip through a Lentavo
// stream at the speed of its `speed` parameter and renders the output at 1x.
// Messages from the node: "play", "pause", { seek: frame }. Messages to it:
// { position, frame }, { speed, inputFrame, outputFrame } when a new speed
// takes effect, and { ended: outputFrames } after the clip's last sample.
import { Lentavo } from "./lentavo.js";
import { floatToInt16, int16ToFloat, interleave } from "./samples.js";

const QUANTUM = 128;

// The speed a float32 AudioParam value stands for: the shortest decimal that
// rounds to it, so that a speed given with up to 7 significant digits (1.2,
// not 1.2000000476837158) reaches the stream exactly as it was given.
function speedOf(value) {
    for (let digits = 1; digits < 9; ++digits) {
        const decimal = Number(value.toPrecision(digits));
        if (Math.fround(decimal) === value) {
            return decimal;
        }
    }
    return value;
}

class LentavoPlayerProcessor extends AudioWorkletProcessor {
    static get parameterDescriptors() {
        return [{ name: "speed", defaultValue: 1, minValue: 0.1, maxValue: 10, automationRate: "k-rate" }];
    }

    constructor(options) {
        super();
        const { wasm, clip, engine = "native", playing = false, speed = 1 } = options.processorOptions;
        this.clip = clip;
        this.channels = clip.length;
        this.frames = clip[0].length;
        this.classic = engine === "classic";
        const lv = Lentavo.loadSync(wasm);
        this.stream = lv.openStream({
            sampleRate,
            channels: this.channels,
            format: this.classic ? "int16" : "float32",
            engine,
        });
        this.stream.setSpeed(speed);
        this.speed = speed;
        this.playing = playing;
        this.readFrame = 0;
        this.rendered = 0;
        this.ended = false;
        // Buffers reused from quantum to quantum, so that nothing is
        // allocated while the clip plays (but for the flushed tail).
        this.block = new Float32Array(QUANTUM * this.channels);
        this.block16 = new Int16Array(QUANTUM * this.channels);
        this.output = this.classic ? new Int16Array(0) : new Float32Array(0);
        this.outputFloat = new Float32Array(0);
        // Interleaved output not yet rendered.
        this.pending = new Float32Array(0);
        this.pendingAt = 0;
        this.port.onmessage = ({ data }) => this.onMessage(data);
    }

    onMessage(data) {
        if (data === "play") {
            this.playing = true;
        } else if (data === "pause") {
            this.playing = false;
        } else if (data !== null && typeof data === "object" && "seek" in data) {
            this.stream.reset();
            this.readFrame = Math.max(0, Math.min(this.frames, Math.floor(data.seek)));
            this.pending = new Float32Array(0);
            this.pendingAt = 0;
            this.ended = false;
            this.reportPosition();
        }
    }

    // The next piece of output: the clip's next quantum of input through the
    // stream, or at its end the flushed tail.
    pull() {
        if (this.readFrame >= this.frames) {
            this.ended = true;
            const tail = this.stream.flush();
            return this.classic ? int16ToFloat(tail) : tail;
        }
        const block = interleave(this.clip, this.readFrame, QUANTUM, this.block);
        this.readFrame += block.length / this.channels;
        const input = this.classic ? floatToInt16(block, this.block16) : block;
        const room = this.stream.maxOutputSamples(input.length);
        if (room > this.output.length) {
            // A slower speed wants more room: twice what it needs, once.
            this.output = new this.output.constructor(2 * room);
            this.outputFloat = new Float32Array(2 * room);
        }
        const out = this.stream.process(input, this.output);
        return this.classic ? int16ToFloat(out, this.outputFloat) : out;
    }

    applySpeed(speed) {
        if (speed === this.speed) {
            return;
        }
        this.stream.setSpeed(speed);
        this.speed = speed;
        this.port.postMessage({ speed, inputFrame: this.readFrame, outputFrame: this.rendered });
    }

    reportPosition() {
        const held = this.stream.latencyFrames + ((this.pending.length - this.pendingAt) / this.channels) * this.speed;
        const frame = Math.max(0, Math.min(this.frames, this.readFrame - held));
        this.port.postMessage({ position: frame / sampleRate, frame });
    }

    process(inputs, outputs, parameters) {
        const out = outputs[0];
        if (!this.playing || this.ended && this.pendingAt >= this.pending.length) {
            return true;
        }
        this.applySpeed(speedOf(parameters.speed[0]));
        let written = 0;
        while (written < QUANTUM) {
            if (this.pendingAt >= this.pending.length) {
                if (this.ended) {
                    break;
                }
                this.pending = this.pull();
                this.pendingAt = 0;
                continue;
            }
            const n = Math.min(QUANTUM - written, (this.pending.length - this.pendingAt) / this.channels);
            for (let c = 0; c < out.length; ++c) {
                const channel = out[c];
                const from = c < this.channels ? c : 0;
                for (let j = 0; j < n; ++j) {
                    channel[written + j] = this.pending[this.pendingAt + j * this.channels + from];
                }
            }
            written += n;
            this.pendingAt += n * this.channels;
        }
        this.rendered += written;
        if (this.rendered % (QUANTUM * 8) < QUANTUM) {
            this.reportPosition();
        }
        if (this.ended && this.pendingAt >= this.pending.length) {
            this.playing = false;
            this.port.postMessage({ ended: this.rendered });
        }
        return true;
    }
}

registerProcessor("lentavo-player", LentavoPlayerProcessor);
