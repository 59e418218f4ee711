/*
 * Fills the common balloon with the notice that some links between table fields and OPC items
 * could not be restored. A second row, beside the "?" mark, asks the user to remove marked
 * elements.
 */
#include "editor/xfrmBblSomeNodesUnreachable.h"

#include "editor/EditorArtwork.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

TSomeNodesUnreachableForm::TSomeNodesUnreachableForm(QWidget *owner) : TCommonBubbleWin(owner)
{
    setObjectName(QStringLiteral("SomeNodesUnreachableForm"));
    lblHeader()->setText(tr("Verbindungen aller Elemente nicht komplett wiederhergestellt..."));
    ContentLayout()->addWidget(
        AddText(QStringLiteral("lblNotRestored"),
                tr("Bitte beachten Sie, dass einige Verknüpfungen zwischen Tabellenfeldern und "
                   "OPC-Elementen nicht wieder hergestellt werden konnten.")));
    auto *mark = new QLabel(this);
    mark->setObjectName(QStringLiteral("imgUnknownElement"));
    mark->setPixmap(UnknownElementMark(16));
    mark->setFixedSize(16, 16);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(AddText(QStringLiteral("lblRemoveMarked"),
                           tr("Sollte das Problem weiterhin bestehen, entfernen Sie bitte alle mit "
                              "\"?\" gekennzeichneten Elemente.")),
                   1);
    // The text takes all spare width through stretch 1, and the mark stays at the top right of the
    // row.
    row->addWidget(mark, 0, Qt::AlignTop);
    ContentLayout()->addLayout(row);
    ContentLayout()->addStretch(1);
    // 273 x 173 is the smallest size; FitToContents only adds height when the wrapped texts need
    // more at width 273.
    FitToContents(QSize(273, 173));
}
