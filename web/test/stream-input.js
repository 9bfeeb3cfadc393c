// The recorded streams of stream-cases.txt, derived from the 8 kHz voicemail
// with integer arithmetic exactly as test/native/stream_hashes.c derives
// them, and their FNV-1a hashes.
import { readFileSync } from "node:fs";

import { wavSamples } from "./voicemail-clip.js";

export { Fnv1a, blockFrames, caseInput, sampleAt } from "./voicemail-clip.js";

export const VOICEMAIL = new URL("../../examples/voicemail.wav", import.meta.url);
export const CASES = new URL("./stream-cases.txt", import.meta.url);

// The 16-bit samples of a canonical mono WAV file's data chunk.
export function readWav(url) {
    return wavSamples(readFileSync(url));
}

export function readCases() {
    return readFileSync(CASES, "utf8")
        .split("\n")
        .filter((line) => line.trim() !== "" && !line.startsWith("#"))
        .map((line) => {
            const [engine, rate, channels, format, seconds, speed, change, bytes, hash] = line.split(" ");
            return { line, engine, rate: +rate, channels: +channels, format, seconds: +seconds, speed, change, bytes, hash };
        });
}
