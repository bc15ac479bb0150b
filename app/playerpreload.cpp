/*
 * Waits for the end of a page load or for the timer, whichever comes first, then starts the
 * preload and deletes itself.
 */
#include "playerpreload.h"

#include "documentnames.h"
#include "mpvlib.h"

#include <QMetaProperty>

PlayerPreload::PlayerPreload(QObject *webView, int fallbackMs, QObject *parent) : QObject(parent), view(webView)
{
    fallback.setSingleShot(true);
    connect(&fallback, &QTimer::timeout, this, &PlayerPreload::start);
    fallback.start(fallbackMs);
    if (!webView)
        return;
    const QMetaObject *mo = webView->metaObject();
    const int index = mo->indexOfProperty(documentnames::loadingState);
    // Found by name at run time; with no view, property or notify signal, the timer alone remains.
    const QMetaMethod notify = index < 0 ? QMetaMethod() : mo->property(index).notifySignal();
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("loadingChanged()"));
    if (notify.isValid())
        connect(webView, notify, this, slot);
}

void PlayerPreload::loadingChanged()
{
    // The signal also fires when a load begins, so the value decides.
    if (view && !view->property(documentnames::loadingState).toBool())
        start();
}

void PlayerPreload::start()
{
    fallback.stop();
    mpvlib::preloadAsync();
    deleteLater();
}
