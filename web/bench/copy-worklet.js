// The benchmark's floor: an AudioWorklet that only copies its clip out, a
// render quantum at a time, with no stretching. An OfflineAudioContext render
// through it takes what the browser itself spends per quantum, the least any
// engine in a worklet can take for the same output.
class CopyProcessor extends AudioWorkletProcessor {
    constructor(options) {
        super();
        this.clip = options.processorOptions.clip;
        this.at = 0;
    }

    process(inputs, outputs) {
        const out = outputs[0];
        for (let c = 0; c < out.length; ++c) {
            const plane = this.clip[c];
            const channel = out[c];
            for (let j = 0; j < channel.length; ++j) {
                channel[j] = plane[(this.at + j) % plane.length];
            }
        }
        this.at += out[0].length;
        return true;
    }
}

registerProcessor("lentavo-bench-copy", CopyProcessor);
