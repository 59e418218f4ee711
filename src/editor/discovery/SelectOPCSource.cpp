/*
 * Drives the tree of the OPC server chooser without owning any widgets: entries own their
 * children, and each change is reported to a view, or to a silent member view when none is given.
 * Popup fills the first level. Expand replaces a placeholder child with network containers,
 * computers, or the OPC DA 2.0 servers of one computer. Choose or Deactivate ends a popup, and the
 * selecting and closed flags make any later call a no-op until the next Popup.
 */
#include "editor/discovery/SelectOPCSource.h"

#include "opc/OPCError.h"
#include "platform/opcda/OpcDa.h"
#include "platform/system/ExceptionText.h"

#include <QScopeGuard>

TSourceEntry::TSourceEntry(TSourceEntry *parent, QString text, int imageIndex,
                           std::unique_ptr<TSourceObject> object)
    : m_Parent(parent), m_Text(std::move(text)), m_ImageIndex(imageIndex),
      m_Object(std::move(object))
{
}

// With the silent member view in place of a missing one, m_View never needs a null check.
TSelectOPCSource::TSelectOPCSource(TSelectOPCSourceView *view) : m_View(view ? *view : m_QuietView)
{
}

void TSelectOPCSource::RemoveChildren(TSourceEntry &parent)
{
    // Avoids reporting to the view when there is nothing to remove, as on the first Popup.
    if (parent.m_Children.empty())
        return;
    // The view is told while the children still exist, so it can still find them.
    m_View.RemovingChildren(parent);
    parent.m_Children.clear();
}

TSourceEntry &TSelectOPCSource::AddEntry(TSourceEntry &parent, QString text, int imageIndex,
                                         std::unique_ptr<TSourceObject> object, bool searchable)
{
    TSourceEntry &entry = *parent.m_Children.emplace_back(
        std::make_unique<TSourceEntry>(&parent, std::move(text), imageIndex, std::move(object)));
    m_View.EntryAdded(entry);
    // The placeholder makes the entry show as expandable; Expand recognises it and searches only
    // then.
    if (searchable) {
        TSourceEntry &placeholder = *entry.m_Children.emplace_back(
            std::make_unique<TSourceEntry>(&entry, PlaceholderText, siNoImage, nullptr));
        m_View.EntryAdded(placeholder);
    }
    return entry;
}

void TSelectOPCSource::Popup(TSelectOPCSourceEvent onSelect, TFilterOPCServerEvent onFilter,
                             TCancelOPCSourceEvent onCancel)
{
    m_OnSelect = std::move(onSelect);
    m_OnFilterServer = std::move(onFilter);
    m_OnCancel = std::move(onCancel);
    // Both flags are cleared so Choose and Deactivate work again for this popup.
    m_Selecting = false;
    m_Closed = false;
    m_ChosenServer.reset();
    m_ChosenText.clear();
    RemoveChildren(m_Root);

    // The first level always reads: no server, the local computer (empty name), then the top
    // network containers.
    AddEntry(m_Root, NoServerText, siNoServer, nullptr, false);
    AddEntry(m_Root, ComputerDisplayName(QString()), siComputer,
             std::make_unique<TCompObject>(QString()), true);
    AddNetworkEntries(m_Root, nullptr);
}

void TSelectOPCSource::AddNetworkEntries(TSourceEntry &parent, const TNetResource *container)
{
    TNetEnumHandle handle = 0;
    // A failing enumeration leaves the branch empty, without a word.
    if (OpenNetworkEnumeration(RESOURCE_GLOBALNET, RESOURCETYPE_DISK, RESOURCEUSAGE_CONTAINER,
                               container, handle) != NO_ERROR)
        return;
    TNetEnumCloser closer(handle);
    // One batch of as many records as fit; the stand-in fits every record that is left.
    std::vector<TNetResource> resources;
    if (EnumNetworkResources(handle, NET_ENUM_ALL, resources) != NO_ERROR)
        return;
    for (TNetResource &resource : resources) {
        // Containers get the network or domain image depending on their display type. Every other
        // resource becomes a computer named by its trimmed remote name, or "Local" when that name
        // is empty.
        if (IsNetworkContainer(resource)) {
            const int image =
                resource.DisplayType == RESOURCEDISPLAYTYPE_NETWORK ? siNetwork : siDomain;
            QString text = resource.RemoteName;
            AddEntry(parent, std::move(text), image,
                     std::make_unique<TNetObject>(std::move(resource)), true);
        } else {
            QString name = resource.RemoteName.trimmed();
            if (name.isEmpty())
                name = QStringLiteral("Local");
            AddEntry(parent, name, siComputer, std::make_unique<TCompObject>(name), true);
        }
    }
}

bool TSelectOPCSource::Expand(TSourceEntry &entry)
{
    // Entries already searched, servers and "(Kein)" carry no placeholder, so expanding them again
    // changes nothing.
    if (!entry.HasPlaceholder())
        return false;
    // Gone before the search, so a failed search is never repeated.
    RemoveChildren(entry);
    m_View.SetBusyCursor(true);
    m_View.BeginUpdate();
    // Runs on every exit, including an exception, so the view never stays in update mode or shows
    // the busy cursor.
    const auto restore = qScopeGuard([this] {
        m_View.EndUpdate();
        m_View.SetBusyCursor(false);
    });
    if (const TNetObject *network = entry.NetObject())
        AddNetworkEntries(entry, &network->NetResource);
    else if (const TCompObject *computer = entry.CompObject())
        AddServers(entry, computer->ComputerName);
    return true;
}

void TSelectOPCSource::AddServers(TSourceEntry &entry, const QString &computerName)
{
    // Any failure while creating the list, enumerating or reading details stops the search with
    // one error message; servers added before the failure remain in the tree.
    try {
        ComPtr<IOPCServerList> serverList;
        OPCCreateServerList(computerName, serverList);
        const GUID implemented[] = {CATID_OPCDAServer20};
        ComPtr<IEnumGUID> classes;
        OPCCheck(serverList->EnumClassesOfCategories(implemented, {}, classes));
        std::vector<GUID> fetched;
        // Fetches one class per call and stops when the result is not S_OK or the batch is empty.
        while (classes && classes->Next(1, fetched) == S_OK && !fetched.empty()) {
            auto server = std::make_unique<TServObject>();
            server->ComputerName = computerName;
            server->GUID = fetched.back();
            fetched.clear();
            OPCCheck(serverList->GetClassDetails(server->GUID, server->ID, server->Name));
            bool accept = true;
            if (m_OnFilterServer)
                m_OnFilterServer(*server, accept);
            if (accept) {
                QString text = server->Name;
                AddEntry(entry, std::move(text), siServer, std::move(server), false);
            }
        }
    } catch (...) {
        m_View.ShowError(QStringLiteral("Fehler beim Suchen nach OPCServern auf \"%1\": %2.")
                             .arg(ComputerDisplayName(computerName), CurrentExceptionText()));
    }
}

bool TSelectOPCSource::Choose(const TSourceEntry *entry)
{
    if (!entry || m_Selecting || m_Closed)
        return false;
    const TServObject *server = entry->ServObject();
    // "(Kein)" is the one entry of the first level without an object.
    const bool noServer = !entry->Object() && entry->Parent() == &m_Root;
    // Network and computer entries are refused, so clicking them neither selects nor closes.
    if (!server && !noServer)
        return false;

    // Set before hiding and before the handler, so a Choose or Deactivate arriving meanwhile
    // returns at once.
    m_Selecting = true;
    // A copy outlives the tree, which the guard below destroys after the handler.
    m_ChosenServer = server ? std::optional<TServObject>(*server) : std::nullopt;
    m_ChosenText = server ? entry->Text() : NoServerText;
    m_View.HideWindow();
    // The tree goes and the window closes even when the owner's handler throws.
    const auto finish = qScopeGuard([this] {
        RemoveChildren(m_Root);
        m_Closed = true;
        m_View.CloseWindow();
    });
    if (m_OnSelect)
        m_OnSelect(server, m_ChosenText);
    return true;
}

void TSelectOPCSource::Deactivate()
{
    // After a choice or an earlier close nothing happens, so a closing window reports no cancel
    // after a selection.
    if (m_Selecting || m_Closed)
        return;
    m_ChosenServer.reset();
    m_ChosenText.clear();
    m_Closed = true;
    m_View.CloseWindow();
    if (m_OnCancel)
        m_OnCancel();
}
