/*
 * Ties together the commands, path fields, result list and compare engine of the main window.
 * Menus, toolbar, dialog bar, shortcuts and popup menu reach the handlers through the actions in
 * m_commands, whose states UpdateCommandUI works out afresh. A compare reads both path fields,
 * opens the roots, sets up the engine and runs to its end inside OnRunCompare. During the run
 * m_pRun points to it, which turns a request to close into a cancel followed by a later close.
 * Find, copy and save work on the list model.
 */
#include "CMainFrame.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <cstring>

#include "CAboutDlg.h"
#include "CBrindlemarkView.h"
#include "CCompareRun.h"
#include "CDialogBar.h"
#include "CFindDlg.h"
#include "COptionsDlg.h"
#include "CResultModel.h"
#include "CResultsDlg.h"
#include "CTextMatcher.h"
#include "CompareRoots.h"
#include "ModalRunner.h"
#include "PathSelection.h"
#include "ResultLine.h"
#include "SaveResults.h"

namespace {

const QString kCaption = QStringLiteral("Brindlemark");

QByteArray Bytes(const QString& text) {
    return text.toUtf8();
}

// The message that refuses a compare whose extra tests `tests` the root `root` cannot answer,
// read through `snapshot` where it names one and through `fs` otherwise; empty when it can.
}  // namespace

CMainFrame::CMainFrame()
    : m_wndDlgBar(nullptr), m_wndToolBar(nullptr), m_pView(new CBrindlemarkView(this)) {
    setObjectName(QStringLiteral("CMainFrame"));
    setWindowTitle(kCaption);
    resize(704, 500);
    setCentralWidget(m_pView);
    m_pView->setObjectName(QStringLiteral("CBrindlemarkView"));

    // The actions come first, because the menus, the toolbar and the dialog bar look them up by
    // id. The dialog bar has to exist before the first UpdateCommandUI, since OnUpdateRunCompare
    // reads the path fields through it.
    CreateActions();
    CreateMenus();
    CreateStatusBar();
    CreateToolBar();
    CreateDialogBar();

    // Installed only now because eventFilter compares the watched object with the path fields,
    // which it reaches through m_wndDlgBar.
    m_pView->installEventFilter(this);
    CResultModel& model = m_pView->Model();
    connect(&model, &QAbstractItemModel::rowsInserted, this, &CMainFrame::UpdateCommandUI);
    connect(&model, &QAbstractItemModel::modelReset, this, &CMainFrame::UpdateCommandUI);
    connect(m_pView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CMainFrame::UpdateCommandUI);
    UpdateCommandUI();
}

CMainFrame::~CMainFrame() {
    // The child widgets outlive this part of the object: they must not call back into it while
    // the base class destroys them.
    for (QObject* child :
         std::initializer_list<QObject*>{m_wndDlgBar, m_wndToolBar, &m_pView->Model(),
                                         m_pView->selectionModel(), PathField(1), PathField(2)}) {
        disconnect(child, nullptr, this, nullptr);
    }
    PathField(1)->removeEventFilter(this);
    PathField(2)->removeEventFilter(this);
    m_pView->removeEventFilter(this);
}

// Makes an action owned by the frame, pairs it with its update handler in m_commands and connects
// it to its handler. The id becomes the object name by which Action finds it again, so it must be
// unique.
QAction* CMainFrame::AddCommand(const char* id, const QString& text,
                                const QList<QKeySequence>& keys, const QString& prompt,
                                const QString& tip, const char* image, Handler handler,
                                UpdateHandler update) {
    auto* action = new QAction(text, this);
    action->setObjectName(QString::fromLatin1(id));
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WindowShortcut);
    action->setStatusTip(prompt);
    action->setToolTip(tip);
    if (image) {
        action->setIcon(QIcon(QString::fromLatin1(image)));
    }
    // A command runs only while its update handler enables it, whatever the source.
    connect(action, &QAction::triggered, this, [this, action, handler] {
        // Qt flips the check mark of a checkable action before it sends triggered. This call puts
        // the mark back to the bar's real state and refreshes the enabled state, which may be
        // stale; the call after the handler then shows what the handler changed.
        UpdateCommandUI();
        if (action->isEnabled()) {
            (this->*handler)();
        }
        UpdateCommandUI();
    });
    // Attaching the action to the frame itself keeps its shortcut working when no menu or visible
    // toolbar holds it, as with ID_CONTEXT_MENU_KEY.
    addAction(action);
    m_commands.push_back({action, update});
    return action;
}

// Registers the commands. One without an update handler is enabled whenever no compare runs. A
// shortcut given here is also taken away from the path fields, because eventFilter checks their
// keys against this table.
void CMainFrame::CreateActions() {
    using K = QKeySequence;
    const auto ctrl = [](Qt::Key key) { return K(Qt::CTRL | key); };
    AddCommand("ID_RUN_COMPARE", "&Compare", {ctrl(Qt::Key_X)}, "Compare the two directory trees",
               "Compare", ":/images/tb_compare.png", &CMainFrame::OnRunCompare,
               &CMainFrame::OnUpdateRunCompare);
    AddCommand("ID_SAVE_RESULTS", "&Save", {ctrl(Qt::Key_S)}, "Save the current results", "Save",
               ":/images/tb_save.png", &CMainFrame::OnSaveResults,
               &CMainFrame::OnUpdateSaveResults);
    AddCommand("ID_SET_OPTIONS", "Set &Options", {ctrl(Qt::Key_O)},
               "View and change the compare options", "Options", ":/images/tb_options.png",
               &CMainFrame::OnSetOptions);
    AddCommand("ID_SET_PATH_ONE", "Set &Path One", {K(Qt::Key_F1)}, "Set path one", "Browse",
               ":/images/tb_path_one.png", &CMainFrame::OnSetPathOne);
    AddCommand("ID_SET_PATH_TWO", "Set P&ath Two", {K(Qt::Key_F2)}, "Set path two", "Browse",
               ":/images/tb_path_two.png", &CMainFrame::OnSetPathTwo);
    AddCommand("ID_APP_EXIT", "E&xit", {}, "Quit the application", "Exit", nullptr,
               &CMainFrame::OnAppExit);
    AddCommand("ID_EDIT_COPY", "&Copy", {ctrl(Qt::Key_C), ctrl(Qt::Key_Insert)},
               "Copy the selection to the Clipboard", "Copy", nullptr, &CMainFrame::OnEditCopy,
               &CMainFrame::OnUpdateEditCopy);
    AddCommand("ID_EDIT_FIND", "&Find", {ctrl(Qt::Key_F)}, "Find the specified text", "Find",
               ":/images/tb_find.png", &CMainFrame::OnEditFind);
    AddCommand("ID_FIND_NEXT", "Find &Next", {K(Qt::Key_F3)}, "Repeat the last find", "Find Next",
               ":/images/tb_find_next.png", &CMainFrame::OnFindNext, &CMainFrame::OnUpdateFindNext);
    AddCommand("ID_EDIT_CLEAR", "Cl&ear", {ctrl(Qt::Key_E)}, "Clear list", "Clear",
               ":/images/tb_clear.png", &CMainFrame::OnEditClear);
    AddCommand("ID_VIEW_DIALOGBAR", "&Dialog Bar", {}, "Show or hide dialog bar",
               "Toggle Dialog Bar", nullptr, &CMainFrame::OnViewDialogBar);
    AddCommand("ID_VIEW_TOOLBAR", "&Toolbar", {}, "Show or hide the toolbar", "Toggle Toolbar",
               nullptr, &CMainFrame::OnViewToolBar);
    AddCommand("ID_VIEW_STATUS_BAR", "&Status Bar", {}, "Show or hide the status bar",
               "Toggle Status Bar", nullptr, &CMainFrame::OnViewStatusBar);
    AddCommand("ID_APP_ABOUT", "&About Brindlemark...", {},
               "Display program information and copyright", "About", nullptr,
               &CMainFrame::OnAppAbout);
    // Shift+F10 asks for the list's popup menu, as the menu key does.
    AddCommand("ID_CONTEXT_MENU_KEY", "Context Menu", {K(Qt::SHIFT | Qt::Key_F10)}, QString(),
               QString(), nullptr, &CMainFrame::OnContextMenuKey);
    for (const char* id : {"ID_VIEW_DIALOGBAR", "ID_VIEW_TOOLBAR", "ID_VIEW_STATUS_BAR"}) {
        Action(id)->setCheckable(true);
    }
}

// Searches m_commands by object name and returns null for an id that is not there. CreateActions
// and UpdateCommandUI use the result unchecked, so their ids must match one passed to AddCommand
// letter for letter.
QAction* CMainFrame::Action(const char* id) const {
    const QString name = QString::fromLatin1(id);
    for (const Command& command : m_commands) {
        if (command.action->objectName() == name) {
            return command.action;
        }
    }
    return nullptr;
}

void CMainFrame::CreateMenus() {
    QMenuBar* bar = menuBar();
    QMenu* tree = bar->addMenu(QStringLiteral("&Tree"));
    tree->addAction(Action("ID_RUN_COMPARE"));
    tree->addAction(Action("ID_SAVE_RESULTS"));
    tree->addSeparator();
    tree->addAction(Action("ID_SET_OPTIONS"));
    tree->addAction(Action("ID_SET_PATH_ONE"));
    tree->addAction(Action("ID_SET_PATH_TWO"));
    tree->addSeparator();
    tree->addAction(Action("ID_APP_EXIT"));
    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    edit->addAction(Action("ID_EDIT_COPY"));
    edit->addSeparator();
    edit->addAction(Action("ID_EDIT_FIND"));
    edit->addAction(Action("ID_FIND_NEXT"));
    edit->addSeparator();
    edit->addAction(Action("ID_EDIT_CLEAR"));
    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    view->addAction(Action("ID_VIEW_DIALOGBAR"));
    view->addAction(Action("ID_VIEW_TOOLBAR"));
    view->addAction(Action("ID_VIEW_STATUS_BAR"));
    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->addAction(Action("ID_APP_ABOUT"));
    for (QMenu* menu : {tree, edit, view, help}) {
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
    }
}

void CMainFrame::CreateToolBar() {
    m_wndToolBar = new QToolBar(QStringLiteral("Toolbar"), this);
    m_wndToolBar->setObjectName(QStringLiteral("IDR_TOOLBAR"));
    m_wndToolBar->setAllowedAreas(Qt::AllToolBarAreas);
    m_wndToolBar->setFloatable(true);
    m_wndToolBar->setMovable(true);
    m_wndToolBar->setIconSize(QSize(16, 15));
    const char* const buttons[] = {"ID_RUN_COMPARE", "ID_SAVE_RESULTS", "ID_EDIT_CLEAR",   nullptr,
                                   "ID_SET_OPTIONS", "ID_SET_PATH_ONE", "ID_SET_PATH_TWO", nullptr,
                                   "ID_EDIT_FIND",   "ID_FIND_NEXT"};
    for (const char* id : buttons) {
        if (id) {
            m_wndToolBar->addAction(Action(id));
        } else {
            m_wndToolBar->addSeparator();
        }
    }
    addToolBar(Qt::TopToolBarArea, m_wndToolBar);
    // Hidden explicitly, so that showing the frame does not show it. The visibility signal is
    // connected after this, so hiding the bar here cannot call UpdateCommandUI before the path
    // fields exist.
    m_wndToolBar->hide();
    connect(m_wndToolBar, &QToolBar::visibilityChanged, this, &CMainFrame::UpdateCommandUI);
}

void CMainFrame::CreateDialogBar() {
    m_wndDlgBar = new CDialogBar({Action("ID_RUN_COMPARE"), Action("ID_SET_OPTIONS"),
                                  Action("ID_SET_PATH_ONE"), Action("ID_SET_PATH_TWO")},
                                 this);
    for (QLineEdit* edit : {PathField(1), PathField(2)}) {
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textChanged, this, &CMainFrame::UpdateCommandUI);
    }
    addDockWidget(Qt::TopDockWidgetArea, m_wndDlgBar);
    connect(m_wndDlgBar, &QDockWidget::visibilityChanged, this, &CMainFrame::UpdateCommandUI);
}

void CMainFrame::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("ID_VIEW_STATUS_BAR"));
    m_pPaneIdle = new QLabel(QStringLiteral("Ready"), bar);
    // A temporary message covers this pane, while the two permanent path panes stay visible beside
    // it.
    bar->addWidget(m_pPaneIdle, 1);
    const auto pane = [bar](const QString& text) {
        auto* label = new QLabel(text, bar);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setMinimumWidth(150);
        bar->addPermanentWidget(label);
        return label;
    };
    m_pPaneOne = pane(QStringLiteral("(path one not set)"));
    m_pPaneTwo = pane(QStringLiteral("(path two not set)"));
}

// Pane 0 is the message area: the temporary message if there is one, else the idle text. Panes 1
// and 2 give the path texts, and other numbers an empty string.
QString CMainFrame::PaneText(int pane) const {
    switch (pane) {
        case 0: {
            const QString message = statusBar()->currentMessage();
            return message.isEmpty() ? m_pPaneIdle->text() : message;
        }
        case 1:
            return m_pPaneOne->text();
        case 2:
            return m_pPaneTwo->text();
        default:
            return {};
    }
}

QLineEdit* CMainFrame::PathField(int n) const {
    return m_wndDlgBar->PathField(n);
}

// Recomputes the enabled states and check marks of the commands. IsComparing switches off the
// whole table, Exit and the View commands included; otherwise a command without an update handler
// is on, and one with a handler takes its answer.
void CMainFrame::UpdateCommandUI() {
    for (const Command& command : m_commands) {
        const bool enabled = !IsComparing() && (!command.update || (this->*command.update)());
        command.action->setEnabled(enabled);
    }
    if (m_wndDlgBar) {
        // isHidden tells whether the bar itself was hidden, so the mark stays right while the
        // whole frame is not shown. setChecked sends no triggered signal, so the handler is not
        // run from here.
        Action("ID_VIEW_DIALOGBAR")->setChecked(!m_wndDlgBar->isHidden());
    }
    if (m_wndToolBar) {
        Action("ID_VIEW_TOOLBAR")->setChecked(!m_wndToolBar->isHidden());
    }
    Action("ID_VIEW_STATUS_BAR")->setChecked(!statusBar()->isHidden());
}

// Looks at the shortcuts of enabled and disabled commands alike, so Ctrl+C counts as a frame key
// even with no row selected to copy.
bool CMainFrame::IsFrameKey(const QKeySequence& keys) const {
    for (const Command& command : m_commands) {
        if (command.action->shortcuts().contains(keys)) {
            return true;
        }
    }
    return false;
}

// Watches the path fields for keys that belong to a command and for loss of focus, which copies
// the field to its status pane. Ctrl+X typed in a field therefore asks for a compare instead of
// cutting text. Other events go on to the base class.
bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == PathField(1) || watched == PathField(2)) {
        if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (IsFrameKey(QKeySequence(key->keyCombination()))) {
                // The frame's keys come before the field's own: refusing the override lets the
                // action's shortcut fire, and a key whose command is disabled does nothing.
                key->ignore();
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // Opening a menu leaves the focus where it is.
            if (reason != Qt::PopupFocusReason && reason != Qt::MenuBarFocusReason) {
                if (watched == PathField(1)) {
                    OnKillFocusPathOne();
                } else {
                    OnKillFocusPathTwo();
                }
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- Compare ----

bool CMainFrame::OnUpdateRunCompare() const {
    return !PathField(1)->text().isEmpty() && !PathField(2)->text().isEmpty();
}

// Runs a whole compare and returns when it has ended. A problem with the roots ends it before the
// list or the engine's filter is touched. The local `roots` and `run` live for the length of this
// call only.
void CMainFrame::OnRunCompare() {
    if (IsComparing() || !OnUpdateRunCompare()) {
        return;
    }
    // A root that is neither a directory nor a snapshot file is no finding: say so, and leave
    // the list as it is. A snapshot file is read in place of that side's tree.
    const std::string pathOne = Bytes(PathField(1)->text()).toStdString();
    const std::string pathTwo = Bytes(PathField(2)->text()).toStdString();
    brindlemark::CCompareRoots roots;
    if (const std::vector<brindlemark::CRootProblem> problems = roots.Open(
            m_engine.FileSystem(1), pathOne, pathTwo, m_engine.m_dwOptions, m_engine.m_extraTests);
        !problems.empty()) {
        // The file system's own text: strerror on Linux, the system's message on Windows.
        const brindlemark::CRootProblem& problem = problems.front();
        // Only the first problem is shown. A root of the wrong kind gets "Cannot compare" in
        // front; a message without a path stands alone and gets a capital, so "access denied"
        // becomes "Access denied"; other text is shown as it is.
        QString text = QString::fromStdString(problem.Text());
        if (problem.notARoot) {
            text = QStringLiteral("Cannot compare %1").arg(text);
        } else if (problem.path.empty() && !text.isEmpty()) {
            text[0] = text[0].toUpper();  // a sentence of its own
        }
        ShowError(text);
        return;
    }
    OnEditClear();
    roots.Apply(m_engine);
    // The sheet took only patterns that compile.
    std::string filterError;
    // The patterns are built anew from m_strFilters for each compare, so accepting the options
    // sheet has only to store the text.
    m_engine.m_filter.Clear();
    m_engine.m_filter.AddLines(Bytes(m_strFilters).toStdString(), filterError);
    CResultModel& model = m_pView->Model();
    m_engine.m_pList = &model;

    // Both bars are named beside the frame because a floating bar is a top-level window of its
    // own.
    CCompareRun run(m_engine, model, this, {this, m_wndDlgBar, m_wndToolBar});
    // The progress line takes the message pane while the run works, shortened in the middle when
    // it is too long for it (a character's width to spare before the path panes); the message
    // shown before comes back after it.
    const QString before = statusBar()->currentMessage();
    connect(&run, &CCompareRun::Progress, this, [this, &before](const QString& text) {
        if (text.isEmpty()) {
            statusBar()->showMessage(before);
            return;
        }
        const QFontMetrics metrics = m_pPaneIdle->fontMetrics();
        // With an idle pane 400 pixels wide and an average character of 7, the text is cut to fit
        // 393 pixels.
        statusBar()->showMessage(metrics.elidedText(
            text, Qt::ElideMiddle, m_pPaneIdle->width() - metrics.averageCharWidth()));
    });
    // Set before UpdateCommandUI and Exec, and cleared straight after the run, so that closeEvent
    // finds a run only while there is one to cancel.
    m_pRun = &run;
    UpdateCommandUI();
    const CCompareRun::Result result = run.Exec();
    m_pRun = nullptr;
    UpdateCommandUI();
    m_pView->viewport()->update();

    switch (result.outcome) {
        case CCompareRun::Outcome::Cancelled:
            statusBar()->showMessage(QStringLiteral("Compare cancelled"));
            break;
        case CCompareRun::Outcome::Failed:
            ShowError(result.error);
            break;
        case CCompareRun::Outcome::Completed:
            if (m_bShowResults) {
                CResultsDlg results(this);
                results.m_nDirsDifferent = m_engine.m_nDirsDifferent;
                results.m_nDirsSame = m_engine.m_nDirsSame;
                results.m_nFilesDifferent = m_engine.m_nFilesDifferent;
                results.m_nFilesSame = m_engine.m_nFilesSame;
                RunModal(results);
            }
            break;
    }
    // The results dialog takes its four counts from the engine, so the reset has to follow it. The
    // engine is a member and outlives `roots`, so its file systems are set to null before `roots`
    // goes out of scope.
    m_engine.Reset();
    m_engine.SetFileSystems(nullptr, nullptr);
    // A close request that came during the run is carried out now. The zero timer delays it until
    // control is back in the event loop, with this method finished and m_pRun null, so closeEvent
    // passes it to the base class.
    if (m_bCloseAfterCompare) {
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

// While a run is active the window must stay, because OnRunCompare is still on the stack and uses
// its members. The request is noted, the run is told to cancel and the event is refused;
// OnRunCompare closes the window when it ends.
void CMainFrame::closeEvent(QCloseEvent* event) {
    if (m_pRun) {
        m_bCloseAfterCompare = true;
        m_pRun->Cancel();
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void CMainFrame::ShowError(const QString& text) {
    QMessageBox box(QMessageBox::Critical, kCaption, text, QMessageBox::Ok, this);
    RunModal(box);
}

// ---- Path selection ----

void CMainFrame::OnSetPathOne() {
    BrowseForPath(1);
}

void CMainFrame::OnSetPathTwo() {
    BrowseForPath(2);
}

// Asks for a folder and, if one is chosen, puts it in field n and in its pane. Without a choice
// the fields stay as they were, though one that had the focus has by then been copied to its pane.
void CMainFrame::BrowseForPath(int n) {
    QLabel* pane = n == 1 ? m_pPaneOne : m_pPaneTwo;
    // Read before the field is copied below: with /a in the pane and /b typed into the focused
    // field, the browser is given /a.
    const QString paneText = pane->text();

    // Opening the browser takes the focus from a path field, and that copies the field to its
    // pane; done here once, so it happens the same whatever the dialog does with the focus.
    QWidget* focus = QApplication::focusWidget();
    if (focus == PathField(1)) {
        OnKillFocusPathOne();
    } else if (focus == PathField(2)) {
        OnKillFocusPathTwo();
    }

    const std::optional<QString> path = BrowseForFolder(this, paneText);
    if (!path) {
        return;
    }
    PathField(n)->setText(*path);
    pane->setText(*path);
}

// Copies field one to its pane. An empty field counts only if the engine holds a path one;
// otherwise the pane keeps its text, such as "(path one not set)".
void CMainFrame::OnKillFocusPathOne() {
    const QString text = PathField(1)->text();
    if (m_engine.m_pszPathOne.has_value() || !text.isEmpty()) {
        m_pPaneOne->setText(text);
    }
}

void CMainFrame::OnKillFocusPathTwo() {
    const QString text = PathField(2)->text();
    if (m_engine.m_pszPathTwo.has_value() || !text.isEmpty()) {
        m_pPaneTwo->setText(text);
    }
}

// ---- List commands ----

void CMainFrame::OnEditClear() {
    m_pView->Model().Clear();
}

bool CMainFrame::OnUpdateEditCopy() const {
    return m_pView->SelectedRow() >= 0;
}

void CMainFrame::OnEditCopy() {
    const int row = m_pView->SelectedRow();
    if (row < 0) {
        return;
    }
    const std::string line = m_pView->Model().Line(row);
    auto* data = new QMimeData;
    // The line's bytes go to the clipboard as they are, without a detour through QString, which
    // would replace bytes that are not valid UTF-8.
    data->setData(QStringLiteral("text/plain"), QByteArray(line.data(), qsizetype(line.size())));
    QGuiApplication::clipboard()->setMimeData(data);
}

bool CMainFrame::OnUpdateSaveResults() const {
    return m_pView->Model().RowCount() > 0;
}

void CMainFrame::OnSaveResults() {
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("IDD_SAVE_RESULTS"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({QStringLiteral("Text Files (*.txt)"), QStringLiteral("All Files (*)")});
    if (RunModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    const QString path = dialog.selectedFiles().first();
    // SaveResults reports a failure as text, and an empty string is taken as success.
    if (const QString error = SaveResults(m_pView->Model(), path); !error.isEmpty()) {
        ShowError(
            QStringLiteral("Cannot save \"%1\": %2").arg(QDir::toNativeSeparators(path), error));
    }
}

// ---- Find ----

bool CMainFrame::OnUpdateFindNext() const {
    return !m_strFind.isEmpty();
}

void CMainFrame::OnEditFind() {
    CFindDlg dialog(this);
    dialog.m_bMatchCase = m_bMatchCase;
    dialog.m_strFind = m_strFind;
    if (RunModal(dialog) != QDialog::Accepted) {
        return;
    }
    // An empty search string is stored too, and it turns Find Next off until a later find supplies
    // one.
    m_bMatchCase = dialog.m_bMatchCase;
    m_strFind = dialog.m_strFind;
    UpdateCommandUI();
    if (m_strFind.isEmpty()) {
        return;
    }
    FindFrom(0);
}

void CMainFrame::OnFindNext() {
    if (m_strFind.isEmpty()) {
        return;
    }
    // Starts below the selected row, so the current match is not found again: with row 4 selected
    // the search begins at row 5.
    FindFrom(m_pView->SelectedRow() + 1);
}

void CMainFrame::FindFrom(int startRow) {
    const QByteArray pattern = Bytes(m_strFind);
    // The view points into `pattern`, a named local declared first so that its bytes outlive the
    // matcher.
    const CTextMatcher matcher(std::string_view(pattern.constData(), size_t(pattern.size())),
                               m_bMatchCase);
    if (const int row = m_pView->Model().FindRow(matcher, startRow); row >= 0) {
        m_pView->SelectRow(row);
        return;
    }
    QMessageBox box(QMessageBox::Warning, kCaption, QStringLiteral("Search string not found"),
                    QMessageBox::Ok, this);
    RunModal(box);
}

// ---- Options, About, Exit, View ----

void CMainFrame::OnSetOptions() {
    // The dialog is filled from the current settings and read back only if accepted, so a cancel
    // changes none of them. The list is left alone; the new settings count from the next compare.
    COptionsDlg dialog(this);
    dialog.Load(m_engine.m_dwOptions, m_bShowResults);
    dialog.LoadFilters(m_strFilters, m_engine.m_timeTolerance);
    dialog.LoadExtraTests(m_engine.m_extraTests);
    if (RunModal(dialog) != QDialog::Accepted) {
        return;
    }
    m_engine.m_dwOptions = dialog.Word();
    m_bShowResults = dialog.ShowResults();
    m_strFilters = dialog.Patterns();
    m_engine.m_timeTolerance = dialog.Tolerance();
    m_engine.m_extraTests = dialog.ExtraTestWord();
}

void CMainFrame::OnAppAbout() {
    CAboutDlg dialog(this);
    RunModal(dialog);
}

void CMainFrame::OnAppExit() {
    close();
}

void CMainFrame::OnViewDialogBar() {
    // Passing isHidden as the new visible state flips the bar. The check mark is set afterwards by
    // UpdateCommandUI in the triggered connection.
    m_wndDlgBar->setVisible(m_wndDlgBar->isHidden());
}

void CMainFrame::OnViewToolBar() {
    m_wndToolBar->setVisible(m_wndToolBar->isHidden());
}

void CMainFrame::OnViewStatusBar() {
    statusBar()->setVisible(statusBar()->isHidden());
}

// ---- Context menu ----

void CMainFrame::contextMenuEvent(QContextMenuEvent* event) {
    // Replaces the main window's own bar menu: outside the list there is no popup.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        OnContextMenu(QApplication::focusWidget(), QPoint(-1, -1));
    } else {
        OnContextMenu(childAt(event->pos()), event->globalPos());
    }
    event->accept();
}

void CMainFrame::OnContextMenuKey() {
    OnContextMenu(QApplication::focusWidget(), {-1, -1});
}

// Opens the popup menu for the list. The point (-1, -1) marks a keyboard request and opens it 5
// pixels in from the list's top left corner, so a list at (100, 200) gives (105, 205). Otherwise
// it opens at the given point, and a point outside the list opens nothing.
void CMainFrame::OnContextMenu(QWidget* /*pWnd*/, QPoint point) {
    const QRect rect(m_pView->mapToGlobal(QPoint(0, 0)), m_pView->size());
    QPoint at;
    if (point == QPoint(-1, -1)) {
        at = rect.topLeft() + QPoint(5, 5);
    } else if (rect.contains(point)) {
        at = point;
    } else {
        return;
    }

    QMenu menu(this);
    menu.setObjectName(QStringLiteral("IDR_CONTEXT_MENU"));
    menu.setTitle(QStringLiteral("_POPUP_"));
    UpdateCommandUI();
    // The entries are separate actions that copy the command's state at this moment, which is why
    // UpdateCommandUI runs first. They are not connected to a handler.
    const auto item = [this, &menu](const QString& text, const char* id) {
        QAction* command = Action(id);
        QAction* entry = menu.addAction(text);
        entry->setObjectName(QString::fromLatin1(id));
        entry->setEnabled(command->isEnabled());
        entry->setStatusTip(command->statusTip());
    };
    item(QStringLiteral("&Copy"), "ID_EDIT_COPY");
    item(QStringLiteral("&Save"), "ID_SAVE_RESULTS");
    menu.addSeparator();
    item(QStringLiteral("&Find"), "ID_EDIT_FIND");
    item(QStringLiteral("Find &Next"), "ID_FIND_NEXT");
    menu.addSeparator();
    item(QStringLiteral("Cl&ear"), "ID_EDIT_CLEAR");

    QAction* chosen = RunPopup(menu, at);
    // The chosen entry leads back to the real command through its id, and triggering that checks
    // its state once more before the handler runs.
    if (chosen && chosen->isEnabled()) {
        const QByteArray id = chosen->objectName().toLatin1();
        if (QAction* command = Action(id.constData())) {
            command->trigger();
        }
    }
}
