/*
 * Runs the caller's operation inside a modal progress window. ShowModal resets the run state and
 * enters exec(); showEvent posts the start message once, and event() hands it to Execute. Execute
 * runs OnExecute, keeps any exception and closes the window, and ShowModal rethrows that exception
 * once exec() has returned. While OnExecute runs, closing, Escape and reject are refused. The tick
 * methods throttle the activity bar: TickDue decides whether an update is due, the caller updates
 * its labels, and FinishTick advances the bar and lets pending events run.
 */
#include "editor/ActivityDlgBase.h"

#include "editor/xActivityBar.h"
#include "platform/system/WindowMessages.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <utility>

// These flags leave a title bar without a close button.
TActivityDialogBase::TActivityDialogBase(QWidget *owner, int startMessage)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      m_StartMessage(startMessage)
{
    setModal(true);
    m_ActivityBar = new TActivityBar(this);
    m_ActivityBar->setObjectName(QStringLiteral("ActivityBar"));
    m_ActivityBar->SetSteps(10);
    m_ActivityBar->SetDirection(true);
    m_ActivityBar->setFixedHeight(17);
}

int TActivityDialogBase::ShowModal()
{
    // Reset so that a second ShowModal neither rethrows an old exception nor skips its start
    // message.
    m_Exception = nullptr;
    m_StartPosted = false;
    const int result = exec();
    if (m_Exception) {
        // The member is emptied before the rethrow, so afterwards the dialog no longer holds the
        // exception.
        std::exception_ptr exception = std::exchange(m_Exception, nullptr);
        std::rethrow_exception(exception);
    }
    return result;
}

void TActivityDialogBase::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A show event can come more than once per ShowModal; the flag keeps OnExecute to one run.
    if (!m_StartPosted) {
        m_StartPosted = true;
        // Posted rather than called, so the operation starts from the event loop of exec() after
        // the window is on screen.
        PostMessage(this, m_StartMessage);
    }
}

bool TActivityDialogBase::event(QEvent *event)
{
    // The start message number is compared directly as an event type.
    if (event->type() == static_cast<QEvent::Type>(m_StartMessage)) {
        Execute();
        return true;
    }
    return QDialog::event(event);
}

void TActivityDialogBase::Execute()
{
    // Nothing may escape an event handler: the exception waits in ShowModal() until exec()
    // has returned.
    m_Executing = true;
    try {
        if (OnExecute)
            OnExecute();
    } catch (...) {
        m_Exception = std::current_exception();
    }
    m_Executing = false;
    // The dialog is accepted whether or not OnExecute threw; ShowModal tells the two cases apart
    // by m_Exception.
    done(QDialog::Accepted);
}

void TActivityDialogBase::closeEvent(QCloseEvent *event)
{
    // There is no cancel: the window goes only when the operation has returned.
    if (m_Executing)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void TActivityDialogBase::keyPressEvent(QKeyEvent *event)
{
    if (m_Executing && event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TActivityDialogBase::reject()
{
    if (!m_Executing)
        QDialog::reject();
}

void TActivityDialogBase::FitToContents(const QSize &clientArea, const QList<QLabel *> &phaseLabels)
{
    for (QLabel *label : phaseLabels) {
        QFont bold = label->font();
        bold.setBold(true);
        // Measured with the bold font even while the label is normal, so making it bold later in
        // StylePhaseLabel still fits.
        label->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(label->text()) + 1);
    }
    QLayout *content = layout();
    const int width = qMax(clientArea.width(), content->totalMinimumSize().width());
    // With word-wrapped labels, the height is taken for the chosen width.
    const int height = qMax(clientArea.height(), content->hasHeightForWidth()
                                                     ? content->totalHeightForWidth(width)
                                                     : content->totalMinimumSize().height());
    setFixedSize(width, height);
}

void TActivityDialogBase::StylePhaseLabel(QLabel *label, bool bold, bool pending) const
{
    QFont font = label->font();
    font.setBold(bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText,
                     pending ? PendingPhaseColor() : this->palette().color(QPalette::WindowText));
    label->setPalette(palette);
}

bool TActivityDialogBase::TickDue()
{
    const std::int64_t now = m_Clock->TickCount();
    // Example: the last display tick was at 1000 and now is 1050. 50 is not more than
    // TickInterval, so no tick is due; at 1051 one is. The first call is always due because
    // m_Ticked starts false.
    if (m_Ticked && now - m_LastTick <= TickInterval)
        return false;
    // The new time is only held here; a caller that gets true but never calls FinishTick leaves
    // the throttle where it was.
    m_PendingTick = now;
    return true;
}

void TActivityDialogBase::FinishTick()
{
    m_ActivityBar->Advance();
    // Remembered before the messages run, so that a tick from inside them does not repaint again.
    m_LastTick = m_PendingTick;
    m_Ticked = true;
    // Lets the window repaint and take input while OnExecute keeps the event loop busy.
    QCoreApplication::processEvents();
}
