// The Compare command: rows, icons and counts, repeated runs, Results off, cancel, read errors,
// the progress line, the pair and the bytes read.
#include <QLabel>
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
#include "MemoryFileSystem.h"

using brindlemark::CCompareEngine;

namespace {

// How long a wait for the window to show a state may take: far more than any run needs, so that
// only a state that never comes fails, however busy the machine.
constexpr int kSettleMs = 60000;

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
    void progressShowsPhaseAndFolder_data();
    void progressShowsPhaseAndFolder();
    void progressShowsPairAndBytesRead_data();
    void progressShowsPairAndBytesRead();
    void bytesReadCountsEachBlockOfBothSides_data();
    void bytesReadCountsEachBlockOfBothSides();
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

void CompareCommandTest::progressShowsPhaseAndFolder_data() {
    QTest::addColumn<QByteArray>("folder");  // below the roots, as the comparer names it
    QTest::addColumn<QString>("comparing");  // the line while its file is compared; "": shortened
    QTest::addColumn<QString>("before");     // the message shown before the run
    QTest::newRow("nested") << QByteArray("Sub/Deep/") << "Comparing: Sub/Deep/" << QString();
    QTest::newRow("not UTF-8") << QByteArray("Sub/\xff\xfe/") << "Comparing: Sub/\uFFFD\uFFFD/"
                               << "Compare cancelled";
    QTest::newRow("control byte") << QByteArray("a\nb/") << "Comparing: $'a\\nb/'" << QString();
    const QByteArray name(120, 'x');
    QTest::newRow("long") << QByteArray(name + "/" + name + "/" + name + "z/") << QString()
                          << QString();
}

// The run is held while it scans and while it compares the file of `folder`; meanwhile the
// status bar and the progress dialog show the phase and the folder, and the dialog keeps its
// size. Afterwards the status bar shows what it showed before.
void CompareCommandTest::progressShowsPhaseAndFolder() {
    QFETCH(QByteArray, folder);
    QFETCH(QString, comparing);
    QFETCH(QString, before);
    TempTree a, b;  // roots the frame accepts; the run reads the trees in memory instead
    FrameUnderTest t;
    DialogAnswerer answers;
    t.frame.m_bShowResults = false;
    t.frame.statusBar()->showMessage(before);

    brindlemark::test::CMemoryFileSystem fs;
    const std::string file = folder.toStdString() + "f.txt";
    fs.File("/one/" + file, "1");
    fs.File("/two/" + file, "22");
    // Hold 1 is the scan's first step, hold 2 the compare of the file; each waits until the test
    // has released it (a release that never comes hangs, and the test's time limit ends it).
    std::atomic<int> held{0}, released{0};
    const auto hold = [&](int n) {
        held = n;
        while (released < n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    CCompareEngine& engine = t.frame.m_engine;
    fs.onReach = [&](const std::string& path) {
        using RunPhase = CCompareEngine::RunPhase;
        if (held == 0 && engine.Phase() == RunPhase::Scanning) {
            hold(1);
        } else if (held == 1 && engine.Phase() == RunPhase::Comparing && path == "/one/" + file) {
            hold(2);
        }
    };
    CompareRunHook hook;
    hook.progressDelayMs = 0;
    hook.onStart = [&fs](CCompareEngine& run) {
        run.SetThreadCount(1);
        run.SetFileSystems(&fs, &fs);
        run.SetPathOne("/one");
        run.SetPathTwo("/two");
    };
    SetCompareRunHook(hook);

    answers.On("CProgressDlg", [&](QDialog& dialog) {
        [&] {
            dialog.show();
            const auto* line = dialog.findChild<QLabel*>("IDC_PROGRESS_FOLDER");
            QVERIFY(line);
            QTRY_COMPARE_WITH_TIMEOUT(held.load(), 1, kSettleMs);
            QTRY_COMPARE_WITH_TIMEOUT(line->text(), QString("Scanning"), kSettleMs);
            QTRY_COMPARE_WITH_TIMEOUT(t.frame.PaneText(0), QString("Scanning"), kSettleMs);
            const QSize size = dialog.size();

            released = 1;
            QTRY_COMPARE_WITH_TIMEOUT(held.load(), 2, kSettleMs);
            if (comparing.isEmpty()) {
                // Shortened in the middle: the phase and the last folder's end stay.
                const QString ellipsis(QChar(0x2026));
                for (const auto& text : {std::function([&] { return line->text(); }),
                                         std::function([&] { return t.frame.PaneText(0); })}) {
                    QTRY_VERIFY2_WITH_TIMEOUT(text().startsWith("Comparing: x") &&
                                                  text().contains(ellipsis) &&
                                                  text().endsWith("xz/"),
                                              qPrintable(text()), kSettleMs);
                }
            } else {
                QTRY_COMPARE_WITH_TIMEOUT(line->text(), comparing, kSettleMs);
                QTRY_COMPARE_WITH_TIMEOUT(t.frame.PaneText(0), comparing, kSettleMs);
            }
            QCOMPARE(dialog.size(), size);
        }();
        released = 2;
        return int(QDialog::Accepted);
    });
    t.Compare(a.Root(), b.Root());
    QCOMPARE(answers.Count("CProgressDlg"), 1);
    QCOMPARE(held.load(), 2);
    QCOMPARE(t.frame.PaneText(0), before.isEmpty() ? QString("Ready") : before);
    // The run got to its end over the trees in memory.
    QCOMPARE(t.Model().RowCount(), 2);  // the sizes differ, and so do the bytes
    QVERIFY(t.Model().Cell(0, 0).find("/one/") != std::string::npos);
}

void CompareCommandTest::progressShowsPairAndBytesRead_data() {
    QTest::addColumn<unsigned>("threads");
    QTest::addColumn<QByteArray>("folder");  // where the endless pair lies, below the roots
    QTest::addColumn<QString>("pair");       // the pair line; "": shortened in the middle
    QTest::newRow("one thread") << 1u << QByteArray("Sub/") << "Pair: Sub/endless";
    QTest::newRow("four threads") << 4u << QByteArray("Sub/") << "Pair: Sub/endless";
    QTest::newRow("control byte") << 4u << QByteArray("a\tb/") << "Pair: $'a\\tb/endless'";
    const QByteArray name(120, 'x');
    QTest::newRow("long") << 4u << QByteArray(name + "/" + name + "/") << QString();
}

// A pair whose files never end (the look of a huge file) holds the run: the dialog names that
// pair and shows the bytes read rising, and Cancel still ends the run.
void CompareCommandTest::progressShowsPairAndBytesRead() {
    QFETCH(unsigned, threads);
    QFETCH(QByteArray, folder);
    QFETCH(QString, pair);
    TempTree a, b;
    FrameUnderTest t;
    DialogAnswerer answers;
    brindlemark::test::CMemoryFileSystem fs;
    const std::string dir = folder.toStdString();
    for (const char* root : {"/one/", "/two/"}) {
        fs.File(root + dir + "before.txt", "same");
        fs.File(root + dir + "endless").endless = true;
        fs.File(root + std::string("z.txt"), "after");
    }
    CompareRunHook hook;
    hook.progressDelayMs = 0;
    hook.onStart = [&fs, threads](CCompareEngine& run) {
        run.SetThreadCount(threads);
        run.SetFileSystems(&fs, &fs);
        run.SetPathOne("/one");
        run.SetPathTwo("/two");
    };
    SetCompareRunHook(hook);
    answers.On("CProgressDlg", [&](QDialog& dialog) {
        [&] {
            dialog.show();
            const auto* line = dialog.findChild<QLabel*>("IDC_CURRENT_PAIR");
            const auto* bytes = dialog.findChild<QLabel*>("IDC_BYTES_READ");
            QVERIFY(line && bytes);
            const QSize size = dialog.size();
            if (pair.isEmpty()) {
                QTRY_VERIFY2_WITH_TIMEOUT(line->text().startsWith("Pair: x") &&
                                              line->text().contains(QChar(0x2026)) &&
                                              line->text().endsWith("x/endless"),
                                          qPrintable(line->text()), kSettleMs);
            } else {
                QTRY_COMPARE_WITH_TIMEOUT(line->text(), pair, kSettleMs);
            }
            QTRY_VERIFY_WITH_TIMEOUT(bytes->text() != CProgressDlg::BytesText(0), kSettleMs);
            const QString seen = bytes->text();
            QTRY_VERIFY_WITH_TIMEOUT(bytes->text() != seen, kSettleMs);  // still rising
            QCOMPARE(dialog.size(), size);
        }();
        return int(QDialog::Rejected);
    });
    t.Compare(a.Root(), b.Root());
    QCOMPARE(answers.Count("CProgressDlg"), 1);
    QCOMPARE(t.frame.PaneText(0), QString("Compare cancelled"));
    QVERIFY(!t.frame.IsComparing());
    QCOMPARE(t.frame.m_engine.CurrentPair(), std::string());
}

void CompareCommandTest::bytesReadCountsEachBlockOfBothSides_data() {
    QTest::addColumn<unsigned>("threads");
    QTest::newRow("one thread") << 1u;
    QTest::newRow("four threads") << 4u;
}

// Every block read counts, on both sides; a pair of sizes that differ is not read at all, and a
// difference in the first block ends the read there.
void CompareCommandTest::bytesReadCountsEachBlockOfBothSides() {
    QFETCH(unsigned, threads);
    constexpr std::size_t kBlock = 128 * 1024;
    TempTree a, b;
    FrameUnderTest t;
    DialogAnswerer answers;
    t.frame.m_bShowResults = false;
    brindlemark::test::CMemoryFileSystem fs;
    const std::string large(3 * kBlock + 10, 'a');
    std::string changed = large;
    changed[5] = 'b';
    fs.File("/one/Sub/large", large);
    fs.File("/two/Sub/large", large);  // read whole: four blocks a side
    fs.File("/one/changed", large);
    fs.File("/two/changed", changed);  // a block a side
    fs.File("/one/sizes", "1");
    fs.File("/two/sizes", "22");  // not read
    fs.File("/one/small", "12345");
    fs.File("/two/small", "12345");
    SetCompareRunHook({.onStart = [&fs, threads](CCompareEngine& run) {
        run.SetThreadCount(threads);
        run.SetFileSystems(&fs, &fs);
        run.SetPathOne("/one");
        run.SetPathTwo("/two");
    }});
    t.Compare(a.Root(), b.Root());
    QCOMPARE(t.Model().RowCount(), 3);  // binary difference; size and binary difference
    QCOMPARE(t.frame.m_engine.BytesRead(), std::uint64_t{2 * large.size() + 2 * kBlock + 2 * 5});
    // The next run counts from zero.
    fs.Remove("/one/Sub");
    fs.Remove("/two/Sub");
    t.Action("ID_RUN_COMPARE")->trigger();
    QCOMPARE(t.frame.m_engine.BytesRead(), std::uint64_t{2 * kBlock + 2 * 5});
}

BRINDLEMARK_FRAME_TEST_MAIN(CompareCommandTest)
#include "CompareCommandTest.moc"
