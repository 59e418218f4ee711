/*
 * Shows the server selection of TSelectOPCSource in a frameless tool window holding a one-column
 * tree. The window serves as the selection's view: the selection calls EntryAdded and
 * RemovingChildren to grow and prune the tree. Two hashes map entries to tree items and back, so
 * tree signals can be turned into entries. Expanding an item asks the selection to expand its
 * entry, and a click or double click passes the entry to Choose. Every close runs Cancel, which
 * deactivates the selection, and the window then deletes itself.
 */
#include "editor/xfrmSelectOPCSource.h"

#include "editor/EditorArtwork.h"
#include "editor/MessageBoxes.h"
#include "platform/system/ExceptionText.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScopeGuard>
#include <QTreeWidget>
#include <QVBoxLayout>

TSelectOPCSourceDlg::TSelectOPCSourceDlg(QWidget *owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("SelectOPCSourceDlg"));
    // Qt deletes the window after it closes, so a raw pointer to it dangles from then on.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(DefaultWidth, DefaultHeight);

    m_Tree = new QTreeWidget(this);
    m_Tree->setObjectName(QStringLiteral("NetWorkElTree"));
    m_Tree->setHeaderHidden(true);
    m_Tree->setColumnCount(1);
    m_Tree->setRootIsDecorated(true);
    m_Tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_Tree->setIconSize(QSize(16, 16));
    m_Tree->setUniformRowHeights(true);
    m_Tree->setFrameShape(QFrame::Box);
    m_Tree->setFrameShadow(QFrame::Plain);
    // Long server names scroll sideways instead of being cut.
    m_Tree->header()->setStretchLastSection(false);
    m_Tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_Tree->setTextElideMode(Qt::ElideNone);
    // A double click on a computer opens it; on a server it chooses, like a click.
    m_Tree->setExpandsOnDoubleClick(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_Tree);

    // Expansion goes through ItemExpanded so that an entry's children are loaded when it opens;
    // clicks and double clicks both reach ItemChosen.
    connect(m_Tree, &QTreeWidget::itemExpanded, this, &TSelectOPCSourceDlg::ItemExpanded);
    connect(m_Tree, &QTreeWidget::itemClicked, this, &TSelectOPCSourceDlg::ItemChosen);
    connect(m_Tree, &QTreeWidget::itemDoubleClicked, this, &TSelectOPCSourceDlg::ItemChosen);
}

TSelectOPCSourceDlg::~TSelectOPCSourceDlg() = default;

void TSelectOPCSourceDlg::Popup(TSelectOPCSourceEvent onSelect, TFilterOPCServerEvent onFilter,
                                TCancelOPCSourceEvent onCancel)
{
    // The selection is set up first. Then show, raise and activateWindow bring the window up
    // active, so that a later loss of activation can close it in changeEvent.
    m_Source.Popup(std::move(onSelect), std::move(onFilter), std::move(onCancel));
    show();
    raise();
    activateWindow();
    m_Tree->setFocus();
}

TSelectOPCSourceDlg *TSelectOPCSourceDlg::PopupBelow(QWidget *control,
                                                     TSelectOPCSourceEvent onSelect,
                                                     TCancelOPCSourceEvent onCancel,
                                                     TFilterOPCServerEvent onFilter)
{
    // Owned by the control's top-level window and placed at the control's lower left corner in
    // global coordinates, as a top-level tool window needs.
    auto *window = new TSelectOPCSourceDlg(control->window());
    window->move(control->mapToGlobal(QPoint(0, control->height())));
    window->Popup(std::move(onSelect), std::move(onFilter), std::move(onCancel));
    return window;
}

QTreeWidgetItem *TSelectOPCSourceDlg::ItemOf(const TSourceEntry &entry) const
{
    // value() gives null for an entry that has no item.
    return m_Items.value(&entry);
}

void TSelectOPCSourceDlg::SetBusyCursor(bool busy)
{
    // Each busy call pushes the wait cursor and each non-busy call pops one, so the calls must
    // come in pairs.
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TSelectOPCSourceDlg::BeginUpdate()
{
    // Painting is suspended while the selection adds or removes many items, and EndUpdate resumes
    // it.
    m_Tree->setUpdatesEnabled(false);
}

void TSelectOPCSourceDlg::EndUpdate()
{
    m_Tree->setUpdatesEnabled(true);
}

void TSelectOPCSourceDlg::ShowError(const QString &text)
{
    // The box comes during the search; it gets the normal cursor, and taking the focus does not
    // close this window.
    ++m_ShowingBox;
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    // The guard undoes the counter and the cursor even when ShowMessageBox throws.
    const auto restore = qScopeGuard([this] {
        QApplication::restoreOverrideCursor();
        --m_ShowingBox;
        // The focus comes back here, so that a later click elsewhere still closes the window.
        if (isVisible())
            activateWindow();
    });
    ShowMessageBox(this, TMessageBoxKind::mb_Error, text);
}

void TSelectOPCSourceDlg::EntryAdded(TSourceEntry &entry)
{
    // An entry whose parent has no item, such as one with a null parent, goes to the top level, so
    // a parent must be added before its children.
    QTreeWidgetItem *parent = m_Items.value(entry.Parent());
    auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_Tree);
    item->setText(0, entry.Text());
    item->setIcon(0, NetworkImage(entry.ImageIndex()));
    m_Items.insert(&entry, item);
    m_Entries.insert(item, &entry);
}

void TSelectOPCSourceDlg::Forget(QTreeWidgetItem *item)
{
    // Children are forgotten first, recursively, so every entry below item leaves both maps.
    // take() removes item's own mapping and returns its entry, which then keys the removal from
    // m_Items.
    for (int i = 0; i < item->childCount(); ++i)
        Forget(item->child(i));
    m_Items.remove(m_Entries.take(item));
}

void TSelectOPCSourceDlg::RemovingChildren(TSourceEntry &parent)
{
    // With no item for parent, every top-level item is taken out; otherwise only parent's children
    // are.
    QTreeWidgetItem *item = m_Items.value(&parent);
    const QList<QTreeWidgetItem *> children = item ? item->takeChildren() : [this] {
        QList<QTreeWidgetItem *> all;
        while (m_Tree->topLevelItemCount() > 0)
            all.append(m_Tree->takeTopLevelItem(0));
        return all;
    }();
    for (QTreeWidgetItem *child : children) {
        // Forgotten before deletion, because the maps are keyed by addresses that a later item may
        // reuse.
        Forget(child);
        delete child;
    }
}

void TSelectOPCSourceDlg::HideWindow()
{
    hide();
}

void TSelectOPCSourceDlg::CloseWindow()
{
    // m_Closing is set in closeEvent and never cleared, so once closing has begun this call does
    // nothing.
    if (!m_Closing)
        close();
}

void TSelectOPCSourceDlg::ItemExpanded(QTreeWidgetItem *item)
{
    // Items that map to no entry are ignored.
    TSourceEntry *entry = m_Entries.value(item);
    if (!entry)
        return;
    try {
        m_Source.Expand(*entry);
    } catch (...) {
        // ShowError keeps the window open while the error box is up.
        ShowError(CurrentExceptionText());
    }
}

void TSelectOPCSourceDlg::ItemChosen(QTreeWidgetItem *item)
{
    try {
        m_Source.Choose(m_Entries.value(item));
    } catch (...) {
        // The owner's handler failed; the window is gone already.
        ShowMessageBox(parentWidget(), TMessageBoxKind::mb_Error, CurrentExceptionText());
    }
}

void TSelectOPCSourceDlg::Cancel()
{
    try {
        m_Source.Deactivate();
    } catch (...) {
        // Shown over the owner, because this window is closing when Cancel runs.
        ShowMessageBox(parentWidget(), TMessageBoxKind::mb_Error, CurrentExceptionText());
    }
}

void TSelectOPCSourceDlg::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Closes when another window becomes active, but only while visible and while none of
    // ShowError's boxes is up.
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow() &&
        m_ShowingBox == 0)
        close();
}

void TSelectOPCSourceDlg::closeEvent(QCloseEvent *event)
{
    // However the window closes without a choice, the owner hears of it once.
    m_Closing = true;
    Cancel();
    // Accepting lets the close go ahead, and WA_DeleteOnClose then frees the window.
    event->accept();
}

void TSelectOPCSourceDlg::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape closes the window, and closeEvent cancels the selection; other keys go to the
        // base class.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
