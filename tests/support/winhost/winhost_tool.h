#pragma once

// What every look-alike of the simulated Windows host shares: how it was invoked, how it
// writes its answers, and the shared state folder with the test's scenario.

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QThread>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <unistd.h>
#endif

#include "winhost_files.h"
#include "winhost_network.h"

namespace qvarn::winhost {

struct Invocation {
    QString tool;     // "route", "stelm", "sing-box-windows-amd64" ...
    QString program;  // the file name it was started under ("stelm.exe")
    QStringList args;
};

inline QString toolNameOf(const QString& program) {
    QString name = QFileInfo(program).fileName().toLower();
    if (name.endsWith(".exe")) {
        name.chop(4);
    }
    return name;
}

inline void writeOut(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

inline QJsonObject readJsonObject(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

inline bool writeJsonAtomically(const QString& path, const QJsonObject& object) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    return file.commit();
}

// Appends one line with a single write so concurrent look-alikes never interleave.
inline void appendLine(const QString& path, const QJsonObject& object) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        return;
    }
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

// The tunnel gateway the engines use: the .1 address of the client's network.
inline QString gatewayOf(const QString& address) {
    const QString host = address.section('/', 0, 0);
    const QStringList parts = host.split('.');
    return parts.size() == 4 ? QStringList(parts.mid(0, 3)).join('.') + ".1" : host;
}

inline bool isPowerShellQuote(QChar c) {
    return c == u'\'' || c == QChar(0x2018) || c == QChar(0x2019) || c == QChar(0x201A) ||
           c == QChar(0x201B);
}

// Reads the single-quoted literal after `parameter` the way PowerShell does: any of the five
// single-quote characters opens and closes it, and two of them in a row stand for one.
inline std::optional<QString> quotedArgument(const QString& command, const QString& parameter) {
    qsizetype at = command.indexOf(parameter, 0, Qt::CaseInsensitive);
    if (at < 0) {
        return std::nullopt;
    }
    at += parameter.size();
    while (at < command.size() && command.at(at).isSpace()) {
        ++at;
    }
    if (at >= command.size() || !isPowerShellQuote(command.at(at))) {
        return std::nullopt;
    }
    QString value;
    for (++at; at < command.size(); ++at) {
        const QChar c = command.at(at);
        if (!isPowerShellQuote(c)) {
            value.append(c);
        } else if (at + 1 < command.size() && isPowerShellQuote(command.at(at + 1))) {
            value.append(c);
            ++at;
        } else {
            return value;
        }
    }
    return std::nullopt;
}

class StateFolder {
public:
    explicit StateFolder(QString path)
        : _dir(std::move(path)), _scenario(readJsonObject(_dir.filePath(kScenarioFile))) {}

    bool exists() const { return _dir.exists(); }
    QString folder() const { return _dir.path(); }
    QString path(const QString& name) const { return _dir.filePath(name); }
    const QJsonObject& scenario() const { return _scenario; }

    int maxLifetimeMs() const {
        return _scenario.value("maxLifetimeMs").toInt(kDefaultMaxLifetimeMs);
    }

    // How long an adapter query waits for an adapter that is about to appear: only when the
    // stelm look-alike runs as an engine (no rule answers for it) and brings its adapter up
    // without delay, which is the default.
    qint64 adapterSettleMs() const {
        for (const QJsonValue& rule : _scenario.value("rules").toArray()) {
            if (rule.toObject().value("tool").toString() == "stelm") {
                return 0;
            }
        }
        const QJsonObject stelm = engine("stelm");
        const bool atOnce =
            stelm.value("adapter").toBool(true) && stelm.value("adapterDelayMs").toInt(0) <= 0;
        return atOnce ? kAdapterSettleMs : 0;
    }

    QJsonObject engine(const QString& key) const {
        return _scenario.value("engines").toObject().value(key).toObject();
    }

    void log(const Invocation& invocation, const QString& via = {}) const {
        QJsonObject entry{{"tool", invocation.tool},
                          {"program", invocation.program},
                          {"args", QJsonArray::fromStringList(invocation.args)},
                          {"cwd", QDir::currentPath()},
                          {"pid", QCoreApplication::applicationPid()},
                          {"time", QDateTime::currentMSecsSinceEpoch()}};
        if (!via.isEmpty()) {
            entry.insert("via", via);
        }
        appendLine(path(kLogFile), entry);
    }

    QList<Invocation> logged() const {
        QList<Invocation> entries;
        QFile file(path(kLogFile));
        if (!file.open(QIODevice::ReadOnly)) {
            return entries;
        }
        while (!file.atEnd()) {
            const QJsonObject entry = QJsonDocument::fromJson(file.readLine()).object();
            QStringList args;
            for (const QJsonValue& arg : entry.value("args").toArray()) {
                args.append(arg.toString());
            }
            entries.append(
                {entry.value("tool").toString(), entry.value("program").toString(), args});
        }
        return entries;
    }

    // Live adapters only: an adapter goes with the look-alike that brought it up.
    QList<QJsonObject> adapters() const {
        QList<QJsonObject> live;
        const QDir folder(path(kAdaptersFolder));
        for (const QString& name : folder.entryList({"*.json"}, QDir::Files)) {
            const QJsonObject adapter = readJsonObject(folder.filePath(name));
            if (processAlive(adapter.value("pid").toInteger())) {
                live.append(adapter);
            }
        }
        return live;
    }

    std::optional<QJsonObject> adapterWithAddress(const std::optional<QString>& address) const {
        for (const QJsonObject& adapter : adapters()) {
            if (address && adapter.value("address").toString() == *address) {
                return adapter;
            }
        }
        return std::nullopt;
    }

    void removeAdaptersOf(qint64 pid) const {
        const QDir folder(path(kAdaptersFolder));
        for (const QString& name : folder.entryList({"*.json"}, QDir::Files)) {
            if (readJsonObject(folder.filePath(name)).value("pid").toInteger() == pid) {
                QFile::remove(folder.filePath(name));
            }
        }
    }

    // Sleeps in small steps; stops early when the test's folder is gone.
    void sleepMs(qint64 duration) const {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < duration && exists()) {
            QThread::msleep(static_cast<unsigned long>(qMin<qint64>(50, duration)));
        }
    }

private:
    QDir _dir;
    QJsonObject _scenario;
};

inline QAbstractSocket::NetworkLayerProtocol familyOf(const QString& word) {
    return word.compare("ipv6", Qt::CaseInsensitive) == 0 ? QAbstractSocket::IPv6Protocol
                                                          : QAbstractSocket::IPv4Protocol;
}

// What a self-routing tunnel program does with one step of its set-up: "done" (the default),
// "fails", "hangs" or "skips".
inline QString stepBehaviour(const QJsonObject& engine, const QString& step) {
    return engine.value("steps").toObject().value(step).toString("done");
}

// One step of a tunnel program that sets up its own adapter, as the scenario makes it go: done
// (applied), failed (the program reports it and gives up) or hung (it never finishes).
enum class StepOutcome { done, failed, hung };

inline StepOutcome runStep(const QJsonObject& engine, const QString& step,
                           const std::function<void()>& apply) {
    const QString behaviour = stepBehaviour(engine, step);
    if (behaviour == "fails") {
        return StepOutcome::failed;
    }
    if (behaviour == "hangs") {
        return StepOutcome::hung;
    }
    if (behaviour != "skips") {
        apply();
    }
    return StepOutcome::done;
}

}  // namespace qvarn::winhost
