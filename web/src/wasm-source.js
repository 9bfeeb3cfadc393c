// Where the module's bytes come from: a file beside the package under node, a
// fetch in a page. No other place is ever asked. Nothing here runs on import,
// so that an AudioWorkletGlobalScope (which has no URL or fetch) can import
// the module and load it from bytes.

// The smallest module that uses a SIMD instruction (a function that returns
// i32x4.splat of 0): it validates only where the engine has WebAssembly SIMD.
const SIMD_PROBE = new Uint8Array([
    0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b, 0x03, 0x02, 0x01, 0x00,
    0x0a, 0x08, 0x01, 0x06, 0x00, 0x41, 0x00, 0xfd, 0x11, 0x0b,
]);

// The module this engine can run: lentavo.wasm, built with SIMD, or where
// SIMD is missing lentavo-plain.wasm, which gives the same bytes more slowly.
export function defaultWasmName() {
    return WebAssembly.validate(SIMD_PROBE) ? "lentavo.wasm" : "lentavo-plain.wasm";
}

export async function readWasmBytes(source) {
    const base = new URL(`../dist/${defaultWasmName()}`, import.meta.url);
    const url = source === undefined ? base : new URL(String(source), base);
    if (url.protocol === "file:") {
        const { readFile } = await import("node:fs/promises");
        return readFile(url);
    }
    const response = await fetch(url);
    if (!response.ok) {
        throw new Error(`lentavo: ${url} gave HTTP ${response.status}`);
    }
    return response.arrayBuffer();
}
