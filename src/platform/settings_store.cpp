/*
 * Answers typed reads from a JSON object held in memory and writes that whole object back to disk
 * on every change. The file is read once, during construction; later reads never touch the disk.
 * Setters hand a value to put, which changes memory first and then calls save, so the returned
 * bool speaks only of the file. A file that cannot be used is renamed out of the way, and if even
 * that fails the store stops saving for the rest of its life.
 */
#include "platform/settings_store.h"

#include <algorithm>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "base/json_body.h"
#include "platform/debug_log.h"

namespace qvarn {

namespace {

// The pointer leads into the store's own object, so use it before the next put or erase. A key
// that holds JSON null still gives a pointer; only a missing key gives nullptr.
const nlohmann::json* find(const nlohmann::json& values, const QString& key) {
    auto it = values.find(key.toStdString());
    return it == values.end() ? nullptr : &*it;
}

}  // namespace

std::optional<nlohmann::json> readSettingsText(const QByteArray& bytes) {
    // Writing the store back walks the values recursively; the client itself never nests.
    if (nestsTooDeeply(bytes)) {
        return std::nullopt;
    }
    // With exceptions off, malformed or empty text comes back as a discarded value instead of
    // throwing. Text such as [1,2] parses well but is refused below, because put and erase need an
    // object to work by key.
    nlohmann::json parsed = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr,
                                                  /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    return parsed;
}

QByteArray settingsFileText(const nlohmann::json& values) {
    // The replace handler writes U+FFFD for invalid UTF-8; the default handler would throw in the
    // middle of a save.
    const std::string text = values.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<QString> SettingsStore::text(const QString& key) const {
    const nlohmann::json* value = find(values(), key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(value->get<std::string>());
}

std::optional<qint64> SettingsStore::integer(const QString& key) const {
    const nlohmann::json* value = find(values(), key);
    if (value == nullptr || !value->is_number_integer()) {
        return std::nullopt;
    }
    // The parser keeps non-negative numbers as unsigned, while setInteger stores signed ones, so
    // both kinds arrive here. 9223372036854775807 passes; 9223372036854775808 gives nothing, since
    // the conversion below would turn it negative.
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
            return std::nullopt;
        }
    }
    return value->get<qint64>();
}

std::optional<bool> SettingsStore::boolean(const QString& key) const {
    const nlohmann::json* value = find(values(), key);
    if (value == nullptr || !value->is_boolean()) {
        return std::nullopt;
    }
    return value->get<bool>();
}

bool SettingsStore::contains(const QString& key) const {
    return find(values(), key) != nullptr;
}

bool SettingsStore::setText(const QString& key, const QString& value) {
    return put(key, value.toStdString());
}

bool SettingsStore::setInteger(const QString& key, qint64 value) {
    return put(key, value);
}

bool SettingsStore::setBoolean(const QString& key, bool value) {
    return put(key, value);
}

bool SettingsStore::remove(const QString& key) {
    return erase(key);
}

JsonFileSettingsStore::JsonFileSettingsStore(QString filePath) : _filePath(std::move(filePath)) {
    load();
}

void JsonFileSettingsStore::load() {
    QFile file(_filePath);
    // A missing file is an ordinary first start: the store stays empty and may still be saved.
    if (!file.exists()) {
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        setAsideUnreadableFile(file.errorString());
        return;
    }
    const QByteArray bytes = file.readAll();
    // Closed before any renaming, because Windows generally refuses to rename a file that is still
    // open.
    file.close();
    std::optional<nlohmann::json> parsed = readSettingsText(bytes);
    if (!parsed) {
        setAsideUnreadableFile("not a JSON object");
        return;
    }
    _values = std::move(*parsed);
}

void JsonFileSettingsStore::setAsideUnreadableFile(const QString& reason) {
    const QString stamp = QDateTime::currentDateTimeUtc().toString("yyyyMMdd-HHmmss-zzz");
    const QString asidePath = _filePath + ".unreadable-" + stamp;
    // QFile::rename does not overwrite an existing target, so an earlier file set aside is never
    // lost; a name already taken counts as not moved.
    const bool moved = QFile::rename(_filePath, asidePath);
    // A file we could not move aside must never be replaced by the smaller store of this run.
    _readOnly = !moved;
    debugLog(QString("[settings] unreadable settings file (%1); %2")
                 .arg(reason, moved ? "kept as " + QFileInfo(asidePath).fileName()
                                    : QString("left in place")));
}

bool JsonFileSettingsStore::put(const QString& key, nlohmann::json value) {
    _values[key.toStdString()] = std::move(value);
    return save();
}

bool JsonFileSettingsStore::erase(const QString& key) {
    // Erasing a missing key changes nothing, yet the file is still written and the result tells
    // whether that worked.
    _values.erase(key.toStdString());
    return save();
}

bool JsonFileSettingsStore::save() const {
    QDir().mkpath(QFileInfo(_filePath).absolutePath());
    if (_readOnly) {
        return false;
    }
    // QSaveFile collects the text in a temporary file and replaces the real one only at commit, so
    // each early return below leaves the old settings as they were.
    QSaveFile file(_filePath);
    // Unbuffered, so a short write is seen here and not lost inside a buffer flushed at commit.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        debugLog("[settings] cannot write settings: " + file.errorString());
        return false;
    }
    const QByteArray text = settingsFileText(_values);
    // A full disk can take part of the text without reporting an error; committing that would
    // replace a good file with a truncated one and lose every setting at the next start.
    const qint64 written = file.write(text);
    if (written != text.size()) {
        // A failed write reports -1, which the log shows as 0 bytes.
        debugLog(QString("[settings] cannot write settings: %1 of %2 bytes written")
                     .arg(std::max<qint64>(written, 0))
                     .arg(text.size()));
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        debugLog("[settings] cannot write settings: " + file.errorString());
        return false;
    }
    return true;
}

}  // namespace qvarn
