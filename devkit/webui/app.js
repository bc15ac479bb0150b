// Reference web UI for the Velmora shell: talks to the shell only through the
// `transport` object published on the web channel.
(function () {
    'use strict';

    var transport = null;
    var connecting = false;
    var paused = false;
    var duration = 0;
    var seeking = false;
    var lastFileRequest = 0;

    function $(id) { return document.getElementById(id); }

    function log(kind, text) {
        var ol = $('log');
        if (!ol) return;
        var li = document.createElement('li');
        li.className = kind;
        li.textContent = new Date().toISOString().substr(11, 12) + ' ' + text;
        ol.appendChild(li);
        while (ol.childNodes.length > 300) ol.removeChild(ol.firstChild);
        ol.scrollTop = ol.scrollHeight;
    }

    function show(value) {
        try { return JSON.stringify(value); } catch (e) { return String(value); }
    }

    function send(ev, args) {
        if (!transport) return;
        log('out', '→ ' + ev + (args === undefined ? '' : ' ' + show(args)));
        transport.onEvent(ev, args);
    }

    function fmtTime(s) {
        if (typeof s !== 'number' || !isFinite(s) || s < 0) s = 0;
        s = Math.floor(s);
        var h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), sec = s % 60;
        var mm = (h > 0 && m < 10 ? '0' : '') + m;
        return (h > 0 ? h + ':' : '') + mm + ':' + (sec < 10 ? '0' : '') + sec;
    }

    // The server's media, in list order: what Next and Previous move through.
    function mediaUrls() {
        var sel = $('media-list');
        var urls = [];
        for (var i = 1; i < sel.options.length; i++) urls.push(sel.options[i].value);
        return urls;
    }

    function titleOf(url) {
        var m = /\/([^\/?#]+)(?:[?#].*)?$/.exec(url);
        if (!m) return url;
        try { return decodeURIComponent(m[1]); } catch (e) { return m[1]; }
    }

    var current = '';

    // What the desktop's media controls show for `url`: the shell sends it on
    // with the player's own values until another file starts.
    function sendMediaSession(url) {
        var urls = mediaUrls();
        var at = urls.indexOf(url);
        send('media-session', {
            title: titleOf(url),
            album: 'Velmora development kit',
            canGoNext: at >= 0 && at + 1 < urls.length,
            canGoPrevious: at > 0,
        });
    }

    function play(url) {
        if (!url) return;
        current = url;
        send('mpv-command', ['loadfile', url]);
        send('mpv-set-prop', ['pause', false]);
        send('set-window-mode', 'player');
        sendMediaSession(url);
    }

    // "media-key" from the desktop: the neighbour in the server's list.
    function onMediaKey(key) {
        var urls = mediaUrls();
        var at = urls.indexOf(current);
        if (at < 0) return;
        var next = key === 'next' ? at + 1 : key === 'previous' ? at - 1 : -1;
        if (next < 0 || next >= urls.length) return;
        $('media-list').value = urls[next];
        $('url').value = urls[next];
        play(urls[next]);
    }

    function setPaused(p) {
        paused = !!p;
        $('btn-pause').textContent = paused ? 'Play' : 'Pause';
    }

    function onPropChange(p) {
        if (!p || typeof p !== 'object') return;
        if (p.name === 'time-pos') {
            if (!seeking) $('seek').value = typeof p.data === 'number' ? p.data : 0;
            $('time-pos').textContent = fmtTime(p.data);
        } else if (p.name === 'duration') {
            duration = typeof p.data === 'number' ? p.data : 0;
            $('seek').max = duration;
            $('duration').textContent = fmtTime(duration);
        } else if (p.name === 'pause') {
            setPaused(p.data === true);
        } else if (p.name === 'volume' && typeof p.data === 'number') {
            $('volume').value = p.data;
        }
    }

    function onShellEvent(ev, args) {
        // Position updates are many; keep them out of the log.
        if (!(ev === 'mpv-prop-change' && args && args.name === 'time-pos')) {
            log('in', '← ' + ev + (args === undefined ? '' : ' ' + show(args)));
        }
        switch (ev) {
        case 'mpv-prop-change': onPropChange(args); break;
        case 'mpv-event-ended':
            $('time-pos').textContent = fmtTime(0);
            $('seek').value = 0;
            send('set-window-mode', 'browse');
            break;
        case 'open-media': play(String(args)); break;
        case 'media-key': onMediaKey(args); break;
        case 'file-selected':
            if (args && args.data === lastFileRequest && args.files && args.files.length) {
                play('file://' + args.files[0].split('/').map(encodeURIComponent).join('/'));
            }
            break;
        case 'server-address':
            $('server-address').textContent = String(args);
            loadMediaList();
            break;
        case 'win-visibility-changed':
            $('btn-fullscreen').textContent = args && args.isFullscreen ? 'Leave full screen' : 'Full screen';
            break;
        case 'render-process-terminated':
            log('err', 'the page was reloaded after its render process ended');
            break;
        case 'server-crash':
            log('err', 'streaming server failed (code ' + (args && args.code) + ')');
            break;
        }
    }

    function serverBase() {
        var a = transport && transport.serverAddress ? String(transport.serverAddress) : '';
        a = a.replace(/\s+$/, '');
        return a.replace(/\/$/, '');
    }

    function loadMediaList() {
        var base = serverBase();
        if (!base || typeof fetch !== 'function') return;
        fetch(base + '/media/').then(function (r) { return r.ok ? r.json() : []; }).then(function (items) {
            var sel = $('media-list');
            while (sel.options.length > 1) sel.remove(1);
            (items || []).forEach(function (it) {
                var o = document.createElement('option');
                o.value = base + it.url;
                o.textContent = it.name;
                sel.appendChild(o);
            });
            // Next and Previous may lead somewhere now.
            if (current) sendMediaSession(current);
        }).catch(function () { /* the server may not be ours */ });
    }

    function wireControls() {
        ['btn-open', 'btn-play-url', 'btn-pause', 'btn-fullscreen', 'btn-quit', 'seek', 'volume'].forEach(function (id) {
            $(id).disabled = false;
        });
        $('btn-open').onclick = function () {
            lastFileRequest += 1;
            send('file-open', {
                title: 'Open media',
                nameFilters: ['Media files (*.mp4 *.mkv *.webm *.mov *.avi *.mp3 *.ogg *.flac *.wav)', 'All files (*)'],
                data: lastFileRequest,
            });
        };
        $('btn-play-url').onclick = function () { play($('url').value.trim()); };
        $('url').onkeydown = function (e) { if (e.key === 'Enter') play($('url').value.trim()); };
        $('media-list').onchange = function () {
            if (this.value) { $('url').value = this.value; play(this.value); }
        };
        $('btn-pause').onclick = function () { send('mpv-set-prop', ['pause', !paused]); };
        $('seek').oninput = function () { seeking = true; $('time-pos').textContent = fmtTime(Number(this.value)); };
        $('seek').onchange = function () {
            seeking = false;
            send('mpv-command', ['seek', Number(this.value), 'absolute']);
        };
        $('volume').onchange = function () { send('mpv-set-prop', ['volume', Number(this.value)]); };
        $('btn-fullscreen').onclick = function () {
            send('win-set-visibility', { fullscreen: !transport.isFullscreen });
        };
        $('btn-quit').onclick = function () { send('quit'); };
        document.addEventListener('mousemove', function () { if (transport) transport.onEvent('wakeup'); });
    }

    function onConnected(channel) {
        transport = channel.objects.transport;
        if (!transport) {
            connecting = false;
            log('err', 'the shell published no "transport" object');
            return;
        }
        $('conn').textContent = 'connected';
        $('conn').className = 'badge on';
        $('shell-version').textContent = transport.shellVersion;
        $('server-address').textContent = transport.serverAddress;
        transport.event.connect(onShellEvent);
        if (transport.serverAddressChanged) {
            transport.serverAddressChanged.connect(function () {
                $('server-address').textContent = transport.serverAddress;
            });
        }
        wireControls();
        ['time-pos', 'duration', 'pause', 'volume'].forEach(function (p) { send('mpv-observe-prop', p); });
        loadMediaList();
        // Ready for whatever the shell queued for us (open-media, crash reports, ...).
        send('app-ready');
    }

    // Called by the shell after every successful page load. Returns nothing;
    // throws when the page cannot reach the shell.
    window.initShellComm = function () {
        if (transport || connecting) return;
        if (typeof QWebChannel !== 'function') throw new Error('qwebchannel.js is not loaded');
        if (typeof qt === 'undefined' || !qt.webChannelTransport) throw new Error('no web channel transport (not running inside the shell)');
        connecting = true;
        new QWebChannel(qt.webChannelTransport, onConnected);
    };

    window.addEventListener('DOMContentLoaded', function () {
        $('btn-clear').onclick = function (e) { e.preventDefault(); $('log').textContent = ''; };
        log('in', 'page loaded; waiting for the shell');
    });
})();
