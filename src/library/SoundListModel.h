#pragma once
// A list model over the library's visible records. Changes arrive as row inserts, removes and
// data changes, so rows that stay keep their delegates; only a change scattered over more than a
// thousand places (Favorites on a large library) arrives as one reset, which views handle faster.
// The walk that decides can run on a worker (plan()), so the main thread only applies it.

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QtQml/qqmlregistration.h>

#include "library/Sound.h"

class SoundListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by the SoundLibrary")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { PathRole = Qt::UserRole + 1, NameRole, ExtRole, FavoriteRole, TagsRole, SoundRole, DurationRole, BpmRole, KeyRole };

    explicit SoundListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return liveCount(); }
    const QList<Sound> &rows() const { return m_rows; }
    // The row showing the record at path, or -1.
    Q_INVOKABLE int rowOf(const QString &path) const;

    // How update() moves the rows from `from` to next: one reset, or row operations guided by
    // each path's occurrences in next. Pure and O(n): callers on large lists compute it on a
    // worker, with the rows the model shows when the work starts.
    struct Plan {
        QList<Sound> from;
        QList<Sound> next;
        bool computed = false;
        bool reset = false;
        QHash<quintptr, int> remaining; // for row operations: occurrences of each path in next
    };
    static Plan plan(const QList<Sound> &from, const QList<Sound> &next);

    // Moves the model to next with the fewest row operations found by a linear walk.
    void update(const QList<Sound> &next);
    // The same with a plan made earlier; it is used when the model still shows its `from` rows
    // and next is its `next`, and made again here otherwise.
    void update(Plan plan);

signals:
    void countChanged();

private:
    const Sound &rowAt(int row) const;

    QList<Sound> m_rows;
    // While update() runs, the model's rows are m_built followed by m_rows from m_oldPos on.
    bool m_editing = false;
    QList<Sound> m_built;
    qsizetype m_oldPos = 0;
    int liveCount() const;
};
