#pragma once

#include <QDialog>
#include <cstdint>

class QLineEdit;

// The summary after a compare: a two-by-two table of counts, rows "Directories" and "Files",
// columns "Same" and "Different", in read-only borderless fields that can be selected and
// copied, and an OK button. OK, Enter and Esc close it; it has no system menu.
class CResultsDlg : public QDialog {
    Q_OBJECT

public:
    explicit CResultsDlg(QWidget* parent = nullptr);

    // The counts; set them before the dialog is shown.
    std::int32_t m_nDirsDifferent = 0;
    std::int32_t m_nDirsSame = 0;
    std::int32_t m_nFilesDifferent = 0;
    std::int32_t m_nFilesSame = 0;

    // The field that shows a count: IDC_DIRS_SAME, IDC_DIRS_DIFFERENT, IDC_FILES_SAME or
    // IDC_FILES_DIFFERENT (also the fields' object names).
    QLineEdit* Field(const char* id) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void LoadFields();
};
