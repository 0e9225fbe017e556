#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QString>
#include <memory>

#include "api/models.h"
#include "screens/screen_state.h"
#include "state/async_value.h"

namespace qvarn {

// "{converted_count × reward_days}д".
QString referralBonusText(const ReferralInfo& info);

// The referral screen: the user's code and invitation link with copy and share, what the
// invitations earned, and how the programme works. It only reads.
class ReferralScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    // "loading", "error" or "loaded".
    Q_PROPERTY(QString status READ status NOTIFY changed)
    // "Ошибка: {error}" after a failed fetch.
    Q_PROPERTY(QString errorLine READ errorLine NOTIFY changed)
    Q_PROPERTY(QString code READ code NOTIFY changed)
    Q_PROPERTY(QString shareUrl READ shareUrl NOTIFY changed)
    Q_PROPERTY(QString rewardLine READ rewardLine NOTIFY changed)
    Q_PROPERTY(QString invited READ invited NOTIFY changed)
    Q_PROPERTY(QString converted READ converted NOTIFY changed)
    Q_PROPERTY(QString bonus READ bonus NOTIFY changed)
    Q_PROPERTY(QString rewardStep READ rewardStep NOTIFY changed)

public:
    explicit ReferralScreenState(QObject* parent = nullptr);
    ~ReferralScreenState() override;

    QString status() const;
    QString errorLine() const;
    QString code() const;
    QString shareUrl() const;
    QString rewardLine() const;
    QString invited() const;
    QString converted() const;
    QString bonus() const;
    QString rewardStep() const;

    Q_INVOKABLE void copyCode();
    Q_INVOKABLE void copyLink();
    // Hands the bot link to the system; whether it opened is not used.
    Q_INVOKABLE void share();
    Q_INVOKABLE void close();

    // Puts the text on the clipboard and confirms it with a snack message.
    void copy(const QString& text, const QString& confirmation);

Q_SIGNALS:
    void changed();

protected:
    void attached() override;

private:
    const ReferralInfo* info() const;

    // Lives only as long as the screen: every opening fetches the record anew.
    std::unique_ptr<AsyncValue<ReferralInfo>> _referral;
};

}  // namespace qvarn
