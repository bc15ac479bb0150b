// UTF-8 decoding for byte buffers handed over by native objects. A QByteArray
// reaches QML as an ArrayBuffer, and QML's JavaScript has no TextDecoder, so we
// decode here. Invalid or truncated sequences become U+FFFD, one per maximal
// invalid subpart (the same rule browsers use), so a child's garbled stderr
// still shows as readable text instead of failing the whole report.
.pragma library

var REPLACEMENT = 0xFFFD;

function codeUnitsToString(units) {
    // fromCharCode.apply has an argument-count limit; stay well below it.
    var parts = [];
    for (var i = 0; i < units.length; i += 4096)
        parts.push(String.fromCharCode.apply(null, units.slice(i, i + 4096)));
    return parts.join("");
}

function pushCodePoint(units, cp) {
    if (cp > 0xFFFF) {
        cp -= 0x10000;
        units.push(0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
    } else {
        units.push(cp);
    }
}

function bytesOf(value) {
    if (value instanceof ArrayBuffer)
        return new Uint8Array(value);
    if (typeof ArrayBuffer.isView === "function" && ArrayBuffer.isView(value))
        return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    return null;
}

// Text of `value`: bytes are decoded as UTF-8, a string is taken as it is,
// nothing (undefined/null) is the empty text.
function decode(value) {
    if (value === undefined || value === null)
        return "";
    if (typeof value === "string")
        return value;
    var bytes = bytesOf(value);
    if (bytes === null)
        return String(value);

    var units = [];
    var cp = 0, needed = 0, seen = 0, lower = 0x80, upper = 0xBF;
    for (var i = 0; i < bytes.length; ++i) {
        var b = bytes[i];
        if (needed === 0) {
            if (b <= 0x7F) {
                units.push(b);
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1; cp = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                if (b === 0xE0) lower = 0xA0;      // no overlong forms
                if (b === 0xED) upper = 0x9F;      // no surrogates
                needed = 2; cp = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                if (b === 0xF0) lower = 0x90;      // no overlong forms
                if (b === 0xF4) upper = 0x8F;      // nothing above U+10FFFF
                needed = 3; cp = b & 0x07;
            } else {
                units.push(REPLACEMENT);
            }
            continue;
        }
        if (b < lower || b > upper) {
            // The sequence broke off: replace what we had and look at this
            // byte again as the start of something new.
            cp = 0; needed = 0; seen = 0; lower = 0x80; upper = 0xBF;
            units.push(REPLACEMENT);
            --i;
            continue;
        }
        lower = 0x80; upper = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        if (++seen === needed) {
            pushCodePoint(units, cp);
            cp = 0; needed = 0; seen = 0;
        }
    }
    if (needed !== 0)
        units.push(REPLACEMENT);
    return codeUnitsToString(units);
}
