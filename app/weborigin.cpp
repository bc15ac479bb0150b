/*
 * Compares parsed addresses to tell the web UI's own pages from others, and builds the navigation
 * rule on that comparison. An address that fails strict parsing is refused.
 */
#include "weborigin.h"

#include <QUrl>

namespace {

bool isWeb(const QUrl &u) { return u.scheme() == QLatin1String("http") || u.scheme() == QLatin1String("https"); }

int effectivePort(const QUrl &u)
{
    if (u.scheme() == QLatin1String("http"))
        return u.port(80);
    if (u.scheme() == QLatin1String("https"))
        return u.port(443);
    return u.port();
}

} // namespace

bool WebOrigin::isWebUiAddress(const QString &mainUrl, const QString &url) const
{
    const QUrl main(mainUrl, QUrl::StrictMode);
    const QUrl target(url, QUrl::StrictMode);
    if (!main.isValid() || !target.isValid() || main.scheme() != target.scheme())
        return false;
    if (main.scheme() == QLatin1String("file")) {
        // With these removed, index.html?a=1#top still matches index.html, while another file in
        // the same folder does not.
        const auto only = QUrl::RemoveQuery | QUrl::RemoveFragment;
        return !main.path().isEmpty() && main.adjusted(only) == target.adjusted(only);
    }
    // QUrl keeps hosts lower-case already; the comparison says what is meant.
    return !main.host().isEmpty() && main.host().compare(target.host(), Qt::CaseInsensitive) == 0
        && effectivePort(main) == effectivePort(target);
}

bool WebOrigin::isNavigationAllowed(const QString &mainUrl, const QString &url, bool isMainFrame,
                                    const QString &videoSiteHost) const
{
    if (isWebUiAddress(mainUrl, url))
        return true;
    // An empty host name turns the sub-frame exception off.
    if (isMainFrame || videoSiteHost.isEmpty())
        return false;
    const QUrl target(url, QUrl::StrictMode);
    return target.isValid() && isWeb(target) && target.host().compare(videoSiteHost, Qt::CaseInsensitive) == 0;
}
