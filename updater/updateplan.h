#pragma once
// The decisions of an update cycle that depend only on what the update
// service sent: what a check answer asks for, and which files a verified
// version descriptor makes the updater fetch. No network, no files; any
// thread. AutoUpdater acts on the results; the fuzz tests feed them
// arbitrary bodies.
#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

// One file of an update still to be fetched: where from, and the SHA-256
// digest (32 raw bytes) its content must have.
struct PendingDownload {
    QUrl url;
    QByteArray checksum;
};

namespace updateplan {

struct CheckOutcome {
    enum Kind { UpToDate, FetchDescriptor, Failed };
    Kind kind = Failed;
    QVariant answer; // the body as a value, for checkFinished (invalid if it does not parse)
    QUrl descriptorUrl; // FetchDescriptor
    QByteArray signature; // FetchDescriptor: decoded from base64
    QString message; // Failed
};

// What the body of a successful check transfer asks for.
CheckOutcome interpretCheckAnswer(const QByteArray &body);

struct DownloadPlan {
    QString error; // empty: the plan holds
    QJsonDocument descriptor; // the parsed descriptor, once it is an object
    bool full = false; // a full update rather than a partial one
    QList<PendingDownload> files; // in download order
};

// The platform's full-update key(s) under "files"; empty where none exists.
QStringList platformFullUpdateKeys();

// Chooses the files of an already parsed descriptor: partial ("server.js",
// "velmora.asar") when its "shellVersion" equals `runningVersion` and no full
// update is forced, otherwise those under `fullUpdateKeys`. Every chosen name
// is checked before anything is fetched.
DownloadPlan planDownloads(const QJsonDocument &descriptor, const QString &runningVersion, bool forceFull,
                           const QStringList &fullUpdateKeys);

// The descriptor in the bytes whose signature has been verified; a null
// document and `error` set when they are not a JSON object.
QJsonDocument parseDescriptor(const QByteArray &verifiedBody, QString *error);

// Both steps, as the updater takes them after the signature check.
DownloadPlan planFromDescriptorBody(const QByteArray &verifiedBody, const QString &runningVersion, bool forceFull,
                                    const QStringList &fullUpdateKeys);

// Whether `text` is a version of dotted numbers ("4.4.181").
bool isVersion(const QString &text);

// Orders two versions of dotted numbers ("4.4.181"), part by part as
// numbers, a missing part counting as 0: -1, 0 or 1 in `order`. False when
// either is not such a version.
bool compareVersions(const QString &a, const QString &b, int *order);

// Why a verified descriptor must not be installed because it would take the
// shell back: its "version" is older than `lastApplied` (the newest version
// installed before; empty: none recorded), or, for a full update, older than
// the running version. A version that is not dotted numbers cannot be placed
// and is refused too. Empty when it may go ahead.
QString goingBackRefusal(const QJsonDocument &descriptor, bool full, const QString &runningVersion,
                         const QString &lastApplied);

// Whether the descriptor URL named by a check answer may be fetched: https,
// or the very origin (scheme, host, port) of the check endpoint. An empty URL
// is let through: it fetches nothing and fails as a transfer.
bool descriptorUrlAllowed(const QUrl &descriptorUrl, const QUrl &endpoint);

// The name a download is stored under in the temporary directory.
QString storedFileName(const QUrl &url);

// A stored name must stay a plain name inside the temporary directory.
bool isSafeFileName(const QString &name);

// The body length a finished download's final response announced, from the
// reply's raw Content-Length and Transfer-Encoding headers, or -1 when none
// can be told. After following a redirect Qt can keep the redirect's headers
// and append the next response's values to them ("0, 70008"): then the last
// value is the final response's.
qint64 announcedLength(const QByteArray &contentLength, const QByteArray &transferEncoding, bool redirected);

} // namespace updateplan
