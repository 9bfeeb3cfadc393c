// Planar float channels as a 16-bit PCM WAV file.
import { floatToInt16, interleave } from "./lentavo/src/samples.js";

export function encodeWav(planes, sampleRate) {
    const channels = planes.length;
    const frames = planes[0].length;
    const dataBytes = frames * channels * 2;
    const bytes = new ArrayBuffer(44 + dataBytes);
    const view = new DataView(bytes);
    const text = (at, s) => [...s].forEach((ch, i) => view.setUint8(at + i, ch.charCodeAt(0)));
    text(0, "RIFF");
    view.setUint32(4, 36 + dataBytes, true);
    text(8, "WAVEfmt ");
    view.setUint32(16, 16, true);
    view.setUint16(20, 1, true);
    view.setUint16(22, channels, true);
    view.setUint32(24, sampleRate, true);
    view.setUint32(28, sampleRate * channels * 2, true);
    view.setUint16(32, channels * 2, true);
    view.setUint16(34, 16, true);
    text(36, "data");
    view.setUint32(40, dataBytes, true);
    const samples = floatToInt16(interleave(planes));
    samples.forEach((v, i) => view.setInt16(44 + 2 * i, v, true));
    return bytes;
}
