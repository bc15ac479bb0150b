#pragma once
// Decides which addresses belong to the web UI, by parsed origins (scheme,
// host compared case-insensitively, port with the scheme's default), never by
// comparing pieces of text. The document asks it for its navigation policy,
// for which loads count as the web UI's own, and before it lets a call from
// the page through to the shell.
//
// Threads: stateless; called on the GUI thread by the document.

#include <QObject>
#include <QString>

class WebOrigin : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether `url` is on the web UI's origin. A web UI given as a file:
    // address owns only that one file; an address without a host (about:,
    // data:, blob: and the like) never belongs to a web UI with one.
    Q_INVOKABLE bool isWebUiAddress(const QString &mainUrl, const QString &url) const;
    // The main frame stays on the web UI's origin; a sub-frame may also show
    // the video site over http or https.
    Q_INVOKABLE bool isNavigationAllowed(const QString &mainUrl, const QString &url, bool isMainFrame,
                                         const QString &videoSiteHost) const;
};
