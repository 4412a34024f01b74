// Find dialog: its controls and their order, loading and storing the members, the 256-character
// limit.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "CFindDlg.h"
#include "OffscreenTestMain.h"

// Each test builds its own dialog and drives it in the same order: set the members, show, edit the
// controls, end the dialog, then look at the members. Showing is the step that is expected to load
// the controls.
class FindDlgTest : public QObject {
    Q_OBJECT

private slots:
    void controls();
    void okStoresCancelKeeps();
    void enterFindsEscCancels();
    void limitedTo256Characters();
};

void FindDlgTest::controls() {
    CFindDlg dlg(nullptr);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Find"));
    // The title bar offers no close box, which leaves Cancel and Esc as the tested ways out
    // without storing.
    QVERIFY(!(dlg.windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(dlg.m_strFind.isEmpty());
    QVERIFY(!dlg.m_bMatchCase);

    auto* label = dlg.findChild<QLabel*>();
    QCOMPARE(label->text(), QStringLiteral("Fi&nd what:"));
    // The buddy makes the label's access key, Alt+N, move the focus to the edit box.
    QCOMPARE(label->buddy(), dlg.FindEdit());
    QCOMPARE(dlg.MatchCaseBox()->text(), QStringLiteral("&Match Case"));
    QCOMPARE(dlg.FindButton()->text(), QStringLiteral("&Find"));
    QCOMPARE(dlg.CancelButton()->text(), QStringLiteral("&Cancel"));
    QVERIFY(dlg.FindButton()->isDefault());

    // Tab order: edit box, check box, Find, Cancel, and round again.
    dlg.show();
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QCOMPARE(QApplication::focusWidget(), dlg.FindEdit());
    // The edit box comes last because the focus already starts there; reaching it again proves
    // that the ring closes.
    const QList<QWidget*> order = {dlg.MatchCaseBox(), dlg.FindButton(), dlg.CancelButton(),
                                   dlg.FindEdit()};
    for (QWidget* expected : order) {
        // The key is sent to whatever has the focus now, so each step starts where the last one
        // ended and a wrong stop fails at once.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected);
    }
}

void FindDlgTest::okStoresCancelKeeps() {
    CFindDlg dlg(nullptr);
    dlg.m_strFind = QStringLiteral("Size");
    dlg.m_bMatchCase = true;
    dlg.show();
    // The controls show the members...
    QCOMPARE(dlg.FindEdit()->text(), QStringLiteral("Size"));
    QVERIFY(dlg.MatchCaseBox()->isChecked());
    // ...which take edits only on Find.
    dlg.FindEdit()->setText(QStringLiteral("other"));
    // The box was loaded ticked, so this click clears it. The member must still be true after
    // Cancel.
    dlg.MatchCaseBox()->click();
    dlg.CancelButton()->click();
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    QCOMPARE(dlg.m_strFind, QStringLiteral("Size"));
    QVERIFY(dlg.m_bMatchCase);

    // Shown again: the controls come back to the members.
    dlg.show();
    QCOMPARE(dlg.FindEdit()->text(), QStringLiteral("Size"));
    QVERIFY(dlg.MatchCaseBox()->isChecked());
    // The odd capitals show that the text is stored as typed, not folded to one case.
    dlg.FindEdit()->setText(QStringLiteral("dIfFerence"));
    dlg.MatchCaseBox()->click();
    dlg.FindButton()->click();
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.m_strFind, QStringLiteral("dIfFerence"));
    QVERIFY(!dlg.m_bMatchCase);

    // An empty text is stored as such.
    dlg.show();
    dlg.FindEdit()->clear();
    dlg.FindButton()->click();
    QVERIFY(dlg.m_strFind.isEmpty());
}

void FindDlgTest::enterFindsEscCancels() {
    CFindDlg dlg(nullptr);
    dlg.show();
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QTest::keyClicks(dlg.FindEdit(), QStringLiteral("abc"));
    // Both keys are sent to the edit box, not to the dialog, so it has to pass them on for the
    // dialog to end.
    QTest::keyClick(dlg.FindEdit(), Qt::Key_Escape);
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    QVERIFY(dlg.m_strFind.isEmpty());

    // The same dialog is used again with the cancelled "abc" last typed in it. The final check for
    // exactly "abc" holds only if that text does not survive into this round.
    dlg.show();
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QTest::keyClicks(dlg.FindEdit(), QStringLiteral("abc"));
    QTest::keyClick(dlg.FindEdit(), Qt::Key_Return);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.m_strFind, QStringLiteral("abc"));
}

void FindDlgTest::limitedTo256Characters() {
    CFindDlg dlg(nullptr);
    dlg.show();
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QCOMPARE(dlg.FindEdit()->maxLength(), 256);
    const QString full(256, QLatin1Char('x'));
    dlg.FindEdit()->setText(full);
    // The box already holds 256 characters, so both typed letters must be dropped without pushing
    // out earlier ones.
    QTest::keyClicks(dlg.FindEdit(), QStringLiteral("yz"));
    QCOMPARE(dlg.FindEdit()->text(), full);
    dlg.FindButton()->click();
    QCOMPARE(dlg.m_strFind, full);

    // A longer text loaded from the members is cut to the limit in the box.
    dlg.m_strFind = QString(300, QLatin1Char('a'));
    dlg.show();
    QCOMPARE(dlg.FindEdit()->text().size(), 256);
}

BRINDLEMARK_OFFSCREEN_TEST_MAIN(FindDlgTest)
#include "FindDlgTest.moc"
