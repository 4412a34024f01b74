// The Compare command: rows, icons and counts, repeated runs, Results off, cancel, read errors.
#include <QMessageBox>
#include <QStatusBar>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "CCompareRun.h"
#include "CProgressDlg.h"
#include "CResultsDlg.h"
#include "CompareError.h"
#include "FrameTestSupport.h"

using brindlemark::CCompareEngine;

namespace {

struct Counts {
    int dirsSame = -1, dirsDifferent = -1, filesSame = -1, filesDifferent = -1;
};

// Answers the Results dialog, keeping its counts and the texts of its fields.
void KeepCounts(DialogAnswerer& answers, Counts& counts) {
    answers.On("CResultsDlg", [&counts](QDialog& dialog) {
        auto& results = static_cast<CResultsDlg&>(dialog);
        results.show();  // the fields are filled when it is shown
        counts = {results.Field("IDC_DIRS_SAME")->text().toInt(),
                  results.Field("IDC_DIRS_DIFFERENT")->text().toInt(),
                  results.Field("IDC_FILES_SAME")->text().toInt(),
                  results.Field("IDC_FILES_DIFFERENT")->text().toInt()};
        return int(QDialog::Accepted);
    });
}

}  // namespace

class CompareCommandTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { SetCompareRunHook({}); }
    void compareFillsRowsInOrder();
    void secondCompareShowsOnlyItsRows();
    void resultsDialogOff();
    void resultsDialog();
    void cancelKeepsRowsAndBlocksCommands();
    void readErrorShowsMessage();
    void rootThatIsNoDirectoryIsAnError();
};

void CompareCommandTest::compareFillsRowsInOrder() {
    TempTree one, two;
    one.File("same.txt", "abc");
    two.File("same.txt", "abc");
    one.File("size.txt", "abc");
    two.File("size.txt", "abcd");
    one.File("only-one.txt", "x");
    two.Dir("sub");
    two.File("sub/only-two.txt", "y");
    FrameUnderTest t;
    DialogAnswerer answers;
    Counts counts;
    KeepCounts(answers, counts);
    t.Compare(one.Root(), two.Root());

    const std::string r1 = one.Root().toStdString(), r2 = two.Root().toStdString();
    struct Row {
        std::string one, two, text;
        int icon;
    };
    // A missing side's column shows the placeholder; the other column names the path found.
    const std::vector<Row> expected = {
        {"----------", r2 + "/only-one.txt", "File path two does not exist",
         brindlemark::ICON_FILE_MISSING},
        {r1 + "/size.txt", r2 + "/size.txt", "File size difference", brindlemark::ICON_FILE},
        {r1 + "/size.txt", r2 + "/size.txt", "Binary compare difference", brindlemark::ICON_FILE},
        {r1 + "/sub", "----------", "Directory path one does not exist",
         brindlemark::ICON_DIR_MISSING},
        {r1 + "/sub/only-two.txt", "----------", "File path one does not exist",
         brindlemark::ICON_FILE_MISSING},
    };
    QCOMPARE(t.Model().RowCount(), int(expected.size()));
    for (int i = 0; i < int(expected.size()); ++i) {
        QCOMPARE(t.Model().Cell(i, 0), expected[i].one);
        QCOMPARE(t.Model().Cell(i, 1), expected[i].two);
        QCOMPARE(t.Model().Cell(i, 2), expected[i].text);
        QCOMPARE(t.Model().Icon(i), expected[i].icon);
        QVERIFY(!t.Model().data(t.Model().index(i, 0), Qt::DecorationRole).value<QIcon>().isNull());
    }
    QCOMPARE(answers.Count("CResultsDlg"), 1);
    QCOMPARE(counts.dirsSame, 1);
    QCOMPARE(counts.dirsDifferent, 1);
    QCOMPARE(counts.filesSame, 1);
    QCOMPARE(counts.filesDifferent, 3);
    // The comparer is reset; the roots stay.
    QCOMPARE(t.frame.m_engine.m_nFilesDifferent, 0);
    QVERIFY(t.frame.m_engine.m_pszPathOne.has_value());
    QVERIFY(t.Action("ID_SAVE_RESULTS")->isEnabled());
    QVERIFY(!t.frame.IsComparing());
}

void CompareCommandTest::secondCompareShowsOnlyItsRows() {
    TempTree a, b, c;
    a.File("x.txt", "1");
    a.File("y.txt", "1");
    c.File("z.txt", "1");
    FrameUnderTest t;
    DialogAnswerer answers;
    Counts counts;
    KeepCounts(answers, counts);
    t.Compare(a.Root(), b.Root());
    QCOMPARE(t.Model().RowCount(), 2);  // both files, missing under b
    t.Compare(b.Root(), c.Root());
    QCOMPARE(t.Model().RowCount(), 1);
    QCOMPARE(t.Model().Cell(0, 0), (b.Root() + "/z.txt").toStdString());
    QCOMPARE(counts.filesDifferent, 1);
    QCOMPARE(counts.dirsSame, 1);
}

void CompareCommandTest::resultsDialogOff() {
    TempTree a, b;
    a.File("x.txt", "1");
    FrameUnderTest t;
    DialogAnswerer answers;
    t.frame.m_bShowResults = false;
    t.Compare(a.Root(), b.Root());
    QCOMPARE(t.Model().RowCount(), 1);
    QVERIFY(answers.Classes().empty());
}

void CompareCommandTest::resultsDialog() {
    CResultsDlg dialog;
    QVERIFY(!(dialog.windowFlags() & Qt::WindowSystemMenuHint));
    QCOMPARE(dialog.windowTitle(), QString("Results"));
    dialog.m_nFilesSame = 7;
    dialog.show();
    QLineEdit* field = dialog.Field("IDC_FILES_SAME");
    QCOMPARE(field->text(), QString("7"));
    QVERIFY(field->isReadOnly());
    QVERIFY(!field->hasFrame());
    QVERIFY(field->focusPolicy() & Qt::TabFocus);
    // Enter in a field presses OK; Esc closes too.
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
}

void CompareCommandTest::cancelKeepsRowsAndBlocksCommands() {
    TempTree a, b;
    a.File("x.txt", "1");
    FrameUnderTest t;
    DialogAnswerer answers;
    std::atomic<bool> released{false};
    // The run adds one row, then waits until the user has pressed Cancel.
    CompareRunHook hook;
    hook.progressDelayMs = 0;
    hook.onStart = [&released](CCompareEngine& engine) {
        engine.m_pList->AppendRow(
            TypedRow("kept", brindlemark::RowText::FileTwoMissing, brindlemark::ICON_FILE_MISSING,
                     brindlemark::RowPlace::OneOnly, brindlemark::RowKind::File, "/", "/"));
        engine.m_pList->Flush();
        while (!released) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    SetCompareRunHook(hook);
    bool blocked = true;
    answers.On("CProgressDlg", [&](QDialog&) {
        // Meanwhile nothing else can be started.
        for (const char* id : {"ID_RUN_COMPARE", "ID_EDIT_CLEAR", "ID_SET_OPTIONS",
                               "ID_SET_PATH_ONE", "ID_APP_EXIT"}) {
            blocked = blocked && !t.Action(id)->isEnabled();
        }
        QTest::keyClick(&t.frame.View(), Qt::Key_E, Qt::ControlModifier);
        released = true;
        return int(QDialog::Rejected);
    });
    t.Compare(a.Root(), b.Root());
    QVERIFY(blocked);
    QCOMPARE(answers.Count("CProgressDlg"), 1);
    QCOMPARE(answers.Count("CResultsDlg"), 0);
    QCOMPARE(t.frame.PaneText(0), QString("Compare cancelled"));
    // The rows found until the run stopped stay (the run may have got further than the hook).
    QVERIFY(t.Model().RowCount() >= 1);
    QCOMPARE(t.Model().Cell(0, 0), std::string("/kept"));
    QCOMPARE(t.frame.m_engine.m_nNextRow, 0);
    QVERIFY(t.Action("ID_RUN_COMPARE")->isEnabled());

    // The next compare starts clean.
    SetCompareRunHook({});
    t.Action("ID_RUN_COMPARE")->trigger();
    QCOMPARE(answers.Count("CResultsDlg"), 1);
    QCOMPARE(t.Model().RowCount(), 1);
    QCOMPARE(t.Model().Cell(0, 1), (b.Root() + "/x.txt").toStdString());
}

void CompareCommandTest::readErrorShowsMessage() {
    TempTree a;
    a.File("x.txt", "1");
    FrameUnderTest t;
    DialogAnswerer answers;
    SetCompareRunHook({.onStart = [](CCompareEngine& engine) {
        engine.m_pList->AppendRow(TypedRow("", brindlemark::RowText::BinaryDifference,
                                           brindlemark::ICON_FILE, brindlemark::RowPlace::Both,
                                           brindlemark::RowKind::File, "/before", "/error"));
        throw brindlemark::CCompareError("/broken/file.bin", EIO);
    }});
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    answers.On("QMessageBox", [&](QDialog& dialog) {
        auto& box = static_cast<QMessageBox&>(dialog);
        text = box.text();
        icon = box.icon();
        return int(QMessageBox::Ok);
    });
    t.Compare(a.Root(), a.Root());
    QCOMPARE(answers.Count("QMessageBox"), 1);
    QCOMPARE(answers.Titles().front(), QString("Brindlemark"));
    QCOMPARE(icon, QMessageBox::Critical);
    QVERIFY2(text.contains("/broken/file.bin") && text.contains(std::strerror(EIO)),
             qPrintable(text));
    QCOMPARE(answers.Count("CResultsDlg"), 0);
    QCOMPARE(t.Model().RowCount(), 1);
    QVERIFY(t.Action("ID_RUN_COMPARE")->isEnabled());
    QVERIFY(!t.frame.IsComparing());
}

// A root that does not exist or is no directory is named in a message box; nothing is compared
// and the rows of the compare before stay.
void CompareCommandTest::rootThatIsNoDirectoryIsAnError() {
    TempTree a, b;
    a.File("x.txt", "1");
    FrameUnderTest t;
    DialogAnswerer answers;
    t.frame.m_bShowResults = false;
    t.Compare(a.Root(), b.Root());
    QCOMPARE(t.Model().RowCount(), 1);

    QStringList texts;
    answers.On("QMessageBox", [&](QDialog& dialog) {
        texts << static_cast<QMessageBox&>(dialog).text();
        return int(QMessageBox::Ok);
    });
    const QString missing = a.Root() + "/missing";
    const QString file = a.Root() + "/x.txt";
    t.Compare(missing, b.Root());
    t.Compare(a.Root(), file);
    QCOMPARE(texts.size(), 2);
    QCOMPARE(texts[0], "Cannot compare \"" + missing + "\": " + std::strerror(ENOENT));
    QCOMPARE(texts[1], "Cannot compare \"" + file + "\": " + std::strerror(ENOTDIR));
    QCOMPARE(answers.Titles().back(), QString("Brindlemark"));
    QCOMPARE(t.Model().RowCount(), 1);
    QCOMPARE(t.Model().Cell(0, 1), (b.Root() + "/x.txt").toStdString());
    QVERIFY(!t.frame.IsComparing());
}

BRINDLEMARK_FRAME_TEST_MAIN(CompareCommandTest)
#include "CompareCommandTest.moc"
