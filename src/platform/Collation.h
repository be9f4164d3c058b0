#pragma once
// The order a file browser lists names in (case-insensitive, digit runs by numeric value,
// locale-aware), and the locale-aware case-insensitive substring test.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>
#include <functional>

namespace Collation {

// <0, 0, >0 like strcmp.
int compare(const QString &a, const QString &b);

// Indices 0..n-1 ordered stably by the localized comparison of names[i].
QList<int> stableOrder(const QList<QString> &names);
// The same over n names given by nameAt, which may be called from several threads at once; the
// text each view refers to stays in place until the call returns.
QList<int> stableOrder(qsizetype n, const std::function<QStringView(qsizetype)> &nameAt);
// The same, ordering names that compare equal by tieBreak(a, b) ("a before b") when given.
QList<int> stableOrder(qsizetype n, const std::function<QStringView(qsizetype)> &nameAt,
                       const std::function<bool(int, int)> &tieBreak);

// Case folding used by containsCaseInsensitive; fold the haystack once when testing many needles.
// A string handed over unshared is folded in place where it is ASCII.
QString fold(QString s);

// Whether haystack contains needle, ignoring letter case (accents still count).
bool containsCaseInsensitive(const QString &haystack, const QString &needle);

} // namespace Collation
