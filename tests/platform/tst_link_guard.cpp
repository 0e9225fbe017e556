// The one guard every link passes before the client hands it to the system: which schemes each
// source may use, and that a refused link never reaches the opener.

#include <QTest>

#include "platform/link_guard.h"
#include "platform/url_opener.h"
#include "support/memory_platform.h"

using namespace qvarn;
using qvarn::test::RecordingUrlOpener;

// QTest carries column values in QVariant, so the enum must be a known metatype before addColumn
// and QFETCH use it. The macro has to stand at global scope, hence the full name.
Q_DECLARE_METATYPE(qvarn::LinkSource)

class TestLinkGuard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a link with the source it came from, because the verdict depends on both: a
    // tg link passes from the backend but not as a contact, and mailto the other way round.
    void guard_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<LinkSource>("source");
        QTest::addColumn<bool>("allowed");
        const auto backend = LinkSource::backend;
        const auto contact = LinkSource::contact;
        QTest::newRow("invoice over https") << "https://t.me/$invoice?start=x" << backend << true;
        QTest::newRow("bot link in Telegram")
            << "tg://resolve?domain=qvarn_bot&start=c0de" << backend << true;
        // Schemes compare without regard to case, so capitals must not turn an allowed link into a
        // refused one.
        QTest::newRow("scheme in capitals") << "HTTPS://example.test/setup.exe" << backend << true;
        QTest::newRow("plain http") << "http://example.test/setup.exe" << backend << false;
        QTest::newRow("a local program")
            << "file:///C:/Windows/System32/calc.exe" << backend << false;
        QTest::newRow("a settings page") << "ms-settings:windowsupdate" << backend << false;
        QTest::newRow("script") << "javascript:alert(1)" << backend << false;
        QTest::newRow("relative") << "/pay?payload=x" << backend << false;
        QTest::newRow("a bare path") << "C:\\Windows\\System32\\calc.exe" << backend << false;
        QTest::newRow("empty") << "" << backend << false;
        // The right scheme is not enough: three slashes leave the host empty, and such a link is
        // refused.
        QTest::newRow("https without a host") << "https:///x" << backend << false;
        QTest::newRow("a line break inside")
            << "https://example.test/\nfile:///x" << backend << false;
        QTest::newRow("mail from the backend") << "mailto:a@example.test" << backend << false;
        QTest::newRow("contact site") << "https://halvern.example" << contact << true;
        QTest::newRow("contact mail") << "mailto:support@halvern.example" << contact << true;
        QTest::newRow("contact in Telegram's scheme")
            << "tg://resolve?domain=x" << contact << false;
        QTest::newRow("contact over http") << "http://halvern.example" << contact << false;
        QTest::newRow("contact program") << "file:///C:/x.exe" << contact << false;
    }
    void guard() {
        QFETCH(QString, link);
        QFETCH(LinkSource, source);
        QFETCH(bool, allowed);
        QCOMPARE(isAllowedLink(link, source), allowed);

        RecordingUrlOpener opener;
        // The bare verdict and the guarded opening are checked on the same row, so the two cannot
        // drift apart. For a refused link the opener's list must stay empty, which a returned
        // status alone would not show.
        const LinkOpening opening = openGuardedLink(opener, link, source);
        QCOMPARE(opening, allowed ? LinkOpening::opened : LinkOpening::refused);
        QCOMPARE(opener.opened.size(), allowed ? 1 : 0);

        // With an opener that now fails, an allowed link reports notOpened, while a refused one
        // still reports refused: the guard's verdict comes before the opener's result. This runs
        // after the size check, so the second attempt cannot affect that count.
        opener.succeeds = false;
        QCOMPARE(openGuardedLink(opener, link, source),
                 allowed ? LinkOpening::notOpened : LinkOpening::refused);
    }
};

QTEST_GUILESS_MAIN(TestLinkGuard)
#include "tst_link_guard.moc"
