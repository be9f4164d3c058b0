#pragma once
// A list model over the library's visible records. Changes arrive as row inserts, removes and
// data changes, so rows that stay keep their delegates; only a change scattered over more than a
// thousand places (Favorites on a large library) arrives as one reset, which views handle faster.

#include <QAbstractListModel>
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

    // Moves the model to next with the fewest row operations found by a linear walk.
    void update(const QList<Sound> &next);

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
