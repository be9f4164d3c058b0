#include "appearance/VexaAppearance.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "appearance/WorkflowList.h"
#include <QVariantList>
#include <algorithm>
#include <cmath>

#include "platform/Settings.h"

const QString VexaAppearance::accentKey = QStringLiteral("vexaAccentRGB");
const QString VexaAppearance::backgroundKey = QStringLiteral("vexaBackgroundRGB");
const QString VexaAppearance::workflowsKey = QStringLiteral("vexaWorkflows");

namespace {

// One component of a stored colour. The settings file keeps no types, so numbers come back as
// their text; any other text is not a number.
std::optional<double> storedNumber(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        const double d = v.toDouble();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    case QMetaType::QString: {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        return ok && std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

QColor readColor(const QString &key, const QColor &fallback)
{
    const QVariant v = Settings::open()->value(key);
    QVariantList items;
    if (v.typeId() == QMetaType::QVariantList) {
        items = v.toList();
    } else if (v.typeId() == QMetaType::QStringList) {
        for (const QString &s : v.toStringList())
            items.append(s);
    } else {
        return fallback;
    }
    if (items.size() != 3)
        return fallback;
    double rgb[3];
    for (int i = 0; i < 3; ++i) {
        const std::optional<double> d = storedNumber(items.at(i));
        if (!d)
            return fallback;
        rgb[i] = *d;
    }
    return QColor::fromRgbF(float(rgb[0]), float(rgb[1]), float(rgb[2]), 1.0f);
}

// The device RGB form of a colour, or an invalid colour when it has none.
QColor deviceRgb(const QColor &c)
{
    return c.isValid() ? c.toRgb() : QColor();
}

void writeColor(const QString &key, const QColor &rgb)
{
    auto settings = Settings::open();
    settings->setValue(key, QVariantList{double(rgb.redF()), double(rgb.greenF()), double(rgb.blueF())});
    settings->sync();
}

QList<SoundWorkflow> readWorkflows()
{
    const QVariant v = Settings::open()->value(VexaAppearance::workflowsKey);
    if (!v.isValid())
        return {};
    return WorkflowList::decodeWorkflows(v.toByteArray()).value_or(QList<SoundWorkflow>());
}

} // namespace

VexaAppearance::VexaAppearance(QObject *parent)
    : QObject(parent), m_customColor(readColor(accentKey, defaultMint())),
      m_customBackground(readColor(backgroundKey, defaultBackground())), m_workflows(readWorkflows())
{
}

void VexaAppearance::setWorkflowName(const QString &name)
{
    if (name == m_workflowName)
        return;
    m_workflowName = name;
    emit workflowNameChanged();
}

void VexaAppearance::setCharacter(SoundCharacter c)
{
    if (c == m_character)
        return;
    m_character = c;
    emit characterChanged();
}

QString VexaAppearance::characterName() const { return SoundCharacters::rawValue(m_character); }

void VexaAppearance::setCharacterName(const QString &raw)
{
    if (std::optional<SoundCharacter> c = SoundCharacters::fromRawValue(raw))
        setCharacter(*c);
}

QStringList VexaAppearance::characterNames()
{
    QStringList out;
    for (SoundCharacter c : SoundCharacters::allCases())
        out << SoundCharacters::rawValue(c);
    return out;
}

QStringList VexaAppearance::themes()
{
    QStringList out;
    for (const BrandTheme &t : Brand::themes())
        out << t.name;
    return out;
}

void VexaAppearance::setColor(const QColor &c)
{
    const QColor rgb = deviceRgb(c);
    if (!rgb.isValid())
        return;
    if (c != m_customColor) {
        m_customColor = c;
        emit colorChanged();
    }
    writeColor(accentKey, rgb);
}

void VexaAppearance::setBackground(const QColor &c)
{
    const QColor rgb = deviceRgb(c);
    if (!rgb.isValid())
        return;
    if (c != m_customBackground) {
        m_customBackground = c;
        emit backgroundChanged();
    }
    writeColor(backgroundKey, rgb);
}

void VexaAppearance::applyTheme(const QString &name)
{
    const QList<BrandTheme> themes = Brand::themes();
    const auto it = std::find_if(themes.cbegin(), themes.cend(), [&](const BrandTheme &t) { return t.name == name; });
    const BrandTheme &theme = it != themes.cend() ? *it : themes.first();
    setColor(theme.accent);
    setBackground(theme.background);
}

void VexaAppearance::addWorkflow()
{
    const QString name = m_workflowName.trimmed();
    if (name.isEmpty())
        return;
    for (const SoundWorkflow &w : std::as_const(m_workflows))
        if (w.name.compare(name, Qt::CaseInsensitive) == 0)
            return;
    const int row = int(m_workflows.size());
    m_workflowModel.beginInsertRows(QModelIndex(), row, row);
    m_workflows.append(SoundWorkflow(name, m_character));
    m_workflowModel.endInsertRows();
    emit workflowsChanged();
    setWorkflowName(QString());
    saveWorkflows();
}

void VexaAppearance::removeWorkflow(const QString &id)
{
    removeWorkflow(QUuid::fromString(id));
}

void VexaAppearance::removeWorkflow(const QUuid &id)
{
    bool removed = false;
    for (int row = int(m_workflows.size()) - 1; row >= 0; --row) {
        if (m_workflows.at(row).id != id)
            continue;
        m_workflowModel.beginRemoveRows(QModelIndex(), row, row);
        m_workflows.removeAt(row);
        m_workflowModel.endRemoveRows();
        removed = true;
    }
    if (removed)
        emit workflowsChanged();
    saveWorkflows();
}

void VexaAppearance::saveWorkflows()
{
    auto settings = Settings::open();
    settings->setValue(workflowsKey, WorkflowList::encodeWorkflows(m_workflows));
    settings->sync();
}
