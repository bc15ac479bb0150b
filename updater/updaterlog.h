#pragma once
#include <QLoggingCategory>

// The category of updater/'s own diagnostics ("velmora.updater").
Q_DECLARE_LOGGING_CATEGORY(lcUpdater)
