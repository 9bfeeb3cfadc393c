// Headless Chromium (Debian's) driven by puppeteer-core, on pages served by a
// static server on a free local port: a folder of this package at / (web/
// itself unless told), and the project's examples/ at /examples/.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

import puppeteer from "puppeteer-core";

const WEB = fileURLToPath(new URL("../../", import.meta.url));
const EXAMPLES = fileURLToPath(new URL("../../../examples/", import.meta.url));
const TYPES = {
    ".html": "text/html",
    ".js": "text/javascript",
    ".mjs": "text/javascript",
    ".css": "text/css",
    ".wasm": "application/wasm",
    ".wav": "audio/wav",
    ".svg": "image/svg+xml",
};

function serve(root) {
    const server = createServer((request, response) => {
        const path = normalize(decodeURIComponent(new URL(request.url, "http://x").pathname));
        const file = path.startsWith("/examples/") ? join(EXAMPLES, path.slice(10)) : join(root, path.endsWith("/") ? `${path}index.html` : path);
        try {
            const body = readFileSync(file);
            response.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
            response.end(body);
        } catch {
            response.writeHead(404).end();
        }
    });
    return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// A browser, a server and a way to open their pages; close() ends all three.
export async function openBrowser(root = WEB) {
    const server = await serve(root);
    const profile = mkdtempSync(join(tmpdir(), "lentavo-chromium-"));
    const args = [
        "--headless",
        "--disable-gpu",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--autoplay-policy=no-user-gesture-required",
        `--user-data-dir=${profile}`,
    ];
    if (process.getuid?.() === 0) {
        args.push("--no-sandbox");
    }
    const browser = await puppeteer.launch({
        executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
        headless: true,
        args,
    });
    const origin = `http://127.0.0.1:${server.address().port}`;
    return {
        origin,
        async page(path) {
            const page = await browser.newPage();
            await page.setViewport({ width: 1100, height: 1000 });
            const errors = [];
            page.on("pageerror", (e) => errors.push(e));
            page.on("console", (m) => m.type() === "error" && errors.push(new Error(m.text())));
            await page.goto(`${origin}${path}`, { waitUntil: "load" });
            page.errors = errors;
            return page;
        },
        async close() {
            await browser.close();
            server.close();
            rmSync(profile, { recursive: true, force: true });
        },
    };
}
