// A clip's waveform (the peak of each pixel column over all channels) with
// a line at the playing position (a fraction of the clip), drawn over
// `share` of the canvas's width so that clips of two lengths compare.
export function drawWaveform(canvas, planes, fraction, share = 1) {
    const g = canvas.getContext("2d");
    const { height } = canvas;
    g.fillStyle = "#ffffff";
    g.fillRect(0, 0, canvas.width, height);
    const width = Math.max(1, Math.round(canvas.width * share));
    const frames = planes[0].length;
    const perColumn = Math.max(1, Math.ceil(frames / width));
    g.fillStyle = "#2d5fa8";
    for (let x = 0; x < width; ++x) {
        let low = 0;
        let high = 0;
        for (const plane of planes) {
            for (let j = x * perColumn; j < Math.min(frames, (x + 1) * perColumn); ++j) {
                low = Math.min(low, plane[j]);
                high = Math.max(high, plane[j]);
            }
        }
        const top = (1 - high) * (height / 2);
        g.fillRect(x, top, 1, Math.max(1, (high - low) * (height / 2)));
    }
    g.fillStyle = "#d0461b";
    g.fillRect(Math.round(fraction * (width - 1)), 0, 2, height);
}
