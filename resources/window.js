// Window size rules.
.pragma library

// 80% of the available desktop, capped at `maximum`, never below `minimum`,
// truncated to whole pixels. Integer arithmetic: 0.8 * x may land just under
// a whole number in floating point.
function initialExtent(minimum, maximum, available) {
    var share = Math.floor(Math.max(0, available) * 4 / 5);
    return Math.max(minimum, Math.min(maximum, share));
}
