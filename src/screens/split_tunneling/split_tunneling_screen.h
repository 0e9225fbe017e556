#pragma once

#include <QtQml/qqmlregistration.h>
#include <QString>
#include <QStringList>

#include "screens/screen_state.h"

namespace qvarn {

class SplitNotifier;

// The split-tunnel settings editor: the sites tab and the applications tab, each with its mode
// and its list. Every change goes straight to the app-wide SplitNotifier, which stores it; the
// screen keeps only the two text fields and which tab is in front.
class SplitTunnelingScreenState : public ScreenState {
    Q_OBJECT
    QML_ELEMENT
    // 0: sites (shown first), 1: applications.
    Q_PROPERTY(int tab READ tab WRITE selectTab NOTIFY tabChanged)
    Q_PROPERTY(int siteMode READ siteMode NOTIFY changed)
    Q_PROPERTY(QStringList sites READ sites NOTIFY changed)
    Q_PROPERTY(int appMode READ appMode NOTIFY changed)
    Q_PROPERTY(QStringList apps READ apps NOTIFY changed)
    // The site list and its field are hidden while all traffic goes through the tunnel.
    Q_PROPERTY(bool siteListShown READ siteListShown NOTIFY changed)
    // The warning that excluding sites only works at the level of DNS routes.
    Q_PROPERTY(bool noteShown READ noteShown NOTIFY changed)
    Q_PROPERTY(QString siteText READ siteText WRITE setSiteText NOTIFY siteTextChanged)
    Q_PROPERTY(QString appText READ appText WRITE setAppText NOTIFY appTextChanged)
    Q_PROPERTY(
        bool manualAppOpen READ manualAppOpen WRITE setManualAppOpen NOTIFY manualAppOpenChanged)

public:
    explicit SplitTunnelingScreenState(QObject* parent = nullptr);

    int tab() const { return _tab; }
    void selectTab(int tab);
    int siteMode() const;
    QStringList sites() const;
    int appMode() const;
    QStringList apps() const;
    bool siteListShown() const;
    bool noteShown() const;
    QString siteText() const { return _siteText; }
    void setSiteText(const QString& text);
    QString appText() const { return _appText; }
    void setAppText(const QString& text);
    bool manualAppOpen() const { return _manualAppOpen; }
    void setManualAppOpen(bool open);

    // Mode indices in the order allTraffic, excludeListed, includeOnly.
    Q_INVOKABLE void chooseSiteMode(int mode);
    Q_INVOKABLE void chooseAppMode(int mode);
    // Adds the field's text (normalised by the holder) and always empties the field.
    Q_INVOKABLE void submitSite();
    Q_INVOKABLE void submitApp();
    Q_INVOKABLE void removeSite(const QString& site);
    Q_INVOKABLE void removeApp(const QString& app);
    Q_INVOKABLE void goBack();

Q_SIGNALS:
    void changed();
    void tabChanged();
    void siteTextChanged();
    void appTextChanged();
    void manualAppOpenChanged();

protected:
    void attached() override;

private:
    SplitNotifier* split() const;

    int _tab = 0;
    QString _siteText;
    QString _appText;
    bool _manualAppOpen = false;
};

}  // namespace qvarn
