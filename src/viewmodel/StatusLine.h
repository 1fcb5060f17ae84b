#pragma once

#include "ViewModelTypes.h"

#include <QObject>
#include <QString>

namespace voxlane {

// The window's status line: one short text saying what the window did last or is doing, and its
// kind (processing, a result, an action asked of the user). Every operation of the window may set
// it; the status line view and the MCP bridge's snapshot follow its signal. Main thread only.
class StatusLine : public QObject
{
    Q_OBJECT
public:
    explicit StatusLine(QObject *parent = nullptr) : QObject(parent) {}

    QString text() const { return m_text; }
    ApplicationStatusKind kind() const { return m_kind; }
    // Sets the text in the line's form (normalizedStatusText) and its kind; each call is signalled.
    void set(const QString &text, ApplicationStatusKind kind);

signals:
    void changed();

private:
    QString m_text = QStringLiteral("セッションを準備中");
    ApplicationStatusKind m_kind = ApplicationStatusKind::processing;
};

} // namespace voxlane
