/*
 * Creating or destroying an instance neither takes nor releases a hold.
 */
#include "screensaver.h"

ScreenSaver::ScreenSaver(QObject *parent) : QObject(parent) {}

ScreenSaver::~ScreenSaver() = default;
