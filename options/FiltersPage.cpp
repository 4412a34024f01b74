#include "FiltersPage.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <string>

#include "CPathFilter.h"

#include "PageLayout.h"

namespace {

constexpr double kTicksPerSecond = 10000000.0;  // 100 ns units

// The boxes of the extra tests in the order of kExtraTestNames: the last part of the control id,
// the label of the file box and of the directory box (each with an access key of its own; the
// names are those of the command line's --compare), and the tooltip both share.
struct ExtraBox {
    const char* id;
    const char* fileText;
    const char* dirText;
    const char* tip;
};
constexpr ExtraBox kExtraBoxes[] = {
    {"MODE", "&Mode", "Mo&de", "The permission bits, with set-user-ID, set-group-ID and sticky"},
    {"OWNER", "&Owner", "O&wner", "The numeric owner (user ID)"},
    {"GROUP", "&Group", "G&roup", "The numeric group (group ID)"},
    {"XATTRS", "&Xattrs", "X&attrs", "Every extended attribute, by name and value"},
    {"ACL", "A&CL", "AC&L", "The POSIX access ACL and a directory's default ACL, entry by entry"},
};
static_assert(std::size(kExtraBoxes) == std::size(brindlemark::kExtraTestNames));

}  // namespace

FiltersPage::FiltersPage(QWidget* parent) : QWidget(parent) {
    setWindowTitle(tr("Filters"));
    QGridLayout* patterns = AddGroup(this, tr("Exclude"));
    // The box spans the group, without the check boxes' indent.
    patterns->setContentsMargins(12, patterns->contentsMargins().top(), 12,
                                 patterns->contentsMargins().bottom());
    auto* label = new QLabel(tr("&Patterns, one a line, as in .gitignore files "
                                "(*.o, build/, /dist, !keep.o), matched against each path "
                                "below its root:"),
                             patterns->parentWidget());
    label->setWordWrap(true);
    patterns->addWidget(label, 0, 0, 1, 2);
    m_edtPatterns = new QPlainTextEdit(patterns->parentWidget());
    m_edtPatterns->setObjectName(QStringLiteral("IDC_FILTER_PATTERNS"));
    m_edtPatterns->setTabChangesFocus(true);
    m_edtPatterns->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_edtPatterns->setFixedHeight(m_edtPatterns->fontMetrics().lineSpacing() * 5 + 12);
    label->setBuddy(m_edtPatterns);
    patterns->addWidget(m_edtPatterns, 1, 0, 1, 2);

    QGridLayout* times = AddGroup(this, tr("Times"));
    auto* toleranceLabel = new QLabel(tr("Time &tolerance:"), times->parentWidget());
    times->addWidget(toleranceLabel, 0, 0);
    m_spnTolerance = new QDoubleSpinBox(times->parentWidget());
    m_spnTolerance->setObjectName(QStringLiteral("IDC_TIME_TOLERANCE"));
    m_spnTolerance->setDecimals(3);
    m_spnTolerance->setRange(0, 86400);
    m_spnTolerance->setSingleStep(1);
    m_spnTolerance->setSuffix(tr(" s"));
    toleranceLabel->setBuddy(m_spnTolerance);
    times->addWidget(m_spnTolerance, 0, 1);
    m_chkHourShift =
        new QCheckBox(tr("Ignore &hour shifts (daylight saving time)"), times->parentWidget());
    m_chkHourShift->setObjectName(QStringLiteral("IDC_IGNORE_HOUR_SHIFT"));
    times->addWidget(m_chkHourShift, 1, 0, 1, 2);

    // A row of boxes for files and one for directories, each test in the same column in both.
    QGridLayout* owners = AddGroup(this, tr("Permissions and owners"));
    // Indented as the tolerance, but with room for the five columns within the page's width.
    owners->setContentsMargins(20, owners->contentsMargins().top(), 12,
                               owners->contentsMargins().bottom());
    owners->setColumnStretch(0, 0);
    owners->setColumnStretch(1, 0);
    const std::size_t count = std::size(kExtraBoxes);
    for (int row = 0; row < 2; ++row) {
        owners->addWidget(
            new QLabel(row == 0 ? tr("Files:") : tr("Directories:"), owners->parentWidget()), row,
            0);
        for (std::size_t i = 0; i < count; ++i) {
            const ExtraBox& box = kExtraBoxes[i];
            const QByteArray id = QByteArray(row == 0 ? "IDC_FILE_" : "IDC_DIR_") + box.id;
            QCheckBox* check =
                AddCheck(owners, id.constData(), tr(row == 0 ? box.fileText : box.dirText), row,
                         static_cast<int>(i) + 1);
            check->setToolTip(tr(box.tip));
            m_chkExtra[static_cast<std::size_t>(row) * count + i] = check;
        }
    }
    FinishPage(this);
}

void FiltersPage::UpdateData(bool save) {
    const std::size_t count = std::size(brindlemark::kExtraTestNames);
    // Box i stands for test i % count, of files for the first count boxes, of directories after.
    const auto bit = [count](std::size_t i) {
        return brindlemark::kExtraTestNames[i % count].bit
               << (i < count ? 0 : brindlemark::EXTRA_DIR_SHIFT);
    };
    if (save) {
        m_strPatterns = m_edtPatterns->toPlainText();
        m_dTolerance = m_spnTolerance->value();
        m_bIgnoreHourShift = m_chkHourShift->isChecked();
        m_nExtraTests = 0;
        for (std::size_t i = 0; i < m_chkExtra.size(); ++i) {
            m_nExtraTests |= m_chkExtra[i]->isChecked() ? bit(i) : 0;
        }
        return;
    }
    m_edtPatterns->setPlainText(m_strPatterns);
    m_spnTolerance->setValue(m_dTolerance);
    m_chkHourShift->setChecked(m_bIgnoreHourShift);
    for (std::size_t i = 0; i < m_chkExtra.size(); ++i) {
        m_chkExtra[i]->setChecked((m_nExtraTests & bit(i)) != 0);
    }
}

void FiltersPage::FocusPatterns() {
    m_edtPatterns->setFocus(Qt::OtherFocusReason);
    // AddLines names the first bad line as "line N: ..." (N from 1).
    brindlemark::CPathFilter filter;
    std::string error;
    int line = 0;
    if (!filter.AddLines(m_edtPatterns->toPlainText().toUtf8().toStdString(), error)) {
        std::from_chars(error.data() + std::min<std::size_t>(error.size(), 5),
                        error.data() + error.size(), line);
    }
    QTextCursor cursor = m_edtPatterns->textCursor();
    const QTextBlock block = m_edtPatterns->document()->findBlockByNumber(line - 1);
    if (error.starts_with("line ") && block.isValid()) {
        // At the end of the bad pattern, nothing selected: a key typed corrects that line alone.
        cursor.setPosition(block.position() + block.length() - 1);
    } else {
        cursor.movePosition(QTextCursor::Start);
    }
    m_edtPatterns->setTextCursor(cursor);
    m_edtPatterns->ensureCursorVisible();
}

std::uint64_t FiltersPage::ToleranceTicks() const {
    return m_dTolerance <= 0
               ? 0
               : static_cast<std::uint64_t>(std::llround(m_dTolerance * kTicksPerSecond));
}

void FiltersPage::SetToleranceTicks(std::uint64_t ticks) {
    m_dTolerance = static_cast<double>(ticks) / kTicksPerSecond;
}
