// The main window: its state at start, menus and keys, enabling, bars.
#include <QClipboard>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include "CResultsDlg.h"
#include "FrameTestSupport.h"

// Each slot builds a fresh FrameUnderTest, so it starts from the state that stateAtStart checks.
// Tests that may open a dialog also hold a DialogAnswerer, which answers it without waiting for a
// user and counts it by class name.
class MainFrameTest : public QObject {
    Q_OBJECT

private slots:
    void stateAtStart();
    void menus();
    void compareEnabling_data();
    void compareEnabling();
    void frameKeysWinInPathField_data();
    void frameKeysWinInPathField();
    void enterInPathField();
    void viewItemsToggleBars();
    void floatingDialogBarShowsCaption();
    void hiddenDialogBarKeepsFields();
};

// Checks the new frame before any command has run: window and bars, panes, enabling, the list's
// columns, the toolbar and the tab order. The other tests rely on parts of this, such as the
// hidden toolbar and the empty path fields.
void MainFrameTest::stateAtStart() {
    FrameUnderTest t;
    CMainFrame& f = t.frame;
    QCOMPARE(f.windowTitle(), QString("Brindlemark"));
    QCOMPARE(f.size(), QSize(704, 500));
    QVERIFY(f.m_wndToolBar->isHidden());
    QVERIFY(!f.m_wndDlgBar->isHidden());
    QVERIFY(f.statusBar()->isVisible());
    QCOMPARE(f.m_wndToolBar->windowTitle(), QString("Toolbar"));
    QCOMPARE(f.m_wndDlgBar->windowTitle(), QString("Dialog Bar"));
    QCOMPARE(f.m_wndDlgBar->allowedAreas(), Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea);
    QCOMPARE(f.m_wndToolBar->allowedAreas(), Qt::AllToolBarAreas);
    // The check marks of the View items must agree with the bars: dialog bar and status bar shown,
    // toolbar hidden.
    QVERIFY(f.Action("ID_VIEW_DIALOGBAR")->isChecked());
    QVERIFY(!f.Action("ID_VIEW_TOOLBAR")->isChecked());
    QVERIFY(f.Action("ID_VIEW_STATUS_BAR")->isChecked());
    QCOMPARE(f.PaneText(0), QString("Ready"));
    QCOMPARE(f.PaneText(1), QString("(path one not set)"));
    QCOMPARE(f.PaneText(2), QString("(path two not set)"));
    QVERIFY(f.m_bShowResults);
    QCOMPARE(f.m_engine.m_dwOptions, brindlemark::OPT_DEFAULTS);

    // These need something that a new frame lacks: two paths, rows, a selected row or a search
    // text. The id is passed as the message so that a failure names the command.
    for (const char* id : {"ID_RUN_COMPARE", "ID_SAVE_RESULTS", "ID_EDIT_COPY", "ID_FIND_NEXT"}) {
        QVERIFY2(!f.Action(id)->isEnabled(), id);
    }
    for (const char* id : {"ID_SET_OPTIONS", "ID_SET_PATH_ONE", "ID_SET_PATH_TWO", "ID_EDIT_FIND",
                           "ID_EDIT_CLEAR", "ID_APP_ABOUT", "ID_APP_EXIT"}) {
        QVERIFY2(f.Action(id)->isEnabled(), id);
    }

    // The result list: three columns, no rows.
    CBrindlemarkView& view = f.View();
    QCOMPARE(t.Model().rowCount(), 0);
    QCOMPARE(t.Model().columnCount(), 3);
    // Together 679 pixels, 25 less than the 704 of the window's width.
    const int widths[] = {230, 230, 219};
    const char* headers[] = {"Path One", "Path Two", "Description"};
    for (int c = 0; c < 3; ++c) {
        QCOMPARE(view.columnWidth(c), widths[c]);
        QCOMPARE(t.Model().headerData(c, Qt::Horizontal).toString(), QString(headers[c]));
    }
    QCOMPARE(view.selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(view.selectionBehavior(), QAbstractItemView::SelectRows);
    // Rows must stay in the order in which they were added, since row numbers are used to select,
    // copy and save them.
    QVERIFY(!view.isSortingEnabled());
    QCOMPARE(view.editTriggers(), QAbstractItemView::NoEditTriggers);

    // The toolbar: eight buttons and two separators in order, each with its tip and prompt.
    const QList<QAction*> buttons = f.m_wndToolBar->actions();
    // An empty string stands for a separator.
    const QStringList order = {"ID_RUN_COMPARE", "ID_SAVE_RESULTS", "ID_EDIT_CLEAR",   "",
                               "ID_SET_OPTIONS", "ID_SET_PATH_ONE", "ID_SET_PATH_TWO", "",
                               "ID_EDIT_FIND",   "ID_FIND_NEXT"};
    // Must come before the loop, which indexes `buttons` by the positions of `order`.
    QCOMPARE(buttons.size(), order.size());
    for (int i = 0; i < order.size(); ++i) {
        QCOMPARE(buttons[i]->isSeparator(), order[i].isEmpty());
        if (!order[i].isEmpty()) {
            QCOMPARE(buttons[i]->objectName(), order[i]);
            QVERIFY(!buttons[i]->icon().isNull());
        }
    }
    QCOMPARE(f.Action("ID_RUN_COMPARE")->toolTip(), QString("Compare"));
    QCOMPARE(f.Action("ID_RUN_COMPARE")->statusTip(), QString("Compare the two directory trees"));

    // The dialog bar's controls in tab order, with the fields' tips.
    QWidget* w = f.findChild<QPushButton*>("ID_RUN_COMPARE");
    const QStringList tabOrder = {"ID_RUN_COMPARE",  "ID_SET_OPTIONS", "IDC_PATH_ONE",
                                  "ID_SET_PATH_ONE", "IDC_PATH_TWO",   "ID_SET_PATH_TWO"};
    for (const QString& name : tabOrder) {
        QCOMPARE(w->objectName(), name);
        // Steps at least once, then passes over widgets that Tab does not stop at, such as labels.
        // The focus chain is a ring, so the extra step after the last name is harmless.
        do {
            w = w->nextInFocusChain();
        } while (!(w->focusPolicy() & Qt::TabFocus));
    }
    QCOMPARE(f.PathField(1)->toolTip(), QString("Path One"));
    QCOMPARE(f.PathField(1)->statusTip(), QString("Current path one"));
    QCOMPARE(f.PathField(2)->statusTip(), QString("Current path two"));
}

// Flattens the menu bar into one list of strings and compares it in a single step, so a moved,
// renamed or added item or a changed shortcut fails the test.
void MainFrameTest::menus() {
    FrameUnderTest t;
    // Each popup as title, then its items as "text|shortcut", "-" for a separator.
    const QStringList expected = {"&Tree",
                                  "&Compare|Ctrl+X",
                                  "&Save|Ctrl+S",
                                  "-",
                                  "Set &Options|Ctrl+O",
                                  "Set &Path One|F1",
                                  "Set P&ath Two|F2",
                                  "-",
                                  "E&xit|",
                                  "&Edit",
                                  "&Copy|Ctrl+C",
                                  "-",
                                  "&Find|Ctrl+F",
                                  "Find &Next|F3",
                                  "-",
                                  "Cl&ear|Ctrl+E",
                                  "&View",
                                  "&Dialog Bar|",
                                  "&Toolbar|",
                                  "&Status Bar|",
                                  "&Help",
                                  "&About Brindlemark...|"};
    QStringList actual;
    for (QAction* popup : t.frame.menuBar()->actions()) {
        actual << popup->text();
        for (QAction* item : popup->menu()->actions()) {
            // shortcut() gives just the first key of an action, and an item without one ends in a
            // bare "|". Copy's second key is therefore checked on its own below.
            actual << (item->isSeparator() ? QString("-")
                                           : item->text() + "|" + item->shortcut().toString());
        }
    }
    QCOMPARE(actual, expected);
    QCOMPARE(t.Action("ID_EDIT_COPY")->shortcuts(),
             QList<QKeySequence>({QKeySequence("Ctrl+C"), QKeySequence("Ctrl+Ins")}));
}

// Compare is enabled when neither field is empty.
void MainFrameTest::compareEnabling_data() {
    QTest::addColumn<QString>("one");
    QTest::addColumn<QString>("two");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("both empty") << ""
                                << "" << false;
    QTest::newRow("two empty") << "/a"
                               << "" << false;
    QTest::newRow("one empty") << ""
                               << "/b" << false;
    // The fields are not trimmed: a single space in each is enough to enable Compare.
    QTest::newRow("spaces count") << " "
                                  << " " << true;
    QTest::newRow("both set") << "/a"
                              << "/b" << true;
}

// Sets both fields, then checks that the action, its toolbar button and the dialog bar's button
// agree, and that running Compare from three sources respects that state.
void MainFrameTest::compareEnabling() {
    QFETCH(QString, one);
    QFETCH(QString, two);
    QFETCH(bool, enabled);
    FrameUnderTest t;
    DialogAnswerer answers;
    // The toolbar is hidden at start and is shown here, before its button is checked.
    t.frame.Action("ID_VIEW_TOOLBAR")->trigger();
    t.frame.PathField(1)->setText(one);
    t.frame.PathField(2)->setText(two);
    QAction* compare = t.Action("ID_RUN_COMPARE");
    QCOMPARE(compare->isEnabled(), enabled);
    QCOMPARE(t.frame.m_wndToolBar->widgetForAction(compare)->isEnabled(), enabled);
    QCOMPARE(t.frame.findChild<QPushButton*>("ID_RUN_COMPARE")->isEnabled(), enabled);

    // A disabled Compare does nothing from any source: trigger, key, dialog-bar button. An
    // enabled one runs from each, and since these roots do not exist, says so each time.
    compare->trigger();
    QTest::keyClick(&t.frame.View(), Qt::Key_X, Qt::ControlModifier);
    QTest::mouseClick(t.frame.findChild<QPushButton*>("ID_RUN_COMPARE"), Qt::LeftButton);
    // Three sources with one message each make 3. The answerer accepts every message box, so one
    // does not block the next source.
    QCOMPARE(answers.Count("QMessageBox"), enabled ? 3 : 0);
    // A compare that fails on its roots must not go on to the results dialog.
    QCOMPARE(answers.Count("CResultsDlg"), 0);
}

// The Ctrl modifier is added by the test; the rows hold the bare key.
void MainFrameTest::frameKeysWinInPathField_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("compareRuns");
    QTest::newRow("Ctrl+X is Compare") << int(Qt::Key_X) << true;
    QTest::newRow("Ctrl+C is the list's Copy") << int(Qt::Key_C) << false;
    QTest::newRow("Ctrl+Insert is the list's Copy") << int(Qt::Key_Insert) << false;
}

// A line edit normally claims Ctrl+X, Ctrl+C and Ctrl+Insert for its own cut and copy. Here the
// frame's commands must get them even while a path field has the focus.
void MainFrameTest::frameKeysWinInPathField() {
    QFETCH(int, key);
    QFETCH(bool, compareRuns);
    TempTree tree;
    tree.File("a.txt", "a");
    FrameUnderTest t;
    DialogAnswerer answers;
    QLineEdit* field = t.frame.PathField(1);
    // Both fields name the same folder, which exists, so an enabled Compare can run through to the
    // results dialog.
    t.frame.PathField(2)->setText(tree.Root());
    field->setText(tree.Root());
    field->setFocus();
    // With the whole text selected, a cut by the field would empty it and a copy would replace
    // "sentinel" on the clipboard; without a selection neither would show.
    field->selectAll();
    QGuiApplication::clipboard()->setText("sentinel");

    QTest::keyClick(field, Qt::Key(key), Qt::ControlModifier);
    // The field neither cut nor copied; with no row selected the list's Copy is disabled.
    QCOMPARE(field->text(), tree.Root());
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("sentinel"));
    QCOMPARE(answers.Count("CResultsDlg"), compareRuns ? 1 : 0);

    // With a row selected, the same Ctrl+C or Ctrl+Insert copies the row, not the field.
    if (!compareRuns) {
        // An empty relative part and roots without a trailing slash name whole paths, so the
        // copied line begins with "x" and "y".
        t.Model().AppendRow(TypedRow("", brindlemark::RowText::SizeDifference,
                                     brindlemark::ICON_FILE, brindlemark::RowPlace::Both,
                                     brindlemark::RowKind::File, "x", "y"));
        t.Model().TakePending();
        t.frame.View().SelectRow(0);
        // The field gets focus and selection again, so that it has text of its own to copy and the
        // key has to choose between field and list.
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key(key), Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("x\ty\tFile size difference\r\n"));
    }
}

// Return in a path field runs Compare, but not while Compare is disabled.
void MainFrameTest::enterInPathField() {
    TempTree tree;
    FrameUnderTest t;
    DialogAnswerer answers;
    QLineEdit* field = t.frame.PathField(1);
    field->setText(tree.Root());
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(answers.Count("CResultsDlg"), 0);  // path two empty: Compare disabled
    // Setting the second path enables Compare, so the same key in the same field now opens the
    // results dialog once.
    t.frame.PathField(2)->setText(tree.Root());
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(answers.Count("CResultsDlg"), 1);
}

// Triggers each View item twice and checks that bar and check mark change together and end as they
// began.
void MainFrameTest::viewItemsToggleBars() {
    FrameUnderTest t;
    CMainFrame& f = t.frame;
    struct Bar {
        const char* id;
        QWidget* widget;
        // The state at start, which the loop takes as its reference.
        bool shown;
    } bars[] = {{"ID_VIEW_TOOLBAR", f.m_wndToolBar, false},
                {"ID_VIEW_DIALOGBAR", f.m_wndDlgBar, true},
                {"ID_VIEW_STATUS_BAR", f.statusBar(), true}};
    for (const Bar& bar : bars) {
        for (int round = 0; round < 2; ++round) {
            t.Action(bar.id)->trigger();
            // Round 0 flips the starting state and round 1 restores it: the toolbar, hidden at
            // first, goes to shown and back to hidden.
            const bool shown = round == 0 ? !bar.shown : bar.shown;
            QCOMPARE(bar.widget->isVisible(), shown);
            QCOMPARE(t.Action(bar.id)->isChecked(), shown);
        }
    }
}

void MainFrameTest::floatingDialogBarShowsCaption() {
    FrameUnderTest t;
    QDockWidget* bar = t.frame.m_wndDlgBar;
    // Docked, a grip stands in for the caption; floating, the window's own caption shows the
    // title; docked again, the grip is back. The buttons work either way.
    QWidget* grip = bar->titleBarWidget();
    QVERIFY(grip != nullptr);
    bar->setFloating(true);
    QVERIFY(bar->isWindow());
    // With no title bar widget set, QDockWidget falls back to its normal caption, which shows the
    // window title.
    QCOMPARE(bar->titleBarWidget(), nullptr);
    QCOMPARE(bar->windowTitle(), QString("Dialog Bar"));
    t.frame.PathField(1)->setText("a");
    t.frame.PathField(2)->setText("b");
    // Moving the bar into a window of its own must not cut the link between the path fields and
    // the enabling of Compare.
    QVERIFY(t.frame.findChild<QPushButton*>("ID_RUN_COMPARE")->isEnabled());
    bar->setFloating(false);
    QCOMPARE(bar->titleBarWidget(), grip);
    QVERIFY(grip->isVisible());
}

// Hiding the dialog bar takes away its display, not its role: the path fields still hold the paths
// that Compare reads.
void MainFrameTest::hiddenDialogBarKeepsFields() {
    TempTree one, two;
    // The file exists below the first root alone, so the compare must give exactly one row.
    one.File("a.txt", "1");
    FrameUnderTest t;
    DialogAnswerer answers;
    t.Action("ID_VIEW_DIALOGBAR")->trigger();
    QVERIFY(!t.frame.m_wndDlgBar->isVisible());

    // Set Path One and Two still write the hidden fields, and Compare runs on them.
    answers.ChooseFile(one.Root());
    t.Action("ID_SET_PATH_ONE")->trigger();
    // The newer answer stands in front of the older one, so the second folder dialog gets the
    // second root.
    answers.ChooseFile(two.Root());
    t.Action("ID_SET_PATH_TWO")->trigger();
    QCOMPARE(t.frame.PathField(1)->text(), one.Root());
    QVERIFY(t.Action("ID_RUN_COMPARE")->isEnabled());
    t.Action("ID_RUN_COMPARE")->trigger();
    QCOMPARE(answers.Count("CResultsDlg"), 1);
    QCOMPARE(t.Model().RowCount(), 1);
    // Column 2 is the description. Its wording also proves that the roots were not swapped, for
    // otherwise path one would be the one reported.
    QCOMPARE(t.Model().Cell(0, 2), std::string("File path two does not exist"));
}

BRINDLEMARK_FRAME_TEST_MAIN(MainFrameTest)
#include "MainFrameTest.moc"
