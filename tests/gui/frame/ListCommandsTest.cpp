// Clear, Copy, Save and the list's popup menu; the result model's store.
#include <QClipboard>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QStatusBar>
#include <cerrno>
#include <cstring>

#include "FrameTestSupport.h"
#include "SaveResults.h"

namespace {

// Four rows as the comparer gives them: under the roots, a placeholder, bytes that are not
// UTF-8, the pair of two other roots themselves, of which one is the file-system root, so that
// path two is not path one's twin, and a pair whose roots spell its names in other cases.
void AddRows(CResultModel& model) {
    using namespace brindlemark;
    // With the default roots and place Both, the two path cells come out as "/r1/a.txt" and
    // "/r2/a.txt".
    model.AppendRow(TypedRow("a.txt", RowText::SizeDifference, ICON_FILE));
    // \xc3\xa9 is a valid UTF-8 sequence and \xff can never be one, so this name shows whether the
    // model keeps raw bytes. TwoOnly makes path one the placeholder "----------".
    model.AppendRow(TypedRow("caf\xc3\xa9/\xff.bin", RowText::FileOneMissing, ICON_FILE_MISSING,
                             RowPlace::TwoOnly));
    // With an empty relative part the root itself is the path: "/r2/other/" loses its trailing
    // slash and gives "/r2/other", while "/" has to stay "/".
    model.AppendRow(TypedRow("", RowText::HiddenDifference, ICON_DIR, RowPlace::Both,
                             RowKind::Directory, "/", "/r2/other/"));
    CResultRow spelled = TypedRow("Sub/Readme.txt", RowText::BinaryDifference, ICON_FILE);
    // Path two's own spelling is set apart from `relative`, so the cells read "/r1/Sub/Readme.txt"
    // and "/r2/SUB/README.TXT". The rows above leave it unset and use `relative` on both sides.
    spelled.relativeTwo = "SUB/README.TXT";
    model.AppendRow(spelled);
    // Appended rows are buffered and not counted by the model until they are taken, so a test that
    // left this out would see an empty list.
    model.TakePending();
}

// What the four rows of AddRows must give, byte for byte: two paths and the description with tabs
// between them and CR LF at the end. A change to AddRows has to be repeated here.
const QByteArray kLines =
    "/r1/a.txt\t/r2/a.txt\tFile size difference\r\n"
    "----------\t/r2/caf\xc3\xa9/\xff.bin\tFile path one does not exist\r\n"
    "/\t/r2/other\tHidden attribute difference\r\n"
    "/r1/Sub/Readme.txt\t/r2/SUB/README.TXT\tBinary compare difference\r\n";

}  // namespace

// Qt Test runs the private slots in the order of their declaration; a slot ending in _data
// supplies the rows for the one it is named after. Each test builds its own model or frame, so
// none depends on what another left behind.
class ListCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void modelKeepsBytes();
    void enabling();
    void copyPutsTheRowsLine();
    void saveWritesEveryLine();
    void saveReportsErrors_data();
    void saveReportsErrors();
    void saveWritesBeyondOneBuffer();
    void clearKeepsFindText();
    void contextMenu_data();
    void contextMenu();
};

// Joins Line() of the stored rows and compares the bytes with kLines, then checks that rows of
// other roots, Clear and buffering leave the stored paths right.
void ListCommandsTest::modelKeepsBytes() {
    CResultModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    AddRows(model);
    QCOMPARE(model.rowCount(), 4);
    QByteArray all;
    for (int row = 0; row < 4; ++row) {
        all += QByteArray::fromStdString(model.Line(row));
    }
    QCOMPARE(all, kLines);
    // Display text has to be a QString, so here the bytes are decoded and \xff turns into the
    // replacement character. Line() and Cell() keep the original byte.
    QCOMPARE(model.data(model.index(1, 1)).toString(),
             QString::fromUtf8("/r2/caf\xc3\xa9/\xff.bin"));
    // The icon belongs to the first column; path two must offer no decoration.
    QVERIFY(model.data(model.index(0, 1), Qt::DecorationRole).isNull());
    QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsEditable));
    // Rows of other roots change nothing for rows already stored.
    using brindlemark::RowText;
    model.AppendRow(TypedRow("b", RowText::SizeDifference, brindlemark::ICON_FILE,
                             brindlemark::RowPlace::Both, brindlemark::RowKind::File, "/x/",
                             "/y/"));
    // TakePending returns how many rows it took: one, as AddRows had already taken its four.
    QCOMPARE(model.TakePending(), std::size_t(1));
    // The newest row has the roots "/x/" and "/y/"; the older ones must still resolve against the
    // roots they were added with.
    QCOMPARE(model.Cell(0, 0), std::string("/r1/a.txt"));
    QCOMPARE(model.Cell(2, 1), std::string("/r2/other"));
    QCOMPARE(model.Cell(3, 0), std::string("/r1/Sub/Readme.txt"));
    QCOMPARE(model.Cell(3, 1), std::string("/r2/SUB/README.TXT"));
    QCOMPARE(model.Cell(4, 1), std::string("/y/b"));
    model.Clear();
    QCOMPARE(model.rowCount(), 0);
    // After Clear a row must still find its roots again: "1" has to come out as "/r2/1", not below
    // "/y/", the last root used before.
    model.AppendRow(TypedRow("1", RowText::SizeDifference, brindlemark::ICON_FILE));
    QCOMPARE(model.rowCount(), 0);  // buffered until taken
    QCOMPARE(model.TakePending(), std::size_t(1));
    QCOMPARE(model.Cell(0, 1), std::string("/r2/1"));
}

// Follows Save, Copy and Clear through an empty list, a filled one, a selected row and a cleared
// list. Save needs rows, Copy needs a selected row, and Clear is enabled even with nothing to
// clear.
void ListCommandsTest::enabling() {
    FrameUnderTest t;
    QVERIFY(!t.Action("ID_SAVE_RESULTS")->isEnabled());
    QVERIFY(!t.Action("ID_EDIT_COPY")->isEnabled());
    QVERIFY(t.Action("ID_EDIT_CLEAR")->isEnabled());
    // The rows go straight into the model with no call to the frame, so the enabling checked next
    // must follow from the model's own change.
    AddRows(t.Model());
    QVERIFY(t.Action("ID_SAVE_RESULTS")->isEnabled());
    QVERIFY(!t.Action("ID_EDIT_COPY")->isEnabled());
    // The click lands in the Description column of row 1 and must still select the row. visualRect
    // is in viewport coordinates, hence the viewport as target.
    QTest::mouseClick(t.frame.View().viewport(), Qt::LeftButton, {},
                      t.frame.View().visualRect(t.Model().index(1, 2)).center());
    QCOMPARE(t.frame.View().SelectedRow(), 1);
    QVERIFY(t.Action("ID_EDIT_COPY")->isEnabled());
    t.Action("ID_EDIT_CLEAR")->trigger();
    QVERIFY(!t.Action("ID_EDIT_COPY")->isEnabled());
    QVERIFY(!t.Action("ID_SAVE_RESULTS")->isEnabled());
}

void ListCommandsTest::copyPutsTheRowsLine() {
    FrameUnderTest t;
    AddRows(t.Model());
    t.frame.View().SelectRow(1);
    t.Action("ID_EDIT_COPY")->trigger();
    // Reads the raw "text/plain" data, since text() would decode it and lose the \xff byte.
    QCOMPARE(QGuiApplication::clipboard()->mimeData()->data("text/plain"),
             QByteArray("----------\t/r2/caf\xc3\xa9/\xff.bin\tFile path one does not exist\r\n"));
    QCOMPARE(t.Model().RowCount(), 4);  // nothing cut
    t.frame.View().SelectRow(3);
    t.Action("ID_EDIT_COPY")->trigger();
    QCOMPARE(QGuiApplication::clipboard()->mimeData()->data("text/plain"),
             QByteArray("/r1/Sub/Readme.txt\t/r2/SUB/README.TXT\tBinary compare difference\r\n"));
}

// Saves three times from one frame: over an existing file, to a new name without an extension, and
// with the dialog cancelled.
void ListCommandsTest::saveWritesEveryLine() {
    TempTree out;
    // A save that appended would leave this text in front of the rows and fail the comparison with
    // kLines.
    out.File("existing", "old content that is longer than nothing\n");
    FrameUnderTest t;
    DialogAnswerer answers;
    AddRows(t.Model());
    // This and the values below start out different from what is expected, so the checks fail if
    // the file dialog never reaches the answer.
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    QStringList filters;
    bool confirms = false;
    QString suffix = "unset";
    answers.On("QFileDialog", [&](QDialog& dialog) {
        auto& files = static_cast<QFileDialog&>(dialog);
        mode = files.acceptMode();
        filters = files.nameFilters();
        confirms = !files.testOption(QFileDialog::DontConfirmOverwrite);
        suffix = files.defaultSuffix();
        files.selectFile(out.Path("existing"));
        return int(QDialog::Accepted);
    });
    t.Action("ID_SAVE_RESULTS")->trigger();
    QCOMPARE(mode, QFileDialog::AcceptSave);
    QCOMPARE(filters, QStringList({"Text Files (*.txt)", "All Files (*)"}));
    QVERIFY(confirms);
    QVERIFY(suffix.isEmpty());
    QFile saved(out.Path("existing"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), kLines);

    // A name without an extension stays so; cancelling creates nothing.
    answers.ChooseFile(out.Path("plain"));
    // ChooseFile puts its answer in front of the earlier one for QFileDialog, and the first match
    // wins, so the capturing answer above no longer runs.
    t.Action("ID_SAVE_RESULTS")->trigger();
    QVERIFY(QFile::exists(out.Path("plain")));
    QVERIFY(!QFile::exists(out.Path("plain.txt")));
    answers.ChooseFile(QString());
    // Removed before the cancelled save, so that finding the file afterwards could only mean that
    // the save had written it.
    QFile::remove(out.Path("plain"));
    t.Action("ID_SAVE_RESULTS")->trigger();
    QVERIFY(!QFile::exists(out.Path("plain")));
}

void ListCommandsTest::saveReportsErrors_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("error");
    // The folder is never made, so opening the file fails with ENOENT.
    QTest::newRow("cannot be created") << QString("no-such-folder/results.txt") << ENOENT;
    // On Linux /dev/full can be opened but refuses writes with ENOSPC, which tests the error path
    // after a successful open.
    QTest::newRow("cannot be written") << QString("/dev/full") << ENOSPC;
}

void ListCommandsTest::saveReportsErrors() {
    QFETCH(QString, target);
    QFETCH(int, error);
    // An absolute target must be present on the system; a relative one is expected not to exist
    // and is not skipped.
    if (target.startsWith('/') && !QFile::exists(target)) {
        QSKIP("no such device here");
    }
    TempTree out;
    FrameUnderTest t;
    DialogAnswerer answers;
    AddRows(t.Model());
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    answers.On("QMessageBox", [&](QDialog& dialog) {
        text = static_cast<QMessageBox&>(dialog).text();
        icon = static_cast<QMessageBox&>(dialog).icon();
        return int(QMessageBox::Ok);
    });
    // Relative targets go below the temporary folder, absolute ones are used as they are.
    const QString path = target.startsWith('/') ? target : out.Path(target);
    answers.ChooseFile(path);
    t.Action("ID_SAVE_RESULTS")->trigger();
    QCOMPARE(answers.Count("QMessageBox"), 1);
    // The file dialog was recorded first, so the last title is that of the message box.
    QCOMPARE(answers.Titles().back(), QString("Brindlemark"));
    QCOMPARE(icon, QMessageBox::Critical);
    QVERIFY2(text.contains(path) && text.contains(std::strerror(error)), qPrintable(text));
    QCOMPARE(t.Model().RowCount(), 4);
}

void ListCommandsTest::saveWritesBeyondOneBuffer() {
    // Lines are written a megabyte at a time: more than two megabytes of rows, not a whole
    // number of buffers, all arrive in order.
    CResultModel model;
    QByteArray expected;
    // A row takes 234 bytes with a one-digit number and 240 with four digits, so the loop ends
    // after 9,593 rows at 2,300,100 bytes. The number leading each name makes a lost or swapped
    // block show up.
    for (int row = 0; expected.size() < 2300000; ++row) {
        // Built by appending, which GCC 12 at -O3 does not misjudge.
        std::string rel = std::to_string(row);
        rel.append(100, 'n');
        const std::string one = std::string("/r1/").append(rel);
        const std::string two = std::string("/r2/").append(rel);
        model.AppendRow(
            TypedRow(rel, brindlemark::RowText::SizeDifference, brindlemark::ICON_FILE));
        expected.append(one.data(), qsizetype(one.size())).append('\t');
        expected.append(two.data(), qsizetype(two.size())).append("\tFile size difference\r\n");
    }
    model.TakePending();
    TempTree out;
    // An empty string is the success result.
    QCOMPARE(SaveResults(model, out.Path("big.txt")), QString());
    QFile saved(out.Path("big.txt"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll() == expected);
}

void ListCommandsTest::clearKeepsFindText() {
    FrameUnderTest t;
    AddRows(t.Model());
    t.frame.m_strFind = "a.txt";
    // Assigning the search text by hand does not refresh the commands, so Find Next is updated
    // here, before Clear is tried.
    t.frame.UpdateCommandUI();
    QTest::keyClick(&t.frame.View(), Qt::Key_E, Qt::ControlModifier);
    QCOMPARE(t.Model().RowCount(), 0);
    QCOMPARE(t.frame.m_strFind, QString("a.txt"));
    QVERIFY(t.Action("ID_FIND_NEXT")->isEnabled());
}

void ListCommandsTest::contextMenu_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("shown");
    QTest::newRow("right click in the list") << "mouse" << true;
    QTest::newRow("Shift+F10") << "shift-f10" << true;
    QTest::newRow("menu key") << "menu-key" << true;
    QTest::newRow("right click on the status bar") << "outside" << false;
}

// Opens the popup in the way the data row names, checks its place and items, and lets the hook
// choose Clear. On the status bar no popup may appear and the rows must stay.
void ListCommandsTest::contextMenu() {
    QFETCH(QString, how);
    QFETCH(bool, shown);
    FrameUnderTest t;
    DialogAnswerer answers;
    AddRows(t.Model());
    CBrindlemarkView& view = t.frame.View();
    view.setFocus();
    QStringList items;
    QPoint at;
    int popups = 0;
    // The hook refers to locals of this test; the destructor of `answers` removes it, also when a
    // failed check returns early.
    SetPopupHook([&](QMenu& menu, const QPoint& pos) -> QAction* {
        ++popups;
        at = pos;
        QAction* clear = nullptr;
        for (QAction* item : menu.actions()) {
            items << (item->isSeparator() ? QString("-")
                                          : item->text() + (item->isEnabled() ? "" : " (off)"));
            if (item->objectName() == "ID_EDIT_CLEAR") {
                clear = item;
            }
        }
        // Returning the action stands for the user's choice; a null result would choose nothing.
        return clear;
    });

    // Opened from the keyboard, the menu belongs 5 pixels right of and below the view's top left
    // corner.
    const QPoint corner = view.mapToGlobal(QPoint(0, 0)) + QPoint(5, 5);
    QPoint expected = corner;
    if (how == "mouse") {
        const QPoint local = view.viewport()->rect().center();
        expected = view.viewport()->mapToGlobal(local);
        QContextMenuEvent event(QContextMenuEvent::Mouse, local, expected);
        QApplication::sendEvent(view.viewport(), &event);
    } else if (how == "shift-f10") {
        QTest::keyClick(&view, Qt::Key_F10, Qt::ShiftModifier);
    } else if (how == "menu-key") {
        // The event carries null positions, so the expected corner can only come from the view
        // itself.
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(), QPoint());
        QApplication::sendEvent(&view, &event);
    } else {
        QWidget* bar = t.frame.statusBar();
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(3, 3),
                                bar->mapToGlobal(QPoint(3, 3)));
        QApplication::sendEvent(bar, &event);
    }
    QCOMPARE(popups, shown ? 1 : 0);
    if (!shown) {
        QCOMPARE(t.Model().RowCount(), 4);
        return;
    }
    QCOMPARE(at, expected);
    // No row selected: Copy is off; no search text: Find Next is off. Choosing Clear clears.
    QCOMPARE(items, QStringList(
                        {"&Copy (off)", "&Save", "-", "&Find", "Find &Next (off)", "-", "Cl&ear"}));
    // The hook's choice was carried out: the four rows are gone.
    QCOMPARE(t.Model().RowCount(), 0);
}

BRINDLEMARK_FRAME_TEST_MAIN(ListCommandsTest)
#include "ListCommandsTest.moc"
