#include "DirPage.h"

#include <QCheckBox>
#include <QGridLayout>

#include "PageLayout.h"

using namespace brindlemark::options;

DirPage::DirPage(QWidget* parent) : QWidget(parent) {
    setWindowTitle(tr("Directories"));
    QGridLayout* attributes = AddGroup(this, tr("Attributes"));
    m_chkArchive = AddCheck(attributes, "IDC_DIR_ARCHIVE", tr("&Archive"), 0, 0);
    m_chkReadOnly = AddCheck(attributes, "IDC_DIR_READONLY", tr("&Read Only"), 0, 1);
    m_chkHidden = AddCheck(attributes, "IDC_DIR_HIDDEN", tr("&Hidden"), 1, 0);
    m_chkSystem = AddCheck(attributes, "IDC_DIR_SYSTEM", tr("&System"), 1, 1);
    QGridLayout* times = AddGroup(this, tr("Times"));
    m_chkAccess = AddCheck(times, "IDC_DIR_ACCESS", tr("Acc&ess"), 0, 0);
    m_chkModification = AddCheck(times, "IDC_DIR_MODIFICATION", tr("&Modification"), 0, 1);
    m_chkCreation = AddCheck(times, "IDC_DIR_CREATION", tr("&Creation"), 1, 0);
    QGridLayout* misc = AddGroup(this, tr("Miscellaneous"));
    m_chkCrossCheck =
        AddCheck(misc, "IDC_CROSS_CHECK",
                 tr("Cross Chec&k (compare both directories against each other)"), 0, 0);
    misc->setColumnStretch(1, 0);
    FinishPage(this);
}

void DirPage::UpdateData(bool save) {
    struct Pair {
        QCheckBox* check;
        bool* member;
    };
    const Pair pairs[] = {
        {m_chkCrossCheck, &m_bCrossCheck}, {m_chkAccess, &m_bAccess},
        {m_chkArchive, &m_bArchive},       {m_chkCreation, &m_bCreation},
        {m_chkHidden, &m_bHidden},         {m_chkModification, &m_bModification},
        {m_chkReadOnly, &m_bReadOnly},     {m_chkSystem, &m_bSystem},
    };
    for (const Pair& pair : pairs) {
        if (save) {
            *pair.member = pair.check->isChecked();
        } else {
            pair.check->setChecked(*pair.member);
        }
    }
}
