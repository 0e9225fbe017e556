#include "diagnosis/network_diagnosis_readers.h"

#include <QStringDecoder>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace qvarn {

QSet<QString> dohARecords(const QByteArray& body) {
    // The byte-order mark stays in the text: the JSON reader skips one, and only one.
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                    QStringDecoder::Flag::ConvertInitialBom);
    const QString text = strict.decode(body);
    if (strict.hasError()) {
        throw std::runtime_error("the resolver's answer is not valid UTF-8");
    }
    const nlohmann::json document =
        nlohmann::json::parse(text.toStdString(), nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) {
        throw std::runtime_error("the resolver's answer is not JSON");
    }
    if (!document.is_object()) {
        throw std::runtime_error("the resolver's answer is not a JSON object");
    }
    QSet<QString> addresses;
    const auto answer = document.find("Answer");
    if (answer == document.end() || answer->is_null()) {
        return addresses;
    }
    if (!answer->is_array()) {
        throw std::runtime_error("the resolver's Answer is not a list");
    }
    for (const nlohmann::json& entry : *answer) {
        if (!entry.is_object()) {
            continue;
        }
        const auto type = entry.find("type");
        const auto data = entry.find("data");
        if (type == entry.end() || !type->is_number() || type->get<double>() != 1.0 ||
            data == entry.end() || !data->is_string()) {
            continue;
        }
        addresses.insert(QString::fromStdString(data->get<std::string>()));
    }
    return addresses;
}

QString snippetText(const QByteArray& bytes) {
    return QString::fromUtf8(bytes);
}

bool looksLikeBlockPage(const QString& lowerSnippet, const QString& regulatorHost) {
    static const QStringList markers = {
        QStringLiteral("доступ ограничен"),
        QStringLiteral("доступ к запрашиваемому ресурсу"),
        QStringLiteral("решению роскомнадзора"),
        QStringLiteral("решением суда"),
        QStringLiteral("заблокирован"),
        QStringLiteral("blocked by roskomnadzor"),
        QStringLiteral("blocked by rkn"),
        QStringLiteral("единый реестр"),
        QStringLiteral("запрещен"),
    };
    for (const QString& marker : markers) {
        if (lowerSnippet.contains(marker)) {
            return true;
        }
    }
    const QString registerPage = regulatorHost.toLower() + QStringLiteral("/org/register");
    return !regulatorHost.isEmpty() && lowerSnippet.contains(registerPage);
}

}  // namespace qvarn
