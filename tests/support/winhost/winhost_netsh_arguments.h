#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace qvarn::winhost {

// netsh's arguments after "interface <family> <verb> <object>": the positional ones in order
// and the name=value ones by lowercased name.
struct NetshArguments {
    QStringList positional;
    QMap<QString, QString> named;
};

inline NetshArguments splitNetshArguments(const QStringList& args) {
    NetshArguments split;
    for (const QString& arg : args) {
        const qsizetype equals = arg.indexOf('=');
        if (equals > 0) {
            split.named.insert(arg.left(equals).toLower(), arg.mid(equals + 1));
        } else {
            split.positional.append(arg);
        }
    }
    return split;
}

}  // namespace qvarn::winhost
