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
#include <string>

#include "CPathFilter.h"

#include "PageLayout.h"

namespace {

constexpr double kTicksPerSecond = 10000000.0;  // 100 ns units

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
    FinishPage(this);
}

void FiltersPage::UpdateData(bool save) {
    if (save) {
        m_strPatterns = m_edtPatterns->toPlainText();
        m_dTolerance = m_spnTolerance->value();
        m_bIgnoreHourShift = m_chkHourShift->isChecked();
        return;
    }
    m_edtPatterns->setPlainText(m_strPatterns);
    m_spnTolerance->setValue(m_dTolerance);
    m_chkHourShift->setChecked(m_bIgnoreHourShift);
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
