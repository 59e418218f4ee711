/*
 * The main window: it builds the actions, menus, tool bar, the three stacked pages (welcome, run
 * time, wait), the collapsible section panels, the current-values table and the event log grid,
 * and passes each command to the TRuntimeControl it owns. The control signals StateChanged, and
 * RefreshDisplay then redraws every panel from the Describe… functions, the caption and the
 * enabled state of the actions. Actions are found by a case-insensitive name, so the links in
 * labels and RunActionByName reach them by their objectName. Event log entries come in through
 * WM_EVENTLOGNOTIFY and are drained into the grid, and WM_STARTDOCUMENT hands over the first
 * document. The form becomes the logger's notify window on its first show, it applies the stored
 * settings when it is built, and it stores them when it closes.
 */
#include "app/MainForm.h"

#include "acquisition/xOPCClientBridge.h"
#include "app/Artwork.h"
#include "app/xfrmAbout.h"
#include "app/xfrmEditTimeIntervalDlg.h"
#include "cache/xDataCache.h"
#include "database/xADOBridge.h"
#include "document/IniFile.h"
#include "document/xTDWDocument.h"
#include "eventlog/xEventLog.h"
#include "platform/system/ExceptionText.h"
#include "platform/system/WindowMessages.h"
#include "settings/ZonedDateTime.h"
#include "settings/xCommon.h"
#include "windows/xAlertWin.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// A collapsed panel's fixed height: the header is 22 pixels (CollapsedHeight - 2), and the panel
// layout's 1-pixel top and bottom margins bring it to 24.
constexpr int CollapsedHeight = 24;
// Column indexes of the four-column event log grid. The sender column is hidden unless debugging
// is enabled.
constexpr int EventImageColumn = 0, EventTimeColumn = 1, EventMessageColumn = 2,
              EventSenderColumn = 3;
// The cell in the image column stores its TEventImage as an int under this role, so that EventText
// can rebuild the row text from the grid alone. UserRole + 1 keeps it apart from Qt's standard
// roles.
constexpr int EventImageRole = Qt::UserRole + 1;

// A rich-text label whose links can be used with the mouse and the keyboard. Without these
// interaction flags linkActivated would not fire. Each caller connects that signal to
// LinkActivated, so the href must be an action name.
QLabel *NewLinkLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    return label;
}

// An invalid color puts back the parent's normal text color, so a label that was coloured for one
// status returns to plain for the next. The label must have a parent widget, because that widget's
// palette is read.
void SetTextColor(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(
        QPalette::WindowText,
        color.isValid() ? color : label->parentWidget()->palette().color(QPalette::WindowText));
    label->setPalette(palette);
}

// The logo of the tool bar opens the about box when clicked.
class TClickableLabel : public QLabel
{
public:
    using QLabel::QLabel;
    std::function<void()> OnClick;

protected:
    // The click fires only when the left button is released inside the label, so moving off the
    // label before releasing cancels it. Nothing happens while OnClick is unset.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            OnClick)
            OnClick();
    }
};

} // namespace

// A panel with a header line whose button collapses it to the header.
class TSectionPanel : public QFrame
{
public:
    // expandedHeight 0: the panel takes what its layout gives it, at least minimumHeight.
    TSectionPanel(const QString &objectName, const QString &title, int expandedHeight,
                  int minimumHeight, QWidget *parent)
        : QFrame(parent), m_ExpandedHeight(expandedHeight), m_MinimumHeight(minimumHeight)
    {
        setObjectName(objectName);
        setFrameShape(QFrame::StyledPanel);
        auto *header = new QWidget(this);
        // The fixed header height, plus the 1-pixel margins set below, makes exactly
        // CollapsedHeight, so a collapsed panel shows the header and nothing else.
        header->setFixedHeight(CollapsedHeight - 2);
        header->setAutoFillBackground(true);
        QPalette palette = header->palette();
        palette.setColor(QPalette::Window, QColor(0xDC, 0xE6, 0xF0));
        header->setPalette(palette);
        m_Toggle = new QToolButton(header);
        m_Toggle->setObjectName(objectName + QStringLiteral("Toggle"));
        m_Toggle->setAutoRaise(true);
        m_Toggle->setFixedSize(20, 20);
        auto *caption = new QLabel(title, header);
        QFont bold = caption->font();
        bold.setBold(true);
        caption->setFont(bold);
        m_HeaderLayout = new QHBoxLayout(header);
        m_HeaderLayout->setContentsMargins(2, 0, 6, 0);
        m_HeaderLayout->addWidget(m_Toggle);
        m_HeaderLayout->addWidget(caption);
        m_HeaderLayout->addStretch();
        // The body holds the panel's content. SetExpanded shows or hides it, and the header always
        // stays visible.
        m_Body = new QWidget(this);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(1, 1, 1, 1);
        layout->setSpacing(0);
        layout->addWidget(header);
        layout->addWidget(m_Body, 1);
        // The button first switches the state and then calls OnToggled, so the hook sees the new
        // Expanded() value.
        QObject::connect(m_Toggle, &QToolButton::clicked, this, [this] {
            SetExpanded(!m_Expanded);
            if (OnToggled)
                OnToggled();
        });
        // Sets the starting height and size policy. Until SetExpanded has run, the panel has
        // neither.
        SetExpanded(true);
    }

    // Callers give the body its own layout; the panel never fills it.
    QWidget *Body() const { return m_Body; }
    void AddHeaderWidget(QWidget *widget) { m_HeaderLayout->addWidget(widget); }
    bool Expanded() const { return m_Expanded; }

    // Three cases for the height. Collapsed gives a fixed 24. Expanded with a fixed height gives
    // that height, e.g. 169 for the server panel. Expanded with a flexible height sets minimum
    // m_MinimumHeight and no maximum, e.g. at least 150 for the values panel. setFixedHeight sets
    // both limits, so the flexible branch has to lift the maximum again, or a panel that had been
    // collapsed could not grow past 24.
    void SetExpanded(bool expanded)
    {
        m_Expanded = expanded;
        m_Body->setVisible(expanded);
        m_Toggle->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
        m_Toggle->setToolTip(expanded ? QCoreApplication::translate("TMainForm", "Zuklappen")
                                      : QCoreApplication::translate("TMainForm", "Aufklappen"));
        if (!expanded) {
            setFixedHeight(CollapsedHeight);
        } else if (m_ExpandedHeight > 0) {
            setFixedHeight(m_ExpandedHeight);
        } else {
            setMinimumHeight(m_MinimumHeight);
            setMaximumHeight(QWIDGETSIZE_MAX);
        }
        // Only an expanded flexible panel takes spare room; fixed-height and collapsed panels keep
        // their size in the layout.
        setSizePolicy(QSizePolicy::Preferred, expanded && m_ExpandedHeight == 0
                                                  ? QSizePolicy::Expanding
                                                  : QSizePolicy::Fixed);
    }

    // Called only from the header button. SetExpanded alone never calls it, so code that toggles a
    // panel directly has to call it itself if it needs the hook to run.
    std::function<void()> OnToggled;

private:
    // 0 means a flexible height; any other value is the fixed expanded height.
    int m_ExpandedHeight;
    int m_MinimumHeight;
    bool m_Expanded = true;
    QToolButton *m_Toggle = nullptr;
    QHBoxLayout *m_HeaderLayout = nullptr;
    QWidget *m_Body = nullptr;
};

// TCurrentValuesView

TCurrentValuesView::TCurrentValuesView(QWidget *parent) : QTreeView(parent)
{
    // The last column is not stretched by the header, because FillWidth sizes every column itself.
    header()->setStretchLastSection(false);
    // Each column width the user or a programmatic resize sets becomes that column's chosen width.
    // The one exception is a resize made while FillWidth is scaling, so the scaled widths never
    // overwrite the choice.
    connect(header(), &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        if (!m_Filling && column >= 0 && column < CurrentValueColumnCount)
            m_Chosen[std::size_t(column)] = width;
    });
}

// Grows each column to fit its contents but never below the width already chosen.
// resizeColumnToContents fires sectionResized, which writes the content width into m_Chosen, so
// the earlier choice is saved first and the larger of the two is kept. Chosen 110 and content 140
// give 140; chosen 110 and content 80 keep 110.
void TCurrentValuesView::WidenToContents()
{
    for (int i = 0; i < CurrentValueColumnCount; ++i) {
        const int chosen = m_Chosen[std::size_t(i)];
        resizeColumnToContents(i);
        m_Chosen[std::size_t(i)] = std::max(chosen, columnWidth(i));
    }
    FillWidth();
}

// Each resize of the viewport spreads the chosen widths over the new width again.
bool TCurrentValuesView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Resize)
        FillWidth();
    return QTreeView::viewportEvent(event);
}

// Scales the chosen widths up to fill the viewport and never down: scale is at least 1. With
// chosen widths summing to 1000 and a viewport of 1200, scale is 1.2, so a column chosen at 110
// becomes 132. When the viewport is narrower, the chosen widths are kept and the view scrolls
// horizontally.
void TCurrentValuesView::FillWidth()
{
    // Returns without resizing before a model is set or while the header's column count differs
    // from the expected one.
    if (!model() || header()->count() != CurrentValueColumnCount)
        return;
    const int chosen = std::accumulate(m_Chosen.begin(), m_Chosen.end(), 0);
    const int available = viewport()->width();
    // A zero total would divide by zero below.
    if (chosen <= 0)
        return;
    // Set while resizing so that the sectionResized handler does not take the scaled widths as
    // chosen ones.
    m_Filling = true;
    const double scale = std::max(1.0, double(available) / double(chosen));
    int used = 0;
    for (int i = 0; i < CurrentValueColumnCount - 1; ++i) {
        // Truncating to int may leave a few pixels unused; the last column takes them up.
        const int width = int(m_Chosen[std::size_t(i)] * scale);
        header()->resizeSection(i, width);
        used += width;
    }
    // The last column takes what rounding left over, so the columns end at the window's edge.
    const int last = m_Chosen.back();
    // When the view is widened, the last column gets the remainder and never less than its chosen
    // width. When it is not widened, the last column keeps its chosen width.
    header()->resizeSection(CurrentValueColumnCount - 1,
                            scale > 1.0 ? std::max(last, available - used) : last);
    m_Filling = false;
}

// TCurrentValuesModel

TCurrentValuesModel::TCurrentValuesModel(QObject *parent)
    : QAbstractTableModel(parent), m_Titles(CurrentValueColumnTitles())
{
}

// FillCurrentValueRows fills m_Rows from the cache and returns how many rows are in use. The model
// then reports the change in row count to the view before marking all remaining rows as changed.
// Going from 5 rows to 8 inserts rows 5 to 7; going from 8 to 5 removes rows 5 to 7. m_Count
// changes between the begin and end calls, as Qt's model protocol requires.
void TCurrentValuesModel::Refresh(const TDataCache &cache)
{
    const int count = FillCurrentValueRows(cache, m_Rows, true);
    if (count > m_Count) {
        beginInsertRows(QModelIndex(), m_Count, count - 1);
        m_Count = count;
        endInsertRows();
    } else if (count < m_Count) {
        beginRemoveRows(QModelIndex(), count, m_Count - 1);
        m_Count = count;
        endRemoveRows();
    }
    // Drop what removed rows still hold, so a vanished cache entry is never referred to.
    for (std::size_t i = std::size_t(count); i < m_Rows.size() && m_Rows[i].Item; ++i)
        m_Rows[i] = TCurrentValueRow();
    // index(count - 1, …) needs at least one row; an empty cache only removes rows.
    if (count > 0)
        emit dataChanged(index(0, 0), index(count - 1, CurrentValueColumnCount - 1),
                         {Qt::DisplayRole, Qt::ForegroundRole});
}

int TCurrentValuesModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: no index has children.
    return parent.isValid() ? 0 : m_Count;
}

int TCurrentValuesModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : CurrentValueColumnCount;
}

// Tooltips show the same text as the cells, so text cut off by a narrow column can still be read.
// Rows with an alert are drawn in red; every other role is left to the view.
QVariant TCurrentValuesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_Count)
        return QVariant();
    TCurrentValueRow &row = m_Rows[std::size_t(index.row())];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return index.column() == 4 ? CurrentValueText(row) : row.Texts[std::size_t(index.column())];
    if (role == Qt::ForegroundRole && row.Alert)
        return QColor(StatusColor::Red);
    return QVariant();
}

QVariant TCurrentValuesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Titles are given only for horizontal display requests inside the title list; any other
    // section gets no header text.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < m_Titles.size())
        return m_Titles[section];
    return QVariant();
}

// TStartDocumentEvent

TStartDocumentEvent::TStartDocumentEvent(std::unique_ptr<TTDWDocument> document)
    : QEvent(QEvent::Type(WM_STARTDOCUMENT)), m_Document(std::move(document))
{
}

// Defined here, where TTDWDocument is a complete type, so that the unique_ptr member can delete
// it.
TStartDocumentEvent::~TStartDocumentEvent() = default;

// Moves the document out; a second call yields null.
std::unique_ptr<TTDWDocument> TStartDocumentEvent::TakeDocument()
{
    return std::move(m_Document);
}

// TMainForm

TMainForm::TMainForm(TDataCache *dataCache, QWidget *parent)
    : QMainWindow(parent), m_DataCache(dataCache ? dataCache : TSingletonDataCache::Instance()),
      m_OwnsSingleton(!dataCache), m_UIThreadID(CurrentThreadID())
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Tidewell"));
    setWindowIcon(QIcon(LogoMark(64)));
    // A refresh skipped by the throttle is made up for when the interval is over, so the tree
    // never stays behind the last data change.
    m_PendingTreeRefresh = new QTimer(this);
    // Single-shot: RefreshCurrentValues arms it for one catch-up refresh after a throttled update.
    m_PendingTreeRefresh->setSingleShot(true);
    connect(m_PendingTreeRefresh, &QTimer::timeout, this, &TMainForm::RefreshCurrentValues);

    // Must exist before CreateActions, whose commands hold a reference to *m_Control.
    m_Control = std::make_unique<TRuntimeControl>(m_DataCache, this);
    m_AlertForm = std::make_unique<TAlertForm>();
    m_AlertForm->SetMainWindow(this);

    // Actions first: the menus and tool bar look them up by name, and Action returns null for a
    // name not yet added.
    CreateActions();
    CreateMenusAndToolBar();

    // Pages in the stack: welcome, run time, and the wait panel shown during loading. RefreshPage
    // picks one.
    m_Pages = new QStackedWidget(this);
    m_WelcomePage = CreateWelcomePage();
    m_RunTimePage = CreateRunTimePage();
    m_WaitPanel = CreateWaitPanel();
    m_Pages->addWidget(m_WelcomePage);
    m_Pages->addWidget(m_RunTimePage);
    m_Pages->addWidget(m_WaitPanel);

    // Pages above, event log below. Neither pane can be collapsed to nothing, and extra height
    // goes to the pages, starting at 400 and 160.
    m_Splitter = new QSplitter(Qt::Vertical, this);
    m_Splitter->setObjectName(QStringLiteral("Splitter"));
    m_Splitter->setChildrenCollapsible(false);
    m_Splitter->addWidget(m_Pages);
    m_Splitter->addWidget(CreateEventLogPanel());
    m_Splitter->setStretchFactor(0, 1);
    m_Splitter->setStretchFactor(1, 0);
    m_Splitter->setSizes({400, 160});
    setCentralWidget(m_Splitter);
    CreateStatusBar();

    // The "generated by" column is only shown when debugging is enabled.
    if (!AppInfo().DebugEnabled)
        m_EventLogGrid->setColumnHidden(EventSenderColumn, true);
    auto *help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, [this] { ShowHelp(7); });

    // Every state change redraws all of the display; a document change only updates the enabled
    // actions.
    connect(m_Control.get(), &TRuntimeControl::StateChanged, this, &TMainForm::RefreshDisplay);
    connect(m_Control.get(), &TRuntimeControl::DocumentChanged, this, &TMainForm::UpdateActions);

    // Runs after CreateRunTimePage, because it resizes the columns of the current-values table,
    // and those sizes become the chosen widths.
    ApplySettings();
    RefreshDisplay();
}

// The logger stops posting to this window first. The control is destroyed before the singleton
// cache it was built on is released, and the cache is released only when the form took the
// singleton itself.
TMainForm::~TMainForm()
{
    EventLogger().SetNotifyWindow(nullptr);
    m_Control.reset();
    if (m_OwnsSingleton)
        TSingletonDataCache::ReleaseInstance();
}

// Actions are keyed in lower case, so Action and RunActionByName match names regardless of case; a
// second action with the same name replaces the first in the lookup. The form is the parent and
// owns each action.
QAction *TMainForm::AddAction(const QString &name, const QString &caption,
                              const QKeySequence &shortcut)
{
    auto *action = new QAction(caption, this);
    action->setObjectName(name);
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    m_Actions.insert(name.toLower(), action);
    return action;
}

// Null for an unknown name; callers such as UpdateActions dereference the result, so they use only
// names added in CreateActions.
QAction *TMainForm::Action(const QString &name) const
{
    return m_Actions.value(name.toLower());
}

// Enabled states are brought up to date before the check, so a link runs only a command that is
// allowed right now. A disabled action is skipped but still counts as found: false means only that
// the name is unknown.
bool TMainForm::RunActionByName(const QString &name)
{
    QAction *action = Action(name);
    if (!action)
        return false;
    UpdateActions();
    if (action->isEnabled())
        action->trigger();
    return true;
}

// The enabled state of the matching action depends on whether a handler is set, so each setter
// updates the actions.
void TMainForm::SetConfigureBridgeHandler(std::function<void()> handler)
{
    m_ConfigureBridgeHandler = std::move(handler);
    UpdateActions();
}

void TMainForm::SetUseConfigDataBaseHandler(std::function<void()> handler)
{
    m_UseConfigDataBaseHandler = std::move(handler);
    UpdateActions();
}

void TMainForm::SetOptionsHandler(std::function<void()> handler)
{
    m_OptionsHandler = std::move(handler);
    UpdateActions();
}

// Any exception a command throws is logged as an error with this form as sender instead of
// reaching the event loop. The actions are updated either way, because a command that failed
// halfway can still have changed state.
void TMainForm::Guard(const std::function<void()> &command)
{
    try {
        command();
    } catch (...) {
        EventLogger().Log(etError, 1, this, CurrentExceptionText());
    }
    UpdateActions();
}

void TMainForm::CreateActions()
{
    QStyle *style = this->style();
    // Every command runs through Guard, so its errors are logged and the enabled states are
    // refreshed afterwards.
    auto command = [this](QAction *action, std::function<void()> run) {
        connect(action, &QAction::triggered, this, [this, run] { Guard(run); });
    };
    TRuntimeControl &control = *m_Control;

    QAction *a = AddAction(QStringLiteral("actFileNew"), tr("Neu"), QKeySequence(tr("Ctrl+N")));
    a->setIcon(style->standardIcon(QStyle::SP_FileIcon));
    command(a, [&control] { control.NewDocument(); });
    // Close runs the same NewDocument as New.
    command(AddAction(QStringLiteral("actFileClose"), tr("Schließen")),
            [&control] { control.NewDocument(); });
    a = AddAction(QStringLiteral("actFileOpen"), tr("Öffnen..."), QKeySequence(tr("Ctrl+O")));
    a->setIcon(style->standardIcon(QStyle::SP_DialogOpenButton));
    command(a, [&control] { control.OpenDocument(); });
    a = AddAction(QStringLiteral("actFileUseConfigDataBase"),
                  tr("Konfigurationsdatenbank verwenden..."));
    a->setIcon(style->standardIcon(QStyle::SP_DriveNetIcon));
    // Without a handler the command does nothing, and UpdateActions keeps the action disabled.
    command(a, [this] {
        if (m_UseConfigDataBaseHandler)
            m_UseConfigDataBaseHandler();
    });
    a = AddAction(QStringLiteral("actFileSave"), tr("Speichern"), QKeySequence(tr("Ctrl+S")));
    a->setIcon(style->standardIcon(QStyle::SP_DialogSaveButton));
    command(a, [&control] { control.SaveDocument(false); });
    command(AddAction(QStringLiteral("actFileSaveAs"), tr("Speichern unter...")),
            [&control] { control.SaveDocument(true); });
    command(AddAction(QStringLiteral("actFileCloseApp"), tr("Beenden")), [this] { close(); });

    a = AddAction(QStringLiteral("actEditConfigureBridge"), tr("Bridge konfigurieren..."),
                  QKeySequence(Qt::Key_F3));
    a->setIcon(style->standardIcon(QStyle::SP_FileDialogDetailedView));
    command(a, [this] {
        if (m_ConfigureBridgeHandler)
            m_ConfigureBridgeHandler();
    });
    a = AddAction(QStringLiteral("actPlay"), tr("Datenerfassung wieder aufnehmen"));
    a->setIcon(style->standardIcon(QStyle::SP_MediaPlay));
    command(a, [&control] { control.Play(); });
    a = AddAction(QStringLiteral("actPause"), tr("Datenerfassung anhalten"));
    a->setIcon(style->standardIcon(QStyle::SP_MediaPause));
    command(a, [&control] { control.Pause(); });
    a = AddAction(QStringLiteral("actStop"), tr("Datenerfassung stoppen"));
    a->setIcon(style->standardIcon(QStyle::SP_MediaStop));
    command(a, [&control] { control.Stop(); });
    command(AddAction(QStringLiteral("actEditDBForceWriteIntervall"),
                      tr("Max. Schreibintervall ändern...")),
            [&control] { control.EditForcedWriteInterval(); });
    command(
        AddAction(QStringLiteral("actEditOPCUpdateRate"), tr("Aktualisierungsintervall ändern...")),
        [&control] { control.EditUpdateRate(); });
    a = AddAction(QStringLiteral("actViewUpdate"), tr("Aktualisieren"), QKeySequence(Qt::Key_F5));
    a->setIcon(style->standardIcon(QStyle::SP_BrowserReload));
    command(a, [&control] { control.RefreshNow(); });
    // The options handler can change the configuration that WindowCaption reads, so the caption is
    // rebuilt after it.
    command(AddAction(QStringLiteral("actExtrasConfigAction"), tr("Umgebungsoptionen..."),
                      QKeySequence(Qt::Key_F12)),
            [this] {
                if (m_OptionsHandler)
                    m_OptionsHandler();
                UpdateCaption();
            });

    a = AddAction(QStringLiteral("actEditCopyCurrentEvent"), tr("Kopieren"),
                  QKeySequence(tr("Ctrl+C")));
    // The shortcut applies only while the focus is inside a widget that holds the action, which is
    // the event log grid. Ctrl+C elsewhere is left to other widgets.
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    command(a, [this] { CopyCurrentEvent(); });
    command(
        AddAction(QStringLiteral("actEditExportEventLog"), tr("Ereignisprotokoll exportieren...")),
        [this] { ExportEventLogWithDialog(); });
    // A checkable action driven by toggled rather than triggered, so SetEventLogHalted blocks its
    // signals when it sets the check mark itself.
    a = AddAction(QStringLiteral("HaltEventLogAction"), tr("Ereignisprotokoll anhalten"));
    a->setCheckable(true);
    connect(a, &QAction::toggled, this,
            [this](bool halted) { Guard([this, halted] { SetEventLogHalted(halted); }); });
    command(AddAction(QStringLiteral("CloseCurrentEventLogAction"),
                      tr("Aktuelle Ereignisprotokoll-Datei abschließen")),
            [this] { CloseCurrentEventLog(); });

    // Checking a view action flips its panel; UpdateActions then sets the check mark from the
    // panel's real state.
    a = AddAction(QStringLiteral("actViewRemoteServer"), tr("OPC-Quellserver"));
    a->setCheckable(true);
    command(a, [this] { m_ServerPanel->SetExpanded(!m_ServerPanel->Expanded()); });
    a = AddAction(QStringLiteral("actViewDatabase"), tr("Zieldatenbank"));
    a->setCheckable(true);
    command(a, [this] { m_DataBasePanel->SetExpanded(!m_DataBasePanel->Expanded()); });
    a = AddAction(QStringLiteral("actViewEventLog"), tr("Ereignisprotokoll"));
    a->setCheckable(true);
    // SetExpanded does not run OnToggled, so it is called here to resize the splitter as the
    // header button would.
    command(a, [this] {
        m_EventPanel->SetExpanded(!m_EventPanel->Expanded());
        m_EventPanel->OnToggled();
    });
    command(AddAction(QStringLiteral("actAutoSizeColumns"), tr("Spaltenbreiten anpassen")),
            [this] { AutoSizeColumns(); });

    a = AddAction(QStringLiteral("actHelpAbout"), tr("Info..."));
    command(a, [this] { TAboutDlg::ShowAbout(this); });
    a = AddAction(QStringLiteral("actHelpHelp"), tr("Hilfe (englisch)..."));
    a->setIcon(style->standardIcon(QStyle::SP_DialogHelpButton));
    command(a, [this] { ShowHelp(1); });
    command(AddAction(QStringLiteral("actHelpFirstSteps"), tr("Erste Schritte (englisch)...")),
            [this] { ShowHelp(2); });
    command(AddAction(QStringLiteral("actHelpOpenUserManual"),
                      tr("Benutzerhandbuch öffnen (englisch)...")),
            [] { OpenUserManual(); });
    command(AddAction(QStringLiteral("actHelpKestromHomepage"), tr("Kestrom Website öffnen...")),
            [] { QDesktopServices::openUrl(QUrl(KestromHomepage)); });
}

void TMainForm::CreateMenusAndToolBar()
{
    // An empty name adds a separator; every other name must be an action added in CreateActions.
    auto add = [this](QMenu *menu, std::initializer_list<const char *> names) {
        for (const char *name : names) {
            if (!*name)
                menu->addSeparator();
            else
                menu->addAction(Action(QString::fromLatin1(name)));
        }
    };
    add(menuBar()->addMenu(tr("&Datei")),
        {"actFileNew", "actFileOpen", "actFileUseConfigDataBase", "", "actFileSave",
         "actFileSaveAs", "actFileClose", "", "actFileCloseApp"});
    add(menuBar()->addMenu(tr("&Bearbeiten")),
        {"actEditConfigureBridge", "", "actEditDBForceWriteIntervall", "actEditOPCUpdateRate", "",
         "actEditCopyCurrentEvent", "actEditExportEventLog"});
    add(menuBar()->addMenu(tr("&Ansicht")),
        {"actViewRemoteServer", "actViewDatabase", "actViewEventLog", "", "actAutoSizeColumns",
         "actViewUpdate"});
    add(menuBar()->addMenu(tr("Daten&erfassung")), {"actPlay", "actPause", "actStop"});
    add(menuBar()->addMenu(tr("E&xtras")),
        {"actExtrasConfigAction", "", "HaltEventLogAction", "CloseCurrentEventLogAction"});
    add(menuBar()->addMenu(tr("&Hilfe")),
        {"actHelpHelp", "actHelpFirstSteps", "actHelpOpenUserManual", "", "actHelpKestromHomepage",
         "", "actHelpAbout"});

    QToolBar *bar = addToolBar(tr("Werkzeugleiste"));
    bar->setObjectName(QStringLiteral("ToolBar"));
    bar->setMovable(false);
    bar->setIconSize(QSize(22, 22));
    // Same convention as the menus: an empty name is a separator.
    for (const char *name :
         {"actFileNew", "actFileUseConfigDataBase", "actFileOpen", "actFileSave", "",
          "actEditConfigureBridge", "", "actPlay", "actPause", "actStop", "", "actHelpHelp"}) {
        if (!*name)
            bar->addSeparator();
        else
            bar->addAction(Action(QString::fromLatin1(name)));
    }
    // The expanding spacer pushes the logo to the right end of the tool bar.
    auto *spacer = new QWidget(bar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spacer);
    auto *logo = new TClickableLabel(bar);
    logo->setObjectName(QStringLiteral("imgLogo"));
    logo->setPixmap(LogoWithName(28));
    logo->setContentsMargins(0, 0, 6, 0);
    logo->setCursor(Qt::PointingHandCursor);
    logo->setToolTip(tr("Info..."));
    // The logo reuses the about action, so it acts exactly like the menu entry.
    logo->OnClick = [this] { Action(QStringLiteral("actHelpAbout"))->trigger(); };
    bar->addWidget(logo);
}

QWidget *TMainForm::CreateWelcomePage()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("WelcomePage"));
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, Qt::white);
    page->setPalette(palette);

    auto *heading = new QLabel(tr("Willkommen bei der Kestrom Tidewell"), page);
    heading->setObjectName(QStringLiteral("lblWelcome"));
    QFont font = heading->font();
    font.setPointSize(font.pointSize() + 8);
    font.setBold(true);
    heading->setFont(font);
    auto *subtitle =
        new QLabel(tr("Übertragung von OPC-Daten zu einer beliebigen ADO-Datenbank"), page);
    font = subtitle->font();
    font.setPointSize(font.pointSize() + 2);
    subtitle->setFont(font);
    auto *logo = new QLabel(page);
    logo->setPixmap(LogoMark(96));

    // Hidden until HandleStartDocument shows it, so it does not appear while the first document is
    // being loaded.
    m_FirstSteps = new QGroupBox(tr("Erste Schritte"), page);
    m_FirstSteps->setObjectName(QStringLiteral("grpFirstSteps"));
    // Each href is an action name; LinkActivated runs it through RunActionByName and honours its
    // enabled state.
    auto *steps =
        NewLinkLabel(tr("Noch ist keine Konfiguration geladen. Wählen Sie "
                        "<a href=\"actEditConfigureBridge\">Bridge konfigurieren...</a>, um einen "
                        "OPC-Quellserver und eine Zieldatenbank festzulegen, oder öffnen Sie eine "
                        "gespeicherte Konfiguration.<br><br>Eine Einführung gibt die Hilfe unter "
                        "<a href=\"actHelpFirstSteps\">Erste Schritte</a>."),
                     m_FirstSteps);
    steps->setObjectName(QStringLiteral("lblFirstSteps"));
    steps->setWordWrap(true);
    connect(steps, &QLabel::linkActivated, this, &TMainForm::LinkActivated);
    auto *boxLayout = new QVBoxLayout(m_FirstSteps);
    boxLayout->addWidget(steps);
    m_FirstSteps->setMaximumWidth(560);
    m_FirstSteps->hide();

    auto *text = new QVBoxLayout;
    text->addWidget(heading);
    text->addWidget(subtitle);
    auto *top = new QHBoxLayout;
    top->addWidget(logo);
    top->addSpacing(16);
    top->addLayout(text, 1);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(32, 28, 32, 16);
    layout->addLayout(top);
    layout->addSpacing(24);
    layout->addWidget(m_FirstSteps);
    layout->addStretch();
    return page;
}

QWidget *TMainForm::CreateWaitPanel()
{
    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("pnlWaitForLoad"));
    auto *first = new QLabel(tr("OPC Umgebung wird initialisiert..."), panel);
    auto *second = new QLabel(tr("Bitte haben Sie etwas Geduld..."), panel);
    QFont bold = first->font();
    bold.setBold(true);
    for (QLabel *label : {first, second}) {
        label->setFont(bold);
        label->setAlignment(Qt::AlignCenter);
    }
    auto *layout = new QVBoxLayout(panel);
    layout->addStretch();
    layout->addWidget(first);
    layout->addSpacing(12);
    layout->addWidget(second);
    layout->addStretch();
    return panel;
}

QWidget *TMainForm::CreateRunTimePage()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("RunTimePage"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    // Label pairs in a grid: caption, value label with the given objectName.
    auto addField = [this](QGridLayout *grid, int row, int column, const QString &caption,
                           const QString &name, bool link = false) {
        auto *title = new QLabel(caption, grid->parentWidget());
        auto *value =
            link ? NewLinkLabel(QString(), grid->parentWidget()) : new QLabel(grid->parentWidget());
        value->setObjectName(name);
        value->setTextInteractionFlags(value->textInteractionFlags() | Qt::TextSelectableByMouse);
        if (link)
            connect(value, &QLabel::linkActivated, this, &TMainForm::LinkActivated);
        grid->addWidget(title, row, column);
        grid->addWidget(value, row, column + 1);
        m_Fields.insert(name, value);
        return value;
    };

    // Fixed at 169 pixels when expanded.
    m_ServerPanel =
        new TSectionPanel(QStringLiteral("pnlRemoteServer"), tr("OPC-Quellserver"), 169, 0, page);
    auto *grid = new QGridLayout(m_ServerPanel->Body());
    grid->setContentsMargins(8, 4, 8, 4);
    grid->setVerticalSpacing(2);
    grid->setHorizontalSpacing(8);
    addField(grid, 0, 0, tr("Status:"), QStringLiteral("lblOPCStatus"));
    addField(grid, 1, 0, tr("Name:"), QStringLiteral("lblOPCName"));
    addField(grid, 2, 0, tr("ID:"), QStringLiteral("lblOPCID"));
    addField(grid, 3, 0, tr("Computer:"), QStringLiteral("lblOPCComputer"));
    addField(grid, 4, 0, tr("Letzte Aktualisierung:"), QStringLiteral("lblOPCLastUpdate"));
    addField(grid, 5, 0, tr("Aktualisierungsintervall:"), QStringLiteral("lblOPCUpdateRate"), true);
    addField(grid, 0, 2, tr("Version:"), QStringLiteral("lblOPCVersion"));
    addField(grid, 1, 2, tr("Herstellerinformationen:"), QStringLiteral("lblOPCVendorInfo"));
    addField(grid, 2, 2, tr("Aktiv seit:"), QStringLiteral("lblOPCStartTime"));
    addField(grid, 3, 2, tr("Aktuelle Serverzeit:"), QStringLiteral("lblOPCCurrentTime"));
    addField(grid, 4, 2, tr("Letzte Ausführungszeit:"), QStringLiteral("lblOPCExecutionTime"));
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(6, 1);
    m_Fields.value(QStringLiteral("lblOPCVendorInfo"))->setWordWrap(true);

    // Fixed at 144 pixels when expanded.
    m_DataBasePanel =
        new TSectionPanel(QStringLiteral("pnlDatabase"), tr("ADO-Zieldatenbank"), 144, 0, page);
    grid = new QGridLayout(m_DataBasePanel->Body());
    grid->setContentsMargins(8, 4, 8, 4);
    grid->setVerticalSpacing(2);
    grid->setHorizontalSpacing(8);
    addField(grid, 0, 0, tr("Status:"), QStringLiteral("lblDBStatus"));
    addField(grid, 1, 0, tr("Verbindung:"), QStringLiteral("lblDBConnection"));
    addField(grid, 2, 0, tr("Verbunden seit:"), QStringLiteral("lblDBConnectTime"));
    addField(grid, 3, 0, tr("Letzte Datenspeicherung:"), QStringLiteral("lblDBLastWrite"));
    addField(grid, 4, 0, tr("Letzte Ausführungszeit:"), QStringLiteral("lblDBExecutionTime"));
    addField(grid, 5, 0, tr("Erzwungene Datenspeicherung in:"), QStringLiteral("lblDBForcedWrite"),
             true);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(6, 1);
    m_Fields.value(QStringLiteral("lblDBConnection"))->setWordWrap(true);

    // Flexible height, at least 150 pixels, taking the page's spare room.
    m_ValuesPanel =
        new TSectionPanel(QStringLiteral("pnlCurrentValues"), tr("Aktuelle Werte"), 0, 150, page);
    auto *autoSize = NewLinkLabel(
        QStringLiteral("<a href=\"actAutoSizeColumns\">%1</a>").arg(tr("Spaltenbreiten anpassen")),
        m_ValuesPanel);
    autoSize->setObjectName(QStringLiteral("lblAutoSizeColumns"));
    connect(autoSize, &QLabel::linkActivated, this, &TMainForm::LinkActivated);
    m_ValuesPanel->AddHeaderWidget(autoSize);
    m_CurrentValues = new TCurrentValuesModel(this);
    m_DataCacheTable = new TCurrentValuesView(m_ValuesPanel->Body());
    m_DataCacheTable->setObjectName(QStringLiteral("DataCacheTable"));
    m_DataCacheTable->setModel(m_CurrentValues);
    m_DataCacheTable->setRootIsDecorated(false);
    m_DataCacheTable->setUniformRowHeights(true);
    m_DataCacheTable->setAlternatingRowColors(true);
    m_DataCacheTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_DataCacheTable->header()->setSectionsMovable(false);
    // New rows bring texts the default widths would cut.
    connect(m_CurrentValues, &QAbstractItemModel::rowsInserted, m_DataCacheTable,
            &TCurrentValuesView::WidenToContents);
    // These resizes fire sectionResized while FillWidth is not running, so they become the
    // starting chosen widths. The array holds exactly CurrentValueColumnCount entries.
    const int widths[CurrentValueColumnCount] = {110, 120, 70, 95, 110, 60, 120, 90, 90, 90, 100};
    for (int i = 0; i < CurrentValueColumnCount; ++i)
        m_DataCacheTable->header()->resizeSection(i, widths[i]);
    auto *valuesLayout = new QVBoxLayout(m_ValuesPanel->Body());
    valuesLayout->setContentsMargins(0, 0, 0, 0);
    valuesLayout->addWidget(m_DataCacheTable);

    // When the values panel collapses, this spacer expands to take the freed room, so the
    // collapsed panels stay at the top; while the panel is expanded, it takes no room.
    auto *rest = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_ValuesPanel->OnToggled = [rest, layout, this] {
        rest->changeSize(0, 0, QSizePolicy::Minimum,
                         m_ValuesPanel->Expanded() ? QSizePolicy::Fixed : QSizePolicy::Expanding);
        // changeSize alone does not make the layout recompute.
        layout->invalidate();
    };
    // The server and database panels only need the check marks of their view actions updated.
    m_ServerPanel->OnToggled = m_DataBasePanel->OnToggled = [this] { UpdateActions(); };
    layout->addWidget(m_ServerPanel);
    layout->addWidget(m_DataBasePanel);
    layout->addWidget(m_ValuesPanel, 1);
    layout->addItem(rest);
    return page;
}

QWidget *TMainForm::CreateEventLogPanel()
{
    m_EventPanel =
        new TSectionPanel(QStringLiteral("pnlEventLog"), tr("Ereignisprotokoll"), 0, 105, this);
    // The grid starts with one row that always stays last; EventCount subtracts it, and AddEvent
    // inserts each event before it. With rowCount 1 there are 0 events.
    m_EventLogGrid = new QTableWidget(1, 4, m_EventPanel->Body());
    m_EventLogGrid->setObjectName(QStringLiteral("EventLogGrid"));
    m_EventLogGrid->setHorizontalHeaderLabels(
        {QString(), tr("Zeit"), tr("Meldung"), tr("Erzeugt von")});
    m_EventLogGrid->verticalHeader()->hide();
    m_EventLogGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_EventLogGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_EventLogGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_EventLogGrid->setWordWrap(true);
    m_EventLogGrid->setIconSize(QSize(16, 16));
    QHeaderView *header = m_EventLogGrid->horizontalHeader();
    header->setMinimumSectionSize(20);
    header->resizeSection(EventImageColumn, 20);
    // Wide enough for the full time stamp in whatever font the desktop uses.
    header->resizeSection(EventTimeColumn,
                          std::max(135, m_EventLogGrid->fontMetrics().horizontalAdvance(
                                            QStringLiteral("2026-12-11 00:00:00,000")) +
                                            12));
    header->resizeSection(EventMessageColumn, 585);
    header->resizeSection(EventSenderColumn, 120);
    header->setSectionResizeMode(EventImageColumn, QHeaderView::Fixed);
    // The message column takes the width left over, so long messages wrap rather than scroll.
    header->setSectionResizeMode(EventMessageColumn, QHeaderView::Stretch);
    m_EventLogGrid->verticalHeader()->setDefaultSectionSize(20);
    m_EventLogGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    // Holding the copy action lets its widget-scoped Ctrl+C work inside the grid.
    m_EventLogGrid->addAction(Action(QStringLiteral("actEditCopyCurrentEvent")));
    // The enabled states are refreshed before the menu opens, e.g. whether a log file is open to
    // be closed.
    connect(m_EventLogGrid, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        UpdateActions();
        QMenu menu(this);
        menu.addAction(Action(QStringLiteral("CloseCurrentEventLogAction")));
        menu.addAction(Action(QStringLiteral("HaltEventLogAction")));
        menu.exec(m_EventLogGrid->viewport()->mapToGlobal(at));
    });
    // The copy action depends on the selection and the current row, so both signals update it.
    connect(m_EventLogGrid, &QTableWidget::itemSelectionChanged, this, &TMainForm::UpdateActions);
    connect(m_EventLogGrid, &QTableWidget::currentCellChanged, this, &TMainForm::UpdateActions);
    auto *layout = new QVBoxLayout(m_EventPanel->Body());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_EventLogGrid);

    // A collapsed log hides the splitter handle, so the user cannot drag it open again by that
    // route. Expanding gives the log 160 pixels again: a 560-pixel splitter is split 400 and 160.
    m_EventPanel->OnToggled = [this] {
        const bool expanded = m_EventPanel->Expanded();
        if (m_Splitter->count() > 1)
            m_Splitter->handle(1)->setVisible(expanded);
        if (expanded)
            m_Splitter->setSizes({m_Splitter->height() - 160, 160});
        UpdateActions();
    };
    return m_EventPanel;
}

// The status text stretches; the document name and icon sit in a permanent 250-pixel area at the
// right.
void TMainForm::CreateStatusBar()
{
    QStatusBar *bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar"));
    m_StatusText = new QLabel(bar);
    m_StatusText->setObjectName(QStringLiteral("stbStatusText"));
    m_StatusText->setMinimumWidth(200);
    bar->addWidget(m_StatusText, 1);
    auto *document = new QWidget(bar);
    document->setObjectName(QStringLiteral("stbDocument"));
    document->setFixedWidth(250);
    m_DocumentImage = new QLabel(document);
    m_DocumentImage->setFixedSize(16, 16);
    m_DocumentText = new QLabel(document);
    m_DocumentText->setObjectName(QStringLiteral("stbDocumentText"));
    auto *layout = new QHBoxLayout(document);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->addWidget(m_DocumentImage);
    layout->addWidget(m_DocumentText, 1);
    bar->addPermanentWidget(document);
}

void TMainForm::LinkActivated(const QString &link)
{
    // The link's href is an action name.
    RunActionByName(link);
}

// Display

void TMainForm::RefreshDisplay()
{
    // The two panels run before UpdateCaption, because they store the status texts the caption is
    // built from.
    RefreshSourceServerPanel();
    RefreshDataBasePanel();
    RefreshPage();
    RefreshCurrentValues();
    UpdateCaption();
    RefreshStatusBar();
    UpdateActions();
}

void TMainForm::RefreshSourceServerPanel()
{
    const TTDWDocument &document = m_Control->Document();
    // DescribeSourceServer turns the bridge, acquisition state, last callback time and clock into
    // the texts and colors shown; this method only copies them into the labels.
    const TSourceServerPanel panel = DescribeSourceServer(
        document.OPCBridge(), m_Control->State(), m_Control->LastCallbackTime, m_Control->Clock());
    // Kept for UpdateCaption.
    m_ServerStatus = panel.Status.Text;
    // A field given no color goes back to the normal text color.
    auto set = [this](const char *name, const QString &text, const QColor &color = QColor()) {
        QLabel *label = m_Fields.value(QString::fromLatin1(name));
        label->setText(text);
        SetTextColor(label, color);
    };
    set("lblOPCStatus", panel.Status.Text, panel.Status.Color);
    set("lblOPCName", panel.Name);
    set("lblOPCID", panel.ID);
    set("lblOPCComputer", panel.Computer);
    set("lblOPCExecutionTime", panel.ExecutionTime);
    set("lblOPCVersion", panel.Version, panel.FieldColor);
    set("lblOPCVendorInfo", panel.VendorInfo, panel.FieldColor);
    set("lblOPCStartTime", panel.ActiveSince, panel.FieldColor);
    set("lblOPCCurrentTime", panel.ServerTime, panel.FieldColor);
    set("lblOPCLastUpdate", panel.LastUpdate);
    QLabel *rate = m_Fields.value(QStringLiteral("lblOPCUpdateRate"));
    rate->setText(panel.UpdateInterval);
    // The update-rate link is hidden when the description says it does not apply.
    rate->setVisible(panel.UpdateIntervalVisible);
}

void TMainForm::RefreshDataBasePanel()
{
    const TTDWDocument &document = m_Control->Document();
    // Built from the database bridge, the state, the next forced write, the last write duration
    // and the local time of the control's clock.
    const TDataBasePanel panel =
        DescribeDataBase(document.DataBaseBridge(), m_Control->State(), m_Control->NextForcedWrite,
                         m_Control->LastWriteDuration, m_Control->Clock().LocalNow());
    m_DataBaseStatus = panel.Status.Text;
    auto set = [this](const char *name, const QString &text, const QColor &color = QColor()) {
        QLabel *label = m_Fields.value(QString::fromLatin1(name));
        label->setText(text);
        SetTextColor(label, color);
    };
    set("lblDBStatus", panel.Status.Text, panel.Status.Color);
    set("lblDBConnection", panel.Connection);
    set("lblDBConnectTime", panel.ConnectedSince);
    set("lblDBLastWrite", panel.LastWrite);
    set("lblDBExecutionTime", panel.ExecutionTime);
    set("lblDBForcedWrite", panel.ForcedWrite);
}

void TMainForm::RefreshPage()
{
    // While loading, the wait panel takes precedence; otherwise the document decides between the
    // run-time and welcome pages.
    if (m_WaitShown)
        m_Pages->setCurrentWidget(m_WaitPanel);
    else
        m_Pages->setCurrentWidget(ShowsRunTimePage(m_Control->Document()) ? m_RunTimePage
                                                                          : m_WelcomePage);
}

bool TMainForm::RunTimePageShown() const
{
    return m_Pages->currentWidget() == m_RunTimePage;
}

bool TMainForm::WaitPanelShown() const
{
    return m_Pages->currentWidget() == m_WaitPanel;
}

void TMainForm::SetClock(TClock &clock)
{
    // The control and both progress objects share one clock, so throttling, watchdog and progress
    // timing follow the same time, e.g. a test's clock.
    m_Control->SetClock(clock);
    m_ResolveProgress.SetClock(clock);
    m_ValidationProgress.SetClock(clock);
}

void TMainForm::RefreshCurrentValues()
{
    // Throttles table refreshes to one per TreeRefreshInterval ticks. The first refresh always
    // runs at once. After that, a call within the interval arms the single-shot timer for the rest
    // of it, interval + 1 - elapsed, and at least 1. With elapsed 200, it fires after interval -
    // 199. A timer already armed is left alone, so a burst of data changes yields one deferred
    // refresh.
    const std::int64_t elapsed = m_Control->Clock().TickCount() - m_LastTreeRefresh;
    if (m_TreeRefreshed && elapsed <= TreeRefreshInterval) {
        if (!m_PendingTreeRefresh->isActive())
            m_PendingTreeRefresh->start(int(std::clamp<std::int64_t>(
                TreeRefreshInterval + 1 - elapsed, 1, TreeRefreshInterval + 1)));
        return;
    }
    RefreshCurrentValuesNow();
}

bool TMainForm::TreeRefreshPending() const
{
    return m_PendingTreeRefresh->isActive();
}

void TMainForm::RefreshCurrentValuesNow()
{
    // A direct refresh makes any pending catch-up refresh unnecessary.
    m_PendingTreeRefresh->stop();
    m_LastTreeRefresh = m_Control->Clock().TickCount();
    m_TreeRefreshed = true;
    m_CurrentValues->Refresh(*m_DataCache);
}

void TMainForm::UpdateCaption()
{
    const TTDWDocument &document = m_Control->Document();
    // A status appears in the caption only for a bridge the document has.
    setWindowTitle(WindowCaption(Configuration(), document.OPCBridge() ? m_ServerStatus : QString(),
                                 document.DataBaseBridge() ? m_DataBaseStatus : QString()));
}

void TMainForm::RefreshStatusBar()
{
    const TStatusBarDocument panel = DescribeStatusBarDocument(m_Control->Document());
    m_DocumentText->setText(panel.Text);
    // A negative image index means no icon.
    m_DocumentImage->setPixmap(panel.Image >= 0 ? DocumentImage(panel.Image) : QPixmap());
}

void TMainForm::UpdateActions()
{
    const TTDWDocument &document = m_Control->Document();
    const TAcquisitionState state = m_Control->State();
    // Playing needs at least one bridge; the view actions for the server and database panels need
    // both, since only then can both panels be shown.
    const bool anyBridge = document.OPCBridge() || document.DataBaseBridge();
    const bool bothBridges = document.OPCBridge() && document.DataBaseBridge();
    // An untitled, unmodified document has nothing to close or save, so New, Close and Save As are
    // disabled.
    const bool dropable = !document.IsUntitled() || document.Modified();
    auto enable = [this](const char *name, bool enabled) {
        Action(QString::fromLatin1(name))->setEnabled(enabled);
    };
    enable("actPlay", state != asRunning && anyBridge);
    enable("actPause", state == asRunning && anyBridge);
    enable("actStop", state == asRunning && anyBridge);
    // Configuring the bridge is disabled while acquisition is stopped, and always when no handler
    // is set.
    enable("actEditConfigureBridge", state != asStopped && bool(m_ConfigureBridgeHandler));
    enable("actFileUseConfigDataBase", bool(m_UseConfigDataBaseHandler));
    enable("actExtrasConfigAction", bool(m_OptionsHandler));
    enable("actFileNew", dropable);
    enable("actFileClose", dropable);
    enable("actFileSaveAs", dropable);
    enable("actFileSave", document.Modified());
    enable("actEditDBForceWriteIntervall", document.DataBaseBridge() != nullptr);
    enable("actEditOPCUpdateRate",
           document.OPCBridge() && document.OPCBridge()->TransmitterCount() > 0);
    // The trailing empty row is not an event, so copying needs a selection and a current row below
    // EventCount.
    const int row = m_EventLogGrid->currentRow();
    enable("actEditCopyCurrentEvent",
           !m_EventLogGrid->selectedItems().isEmpty() && row >= 0 && row < EventCount());
    // Closing the current log file needs the logger to be saving a log.
    enable("CloseCurrentEventLogAction", EventLogger().SaveLog());
    enable("actViewRemoteServer", bothBridges);
    enable("actViewDatabase", bothBridges);
    // The check marks follow the panels' real state, also after the header button toggled them.
    Action(QStringLiteral("actViewRemoteServer"))
        ->setChecked(bothBridges && m_ServerPanel->Expanded());
    Action(QStringLiteral("actViewDatabase"))
        ->setChecked(bothBridges && m_DataBasePanel->Expanded());
    Action(QStringLiteral("actViewEventLog"))->setChecked(m_EventPanel->Expanded());
}

void TMainForm::AutoSizeColumns()
{
    // Fits each column to its contents, with no floor, unlike WidenToContents. The resizes go
    // through sectionResized, so the fitted widths become the chosen ones.
    for (int i = 0; i < CurrentValueColumnCount; ++i)
        m_DataCacheTable->resizeColumnToContents(i);
}

// TRuntimeView

void TMainForm::SetBusyCursor(bool busy)
{
    // Nested busy calls count depth, so only the outermost true sets the wait cursor and only the
    // matching false restores it. true, true, false keeps the wait cursor; a second false restores
    // it. A false at depth 0 does nothing.
    if (busy) {
        if (m_BusyDepth++ == 0)
            QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (m_BusyDepth > 0 && --m_BusyDepth == 0) {
        QApplication::restoreOverrideCursor();
    }
}

void TMainForm::ShowWaitPanel(bool shown)
{
    // The page is chosen by RefreshPage, which gives the wait panel precedence while this flag is
    // set.
    m_WaitShown = shown;
    RefreshPage();
    // Loading does not return to the event loop, so paint now.
    m_Pages->repaint();
}

void TMainForm::SetStatusText(const QString &text)
{
    // Repainted at once, like the wait panel, so the text shows during work that does not return
    // to the event loop.
    m_StatusText->setText(text);
    m_StatusText->repaint();
}

TDialogAnswer TMainForm::Ask(const QString &text)
{
    // Yes is the default; Escape and closing the window count as Cancel, so any answer other than
    // Yes or No is Cancel.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Tidewell"), text, QMessageBox::NoButton,
                    this);
    QPushButton *yes = box.addButton(tr("&Ja"), QMessageBox::YesRole);
    QPushButton *no = box.addButton(tr("&Nein"), QMessageBox::NoRole);
    QPushButton *cancel = box.addButton(tr("Abbrechen"), QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == yes)
        return TDialogAnswer::Yes;
    if (box.clickedButton() == no)
        return TDialogAnswer::No;
    return TDialogAnswer::Cancel;
}

std::optional<QString> TMainForm::ChooseOpenFile()
{
    // An empty path means the dialog was cancelled.
    const QString path = QFileDialog::getOpenFileName(this, tr("Tidewell-Dokument laden"),
                                                      QString(), tr("Tidewell-Dokumente (*.tdw)"));
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

std::optional<QString> TMainForm::ChooseSaveFile(const QString &preset)
{
    // The preset name is preselected, and a name typed without an extension gets ".tdw".
    // Cancelling, or accepting with no file, yields nullopt.
    QFileDialog dialog(this, tr("Tidewell-Dokument speichern unter"), QString(),
                       tr("Tidewell-Dokumente (*.tdw)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("tdw"));
    dialog.selectFile(preset);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

std::optional<int> TMainForm::EditTimeInterval(const QString &header, int value)
{
    return TEditTimeIntervalDlg::Execute(this, header, value);
}

void TMainForm::DocumentStarting(TTDWDocument &document)
{
    // Either bridge may be missing. Each one present reports its progress to an object owned by
    // this form; the bridge does not own it.
    if (TOPCClientBridge *opc = document.OPCBridge())
        opc->SetResolveProgress(&m_ResolveProgress);
    if (TADOBridge *db = document.DataBaseBridge())
        db->SetValidationProgress(&m_ValidationProgress);
}

// Event grid

int TMainForm::EventCount() const
{
    // One less than the row count, for the trailing empty row.
    return m_EventLogGrid->rowCount() - 1;
}

void TMainForm::DrainEventQueue()
{
    // Takes every queued entry at once and adds them with painting off, so a burst causes one
    // repaint; then it scrolls to the newest event. An empty queue changes nothing.
    const TEventLogEntryList entries = EventLogger().TakeEntries();
    if (entries.empty())
        return;
    m_EventLogGrid->setUpdatesEnabled(false);
    for (const auto &entry : entries)
        AddEvent(*entry);
    m_EventLogGrid->setUpdatesEnabled(true);
    m_EventLogGrid->scrollToItem(m_EventLogGrid->item(EventCount() - 1, EventTimeColumn));
    UpdateActions();
}

void TMainForm::AddEvent(const TEventLogEntry &entry)
{
    // At MaxEvents the oldest row is dropped first, so the grid never holds more than MaxEvents
    // events.
    if (EventCount() >= MaxEvents)
        m_EventLogGrid->removeRow(0);
    // The index just before the trailing row, where the new event goes.
    const int row = EventCount();
    m_EventLogGrid->insertRow(row);
    const TEventImage image = EventImageOf(entry.EventType);
    auto *imageItem = new QTableWidgetItem(EventImageIcon(image), QString());
    imageItem->setData(EventImageRole, int(image));
    m_EventLogGrid->setItem(row, EventImageColumn, imageItem);
    m_EventLogGrid->setItem(row, EventTimeColumn,
                            new QTableWidgetItem(EventTimeText(entry.TimeStamp)));
    m_EventLogGrid->setItem(row, EventMessageColumn, new QTableWidgetItem(entry.Message));
    m_EventLogGrid->setItem(row, EventSenderColumn,
                            new QTableWidgetItem(EventSenderText(entry, m_UIThreadID)));
    // The newest event becomes the selection, and its row height is fitted to the wrapped message.
    m_EventLogGrid->selectRow(row);
    m_EventLogGrid->resizeRowToContents(row);
    // Errors and warnings are also shown in the alert window.
    if (entry.EventType == etError || entry.EventType == etWarning)
        m_AlertForm->ShowEvent(entry);
}

QString TMainForm::EventText(int row) const
{
    // A missing cell counts as empty text, and a missing image cell as no image.
    auto text = [this, row](int column) {
        const QTableWidgetItem *item = m_EventLogGrid->item(row, column);
        return item ? item->text() : QString();
    };
    const QTableWidgetItem *image = m_EventLogGrid->item(row, EventImageColumn);
    return EventRowText(text(EventTimeColumn),
                        image ? TEventImage(image->data(EventImageRole).toInt())
                              : TEventImage::None,
                        text(EventMessageColumn), text(EventSenderColumn));
}

void TMainForm::CopyCurrentEvent()
{
    const int row = m_EventLogGrid->currentRow();
    // The trailing empty row and "no current row" copy nothing.
    if (row >= 0 && row < EventCount())
        QApplication::clipboard()->setText(EventText(row));
}

bool TMainForm::ExportEventLog(const QString &path) const
{
    // One line per event, each ended by CR LF.
    QString text;
    for (int row = 0; row < EventCount(); ++row)
        text += EventText(row) + QStringLiteral("\r\n");
    // QSaveFile writes to a temporary file and commit replaces the target only if every step
    // worked. The method returns false when opening or committing fails, and the target is left as
    // it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(EncodeDocumentText(text));
    return file.commit();
}

void TMainForm::ExportEventLogWithDialog()
{
    QFileDialog dialog(this, tr("Event-Log exportieren"), QString(), tr("Textdatei (*.txt)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().constFirst();
    // The exception reaches Guard, which logs it.
    if (!ExportEventLog(path))
        throw Exception(
            QStringLiteral("Die Datei \"%1\" konnte nicht geschrieben werden.").arg(path));
}

void TMainForm::SetEventLogHalted(bool halted)
{
    // Setting the same state again does nothing, so no message is logged twice.
    if (halted == m_Halted)
        return;
    m_Halted = halted;
    if (halted) {
        // Logged after m_Halted is set, so this message is queued and shown only when logging
        // resumes.
        EventLogger().Log(etInformation, 3, nullptr,
                          QStringLiteral("Die Ereignisprotokollierung wurde angehalten."));
    } else {
        // Entries queued while halted are shown first, so the start message comes after them.
        DrainEventQueue();
        EventLogger().Log(etInformation, 3, nullptr,
                          QStringLiteral("Die Ereignisprotokollierung wurde gestartet."));
    }
    // Setting the check mark would emit toggled and run this method again through Guard; the
    // blocker prevents that while keeping the mark in sync when the halt comes from elsewhere.
    QSignalBlocker block(Action(QStringLiteral("HaltEventLogAction")));
    Action(QStringLiteral("HaltEventLogAction"))->setChecked(halted);
}

void TMainForm::CloseCurrentEventLog()
{
    // Logged before the file is closed, so the message ends up in the file being closed.
    EventLogger().Log(
        etInformation, 3, this,
        QStringLiteral("Die aktuelle Ereignisprotokolldatei wurde manuell geschlossen."));
    EventLogger().CloseLogFile();
}

void TMainForm::ShowHelp(int context)
{
    // Help errors are logged rather than thrown to the caller.
    Guard([this, context] { m_Help.ShowContext(context); });
}

// Messages, start-up and shut-down

bool TMainForm::event(QEvent *event)
{
    // The window messages arrive as custom event types; each is handled here and reported as
    // handled.
    const int message = int(event->type());
    if (message == WM_EVENTLOGNOTIFY) {
        // While halted, the notification is accepted but the entries stay queued.
        if (!m_Halted)
            Guard([this] { DrainEventQueue(); });
        return true;
    }
    if (message == WM_ALERTCLOSED) {
        // The caption can depend on the alert state.
        UpdateCaption();
        return true;
    }
    if (message == WM_STARTDOCUMENT) {
        // A bare message carries no document.
        auto *start = dynamic_cast<TStartDocumentEvent *>(event);
        HandleStartDocument(start ? start->TakeDocument() : nullptr);
        return true;
    }
    return QMainWindow::event(event);
}

void TMainForm::HandleStartDocument(std::unique_ptr<TTDWDocument> document)
{
    // The splash screen stays above the window while the document is handed over.
    if (m_Splash) {
        m_Splash->raise();
        repaint();
    }
    // Shown from now on; before this the welcome page shows no first steps.
    m_FirstSteps->show();
    // The runtime control logs its own errors; nothing here may stop the hand-over.
    try {
        m_Control->HandleStartDocument(std::move(document));
    } catch (...) {
        EventLogger().Log(etError, 1, this, CurrentExceptionText());
    }
    // Loading may leave nested busy cursors behind, so every override is removed and the busy
    // depth reset, letting later SetBusyCursor calls start from zero.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    m_BusyDepth = 0;
    if (m_Splash) {
        m_Splash->SetInfo(tr("Fertig"));
        // The splash is held in a QPointer, which becomes null once it is deleted.
        delete m_Splash.data();
    }
    show();
    RefreshDisplay();
}

void TMainForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Only the first show: from then on the logger posts its notifications to this window, and the
    // first timer tick runs.
    if (!m_FirstShow)
        return;
    m_FirstShow = false;
    EventLogger().SetNotifyWindow(this);
    Guard([this] { m_Control->TimerTick(); });
}

void TMainForm::ApplySettings()
{
    const TConfiguration *settings = Configuration();
    if (!settings)
        return;
    // The geometry is applied only when a positive size was stored. State 2 maximizes and 1
    // minimizes.
    if (settings->MainFormWidth > 0 && settings->MainFormHeight > 0)
        setGeometry(settings->MainFormLeft, settings->MainFormTop, settings->MainFormWidth,
                    settings->MainFormHeight);
    if (settings->MainFormState == 2)
        setWindowState(Qt::WindowMaximized);
    else if (settings->MainFormState == 1)
        setWindowState(Qt::WindowMinimized);
    // A negative stored width means "not set", and that column keeps its default. Each size
    // applied becomes that column's chosen width.
    for (int i = 0; i < CurrentValueColumnCount; ++i)
        if (settings->ColumnSizes[std::size_t(i)] >= 0)
            m_DataCacheTable->header()->resizeSection(i, settings->ColumnSizes[std::size_t(i)]);
}

void TMainForm::StoreSettings()
{
    TConfiguration *settings = Configuration();
    if (!settings)
        return;
    // The normal geometry, so a maximized window stores the size it returns to.
    const QRect normal = normalGeometry().isValid() ? normalGeometry() : geometry();
    settings->MainFormLeft = normal.left();
    settings->MainFormTop = normal.top();
    settings->MainFormWidth = normal.width();
    settings->MainFormHeight = normal.height();
    settings->MainFormState = isMaximized() ? 2 : isMinimized() ? 1 : 0;
    // Stores the chosen widths, not the current ones, so widths scaled by FillWidth on a wide
    // window are not saved as the user's choice.
    for (int i = 0; i < CurrentValueColumnCount; ++i)
        settings->ColumnSizes[std::size_t(i)] = m_DataCacheTable->ChosenWidth(i);
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    bool mayClose = false;
    // An exception in the check leaves mayClose false, so the window stays open.
    Guard([this, &mayClose] { mayClose = m_Control->CanCloseDocument(); });
    if (!mayClose) {
        event->ignore();
        return;
    }
    // Settings are stored before the control shuts down, while the table still holds its widths.
    StoreSettings();
    Guard([this] { m_Control->Shutdown(true); });
    m_Help.CloseAll();
    m_AlertForm->hide();
    event->accept();
}
