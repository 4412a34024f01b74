// Options sheet: loading and storing the option word, the pages' controls, the binary box rule
// and EnableDlgControl's focus and default-button handling.

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include "COptionsDlg.h"
#include "CompareOptions.h"
#include "EnableDlgControl.h"
#include "OffscreenTestMain.h"

using namespace brindlemark;

namespace {

// The search goes through the whole sheet, so a control is found even when its tab is not in
// front. A wrong name stops the run with a clear message, which lets callers use the result
// without a null check. Names have to be unique across the pages, since only one match is
// returned.
QAbstractButton* Control(QWidget* dlg, const char* id) {
    auto* button = dlg->findChild<QAbstractButton*>(QString::fromLatin1(id));
    if (button == nullptr) {
        qFatal("no control %s", id);
    }
    return button;
}

bool Checked(QWidget* dlg, const char* id) {
    return Control(dlg, id)->isChecked();
}

// The buttons of `page` in the order the Tab key visits them.
QStringList TabOrder(QWidget* page) {
    QStringList order;
    QWidget* start = page;
    // The focus chain is a ring through the whole window, so the walk ends when it comes back to
    // the page it started from.
    for (QWidget* w = start->nextInFocusChain(); w != start; w = w->nextInFocusChain()) {
        // The ring also passes the other pages, the sheet's own buttons and widgets that are not
        // buttons. Only buttons inside this page are kept, which is why text and number boxes do
        // not appear in the expected lists.
        if (auto* button = qobject_cast<QAbstractButton*>(w); button && page->isAncestorOf(w)) {
            order << button->objectName() + QLatin1Char('=') + button->text();
        }
    }
    return order;
}

// findChildren follows the order in which children were added to their parents, so the expected
// titles also fix the order in which a page creates its groups.
QStringList GroupTitles(QWidget* page) {
    QStringList titles;
    for (auto* group : page->findChildren<QGroupBox*>()) {
        titles << group->title();
    }
    return titles;
}

// OK is pressed through the real button, so the checks and the storing run as they do for a user.
// The sheet may still be open afterwards: a bad filter pattern keeps it there.
void ClickOk(COptionsDlg& dlg) {
    dlg.Buttons()->button(QDialogButtonBox::Ok)->click();
}

}  // namespace

// The tests pass values in through Load, LoadFilters and LoadExtraTests, work the controls, end
// the sheet and read the values back through Word, ShowResults, Patterns, Tolerance and
// ExtraTestWord. Those getters give the stored members, not the present state of the controls, so
// an edit shows in them only after OK.
class OptionsDlgTest : public QObject {
    Q_OBJECT

private slots:
    void sheetFrame();
    void pageControls_data();
    void pageControls();
    void defaultsShownAndReturned();
    void roundTrip_data();
    void roundTrip();
    void changesOnSeveralPages();
    void cancelKeepsMembers();
    void binaryFollowsFileSize();
    void enableDlgControlFocus();
    void enableDlgControlDefaultButton();
    void filtersPageControls();
    void filtersRoundTrip_data();
    void filtersRoundTrip();
    void filtersEditedThenOkOrCancel();
    void extraTestBoxes();
    void badPatternKeepsTheSheetOpen();
    void badPatternPutsTheCursorOnItsLine_data();
    void badPatternPutsTheCursorOnItsLine();
};

void OptionsDlgTest::sheetFrame() {
    COptionsDlg dlg(nullptr);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Options"));
    QCOMPARE(dlg.Tabs()->count(), 4);
    QCOMPARE(dlg.Tabs()->tabText(0), QStringLiteral("Files"));
    QCOMPARE(dlg.Tabs()->tabText(1), QStringLiteral("Directories"));
    QCOMPARE(dlg.Tabs()->tabText(2), QStringLiteral("General"));
    QCOMPARE(dlg.Tabs()->tabText(3), QStringLiteral("Filters"));
    // Other tests reach the pages by these tab numbers, so a new page put in the middle would
    // shift the numbers used there as well.
    QCOMPARE(dlg.Tabs()->widget(0), &dlg.m_filePage);
    QCOMPARE(dlg.Tabs()->widget(1), &dlg.m_dirPage);
    QCOMPARE(dlg.Tabs()->widget(2), &dlg.m_generalPage);
    QCOMPARE(dlg.Tabs()->widget(3), &dlg.m_filtersPage);
    dlg.Load(OPT_DEFAULTS, true);
    QCOMPARE(dlg.Tabs()->currentIndex(), 0);

    QDialogButtonBox* box = dlg.Buttons();
    QCOMPARE(box->standardButtons(),
             QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply);
    QVERIFY(box->button(QDialogButtonBox::Ok)->isDefault());
    QVERIFY(!box->button(QDialogButtonBox::Apply)->isEnabled());
    // A change on a page must not enable Apply either: values are stored by OK alone.
    dlg.Tabs()->setCurrentIndex(2);
    dlg.m_generalPage.findChild<QAbstractButton*>("IDC_TRAVERSE_SUBDIRS")->click();
    QVERIFY(!box->button(QDialogButtonBox::Apply)->isEnabled());

    // Members start clear.
    FilePage file;
    GeneralPage general;
    QVERIFY(!file.m_bSize && !file.m_bBinary && !general.m_bShowResults);
    // The output choice starts at -1, not at 0, unlike the flags, which start at false.
    QCOMPARE(general.m_nOutput, -1);
}

// The first column is the tab number. Each entry of the last column is an object name and a text
// joined by '=', as TabOrder builds them, so a changed access key fails the row just as a moved
// control does. The Filters page has its own test, because it also holds boxes that TabOrder
// leaves out.
void OptionsDlgTest::pageControls_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<QStringList>("tabOrder");
    QTest::newRow("Files") << 0 << QStringList{"Attributes", "Times", "Miscellaneous"}
                           << QStringList{"IDC_FILE_ARCHIVE=&Archive",
                                          "IDC_FILE_READONLY=&Read Only",
                                          "IDC_FILE_HIDDEN=&Hidden",
                                          "IDC_FILE_SYSTEM=&System",
                                          "IDC_FILE_ACCESS=Acc&ess",
                                          "IDC_FILE_MODIFICATION=&Modification",
                                          "IDC_FILE_CREATION=&Creation",
                                          "IDC_FILE_SIZE=&File Size",
                                          "IDC_FILE_BINARY=&Binary Compare (very slow)"};
    QTest::newRow("Directories")
        << 1 << QStringList{"Attributes", "Times", "Miscellaneous"}
        << QStringList{"IDC_DIR_ARCHIVE=&Archive",
                       "IDC_DIR_READONLY=&Read Only",
                       "IDC_DIR_HIDDEN=&Hidden",
                       "IDC_DIR_SYSTEM=&System",
                       "IDC_DIR_ACCESS=Acc&ess",
                       "IDC_DIR_MODIFICATION=&Modification",
                       "IDC_DIR_CREATION=&Creation",
                       "IDC_CROSS_CHECK=Cross Chec&k (compare both directories against each "
                       "other)"};
    QTest::newRow("General") << 2 << QStringList{"Output", "Miscellaneous"}
                             << QStringList{"IDC_SHOW_DIFFERENCES=Show &Differences",
                                            "IDC_SHOW_SIMILARITIES=Show &Similarities",
                                            "IDC_SHOW_RESULTS=Show &Results Dialog",
                                            "IDC_TRAVERSE_SUBDIRS=&Traverse Sub Directories"};
}

void OptionsDlgTest::pageControls() {
    QFETCH(int, page);
    QFETCH(QStringList, groups);
    QFETCH(QStringList, tabOrder);
    // Neither Load nor show is called, so groups, texts and tab order have to be complete once the
    // constructor has run.
    COptionsDlg dlg(nullptr);
    QWidget* widget = dlg.Tabs()->widget(page);
    QCOMPARE(GroupTitles(widget), groups);
    QCOMPARE(TabOrder(widget), tabOrder);
}

void OptionsDlgTest::defaultsShownAndReturned() {
    COptionsDlg dlg(nullptr);
    dlg.Load(OPT_DEFAULTS, true);
    dlg.show();
    // The two lists together name 21 buttons, which is each one on the first three pages: 9 on
    // Files, 8 on Directories and 4 on General. A new control there belongs in one of them.
    const char* ticked[] = {"IDC_FILE_HIDDEN",       "IDC_FILE_READONLY",    "IDC_FILE_SYSTEM",
                            "IDC_FILE_MODIFICATION", "IDC_FILE_SIZE",        "IDC_FILE_BINARY",
                            "IDC_DIR_HIDDEN",        "IDC_DIR_READONLY",     "IDC_DIR_SYSTEM",
                            "IDC_CROSS_CHECK",       "IDC_SHOW_DIFFERENCES", "IDC_SHOW_RESULTS",
                            "IDC_TRAVERSE_SUBDIRS"};
    const char* clear[] = {"IDC_FILE_ARCHIVE",     "IDC_FILE_ACCESS",      "IDC_FILE_CREATION",
                           "IDC_DIR_ARCHIVE",      "IDC_DIR_ACCESS",       "IDC_DIR_CREATION",
                           "IDC_DIR_MODIFICATION", "IDC_SHOW_SIMILARITIES"};
    for (const char* id : ticked) {
        QVERIFY2(Checked(&dlg, id), id);
    }
    for (const char* id : clear) {
        QVERIFY2(!Checked(&dlg, id), id);
    }
    QVERIFY(Control(&dlg, "IDC_FILE_BINARY")->isEnabled());

    // OK at once, with only "Files" ever shown, gives back the same word and switch.
    ClickOk(dlg);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    // The literal is used instead of OPT_DEFAULTS so that a changed constant is noticed. It has
    // twelve bits set, one for each ticked box except IDC_SHOW_RESULTS, which is the thirteenth
    // and is returned by ShowResults() instead.
    QCOMPARE(dlg.Word(), CompareOptions{0x038E01CE});
    QCOMPARE(dlg.ShowResults(), true);
}

void OptionsDlgTest::roundTrip_data() {
    QTest::addColumn<CompareOptions>("word");
    QTest::addColumn<bool>("showResults");
    QTest::addColumn<CompareOptions>("expected");
    QTest::newRow("zero") << CompareOptions{0} << false << CompareOptions{0};
    QTest::newRow("every meaningful bit") << OPT_ALL_MEANINGFUL << true << OPT_ALL_MEANINGFUL;
    // Bits 0 to 8 and 16 to 25 remain, 19 in all. That is one for each of the 21 buttons except
    // Show Results, which is kept apart, and Show Similarities, which is the absence of
    // OPT_SHOW_DIFFERENCES.
    QTest::newRow("all bits: 9-15 and 26-31 dropped")
        << CompareOptions{0xFFFFFFFF} << false << OPT_ALL_MEANINGFUL;
    QTest::newRow("meaningless bits only")
        << CompareOptions{0xFC00FE00} << true << CompareOptions{0};
    // Without File Size the binary box is greyed, but its tick still has to reach the word.
    QTest::newRow("binary without size") << (OPT_FILE_BINARY | OPT_DIR_ACCESS_TIME) << false
                                         << (OPT_FILE_BINARY | OPT_DIR_ACCESS_TIME);
    // Each bit alone, so that no two members can stand for one bit unnoticed.
    for (int bit = 0; bit < 32; ++bit) {
        const CompareOptions word = CompareOptions{1} << bit;
        // The switch alternates with the bit number, so both of its values are tried. For bit 9
        // the word 0x200 is expected to come back as 0, for bit 16 the word 0x10000 as itself.
        QTest::addRow("bit %d", bit) << word << (bit % 2 == 0) << (word & OPT_ALL_MEANINGFUL);
    }
}

void OptionsDlgTest::roundTrip() {
    QFETCH(CompareOptions, word);
    QFETCH(bool, showResults);
    QFETCH(CompareOptions, expected);
    COptionsDlg dlg(nullptr);
    dlg.Load(word, showResults);
    // Only the Files tab comes to the front here. The bits of the other pages have to survive
    // without their tabs ever being selected.
    dlg.show();
    ClickOk(dlg);
    QCOMPARE(dlg.Word(), expected);
    QCOMPARE(dlg.ShowResults(), showResults);
}

void OptionsDlgTest::changesOnSeveralPages() {
    // The word is kept outside the inner block, so the first sheet is gone before the second opens
    // and only this value can carry the changes over.
    CompareOptions stored = 0;
    {
        COptionsDlg dlg(nullptr);
        dlg.Load(OPT_DEFAULTS, true);
        dlg.show();
        // Each click flips what the defaults show: Archive goes on and Hidden goes off, and
        // likewise Creation goes on and Cross Check off on the next page.
        Control(&dlg, "IDC_FILE_ARCHIVE")->click();
        Control(&dlg, "IDC_FILE_HIDDEN")->click();
        dlg.Tabs()->setCurrentIndex(1);
        Control(&dlg, "IDC_CROSS_CHECK")->click();
        Control(&dlg, "IDC_DIR_CREATION")->click();
        dlg.Tabs()->setCurrentIndex(2);
        // This choice has no bit of its own. It shows in the word as OPT_SHOW_DIFFERENCES being
        // cleared, which is why that bit is in the mask below.
        Control(&dlg, "IDC_SHOW_SIMILARITIES")->click();
        Control(&dlg, "IDC_SHOW_RESULTS")->click();
        ClickOk(dlg);
        stored = dlg.Word();
        QCOMPARE(stored, (OPT_DEFAULTS | OPT_FILE_ARCHIVE | OPT_DIR_CREATION_TIME) &
                             ~(OPT_FILE_HIDDEN | OPT_CROSS_CHECK | OPT_SHOW_DIFFERENCES));
        QCOMPARE(dlg.ShowResults(), false);
    }
    // The next sheet opens on "Files" and shows the stored values.
    COptionsDlg next(nullptr);
    next.Load(stored, false);
    QCOMPARE(next.Tabs()->currentIndex(), 0);
    QVERIFY(Checked(&next, "IDC_SHOW_SIMILARITIES"));
    QVERIFY(!Checked(&next, "IDC_SHOW_DIFFERENCES"));
    QVERIFY(!Checked(&next, "IDC_SHOW_RESULTS"));
    QVERIFY(Checked(&next, "IDC_FILE_ARCHIVE"));
    QVERIFY(!Checked(&next, "IDC_CROSS_CHECK"));
}

void OptionsDlgTest::cancelKeepsMembers() {
    COptionsDlg dlg(nullptr);
    dlg.Load(OPT_DEFAULTS, true);
    dlg.show();
    // One or more controls are changed on each of the first three pages, so a page that stored its
    // values at the click, not at OK, would be caught.
    Control(&dlg, "IDC_FILE_SIZE")->click();
    Control(&dlg, "IDC_DIR_ARCHIVE")->click();
    Control(&dlg, "IDC_SHOW_SIMILARITIES")->click();
    Control(&dlg, "IDC_SHOW_RESULTS")->click();
    dlg.Buttons()->button(QDialogButtonBox::Cancel)->click();
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    QCOMPARE(dlg.Word(), OPT_DEFAULTS);
    QCOMPARE(dlg.ShowResults(), true);
}

void OptionsDlgTest::binaryFollowsFileSize() {
    {
        // Opened with File Size off: greyed from the start, tick kept.
        COptionsDlg dlg(nullptr);
        // The sheet is not shown in this block, so Load itself has to grey the box; waiting for
        // the first click on File Size would be too late.
        dlg.Load(OPT_DEFAULTS & ~OPT_FILE_SIZE, true);
        QVERIFY(!dlg.m_filePage.m_btnBinary->isEnabled());
        QVERIFY(dlg.m_filePage.m_btnBinary->isChecked());
    }
    COptionsDlg dlg(nullptr);
    dlg.Load(OPT_DEFAULTS, true);
    dlg.show();
    QAbstractButton* size = Control(&dlg, "IDC_FILE_SIZE");
    QCheckBox* binary = dlg.m_filePage.m_btnBinary;
    QCOMPARE(binary->objectName(), QStringLiteral("IDC_FILE_BINARY"));
    QVERIFY(binary->isEnabled());

    // The point aims at the left end of the control, where the tick box itself is drawn.
    QTest::mouseClick(size, Qt::LeftButton, {}, QPoint(6, size->height() / 2));
    QVERIFY(!size->isChecked());
    QVERIFY(!binary->isEnabled());
    QVERIFY(binary->isChecked());

    // By keyboard, the same.
    size->setFocus();
    QTest::keyClick(size, Qt::Key_Space);
    QVERIFY(size->isChecked());
    QVERIFY(binary->isEnabled());
    QVERIFY(binary->isChecked());
    // The second Space switches File Size off again, so that OK below stores the greyed state.
    QTest::keyClick(size, Qt::Key_Space);
    QVERIFY(!binary->isEnabled());

    ClickOk(dlg);
    QVERIFY(!IsSet(dlg.Word(), OPT_FILE_SIZE));
    // Greying is not clearing: the word keeps the binary bit although the size bit it depends on
    // is off. Code that reads the word has to expect this combination.
    QVERIFY(IsSet(dlg.Word(), OPT_FILE_BINARY));
}

void OptionsDlgTest::enableDlgControlFocus() {
    COptionsDlg dlg(nullptr);
    dlg.Load(OPT_DEFAULTS, true);
    dlg.show();
    dlg.activateWindow();
    // The application reports a focus widget only while one of its windows is active, so the focus
    // checks below need this wait.
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    QCheckBox* binary = dlg.m_filePage.m_btnBinary;
    QAbstractButton* size = Control(&dlg, "IDC_FILE_SIZE");
    QAbstractButton* archive = Control(&dlg, "IDC_FILE_ARCHIVE");

    // Disabling a control without the focus leaves the focus alone.
    archive->setFocus();
    EnableDlgControl(&dlg.m_filePage, binary, false);
    QCOMPARE(QApplication::focusWidget(), archive);
    EnableDlgControl(&dlg.m_filePage, binary, true);
    QCOMPARE(QApplication::focusWidget(), archive);

    // Where the Tab key goes from the binary box.
    binary->setFocus();
    QTest::keyClick(binary, Qt::Key_Tab);
    // The next stop is found by pressing Tab and not by name, so the test stays right when
    // controls are added or moved.
    QWidget* next = QApplication::focusWidget();
    QVERIFY(next != binary);

    // The focused binary box greyed by File Size: the focus moves on to that same tab stop.
    binary->setFocus();
    QCOMPARE(QApplication::focusWidget(), binary);
    // The state is set in code and the handler is called directly, so the focus is still on the
    // binary box when it gets greyed. A mouse click on File Size could take the focus first, and
    // the case would not arise.
    size->setChecked(false);
    dlg.m_filePage.OnFileSize();
    QVERIFY(!binary->isEnabled());
    QCOMPARE(QApplication::focusWidget(), next);
}

void OptionsDlgTest::enableDlgControlDefaultButton() {
    // A small dialog: a check box, the default OK and a second auto-default button.
    QDialog dlg;
    auto* check = new QCheckBox(QStringLiteral("check"), &dlg);
    auto* ok = new QPushButton(QStringLiteral("OK"), &dlg);
    // No call is needed to make it auto-default: Qt does that for push buttons whose parent is a
    // dialog.
    auto* other = new QPushButton(QStringLiteral("Other"), &dlg);
    auto* layout = new QVBoxLayout(&dlg);
    layout->addWidget(check);
    layout->addWidget(ok);
    layout->addWidget(other);
    ok->setDefault(true);
    dlg.show();
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    check->setFocus();

    // The default button is disabled while the focus is on the check box, so there is nothing to
    // move and the focus must stay.
    EnableDlgControl(&dlg, ok, false);
    QCOMPARE(QApplication::focusWidget(), check);
    // The focus on another push button takes the default frame for itself meanwhile.
    other->setFocus();
    QVERIFY(other->isDefault());
    QVERIFY(!ok->isDefault());

    // Enabling a button that is not the default changes nothing.
    EnableDlgControl(&dlg, check, true);
    QVERIFY(other->isDefault());

    // Enabled again, OK takes the default frame back from the focused button, while the focus
    // itself stays where it is. Default and focus are then on two different buttons.
    EnableDlgControl(&dlg, ok, true);
    QVERIFY(ok->isEnabled());
    QVERIFY(ok->isDefault());
    QVERIFY(!other->isDefault());
    QCOMPARE(QApplication::focusWidget(), other);
}

namespace {

// Control() cannot find this box or the tolerance box, as neither is a QAbstractButton. A missing
// one gives null here, which filtersPageControls checks before it uses them.
QPlainTextEdit* PatternBox(COptionsDlg& dlg) {
    return dlg.findChild<QPlainTextEdit*>(QStringLiteral("IDC_FILTER_PATTERNS"));
}

QDoubleSpinBox* ToleranceBox(COptionsDlg& dlg) {
    return dlg.findChild<QDoubleSpinBox*>(QStringLiteral("IDC_TIME_TOLERANCE"));
}

// One second is 10,000,000 steps of 100 ns, the unit in which CTimeTolerance holds its value.
constexpr std::uint64_t kSecond = 10000000;  // 100 ns units

}  // namespace

void OptionsDlgTest::filtersPageControls() {
    COptionsDlg dlg(nullptr);
    QWidget* page = dlg.Tabs()->widget(3);
    QCOMPARE(GroupTitles(page), (QStringList{"Exclude", "Times", "Permissions and owners"}));
    QVERIFY(PatternBox(dlg) && page->isAncestorOf(PatternBox(dlg)));
    QVERIFY(ToleranceBox(dlg) && page->isAncestorOf(ToleranceBox(dlg)));
    QCOMPARE(TabOrder(page),
             (QStringList{"IDC_IGNORE_HOUR_SHIFT=Ignore &hour shifts (daylight saving time)",
                          "IDC_FILE_MODE=&Mode", "IDC_FILE_OWNER=&Owner", "IDC_FILE_GROUP=&Group",
                          "IDC_FILE_XATTRS=&Xattrs", "IDC_FILE_ACL=A&CL", "IDC_DIR_MODE=Mo&de",
                          "IDC_DIR_OWNER=O&wner", "IDC_DIR_GROUP=G&roup", "IDC_DIR_XATTRS=X&attrs",
                          "IDC_DIR_ACL=AC&L"}));
    // Fresh: empty, zero, clear; the box hands Tab on rather than typing it.
    dlg.Load(OPT_DEFAULTS, true);
    QCOMPARE(PatternBox(dlg)->toPlainText(), QString());
    QCOMPARE(ToleranceBox(dlg)->value(), 0.0);
    QVERIFY(!Checked(&dlg, "IDC_IGNORE_HOUR_SHIFT"));
    QCOMPARE(dlg.m_filtersPage.m_nExtraTests, ExtraTests{0});
    // The defaults loaded above tick many boxes on the other pages; none of that may spill over to
    // this one.
    for (auto* box : page->findChildren<QCheckBox*>()) {
        QVERIFY2(!box->isChecked(), qPrintable(box->objectName()));
    }
    // Every access key of the page is a letter of its own.
    QList<QChar> keys;
    for (auto* label : page->findChildren<QLabel*>()) {
        if (const qsizetype at = label->text().indexOf(QLatin1Char('&')); at >= 0) {
            // The letter after the first '&' is the access key. It is put in lower case because
            // Alt with a letter ignores case, so "&C" and "&c" would clash.
            keys << label->text().at(at + 1).toLower();
        }
    }
    for (auto* box : page->findChildren<QAbstractButton*>()) {
        if (const qsizetype at = box->text().indexOf(QLatin1Char('&')); at >= 0) {
            keys << box->text().at(at + 1).toLower();
        }
    }
    // Eleven check boxes and two labels carry a key. The count guards the next check, which a page
    // with lost keys would pass just as well.
    QCOMPARE(keys.size(), 13);
    QCOMPARE(QSet<QChar>(keys.begin(), keys.end()).size(), keys.size());
    QVERIFY(PatternBox(dlg)->tabChangesFocus());
}

void OptionsDlgTest::filtersRoundTrip_data() {
    QTest::addColumn<QString>("patterns");
    QTest::addColumn<quint64>("tolerance");
    QTest::addColumn<bool>("hourShift");
    QTest::newRow("empty") << QString() << quint64{0} << false;
    // Comments, the blank line and the missing final line end all have to come back unchanged: the
    // text is stored as written, not rebuilt from parsed patterns.
    QTest::newRow("lines and comments")
        << QStringLiteral("# build outputs\n*.o\nbuild/\n\n!keep.o\n/dist") << quint64{2 * kSecond}
        << true;
    QTest::newRow("non-ASCII names")
        << QStringLiteral("caf\u00e9/\n*.\u00fc") << quint64{kSecond / 2} << false;
    // 12,340,000 steps are 1.234 s, so the box needs three decimals. With two it would show 1.23
    // and give back 12,300,000.
    QTest::newRow("milliseconds") << QStringLiteral("x") << quint64{12340000} << true;
    QTest::newRow("hour shift alone") << QString() << quint64{0} << true;
}

void OptionsDlgTest::filtersRoundTrip() {
    QFETCH(QString, patterns);
    QFETCH(quint64, tolerance);
    QFETCH(bool, hourShift);
    COptionsDlg dlg(nullptr);
    dlg.Load(OPT_DEFAULTS, true);
    // Load does not carry the filters, so they are passed in separately, and before the sheet is
    // shown.
    dlg.LoadFilters(patterns, CTimeTolerance{tolerance, hourShift});
    dlg.show();
    QCOMPARE(PatternBox(dlg)->toPlainText(), patterns);
    QCOMPARE(ToleranceBox(dlg)->value(), double(tolerance) / double(kSecond));
    QCOMPARE(Checked(&dlg, "IDC_IGNORE_HOUR_SHIFT"), hourShift);
    ClickOk(dlg);
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.Patterns(), patterns);
    // The cast is for QCOMPARE, which needs the same type on both sides: quint64 and std::uint64_t
    // can be different types of the same size.
    QCOMPARE(dlg.Tolerance().m_nTolerance, std::uint64_t{tolerance});
    QCOMPARE(dlg.Tolerance().m_bIgnoreHourShift, hourShift);
    // The other pages are untouched by the fourth.
    QCOMPARE(dlg.Word(), OPT_DEFAULTS);
    QCOMPARE(dlg.ShowResults(), true);
}

void OptionsDlgTest::filtersEditedThenOkOrCancel() {
    for (const bool ok : {true, false}) {
        COptionsDlg dlg(nullptr);
        dlg.Load(OPT_DEFAULTS, true);
        dlg.LoadFilters(QStringLiteral("old"), CTimeTolerance{});
        dlg.show();
        dlg.Tabs()->setCurrentIndex(3);
        PatternBox(dlg)->setPlainText(QStringLiteral("node_modules/\n.git/"));
        ToleranceBox(dlg)->setValue(2.5);
        Control(&dlg, "IDC_IGNORE_HOUR_SHIFT")->click();
        dlg.Buttons()->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        // Stored only on OK.
        QCOMPARE(dlg.Patterns(),
                 ok ? QStringLiteral("node_modules/\n.git/") : QStringLiteral("old"));
        // 2.5 s is 25 * 10,000,000 / 10 = 25,000,000 steps, worked out in integers. After Cancel
        // the 0 of the default CTimeTolerance remains.
        QCOMPARE(dlg.Tolerance().m_nTolerance, ok ? 25 * kSecond / 10 : 0);
        // The switch was loaded off and clicked once, so it is on exactly when the sheet ended
        // with OK.
        QCOMPARE(dlg.Tolerance().m_bIgnoreHourShift, ok);
    }
}

// Each box of the "Permissions and owners" group stands for its own test, of files or of
// directories: ticked alone it gives that bit alone, and a word loaded ticks exactly its boxes.
// Bits no box stands for are dropped, and Cancel keeps the word loaded.
void OptionsDlgTest::extraTestBoxes() {
    // A directory test is the bit of the matching file test moved up by EXTRA_DIR_SHIFT. Tying
    // each bit to an object name catches two boxes that are swapped both in loading and in
    // storing, which a plain round trip would miss.
    const std::pair<const char*, ExtraTests> boxes[] = {
        {"IDC_FILE_MODE", EXTRA_FILE_MODE},
        {"IDC_FILE_OWNER", EXTRA_FILE_OWNER},
        {"IDC_FILE_GROUP", EXTRA_FILE_GROUP},
        {"IDC_FILE_XATTRS", EXTRA_FILE_XATTRS},
        {"IDC_FILE_ACL", EXTRA_FILE_ACL},
        {"IDC_DIR_MODE", EXTRA_FILE_MODE << EXTRA_DIR_SHIFT},
        {"IDC_DIR_OWNER", EXTRA_FILE_OWNER << EXTRA_DIR_SHIFT},
        {"IDC_DIR_GROUP", EXTRA_FILE_GROUP << EXTRA_DIR_SHIFT},
        {"IDC_DIR_XATTRS", EXTRA_FILE_XATTRS << EXTRA_DIR_SHIFT},
        {"IDC_DIR_ACL", EXTRA_FILE_ACL << EXTRA_DIR_SHIFT},
    };
    // Builds a word from the ticks on screen, to be compared with the word that was loaded;
    // ExtraTestWord() would give the stored one.
    const auto ticked = [&boxes](COptionsDlg& dlg) {
        ExtraTests shown = 0;
        for (const auto& [id, bit] : boxes) {
            shown |= Checked(&dlg, id) ? bit : 0;
        }
        return shown;
    };
    for (const auto& [id, bit] : boxes) {
        COptionsDlg dlg(nullptr);
        dlg.Load(OPT_DEFAULTS, true);
        dlg.LoadExtraTests(0);
        dlg.show();
        dlg.Tabs()->setCurrentIndex(3);
        Control(&dlg, id)->click();
        ClickOk(dlg);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.ExtraTestWord(), bit);
        // The option word is not touched by them.
        QCOMPARE(dlg.Word(), OPT_DEFAULTS);

        // The other direction, on a fresh sheet: loading a single bit must tick its own box and
        // leave the other nine clear.
        COptionsDlg again(nullptr);
        again.LoadExtraTests(bit);
        QCOMPARE(ticked(again), bit);
    }
    for (const bool ok : {true, false}) {
        COptionsDlg dlg(nullptr);
        dlg.Load(OPT_DEFAULTS, true);
        // The last two values are bits outside EXTRA_ALL, added to see what happens to bits
        // without a box.
        dlg.LoadExtraTests(EXTRA_ALL | 0x20 | 0x80000000u);
        QCOMPARE(ticked(dlg), EXTRA_ALL);
        dlg.show();
        Control(&dlg, "IDC_DIR_XATTRS")->click();
        dlg.Buttons()->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        // The extra bits go when OK builds the word anew from the boxes, not when the word is
        // loaded. That is why they are still there after Cancel, while after OK just EXTRA_ALL
        // without the unticked box is left.
        QCOMPARE(dlg.ExtraTestWord(), ok ? EXTRA_ALL & ~(EXTRA_FILE_XATTRS << EXTRA_DIR_SHIFT)
                                         : EXTRA_ALL | 0x20 | 0x80000000u);
    }
}

void OptionsDlgTest::badPatternPutsTheCursorOnItsLine_data() {
    QTest::addColumn<QString>("patterns");
    QTest::addColumn<int>("line");  // the bad one, from 0
    QTest::newRow("first") << QStringLiteral("a//b\n*.o\n") << 0;
    // Comments and blank lines count as lines: "# x" is 0, the empty one 1, "*.o" 2 and "!keep["
    // 3.
    QTest::newRow("after comments and blanks") << QStringLiteral("# x\n\n*.o\n!keep[\n/dist") << 3;
    QTest::newRow("last, no line end") << QStringLiteral("*.o\nbuild/\ntrailing\\") << 2;
    QTest::newRow("first of two bad") << QStringLiteral("ok\n[:nope:]x[\n[z-a]") << 1;
}

// After the message the cursor stands at the end of the bad line and nothing is selected.
void OptionsDlgTest::badPatternPutsTheCursorOnItsLine() {
    QFETCH(QString, patterns);
    QFETCH(int, line);
    // The hook answers in place of the message box, which would otherwise wait for a user and hold
    // up the test.
    SetOptionsMessageHook([](QDialog&) { return int(QMessageBox::Ok); });
    COptionsDlg dlg(nullptr);
    dlg.Load(OPT_DEFAULTS, true);
    dlg.LoadFilters(patterns, CTimeTolerance{});
    dlg.show();
    ClickOk(dlg);
    // The hook is taken out before the checks, because a failing QVERIFY returns from the function
    // at once and would leave it in place for the tests that follow.
    SetOptionsMessageHook({});
    QVERIFY(dlg.isVisible());
    const QTextCursor cursor = PatternBox(dlg)->textCursor();
    QVERIFY(!cursor.hasSelection());
    // In a plain text box each line is a block of its own, and blocks are numbered from 0, as is
    // the "line" column.
    QCOMPARE(cursor.blockNumber(), line);
    QVERIFY(cursor.atBlockEnd());
}

void OptionsDlgTest::badPatternKeepsTheSheetOpen() {
    struct Shown {
        QString text, caption;
        QMessageBox::Icon icon;
    };
    std::vector<Shown> boxes;
    SetOptionsMessageHook([&boxes](QDialog& dialog) {
        // The cast is valid only as long as the sheet reports a bad pattern through a QMessageBox.
        // The texts and the icon are copied out, since the box need not outlive the call.
        auto& box = static_cast<QMessageBox&>(dialog);
        boxes.push_back({box.text(), box.windowTitle(), box.icon()});
        return int(QMessageBox::Ok);
    });
    COptionsDlg dlg(nullptr);
    dlg.Load(OPT_DEFAULTS, true);
    dlg.LoadFilters(QStringLiteral("*.o\n[ab\n"), CTimeTolerance{});
    dlg.show();
    dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    ClickOk(dlg);
    QCOMPARE(boxes.size(), std::size_t{1});
    QCOMPARE(boxes[0].text, QStringLiteral("Filters, line 2: bad pattern \"[ab\": unclosed ["));
    QCOMPARE(boxes[0].caption, QStringLiteral("Brindlemark"));
    QCOMPARE(boxes[0].icon, QMessageBox::Warning);
    // Still open, on the Filters page, the patterns to be corrected in focus.
    QVERIFY(dlg.isVisible());
    // A dialog that has not ended has the result 0, the same as Rejected, so it takes the
    // visibility check above to show that the sheet is still open.
    QVERIFY(dlg.result() != int(QDialog::Accepted));
    QCOMPARE(dlg.Tabs()->currentIndex(), 3);
    QCOMPARE(QApplication::focusWidget(), PatternBox(dlg));

    // The next key corrects the bad line, and only it.
    QTest::keyClick(PatternBox(dlg), Qt::Key_BracketRight);
    // The key is typed without placing the cursor first. It completes "[ab" to "[ab]" only because
    // the sheet left the cursor at the end of that line with nothing selected.
    QCOMPARE(PatternBox(dlg)->toPlainText(), QStringLiteral("*.o\n[ab]\n"));
    ClickOk(dlg);
    SetOptionsMessageHook({});
    // The count is still 1, so the second OK found nothing to report and went on to store the
    // corrected text.
    QCOMPARE(boxes.size(), std::size_t{1});
    QCOMPARE(dlg.result(), int(QDialog::Accepted));
    QCOMPARE(dlg.Patterns(), QStringLiteral("*.o\n[ab]\n"));
}

BRINDLEMARK_OFFSCREEN_TEST_MAIN(OptionsDlgTest)
#include "OptionsDlgTest.moc"
