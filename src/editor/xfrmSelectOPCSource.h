// The drop-down window in which the user picks the OPC source server: the tree of the server
// selection, drawn with its images, that closes on a choice or when it loses the focus.
#pragma once

#include "editor/discovery/SelectOPCSource.h"

#include <QHash>
#include <QWidget>

class QTreeWidget;
class QTreeWidgetItem;

class TSelectOPCSourceDlg : public QWidget, private TSelectOPCSourceView
{
    Q_OBJECT

public:
    static constexpr int DefaultWidth = 249;
    static constexpr int DefaultHeight = 300;
    static constexpr int HelpContext = 8;

    // Created hidden; owner is the window it drops down from (it stays usable above a modal
    // owner). The window deletes itself when it closes.
    explicit TSelectOPCSourceDlg(QWidget *owner);
    ~TSelectOPCSourceDlg() override;

    // Stores the events, fills the first level of the tree and shows the window at its current
    // place.
    void Popup(TSelectOPCSourceEvent onSelect, TFilterOPCServerEvent onFilter,
               TCancelOPCSourceEvent onCancel);

    // What a server field calls: a new window owned by control's window with its top left corner
    // at control's lower left corner, popped up. The handlers are those of Popup; the window
    // deletes itself when it closes (owners keep a QPointer to know whether one is open).
    static TSelectOPCSourceDlg *PopupBelow(QWidget *control, TSelectOPCSourceEvent onSelect,
                                           TCancelOPCSourceEvent onCancel,
                                           TFilterOPCServerEvent onFilter = {});

    QTreeWidget *NetWorkElTree() const { return m_Tree; }
    const TSelectOPCSource &Selection() const { return m_Source; }
    // The tree item that shows entry; null when none does.
    QTreeWidgetItem *ItemOf(const TSourceEntry &entry) const;

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // TSelectOPCSourceView
    void SetBusyCursor(bool busy) override;
    void BeginUpdate() override;
    void EndUpdate() override;
    void ShowError(const QString &text) override;
    void EntryAdded(TSourceEntry &entry) override;
    void RemovingChildren(TSourceEntry &parent) override;
    void HideWindow() override;
    void CloseWindow() override;

    void ItemExpanded(QTreeWidgetItem *item);
    void ItemChosen(QTreeWidgetItem *item);
    void Forget(QTreeWidgetItem *item);
    void Cancel();

    QTreeWidget *m_Tree = nullptr;
    TSelectOPCSource m_Source{this};
    QHash<const TSourceEntry *, QTreeWidgetItem *> m_Items;
    QHash<const QTreeWidgetItem *, TSourceEntry *> m_Entries;
    // Our own message box takes the focus for a while; that is no reason to close.
    int m_ShowingBox = 0;
    bool m_Closing = false;
};
