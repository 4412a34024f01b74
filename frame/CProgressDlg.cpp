#include "CProgressDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "CCompareEngine.h"

CProgressDlg::CProgressDlg(const brindlemark::CCompareEngine& engine, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_engine(engine),
      m_pScanned(new QLabel(this)),
      m_pCompared(new QLabel(this)) {
    setWindowTitle(QStringLiteral("Comparing"));
    setObjectName(QStringLiteral("IDD_PROGRESS"));
    m_pScanned->setObjectName(QStringLiteral("IDC_ENTRIES_SCANNED"));
    m_pCompared->setObjectName(QStringLiteral("IDC_PAIRS_COMPARED"));
    m_pScanned->setMinimumWidth(100);
    m_pScanned->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_pCompared->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Entries scanned:"), m_pScanned);
    form->addRow(QStringLiteral("Pairs compared:"), m_pCompared);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("IDCANCEL"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(&m_timer, &QTimer::timeout, this, &CProgressDlg::Refresh);
    m_timer.start(200);
    Refresh();
}

void CProgressDlg::Refresh() {
    const QLocale locale;
    m_pScanned->setText(locale.toString(static_cast<qulonglong>(m_engine.EntriesScanned())));
    m_pCompared->setText(locale.toString(static_cast<qulonglong>(m_engine.PairsCompared())));
}
