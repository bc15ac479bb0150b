#pragma once
#include <QLoggingCategory>

// The desktop folder's own diagnostics. Texts that other parts of the system
// look for (tests, the document, users' bug reports) go through qDebug/qWarning
// unchanged instead.
Q_DECLARE_LOGGING_CATEGORY(lcDesktop)
