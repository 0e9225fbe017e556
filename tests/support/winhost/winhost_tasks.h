#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace qvarn::test {

class WinHost;

// A task the schtasks look-alike keeps (see winhost_schtasks.h).
struct WinHostTask {
    QString name;
    QString document;
    // Every element of the document that holds text, by its path below <Task>.
    QJsonObject values;

    QString value(const QString& path) const { return values.value(path).toString(); }
};

QList<WinHostTask> scheduledTasks(const WinHost& host);
std::optional<WinHostTask> scheduledTask(const WinHost& host, const QString& name);
// The user deletes the task by hand, in Task Scheduler's own window. False when there was none.
bool removeScheduledTaskByHand(const WinHost& host, const QString& name);

}  // namespace qvarn::test
