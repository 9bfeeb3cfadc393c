// Types of lentavo/player (src/player.js).

export interface SpeedChange {
    speed: number;
    /** The clip frame from which the new speed applies. */
    inputFrame: number;
    /** The output frame (of the context) at which it was taken. */
    outputFrame: number;
}

export interface LoadOptions {
    /** "classic" takes 8000 Hz mono clips only. Default "native". */
    engine?: "native" | "classic";
    /** The stream's latency: "low" (the native engine's default) hears a new speed within about
     * 25 ms from 0.5x to 3x once the speed has held, and within about 20 ms of input more right
     * after another change; "default" (the classic engine's only one)
     * sounds better but hears a change from 1x ~70 ms late. A latency the engine lacks ("low"
     * with "classic", or any other value) throws LENTAVO_ERR_UNSUPPORTED. */
    latency?: "low" | "default";
    /** Where the node is connected; the context's destination by default. */
    destination?: AudioNode;
    /** Play from the first render quantum (for an OfflineAudioContext). */
    autoplay?: boolean;
}

/** A decoded clip played at any speed through the "lentavo-player" AudioWorklet.
 * Events: "position" (detail: seconds), "speedchange" (detail: SpeedChange),
 * "ended" (detail: frames rendered). */
export class LentavoPlayer extends EventTarget {
    static create(
        context: BaseAudioContext,
        options?: { wasm?: ArrayBuffer | WebAssembly.Module; workletUrl?: string | URL },
    ): Promise<LentavoPlayer>;
    readonly context: BaseAudioContext;
    readonly node: AudioWorkletNode | null;
    /** Seconds of the loaded clip. */
    readonly duration: number;
    /** Seconds into the clip of what is being heard. */
    readonly position: number;
    readonly playing: boolean;
    /** The loaded clip's stream latency (LoadOptions.latency). */
    readonly latency: "low" | "default";
    /** 0.1 to 10; a new value takes effect at the next render quantum. */
    speed: number;
    /** The speed from `time` (the context's clock) on. */
    setSpeedAt(speed: number, time: number): void;
    /** A clip at the context's rate: an AudioBuffer or planar channels. Throws a LentavoError
     * for a latency the engine does not have. */
    load(clip: AudioBuffer | Float32Array[], options?: LoadOptions): void;
    play(): void;
    pause(): void;
    seek(seconds: number): void;
}
