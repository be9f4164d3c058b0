#pragma once
// The application's name and the colours it ships with, defined once for the C++ side and, as
// the QML singleton Brand, for the views (Style reads its accent, background and lilac here).

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "platform/AppIdentity.h"

// A built-in theme: the accent and background the customization panel's theme button sets.
struct BrandTheme {
    QString name;
    QColor accent;
    QColor background;
};

class Brand : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The name shown in the window title, the header and alerts.
    Q_PROPERTY(QString name READ name CONSTANT)
    // The accent and window background of the default ("Midnight") theme.
    Q_PROPERTY(QColor defaultAccent READ defaultAccent CONSTANT)
    Q_PROPERTY(QColor defaultBackground READ defaultBackground CONSTANT)
    // The secondary tint: the start of the waveform gradient, sound icons, the window glow.
    Q_PROPERTY(QColor lilac READ lilac CONSTANT)
public:
    explicit Brand(QObject *parent = nullptr) : QObject(parent) {}

    static QString name() { return QString::fromLatin1(AppIdentity::kName); }
    static QColor defaultAccent() { return QColor::fromRgbF(0.38f, 0.92f, 0.78f, 1.0f); }
    static QColor defaultBackground() { return QColor::fromRgbF(0.065f, 0.075f, 0.12f, 1.0f); }
    static QColor lilac() { return QColor::fromRgbF(0.64f, 0.58f, 1.0f, 1.0f); }
    // In the panel's order; the first is the default theme.
    static QList<BrandTheme> themes()
    {
        return {{QStringLiteral("Midnight"), defaultAccent(), defaultBackground()},
                {QStringLiteral("Ocean"), QColor::fromRgbF(0.3f, 0.78f, 1.0f), QColor::fromRgbF(0.035f, 0.1f, 0.16f)},
                {QStringLiteral("Plum"), QColor::fromRgbF(0.86f, 0.52f, 1.0f), QColor::fromRgbF(0.13f, 0.055f, 0.15f)}};
    }
};
