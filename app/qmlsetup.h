#pragma once

class QQmlApplicationEngine;
class AutoUpdater;

// The one place where native types are registered with QML and the document's
// context properties are set. Call before the document is loaded.
void registerQmlTypes();
void setContextProperties(QQmlApplicationEngine &engine, AutoUpdater *updater);
