// Where the module's bytes come from: a file beside the package under node, a
// fetch in a page. No other place is ever asked. Nothing here runs on import,
// so that an AudioWorkletGlobalScope (which has no URL or fetch) can import
// the module and load it from bytes.
export async function readWasmBytes(source) {
    const base = new URL("../dist/lentavo.wasm", import.meta.url);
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
