// Windows layer of UrlOpener: the system's handler, through QDesktopServices.
#include "urlopener.h"

#include <QDesktopServices>
#include <QUrl>

bool UrlOpener::platformOpen(const QByteArray &encodedUrl)
{
    return QDesktopServices::openUrl(QUrl::fromEncoded(encodedUrl));
}
