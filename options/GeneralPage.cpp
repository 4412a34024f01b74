/*
 * Exchanges two switches and one choice of two radio buttons with plain members. The button
 * group's ids are the values of m_nOutput, so the choice moves as a number, with -1 for no
 * selection.
 */
#include "GeneralPage.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QRadioButton>

#include "PageLayout.h"

GeneralPage::GeneralPage(QWidget* parent) : QWidget(parent) {
    setWindowTitle(tr("General"));
    QGridLayout* output = AddGroup(this, tr("Output"));
    m_radDifferences = new QRadioButton(tr("Show &Differences"), output->parentWidget());
    m_radDifferences->setObjectName(QStringLiteral("IDC_SHOW_DIFFERENCES"));
    output->addWidget(m_radDifferences, 0, 0);
    m_radSimilarities = new QRadioButton(tr("Show &Similarities"), output->parentWidget());
    m_radSimilarities->setObjectName(QStringLiteral("IDC_SHOW_SIMILARITIES"));
    output->addWidget(m_radSimilarities, 1, 0);
    m_output = new QButtonGroup(this);
    // The ids 0 and 1 are a contract with COptionsDlg, which maps 0 to OPT_SHOW_DIFFERENCES;
    // swapping them would invert the output mode.
    m_output->addButton(m_radDifferences, 0);
    m_output->addButton(m_radSimilarities, 1);
    QGridLayout* misc = AddGroup(this, tr("Miscellaneous"));
    m_chkShowResults = AddCheck(misc, "IDC_SHOW_RESULTS", tr("Show &Results Dialog"), 0, 0);
    m_chkTraverse = AddCheck(misc, "IDC_TRAVERSE_SUBDIRS", tr("&Traverse Sub Directories"), 1, 0);
    FinishPage(this);
}

void GeneralPage::UpdateData(bool save) {
    if (save) {
        m_bShowResults = m_chkShowResults->isChecked();
        // checkedId gives -1 when no button is selected, which UpdateData(false) turns back into
        // two clear buttons.
        m_nOutput = m_output->checkedId();
        m_bTraverse = m_chkTraverse->isChecked();
        return;
    }
    m_chkShowResults->setChecked(m_bShowResults);
    // button() returns null for an id that no button has, such as the initial -1.
    if (QAbstractButton* button = m_output->button(m_nOutput)) {
        button->setChecked(true);
    } else {
        // An exclusive group never clears its last button by itself.
        m_output->setExclusive(false);
        m_radDifferences->setChecked(false);
        m_radSimilarities->setChecked(false);
        // Made exclusive again so that picking one button clears the other.
        m_output->setExclusive(true);
    }
    m_chkTraverse->setChecked(m_bTraverse);
}
