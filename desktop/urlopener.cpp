#include "urlopener.h"

#include "desktoplog.h"

#include <QUrl>

UrlOpener::UrlOpener(QObject *parent) : QObject(parent) {}

UrlOpener::~UrlOpener() = default;

QByteArray UrlOpener::handlerArgument(const QString &url)
{
    // Parsed as Qt.openUrlExternally parses it, and handed on in the same
    // encoded form: no spaces, no control characters.
    const QUrl parsed(url);
    if (!parsed.isValid() || parsed.isRelative())
        return {};
    const QString scheme = parsed.scheme();
    const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    if (web ? parsed.host().isEmpty() : scheme != QLatin1String("mailto"))
        return {};
    return parsed.toEncoded();
}

bool UrlOpener::open(const QString &url)
{
    const QByteArray argument = handlerArgument(url);
    if (argument.isEmpty()) {
        // The text came from the page: control characters percent-encoded for the log.
        const QByteArray shown = url.toUtf8().toPercentEncoding(":/?#[]@!$&'()*+,;=%~ ");
        qCWarning(lcDesktop, "open-external: not an http, https or mailto URL: %s", shown.constData());
        return false;
    }
    return platformOpen(argument);
}
