#pragma once

#include <QMainWindow>
#include <QPoint>
#include <QString>
#include <vector>

#include "CCompareEngine.h"
#include "CDialogBar.h"

class CBrindlemarkView;
class CCompareRun;
class QAction;
class QLabel;
class QLineEdit;
class QToolBar;

// The main window: menu, toolbar, dialog bar (CDialogBar) with the two path fields, status bar
// with three panes, and the result list as its central widget. It owns the comparer, builds the
// window, routes keys and commands, and serves each command through the object that does the
// work (CCompareRun, SaveResults, CResultModel::FindRow, the dialogs). Each command is one QAction
// whose objectName is the command's id (ID_RUN_COMPARE, ...); UpdateCommandUI enables all of
// them, and with them the dialog bar's buttons, from the same conditions.
class CMainFrame : public QMainWindow {
    Q_OBJECT

public:
    CMainFrame();
    ~CMainFrame() override;

    // The action of command `id`, or nullptr.
    QAction* Action(const char* id) const;
    // The result list.
    CBrindlemarkView& View() const { return *m_pView; }
    // The text of status-bar pane 0 (the message, or "Ready"), 1 or 2.
    QString PaneText(int pane) const;
    // Path field 1 or 2 of the dialog bar.
    QLineEdit* PathField(int n) const;
    // True while a compare runs.
    bool IsComparing() const { return m_pRun != nullptr; }

    // Enables every action and dialog-bar button, and sets the View check marks, from the
    // current state. Runs whenever that state can change.
    void UpdateCommandUI();

    brindlemark::CCompareEngine m_engine;
    CDialogBar* m_wndDlgBar;
    QToolBar* m_wndToolBar;
    bool m_bShowResults = true;
    // The exclude patterns of the Options sheet's "Filters" page, one a line; the comparer gets
    // them at each Compare (its time tolerance is kept in m_engine itself).
    QString m_strFilters;
    bool m_bMatchCase = false;
    QString m_strFind;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    using Handler = void (CMainFrame::*)();
    using UpdateHandler = bool (CMainFrame::*)() const;
    struct Command {
        QAction* action;
        UpdateHandler update;  // nullptr: always enabled
    };

    void CreateActions();
    QAction* AddCommand(const char* id, const QString& text, const QList<QKeySequence>& keys,
                        const QString& prompt, const QString& tip, const char* image,
                        Handler handler, UpdateHandler update = nullptr);
    void CreateMenus();
    void CreateToolBar();
    void CreateDialogBar();
    void CreateStatusBar();
    bool IsFrameKey(const QKeySequence& keys) const;

    // Commands and their update handlers.
    void OnRunCompare();
    bool OnUpdateRunCompare() const;
    void OnSaveResults();
    bool OnUpdateSaveResults() const;
    void OnSetOptions();
    void OnSetPathOne();
    void OnSetPathTwo();
    void OnKillFocusPathOne();
    void OnKillFocusPathTwo();
    void OnEditCopy();
    bool OnUpdateEditCopy() const;
    void OnEditFind();
    void OnFindNext();
    bool OnUpdateFindNext() const;
    void OnEditClear();
    void OnAppAbout();
    void OnAppExit();
    void OnViewDialogBar();
    void OnViewToolBar();
    void OnViewStatusBar();
    void OnContextMenuKey();
    // Shows the list's popup menu at `point` (screen), or at the list's corner when `point` is
    // (-1, -1); a point outside the list shows nothing. `pWnd` is the widget asked.
    void OnContextMenu(QWidget* pWnd, QPoint point);

    void BrowseForPath(int n);
    // Selects the first row from `startRow` that holds m_strFind; shows the not-found message
    // when none does.
    void FindFrom(int startRow);
    void ShowError(const QString& text);

    CBrindlemarkView* m_pView;
    std::vector<Command> m_commands;
    QLabel* m_pPaneIdle = nullptr;
    QLabel* m_pPaneOne = nullptr;
    QLabel* m_pPaneTwo = nullptr;

    CCompareRun* m_pRun = nullptr;  // the compare under way
    bool m_bCloseAfterCompare = false;
};
