#pragma once
#include <QLoggingCategory>

// The category of desktop/'s own diagnostics ("velmora.desktop").
Q_DECLARE_LOGGING_CATEGORY(lcDesktop)
