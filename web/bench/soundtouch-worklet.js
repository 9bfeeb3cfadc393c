// soundtouchjs's own engine (its SoundTouch through a SimpleFilter, the npm
// package's public classes) in an AudioWorklet, rendering a clip at a speed a
// render quantum at a time as the player's worklet does: the like of the
// worklet figure, where the package's PitchShifter is a ScriptProcessorNode
// on the page's thread.
import { SimpleFilter, SoundTouch } from "/node_modules/soundtouchjs/dist/soundtouch.js";

// A SimpleFilter source over planar stereo channels: extract() hands out
// interleaved frames from a position on.
class PlanarSource {
    constructor(planes) {
        this.planes = planes;
    }

    extract(target, numFrames, position) {
        const [left, right] = this.planes;
        const frames = Math.max(0, Math.min(numFrames, left.length - position));
        for (let j = 0; j < frames; ++j) {
            target[2 * j] = left[position + j];
            target[2 * j + 1] = right[position + j];
        }
        return frames;
    }
}

class SoundTouchProcessor extends AudioWorkletProcessor {
    constructor(options) {
        super();
        const { clip, speed } = options.processorOptions;
        const soundTouch = new SoundTouch();
        soundTouch.tempo = speed;
        soundTouch.pitch = 1;
        this.filter = new SimpleFilter(new PlanarSource(clip), soundTouch);
        this.block = new Float32Array(2 * 128);
    }

    process(inputs, outputs) {
        const [left, right] = outputs[0];
        const frames = this.filter.extract(this.block, left.length);
        for (let j = 0; j < frames; ++j) {
            left[j] = this.block[2 * j];
            right[j] = this.block[2 * j + 1];
        }
        return true;
    }
}

registerProcessor("lentavo-bench-soundtouch", SoundTouchProcessor);
