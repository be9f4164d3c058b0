#include "library/SoundLibrary.h"

#include "library/SoundFilter.h"

#include <algorithm>

QStringList SoundLibrary::parseTags(const QString &text)
{
    QStringList tags;
    for (const QString &piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString t = piece.trimmed();
        if (!t.isEmpty())
            tags.append(t);
    }
    // Plain code-point order (UTF-16 order differs from code points only above U+FFFF against
    // U+E000..U+FFFF, so compare as UCS-4).
    std::sort(tags.begin(), tags.end(), [](const QString &a, const QString &b) {
        return a.toUcs4() < b.toUcs4();
    });
    tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
    return tags;
}

void SoundLibrary::replaceRecord(const Sound &record)
{
    if (!m_catalogue->replaceRecord(record))
        return;
    emit soundsChanged();
    emit selectedChanged();
    m_filter->update();
    save();
}

void SoundLibrary::toggleFavorite()
{
    std::optional<Sound> sel = selected();
    if (!sel)
        return;
    sel->favorite = !sel->favorite;
    replaceRecord(*sel);
}

void SoundLibrary::saveTags()
{
    const QStringList tags = parseTags(m_tagText);
    if (std::optional<Sound> sel = selected()) {
        sel->tags = tags;
        replaceRecord(*sel);
    }
    setTagText(tags.join(QStringLiteral(", ")));
}
