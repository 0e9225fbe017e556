/*
 * Looks, from the test's side, at the task files the schtasks look-alike leaves in the shared
 * state folder, and can delete one without going through schtasks. Nothing is cached: each call
 * goes to the disk and sees the folder as it is at that moment.
 */
#include "support/winhost/winhost_tasks.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include "support/winhost/winhost.h"
#include "support/winhost/winhost_schtasks.h"

namespace qvarn::test {

namespace {

QDir tasksFolder(const WinHost& host) {
    return QDir(QDir(host.stateFolder()).filePath(QString::fromLatin1(winhost::kTasksFolder)));
}

// Nullopt means the file could not be opened. Text that is not a JSON object still gives a task,
// with empty fields.
std::optional<WinHostTask> readTask(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    return WinHostTask{object.value("name").toString(), object.value("document").toString(),
                       object.value("values").toObject()};
}

}  // namespace

QList<WinHostTask> scheduledTasks(const WinHost& host) {
    QList<WinHostTask> tasks;
    const QDir folder = tasksFolder(host);
    for (const QString& file : folder.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        if (const std::optional<WinHostTask> task = readTask(folder.filePath(file))) {
            tasks.append(*task);
        }
    }
    return tasks;
}

std::optional<WinHostTask> scheduledTask(const WinHost& host, const QString& name) {
    // The name is lower-cased before it becomes hex, so "Ab" and "AB" both lead to 6162.json.
    return readTask(tasksFolder(host).filePath(winhost::taskFileName(name)));
}

bool removeScheduledTaskByHand(const WinHost& host, const QString& name) {
    return QFile::remove(tasksFolder(host).filePath(winhost::taskFileName(name)));
}

}  // namespace qvarn::test
