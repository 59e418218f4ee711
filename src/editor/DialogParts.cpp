/*
 * Builds the accept-and-cancel row shared by the editor's dialogs: both buttons are parented to
 * the dialog and wired to its accept and reject slots, and the returned Row right-aligns them but
 * belongs to no layout until the caller adds it.
 */
#include "editor/DialogParts.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>

TDialogButtons CreateDialogButtons(QDialog *dialog, const QString &acceptText,
                                   const QString &acceptName, const QString &rejectText)
{
    TDialogButtons buttons;
    buttons.Accept = new QPushButton(acceptText, dialog);
    buttons.Accept->setObjectName(acceptName);
    // Pressing Enter anywhere in the dialog triggers this button.
    buttons.Accept->setDefault(true);
    buttons.Reject = new QPushButton(rejectText, dialog);
    buttons.Reject->setObjectName(QStringLiteral("btnCancel"));
    // accept() is virtual: a dialog that checks its input first gets the call.
    QObject::connect(buttons.Accept, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(buttons.Reject, &QPushButton::clicked, dialog, &QDialog::reject);
    // Made without a parent; the caller must insert it into the dialog's layout.
    buttons.Row = new QHBoxLayout;
    buttons.Row->addStretch(1);
    buttons.Row->addWidget(buttons.Accept);
    buttons.Row->addWidget(buttons.Reject);
    return buttons;
}
