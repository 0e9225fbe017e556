/*
 * Sets up PendingAnswer with the request's owner, then stores the request.
 */
#include "router/pending_sheet.h"

namespace qvarn {

PendingSheet::PendingSheet(SheetRequest request, QObject* parent)
    : PendingAnswer(request.owner, parent), _request(std::move(request)) {}

}  // namespace qvarn
