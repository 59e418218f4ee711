// What the drop-down window for choosing an OPC source server shows and does: a tree of the
// networks, domains and computers with the OPC DA 2.0 servers of each computer, filled lazily, and
// the rules for expanding it and choosing from it. The window only draws the entries and forwards
// its events; everything here works without a widget.
#pragma once

#include "opc/xOPCDAClient.h"
#include "platform/net/Network.h"

#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Image indexes of the entries.
enum TSourceImage : int {
    siNoImage = -1, // the placeholder
    siNetwork = 0,
    siDomain = 1,
    siComputer = 2,
    siNoServer = 3, // the entry "(Kein)"
    siServer = 4,
};

inline const QString NoServerText = QStringLiteral("(Kein)");
inline const QString PlaceholderText = QStringLiteral("(Unknown)");

// The object attached to an entry; freed with the entry.
class TSourceObject
{
public:
    virtual ~TSourceObject() = default;

protected:
    TSourceObject() = default;
    TSourceObject(const TSourceObject &) = default;
    TSourceObject &operator=(const TSourceObject &) = default;
};

// A network or a domain / workgroup: the record the network enumeration gave for it.
class TNetObject final : public TSourceObject
{
public:
    explicit TNetObject(TNetResource resource) : NetResource(std::move(resource)) {}
    TNetResource NetResource;
};

// A computer; the name is empty for the local one.
class TCompObject final : public TSourceObject
{
public:
    explicit TCompObject(QString computerName) : ComputerName(std::move(computerName)) {}
    QString ComputerName;
};

// An OPC server of a computer.
class TServObject final : public TSourceObject
{
public:
    QString ComputerName;
    ::GUID GUID;
    QString ID; // ProgID
    QString Name;

    TRemoteServerInfo ServerInfo() const { return {ComputerName, GUID, ID, Name}; }
};

// One entry of the tree. Entries keep their address while they live, so a view may map its own
// items to them.
class TSourceEntry
{
public:
    TSourceEntry(TSourceEntry *parent, QString text, int imageIndex,
                 std::unique_ptr<TSourceObject> object);
    TSourceEntry(const TSourceEntry &) = delete;
    TSourceEntry &operator=(const TSourceEntry &) = delete;

    const QString &Text() const { return m_Text; }
    int ImageIndex() const { return m_ImageIndex; }
    TSourceEntry *Parent() const { return m_Parent; }
    // Null for "(Kein)" and for the placeholder.
    TSourceObject *Object() const { return m_Object.get(); }
    TNetObject *NetObject() const { return dynamic_cast<TNetObject *>(m_Object.get()); }
    TCompObject *CompObject() const { return dynamic_cast<TCompObject *>(m_Object.get()); }
    TServObject *ServObject() const { return dynamic_cast<TServObject *>(m_Object.get()); }

    std::size_t ChildCount() const { return m_Children.size(); }
    TSourceEntry &Child(std::size_t index) const { return *m_Children.at(index); }
    // Whether the view offers to expand it: it has children, the placeholder included.
    bool Expandable() const { return !m_Children.empty(); }
    // An entry not yet searched: its one child is the placeholder.
    bool HasPlaceholder() const
    {
        return m_Children.size() == 1 && m_Children.front()->Text() == PlaceholderText;
    }

private:
    friend class TSelectOPCSource;

    TSourceEntry *m_Parent;
    QString m_Text;
    int m_ImageIndex;
    std::unique_ptr<TSourceObject> m_Object;
    std::vector<std::unique_ptr<TSourceEntry>> m_Children;
};

// What the selection asks of the window around it. The defaults show nothing.
class TSelectOPCSourceView
{
public:
    virtual ~TSelectOPCSourceView() = default;

    // The hourglass while an entry is searched (true), then the normal cursor (false).
    virtual void SetBusyCursor(bool /*busy*/) {}
    // Display updates suspended while an entry is filled and resumed after it.
    virtual void BeginUpdate() {}
    virtual void EndUpdate() {}
    // An error message box.
    virtual void ShowError(const QString & /*text*/) {}
    // entry was added below entry.Parent() (the root for the first level), after its siblings.
    virtual void EntryAdded(TSourceEntry & /*entry*/) {}
    // The children of parent are about to be freed: the view drops its items for them.
    virtual void RemovingChildren(TSourceEntry & /*parent*/) {}
    virtual void HideWindow() {}
    virtual void CloseWindow() {}
};

// The server of the clicked entry and the entry's text, or null and "(Kein)". The object is
// freed right after the call: copy what is needed.
using TSelectOPCSourceEvent = std::function<void(const TServObject *server, const QString &text)>;
// Asked for every server found; setting accept to false hides it.
using TFilterOPCServerEvent = std::function<void(const TServObject &server, bool &accept)>;
using TCancelOPCSourceEvent = std::function<void()>;

// The state and rules of the selection window.
class TSelectOPCSource
{
public:
    // view (not owned) may be null: nothing is shown.
    explicit TSelectOPCSource(TSelectOPCSourceView *view = nullptr);
    TSelectOPCSource(const TSelectOPCSource &) = delete;
    TSelectOPCSource &operator=(const TSelectOPCSource &) = delete;

    // Stores the three events and fills the first level: "(Kein)", the local computer as
    // "Localhost" and the network's entries. The window shows itself afterwards.
    void Popup(TSelectOPCSourceEvent onSelect, TFilterOPCServerEvent onFilter,
               TCancelOPCSourceEvent onCancel);

    // The hidden entry whose children form the first level.
    TSourceEntry &Root() { return m_Root; }
    const TSourceEntry &Root() const { return m_Root; }

    // The window expands entry: an entry still holding the placeholder is searched once (its
    // domains and computers, or the servers of a computer); any other is left alone. True when
    // it was searched now; the view learnt every change through its hooks already.
    bool Expand(TSourceEntry &entry);
    // A click or double click on entry (null when none is selected): a server or "(Kein)" is
    // delivered through the select event and the tree is cleared and the window closed; other
    // entries are not a choice. True when a choice was made.
    bool Choose(const TSourceEntry *entry);
    // The window lost the focus: without a choice being delivered, it closes and the cancel event
    // is raised, once.
    void Deactivate();

    // Set once a choice is being delivered; a window closed without it frees itself.
    bool Selecting() const { return m_Selecting; }
    // The last choice: the server (nothing for "(Kein)") and the entry's text.
    const std::optional<TServObject> &ChosenServer() const { return m_ChosenServer; }
    const QString &ChosenText() const { return m_ChosenText; }

private:
    void RemoveChildren(TSourceEntry &parent);
    TSourceEntry &AddEntry(TSourceEntry &parent, QString text, int imageIndex,
                           std::unique_ptr<TSourceObject> object, bool searchable);
    void AddNetworkEntries(TSourceEntry &parent, const TNetResource *container);
    // Adds the OPC DA 2.0 servers that the enumerator of the computer lists below entry. A failure
    // is shown as an error message; the servers added before it stay.
    void AddServers(TSourceEntry &entry, const QString &computerName);

    TSelectOPCSourceView m_QuietView;
    TSelectOPCSourceView &m_View;
    TSourceEntry m_Root{nullptr, QString(), siNoImage, nullptr};
    TSelectOPCSourceEvent m_OnSelect;
    TFilterOPCServerEvent m_OnFilterServer;
    TCancelOPCSourceEvent m_OnCancel;
    bool m_Selecting = false;
    bool m_Closed = false;
    std::optional<TServObject> m_ChosenServer;
    QString m_ChosenText;
};
