#pragma once

#include <QString>

#include "router/dialog_request.h"

namespace qvarn {

// The one question asked before the kill switch is turned off from outside the settings (the
// tray, the update screen): what the user gives up, then what follows. Answers unblockAnswer
// to go ahead.
inline const QString unblockAnswer = QStringLiteral("unblock");

inline DialogRequest unblockQuestion(const QString& consequence, QObject* owner) {
    DialogRequest request;
    request.title = QStringLiteral("Разблокировать интернет?");
    request.text =
        QStringLiteral("Блокировка выключится, и программы снова выйдут в сеть без VPN") +
        consequence;
    request.icon = QStringLiteral("security");
    request.actions = {DialogAction{QStringLiteral("cancel"), QStringLiteral("Отмена")},
                       DialogAction{unblockAnswer, QStringLiteral("Разблокировать"), true}};
    request.owner = owner;
    return request;
}

}  // namespace qvarn
