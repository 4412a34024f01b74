#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <string_view>

#include "CCompareEngine.h"

class QLabel;

// Shown while a long compare runs: what the run does and the folder it works on, the pair the
// compare waits on, the entries scanned, the pairs compared and the bytes read so far, read from
// the comparer a few times a second, and a Cancel button. Cancel (or Esc) ends the dialog with
// Rejected; CCompareRun then stops the run, and ends the dialog with Accepted when the run is
// over. Its size does not change while it is open: a folder or a pair too long for its line is
// shortened in the middle.
class CProgressDlg : public QDialog {
    Q_OBJECT

public:
    CProgressDlg(const brindlemark::CCompareEngine& engine, QWidget* parent);

    // Reads the phase, the folder and the counters into the labels.
    void Refresh();

    // The progress line of a run in `phase` working on `folder` (CCompareEngine::CurrentFolder):
    // "Scanning" or "Comparing", and ": " and the folder when it is below the roots. The folder's
    // bytes are written as the result list writes a path (AppendPathField: control bytes as
    // escapes) and decoded as UTF-8. Empty for Idle.
    static QString PhaseText(brindlemark::CCompareEngine::RunPhase phase, std::string_view folder);
    // The progress line of the run `engine` is in.
    static QString PhaseText(const brindlemark::CCompareEngine& engine);
    // The pair line: "Pair: " and `pair` (CCompareEngine::CurrentPair) written as PhaseText
    // writes the folder; empty when `pair` is.
    static QString PairText(std::string_view pair);
    // The bytes read, as the dialog shows them: "0 bytes", "12.3 MB", "1.2 GB" (the locale's
    // digits, powers of 1000).
    static QString BytesText(std::uint64_t bytes);

private:
    const brindlemark::CCompareEngine& m_engine;
    QLabel* m_pPhase;
    QLabel* m_pPair;
    QLabel* m_pScanned;
    QLabel* m_pCompared;
    QLabel* m_pBytes;
    QTimer m_timer;
};
