// Pieces the editor's small dialogs share.
#pragma once

#include <QString>

class QDialog;
class QHBoxLayout;
class QPushButton;

// The right-aligned row of a default button that accepts the dialog and one that rejects it.
struct TDialogButtons
{
    QPushButton *Accept = nullptr;
    QPushButton *Reject = nullptr;
    QHBoxLayout *Row = nullptr;
};
TDialogButtons CreateDialogButtons(QDialog *dialog, const QString &acceptText,
                                   const QString &acceptName, const QString &rejectText);
