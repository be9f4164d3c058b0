#pragma once
// The user's look and search workflows: accent and background colours, the built-in themes,
// the workflow list and the two fields of the panel row that creates a workflow. Everything it
// owns is persisted in the settings store and read back when the store is created.

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include "appearance/Brand.h"
#include "appearance/WorkflowList.h"
#include "library/Sound.h"

class VexaAppearance : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor customColor READ customColor NOTIFY colorChanged)
    Q_PROPERTY(QColor color READ color NOTIFY colorChanged)
    Q_PROPERTY(QColor customBackground READ customBackground NOTIFY backgroundChanged)
    Q_PROPERTY(QColor background READ background NOTIFY backgroundChanged)
    // The workflows as rows with the roles workflowId, name and character.
    Q_PROPERTY(WorkflowModel *workflows READ workflowModel CONSTANT)
    Q_PROPERTY(QString workflowName READ workflowName WRITE setWorkflowName NOTIFY workflowNameChanged)
    // The raw value of the character chosen for the next workflow; unknown texts are ignored.
    Q_PROPERTY(QString character READ characterName WRITE setCharacterName NOTIFY characterChanged)
    Q_PROPERTY(QStringList characters READ characterNames CONSTANT)
    Q_PROPERTY(QStringList themes READ themes CONSTANT)
public:
    explicit VexaAppearance(QObject *parent = nullptr);

    static QColor defaultMint() { return Brand::defaultAccent(); }
    static QColor defaultBackground() { return Brand::defaultBackground(); }
    static const QString accentKey;     // "vexaAccentRGB"
    static const QString backgroundKey; // "vexaBackgroundRGB"
    static const QString workflowsKey;  // "vexaWorkflows"

    QColor customColor() const { return m_customColor; }
    QColor color() const { return m_customColor; }
    QColor customBackground() const { return m_customBackground; }
    QColor background() const { return m_customBackground; }
    const QList<SoundWorkflow> &workflows() const { return m_workflows; }
    QList<SoundWorkflow> activeWorkflows() const { return m_workflows; }
    WorkflowModel *workflowModel() { return &m_workflowModel; }
    QString workflowName() const { return m_workflowName; }
    void setWorkflowName(const QString &name);
    SoundCharacter character() const { return m_character; }
    void setCharacter(SoundCharacter c);
    QString characterName() const;
    void setCharacterName(const QString &raw);
    static QStringList characterNames();
    static QStringList themes();

    // Sets the colour as given (opacity included) and stores its red, green and blue; an
    // invalid colour changes nothing.
    Q_INVOKABLE void setColor(const QColor &c);
    Q_INVOKABLE void setBackground(const QColor &c);
    // The colours of the theme of that exact name in Brand::themes(), or for any other name of
    // the first ("Midnight").
    Q_INVOKABLE void applyTheme(const QString &name);
    Q_INVOKABLE void addWorkflow();
    Q_INVOKABLE void removeWorkflow(const QString &id);
    void removeWorkflow(const QUuid &id);
    Q_INVOKABLE void saveWorkflows();

signals:
    void colorChanged();
    void backgroundChanged();
    void workflowsChanged();
    void workflowNameChanged();
    void characterChanged();

private:
    QString m_workflowName;
    SoundCharacter m_character = SoundCharacter::Bass;
    QColor m_customColor;
    QColor m_customBackground;
    QList<SoundWorkflow> m_workflows;
    WorkflowModel m_workflowModel{m_workflows, this};
};
