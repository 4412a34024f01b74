#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>

#include "ExtraTests.h"

class QCheckBox;
class QDoubleSpinBox;
class QPlainTextEdit;

// The "Filters" page of the Options sheet: the exclude patterns (one a line, as in .gitignore
// files, matched against each entry's path below its root), the time tolerance, the hour-shift
// switch, and the tests of permission bits, owners, groups, extended attributes and ACLs, for
// files and for directories (off until ticked).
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
    // The ticked tests of the "Permissions and owners" group as the comparer's word of extra
    // tests (ExtraTests.h): IDC_FILE_MODE … IDC_FILE_ACL the file bits, IDC_DIR_MODE …
    // IDC_DIR_ACL the same bits shifted by EXTRA_DIR_SHIFT. Bits no box stands for are dropped.
    brindlemark::ExtraTests m_nExtraTests = 0;

private:
    QPlainTextEdit* m_edtPatterns;
    QDoubleSpinBox* m_spnTolerance;
    QCheckBox* m_chkHourShift;
    // The boxes of the files' tests, then the directories', each in the order of kExtraTestNames.
    std::array<QCheckBox*, 2 * std::size(brindlemark::kExtraTestNames)> m_chkExtra{};
};
