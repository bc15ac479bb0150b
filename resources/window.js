// Window size rules.
.pragma library

// 80% of the available desktop, capped at `maximum`, never below `minimum`,
// truncated to whole pixels. Integer arithmetic: 0.8 * x may land just under
// a whole number in floating point.
function initialExtent(minimum, maximum, available) {
    var share = Math.floor(Math.max(0, available) * 4 / 5);
    return Math.max(minimum, Math.min(maximum, share));
}

// The minimum extent: the specified one wherever it fits, else what the
// screen has room for (in the window's logical pixels, so a scaled screen
// has less), so that the window never has to be larger than its screen.
// Without screen information the specified one.
function minimumExtent(specified, screenExtent, availableExtent) {
    var room = Math.min(screenExtent > 0 ? screenExtent : Infinity, availableExtent > 0 ? availableExtent : Infinity);
    return room === Infinity ? specified : Math.min(specified, Math.floor(room));
}
