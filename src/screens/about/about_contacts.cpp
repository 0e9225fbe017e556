/*
 * Builds the contact record from compile-time macros read as UTF-8; the values are positional, so
 * their order must follow the struct's fields.
 */
#include "screens/about/about_contacts.h"

namespace qvarn {

AboutContacts buildAboutContacts() {
    return AboutContacts{
        QString::fromUtf8(QVARN_COMPANY_SITE_HOST), QUrl(QString::fromUtf8(QVARN_COMPANY_SITE_URL)),
        QString::fromUtf8(QVARN_SUPPORT_BOT_HANDLE), QUrl(QString::fromUtf8(QVARN_SUPPORT_BOT_URL)),
        QString::fromUtf8(QVARN_SUPPORT_EMAIL)};
}

}  // namespace qvarn
