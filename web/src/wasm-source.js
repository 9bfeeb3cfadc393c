// Where the module's bytes come from: a file beside the package under node, a
// fetch in a page. No other place is ever asked.
const DEFAULT_URL = new URL("../dist/lentavo.wasm", import.meta.url);

export async function readWasmBytes(source = DEFAULT_URL) {
    const url = source instanceof URL ? source : new URL(String(source), DEFAULT_URL);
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
