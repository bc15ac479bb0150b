/*
 * Gives callers plain-text access to QClipboard and passes its change signals on. The setters emit
 * nothing themselves: a write is announced when the clipboard reports it.
 */
#include "clipboardproxy.h"

#include <QClipboard>
#include <QGuiApplication>

ClipboardProxy::ClipboardProxy(QObject *parent) : QObject(parent)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    connect(clipboard, &QClipboard::dataChanged, this, &ClipboardProxy::dataChanged);
    connect(clipboard, &QClipboard::selectionChanged, this, &ClipboardProxy::selectionChanged);
}

ClipboardProxy::~ClipboardProxy() = default;

QString ClipboardProxy::text() const { return QGuiApplication::clipboard()->text(QClipboard::Clipboard); }

void ClipboardProxy::setText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

QString ClipboardProxy::selectionText() const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // The support check comes first, so a system without a selection gives an empty string and the
    // ordinary clipboard is not used in its place.
    return clipboard->supportsSelection() ? clipboard->text(QClipboard::Selection) : QString();
}

void ClipboardProxy::setSelectionText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection())
        clipboard->setText(text, QClipboard::Selection);
}
