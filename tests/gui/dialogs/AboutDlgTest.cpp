// About box and the web-link label: texts, the link's drawing and cursor, and what a click does
// when the address opens and when it does not.

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "CAboutDlg.h"
#include "CHyperlinkStatic.h"
#include "OffscreenTestMain.h"
#include "Version.h"

namespace {

// The longest run of pure link-blue pixels in any one row of `image`.
int LongestBlueRun(const QImage& image) {
    // A run is counted within one row only, so an underline shows up as a long run while letter
    // strokes, which are short and broken by gaps, do not.
    int longest = 0;
    for (int y = 0; y < image.height(); ++y) {
        int run = 0;
        for (int x = 0; x < image.width(); ++x) {
            // Alpha is forced to 0xFF so that only the RGB part decides, which means kLinkColor
            // has to carry 0xFF there to match. One differing pixel sets the run back to 0, while
            // the longest run found so far is kept.
            run = (image.pixel(x, y) | 0xFF000000) == CHyperlinkStatic::kLinkColor ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    return longest;
}

// This test is looser than LongestBlueRun, because here a result of 0 has to show that a label was
// not drawn as a link. Pure blue ink over white at 80% gives (51, 51, 255) and counts; at half
// strength it gives (128, 128, 255) and does not.
int BluePixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Blue ink, antialiased edges included: blue well above red and green.
            count += (c.blue() > 128 && c.red() < 64 && c.green() < 64) ? 1 : 0;
        }
    }
    return count;
}

// Records the URLs a link asks to open and answers with `result`.
struct FakeOpener {
    QList<QUrl> opened;
    bool result = true;
    void Install() {
        // The hook captures this object, so a FakeOpener must stay where it is while installed.
        // `result` is read at the time of the click, not when Install runs.
        SetLinkOpenHook([this](const QUrl& url) {
            opened << url;
            return result;
        });
    }
    // The hook outlives the function that installed it. Without this reset it would go on pointing
    // at a destroyed object when a later test or data row clicks a link.
    ~FakeOpener() { SetLinkOpenHook({}); }
};

}  // namespace

// Qt Test finds the tests through the private slots. A slot whose name ends in _data fills the
// table for the slot of the same name, which then runs once for each row.
class AboutDlgTest : public QObject {
    Q_OBJECT

private slots:
    void contents();
    void endsByOkEnterEscAndClose_data();
    void endsByOkEnterEscAndClose();
    void linkDrawnBlueUnderlinedInDialogFont();
    void nonPlainLinkDrawsAsLabel();
    void handCursorOverLinkOnly();
    void click_data();
    void click();
};

void AboutDlgTest::contents() {
    CAboutDlg dlg(nullptr);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("About Brindlemark"));
    // The version is the one this build's Version.h carries (from the project() line), shown
    // as its first two parts.
    const QString shortVersion = QLatin1String(brindlemark::kVersionShort);
    QCOMPARE(dlg.VersionLabel()->text(), QStringLiteral("Brindlemark version ") + shortVersion +
                                             QLatin1Char('\n') +
                                             QLatin1String(brindlemark::kCopyright));
    QCOMPARE(QString::fromLatin1(brindlemark::kVersionFull).section(QLatin1Char('.'), 0, 1),
             shortVersion);
    QCOMPARE(dlg.m_link.text(), QLatin1String(brindlemark::kHomePage));
    // The link has to be a child of the dialog: that places it inside the window and lets it take
    // over the dialog's font, which linkDrawnBlueUnderlinedInDialogFont builds on.
    QCOMPARE(dlg.m_link.parentWidget(), &dlg);
    QCOMPARE(dlg.OkButton()->text(), QStringLiteral("OK"));
    QVERIFY(dlg.OkButton()->isDefault());
}

// The number in "how" picks the case of the switch in the test. The results are cast to int
// because QDialog::result() returns an int and QCOMPARE wants equal types.
void AboutDlgTest::endsByOkEnterEscAndClose_data() {
    QTest::addColumn<int>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("OK") << 0 << int(QDialog::Accepted);
    QTest::newRow("Enter") << 1 << int(QDialog::Accepted);
    QTest::newRow("Esc") << 2 << int(QDialog::Rejected);
    QTest::newRow("close box") << 3 << int(QDialog::Rejected);
}

void AboutDlgTest::endsByOkEnterEscAndClose() {
    QFETCH(int, how);
    QFETCH(int, result);
    CAboutDlg dlg(nullptr);
    dlg.show();
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    switch (how) {
        case 0:
            QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
            break;
        case 1:
            // The key goes to the dialog itself, not to the button. QDialog answers Return by
            // clicking its default button, so this row fails if OK loses that role.
            QTest::keyClick(&dlg, Qt::Key_Return);
            break;
        case 2:
            QTest::keyClick(&dlg, Qt::Key_Escape);
            break;
        default:
            dlg.close();
            break;
    }
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.result(), result);
}

void AboutDlgTest::linkDrawnBlueUnderlinedInDialogFont() {
    CAboutDlg dlg(nullptr);
    QFont font = dlg.font();
    // The size has to be set before the first paint, since the link keeps the font it builds then.
    // The link gets it by inheritance from the dialog.
    font.setPointSize(15);
    dlg.setFont(font);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));

    const QImage link = dlg.m_link.grab().toImage();
    QVERIFY(dlg.m_link.DrawsAsLink());
    QCOMPARE(dlg.m_link.LinkFont().family(), font.family());
    QCOMPARE(dlg.m_link.LinkFont().pointSize(), 15);
    QVERIFY(dlg.m_link.LinkFont().underline());
    // The underline belongs to the separate LinkFont; the widget's own font must stay without it.
    QVERIFY(!dlg.m_link.font().underline());

    // The underline: one unbroken blue line under most of the text.
    const int textWidth = QFontMetrics(dlg.m_link.LinkFont()).horizontalAdvance(dlg.m_link.text());
    // The product is taken before the division, as 9 / 10 alone would be 0 in integers. For a text
    // 200 pixels wide the run must reach 180, which leaves some slack at the ends.
    QVERIFY2(LongestBlueRun(link) >= textWidth * 9 / 10,
             qPrintable(QStringLiteral("run %1 of %2").arg(LongestBlueRun(link)).arg(textWidth)));
    // No background of its own: the corner shows the dialog's window colour.
    QCOMPARE(link.pixelColor(0, 0), dlg.palette().color(QPalette::Window));
    // The version line keeps the usual text colour.
    QCOMPARE(BluePixels(dlg.VersionLabel()->grab().toImage()), 0);

    // The link's font is made once, at the first paint.
    QFont bigger = font;
    // A size other than 15 is needed to tell a kept font from a rebuilt one. The grab below paints
    // again with the new widget font in place, and LinkFont still has to report 15.
    bigger.setPointSize(20);
    dlg.m_link.setFont(bigger);
    dlg.m_link.grab();
    QCOMPARE(dlg.m_link.LinkFont().pointSize(), 15);
}

void AboutDlgTest::nonPlainLinkDrawsAsLabel() {
    QWidget parent;
    CHyperlinkStatic plain(QStringLiteral("https://example.org/a"), &parent);
    CHyperlinkStatic rich(QStringLiteral("https://example.org/b"), &parent);
    CHyperlinkStatic marked(QStringLiteral("https://example.org/c"), &parent);
    rich.setTextFormat(Qt::RichText);
    marked.SetPlain(false);
    // There is no layout and the parent is not shown, so each label has to be given its size by
    // hand before it is grabbed.
    for (CHyperlinkStatic* label : {&plain, &rich, &marked}) {
        label->resize(label->sizeHint());
    }
    // This is the counter-check: it shows that BluePixels does find link ink in a grabbed label,
    // without which the zeros below would prove little.
    QVERIFY(BluePixels(plain.grab().toImage()) > 0);
    for (CHyperlinkStatic* label : {&rich, &marked}) {
        QVERIFY(!label->DrawsAsLink());
        QCOMPARE(BluePixels(label->grab().toImage()), 0);
        QCOMPARE(label->cursor().shape(), Qt::PointingHandCursor);
    }

    // How the label is drawn and what a click does are separate: a label marked as not plain still
    // asks to open its own text.
    FakeOpener opener;
    opener.Install();
    QTest::mouseClick(&marked, Qt::LeftButton);
    QCOMPARE(opener.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/c"))});
}

void AboutDlgTest::handCursorOverLinkOnly() {
    CAboutDlg dlg(nullptr);
    // A widget without a cursor of its own reports its parent's. Had the hand been set on the
    // dialog, the version label would show it too, so the two arrows below prove that it is set on
    // the link alone.
    QCOMPARE(dlg.m_link.cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(dlg.cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(dlg.VersionLabel()->cursor().shape(), Qt::ArrowCursor);
}

void AboutDlgTest::click_data() {
    QTest::addColumn<bool>("opens");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<QString>("clipboard");
    const QString before = QStringLiteral("before");
    const QString address = QLatin1String(brindlemark::kHomePage);
    QTest::newRow("opened: clipboard untouched") << true << Qt::LeftButton << before;
    QTest::newRow("not opened: address on clipboard") << false << Qt::LeftButton << address;
    // The opener would refuse here, so if a right click were handled like a left one, the address
    // would replace "before" and the row would fail.
    QTest::newRow("right button: nothing") << false << Qt::RightButton << before;
}

void AboutDlgTest::click() {
    QFETCH(bool, opens);
    QFETCH(Qt::MouseButton, button);
    QFETCH(QString, clipboard);
    // The clipboard is shared by the whole application, so each row has to start from a known text
    // and not from what the row before it left there.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    FakeOpener opener;
    opener.result = opens;
    opener.Install();

    CAboutDlg dlg(nullptr);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // The point lies near the left end, where the text starts. Without it QTest would click the
    // centre of the label.
    QTest::mouseClick(&dlg.m_link, button, {}, QPoint(2, dlg.m_link.height() / 2));

    // Comparing the whole list also catches a link that asks twice, or that skips the opener when
    // it is going to fail.
    const QList<QUrl> expected = button == Qt::LeftButton
                                     ? QList<QUrl>{QUrl(QLatin1String(brindlemark::kHomePage))}
                                     : QList<QUrl>{};
    QCOMPARE(opener.opened, expected);
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
    QVERIFY(dlg.isVisible());
}

// The .moc file is included after the class because Q_OBJECT stands in a .cpp file here, and the
// generated code needs the full class definition.
BRINDLEMARK_OFFSCREEN_TEST_MAIN(AboutDlgTest)
#include "AboutDlgTest.moc"
