// Failures as exceptions named after the C library's result codes.
const NAMES = new Map([
    [-1, "LENTAVO_ERR_BAD_ARGUMENT"],
    [-2, "LENTAVO_ERR_BUFFER_TOO_SMALL"],
    [-3, "LENTAVO_ERR_OUT_OF_MEMORY"],
    [-4, "LENTAVO_ERR_UNSUPPORTED"],
]);

export class LentavoError extends Error {
    // result: the C result code; code: its name, e.g. "LENTAVO_ERR_BAD_ARGUMENT".
    constructor(result, message) {
        const code = NAMES.get(result) ?? `LENTAVO_RESULT_${result}`;
        super(`${code}: ${message}`);
        this.name = "LentavoError";
        this.code = code;
        this.result = result;
    }
}

// Throws for a negative result, with the library's own description of it.
export function checkResult(result, lv) {
    if (result < 0) {
        throw new LentavoError(result, lv._string(lv._exports.lentavo_strerror(result)));
    }
    return result;
}
