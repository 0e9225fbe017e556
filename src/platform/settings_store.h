#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace qvarn {

// The values of a settings file's text: none unless it is one JSON object.
std::optional<nlohmann::json> readSettingsText(const QByteArray& bytes);
// The text a settings file is written with (two-space indent).
QByteArray settingsFileText(const nlohmann::json& values);

// The store for small per-user settings: text, integer and boolean values by key.
// A typed read of a value stored with another type gives nothing.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    std::optional<QString> text(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    std::optional<bool> boolean(const QString& key) const;
    bool contains(const QString& key) const;

    // Writes report false when the value could not be persisted; it still applies for the run.
    bool setText(const QString& key, const QString& value);
    bool setInteger(const QString& key, qint64 value);
    bool setBoolean(const QString& key, bool value);
    bool remove(const QString& key);

protected:
    virtual const nlohmann::json& values() const = 0;
    virtual bool put(const QString& key, nlohmann::json value) = 0;
    virtual bool erase(const QString& key) = 0;
};

// A JSON object in one file, rewritten atomically on every change. A file that cannot be read
// or parsed is moved aside (never overwritten) and the run starts with an empty store.
class JsonFileSettingsStore final : public SettingsStore {
public:
    explicit JsonFileSettingsStore(QString filePath);

    const QString& filePath() const { return _filePath; }

protected:
    const nlohmann::json& values() const override { return _values; }
    bool put(const QString& key, nlohmann::json value) override;
    bool erase(const QString& key) override;

private:
    void load();
    void setAsideUnreadableFile(const QString& reason);
    bool save() const;

    QString _filePath;
    nlohmann::json _values = nlohmann::json::object();
    bool _readOnly = false;
};

}  // namespace qvarn
