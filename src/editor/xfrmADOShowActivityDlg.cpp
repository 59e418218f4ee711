/*
 * Builds the "Bitte warten..." window, which shows which of four database checks is running and
 * which element is being searched, and the validation-progress adapter that opens one such window
 * per check. RunModal creates the window, hands it the work and shows it modally. While the check
 * runs, SelectStep and StepActivity reach the window through Progress and ProgressTick. Between
 * checks the guarded pointer is null, so they do nothing.
 */
#include "editor/xfrmADOShowActivityDlg.h"

#include "editor/xActivityBar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScopeGuard>
#include <QVBoxLayout>

// ---- TElidedLabel ----

TElidedLabel::TElidedLabel(QWidget *parent) : QLabel(parent)
{
    // Plain text keeps element names from being read as markup. The Ignored horizontal policy lets
    // the layout shrink the label below its text width, so long names are elided instead of
    // widening the dialog.
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize TElidedLabel::minimumSizeHint() const
{
    // Width 0 means the label never asks for room for its full text; the height stays that of one
    // line.
    return QSize(0, QLabel::minimumSizeHint().height());
}

QString TElidedLabel::DisplayedText() const
{
    // The result depends on the current contents width, so the same text() can show shorter after
    // a resize.
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void TElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    // Draws the elided string itself, because QLabel's own painting would clip the text rather
    // than end it with an ellipsis.
    painter.drawText(contentsRect(), int(alignment()), DisplayedText());
}

// ---- TADOShowActivityDlg ----

TADOShowActivityDlg::TADOShowActivityDlg(QWidget *owner)
    : TActivityDialogBase(owner, WM_STARTEXECUTE)
{
    setObjectName(QStringLiteral("frmADOShowActivityDlg"));
    setWindowTitle(tr("Bitte warten..."));

    auto *lblInfo = new QLabel(
        tr("Es wird versucht Tabellen und Tabellenspalten in der Datenbank zu finden."), this);
    lblInfo->setObjectName(QStringLiteral("lblInfo"));
    lblInfo->setWordWrap(true);

    // Texts and object names are matched by index to phase numbers 0..3.
    const std::array<QString, PhaseCount> phaseTexts = {
        tr("Datenbankverbindung prüfen"),
        tr("Existenz von Tabellen prüfen"),
        tr("Existenz von Tabellenfeldern prüfen"),
        tr("Existenz von Datensätze anhand von Schlüsselattribute prüfen"),
    };
    const std::array<QString, PhaseCount> phaseNames = {
        QStringLiteral("lblCheckConnection"), QStringLiteral("lblCheckTables"),
        QStringLiteral("lblCheckTableFields"), QStringLiteral("lblCheckKeyRecords")};
    auto *phaseLayout = new QVBoxLayout;
    phaseLayout->setContentsMargins(16, 0, 0, 0);
    phaseLayout->setSpacing(2);
    for (int i = 0; i < PhaseCount; ++i) {
        auto *label = new QLabel(phaseTexts[i], this);
        label->setObjectName(phaseNames[i]);
        // Every line starts in the "later" style because no phase is current yet (m_Phase is -1).
        StylePhaseLabel(label, false, true);
        phaseLayout->addWidget(label);
        m_PhaseLabels[i] = label;
    }

    auto *lblSearchedElementCaption = new QLabel(tr("Gesuchtes Element:"), this);
    lblSearchedElementCaption->setObjectName(QStringLiteral("lblSearchedElementCaption"));
    m_lblSearchedElement = new TElidedLabel(this);
    m_lblSearchedElement->setObjectName(QStringLiteral("lblSearchedElement"));
    auto *valueLayout = new QHBoxLayout;
    valueLayout->setSpacing(8);
    valueLayout->addWidget(lblSearchedElementCaption);
    valueLayout->addWidget(m_lblSearchedElement, 1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 12, 15, 14);
    layout->setSpacing(10);
    layout->addWidget(lblInfo);
    layout->addLayout(phaseLayout);
    layout->addLayout(valueLayout);
    layout->addStretch(1);
    layout->addWidget(m_ActivityBar);
    FitToContents(QSize(418, 208), QList<QLabel *>(m_PhaseLabels.begin(), m_PhaseLabels.end()));
}

QLabel *TADOShowActivityDlg::PhaseLabel(int phase) const
{
    return phase >= 0 && phase < PhaseCount ? m_PhaseLabels[phase] : nullptr;
}

void TADOShowActivityDlg::SetPhase(int phase)
{
    // A repeated phase skips restyling all four labels, and an out-of-range value keeps the
    // current styling.
    if (phase == m_Phase || phase < 0 || phase >= PhaseCount)
        return;
    m_Phase = phase;
    for (int i = 0; i < PhaseCount; ++i)
        StylePhaseLabel(m_PhaseLabels[i], i == phase, i > phase);
}

void TADOShowActivityDlg::Progress(int phase, const QString &text)
{
    SetPhase(phase);
    m_Text = text;
    m_lblSearchedElement->setText(text);
    ProgressTick();
}

void TADOShowActivityDlg::ProgressTick()
{
    // Calls that come before the tick interval has passed return here, so frequent StepActivity
    // calls from the check stay cheap.
    if (!TickDue())
        return;
    m_lblSearchedElement->setText(m_Text);
    FinishTick();
}

// ---- TADOValidationProgressWindow ----

TADOValidationProgressWindow::TADOValidationProgressWindow(QWidget *owner) : m_Owner(owner) {}

void TADOValidationProgressWindow::SelectStep(int step, const QString &detail)
{
    if (m_Dialog)
        m_Dialog->Progress(step, detail);
}

void TADOValidationProgressWindow::StepActivity()
{
    if (m_Dialog)
        m_Dialog->ProgressTick();
}

void TADOValidationProgressWindow::RunModal(const QString &caption,
                                            const std::function<void()> &work)
{
    if (m_Dialog) {
        // A check from inside a check keeps the window that is already up.
        if (work)
            work();
        return;
    }
    // m_Owner is a QPointer, so if the main window is already gone the dialog is made without a
    // parent.
    m_Dialog = new TADOShowActivityDlg(m_Owner.data());
    // The owner may free the window while the work runs; otherwise it goes on every way out.
    const auto guard = qScopeGuard([this] { delete m_Dialog.data(); });
    m_Dialog->SetClock(*m_Clock);
    if (!caption.isEmpty())
        m_Dialog->setWindowTitle(caption);
    // After ShowModal returns, the guard deletes the window. m_Dialog, being a QPointer, then
    // reads null, so later SelectStep and StepActivity calls are ignored.
    m_Dialog->OnExecute = work;
    m_Dialog->ShowModal();
}
