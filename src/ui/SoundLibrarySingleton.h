#pragma once
// Hands the application's one SoundLibrary to QML as the singleton SoundLibrary. A foreign
// registration, so QML always calls create() (which returns SoundLibrary::shared()) and never
// constructs a library of its own with the default constructor.

#include <QtQml/qqmlregistration.h>

#include "library/SoundLibrary.h"

struct SoundLibrarySingleton {
    Q_GADGET
    QML_FOREIGN(SoundLibrary)
    QML_NAMED_ELEMENT(SoundLibrary)
    QML_SINGLETON
public:
    static SoundLibrary *create(QQmlEngine *engine, QJSEngine *js) { return SoundLibrary::create(engine, js); }
};
