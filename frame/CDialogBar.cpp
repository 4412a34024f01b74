/*
 * Builds a dock bar in its constructor and leaves the rest to Qt's signals. Two local lambdas make
 * the buttons and path fields and append them to one horizontal layout, so the order of the calls
 * is the order on screen. The buttons hold no logic of their own: a click triggers the command's
 * action, and the action's enabledChanged signal sets the button's state.
 */
#include "CDialogBar.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>

namespace {

// The handle of the docked dialog bar: the style's toolbar grip, so it reads as a bar to drag.
class CGripper : public QWidget {
public:
    explicit CGripper(QWidget* parent) : QWidget(parent) { setFixedWidth(10); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QStyleOption option;
        option.initFrom(this);
        // The state describes the toolbar, not the grip: a horizontal toolbar gets a handle that
        // stands upright at its end.
        option.state |= QStyle::State_Horizontal;
        // A widget of 10 by 30 pixels gives a handle of 8 by 24 at (1, 3).
        option.rect = rect().adjusted(1, 3, -1, -3);
        style()->drawPrimitive(QStyle::PE_IndicatorToolBarHandle, &option, &painter, this);
    }
};

}  // namespace

CDialogBar::CDialogBar(const Commands& commands, QWidget* parent)
    : QDockWidget(QStringLiteral("Dialog Bar"), parent) {
    setObjectName(QStringLiteral("ID_VIEW_DIALOGBAR"));
    setAllowedAreas(Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea);
    setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable |
                QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetVerticalTitleBar);
    // Docked, the bar shows a grip at its left; floating, the caption "Dialog Bar".
    auto* gripper = new CGripper(this);
    setTitleBarWidget(gripper);
    // A floating dock gets its window caption only while no title bar widget is set, hence the
    // null. Taking the grip out does not delete it, so the same one is hidden and put back on
    // docking.
    connect(this, &QDockWidget::topLevelChanged, this, [this, gripper](bool floating) {
        setTitleBarWidget(floating ? nullptr : gripper);
        gripper->setVisible(!floating);
    });

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("IDD_DIALOGBAR"));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(6);

    const auto button = [bar, layout](const QString& text, QAction* action, int width) {
        auto* push = new QPushButton(text, bar);
        push->setObjectName(action->objectName());
        push->setFixedWidth(width);
        push->setToolTip(action->toolTip());
        push->setStatusTip(action->statusTip());
        // enabledChanged reports later changes only, so the present state is copied once here.
        push->setEnabled(action->isEnabled());
        connect(push, &QPushButton::clicked, action, &QAction::trigger);
        connect(action, &QAction::enabledChanged, push, &QWidget::setEnabled);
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

    QPushButton* compare = button(QStringLiteral("Compare"), commands.compare, 64);
    compare->setDefault(true);
    QPushButton* options = button(QStringLiteral("Options"), commands.options, 64);
    auto* line = new QFrame(bar);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    m_pPathOne =
        field("IDC_PATH_ONE", QStringLiteral("Current path one"), QStringLiteral("Path One"));
    QPushButton* browseOne = button(QStringLiteral("..."), commands.browseOne, 24);
    m_pPathTwo =
        field("IDC_PATH_TWO", QStringLiteral("Current path two"), QStringLiteral("Path Two"));
    QPushButton* browseTwo = button(QStringLiteral("..."), commands.browseTwo, 24);
    layout->addStretch(1);
    // Each pair starts with the widget that ended the pair before; in another order the chain
    // would break.
    setTabOrder(compare, options);
    setTabOrder(options, m_pPathOne);
    setTabOrder(m_pPathOne, browseOne);
    setTabOrder(browseOne, m_pPathTwo);
    setTabOrder(m_pPathTwo, browseTwo);

    for (QLineEdit* edit : {m_pPathOne, m_pPathTwo}) {
        // Enter presses the default button, Compare, while it is enabled.
        connect(edit, &QLineEdit::returnPressed, commands.compare, &QAction::trigger);
    }

    // Comes last, since Qt wants the layout in place before the widget is set.
    setWidget(bar);
}
