#include "CMainFrame.h"

#include <fcntl.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDockWidget>
#include <QEventLoop>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QStyleOption>
#include <QTimer>
#include <QToolBar>
#include <cerrno>
#include <cstring>
#include <thread>

#include "CAboutDlg.h"
#include "CBrindlemarkView.h"
#include "CFindDlg.h"
#include "COptionsDlg.h"
#include "CProgressDlg.h"
#include "CResultModel.h"
#include "CResultsDlg.h"
#include "CTextMatcher.h"
#include "CompareError.h"
#include "ModalRunner.h"
#include "PathSelection.h"

namespace {

const QString kCaption = QStringLiteral("Brindlemark");

// The handle of the docked dialog bar: the style's toolbar grip, so it reads as a bar to drag.
class CGripper : public QWidget {
public:
    explicit CGripper(QWidget* parent) : QWidget(parent) { setFixedWidth(10); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QStyleOption option;
        option.initFrom(this);
        option.state |= QStyle::State_Horizontal;
        option.rect = rect().adjusted(1, 3, -1, -3);
        style()->drawPrimitive(QStyle::PE_IndicatorToolBarHandle, &option, &painter, this);
    }
};

QByteArray Bytes(const QString& text) {
    return text.toUtf8();
}

}  // namespace

// While a compare runs, swallows the input meant for the frame and its bars, so that nothing
// can be started; painting, timers and the progress dialog go on.
class CMainFrame::CInputBlocker : public QObject {
public:
    explicit CInputBlocker(CMainFrame& frame) : QObject(&frame), m_frame(frame) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::ContextMenu:
                break;
            default:
                return false;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget) {
            return false;
        }
        const QWidget* top = widget->window();
        return top == &m_frame || top == m_frame.m_wndDlgBar || top == m_frame.m_wndToolBar;
    }

private:
    CMainFrame& m_frame;
};

CMainFrame::CMainFrame()
    : m_wndDlgBar(nullptr),
      m_wndToolBar(nullptr),
      m_pView(new CBrindlemarkView(this)),
      m_pInputBlocker(new CInputBlocker(*this)) {
    setObjectName(QStringLiteral("CMainFrame"));
    setWindowTitle(kCaption);
    resize(704, 500);
    setCentralWidget(m_pView);
    m_pView->setObjectName(QStringLiteral("CBrindlemarkView"));

    CreateActions();
    CreateMenus();
    CreateStatusBar();
    CreateToolBar();
    CreateDialogBar();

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
                                         m_pView->selectionModel(), m_pPathOne, m_pPathTwo}) {
        disconnect(child, nullptr, this, nullptr);
    }
    m_pPathOne->removeEventFilter(this);
    m_pPathTwo->removeEventFilter(this);
    m_pView->removeEventFilter(this);
}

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
        UpdateCommandUI();
        if (action->isEnabled()) {
            (this->*handler)();
        }
        UpdateCommandUI();
    });
    addAction(action);
    m_commands.push_back({action, update});
    return action;
}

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
    m_wndToolBar->hide();
    connect(m_wndToolBar, &QToolBar::visibilityChanged, this, &CMainFrame::UpdateCommandUI);
}

void CMainFrame::CreateDialogBar() {
    m_wndDlgBar = new QDockWidget(QStringLiteral("Dialog Bar"), this);
    m_wndDlgBar->setObjectName(QStringLiteral("ID_VIEW_DIALOGBAR"));
    m_wndDlgBar->setAllowedAreas(Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea);
    m_wndDlgBar->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable |
                             QDockWidget::DockWidgetClosable |
                             QDockWidget::DockWidgetVerticalTitleBar);
    // Docked, the bar shows a grip at its left; floating, the caption "Dialog Bar".
    auto* gripper = new CGripper(m_wndDlgBar);
    m_wndDlgBar->setTitleBarWidget(gripper);
    connect(m_wndDlgBar, &QDockWidget::topLevelChanged, this, [this, gripper](bool floating) {
        m_wndDlgBar->setTitleBarWidget(floating ? nullptr : gripper);
        gripper->setVisible(!floating);
    });

    auto* bar = new QWidget(m_wndDlgBar);
    bar->setObjectName(QStringLiteral("IDD_DIALOGBAR"));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(6);

    const auto button = [this, bar, layout](const QString& text, const char* id, int width) {
        auto* push = new QPushButton(text, bar);
        push->setObjectName(QString::fromLatin1(id));
        push->setFixedWidth(width);
        QAction* action = Action(id);
        push->setToolTip(action->toolTip());
        push->setStatusTip(action->statusTip());
        connect(push, &QPushButton::clicked, action, &QAction::trigger);
        m_dlgBarButtons.emplace_back(push, action);
        layout->addWidget(push);
        return push;
    };
    const auto field = [bar, layout](const char* id, const QString& prompt, const QString& tip) {
        auto* edit = new QLineEdit(bar);
        edit->setObjectName(QString::fromLatin1(id));
        edit->setFixedWidth(230);
        edit->setToolTip(tip);
        edit->setStatusTip(prompt);
        layout->addWidget(edit);
        return edit;
    };

    QPushButton* compare = button(QStringLiteral("Compare"), "ID_RUN_COMPARE", 64);
    compare->setDefault(true);
    QPushButton* options = button(QStringLiteral("Options"), "ID_SET_OPTIONS", 64);
    auto* line = new QFrame(bar);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    m_pPathOne =
        field("IDC_PATH_ONE", QStringLiteral("Current path one"), QStringLiteral("Path One"));
    QPushButton* browseOne = button(QStringLiteral("..."), "ID_SET_PATH_ONE", 24);
    m_pPathTwo =
        field("IDC_PATH_TWO", QStringLiteral("Current path two"), QStringLiteral("Path Two"));
    QPushButton* browseTwo = button(QStringLiteral("..."), "ID_SET_PATH_TWO", 24);
    layout->addStretch(1);
    setTabOrder(compare, options);
    setTabOrder(options, m_pPathOne);
    setTabOrder(m_pPathOne, browseOne);
    setTabOrder(browseOne, m_pPathTwo);
    setTabOrder(m_pPathTwo, browseTwo);

    for (QLineEdit* edit : {m_pPathOne, m_pPathTwo}) {
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textChanged, this, &CMainFrame::UpdateCommandUI);
        // Enter presses the default button, Compare, while it is enabled.
        connect(edit, &QLineEdit::returnPressed, Action("ID_RUN_COMPARE"), &QAction::trigger);
    }

    m_wndDlgBar->setWidget(bar);
    addDockWidget(Qt::TopDockWidgetArea, m_wndDlgBar);
    connect(m_wndDlgBar, &QDockWidget::visibilityChanged, this, &CMainFrame::UpdateCommandUI);
}

void CMainFrame::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("ID_VIEW_STATUS_BAR"));
    m_pPaneIdle = new QLabel(QStringLiteral("Ready"), bar);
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
    return n == 1 ? m_pPathOne : m_pPathTwo;
}

void CMainFrame::UpdateCommandUI() {
    for (const Command& command : m_commands) {
        const bool enabled = !m_bComparing && (!command.update || (this->*command.update)());
        command.action->setEnabled(enabled);
    }
    for (const auto& [button, action] : m_dlgBarButtons) {
        button->setEnabled(action->isEnabled());
    }
    if (m_wndDlgBar) {
        Action("ID_VIEW_DIALOGBAR")->setChecked(!m_wndDlgBar->isHidden());
    }
    if (m_wndToolBar) {
        Action("ID_VIEW_TOOLBAR")->setChecked(!m_wndToolBar->isHidden());
    }
    Action("ID_VIEW_STATUS_BAR")->setChecked(!statusBar()->isHidden());
}

bool CMainFrame::IsFrameKey(const QKeySequence& keys) const {
    for (const Command& command : m_commands) {
        if (command.action->shortcuts().contains(keys)) {
            return true;
        }
    }
    return false;
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_pPathOne || watched == m_pPathTwo) {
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
                if (watched == m_pPathOne) {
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
    return !m_pPathOne->text().isEmpty() && !m_pPathTwo->text().isEmpty();
}

void CMainFrame::OnRunCompare() {
    if (m_bComparing || !OnUpdateRunCompare()) {
        return;
    }
    OnEditClear();
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    bool waiting = true;
    const auto endWait = [&waiting] {
        if (waiting) {
            QGuiApplication::restoreOverrideCursor();
            waiting = false;
        }
    };

    m_engine.SetPathOne(Bytes(m_pPathOne->text()).toStdString());
    m_engine.SetPathTwo(Bytes(m_pPathTwo->text()).toStdString());
    CResultModel& model = m_pView->Model();
    m_engine.m_pList = &model;

    const std::exception_ptr failure = RunEngine();
    model.TakePending();
    m_pView->viewport()->update();
    endWait();

    if (m_bCancelRequested) {
        statusBar()->showMessage(QStringLiteral("Compare cancelled"));
    } else if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const brindlemark::CCompareCancelled&) {
            statusBar()->showMessage(QStringLiteral("Compare cancelled"));
        } catch (const std::exception& error) {
            ShowError(QString::fromUtf8(error.what()));
        }
    } else if (m_bShowResults) {
        CResultsDlg results(this);
        results.m_nDirsDifferent = m_engine.m_nDirsDifferent;
        results.m_nDirsSame = m_engine.m_nDirsSame;
        results.m_nFilesDifferent = m_engine.m_nFilesDifferent;
        results.m_nFilesSame = m_engine.m_nFilesSame;
        RunModal(results);
    }
    m_engine.Reset();
    if (m_bCloseAfterCompare) {
        QTimer::singleShot(0, this, &QWidget::close);
    }
}

std::exception_ptr CMainFrame::RunEngine() {
    m_bComparing = true;
    m_bCancelRequested = false;
    qApp->installEventFilter(m_pInputBlocker);
    UpdateCommandUI();

    std::exception_ptr failure;
    QEventLoop loop;
    m_pLoop = &loop;
    std::thread worker([this, &failure] {
        try {
            if (s_runHook) {
                s_runHook(m_engine);
            }
            m_engine.ScanTrees();
            m_engine.CompareAll();
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(this, &CMainFrame::OnCompareThreadDone, Qt::QueuedConnection);
    });

    // Rows reach the list in large batches; a cancel is repeated, since a scan that starts
    // after it clears the request.
    QTimer drain;
    connect(&drain, &QTimer::timeout, this, [this] {
        m_pView->Model().TakePending();
        if (m_bCancelRequested) {
            m_engine.RequestCancel();
        }
    });
    drain.start(100);

    QTimer progress;
    progress.setSingleShot(true);
    connect(&progress, &QTimer::timeout, this, [this] {
        if (!m_pLoop) {
            return;
        }
        CProgressDlg dialog(m_engine, this);
        m_pProgress = &dialog;
        // An arrow with the busy sign while the dialog offers Cancel, the wait cursor again after.
        QGuiApplication::changeOverrideCursor(Qt::BusyCursor);
        const int result = RunModal(dialog);
        QGuiApplication::changeOverrideCursor(Qt::WaitCursor);
        m_pProgress = nullptr;
        if (result == QDialog::Rejected && m_pLoop) {
            m_bCancelRequested = true;
            m_engine.RequestCancel();
        }
    });
    progress.start(s_nProgressDelayMs);

    loop.exec();
    worker.join();
    drain.stop();
    progress.stop();
    m_pLoop = nullptr;
    qApp->removeEventFilter(m_pInputBlocker);
    m_bComparing = false;
    UpdateCommandUI();
    return failure;
}

void CMainFrame::OnCompareThreadDone() {
    QEventLoop* loop = m_pLoop;
    m_pLoop = nullptr;  // the run is over: a progress dialog still open has nothing to cancel
    if (m_pProgress) {
        m_pProgress->done(QDialog::Accepted);
    }
    if (loop) {
        loop->quit();
    }
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (m_bComparing) {
        m_bCancelRequested = true;
        m_bCloseAfterCompare = true;
        m_engine.RequestCancel();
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

void CMainFrame::BrowseForPath(int n) {
    QLabel* pane = n == 1 ? m_pPaneOne : m_pPaneTwo;
    QLineEdit* field = PathField(n);
    const QString title = BrowserTitle(pane->text());

    // Opening the browser takes the focus from a path field, and that copies the field to its
    // pane; done here once, so it happens the same whatever the dialog does with the focus.
    QWidget* focus = QApplication::focusWidget();
    if (focus == m_pPathOne) {
        OnKillFocusPathOne();
    } else if (focus == m_pPathTwo) {
        OnKillFocusPathTwo();
    }

    QFileDialog dialog(this, title);
    dialog.setObjectName(QStringLiteral("IDD_BROWSE_FOLDER"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    const QString remembered = GetRememberedFolder();
    if (!remembered.isEmpty()) {
        dialog.setDirectory(remembered);
    }
    if (RunModal(dialog) != QDialog::Accepted) {
        return;
    }
    const QStringList chosen = dialog.selectedFiles();
    const QString path = chosen.isEmpty() ? QString() : chosen.first();
    if (!path.isEmpty()) {
        RememberFolder(path);
    }
    field->setText(path);
    pane->setText(path);
}

void CMainFrame::OnKillFocusPathOne() {
    const QString text = m_pPathOne->text();
    if (m_engine.m_pszPathOne.has_value() || !text.isEmpty()) {
        m_pPaneOne->setText(text);
    }
}

void CMainFrame::OnKillFocusPathTwo() {
    const QString text = m_pPathTwo->text();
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
    const QByteArray name = QFile::encodeName(path);

    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        const CResultModel& model = m_pView->Model();
        std::string buffer;
        const auto writeOut = [fd, &buffer, &error] {
            std::size_t done = 0;
            while (done < buffer.size() && error == 0) {
                const ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
                if (n < 0 && errno != EINTR) {
                    error = errno;
                } else if (n > 0) {
                    done += static_cast<std::size_t>(n);
                }
            }
            buffer.clear();
        };
        for (int row = 0; row < model.RowCount() && error == 0; ++row) {
            buffer += model.Line(row);
            if (buffer.size() >= (1u << 20)) {
                writeOut();
            }
        }
        writeOut();
        if (::close(fd) != 0 && error == 0) {
            error = errno;
        }
    }
    if (error != 0) {
        ShowError(QStringLiteral("Cannot save \"%1\": %2")
                      .arg(path, QString::fromLocal8Bit(std::strerror(error))));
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
    FindFrom(m_pView->SelectedRow() + 1);
}

void CMainFrame::FindFrom(int startRow) {
    const QByteArray pattern = Bytes(m_strFind);
    const CTextMatcher matcher(std::string_view(pattern.constData(), size_t(pattern.size())),
                               m_bMatchCase);
    const CResultModel& model = m_pView->Model();
    std::string cell;
    for (int row = startRow; row < model.RowCount(); ++row) {
        for (int column = 0; column < CResultModel::kColumnCount; ++column) {
            model.CellInto(row, column, cell);
            if (matcher.Matches(cell)) {
                m_pView->SelectRow(row);
                return;
            }
        }
    }
    QMessageBox box(QMessageBox::Warning, kCaption, QStringLiteral("Search string not found"),
                    QMessageBox::Ok, this);
    RunModal(box);
}

// ---- Options, About, Exit, View ----

void CMainFrame::OnSetOptions() {
    COptionsDlg dialog(this);
    dialog.Load(m_engine.m_dwOptions, m_bShowResults);
    if (RunModal(dialog) != QDialog::Accepted) {
        return;
    }
    m_engine.m_dwOptions = dialog.Word();
    m_bShowResults = dialog.ShowResults();
}

void CMainFrame::OnAppAbout() {
    CAboutDlg dialog(this);
    RunModal(dialog);
}

void CMainFrame::OnAppExit() {
    close();
}

void CMainFrame::OnViewDialogBar() {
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
    if (chosen && chosen->isEnabled()) {
        const QByteArray id = chosen->objectName().toLatin1();
        if (QAction* command = Action(id.constData())) {
            command->trigger();
        }
    }
}
