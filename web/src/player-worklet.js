// The player's audio-thread half: reads a decoded clip through a Lentavo
// stream at the speed of its `speed` parameter and renders the output at 1x.
// Messages from the node: "play", "pause", { seek: frame }. Messages to it:
// { position, frame }, { speed, inputFrame, outputFrame } when a new speed
// takes effect, and { ended: outputFrames } after the clip's last sample.
import { HeapPlanes } from "./heap-planes.js";
import { Lentavo } from "./lentavo.js";
import { floatToInt16, int16ToFloat, interleave } from "./samples.js";

const QUANTUM = 128;
const BYTES = Float32Array.BYTES_PER_ELEMENT;
// The least time between two position messages while the clip plays.
const REPORT_MS = 50;
// How far the native stream is fed ahead of what has been rendered, in
// output time: a new speed is heard once that much has played at the old
// one. Feeding that far in one call, rather than a quantum's worth at a
// time, takes the stream a few calls for what took it dozens (and a search
// for the exact input each time).
const AHEAD_MS = 25;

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

// Frames of interleaved `pending` from sample `at` on, into the planar
// channels `out` from frame `to` on: the output that is not in the module's
// heap (the classic engine's, and the flushed tail).
function copyOut(pending, at, channels, frames, out, to) {
    for (let c = 0; c < channels; ++c) {
        const channel = out[c];
        for (let j = to, i = at + c; j < to + frames; ++j, i += channels) {
            channel[j] = pending[i];
        }
    }
}

class LentavoPlayerProcessor extends AudioWorkletProcessor {
    static get parameterDescriptors() {
        return [{ name: "speed", defaultValue: 1, minValue: 0.1, maxValue: 10, automationRate: "k-rate" }];
    }

    constructor(options) {
        super();
        const { wasm, clip, engine = "native", latency = "default", playing = false, speed = 1 } = options.processorOptions;
        this.clip = clip;
        this.channels = clip.length;
        this.frames = clip[0].length;
        this.classic = engine === "classic";
        const lv = Lentavo.loadSync(wasm);
        // The clip's next block, planar, on its way into the native stream,
        // and the quantum's output, planar, on its way out: both moved
        // between layouts inside the module.
        this.inputPlanes = this.classic ? null : new HeapPlanes(lv, this.channels, 4096);
        this.quantumPlanes = new HeapPlanes(lv, this.channels, QUANTUM);
        this.stream = lv.openStream({
            sampleRate,
            channels: this.channels,
            format: this.classic ? "int16" : "float32",
            latency,
            engine,
        });
        this.stream.setSpeed(speed);
        this.speed = speed;
        this.speedValue = NaN;
        this.playing = playing;
        this.readFrame = 0;
        this.need = QUANTUM;
        this.aheadFrames = (AHEAD_MS / 1000) * sampleRate;
        // Output due from the input read so far (at the speeds it was read
        // at) that is not rendered yet: how late a new speed would be heard.
        this.backlog = 0;
        // The position goes out about 20 times a second, of the audio and at
        // most of the clock: often enough for a display, and each message
        // costs the audio thread (an OfflineAudioContext renders far faster
        // than it plays, and would otherwise send thousands a second).
        this.reportFrames = QUANTUM * Math.max(1, Math.round(sampleRate / 20 / QUANTUM));
        this.reportedAt = -Infinity;
        this.rendered = 0;
        this.ended = false;
        // Buffers reused from quantum to quantum, so that nothing is
        // allocated while the clip plays (but for the flushed tail).
        this.block = new Float32Array(QUANTUM * this.channels);
        this.outputFloat = new Float32Array(0);
        // Interleaved output not yet rendered: for the native engine, until
        // the flushed tail (a copy), a view of the module's heap, read before
        // the stream is called again.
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
            this.backlog = 0;
            this.ended = false;
            this.reportPosition();
        }
    }

    // The next piece of output, for the `frames` the render quantum still
    // lacks: the clip's next input through the stream, or at its end the
    // flushed tail.
    pull(frames) {
        if (this.readFrame >= this.frames) {
            this.ended = true;
            const tail = this.stream.flush();
            return this.classic ? int16ToFloat(tail) : tail;
        }
        return this.classic ? this.pullClassic() : this.pullNative(frames);
    }

    // The clip's next block straight into the stream's buffer in the heap;
    // the output is a view of the heap.
    pullNative(frames) {
        const blockFrames = this.nativeBlockFrames(frames);
        this.inputPlanes.load(this.clip, this.readFrame, blockFrames);
        const input = this.stream.inputBuffer(blockFrames * this.channels);
        this.inputPlanes.interleaveInto(input);
        this.readFrame += blockFrames;
        this.backlog += blockFrames / this.speed;
        return this.stream.processInputBuffer(input.length);
    }

    // The classic stream's next block by way of its 16-bit samples.
    pullClassic() {
        const blockFrames = this.classicBlockFrames();
        const input = this.stream.inputBuffer(blockFrames * this.channels);
        if (input.length > this.block.length) {
            this.block = new Float32Array(input.length);
        }
        floatToInt16(interleave(this.clip, this.readFrame, blockFrames, this.block), input);
        this.readFrame += blockFrames;
        const out = this.stream.processInputBuffer(input.length);
        if (out.length > this.outputFloat.length) {
            // A slower speed wants more room: twice what it needs, once.
            this.outputFloat = new Float32Array(2 * out.length);
        }
        return int16ToFloat(out, this.outputFloat);
    }

    // The next block of the clip for the native stream: as much as keeps
    // the backlog within aheadFrames, or, where that would not give the
    // `frames` the quantum lacks, the least input that does.
    nativeBlockFrames(frames) {
        const room = this.aheadFrames - this.backlog;
        const input = Math.floor(room * this.speed);
        if (room < frames || input < 1) {
            return this.framesForOutput(frames);
        }
        return Math.min(this.frames - this.readFrame, input);
    }

    // The fewest frames of the clip after which the native stream writes
    // `wanted` frames of output (all that is left if none do): a new speed
    // applies from the input the stream has received, so the less it holds
    // beyond what its output needs, the sooner the change is heard. Asking
    // for the rest of the quantum rather than for any output at all holds
    // no more than that (what is left over is less than the stream's next
    // piece either way) and takes one call for a quantum where a
    // low-latency stream, writing a few frames a call, would take dozens.
    // Searched from the last answer (the next is near it), with the
    // stream's exact count of the output a block would write.
    framesForOutput(wanted) {
        const left = this.frames - this.readFrame;
        const writes = (frames) => this.stream.maxOutputSamples(frames * this.channels) >= wanted * this.channels;
        let lo = 0; // writes nothing
        let hi = Math.max(1, Math.min(left, this.need)); // writes, unless it is all that is left
        if (writes(hi)) {
            for (let step = 1; hi - step > lo; step *= 2) {
                if (!writes(hi - step)) {
                    lo = hi - step;
                    break;
                }
                hi -= step;
            }
        } else {
            for (let step = 1; hi < left; step *= 2) {
                lo = hi;
                hi = Math.min(left, hi + step);
                if (writes(hi)) {
                    break;
                }
            }
        }
        while (hi - lo > 1) {
            const mid = (lo + hi) >> 1;
            if (writes(mid)) {
                hi = mid;
            } else {
                lo = mid;
            }
        }
        this.need = hi;
        return hi;
    }

    // A quantum of the clip, or the length near it that the classic stream
    // takes without dropping input.
    classicBlockFrames() {
        return Math.min(this.frames - this.readFrame, this.stream.safeBlockSamples(QUANTUM * this.channels) / this.channels);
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
        // The parameter's value turns into a speed only when it moves (that
        // takes a few string conversions).
        const value = parameters.speed[0];
        if (value !== this.speedValue) {
            this.speedValue = value;
            this.applySpeed(speedOf(value));
        }
        let written = 0;
        while (written < QUANTUM) {
            if (this.pendingAt >= this.pending.length) {
                if (this.ended) {
                    break;
                }
                this.pending = this.pull(QUANTUM - written);
                this.pendingAt = 0;
                continue;
            }
            const n = Math.min(QUANTUM - written, (this.pending.length - this.pendingAt) / this.channels);
            if (!this.classic && !this.ended) {
                this.quantumPlanes.deinterleaveAt(this.pending.byteOffset + this.pendingAt * BYTES, n, written);
            } else {
                copyOut(this.pending, this.pendingAt, this.channels, n, this.quantumPlanes.channels(), written);
            }
            written += n;
            this.pendingAt += n * this.channels;
        }
        // A mono clip into every output channel.
        const planes = this.quantumPlanes.channels();
        for (let c = 0; c < out.length; ++c) {
            const plane = planes[c < this.channels ? c : 0];
            out[c].set(written === QUANTUM ? plane : plane.subarray(0, written));
        }
        this.rendered += written;
        this.backlog -= written;
        if (this.rendered % this.reportFrames < QUANTUM && Date.now() - this.reportedAt >= REPORT_MS) {
            this.reportedAt = Date.now();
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
