#pragma once

#include <QWidget>
#include <array>
#include <utility>

#include "CompareOptions.h"

class QCheckBox;
class QGridLayout;

// What the "Files" and "Directories" pages share: the seven attribute and time tests in the
// groups "Attributes" and "Times", one member and one check box each.
class CTestsPage : public QWidget {
    Q_OBJECT

public:
    // One member per check box, true when ticked.
    bool m_bAccess = false;
    bool m_bArchive = false;
    bool m_bCreation = false;
    bool m_bHidden = false;
    bool m_bModification = false;
    bool m_bReadOnly = false;
    bool m_bSystem = false;

    // Each test's member with the file bit it stands for; a directory test's bit is that bit
    // shifted left by 16.
    using TestBit = std::pair<bool CTestsPage::*, brindlemark::CompareOptions>;
    static const std::array<TestBit, 7> kTestBits;

protected:
    // Builds the two groups, naming each check box `idPrefix` and the test ("IDC_FILE_" gives
    // "IDC_FILE_ARCHIVE" …), under the page title `title`.
    CTestsPage(const QString& title, const char* idPrefix, QWidget* parent);

    // Exchanges the seven members with their check boxes: `save` false fills the boxes, true
    // reads them.
    void ExchangeTests(bool save);

private:
    std::array<QCheckBox*, 7> m_checks{};  // in the order of kTestBits
};
