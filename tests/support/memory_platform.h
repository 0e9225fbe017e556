#pragma once

// Platform facilities kept in plain memory, for tests and benchmarks: nothing reaches this
// machine's stores, clipboard or browser, and the test reads back what the client left there.
// Header-only, so a benchmark linked as the client itself is can use them too.

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/clipboard.h"
#include "platform/secret_store.h"
#include "platform/settings_store.h"
#include "platform/system_info.h"
#include "platform/url_opener.h"

namespace qvarn::test {

// Settings that every write keeps and nothing persists; subclasses make writes fail.
class MemorySettingsStore : public SettingsStore {
protected:
    const nlohmann::json& values() const override { return _values; }
    bool put(const QString& key, nlohmann::json value) override {
        _values[key.toStdString()] = std::move(value);
        return true;
    }
    bool erase(const QString& key) override {
        _values.erase(key.toStdString());
        return true;
    }

private:
    nlohmann::json _values = nlohmann::json::object();
};

// Secrets the test can plant and read back directly.
class MemorySecretStore final : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        auto it = _values.constFind(key);
        co_return it == _values.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    QCoro::Task<> write(QString key, QString value) override {
        _values.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override {
        _values.remove(key);
        co_return;
    }

    const QHash<QString, QString>& values() const { return _values; }
    void set(const QString& key, const QString& value) { _values.insert(key, value); }

private:
    QHash<QString, QString> _values;
};

class MemoryClipboard final : public Clipboard {
public:
    void setText(const QString& text) override { _text = text; }
    QString text() const override { return _text; }

private:
    QString _text;
};

// Records the links instead of opening them; `succeeds` is what the system answers.
class RecordingUrlOpener final : public UrlOpener {
public:
    bool open(const QUrl& url) override {
        opened.append(url);
        return succeeds;
    }
    QList<QUrl> opened;
    bool succeeds = true;
};

// A computer described by plain values the test sets.
class FixedSystemInfo final : public SystemInfo {
public:
    QString computer = "QVARN-PC";
    QString product = "Windows 10 Pro";
    QString build = "19045";
    QString exePath = "C:\\Program Files\\Qvarn\\qvarn.exe";
    QString exeFolder = "C:\\Program Files\\Qvarn";
    QString supportFolder;
    QStringList arguments;
    bool dark = false;
    bool elevated = true;

    QString computerName() const override { return computer; }
    QString productName() const override { return product; }
    QString buildNumber() const override { return build; }
    QString executablePath() const override { return exePath; }
    QString executableFolder() const override { return exeFolder; }
    QString applicationSupportFolder() const override { return supportFolder; }
    QStringList startupArguments() const override { return arguments; }
    bool prefersDarkAppearance() const override { return dark; }
    bool runsElevated() const override { return elevated; }
};

}  // namespace qvarn::test
