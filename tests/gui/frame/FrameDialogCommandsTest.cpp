// Find, Find Next, Options and About driven through the frame, with the dialogs answered in place
// of the user.
#include <QAbstractButton>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>

#include "CFindDlg.h"
#include "COptionsDlg.h"
#include "FrameTestSupport.h"

using namespace brindlemark;

namespace {

// A path of more than 300 bytes whose only distinctive text is at its very end.
const std::string kLongPath = "/r1/" + std::string(320, 'd') + "/tail-mark";

// Five rows: the same name in three spellings of case, a long cell, a name beyond ASCII.
void AddRows(CResultModel& model) {
    model.AppendRow(TypedRow("notes.txt", RowText::SizeDifference, ICON_FILE));
    model.AppendRow(TypedRow("ABC.txt", RowText::BinaryDifference, ICON_FILE));
    model.AppendRow(
        TypedRow("abc.txt", RowText::FileTwoMissing, ICON_FILE_MISSING, RowPlace::OneOnly));
    model.AppendRow(TypedRow(std::string_view(kLongPath).substr(4), RowText::DirTwoMissing,
                             ICON_DIR_MISSING, RowPlace::OneOnly, RowKind::Directory));
    model.AppendRow(TypedRow("caf\xc3\xa9", RowText::SizeDifference, ICON_FILE));
    model.TakePending();
}

// What the Find dialog was given to open with.
struct FindSeen {
    QString text;
    bool matchCase = false;
};

// Answers the next Find dialogs by typing `text`, setting Match Case to `matchCase`, and pressing
// Find (`accept`) or Cancel. `seen` receives what the dialog was given to open with.
void AnswerFind(DialogAnswerer& answers, const QString& text, bool matchCase, bool accept,
                FindSeen* seen = nullptr) {
    answers.On("CFindDlg", [=](QDialog& dialog) {
        auto& find = static_cast<CFindDlg&>(dialog);
        // What the frame hands the dialog, which fills its controls from it when shown.
        if (seen) {
            *seen = {find.m_strFind, find.m_bMatchCase};
        }
        find.FindEdit()->setText(text);
        find.MatchCaseBox()->setChecked(matchCase);
        if (accept) {
            find.FindButton()->click();
        } else {
            find.CancelButton()->click();
        }
        return find.result();
    });
}

// Answers the not-found message with OK, counting it and checking its looks.
void AnswerNotFound(DialogAnswerer& answers, int& count) {
    answers.On("QMessageBox", [&count](QDialog& dialog) {
        auto& box = static_cast<QMessageBox&>(dialog);
        if (box.text() == "Search string not found" && box.windowTitle() == "Brindlemark" &&
            box.icon() == QMessageBox::Warning && box.standardButtons() == QMessageBox::Ok) {
            ++count;
        }
        return int(QMessageBox::Ok);
    });
}

void Unselect(CMainFrame& frame) {
    frame.View().selectionModel()->clearSelection();
}

// The option controls and the bit each stands for.
const std::pair<const char*, CompareOptions> kBoxes[] = {
    {"IDC_FILE_ARCHIVE", OPT_FILE_ARCHIVE},
    {"IDC_FILE_READONLY", OPT_FILE_READONLY},
    {"IDC_FILE_HIDDEN", OPT_FILE_HIDDEN},
    {"IDC_FILE_SYSTEM", OPT_FILE_SYSTEM},
    {"IDC_FILE_ACCESS", OPT_FILE_ACCESS_TIME},
    {"IDC_FILE_MODIFICATION", OPT_FILE_MODIFICATION_TIME},
    {"IDC_FILE_CREATION", OPT_FILE_CREATION_TIME},
    {"IDC_FILE_SIZE", OPT_FILE_SIZE},
    {"IDC_FILE_BINARY", OPT_FILE_BINARY},
    {"IDC_DIR_ARCHIVE", OPT_DIR_ARCHIVE},
    {"IDC_DIR_READONLY", OPT_DIR_READONLY},
    {"IDC_DIR_HIDDEN", OPT_DIR_HIDDEN},
    {"IDC_DIR_SYSTEM", OPT_DIR_SYSTEM},
    {"IDC_DIR_ACCESS", OPT_DIR_ACCESS_TIME},
    {"IDC_DIR_MODIFICATION", OPT_DIR_MODIFICATION_TIME},
    {"IDC_DIR_CREATION", OPT_DIR_CREATION_TIME},
    {"IDC_CROSS_CHECK", OPT_CROSS_CHECK},
    {"IDC_TRAVERSE_SUBDIRS", OPT_TRAVERSE_SUBDIRS},
    {"IDC_SHOW_DIFFERENCES", OPT_SHOW_DIFFERENCES},
};

QAbstractButton* Control(QDialog& sheet, const char* id) {
    auto* button = sheet.findChild<QAbstractButton*>(QString::fromLatin1(id));
    if (!button) {
        qWarning("no control %s", id);
    }
    return button;
}

// The word and the Results switch the sheet's controls show.
std::pair<CompareOptions, bool> Shown(QDialog& sheet) {
    CompareOptions word = 0;
    for (const auto& [id, bit] : kBoxes) {
        QAbstractButton* button = Control(sheet, id);
        if (button && button->isChecked()) {
            word |= bit;
        }
    }
    QAbstractButton* similarities = Control(sheet, "IDC_SHOW_SIMILARITIES");
    QAbstractButton* results = Control(sheet, "IDC_SHOW_RESULTS");
    if (similarities && similarities->isChecked() == IsSet(word, OPT_SHOW_DIFFERENCES)) {
        word |= 0x80000000u;  // both or neither output button: marked as wrong
    }
    return {word, results && results->isChecked()};
}

// Answers the next Options sheets by clicking the controls `clicks`, then OK or Cancel. `shown`
// receives what the sheet showed when it opened, `tab` the page it opened on.
void AnswerOptions(DialogAnswerer& answers, const QStringList& clicks, bool ok,
                   std::pair<CompareOptions, bool>* shown = nullptr, int* tab = nullptr) {
    answers.On("COptionsDlg", [=](QDialog& dialog) {
        auto& sheet = static_cast<COptionsDlg&>(dialog);
        if (shown) {
            *shown = Shown(sheet);
        }
        if (tab) {
            *tab = sheet.Tabs()->currentIndex();
        }
        for (const QString& id : clicks) {
            if (QAbstractButton* button = Control(sheet, id.toLatin1().constData())) {
                button->click();
            }
        }
        // Leave the sheet on its last page: the next one must still open on the first.
        sheet.Tabs()->setCurrentIndex(2);
        if (ok) {
            sheet.accept();
        } else {
            sheet.reject();
        }
        return sheet.result();
    });
}

// The rows of the list, each as its three cells joined by '|'.
QStringList Rows(const FrameUnderTest& t) {
    QStringList rows;
    for (int row = 0; row < t.Model().RowCount(); ++row) {
        rows << QString::fromStdString(t.Model().Cell(row, 0) + '|' + t.Model().Cell(row, 1) + '|' +
                                       t.Model().Cell(row, 2));
    }
    return rows;
}

}  // namespace

class FrameDialogCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void find_data();
    void find();
    void findCancelKeepsTextAndChoice();
    void findEmptyTextSearchesNothing();
    void findNextNeedsAConfirmedText();
    void findNext_data();
    void findNext();
    void findNextStopsAtTheLastMatch();
    void emptyListReportsNotFound();
    void options_data();
    void options();
    void optionsSheetIsFreshEachTime();
    void optionsTakeEffectAtNextCompare();
    void filtersTakeEffectAtNextCompare();
    void extraTestsTakeEffectAtNextCompare();
    void about();
};

void FrameDialogCommandsTest::find_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<int>("selected");  // the row selected before Find, -1 for none
    QTest::addColumn<int>("found");     // -1: the message, and the selection stays

    QTest::newRow("starts at row 0 though a later row is selected") << "notes" << false << 2 << 0;
    QTest::newRow("the selected row is found again") << "tail-mark" << false << 3 << 3;
    QTest::newRow("description column, case folded") << "SIZE" << false << -1 << 0;
    QTest::newRow("second path column") << "--------" << false << 0 << 2;
    QTest::newRow("abc without Match Case finds ABC") << "abc" << false << -1 << 1;
    QTest::newRow("abc with Match Case skips ABC") << "abc" << true << -1 << 2;
    QTest::newRow("ABC with Match Case") << "ABC" << true << 4 << 1;
    QTest::newRow("aBc with Match Case finds nothing") << "aBc" << true << 4 << -1;
    QTest::newRow("text across two columns") << "notes.txt/r2/notes" << false << 1 << -1;
    QTest::newRow("text across two columns, tab between") << "notes.txt\t/r2" << false << 1 << -1;
    QTest::newRow("end of a long cell") << "TAIL-MARK" << false << -1 << 3;
    QTest::newRow("letters beyond ASCII fold") << "CAF\u00c9" << false << 1 << 4;
    QTest::newRow("letters beyond ASCII, Match Case") << "CAF\u00c9" << true << 1 << -1;
    QTest::newRow("no match, nothing selected") << "zebra" << false << -1 << -1;
    QTest::newRow("no match, a row selected") << "zebra" << false << 3 << -1;
}

void FrameDialogCommandsTest::find() {
    QFETCH(QString, text);
    QFETCH(bool, matchCase);
    QFETCH(int, selected);
    QFETCH(int, found);
    FrameUnderTest t;
    DialogAnswerer answers;
    AddRows(t.Model());
    if (selected >= 0) {
        t.frame.View().SelectRow(selected);
    }
    int notFound = 0;
    AnswerNotFound(answers, notFound);
    AnswerFind(answers, text, matchCase, true);
    t.Action("ID_EDIT_FIND")->trigger();

    QCOMPARE(answers.Count("CFindDlg"), 1);
    QCOMPARE(notFound, found < 0 ? 1 : 0);
    QCOMPARE(int(answers.Classes().size()), found < 0 ? 2 : 1);
    QCOMPARE(t.frame.View().SelectedRow(), found < 0 ? selected : found);
    if (found >= 0) {
        QCOMPARE(t.frame.View().currentIndex().row(), found);
    }
    // The text is kept as typed, found or not.
    QCOMPARE(t.frame.m_strFind, text);
    QCOMPARE(t.frame.m_bMatchCase, matchCase);
    QVERIFY(t.Action("ID_FIND_NEXT")->isEnabled());
    QCOMPARE(t.Model().RowCount(), 5);
}

void FrameDialogCommandsTest::findCancelKeepsTextAndChoice() {
    FrameUnderTest t;
    DialogAnswerer answers;
    AddRows(t.Model());
    int notFound = 0;
    AnswerNotFound(answers, notFound);

    // The first Find of a run opens empty, Match Case clear.
    FindSeen seen{"unset", true};
    AnswerFind(answers, "ABC", true, true, &seen);
    QTest::keyClick(&t.frame.View(), Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(answers.Count("CFindDlg"), 1);
    QCOMPARE(seen.text, QString());
    QVERIFY(!seen.matchCase);
    QCOMPARE(t.frame.View().SelectedRow(), 1);

    // Cancel after typing another text and clearing Match Case: nothing is searched or kept.
    t.frame.View().SelectRow(4);
    AnswerFind(answers, "notes", false, false, &seen);
    t.Action("ID_EDIT_FIND")->trigger();
    QCOMPARE(seen.text, QString("ABC"));
    QVERIFY(seen.matchCase);
    QCOMPARE(t.frame.View().SelectedRow(), 4);
    QCOMPARE(notFound, 0);
    QCOMPARE(t.frame.m_strFind, QString("ABC"));
    QVERIFY(t.frame.m_bMatchCase);

    // The next Find opens with the text and choice kept, and confirming them searches anew.
    AnswerFind(answers, "ABC", true, true, &seen);
    t.Action("ID_EDIT_FIND")->trigger();
    QCOMPARE(seen.text, QString("ABC"));
    QVERIFY(seen.matchCase);
    QCOMPARE(t.frame.View().SelectedRow(), 1);
    QCOMPARE(answers.Count("CFindDlg"), 3);
    QCOMPARE(notFound, 0);
}

void FrameDialogCommandsTest::findEmptyTextSearchesNothing() {
    FrameUnderTest t;
    DialogAnswerer answers;
    AddRows(t.Model());
    int notFound = 0;
    AnswerNotFound(answers, notFound);
    AnswerFind(answers, "abc", false, true);
    t.Action("ID_EDIT_FIND")->trigger();
    QVERIFY(t.Action("ID_FIND_NEXT")->isEnabled());

    // An empty text would occur in every cell: it must not select row 0.
    t.frame.View().SelectRow(3);
    AnswerFind(answers, QString(), true, true);
    t.Action("ID_EDIT_FIND")->trigger();
    QCOMPARE(t.frame.View().SelectedRow(), 3);
    QCOMPARE(notFound, 0);
    QVERIFY(t.frame.m_strFind.isEmpty());
    QVERIFY(t.frame.m_bMatchCase);
    QVERIFY(!t.Action("ID_FIND_NEXT")->isEnabled());
    answers.Forget();
    QTest::keyClick(&t.frame.View(), Qt::Key_F3);
    QVERIFY(answers.Classes().empty());
    QCOMPARE(t.frame.View().SelectedRow(), 3);

    // Nor on an empty list, where a search would report not found.
    t.Action("ID_EDIT_CLEAR")->trigger();
    t.Action("ID_EDIT_FIND")->trigger();
    QCOMPARE(notFound, 0);
    QCOMPARE(answers.Count("CFindDlg"), 1);
    QCOMPARE(int(answers.Classes().size()), 1);
}

void FrameDialogCommandsTest::findNextNeedsAConfirmedText() {
    FrameUnderTest t;
    DialogAnswerer answers;
    AddRows(t.Model());
    QVERIFY(!t.Action("ID_FIND_NEXT")->isEnabled());
    QTest::keyClick(&t.frame.View(), Qt::Key_F3);
    QVERIFY(answers.Classes().empty());
    QCOMPARE(t.frame.View().SelectedRow(), -1);

    // A text typed but cancelled is not confirmed.
    AnswerFind(answers, "abc", false, false);
    t.Action("ID_EDIT_FIND")->trigger();
    QVERIFY(!t.Action("ID_FIND_NEXT")->isEnabled());
    QCOMPARE(t.frame.View().SelectedRow(), -1);

    AnswerFind(answers, "abc", false, true);
    t.Action("ID_EDIT_FIND")->trigger();
    QVERIFY(t.Action("ID_FIND_NEXT")->isEnabled());
    QCOMPARE(t.frame.View().SelectedRow(), 1);
}

void FrameDialogCommandsTest::findNext_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<int>("selected");  // the row selected before F3, -1 for none
    QTest::addColumn<int>("found");     // -1: the message, and the selection stays

    // "file" is in rows 0, 2 and 4 only.
    QTest::newRow("no row selected: from row 0") << "file" << false << -1 << 0;
    QTest::newRow("from the row after the selected one") << "file" << false << 0 << 2;
    QTest::newRow("skips rows without the text") << "file" << false << 2 << 4;
    QTest::newRow("the selected row itself is not looked at") << "ABC" << true << 1 << -1;
    QTest::newRow("rows above the selection are not looked at") << "notes" << false << 2 << -1;
    QTest::newRow("the last row selected") << "file" << false << 4 << -1;
    QTest::newRow("Match Case kept from Find") << "abc" << true << 0 << 2;
    QTest::newRow("case folded without Match Case") << "abc" << false << 0 << 1;
}

void FrameDialogCommandsTest::findNext() {
    QFETCH(QString, text);
    QFETCH(bool, matchCase);
    QFETCH(int, selected);
    QFETCH(int, found);
    FrameUnderTest t;
    DialogAnswerer answers;
    AddRows(t.Model());
    int notFound = 0;
    AnswerNotFound(answers, notFound);
    AnswerFind(answers, text, matchCase, true);
    t.Action("ID_EDIT_FIND")->trigger();
    QCOMPARE(notFound, 0);
    if (selected >= 0) {
        t.frame.View().SelectRow(selected);
    } else {
        Unselect(t.frame);
    }
    answers.Forget();
    QTest::keyClick(&t.frame.View(), Qt::Key_F3);
    QCOMPARE(answers.Count("CFindDlg"), 0);
    QCOMPARE(notFound, found < 0 ? 1 : 0);
    QCOMPARE(t.frame.View().SelectedRow(), found < 0 ? selected : found);
}

void FrameDialogCommandsTest::findNextStopsAtTheLastMatch() {
    FrameUnderTest t;
    DialogAnswerer answers;
    AddRows(t.Model());
    int notFound = 0;
    AnswerNotFound(answers, notFound);
    AnswerFind(answers, "abc", false, true);
    t.Action("ID_EDIT_FIND")->trigger();
    QCOMPARE(t.frame.View().SelectedRow(), 1);
    QTest::keyClick(&t.frame.View(), Qt::Key_F3);
    QCOMPARE(t.frame.View().SelectedRow(), 2);
    QCOMPARE(notFound, 0);
    // Past the last match: the message, the selection stays, and again: no wrap-around.
    QTest::keyClick(&t.frame.View(), Qt::Key_F3);
    QCOMPARE(notFound, 1);
    QCOMPARE(t.frame.View().SelectedRow(), 2);
    QTest::keyClick(&t.frame.View(), Qt::Key_F3);
    QCOMPARE(notFound, 2);
    QCOMPARE(t.frame.View().SelectedRow(), 2);
    QCOMPARE(answers.Count("CFindDlg"), 1);
}

void FrameDialogCommandsTest::emptyListReportsNotFound() {
    TempTree one, two;
    one.File("same.txt", "abc");
    two.File("same.txt", "abc");
    one.File("grown.txt", "abc");
    two.File("grown.txt", "abcd");
    FrameUnderTest t;
    DialogAnswerer answers;
    int notFound = 0;
    AnswerNotFound(answers, notFound);

    // Find on the empty list of a new frame.
    AnswerFind(answers, "size", false, true);
    t.Action("ID_EDIT_FIND")->trigger();
    QCOMPARE(notFound, 1);

    // The rows of a compare: only the description holds "size".
    t.Compare(one.Root(), two.Root());
    QCOMPARE(answers.Count("CResultsDlg"), 1);
    QVERIFY(t.Model().RowCount() >= 1);
    t.Action("ID_EDIT_FIND")->trigger();
    QCOMPARE(notFound, 1);
    const int row = t.frame.View().SelectedRow();
    QVERIFY(row >= 0);
    QCOMPARE(t.Model().Cell(row, 2), std::string("File size difference"));
    QCOMPARE(t.Model().Cell(row, 0), (one.Root() + "/grown.txt").toStdString());

    // Clear keeps the text: Find Next stays enabled and reports not found.
    t.Action("ID_EDIT_CLEAR")->trigger();
    QCOMPARE(t.Model().RowCount(), 0);
    QCOMPARE(t.frame.m_strFind, QString("size"));
    QVERIFY(t.Action("ID_FIND_NEXT")->isEnabled());
    QTest::keyClick(&t.frame.View(), Qt::Key_F3);
    QCOMPARE(notFound, 2);
    QCOMPARE(t.frame.View().SelectedRow(), -1);
}

void FrameDialogCommandsTest::options_data() {
    QTest::addColumn<uint>("before");  // the word before the sheet opens
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<uint>("after");
    QTest::addColumn<bool>("showResults");

    const uint defaults = OPT_DEFAULTS;
    QTest::newRow("OK at once") << defaults << QStringList() << true << defaults << true;
    QTest::newRow("File Size off keeps the binary tick")
        << defaults << QStringList{"IDC_FILE_SIZE"} << true << uint(defaults & ~OPT_FILE_SIZE)
        << true;
    QTest::newRow("a box on each page")
        << defaults << QStringList{"IDC_FILE_ARCHIVE", "IDC_DIR_HIDDEN", "IDC_TRAVERSE_SUBDIRS"}
        << true << uint((defaults | OPT_FILE_ARCHIVE) & ~OPT_DIR_HIDDEN & ~OPT_TRAVERSE_SUBDIRS)
        << true;
    QTest::newRow("Show Similarities") << defaults << QStringList{"IDC_SHOW_SIMILARITIES"} << true
                                       << uint(defaults & ~OPT_SHOW_DIFFERENCES) << true;
    QTest::newRow("Show Differences again")
        << uint(defaults & ~OPT_SHOW_DIFFERENCES) << QStringList{"IDC_SHOW_DIFFERENCES"} << true
        << defaults << true;
    QTest::newRow("Results dialog off")
        << defaults << QStringList{"IDC_SHOW_RESULTS"} << true << defaults << false;
    QTest::newRow("every box cleared")
        << defaults
        // The binary box first: it greys once File Size is off.
        << QStringList{"IDC_FILE_HIDDEN", "IDC_FILE_READONLY",     "IDC_FILE_SYSTEM",
                       "IDC_FILE_BINARY", "IDC_FILE_MODIFICATION", "IDC_FILE_SIZE",
                       "IDC_DIR_HIDDEN",  "IDC_DIR_READONLY",      "IDC_DIR_SYSTEM",
                       "IDC_CROSS_CHECK", "IDC_TRAVERSE_SUBDIRS",  "IDC_SHOW_SIMILARITIES",
                       "IDC_SHOW_RESULTS"}
        << true << 0u << false;
    QTest::newRow("a bit no control stands for is dropped by OK")
        << uint(defaults | 0x200u | 0x10000000u) << QStringList() << true << defaults << true;
    QTest::newRow("changes on every page, Cancel")
        << defaults
        << QStringList{"IDC_FILE_ARCHIVE", "IDC_DIR_SYSTEM", "IDC_SHOW_SIMILARITIES",
                       "IDC_SHOW_RESULTS"}
        << false << defaults << true;
    // A cancelled sheet still holds the word it was loaded with, but for the bits no control stands
    // for: only they show a frame that takes the word back on Cancel.
    QTest::newRow("Cancel keeps a bit no control stands for")
        << uint(defaults | 0x200u) << QStringList{"IDC_FILE_SIZE"} << false
        << uint(defaults | 0x200u) << true;
}

void FrameDialogCommandsTest::options() {
    QFETCH(uint, before);
    QFETCH(QStringList, clicks);
    QFETCH(bool, ok);
    QFETCH(uint, after);
    QFETCH(bool, showResults);
    FrameUnderTest t;
    DialogAnswerer answers;
    QCOMPARE(t.frame.m_engine.m_dwOptions, OPT_DEFAULTS);
    QVERIFY(t.frame.m_bShowResults);
    t.frame.m_engine.m_dwOptions = before;

    std::pair<CompareOptions, bool> shown{0xFFFFFFFFu, false};
    AnswerOptions(answers, clicks, ok, &shown);
    QTest::keyClick(&t.frame.View(), Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(answers.Count("COptionsDlg"), 1);
    QCOMPARE(int(answers.Classes().size()), 1);
    // The sheet shows the live word, but for the bits no control stands for.
    QCOMPARE(shown.first, CompareOptions(before & OPT_ALL_MEANINGFUL));
    QVERIFY(shown.second);
    QCOMPARE(t.frame.m_engine.m_dwOptions, CompareOptions(after));
    QCOMPARE(t.frame.m_bShowResults, showResults);

    // The next sheet shows what was stored; OK at once gives it back.
    AnswerOptions(answers, {}, true, &shown);
    t.Action("ID_SET_OPTIONS")->trigger();
    QCOMPARE(shown.first, CompareOptions(after & OPT_ALL_MEANINGFUL));
    QCOMPARE(shown.second, showResults);
    QCOMPARE(t.frame.m_engine.m_dwOptions, CompareOptions(after & OPT_ALL_MEANINGFUL));
    QCOMPARE(t.frame.m_bShowResults, showResults);
    QCOMPARE(t.Model().RowCount(), 0);  // no compare started
}

void FrameDialogCommandsTest::optionsSheetIsFreshEachTime() {
    FrameUnderTest t;
    DialogAnswerer answers;
    // Every sheet is left on "General" by its answer, by OK or by Cancel.
    for (const bool ok : {true, false, true}) {
        int tab = -1;
        std::pair<CompareOptions, bool> shown;
        AnswerOptions(answers, {}, ok, &shown, &tab);
        t.Action("ID_SET_OPTIONS")->trigger();
        QCOMPARE(tab, 0);
        QCOMPARE(shown.first, OPT_DEFAULTS);
    }
    QCOMPARE(answers.Count("COptionsDlg"), 3);
}

void FrameDialogCommandsTest::optionsTakeEffectAtNextCompare() {
    TempTree one, two;
    one.File("same.txt", "abc");
    two.File("same.txt", "abc");
    one.File("size.txt", "abc");
    two.File("size.txt", "abcd");
    FrameUnderTest t;
    DialogAnswerer answers;
    t.frame.PathField(1)->setText(one.Root());
    t.frame.PathField(2)->setText(two.Root());

    // Similarities, without the Results dialog.
    AnswerOptions(answers, {"IDC_SHOW_SIMILARITIES", "IDC_SHOW_RESULTS"}, true);
    t.Action("ID_SET_OPTIONS")->trigger();
    t.Action("ID_RUN_COMPARE")->trigger();
    QCOMPARE(answers.Count("CResultsDlg"), 0);
    std::vector<std::string> texts;
    for (int row = 0; row < t.Model().RowCount(); ++row) {
        texts.push_back(t.Model().Cell(row, 2));
        QVERIFY(t.Model().Cell(row, 0).find("size.txt") == std::string::npos);
    }
    QCOMPARE(int(std::count(texts.begin(), texts.end(), "Files are the same")), 1);

    // Back to differences and the dialog.
    AnswerOptions(answers, {"IDC_SHOW_DIFFERENCES", "IDC_SHOW_RESULTS"}, true);
    t.Action("ID_SET_OPTIONS")->trigger();
    t.Action("ID_RUN_COMPARE")->trigger();
    QCOMPARE(answers.Count("CResultsDlg"), 1);
    QVERIFY(t.Model().RowCount() >= 1);
    for (int row = 0; row < t.Model().RowCount(); ++row) {
        QCOMPARE(t.Model().Cell(row, 0), (one.Root() + "/size.txt").toStdString());
    }
    QCOMPARE(t.Model().Cell(0, 2), std::string("File size difference"));
}

// The Filters page's patterns and tolerance reach the next compare, and the next sheet shows
// them again.
void FrameDialogCommandsTest::filtersTakeEffectAtNextCompare() {
    TempTree one, two;
    one.File("keep.txt", "abc");
    two.File("keep.txt", "abd");
    one.File("out/skip.o", "1");
    one.File("skip.o", "1");
    FrameUnderTest t;
    DialogAnswerer answers;
    t.frame.PathField(1)->setText(one.Root());
    t.frame.PathField(2)->setText(two.Root());
    QString shownPatterns;
    answers.On("COptionsDlg", [&shownPatterns](QDialog& dialog) {
        auto& sheet = static_cast<COptionsDlg&>(dialog);
        shownPatterns = sheet.Patterns();
        sheet.findChild<QPlainTextEdit*>(QStringLiteral("IDC_FILTER_PATTERNS"))
            ->setPlainText(QStringLiteral("*.o\nout/"));
        sheet.findChild<QDoubleSpinBox*>(QStringLiteral("IDC_TIME_TOLERANCE"))->setValue(2);
        sheet.accept();
        return sheet.result();
    });
    t.Action("ID_SET_OPTIONS")->trigger();
    QCOMPARE(shownPatterns, QString());
    QCOMPARE(t.frame.m_engine.m_timeTolerance.m_nTolerance, std::uint64_t{20000000});
    t.Action("ID_RUN_COMPARE")->trigger();
    QCOMPARE(t.Model().RowCount(), 1);
    QCOMPARE(t.Model().Cell(0, 0), (one.Root() + "/keep.txt").toStdString());
    t.Action("ID_SET_OPTIONS")->trigger();
    QCOMPARE(shownPatterns, QStringLiteral("*.o\nout/"));
}

// The Filters page's permission and owner boxes reach the next compare, a file test for the
// files and a directory test for the directories, and the next sheet shows them again.
void FrameDialogCommandsTest::extraTestsTakeEffectAtNextCompare() {
    TempTree one, two;
    one.File("f.txt", "abc");
    two.File("f.txt", "abc");
    one.Dir("d");
    two.Dir("d");
    for (const auto& [path, mode] : {std::pair{one.Path("f.txt"), 0644},
                                     {two.Path("f.txt"), 0600},
                                     {one.Path("d"), 0755},
                                     {two.Path("d"), 0700}}) {
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)), 0);
    }
    FrameUnderTest t;
    DialogAnswerer answers;
    QStringList clicks;
    QStringList shown;
    answers.On("COptionsDlg", [&](QDialog& dialog) {
        auto& sheet = static_cast<COptionsDlg&>(dialog);
        shown.clear();
        for (auto* box : sheet.m_filtersPage.findChildren<QCheckBox*>()) {
            if (box->isChecked()) {
                shown << box->objectName();
            }
        }
        for (const QString& id : clicks) {
            Control(sheet, id.toLatin1().constData())->click();
        }
        sheet.accept();
        return sheet.result();
    });
    t.Compare(one.Root(), two.Root());
    QCOMPARE(t.Model().RowCount(), 0);

    clicks = {"IDC_FILE_MODE"};
    t.Action("ID_SET_OPTIONS")->trigger();
    QCOMPARE(shown, QStringList());
    QCOMPARE(t.frame.m_engine.m_extraTests, EXTRA_FILE_MODE);
    t.Action("ID_RUN_COMPARE")->trigger();
    QCOMPARE(Rows(t),
             (QStringList{one.Root() + "/f.txt|" + two.Root() + "/f.txt|Permission difference"}));

    clicks = {"IDC_FILE_MODE", "IDC_DIR_MODE"};
    t.Action("ID_SET_OPTIONS")->trigger();
    QCOMPARE(shown, QStringList{"IDC_FILE_MODE"});
    QCOMPARE(t.frame.m_engine.m_extraTests, EXTRA_FILE_MODE << EXTRA_DIR_SHIFT);
    t.Action("ID_RUN_COMPARE")->trigger();
    QCOMPARE(Rows(t), (QStringList{one.Root() + "/d|" + two.Root() + "/d|Permission difference"}));
    clicks.clear();
    t.Action("ID_SET_OPTIONS")->trigger();
    QCOMPARE(shown, QStringList{"IDC_DIR_MODE"});
}

void FrameDialogCommandsTest::about() {
    FrameUnderTest t;
    DialogAnswerer answers;
    const QWidget* parent = nullptr;
    answers.On("CAboutDlg", [&parent](QDialog& dialog) {
        parent = dialog.parentWidget();
        return int(QDialog::Accepted);
    });
    t.Action("ID_APP_ABOUT")->trigger();
    QCOMPARE(answers.Classes(), std::vector<QString>{"CAboutDlg"});
    QCOMPARE(answers.Titles(), std::vector<QString>{"About Brindlemark"});
    QCOMPARE(parent, static_cast<const QWidget*>(&t.frame));
    // Nothing else changes: the list, the options, the search.
    QCOMPARE(t.Model().RowCount(), 0);
    QCOMPARE(t.frame.m_engine.m_dwOptions, OPT_DEFAULTS);
    QVERIFY(!t.Action("ID_FIND_NEXT")->isEnabled());
}

BRINDLEMARK_FRAME_TEST_MAIN(FrameDialogCommandsTest)
#include "FrameDialogCommandsTest.moc"
