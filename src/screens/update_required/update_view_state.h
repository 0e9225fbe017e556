#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>

#include "api/models.h"
#include "screens/screen_state.h"

namespace qvarn {

class UrlOpener;
struct UpdateState;
enum class LinkOpening;

// Opens the release's download address through the link guard; nothing (and none) without
// one. The address comes from the backend, and handing the system another kind of link could
// start a program instead of a download.
std::optional<LinkOpening> startUpdate(const ReleaseCheck& release, UrlOpener& opener);
std::optional<LinkOpening> startUpdate(const UpdateState& state, UrlOpener& opener);

// What the required-update screen and the optional-update banner show of the release check.
// Both follow the app's update checker; the required screen keeps the release that required
// it, since it stays for the rest of the run even when a later check no longer requires one.
class UpdateViewState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString bodyText READ bodyText NOTIFY changed)
    Q_PROPERTY(QString releaseNotes READ releaseNotes NOTIFY changed)
    Q_PROPERTY(QString downloadLabel READ downloadLabel NOTIFY changed)
    Q_PROPERTY(bool canDownload READ canDownload NOTIFY changed)
    Q_PROPERTY(QString checkError READ checkError NOTIFY changed)
    // Empty while the release shown is still required.
    Q_PROPERTY(QString noLongerRequiredLine READ noLongerRequiredLine NOTIFY changed)
    // Empty unless the kill switch blocks the internet, the download included.
    Q_PROPERTY(QString blockedLine READ blockedLine NOTIFY changed)
    Q_PROPERTY(bool bannerShown READ bannerShown NOTIFY changed)
    Q_PROPERTY(QString bannerTitle READ bannerTitle NOTIFY changed)
    Q_PROPERTY(QString bannerSubtitle READ bannerSubtitle NOTIFY changed)

public:
    explicit UpdateViewState(QObject* parent = nullptr);

    QString bodyText() const;
    QString releaseNotes() const;
    QString downloadLabel() const;
    bool canDownload() const;
    QString checkError() const;
    QString noLongerRequiredLine() const;
    QString blockedLine() const;
    bool bannerShown() const;
    QString bannerTitle() const;
    QString bannerSubtitle() const;

    Q_INVOKABLE void download();
    // A check with one attempt; a press while one runs joins it.
    Q_INVOKABLE void checkAgain();
    // Hides the banner for this release, also after a restart.
    Q_INVOKABLE void dismiss();
    // Asks once, then turns the kill switch off, so the download can get through.
    Q_INVOKABLE void unblock();
    QCoro::Task<> confirmUnblock();

Q_SIGNALS:
    void changed();

protected:
    void attached() override;

private:
    // The release the screen names: the last one that required the update, else the current.
    const ReleaseCheck& shownRelease() const;
    QString latestOrEmpty() const;
    void followUpdater();

    std::optional<ReleaseCheck> _requiredRelease;
};

}  // namespace qvarn
