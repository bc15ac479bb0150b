/*
 * Defines the category once; other files just declare it.
 */
#include "desktoplog.h"

Q_LOGGING_CATEGORY(lcDesktop, "velmora.desktop")
