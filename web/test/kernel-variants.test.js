// The native kernels' own variant checks (tests/native_kernel_variants_test.cpp),
// built with WebAssembly SIMD beside the module (npm run build): the row the
// SIMD module runs, its wasm_simd128.h forms, against the plain kernels on
// random and extreme inputs, kernel by kernel.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const PROGRAM = fileURLToPath(
    new URL(process.env.LENTAVO_KERNEL_VARIANTS ?? "../../build/wasm/native_kernel_variants.js", import.meta.url),
);

// The checks of the first vector row (the module's SIMD one) that GoogleTest
// reports with `status` ("RUN", "OK").
function simdRow(out, status) {
    const line = new RegExp(`\\[ *${status} *\\] EveryLevel/NativeKernelVariant\\.(\\w+)/sse2\\b`, "g");
    return [...out.matchAll(line)].map((m) => m[1]);
}

test("every SIMD kernel of the module gives the plain kernel's results", () => {
    const out = execFileSync(process.execPath, ["--no-experimental-fetch", PROGRAM], { encoding: "utf8" });
    // Every check ran on the SIMD row and passed; none was skipped.
    assert.ok(simdRow(out, "RUN").length > 0, out);
    assert.deepEqual(simdRow(out, "OK"), simdRow(out, "RUN"));
    assert.doesNotMatch(out, /FAILED/);
});
