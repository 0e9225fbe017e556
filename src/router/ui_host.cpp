/*
 * Default dialog and sheet replies: an empty id at once, as if dismissed.
 */
#include "router/ui_host.h"

namespace qvarn {

QCoro::Task<QString> UiHost::showDialog(DialogRequest) {
    co_return QString();
}

QCoro::Task<QString> UiHost::showSheet(SheetRequest) {
    co_return QString();
}

}  // namespace qvarn
