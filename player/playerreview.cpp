#include "playerreview.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace playerreview {
namespace {

// The classes of refused names.
const char kRunsPrograms[] = "runs programs";
const char kLoadsCode[] = "loads code or configuration";
const char kBindsInput[] = "binds input";
const char kOpensSockets[] = "opens sockets";
const char kWritesFiles[] = "writes files";
const char kReadsFiles[] = "reads local non-media files";
const char kTakesVideo[] = "breaks the shell's video output";
// What the shell sets itself or playback does not need: terminal and log
// output, decoders, scalers and renderer tuning, window and audio-output
// setup, old spellings of other names.
const char kSetup[] = "player setup, not playback";
const char kReadOnly[] = "read only";
// Regular expressions run through the C library's compiler, which a deeply
// nested one brings down.
const char kCrashes[] = "can crash the player";

// libmpv 0.35.1's options and its other properties, sorted by name; the test
// walks libmpv's own lists and fails on any name missing here.
const Entry kTable[] = {
    {"3dlut-size", Check::Refused, 0, 0, nullptr, kSetup},
    {"V", Check::Refused, 0, 0, nullptr, kSetup},
    {"a52drc", Check::Refused, 0, 0, nullptr, kSetup},
    {"ab-loop-a", Check::Time, 0, -1, nullptr, nullptr},
    {"ab-loop-b", Check::Time, 0, -1, nullptr, nullptr},
    {"ab-loop-count", Check::Choice, 0.0, 2147483647.0, "inf", nullptr},
    {"access-references", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"ad", Check::Refused, 0, 0, nullptr, kSetup},
    {"ad-lavc-ac3drc", Check::Refused, 0, 0, nullptr, kSetup},
    {"ad-lavc-downmix", Check::Refused, 0, 0, nullptr, kSetup},
    {"ad-lavc-o", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"ad-lavc-threads", Check::Refused, 0, 0, nullptr, kSetup},
    {"ad-queue-enable", Check::Refused, 0, 0, nullptr, kSetup},
    {"ad-queue-max-bytes", Check::Refused, 0, 0, nullptr, kSetup},
    {"ad-queue-max-samples", Check::Refused, 0, 0, nullptr, kSetup},
    {"ad-queue-max-secs", Check::Refused, 0, 0, nullptr, kSetup},
    {"af", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"af-defaults", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"af-metadata", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"afm", Check::Refused, 0, 0, nullptr, kSetup},
    {"aid", Check::Choice, 0.0, 8190.0, "no|auto", nullptr},
    {"alang", Check::Languages, 0, -1, nullptr, nullptr},
    {"allow-delayed-peak-detect", Check::Refused, 0, 0, nullptr, kSetup},
    {"alpha", Check::Refused, 0, 0, nullptr, kSetup},
    {"alsa-buffer-time", Check::Refused, 0, 0, nullptr, kSetup},
    {"alsa-ignore-chmap", Check::Refused, 0, 0, nullptr, kSetup},
    {"alsa-mixer-device", Check::Refused, 0, 0, nullptr, kSetup},
    {"alsa-mixer-index", Check::Refused, 0, 0, nullptr, kSetup},
    {"alsa-mixer-name", Check::Refused, 0, 0, nullptr, kSetup},
    {"alsa-non-interleaved", Check::Refused, 0, 0, nullptr, kSetup},
    {"alsa-periods", Check::Refused, 0, 0, nullptr, kSetup},
    {"alsa-resample", Check::Refused, 0, 0, nullptr, kSetup},
    {"ao", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"ao-mute", Check::Refused, 0, 0, nullptr, kSetup},
    {"ao-null-broken-delay", Check::Refused, 0, 0, nullptr, kSetup},
    {"ao-null-broken-eof", Check::Refused, 0, 0, nullptr, kSetup},
    {"ao-null-buffer", Check::Refused, 0, 0, nullptr, kSetup},
    {"ao-null-channel-layouts", Check::Refused, 0, 0, nullptr, kSetup},
    {"ao-null-format", Check::Refused, 0, 0, nullptr, kSetup},
    {"ao-null-latency", Check::Refused, 0, 0, nullptr, kSetup},
    {"ao-null-outburst", Check::Refused, 0, 0, nullptr, kSetup},
    {"ao-null-speed", Check::Refused, 0, 0, nullptr, kSetup},
    {"ao-null-untimed", Check::Refused, 0, 0, nullptr, kSetup},
    {"ao-pcm-append", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"ao-pcm-file", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"ao-pcm-waveheader", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"ao-volume", Check::Refused, 0, 0, nullptr, kSetup},
    {"aspect", Check::Refused, 0, 0, nullptr, kSetup},
    {"ass", Check::Refused, 0, 0, nullptr, kSetup},
    {"ass-bottom-margin", Check::Refused, 0, 0, nullptr, kSetup},
    {"ass-force-margins", Check::Refused, 0, 0, nullptr, kSetup},
    {"ass-force-style", Check::Refused, 0, 0, nullptr, kSetup},
    {"ass-hinting", Check::Refused, 0, 0, nullptr, kSetup},
    {"ass-line-spacing", Check::Refused, 0, 0, nullptr, kSetup},
    {"ass-scale-with-window", Check::Refused, 0, 0, nullptr, kSetup},
    {"ass-shaper", Check::Refused, 0, 0, nullptr, kSetup},
    {"ass-style-override", Check::Refused, 0, 0, nullptr, kSetup},
    {"ass-styles", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"ass-use-margins", Check::Refused, 0, 0, nullptr, kSetup},
    {"ass-vsfilter-aspect-compat", Check::Refused, 0, 0, nullptr, kSetup},
    {"ass-vsfilter-blur-compat", Check::Refused, 0, 0, nullptr, kSetup},
    {"ass-vsfilter-color-compat", Check::Refused, 0, 0, nullptr, kSetup},
    {"audio", Check::Refused, 0, 0, nullptr, kSetup},
    {"audio-backward-batch", Check::Refused, 0, 0, nullptr, kSetup},
    {"audio-backward-overlap", Check::Refused, 0, 0, nullptr, kSetup},
    {"audio-bitrate", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"audio-buffer", Check::Refused, 0, 0, nullptr, kSetup},
    {"audio-channels", Check::Refused, 0, 0, nullptr, kSetup},
    {"audio-client-name", Check::Refused, 0, 0, nullptr, kSetup},
    {"audio-codec", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"audio-codec-name", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"audio-delay", Check::Double, -86400.0, 86400.0, nullptr, nullptr},
    {"audio-demuxer", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"audio-device", Check::AudioDevice, 0, -1, nullptr, nullptr},
    {"audio-device-list", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"audio-display", Check::Choice, 0, -1, "no|embedded-first|external-first", nullptr},
    {"audio-exclusive", Check::Refused, 0, 0, nullptr, kSetup},
    {"audio-fallback-to-null", Check::Refused, 0, 0, nullptr, kSetup},
    {"audio-file", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"audio-file-auto", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"audio-file-paths", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"audio-files", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"audio-format", Check::Refused, 0, 0, nullptr, kSetup},
    {"audio-normalize-downmix", Check::Refused, 0, 0, nullptr, kSetup},
    {"audio-out-params", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"audio-params", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"audio-pitch-correction", Check::Flag, 0, -1, nullptr, nullptr},
    {"audio-pts", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"audio-resample-cutoff", Check::Refused, 0, 0, nullptr, kSetup},
    {"audio-resample-filter-size", Check::Refused, 0, 0, nullptr, kSetup},
    {"audio-resample-linear", Check::Refused, 0, 0, nullptr, kSetup},
    {"audio-resample-max-output-size", Check::Refused, 0, 0, nullptr, kSetup},
    {"audio-resample-phase-shift", Check::Refused, 0, 0, nullptr, kSetup},
    {"audio-reversal-buffer", Check::Refused, 0, 0, nullptr, kSetup},
    {"audio-samplerate", Check::Refused, 0, 0, nullptr, kSetup},
    {"audio-spdif", Check::Refused, 0, 0, nullptr, kSetup},
    {"audio-speed-correction", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"audio-stream-silence", Check::Refused, 0, 0, nullptr, kSetup},
    {"audio-swresample-o", Check::Refused, 0, 0, nullptr, kSetup},
    {"audio-wait-open", Check::Refused, 0, 0, nullptr, kSetup},
    {"audiofile", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"autofit", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"autofit-larger", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"autofit-smaller", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"autoload-files", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"autosub", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"autosub-match", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"autosync", Check::Refused, 0, 0, nullptr, kSetup},
    {"avsync", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"background", Check::Refused, 0, 0, nullptr, kSetup},
    {"benchmark", Check::Refused, 0, 0, nullptr, kSetup},
    {"blend-subtitles", Check::Refused, 0, 0, nullptr, kSetup},
    {"bluray-angle", Check::Refused, 0, 0, nullptr, kSetup},
    {"bluray-device", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"border", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"brightness", Check::Int, -100.0, 100.0, nullptr, nullptr},
    {"cache", Check::Choice, 0, -1, "no|auto|yes", nullptr},
    {"cache-buffering-state", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"cache-dir", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"cache-on-disk", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"cache-pause", Check::Flag, 0, -1, nullptr, nullptr},
    {"cache-pause-below", Check::Refused, 0, 0, nullptr, kSetup},
    {"cache-pause-initial", Check::Flag, 0, -1, nullptr, nullptr},
    {"cache-pause-wait", Check::Double, 0.0, 3600.0, nullptr, nullptr},
    {"cache-secs", Check::Double, 0.0, 86400.0, nullptr, nullptr},
    {"cache-speed", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"cache-unlink-files", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"capture", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"cdda-cdtext", Check::Refused, 0, 0, nullptr, kSetup},
    {"cdda-overlap", Check::Refused, 0, 0, nullptr, kSetup},
    {"cdda-paranoia", Check::Refused, 0, 0, nullptr, kSetup},
    {"cdda-sector-size", Check::Refused, 0, 0, nullptr, kSetup},
    {"cdda-skip", Check::Refused, 0, 0, nullptr, kSetup},
    {"cdda-span", Check::Refused, 0, 0, nullptr, kSetup},
    {"cdda-span-a", Check::Refused, 0, 0, nullptr, kSetup},
    {"cdda-span-b", Check::Refused, 0, 0, nullptr, kSetup},
    {"cdda-speed", Check::Refused, 0, 0, nullptr, kSetup},
    {"cdda-toc-bias", Check::Refused, 0, 0, nullptr, kSetup},
    {"cdda-toc-offset", Check::Refused, 0, 0, nullptr, kSetup},
    {"cdrom-device", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"channels", Check::Refused, 0, 0, nullptr, kSetup},
    {"chapter", Check::Int, -1.0, 8190.0, nullptr, nullptr},
    {"chapter-list", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"chapter-merge-threshold", Check::Refused, 0, 0, nullptr, kSetup},
    {"chapter-metadata", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"chapter-seek-threshold", Check::Refused, 0, 0, nullptr, kSetup},
    {"chapters", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"chapters-file", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"clock", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"colormatrix", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"colormatrix-gamma", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"colormatrix-input-range", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"colormatrix-primaries", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"command-list", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"config", Check::Refused, 0, 0, nullptr, kLoadsCode},
    {"config-dir", Check::Refused, 0, 0, nullptr, kLoadsCode},
    {"container-fps", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"contrast", Check::Int, -100.0, 100.0, nullptr, nullptr},
    {"cookies", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"cookies-file", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"core-idle", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"correct-downscaling", Check::Refused, 0, 0, nullptr, kSetup},
    {"correct-pts", Check::Refused, 0, 0, nullptr, kSetup},
    {"cover-art-auto", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"cover-art-file", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"cover-art-files", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"cover-art-whitelist", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"cscale", Check::Refused, 0, 0, nullptr, kSetup},
    {"cscale-antiring", Check::Refused, 0, 0, nullptr, kSetup},
    {"cscale-blur", Check::Refused, 0, 0, nullptr, kSetup},
    {"cscale-clamp", Check::Refused, 0, 0, nullptr, kSetup},
    {"cscale-cutoff", Check::Refused, 0, 0, nullptr, kSetup},
    {"cscale-param1", Check::Refused, 0, 0, nullptr, kSetup},
    {"cscale-param2", Check::Refused, 0, 0, nullptr, kSetup},
    {"cscale-radius", Check::Refused, 0, 0, nullptr, kSetup},
    {"cscale-taper", Check::Refused, 0, 0, nullptr, kSetup},
    {"cscale-wblur", Check::Refused, 0, 0, nullptr, kSetup},
    {"cscale-window", Check::Refused, 0, 0, nullptr, kSetup},
    {"cscale-wparam", Check::Refused, 0, 0, nullptr, kSetup},
    {"cscale-wtaper", Check::Refused, 0, 0, nullptr, kSetup},
    {"cuda-decode-device", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"current-ao", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"current-demuxer", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"current-edition", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"current-tracks", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"current-vo", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"current-window-scale", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"cursor-autohide", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"cursor-autohide-delay", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"cursor-autohide-fs-only", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"deband", Check::Flag, 0, -1, nullptr, nullptr},
    {"deband-grain", Check::Refused, 0, 0, nullptr, kSetup},
    {"deband-iterations", Check::Refused, 0, 0, nullptr, kSetup},
    {"deband-range", Check::Refused, 0, 0, nullptr, kSetup},
    {"deband-threshold", Check::Refused, 0, 0, nullptr, kSetup},
    {"decoder-frame-drop-count", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"decoder-list", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"deinterlace", Check::Flag, 0, -1, nullptr, nullptr},
    {"delay", Check::Refused, 0, 0, nullptr, kSetup},
    {"demuxer", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"demuxer-backward-playback-step", Check::Refused, 0, 0, nullptr, kSetup},
    {"demuxer-cache-duration", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"demuxer-cache-idle", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"demuxer-cache-state", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"demuxer-cache-time", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"demuxer-cache-wait", Check::Refused, 0, 0, nullptr, kSetup},
    {"demuxer-cue-codepage", Check::Refused, 0, 0, nullptr, kSetup},
    {"demuxer-donate-buffer", Check::Refused, 0, 0, nullptr, kSetup},
    {"demuxer-force-retry-on-eof", Check::Refused, 0, 0, nullptr, kSetup},
    {"demuxer-lavf-allow-mimetype", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"demuxer-lavf-analyzeduration", Check::Refused, 0, 0, nullptr, kSetup},
    {"demuxer-lavf-buffersize", Check::Refused, 0, 0, nullptr, kSetup},
    {"demuxer-lavf-format", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"demuxer-lavf-hacks", Check::Refused, 0, 0, nullptr, kSetup},
    {"demuxer-lavf-linearize-timestamps", Check::Refused, 0, 0, nullptr, kSetup},
    {"demuxer-lavf-list", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"demuxer-lavf-o", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"demuxer-lavf-probe-info", Check::Refused, 0, 0, nullptr, kSetup},
    {"demuxer-lavf-probescore", Check::Refused, 0, 0, nullptr, kSetup},
    {"demuxer-lavf-probesize", Check::Refused, 0, 0, nullptr, kSetup},
    {"demuxer-lavf-propagate-opts", Check::Refused, 0, 0, nullptr, kSetup},
    {"demuxer-max-back-bytes", Check::ByteSize, 0.0, 4294967296.0, nullptr, nullptr},
    {"demuxer-max-bytes", Check::ByteSize, 0.0, 4294967296.0, nullptr, nullptr},
    {"demuxer-mkv-probe-start-time", Check::Refused, 0, 0, nullptr, kSetup},
    {"demuxer-mkv-probe-video-duration", Check::Refused, 0, 0, nullptr, kSetup},
    {"demuxer-mkv-subtitle-preroll", Check::Refused, 0, 0, nullptr, kSetup},
    {"demuxer-mkv-subtitle-preroll-secs", Check::Refused, 0, 0, nullptr, kSetup},
    {"demuxer-mkv-subtitle-preroll-secs-index", Check::Refused, 0, 0, nullptr, kSetup},
    {"demuxer-rawaudio-channels", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"demuxer-rawaudio-format", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"demuxer-rawaudio-rate", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"demuxer-rawvideo-codec", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"demuxer-rawvideo-format", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"demuxer-rawvideo-fps", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"demuxer-rawvideo-h", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"demuxer-rawvideo-mp-format", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"demuxer-rawvideo-size", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"demuxer-rawvideo-w", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"demuxer-readahead-secs", Check::Double, 0.0, 86400.0, nullptr, nullptr},
    {"demuxer-seekable-cache", Check::Choice, 0, -1, "auto|no|yes", nullptr},
    {"demuxer-start-time", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"demuxer-termination-timeout", Check::Refused, 0, 0, nullptr, kSetup},
    {"demuxer-thread", Check::Refused, 0, 0, nullptr, kSetup},
    {"demuxer-via-network", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"dheight", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"display-fps", Check::Refused, 0, 0, nullptr, kSetup},
    {"display-height", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"display-hidpi-scale", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"display-names", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"display-sync-active", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"display-tags", Check::Refused, 0, 0, nullptr, kSetup},
    {"display-width", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"dither", Check::Refused, 0, 0, nullptr, kSetup},
    {"dither-depth", Check::Refused, 0, 0, nullptr, kSetup},
    {"dither-size-fruit", Check::Refused, 0, 0, nullptr, kSetup},
    {"drm-atomic", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"drm-connector", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"drm-device", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"drm-draw-plane", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"drm-draw-surface-size", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"drm-drmprime-video-plane", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"drm-format", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"drm-mode", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"drm-osd-plane-id", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"drm-osd-size", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"drm-video-plane-id", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"drm-vrr-enabled", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"drop-frame-count", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"dscale", Check::Refused, 0, 0, nullptr, kSetup},
    {"dscale-antiring", Check::Refused, 0, 0, nullptr, kSetup},
    {"dscale-blur", Check::Refused, 0, 0, nullptr, kSetup},
    {"dscale-clamp", Check::Refused, 0, 0, nullptr, kSetup},
    {"dscale-cutoff", Check::Refused, 0, 0, nullptr, kSetup},
    {"dscale-param1", Check::Refused, 0, 0, nullptr, kSetup},
    {"dscale-param2", Check::Refused, 0, 0, nullptr, kSetup},
    {"dscale-radius", Check::Refused, 0, 0, nullptr, kSetup},
    {"dscale-taper", Check::Refused, 0, 0, nullptr, kSetup},
    {"dscale-wblur", Check::Refused, 0, 0, nullptr, kSetup},
    {"dscale-window", Check::Refused, 0, 0, nullptr, kSetup},
    {"dscale-wparam", Check::Refused, 0, 0, nullptr, kSetup},
    {"dscale-wtaper", Check::Refused, 0, 0, nullptr, kSetup},
    {"dump-stats", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"dumpstream", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"duration", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"dvbin-card", Check::Refused, 0, 0, nullptr, kSetup},
    {"dvbin-channel-switch-offset", Check::Refused, 0, 0, nullptr, kSetup},
    {"dvbin-file", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"dvbin-full-transponder", Check::Refused, 0, 0, nullptr, kSetup},
    {"dvbin-prog", Check::Refused, 0, 0, nullptr, kSetup},
    {"dvbin-timeout", Check::Refused, 0, 0, nullptr, kSetup},
    {"dvd-angle", Check::Refused, 0, 0, nullptr, kSetup},
    {"dvd-device", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"dvd-speed", Check::Refused, 0, 0, nullptr, kSetup},
    {"dvdangle", Check::Refused, 0, 0, nullptr, kSetup},
    {"dwidth", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"edition", Check::Choice, 0.0, 8190.0, "auto", nullptr},
    {"edition-list", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"editions", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"embeddedfonts", Check::Flag, 0, -1, nullptr, nullptr},
    {"encoder-list", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"end", Check::RelTime, 0, -1, nullptr, nullptr},
    {"endpos", Check::Refused, 0, 0, nullptr, kSetup},
    {"eof-reached", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"error-diffusion", Check::Refused, 0, 0, nullptr, kSetup},
    {"estimated-display-fps", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"estimated-frame-count", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"estimated-frame-number", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"estimated-vf-fps", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"external-file", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"external-files", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"fbo-format", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"ffmpeg-version", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"file-format", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"file-local-options", Check::Refused, 0, 0, nullptr, kLoadsCode},
    {"file-size", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"filename", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"filtered-metadata", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"fit-border", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"fixed-vo", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"focus-on-open", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"focused", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"font", Check::Refused, 0, 0, nullptr, kSetup},
    {"force-media-title", Check::Text, 0, -1, nullptr, nullptr},
    {"force-rgba-osd-rendering", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"force-seekable", Check::Refused, 0, 0, nullptr, kSetup},
    {"force-window", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"force-window-position", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"forcedsubsonly", Check::Refused, 0, 0, nullptr, kSetup},
    {"forceidx", Check::Refused, 0, 0, nullptr, kSetup},
    {"format", Check::Refused, 0, 0, nullptr, kSetup},
    {"fps", Check::Refused, 0, 0, nullptr, kSetup},
    {"frame-drop-count", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"framedrop", Check::Choice, 0, -1, "no|vo|decoder|decoder+vo", nullptr},
    {"frames", Check::Refused, 0, 0, nullptr, kSetup},
    {"fs", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"fs-black-out-screens", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"fs-screen", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"fs-screen-name", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"fullscreen", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"gamma", Check::Int, -100.0, 100.0, nullptr, nullptr},
    {"gamma-auto", Check::Refused, 0, 0, nullptr, kSetup},
    {"gamma-factor", Check::Refused, 0, 0, nullptr, kSetup},
    {"gamut-clipping", Check::Refused, 0, 0, nullptr, kSetup},
    {"gamut-mapping-mode", Check::Refused, 0, 0, nullptr, kSetup},
    {"gamut-warning", Check::Refused, 0, 0, nullptr, kSetup},
    {"gapless-audio", Check::Choice, 0, -1, "no|yes|weak", nullptr},
    {"geometry", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"glsl-shader", Check::Refused, 0, 0, nullptr, kLoadsCode},
    {"glsl-shader-opts", Check::Refused, 0, 0, nullptr, kLoadsCode},
    {"glsl-shaders", Check::Refused, 0, 0, nullptr, kLoadsCode},
    {"gpu-api", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"gpu-context", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"gpu-debug", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"gpu-dumb-mode", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"gpu-hwdec-interop", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"gpu-shader-cache-dir", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"gpu-sw", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"gpu-tex-pad-x", Check::Refused, 0, 0, nullptr, kSetup},
    {"gpu-tex-pad-y", Check::Refused, 0, 0, nullptr, kSetup},
    {"h", Check::Refused, 0, 0, nullptr, kSetup},
    {"hardframedrop", Check::Refused, 0, 0, nullptr, kSetup},
    {"hdr-compute-peak", Check::Refused, 0, 0, nullptr, kSetup},
    {"hdr-peak-decay-rate", Check::Refused, 0, 0, nullptr, kSetup},
    {"hdr-scene-threshold-high", Check::Refused, 0, 0, nullptr, kSetup},
    {"hdr-scene-threshold-low", Check::Refused, 0, 0, nullptr, kSetup},
    {"hdr-tone-mapping", Check::Refused, 0, 0, nullptr, kSetup},
    {"heartbeat-cmd", Check::Refused, 0, 0, nullptr, kRunsPrograms},
    {"height", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"help", Check::Refused, 0, 0, nullptr, kSetup},
    {"hidpi-window-scale", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"hls-bitrate", Check::Refused, 0, 0, nullptr, kSetup},
    {"hr-seek", Check::Choice, 0, -1, "no|absolute|yes|always|default", nullptr},
    {"hr-seek-demuxer-offset", Check::Refused, 0, 0, nullptr, kSetup},
    {"hr-seek-framedrop", Check::Flag, 0, -1, nullptr, nullptr},
    {"http-header-fields", Check::Headers, 0, -1, nullptr, nullptr},
    {"http-proxy", Check::Refused, 0, 0, nullptr, kOpensSockets},
    {"hue", Check::Int, -100.0, 100.0, nullptr, nullptr},
    {"hwdec", Check::Hwdec, 0, -1, nullptr, nullptr},
    {"hwdec-codecs", Check::Refused, 0, 0, nullptr, kSetup},
    {"hwdec-current", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"hwdec-extra-frames", Check::Refused, 0, 0, nullptr, kSetup},
    {"hwdec-image-format", Check::Refused, 0, 0, nullptr, kSetup},
    {"hwdec-interop", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"hwdec-preload", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"icc-3dlut-size", Check::Refused, 0, 0, nullptr, kSetup},
    {"icc-cache", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"icc-cache-dir", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"icc-contrast", Check::Refused, 0, 0, nullptr, kSetup},
    {"icc-force-contrast", Check::Refused, 0, 0, nullptr, kSetup},
    {"icc-intent", Check::Refused, 0, 0, nullptr, kSetup},
    {"icc-profile", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"icc-profile-auto", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"identify", Check::Refused, 0, 0, nullptr, kSetup},
    {"idle", Check::Refused, 0, 0, nullptr, kSetup},
    {"idle-active", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"idx", Check::Refused, 0, 0, nullptr, kSetup},
    {"ignore-path-in-watch-later-config", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"image-display-duration", Check::Double, 0.0, 86400.0, nullptr, nullptr},
    {"image-lut", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"image-lut-type", Check::Refused, 0, 0, nullptr, kSetup},
    {"image-subs-video-resolution", Check::Refused, 0, 0, nullptr, kSetup},
    {"include", Check::Refused, 0, 0, nullptr, kLoadsCode},
    {"index", Check::Refused, 0, 0, nullptr, kSetup},
    {"initial-audio-sync", Check::Refused, 0, 0, nullptr, kSetup},
    {"input-ar-delay", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"input-ar-rate", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"input-bindings", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"input-builtin-bindings", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"input-cmdlist", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"input-conf", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"input-cursor", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"input-default-bindings", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"input-doubleclick-time", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"input-gamepad", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"input-ipc-client", Check::Refused, 0, 0, nullptr, kOpensSockets},
    {"input-ipc-server", Check::Refused, 0, 0, nullptr, kOpensSockets},
    {"input-key-fifo-size", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"input-key-list", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"input-keylist", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"input-media-keys", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"input-right-alt-gr", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"input-terminal", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"input-test", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"input-unix-socket", Check::Refused, 0, 0, nullptr, kOpensSockets},
    {"input-vo-keyboard", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"input-x11-keyboard", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"interpolation", Check::Flag, 0, -1, nullptr, nullptr},
    {"interpolation-preserve", Check::Refused, 0, 0, nullptr, kSetup},
    {"interpolation-threshold", Check::Refused, 0, 0, nullptr, kSetup},
    {"inverse-tone-mapping", Check::Refused, 0, 0, nullptr, kSetup},
    {"jack-autostart", Check::Refused, 0, 0, nullptr, kRunsPrograms},
    {"jack-connect", Check::Refused, 0, 0, nullptr, kRunsPrograms},
    {"jack-name", Check::Refused, 0, 0, nullptr, kSetup},
    {"jack-port", Check::Refused, 0, 0, nullptr, kSetup},
    {"jack-std-channel-layout", Check::Refused, 0, 0, nullptr, kSetup},
    {"keep-open", Check::Choice, 0, -1, "no|yes|always", nullptr},
    {"keep-open-pause", Check::Flag, 0, -1, nullptr, nullptr},
    {"keepaspect", Check::Flag, 0, -1, nullptr, nullptr},
    {"keepaspect-window", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"lavdopts", Check::Refused, 0, 0, nullptr, kSetup},
    {"lavfdopts", Check::Refused, 0, 0, nullptr, kSetup},
    {"lavfi-complex", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"length", Check::RelTime, 0, -1, nullptr, nullptr},
    {"libass-version", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"linear-downscaling", Check::Refused, 0, 0, nullptr, kSetup},
    {"linear-scaling", Check::Refused, 0, 0, nullptr, kSetup},
    {"linear-upscaling", Check::Refused, 0, 0, nullptr, kSetup},
    {"list-options", Check::Refused, 0, 0, nullptr, kSetup},
    {"list-properties", Check::Refused, 0, 0, nullptr, kSetup},
    {"list-protocols", Check::Refused, 0, 0, nullptr, kSetup},
    {"load-auto-profiles", Check::Refused, 0, 0, nullptr, kLoadsCode},
    {"load-osd-console", Check::Refused, 0, 0, nullptr, kLoadsCode},
    {"load-scripts", Check::Refused, 0, 0, nullptr, kLoadsCode},
    {"load-stats-overlay", Check::Refused, 0, 0, nullptr, kLoadsCode},
    {"load-unsafe-playlists", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"log-file", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"loop", Check::Refused, 0, 0, nullptr, kSetup},
    {"loop-file", Check::Choice, 0.0, 10000.0, "no|inf|yes", nullptr},
    {"loop-playlist", Check::Choice, 1.0, 10000.0, "no|inf|yes|force", nullptr},
    {"lua", Check::Refused, 0, 0, nullptr, kLoadsCode},
    {"lua-opts", Check::Refused, 0, 0, nullptr, kRunsPrograms},
    {"lut", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"lut-type", Check::Refused, 0, 0, nullptr, kSetup},
    {"mc", Check::Refused, 0, 0, nullptr, kSetup},
    {"media-keys", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"media-title", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"merge-files", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"metadata", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"metadata-codepage", Check::Refused, 0, 0, nullptr, kSetup},
    {"mf-fps", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"mf-type", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"mistimed-frame-count", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"mixer", Check::Refused, 0, 0, nullptr, kSetup},
    {"mixer-active", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"mixer-channel", Check::Refused, 0, 0, nullptr, kSetup},
    {"mkv-subtitle-preroll", Check::Refused, 0, 0, nullptr, kSetup},
    {"monitoraspect", Check::Refused, 0, 0, nullptr, kSetup},
    {"monitorpixelaspect", Check::Refused, 0, 0, nullptr, kSetup},
    {"mouse-movements", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"mouse-pos", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"mpv-configuration", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"mpv-version", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"msg-color", Check::Refused, 0, 0, nullptr, kSetup},
    {"msg-level", Check::Refused, 0, 0, nullptr, kSetup},
    {"msg-module", Check::Refused, 0, 0, nullptr, kSetup},
    {"msg-time", Check::Refused, 0, 0, nullptr, kSetup},
    {"msgcolor", Check::Refused, 0, 0, nullptr, kSetup},
    {"msglevel", Check::Refused, 0, 0, nullptr, kSetup},
    {"msgmodule", Check::Refused, 0, 0, nullptr, kSetup},
    {"mute", Check::Choice, 0, -1, "no|auto|yes", nullptr},
    {"name", Check::Refused, 0, 0, nullptr, kSetup},
    {"native-fs", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"native-keyrepeat", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"network-timeout", Check::Double, 0.0, 3600.0, nullptr, nullptr},
    {"no-cache-pause-below", Check::Refused, 0, 0, nullptr, kSetup},
    {"no-ometadata", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"noar", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"noautosub", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"noconsolecontrols", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"nosound", Check::Refused, 0, 0, nullptr, kSetup},
    {"o", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"oac", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"oacopts", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"oafirst", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"oaoffset", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"oautofps", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"ocopy-metadata", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"ocopyts", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"of", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"ofopts", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"ofps", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"oharddup", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"omaxfps", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"on-all-workspaces", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"oneverdrop", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"ontop", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"ontop-level", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"opengl-backend", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"opengl-check-pattern-a", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"opengl-check-pattern-b", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"opengl-debug", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"opengl-dumb-mode", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"opengl-early-flush", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"opengl-es", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"opengl-fbo-format", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"opengl-gamma", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"opengl-glfinish", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"opengl-hwdec-interop", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"opengl-pbo", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"opengl-rectangle-textures", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"opengl-restrict", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"opengl-shader", Check::Refused, 0, 0, nullptr, kLoadsCode},
    {"opengl-shader-cache-dir", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"opengl-shaders", Check::Refused, 0, 0, nullptr, kLoadsCode},
    {"opengl-sw", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"opengl-swapinterval", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"opengl-tex-pad-x", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"opengl-tex-pad-y", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"opengl-vsync-fences", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"opengl-waitvsync", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"option-info", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"options", Check::Refused, 0, 0, nullptr, kLoadsCode},
    {"orawts", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"ordered-chapters", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"ordered-chapters-files", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"oremove-metadata", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"osc", Check::Refused, 0, 0, nullptr, kLoadsCode},
    {"osd-align-x", Check::Refused, 0, 0, nullptr, kSetup},
    {"osd-align-y", Check::Refused, 0, 0, nullptr, kSetup},
    {"osd-ass-cc", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"osd-back-color", Check::Color, 0, -1, nullptr, nullptr},
    {"osd-bar", Check::Refused, 0, 0, nullptr, kSetup},
    {"osd-bar-align-x", Check::Refused, 0, 0, nullptr, kSetup},
    {"osd-bar-align-y", Check::Refused, 0, 0, nullptr, kSetup},
    {"osd-bar-h", Check::Refused, 0, 0, nullptr, kSetup},
    {"osd-bar-w", Check::Refused, 0, 0, nullptr, kSetup},
    {"osd-blur", Check::Refused, 0, 0, nullptr, kSetup},
    {"osd-bold", Check::Flag, 0, -1, nullptr, nullptr},
    {"osd-border-color", Check::Color, 0, -1, nullptr, nullptr},
    {"osd-border-size", Check::Refused, 0, 0, nullptr, kSetup},
    {"osd-color", Check::Color, 0, -1, nullptr, nullptr},
    {"osd-dimensions", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"osd-duration", Check::Int, 0.0, 3600000.0, nullptr, nullptr},
    {"osd-font", Check::Text, 0, -1, nullptr, nullptr},
    {"osd-font-provider", Check::Refused, 0, 0, nullptr, kSetup},
    {"osd-font-size", Check::Int, 1.0, 9000.0, nullptr, nullptr},
    {"osd-fractions", Check::Refused, 0, 0, nullptr, kSetup},
    {"osd-height", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"osd-italic", Check::Flag, 0, -1, nullptr, nullptr},
    {"osd-justify", Check::Refused, 0, 0, nullptr, kSetup},
    {"osd-level", Check::Choice, 0, -1, "0|1|2|3", nullptr},
    {"osd-margin-x", Check::Refused, 0, 0, nullptr, kSetup},
    {"osd-margin-y", Check::Refused, 0, 0, nullptr, kSetup},
    {"osd-msg1", Check::Refused, 0, 0, nullptr, kSetup},
    {"osd-msg2", Check::Refused, 0, 0, nullptr, kSetup},
    {"osd-msg3", Check::Refused, 0, 0, nullptr, kSetup},
    {"osd-on-seek", Check::Choice, 0, -1, "no|bar|msg|msg-bar", nullptr},
    {"osd-par", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"osd-playing-msg", Check::Refused, 0, 0, nullptr, kSetup},
    {"osd-playing-msg-duration", Check::Refused, 0, 0, nullptr, kSetup},
    {"osd-scale", Check::Refused, 0, 0, nullptr, kSetup},
    {"osd-scale-by-window", Check::Refused, 0, 0, nullptr, kSetup},
    {"osd-shadow-color", Check::Color, 0, -1, nullptr, nullptr},
    {"osd-shadow-offset", Check::Refused, 0, 0, nullptr, kSetup},
    {"osd-spacing", Check::Refused, 0, 0, nullptr, kSetup},
    {"osd-status-msg", Check::Refused, 0, 0, nullptr, kSetup},
    {"osd-sym-cc", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"osd-width", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"osdlevel", Check::Refused, 0, 0, nullptr, kSetup},
    {"oset-metadata", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"ovc", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"ovcopts", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"override-display-fps", Check::Refused, 0, 0, nullptr, kSetup},
    {"ovfirst", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"ovoffset", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"packet-audio-bitrate", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"packet-sub-bitrate", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"packet-video-bitrate", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"panscan", Check::Double, 0.0, 1.0, nullptr, nullptr},
    {"panscanrange", Check::Refused, 0, 0, nullptr, kSetup},
    {"partially-seekable", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"path", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"pause", Check::Flag, 0, -1, nullptr, nullptr},
    {"paused-for-cache", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"percent-pos", Check::Double, 0.0, 100.0, nullptr, nullptr},
    {"perf-info", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"pid", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"pipewire-buffer", Check::Refused, 0, 0, nullptr, kSetup},
    {"pipewire-remote", Check::Refused, 0, 0, nullptr, kOpensSockets},
    {"play-dir", Check::Refused, 0, 0, nullptr, kSetup},
    {"playback-abort", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"playback-time", Check::Double, -1000000000.0, 1000000000.0, nullptr, nullptr},
    {"player-operation-mode", Check::Refused, 0, 0, nullptr, kLoadsCode},
    {"playing-msg", Check::Refused, 0, 0, nullptr, kSetup},
    {"playlist", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"playlist-count", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"playlist-current-pos", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"playlist-playing-pos", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"playlist-pos", Check::Int, -1.0, 2147483647.0, nullptr, nullptr},
    {"playlist-pos-1", Check::Int, 0.0, 2147483647.0, nullptr, nullptr},
    {"playlist-start", Check::Refused, 0, 0, nullptr, kSetup},
    {"playtime-remaining", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"pp", Check::Refused, 0, 0, nullptr, kSetup},
    {"pphelp", Check::Refused, 0, 0, nullptr, kSetup},
    {"prefetch-playlist", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"profile", Check::Refused, 0, 0, nullptr, kLoadsCode},
    {"profile-list", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"property-list", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"protocol-list", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"pulse-allow-suspended", Check::Refused, 0, 0, nullptr, kSetup},
    {"pulse-buffer", Check::Refused, 0, 0, nullptr, kSetup},
    {"pulse-host", Check::Refused, 0, 0, nullptr, kOpensSockets},
    {"pulse-latency-hacks", Check::Refused, 0, 0, nullptr, kSetup},
    {"quiet", Check::Refused, 0, 0, nullptr, kSetup},
    {"rar-list-all-volumes", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"rawaudio", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"rawvideo", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"really-quiet", Check::Refused, 0, 0, nullptr, kSetup},
    {"rebase-start-time", Check::Refused, 0, 0, nullptr, kSetup},
    {"record-file", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"referrer", Check::Text, 0, -1, nullptr, nullptr},
    {"replaygain", Check::Choice, 0, -1, "no|track|album", nullptr},
    {"replaygain-clip", Check::Flag, 0, -1, nullptr, nullptr},
    {"replaygain-fallback", Check::Double, -200.0, 60.0, nullptr, nullptr},
    {"replaygain-preamp", Check::Double, -150.0, 150.0, nullptr, nullptr},
    {"reset-on-next-file", Check::Refused, 0, 0, nullptr, kLoadsCode},
    {"resume-playback", Check::Refused, 0, 0, nullptr, kLoadsCode},
    {"resume-playback-check-mtime", Check::Refused, 0, 0, nullptr, kLoadsCode},
    {"right-alt-gr", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"rtsp-transport", Check::Refused, 0, 0, nullptr, kOpensSockets},
    {"saturation", Check::Int, -100.0, 100.0, nullptr, nullptr},
    {"save-position-on-quit", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"scale", Check::Refused, 0, 0, nullptr, kSetup},
    {"scale-antiring", Check::Refused, 0, 0, nullptr, kSetup},
    {"scale-blur", Check::Refused, 0, 0, nullptr, kSetup},
    {"scale-clamp", Check::Refused, 0, 0, nullptr, kSetup},
    {"scale-cutoff", Check::Refused, 0, 0, nullptr, kSetup},
    {"scale-param1", Check::Refused, 0, 0, nullptr, kSetup},
    {"scale-param2", Check::Refused, 0, 0, nullptr, kSetup},
    {"scale-radius", Check::Refused, 0, 0, nullptr, kSetup},
    {"scale-taper", Check::Refused, 0, 0, nullptr, kSetup},
    {"scale-wblur", Check::Refused, 0, 0, nullptr, kSetup},
    {"scale-window", Check::Refused, 0, 0, nullptr, kSetup},
    {"scale-wparam", Check::Refused, 0, 0, nullptr, kSetup},
    {"scale-wtaper", Check::Refused, 0, 0, nullptr, kSetup},
    {"scaler-lut-size", Check::Refused, 0, 0, nullptr, kSetup},
    {"scaler-resizes-only", Check::Refused, 0, 0, nullptr, kSetup},
    {"screen", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"screen-name", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"screenshot-directory", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"screenshot-format", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"screenshot-high-bit-depth", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"screenshot-jpeg-quality", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"screenshot-jpeg-source-chroma", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"screenshot-jxl-distance", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"screenshot-jxl-effort", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"screenshot-png-compression", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"screenshot-png-filter", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"screenshot-sw", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"screenshot-tag-colorspace", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"screenshot-template", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"screenshot-webp-compression", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"screenshot-webp-lossless", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"screenshot-webp-quality", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"script", Check::Refused, 0, 0, nullptr, kLoadsCode},
    {"script-opts", Check::Refused, 0, 0, nullptr, kRunsPrograms},
    {"scripts", Check::Refused, 0, 0, nullptr, kLoadsCode},
    {"sdl-buflen", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"sdl-sw", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"sdl-switch-mode", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"sdl-vsync", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"secondary-sid", Check::Choice, 0.0, 8190.0, "no|auto", nullptr},
    {"secondary-sub-end", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"secondary-sub-start", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"secondary-sub-text", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"secondary-sub-visibility", Check::Flag, 0, -1, nullptr, nullptr},
    {"seekable", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"seeking", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"shared-script-properties", Check::Refused, 0, 0, nullptr, kLoadsCode},
    {"sharpen", Check::Refused, 0, 0, nullptr, kSetup},
    {"show-profile", Check::Refused, 0, 0, nullptr, kLoadsCode},
    {"shuffle", Check::Refused, 0, 0, nullptr, kSetup},
    {"sid", Check::Choice, 0.0, 8190.0, "no|auto", nullptr},
    {"sigmoid-center", Check::Refused, 0, 0, nullptr, kSetup},
    {"sigmoid-slope", Check::Refused, 0, 0, nullptr, kSetup},
    {"sigmoid-upscaling", Check::Refused, 0, 0, nullptr, kSetup},
    {"slang", Check::Languages, 0, -1, nullptr, nullptr},
    {"snap-window", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"softvol-max", Check::Refused, 0, 0, nullptr, kSetup},
    {"speed", Check::Double, 0.01, 100.0, nullptr, nullptr},
    {"spirv-compiler", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"spugauss", Check::Refused, 0, 0, nullptr, kSetup},
    {"srate", Check::Refused, 0, 0, nullptr, kSetup},
    {"ss", Check::Refused, 0, 0, nullptr, kSetup},
    {"sstep", Check::Refused, 0, 0, nullptr, kSetup},
    {"start", Check::RelTime, 0, -1, nullptr, nullptr},
    {"status-msg", Check::Refused, 0, 0, nullptr, kSetup},
    {"stop-playback-on-init-failure", Check::Refused, 0, 0, nullptr, kSetup},
    {"stop-screensaver", Check::Refused, 0, 0, nullptr, kSetup},
    {"stop-xscreensaver", Check::Refused, 0, 0, nullptr, kSetup},
    {"stream-buffer-size", Check::Refused, 0, 0, nullptr, kSetup},
    {"stream-capture", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"stream-dump", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"stream-end", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"stream-lavf-o", Check::Refused, 0, 0, nullptr, kOpensSockets},
    {"stream-open-filename", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"stream-path", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"stream-pos", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"stream-record", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"stretch-dvd-subs", Check::Refused, 0, 0, nullptr, kSetup},
    {"stretch-image-subs-to-screen", Check::Refused, 0, 0, nullptr, kSetup},
    {"sub", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"sub-align-x", Check::Choice, 0, -1, "left|center|right", nullptr},
    {"sub-align-y", Check::Choice, 0, -1, "top|center|bottom", nullptr},
    {"sub-ass", Check::Flag, 0, -1, nullptr, nullptr},
    {"sub-ass-force-margins", Check::Flag, 0, -1, nullptr, nullptr},
    {"sub-ass-force-style", Check::Refused, 0, 0, nullptr, kSetup},
    {"sub-ass-hinting", Check::Choice, 0, -1, "none|light|normal|native", nullptr},
    {"sub-ass-justify", Check::Flag, 0, -1, nullptr, nullptr},
    {"sub-ass-line-spacing", Check::Double, -1000.0, 1000.0, nullptr, nullptr},
    {"sub-ass-override", Check::Choice, 0, -1, "no|yes|force|scale|strip", nullptr},
    {"sub-ass-scale-with-window", Check::Flag, 0, -1, nullptr, nullptr},
    {"sub-ass-shaper", Check::Choice, 0, -1, "simple|complex", nullptr},
    {"sub-ass-style-override", Check::Refused, 0, 0, nullptr, kSetup},
    {"sub-ass-styles", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"sub-ass-vsfilter-aspect-compat", Check::Flag, 0, -1, nullptr, nullptr},
    {"sub-ass-vsfilter-blur-compat", Check::Refused, 0, 0, nullptr, kSetup},
    {"sub-ass-vsfilter-color-compat", Check::Refused, 0, 0, nullptr, kSetup},
    {"sub-auto", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"sub-back-color", Check::Color, 0, -1, nullptr, nullptr},
    {"sub-bitrate", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"sub-blur", Check::Double, 0.0, 20.0, nullptr, nullptr},
    {"sub-bold", Check::Flag, 0, -1, nullptr, nullptr},
    {"sub-border-color", Check::Color, 0, -1, nullptr, nullptr},
    {"sub-border-size", Check::Double, 0.0, 100.0, nullptr, nullptr},
    {"sub-clear-on-seek", Check::Flag, 0, -1, nullptr, nullptr},
    {"sub-codepage", Check::Refused, 0, 0, nullptr, kSetup},
    {"sub-color", Check::Color, 0, -1, nullptr, nullptr},
    {"sub-create-cc-track", Check::Refused, 0, 0, nullptr, kSetup},
    {"sub-delay", Check::Double, -86400.0, 86400.0, nullptr, nullptr},
    {"sub-demuxer", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"sub-end", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"sub-file", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"sub-file-paths", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"sub-files", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"sub-filter-jsre", Check::Refused, 0, 0, nullptr, kCrashes},
    {"sub-filter-regex", Check::Refused, 0, 0, nullptr, kCrashes},
    {"sub-filter-regex-enable", Check::Refused, 0, 0, nullptr, kCrashes},
    {"sub-filter-regex-plain", Check::Refused, 0, 0, nullptr, kCrashes},
    {"sub-filter-regex-warn", Check::Refused, 0, 0, nullptr, kCrashes},
    {"sub-filter-sdh", Check::Flag, 0, -1, nullptr, nullptr},
    {"sub-filter-sdh-harder", Check::Flag, 0, -1, nullptr, nullptr},
    {"sub-fix-timing", Check::Flag, 0, -1, nullptr, nullptr},
    {"sub-font", Check::Text, 0, -1, nullptr, nullptr},
    {"sub-font-provider", Check::Refused, 0, 0, nullptr, kSetup},
    {"sub-font-size", Check::Double, 1.0, 9000.0, nullptr, nullptr},
    {"sub-forced-only", Check::Choice, 0, -1, "auto|no|yes", nullptr},
    {"sub-fps", Check::Double, 0.0, 1000.0, nullptr, nullptr},
    {"sub-fuzziness", Check::Refused, 0, 0, nullptr, kSetup},
    {"sub-gauss", Check::Refused, 0, 0, nullptr, kSetup},
    {"sub-gray", Check::Flag, 0, -1, nullptr, nullptr},
    {"sub-italic", Check::Flag, 0, -1, nullptr, nullptr},
    {"sub-justify", Check::Choice, 0, -1, "auto|left|center|right", nullptr},
    {"sub-margin-x", Check::Int, 0.0, 300.0, nullptr, nullptr},
    {"sub-margin-y", Check::Int, 0.0, 600.0, nullptr, nullptr},
    {"sub-past-video-end", Check::Flag, 0, -1, nullptr, nullptr},
    {"sub-paths", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"sub-pos", Check::Int, 0.0, 150.0, nullptr, nullptr},
    {"sub-scale", Check::Double, 0.0, 100.0, nullptr, nullptr},
    {"sub-scale-by-window", Check::Flag, 0, -1, nullptr, nullptr},
    {"sub-scale-with-window", Check::Flag, 0, -1, nullptr, nullptr},
    {"sub-shadow-color", Check::Color, 0, -1, nullptr, nullptr},
    {"sub-shadow-offset", Check::Double, 0.0, 100.0, nullptr, nullptr},
    {"sub-spacing", Check::Double, -10.0, 10.0, nullptr, nullptr},
    {"sub-speed", Check::Double, 0.01, 100.0, nullptr, nullptr},
    {"sub-start", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"sub-text", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"sub-text-align-x", Check::Refused, 0, 0, nullptr, kSetup},
    {"sub-text-align-y", Check::Refused, 0, 0, nullptr, kSetup},
    {"sub-text-ass", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"sub-text-back-color", Check::Refused, 0, 0, nullptr, kSetup},
    {"sub-text-blur", Check::Refused, 0, 0, nullptr, kSetup},
    {"sub-text-bold", Check::Refused, 0, 0, nullptr, kSetup},
    {"sub-text-border-color", Check::Refused, 0, 0, nullptr, kSetup},
    {"sub-text-border-size", Check::Refused, 0, 0, nullptr, kSetup},
    {"sub-text-color", Check::Refused, 0, 0, nullptr, kSetup},
    {"sub-text-font", Check::Refused, 0, 0, nullptr, kSetup},
    {"sub-text-font-size", Check::Refused, 0, 0, nullptr, kSetup},
    {"sub-text-italic", Check::Refused, 0, 0, nullptr, kSetup},
    {"sub-text-margin-x", Check::Refused, 0, 0, nullptr, kSetup},
    {"sub-text-margin-y", Check::Refused, 0, 0, nullptr, kSetup},
    {"sub-text-shadow-color", Check::Refused, 0, 0, nullptr, kSetup},
    {"sub-text-shadow-offset", Check::Refused, 0, 0, nullptr, kSetup},
    {"sub-text-spacing", Check::Refused, 0, 0, nullptr, kSetup},
    {"sub-use-margins", Check::Flag, 0, -1, nullptr, nullptr},
    {"sub-visibility", Check::Flag, 0, -1, nullptr, nullptr},
    {"subcp", Check::Refused, 0, 0, nullptr, kSetup},
    {"subdelay", Check::Refused, 0, 0, nullptr, kSetup},
    {"subfile", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"subfont", Check::Refused, 0, 0, nullptr, kSetup},
    {"subfont-text-scale", Check::Refused, 0, 0, nullptr, kSetup},
    {"subfps", Check::Refused, 0, 0, nullptr, kSetup},
    {"subpos", Check::Refused, 0, 0, nullptr, kSetup},
    {"subs-with-matching-audio", Check::Flag, 0, -1, nullptr, nullptr},
    {"swapchain-depth", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"sws-allow-zimg", Check::Refused, 0, 0, nullptr, kSetup},
    {"sws-bitexact", Check::Refused, 0, 0, nullptr, kSetup},
    {"sws-cgb", Check::Refused, 0, 0, nullptr, kSetup},
    {"sws-chs", Check::Refused, 0, 0, nullptr, kSetup},
    {"sws-cs", Check::Refused, 0, 0, nullptr, kSetup},
    {"sws-cvs", Check::Refused, 0, 0, nullptr, kSetup},
    {"sws-fast", Check::Refused, 0, 0, nullptr, kSetup},
    {"sws-lgb", Check::Refused, 0, 0, nullptr, kSetup},
    {"sws-ls", Check::Refused, 0, 0, nullptr, kSetup},
    {"sws-scaler", Check::Refused, 0, 0, nullptr, kSetup},
    {"target-colorspace-hint", Check::Refused, 0, 0, nullptr, kSetup},
    {"target-lut", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"target-peak", Check::Refused, 0, 0, nullptr, kSetup},
    {"target-prim", Check::Refused, 0, 0, nullptr, kSetup},
    {"target-trc", Check::Refused, 0, 0, nullptr, kSetup},
    {"taskbar-progress", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"teletext-page", Check::Refused, 0, 0, nullptr, kSetup},
    {"temporal-dither", Check::Refused, 0, 0, nullptr, kSetup},
    {"temporal-dither-period", Check::Refused, 0, 0, nullptr, kSetup},
    {"term-osd", Check::Refused, 0, 0, nullptr, kSetup},
    {"term-osd-bar", Check::Refused, 0, 0, nullptr, kSetup},
    {"term-osd-bar-chars", Check::Refused, 0, 0, nullptr, kSetup},
    {"term-playing-msg", Check::Refused, 0, 0, nullptr, kSetup},
    {"term-status-msg", Check::Refused, 0, 0, nullptr, kSetup},
    {"term-title", Check::Refused, 0, 0, nullptr, kSetup},
    {"terminal", Check::Refused, 0, 0, nullptr, kSetup},
    {"time-pos", Check::Double, -1000000000.0, 1000000000.0, nullptr, nullptr},
    {"time-remaining", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"time-start", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"title", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"tls-ca-file", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"tls-cert-file", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"tls-key-file", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"tls-verify", Check::Refused, 0, 0, nullptr, kSetup},
    {"tone-mapping", Check::Refused, 0, 0, nullptr, kSetup},
    {"tone-mapping-crosstalk", Check::Refused, 0, 0, nullptr, kSetup},
    {"tone-mapping-desaturate", Check::Refused, 0, 0, nullptr, kSetup},
    {"tone-mapping-desaturate-exponent", Check::Refused, 0, 0, nullptr, kSetup},
    {"tone-mapping-max-boost", Check::Refused, 0, 0, nullptr, kSetup},
    {"tone-mapping-mode", Check::Refused, 0, 0, nullptr, kSetup},
    {"tone-mapping-param", Check::Refused, 0, 0, nullptr, kSetup},
    {"total-avsync-change", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"track-auto-selection", Check::Flag, 0, -1, nullptr, nullptr},
    {"track-list", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"tscale", Check::Refused, 0, 0, nullptr, kSetup},
    {"tscale-antiring", Check::Refused, 0, 0, nullptr, kSetup},
    {"tscale-blur", Check::Refused, 0, 0, nullptr, kSetup},
    {"tscale-clamp", Check::Refused, 0, 0, nullptr, kSetup},
    {"tscale-cutoff", Check::Refused, 0, 0, nullptr, kSetup},
    {"tscale-param1", Check::Refused, 0, 0, nullptr, kSetup},
    {"tscale-param2", Check::Refused, 0, 0, nullptr, kSetup},
    {"tscale-radius", Check::Refused, 0, 0, nullptr, kSetup},
    {"tscale-taper", Check::Refused, 0, 0, nullptr, kSetup},
    {"tscale-wblur", Check::Refused, 0, 0, nullptr, kSetup},
    {"tscale-window", Check::Refused, 0, 0, nullptr, kSetup},
    {"tscale-wparam", Check::Refused, 0, 0, nullptr, kSetup},
    {"tscale-wtaper", Check::Refused, 0, 0, nullptr, kSetup},
    {"tvscan", Check::Refused, 0, 0, nullptr, kSetup},
    {"untimed", Check::Refused, 0, 0, nullptr, kSetup},
    {"use-embedded-icc-profile", Check::Refused, 0, 0, nullptr, kSetup},
    {"use-filedir-conf", Check::Refused, 0, 0, nullptr, kLoadsCode},
    {"use-filename-title", Check::Refused, 0, 0, nullptr, kSetup},
    {"user-agent", Check::Text, 0, -1, nullptr, nullptr},
    {"v", Check::Refused, 0, 0, nullptr, kSetup},
    {"vaapi-device", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"vc", Check::Refused, 0, 0, nullptr, kSetup},
    {"vd", Check::Refused, 0, 0, nullptr, kSetup},
    {"vd-lavc-assume-old-x264", Check::Refused, 0, 0, nullptr, kSetup},
    {"vd-lavc-bitexact", Check::Refused, 0, 0, nullptr, kSetup},
    {"vd-lavc-check-hw-profile", Check::Refused, 0, 0, nullptr, kSetup},
    {"vd-lavc-dr", Check::Refused, 0, 0, nullptr, kSetup},
    {"vd-lavc-fast", Check::Refused, 0, 0, nullptr, kSetup},
    {"vd-lavc-film-grain", Check::Refused, 0, 0, nullptr, kSetup},
    {"vd-lavc-framedrop", Check::Refused, 0, 0, nullptr, kSetup},
    {"vd-lavc-o", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"vd-lavc-show-all", Check::Refused, 0, 0, nullptr, kSetup},
    {"vd-lavc-skipframe", Check::Refused, 0, 0, nullptr, kSetup},
    {"vd-lavc-skipidct", Check::Refused, 0, 0, nullptr, kSetup},
    {"vd-lavc-skiploopfilter", Check::Refused, 0, 0, nullptr, kSetup},
    {"vd-lavc-software-fallback", Check::Refused, 0, 0, nullptr, kSetup},
    {"vd-lavc-threads", Check::Refused, 0, 0, nullptr, kSetup},
    {"vd-queue-enable", Check::Refused, 0, 0, nullptr, kSetup},
    {"vd-queue-max-bytes", Check::Refused, 0, 0, nullptr, kSetup},
    {"vd-queue-max-samples", Check::Refused, 0, 0, nullptr, kSetup},
    {"vd-queue-max-secs", Check::Refused, 0, 0, nullptr, kSetup},
    {"version", Check::Refused, 0, 0, nullptr, kSetup},
    {"vf", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"vf-defaults", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"vf-metadata", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"vid", Check::Choice, 0.0, 8190.0, "no|auto", nullptr},
    {"video", Check::Refused, 0, 0, nullptr, kSetup},
    {"video-align-x", Check::Double, -1.0, 1.0, nullptr, nullptr},
    {"video-align-y", Check::Double, -1.0, 1.0, nullptr, nullptr},
    {"video-aspect", Check::Refused, 0, 0, nullptr, kSetup},
    {"video-aspect-method", Check::Refused, 0, 0, nullptr, kSetup},
    {"video-aspect-override", Check::Double, -1.0, 10.0, nullptr, nullptr},
    {"video-backward-batch", Check::Refused, 0, 0, nullptr, kSetup},
    {"video-backward-overlap", Check::Refused, 0, 0, nullptr, kSetup},
    {"video-bitrate", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"video-codec", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"video-dec-params", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"video-format", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"video-frame-info", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"video-latency-hacks", Check::Refused, 0, 0, nullptr, kSetup},
    {"video-margin-ratio-bottom", Check::Refused, 0, 0, nullptr, kSetup},
    {"video-margin-ratio-left", Check::Refused, 0, 0, nullptr, kSetup},
    {"video-margin-ratio-right", Check::Refused, 0, 0, nullptr, kSetup},
    {"video-margin-ratio-top", Check::Refused, 0, 0, nullptr, kSetup},
    {"video-osd", Check::Refused, 0, 0, nullptr, kSetup},
    {"video-out-params", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"video-output-levels", Check::Refused, 0, 0, nullptr, kSetup},
    {"video-pan-x", Check::Double, -3.0, 3.0, nullptr, nullptr},
    {"video-pan-y", Check::Double, -3.0, 3.0, nullptr, nullptr},
    {"video-params", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"video-reversal-buffer", Check::Refused, 0, 0, nullptr, kSetup},
    {"video-rotate", Check::Choice, 0.0, 359.0, "no", nullptr},
    {"video-scale-x", Check::Double, 0.0, 10000.0, nullptr, nullptr},
    {"video-scale-y", Check::Double, 0.0, 10000.0, nullptr, nullptr},
    {"video-speed-correction", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"video-stereo-mode", Check::Refused, 0, 0, nullptr, kSetup},
    {"video-sync", Check::Choice, 0, -1,
     "audio|display-resample|display-resample-vdrop|display-resample-desync|display-adrop|display-vdrop|display-desync|"
     "desync",
     nullptr},
    {"video-sync-max-audio-change", Check::Refused, 0, 0, nullptr, kSetup},
    {"video-sync-max-factor", Check::Refused, 0, 0, nullptr, kSetup},
    {"video-sync-max-video-change", Check::Refused, 0, 0, nullptr, kSetup},
    {"video-timing-offset", Check::Refused, 0, 0, nullptr, kSetup},
    {"video-unscaled", Check::Choice, 0, -1, "no|yes|downscale-big", nullptr},
    {"video-zoom", Check::Double, -20.0, 20.0, nullptr, nullptr},
    {"vlang", Check::Languages, 0, -1, nullptr, nullptr},
    {"vo", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-configured", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-delayed-frame-count", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-drop-frame-count", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-image-format", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"vo-image-high-bit-depth", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"vo-image-jpeg-quality", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"vo-image-jpeg-source-chroma", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"vo-image-jxl-distance", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"vo-image-jxl-effort", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"vo-image-outdir", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"vo-image-png-compression", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"vo-image-png-filter", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"vo-image-tag-colorspace", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"vo-image-webp-compression", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"vo-image-webp-lossless", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"vo-image-webp-quality", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"vo-null-fps", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-passes", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-sixel-cols", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-sixel-dither", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-sixel-exit-clear", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-sixel-fixedpalette", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-sixel-height", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-sixel-left", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-sixel-pad-x", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-sixel-pad-y", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-sixel-reqcolors", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-sixel-rows", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-sixel-threshold", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-sixel-top", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-sixel-width", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-tct-256", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-tct-algo", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-tct-height", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-tct-width", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-vaapi-scaled-osd", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-vaapi-scaling", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-vdpau-chroma-deint", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-vdpau-colorkey", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-vdpau-composite-detect", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-vdpau-denoise", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-vdpau-force-yuv", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-vdpau-fps", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-vdpau-hqscaling", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-vdpau-output-surfaces", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-vdpau-output_surfaces", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-vdpau-pullup", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-vdpau-queuetime-fs", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-vdpau-queuetime-windowed", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-vdpau-queuetime_fs", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-vdpau-queuetime_windowed", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vo-vdpau-sharpen", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vobsub", Check::Refused, 0, 0, nullptr, kReadsFiles},
    {"volstep", Check::Refused, 0, 0, nullptr, kSetup},
    {"volume", Check::Double, 0.0, 1000.0, nullptr, nullptr},
    {"volume-max", Check::Double, 100.0, 1000.0, nullptr, nullptr},
    {"vsync-jitter", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"vsync-ratio", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"vulkan-async-compute", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vulkan-async-transfer", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vulkan-device", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vulkan-disable-events", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vulkan-display-display", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vulkan-display-mode", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vulkan-display-plane", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vulkan-queue-count", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"vulkan-swap-mode", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"watch-later-directory", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"watch-later-options", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"wayland-app-id", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"wayland-configure-bounds", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"wayland-disable-vsync", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"wayland-edge-pixels-pointer", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"wayland-edge-pixels-touch", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"wid", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"width", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"window-dragging", Check::Refused, 0, 0, nullptr, kBindsInput},
    {"window-maximized", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"window-minimized", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"window-scale", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"working-directory", Check::Refused, 0, 0, nullptr, kReadOnly},
    {"write-filename-in-watch-later-config", Check::Refused, 0, 0, nullptr, kWritesFiles},
    {"x11-bypass-compositor", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"x11-name", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"x11-netwm", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"x11-present", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"xineramascreen", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"xv-adaptor", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"xv-buffers", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"xv-ck", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"xv-ck-method", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"xv-colorkey", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"xv-no-colorkey", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"xv-port", Check::Refused, 0, 0, nullptr, kTakesVideo},
    {"xy", Check::Refused, 0, 0, nullptr, kSetup},
    {"ytdl", Check::Refused, 0, 0, nullptr, kRunsPrograms},
    {"ytdl-format", Check::Text, 0, -1, nullptr, nullptr}, // unused: ytdl is off for good
    {"ytdl-raw-options", Check::Refused, 0, 0, nullptr, kRunsPrograms},
    {"zimg-dither", Check::Refused, 0, 0, nullptr, kSetup},
    {"zimg-fast", Check::Refused, 0, 0, nullptr, kSetup},
    {"zimg-scaler", Check::Refused, 0, 0, nullptr, kSetup},
    {"zimg-scaler-chroma", Check::Refused, 0, 0, nullptr, kSetup},
    {"zimg-scaler-chroma-param-a", Check::Refused, 0, 0, nullptr, kSetup},
    {"zimg-scaler-chroma-param-b", Check::Refused, 0, 0, nullptr, kSetup},
    {"zimg-scaler-param-a", Check::Refused, 0, 0, nullptr, kSetup},
    {"zimg-scaler-param-b", Check::Refused, 0, 0, nullptr, kSetup},
    {"zimg-threads", Check::Refused, 0, 0, nullptr, kSetup},
    {"zoom", Check::Refused, 0, 0, nullptr, kSetup},
    {"{", Check::Refused, 0, 0, nullptr, kLoadsCode},
    {"}", Check::Refused, 0, 0, nullptr, kLoadsCode},
};

// Every hardware decoder name of libmpv 0.35 (mpv --hwdec=help lists those of
// this build), the automatic modes and the old "yes".
const char *const kHwdecNames[] = {"no",
                                   "yes",
                                   "auto",
                                   "auto-safe",
                                   "auto-copy",
                                   "auto-copy-safe",
                                   "vaapi",
                                   "vaapi-copy",
                                   "vdpau",
                                   "vdpau-copy",
                                   "nvdec",
                                   "nvdec-copy",
                                   "cuda",
                                   "cuda-copy",
                                   "qsv",
                                   "qsv-copy",
                                   "drm",
                                   "drm-copy",
                                   "v4l2m2m",
                                   "v4l2m2m-copy",
                                   "mmal",
                                   "mmal-copy",
                                   "rkmpp",
                                   "mediacodec",
                                   "mediacodec-copy",
                                   "videotoolbox",
                                   "videotoolbox-copy",
                                   "d3d11va",
                                   "d3d11va-copy",
                                   "dxva2",
                                   "dxva2-copy",
                                   "crystalhd"};

QMutex devicesLock;
QStringList knownDevices;

bool isString(const QVariant &v) { return v.userType() == QMetaType::QString; }

bool isNumber(const QVariant &v) { return v.userType() == QMetaType::LongLong || v.userType() == QMetaType::Double; }

// A number as libmpv's parsers take it from a string, strictly: no spaces,
// no "inf" or "nan", no hex.
bool parseNumber(const QString &s, double *out)
{
    static const QRegularExpression re(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]{1,3})?$"));
    if (s.size() > 40 || !re.match(s).hasMatch())
        return false;
    bool ok = false;
    *out = s.toDouble(&ok);
    return ok && std::isfinite(*out);
}

bool numberOf(const QVariant &v, double *out)
{
    if (v.userType() == QMetaType::LongLong) {
        *out = double(v.toLongLong());
        return true;
    }
    if (v.userType() == QMetaType::Double) {
        *out = v.toDouble();
        return std::isfinite(*out);
    }
    return isString(v) && parseNumber(v.toString(), out);
}

QString rangeRefusal(const Entry &e, double x, bool whole)
{
    if (whole && x != std::floor(x))
        return QStringLiteral("not a whole number");
    if (x < e.min || x > e.max)
        return QStringLiteral("out of range");
    return QString();
}

QStringList choicesOf(const Entry &e)
{
    return e.choices ? QString::fromLatin1(e.choices).split(QLatin1Char('|')) : QStringList();
}

// [+-]seconds, [+-][[hh:]mm:]ss[.frac]
bool isTimeText(const QString &s)
{
    static const QRegularExpression re(
        QStringLiteral("^[+-]?([0-9]{1,10}(\\.[0-9]{0,9})?|([0-9]{1,6}:)?[0-9]{1,2}:[0-9]{1,2}(\\.[0-9]{0,9})?)$"));
    return re.match(s).hasMatch();
}

bool isTime(const QVariant &v)
{
    double x = 0;
    if (isNumber(v))
        return numberOf(v, &x) && std::fabs(x) < 1e10;
    return isString(v) && isTimeText(v.toString());
}

QString colorRefusal(const QVariant &v)
{
    static const QRegularExpression hex(QStringLiteral("^#([0-9a-fA-F]{6}|[0-9a-fA-F]{8})$"));
    static const QRegularExpression parts(QStringLiteral("^[0-9.]{1,10}(/[0-9.]{1,10}){0,3}$"));
    if (!isString(v))
        return QStringLiteral("not a colour");
    const QString s = v.toString();
    if (hex.match(s).hasMatch())
        return QString();
    if (!parts.match(s).hasMatch())
        return QStringLiteral("not a colour");
    for (const QString &p : s.split(QLatin1Char('/'))) {
        double x = 0;
        if (!parseNumber(p, &x) || x < 0 || x > 1)
            return QStringLiteral("not a colour");
    }
    return QString();
}

QString byteSizeRefusal(const Entry &e, const QVariant &v)
{
    double x = 0;
    if (isString(v)) {
        static const QRegularExpression re(QStringLiteral("^([0-9]{1,13})(([KMG])iB|B)?$"));
        const QRegularExpressionMatch m = re.match(v.toString());
        if (!m.hasMatch())
            return QStringLiteral("not a byte size");
        x = m.captured(1).toDouble();
        const QString unit = m.captured(3);
        x *= unit == QLatin1String("K")  ? 1024.0
            : unit == QLatin1String("M") ? 1048576.0
            : unit == QLatin1String("G") ? 1073741824.0
                                         : 1.0;
    } else if (!numberOf(v, &x)) {
        return QStringLiteral("not a byte size");
    }
    return rangeRefusal(e, x, true);
}

QStringList listElements(const QVariant &v, bool *ok)
{
    *ok = true;
    if (isString(v)) {
        const QString s = v.toString();
        return s.isEmpty() ? QStringList() : s.split(QLatin1Char(','));
    }
    if (v.userType() != QMetaType::QVariantList) {
        *ok = false;
        return {};
    }
    QStringList out;
    for (const QVariant &item : v.toList()) {
        if (!isString(item)) {
            *ok = false;
            return {};
        }
        out << item.toString();
    }
    return out;
}

bool isLanguageCode(const QString &s)
{
    // ISO 639 codes, optionally with BCP 47 subtags ("pt-BR", "zh-Hant").
    static const QRegularExpression re(QStringLiteral("^[A-Za-z]{2,3}(-[A-Za-z0-9]{1,8}){0,3}$"));
    return re.match(s).hasMatch();
}

bool isHeaderField(const QString &s)
{
    // RFC 9110: a token, ':', then a value of visible characters and blanks.
    static const QRegularExpression re(
        QStringLiteral("^[!#$%&'*+.^_`|~0-9A-Za-z-]{1,100}:[ \\t]*[^\\x00-\\x1f\\x7f]{0,4000}$"));
    return re.match(s).hasMatch() && !hasControlCharacter(s);
}

QString textRefusal(const QVariant &v)
{
    if (!isString(v))
        return QStringLiteral("not text");
    const QString s = v.toString();
    if (s.size() > 1024)
        return QStringLiteral("text too long");
    if (hasControlCharacter(s))
        return QStringLiteral("text with control characters");
    return QString();
}

} // namespace

bool hasControlCharacter(const QString &s)
{
    for (const QChar c : s) {
        const ushort u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f))
            return true;
    }
    return false;
}

const Entry *find(const QString &name)
{
    const QByteArray key = name.toLatin1();
    if (key.isEmpty() || QString::fromLatin1(key) != name)
        return nullptr;
    const Entry *end = kTable + entryCount();
    const Entry *at = std::lower_bound(
        kTable, end, key, [](const Entry &e, const QByteArray &k) { return std::strcmp(e.name, k.constData()) < 0; });
    return at != end && key == at->name ? at : nullptr;
}

QString valueRefusal(const Entry &e, const QVariant &value)
{
    double x = 0;
    switch (e.check) {
    case Check::Refused:
        return QString::fromLatin1(e.refusal);
    case Check::Flag:
        if (value.userType() == QMetaType::Bool)
            return QString();
        if (isString(value) && (value.toString() == QLatin1String("yes") || value.toString() == QLatin1String("no")))
            return QString();
        return QStringLiteral("not a flag");
    case Check::Int:
    case Check::Double:
        if (!numberOf(value, &x))
            return QStringLiteral("not a number");
        return rangeRefusal(e, x, e.check == Check::Int);
    case Check::Choice: {
        const QStringList choices = choicesOf(e);
        if (isString(value) && choices.contains(value.toString()))
            return QString();
        if (value.userType() == QMetaType::Bool)
            return choices.contains(value.toBool() ? QStringLiteral("yes") : QStringLiteral("no"))
                ? QString()
                : QStringLiteral("not one of the choices");
        if (e.min <= e.max && numberOf(value, &x))
            return rangeRefusal(e, x, true);
        return QStringLiteral("not one of the choices");
    }
    case Check::ByteSize:
        return byteSizeRefusal(e, value);
    case Check::Color:
        return colorRefusal(value);
    case Check::RelTime: {
        if (isTime(value))
            return QString();
        if (!isString(value))
            return QStringLiteral("not a time");
        const QString s = value.toString();
        static const QRegularExpression percent(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{0,6})?%$"));
        static const QRegularExpression chapter(QStringLiteral("^#[0-9]{1,4}$"));
        if (s == QLatin1String("none") || percent.match(s).hasMatch() || chapter.match(s).hasMatch())
            return QString();
        return QStringLiteral("not a time");
    }
    case Check::Time:
        if (isTime(value) || (isString(value) && value.toString() == QLatin1String("no")))
            return QString();
        return QStringLiteral("not a time");
    case Check::AudioDevice:
        if (!isString(value))
            return QStringLiteral("not an audio device");
        if (value.toString() == QLatin1String("auto") || audioDevices().contains(value.toString()))
            return QString();
        return QStringLiteral("not a device in audio-device-list");
    case Check::Hwdec:
        return isString(value) && hwdecNames().contains(value.toString()) ? QString()
                                                                          : QStringLiteral("not a hardware decoder");
    case Check::Languages:
    case Check::Headers: {
        bool ok = false;
        const QStringList items = listElements(value, &ok);
        if (!ok || items.size() > 64)
            return QStringLiteral("not a list of strings");
        for (const QString &item : items) {
            const QString why = listElementRefusal(e, item);
            if (!why.isEmpty())
                return why;
        }
        return QString();
    }
    case Check::Text:
        return textRefusal(value);
    }
    return QStringLiteral("not reviewed");
}

bool steps(const Entry &e)
{
    switch (e.check) {
    case Check::Flag:
    case Check::Int:
    case Check::Double:
    case Check::Choice:
    case Check::ByteSize:
    case Check::AudioDevice: // cycles through audio-device-list
        return true;
    default:
        return false;
    }
}

bool isList(const Entry &e) { return e.check == Check::Languages || e.check == Check::Headers; }

QString listElementRefusal(const Entry &e, const QString &element)
{
    if (e.check == Check::Languages)
        return isLanguageCode(element) ? QString() : QStringLiteral("not a language code");
    if (e.check == Check::Headers)
        return isHeaderField(element) ? QString() : QStringLiteral("not a header field");
    return QStringLiteral("not a list");
}

int entryCount() { return int(sizeof(kTable) / sizeof(kTable[0])); }

const Entry &entryAt(int i) { return kTable[i]; }

QStringList hwdecNames()
{
    QStringList out;
    for (const char *n : kHwdecNames)
        out << QString::fromLatin1(n);
    return out;
}

void setAudioDevices(const QStringList &names)
{
    QMutexLocker lock(&devicesLock);
    knownDevices = names;
}

QStringList audioDevices()
{
    QMutexLocker lock(&devicesLock);
    return knownDevices;
}

QStringList audioDeviceNames(const QVariant &list)
{
    QStringList out;
    for (const QVariant &d : list.toList()) {
        const QString name = d.toMap().value(QStringLiteral("name")).toString();
        if (!name.isEmpty())
            out << name;
    }
    return out;
}

} // namespace playerreview
