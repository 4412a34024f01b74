#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

class QCheckBox;
class QDoubleSpinBox;
class QPlainTextEdit;

// The "Filters" page of the Options sheet: the exclude patterns (one a line, as in .gitignore
// files, matched against each entry's path below its root), the time tolerance and the
// hour-shift switch.
class FiltersPage : public QWidget {
    Q_OBJECT

public:
    // Builds the page's controls, empty and clear, and its members.
    explicit FiltersPage(QWidget* parent = nullptr);

    // Exchanges the members with the controls: `save` false fills the controls from the members,
    // true reads the controls into the members.
    void UpdateData(bool save);

    // Gives the pattern box the keyboard focus, the cursor at the end of the first bad pattern's
    // line (nothing selected), or at the start when every line is good.
    void FocusPatterns();

    // The tolerance in 100 ns units, from m_dTolerance (seconds).
    std::uint64_t ToleranceTicks() const;
    // Sets m_dTolerance (seconds) from `ticks`, 100 ns units.
    void SetToleranceTicks(std::uint64_t ticks);

    // The patterns, one a line (IDC_FILTER_PATTERNS).
    QString m_strPatterns;
    // The time tolerance in seconds (IDC_TIME_TOLERANCE), to the millisecond.
    double m_dTolerance = 0;
    // True when times an hour apart count as equal (IDC_IGNORE_HOUR_SHIFT).
    bool m_bIgnoreHourShift = false;

private:
    QPlainTextEdit* m_edtPatterns;
    QDoubleSpinBox* m_spnTolerance;
    QCheckBox* m_chkHourShift;
};
