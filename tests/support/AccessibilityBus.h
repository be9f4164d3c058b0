#pragma once
// The accessibility bus of one test: a private D-Bus session from which at-spi2-core's bus is
// started, the environment that puts an application on it, and the application's tree as a
// separate AT-SPI client (tests/support/atspi_tree.py, pyatspi) reads it.

#include "platform/Result.h"

#include <QList>
#include <QProcess>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>

class AccessibilityBus {
public:
    struct Node {
        QString role, name;
        int depth = 0;
        QRect extents; // on the screen
        bool showing = false, focused = false, active = false;
        QString text;             // of a text field
        std::optional<double> value; // of a slider
        bool selected = false;       // a list's or table's chosen entry
        QPoint centre() const { return extents.center(); }
    };

    AccessibilityBus() = default;
    AccessibilityBus(const AccessibilityBus &) = delete;
    AccessibilityBus &operator=(const AccessibilityBus &) = delete;
    ~AccessibilityBus();

    // Starts the session bus and, through it, the accessibility bus.
    Result<> start();
    // base with this bus as the session's and the application's accessibility always on.
    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;
    // The objects of the application with process id pid, in tree order; empty while it is not
    // on the bus.
    QList<Node> tree(qint64 pid) const;
    // Polls the tree until a showing object with this role and name is in it.
    std::optional<Node> waitFor(qint64 pid, const QString &role, const QString &name, int timeoutMs) const;
    // Polls the tree until ready holds for it; the last tree read (failing ready after timeoutMs).
    QList<Node> waitForTree(qint64 pid, const std::function<bool(const QList<Node> &)> &ready, int timeoutMs) const;
    // The last showing object with this role and name.
    static std::optional<Node> find(const QList<Node> &tree, const QString &role, const QString &name);
    // The focused control (not its window or a plain container), once one has the focus.
    static std::optional<Node> focusedControl(const QList<Node> &tree);
    static QString describe(const QList<Node> &tree);

private:
    QProcess m_daemon;
    QString m_sessionAddress;
};
