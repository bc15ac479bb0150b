#pragma once
// The review table of libmpv's options and properties: for every name one
// decision, made by reading what the name does. A name is either allowed
// with the check its value needs (a flag, a number within a range, one of
// libmpv's own choices, a time, a colour, a byte size), allowed with a named
// validator (an audio device, a hardware decoder, language codes, header
// fields, plain text), or refused with its class. A name the table does not
// hold is refused. The table itself is in playerreview.cpp; playerpolicy.h
// applies it on every path a page write can take.
//
// Pure functions, apart from the copy of libmpv's audio-device-list the
// audio-device validator compares with, which MpvObject refreshes off the
// GUI thread (reading the list probes the audio back-ends). Callable from any
// thread; the copy is guarded by a mutex.

#include <QString>
#include <QStringList>
#include <QVariant>

namespace playerreview {

enum class Check {
    Refused,
    Flag, // true/false or "yes"/"no"
    Int, // a whole number within [min, max]
    Double, // a finite number within [min, max]
    Choice, // one of `choices`, or a whole number within [min, max] if min <= max
    ByteSize, // a byte count within [min, max], with an optional KiB/MiB/GiB suffix
    Color, // "#RRGGBB", "#AARRGGBB" or 1-4 numbers 0-1 joined by '/'
    RelTime, // a time, a relative time, a percentage or a chapter; or "none"
    Time, // a time, or "no"
    AudioDevice, // "auto" or a name from audio-device-list
    Hwdec, // a name from kHwdecNames
    Languages, // language codes
    Headers, // "Name: value" fields
    Text, // plain text without control characters
};

struct Entry {
    const char *name;
    Check check;
    double min;
    double max;
    const char *choices; // '|'-separated, for Check::Choice
    const char *refusal; // the class, for Check::Refused
};

// The entry for `name` (a canonical libmpv name, no options/ prefix), or null.
const Entry *find(const QString &name);

// Why `value` may not be written to the allowed entry `e`, or an empty string.
QString valueRefusal(const Entry &e, const QVariant &value);

// Whether add, cycle and multiply may move the entry within its own range
// or list.
bool steps(const Entry &e);

// Whether change-list may change the entry, and with what.
bool isList(const Entry &e);
QString listElementRefusal(const Entry &e, const QString &element);

// The whole table, for its test.
int entryCount();
const Entry &entryAt(int i);

// The hardware decoder names libmpv 0.35 knows on any platform, with
// "no", "yes" and the automatic modes.
QStringList hwdecNames();

// The devices the audio-device validator accepts besides "auto": the names
// in libmpv's audio-device-list as last read.
void setAudioDevices(const QStringList &names);
QStringList audioDevices();
// The "name" fields of an audio-device-list value.
QStringList audioDeviceNames(const QVariant &list);

// Whether `s` holds a C0 or C1 control character or DEL.
bool hasControlCharacter(const QString &s);

} // namespace playerreview
