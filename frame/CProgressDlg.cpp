/*
 * Builds the progress dialog and fills it by polling. The constructor lays out five labels and
 * starts a timer; each tick runs Refresh, which reads the engine's phase, folder, pair and
 * counters and writes them as text. The engine pushes nothing here, so the labels move only while
 * an event loop delivers the timer. The engine is held by reference and must outlive the dialog.
 * The static text functions need no dialog, only the values they format.
 */
#include "CProgressDlg.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "ResultLine.h"

namespace {

// How wide the progress line is, in average characters of the dialog's font.
constexpr int kPhaseChars = 48;

}  // namespace

CProgressDlg::CProgressDlg(const brindlemark::CCompareEngine& engine, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_engine(engine),
      m_pPhase(new QLabel(this)),
      m_pPair(new QLabel(this)),
      m_pScanned(new QLabel(this)),
      m_pCompared(new QLabel(this)),
      m_pBytes(new QLabel(this)) {
    setWindowTitle(QStringLiteral("Comparing"));
    setObjectName(QStringLiteral("IDD_PROGRESS"));
    m_pPhase->setObjectName(QStringLiteral("IDC_PROGRESS_FOLDER"));
    m_pScanned->setObjectName(QStringLiteral("IDC_ENTRIES_SCANNED"));
    m_pCompared->setObjectName(QStringLiteral("IDC_PAIRS_COMPARED"));
    m_pPair->setObjectName(QStringLiteral("IDC_CURRENT_PAIR"));
    m_pBytes->setObjectName(QStringLiteral("IDC_BYTES_READ"));
    // Fixed boxes, whatever the text: the dialog keeps its size while the folder and the pair
    // change.
    const QFontMetrics metrics = m_pPhase->fontMetrics();
    // Plain text keeps a folder name such as "<b>x" from being read as markup. The width is 48
    // average characters, so a font averaging 7 pixels gives 336; Refresh shortens the text to
    // this width.
    for (QLabel* line : {m_pPhase, m_pPair}) {
        line->setTextFormat(Qt::PlainText);
        line->setFixedSize(metrics.averageCharWidth() * kPhaseChars, metrics.height());
    }
    // The minimum of 100 pixels leaves room for the counts to gain digits before the form has to
    // widen.
    m_pScanned->setMinimumWidth(100);
    m_pScanned->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_pCompared->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_pBytes->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Entries scanned:"), m_pScanned);
    form->addRow(QStringLiteral("Pairs compared:"), m_pCompared);
    form->addRow(QStringLiteral("Bytes read:"), m_pBytes);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("IDCANCEL"));
    // Cancel ends only the dialog, with Rejected; nothing here touches the engine.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pPhase);
    layout->addWidget(m_pPair);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // Ties the dialog's size to the layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(&m_timer, &QTimer::timeout, this, &CProgressDlg::Refresh);
    // The first tick comes 200 ms from now, so the direct Refresh fills the labels that would
    // otherwise open empty.
    m_timer.start(200);
    Refresh();
}

void CProgressDlg::Refresh() {
    const QLocale locale;
    m_pPhase->setText(m_pPhase->fontMetrics().elidedText(PhaseText(m_engine), Qt::ElideMiddle,
                                                         m_pPhase->contentsRect().width()));
    m_pPair->setText(m_pPair->fontMetrics().elidedText(
        PairText(m_engine.CurrentPair()), Qt::ElideMiddle, m_pPair->contentsRect().width()));
    // The casts select one overload of toString. An English locale groups the digits, so 1234567
    // shows as "1,234,567".
    m_pScanned->setText(locale.toString(static_cast<qulonglong>(m_engine.EntriesScanned())));
    m_pCompared->setText(locale.toString(static_cast<qulonglong>(m_engine.PairsCompared())));
    m_pBytes->setText(BytesText(m_engine.BytesRead()));
}

// Any phase other than Idle and Scanning reads "Comparing". Scanning with folder "src/lib" gives
// "Scanning: src/lib"; with an empty folder it gives "Scanning" alone, without the colon.
QString CProgressDlg::PhaseText(brindlemark::CCompareEngine::RunPhase phase,
                                std::string_view folder) {
    using RunPhase = brindlemark::CCompareEngine::RunPhase;
    if (phase == RunPhase::Idle) {
        return {};
    }
    std::string text = phase == RunPhase::Scanning ? "Scanning" : "Comparing";
    if (!folder.empty()) {
        text += ": ";
        brindlemark::AppendPathField(text, folder);
    }
    // Bytes that are not valid UTF-8 become replacement characters here, so such a name still
    // shows.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString CProgressDlg::PairText(std::string_view pair) {
    if (pair.empty()) {
        return {};
    }
    std::string text = "Pair: ";
    brindlemark::AppendPathField(text, pair);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// With one decimal and steps of 1000, 12345678 gives "12.3 MB" in an English locale, while 999
// stays "999 bytes". Qt takes a signed size, hence the cast.
QString CProgressDlg::BytesText(std::uint64_t bytes) {
    return QLocale().formattedDataSize(static_cast<qint64>(bytes), 1, QLocale::DataSizeSIFormat);
}

QString CProgressDlg::PhaseText(const brindlemark::CCompareEngine& engine) {
    return PhaseText(engine.Phase(), engine.CurrentFolder());
}
