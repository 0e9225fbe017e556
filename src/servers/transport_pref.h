#pragma once

#include <QObject>
#include <QString>
#include <optional>

namespace qvarn {

class SettingsStore;

// The preferred transport for Xray servers: none means the server's own default ("Авто"),
// "tcp" is the one other choice.
class TransportPrefNotifier : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString value READ valueText WRITE setValueText NOTIFY changed)

public:
    static constexpr const char* storageKey = "qv_transport_pref";

    explicit TransportPrefNotifier(SettingsStore& settings, QObject* parent = nullptr);

    const std::optional<QString>& state() const { return _state; }
    QString valueText() const { return _state.value_or(QString()); }

    // Applies at once, then stores; false when the store could not keep it.
    bool set(const std::optional<QString>& transport);
    void setValueText(const QString& text) {
        set(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
    }

Q_SIGNALS:
    void changed();

private:
    void load();

    SettingsStore& _settings;
    std::optional<QString> _state;
};

}  // namespace qvarn
