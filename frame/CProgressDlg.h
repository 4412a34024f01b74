#pragma once

#include <QDialog>
#include <QTimer>

class QLabel;

namespace brindlemark {
class CCompareEngine;
}

// Shown while a long compare runs: the entries scanned and the pairs compared so far, read from
// the comparer a few times a second, and a Cancel button. Cancel (or Esc) ends the dialog with
// Rejected; CCompareRun then stops the run, and ends the dialog with Accepted when the run is over.
class CProgressDlg : public QDialog {
    Q_OBJECT

public:
    CProgressDlg(const brindlemark::CCompareEngine& engine, QWidget* parent);

    // Reads the counters into the labels.
    void Refresh();

private:
    const brindlemark::CCompareEngine& m_engine;
    QLabel* m_pScanned;
    QLabel* m_pCompared;
    QTimer m_timer;
};
