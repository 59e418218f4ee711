/*
 * These tests cover the drop-down window that lists computers, networks and OPC servers below a
 * line edit and reports a choice or a cancel through two callbacks. The fixture registers a
 * simulation server on the local host, adds one network computer, and shows an owner holding a
 * field. TearDown deletes any window still alive, clears the network, unregisters the simulation
 * and registers the local server list again, so each test starts from the same state. Popup opens
 * the window and counts callback calls. Item, Open and Click find entries by their text path,
 * expand them and send real mouse events to the tree. The tests cover layout and images, choosing,
 * cancelling and a failed search.
 */
#include "editor/DialogTestSupport.h"
#include "editor/EditorArtwork.h"
#include "editor/MessageBoxes.h"
#include "editor/PopupTestSupport.h"
#include "editor/ProgressTestSupport.h"
#include "editor/xfrmSelectOPCSource.h"
#include "opc/OPCError.h"
#include "opcsim/OPCSimulation.h"
#include "platform/net/Network.h"
#include "platform/opcda/OpcServerList.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace {

// The name is held as a QString so it can be compared with item texts and used as a path part.
const QString SimulationName = QString::fromLatin1(TidewellOPCSimulationName);

QImage ImageOf(const QIcon &icon)
{
    // Icons are compared by their 16x16 pixels in one common format, so two icons match whenever
    // their pictures do.
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

class SelectOPCSourceDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureLocalOpcServerList();
        TSimulationOptions options;
        options.ManualClock = true;
        m_Simulation = RegisterSimulationServer(LocalHost(), options);
        AddNetworkComputer(QStringLiteral("ANLAGE"), QStringLiteral("PLC1"));
        Owner.setGeometry(100, 100, 400, 120);
        Field = new QLineEdit(&Owner);
        // The field's width of 249 is the width the window is expected to take when it drops down.
        Field->setGeometry(20, 30, 249, 22);
        Owner.show();
    }
    void TearDown() override
    {
        // Window is null if the window already freed itself, and deleting null does nothing.
        delete Window.data();
        ClearNetwork();
        m_Simulation->Unregister();
        // This undoes the unregistration that the failed-search test performs.
        RegisterOpcServerList(LocalHost());
    }

    // The select callback stores the server's info, or nullopt when there is no server as with
    // "(Kein)", along with the text it was given.
    void Popup(TFilterOPCServerEvent filter = {})
    {
        Window = TSelectOPCSourceDlg::PopupBelow(
            Field,
            [this](const TServObject *server, const QString &text) {
                ++Selected;
                SelectedInfo = server ? std::optional(server->ServerInfo()) : std::nullopt;
                SelectedText = text;
            },
            [this] { ++Cancelled; }, std::move(filter));
        // Processing events lets the window show and activate before the checks run.
        QApplication::processEvents();
    }
    QTreeWidget *Tree() const { return Window->NetWorkElTree(); }
    // The tree is walked one level at a time, matching column-0 text. It returns null at the first
    // level with no match. For {NetworkName, "ANLAGE"}, it finds NetworkName among the top-level
    // items, then ANLAGE among its children.
    QTreeWidgetItem *Item(const QStringList &path) const
    {
        QTreeWidgetItem *found = nullptr;
        for (const QString &text : path) {
            const int count = found ? found->childCount() : Tree()->topLevelItemCount();
            QTreeWidgetItem *parent = found;
            found = nullptr;
            for (int i = 0; i < count && !found; ++i) {
                QTreeWidgetItem *item = parent ? parent->child(i) : Tree()->topLevelItem(i);
                if (item->text(0) == text)
                    found = item;
            }
            if (!found)
                return nullptr;
        }
        return found;
    }
    // Expands every entry on the way to path and returns the last one.
    QTreeWidgetItem *Open(const QStringList &path) const
    {
        // Lower entries may exist only after their parent expands, so each prefix is looked up
        // anew once the one above it is open.
        for (qsizetype i = 1; i <= path.size(); ++i) {
            QTreeWidgetItem *item = Item(path.mid(0, i));
            if (!item)
                return nullptr;
            item->setExpanded(true);
        }
        return Item(path);
    }
    void Click(QTreeWidgetItem *item, bool doubleClick = false) const
    {
        // Scrolling first keeps the item's rectangle inside the viewport, so the click lands on
        // it.
        Tree()->scrollToItem(item);
        SendClick(Tree()->viewport(), Tree()->visualItemRect(item).center(), doubleClick);
    }
    bool WindowGone()
    {
        // A window that closed itself is freed through a posted deletion. Running those deletions
        // turns the QPointer null.
        RunDeferredDeletes();
        return Window.isNull();
    }

    QWidget Owner;
    QLineEdit *Field = nullptr;
    QPointer<TSelectOPCSourceDlg> Window;
    int Selected = 0;
    int Cancelled = 0;
    std::optional<TRemoteServerInfo> SelectedInfo;
    QString SelectedText;

private:
    std::shared_ptr<TSimulationControl> m_Simulation;
};

} // namespace

TEST_F(SelectOPCSourceDlgTest, DropsDownBelowTheFieldWithTheImagesOfItsEntries)
{
    struct TBusy
    {
        bool Hourglass = false;
        bool Frozen = false;
    };
    std::vector<TBusy> duringSearch;
    // The filter never changes its bool, so no server is filtered out. It only records whether the
    // hourglass and frozen updates are active while the search runs.
    Popup([&](const TServObject &, bool &) {
        const QCursor *cursor = QApplication::overrideCursor();
        duringSearch.push_back({cursor && cursor->shape() == Qt::WaitCursor,
                                !Window->NetWorkElTree()->updatesEnabled()});
    });
    ASSERT_FALSE(Window.isNull());
    EXPECT_TRUE(Window->isVisible());
    EXPECT_TRUE(Window->isActiveWindow());
    // The window is as wide as the field and opens at the field's bottom-left corner in global
    // coordinates.
    EXPECT_EQ(Window->size(), QSize(249, 300));
    EXPECT_EQ(Window->pos(), Field->mapToGlobal(QPoint(0, Field->height())));
    EXPECT_EQ(Window->parentWidget(), &Owner);
    EXPECT_TRUE(Tree()->rootIsDecorated());
    EXPECT_EQ(Tree()->selectionMode(), QAbstractItemView::SingleSelection);

    const struct
    {
        QStringList Path;
        int Image;
    } entries[] = {
        {{"(Kein)"}, siNoServer},
        {{"Localhost"}, siComputer},
        {{NetworkName}, siNetwork},
        {{NetworkName, "ANLAGE"}, siDomain},
        {{NetworkName, "ANLAGE", "\\\\PLC1"}, siComputer},
        {{"Localhost", SimulationName}, siServer},
    };
    for (const auto &entry : entries) {
        SCOPED_TRACE(entry.Path.join('/').toStdString());
        QTreeWidgetItem *item = Open(entry.Path);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(ImageOf(item->icon(0)), ImageOf(NetworkImage(entry.Image)));
    }
    // The five images differ from each other.
    for (int i = 0; i < 5; ++i)
        for (int j = i + 1; j < 5; ++j)
            EXPECT_NE(ImageOf(NetworkImage(i)), ImageOf(NetworkImage(j))) << i << " " << j;

    // The search ran with the hourglass and a frozen tree; both are back afterwards.
    ASSERT_EQ(duringSearch.size(), 1u);
    EXPECT_TRUE(duringSearch[0].Hourglass);
    EXPECT_TRUE(duringSearch[0].Frozen);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(Tree()->updatesEnabled());
    // The long server name scrolls instead of being cut.
    const int serverText = Tree()->fontMetrics().horizontalAdvance(SimulationName);
    // The server sits one level down in a tree with a decorated root. Two indentation steps and
    // the 16-pixel icon therefore come before its text.
    EXPECT_GE(Tree()->columnWidth(0), 2 * Tree()->indentation() + 16 + serverText);
    Tree()->setCurrentItem(Item({"Localhost", SimulationName}));
    QApplication::processEvents(); // the scroll bars follow the layout later
    EXPECT_TRUE(Tree()->horizontalScrollBar()->isVisible());
    SaveScreenshot(Window, QStringLiteral("SelectOPCSourceDlg.png"));

    // Collapsing and expanding again keeps the items and does not search again.
    QTreeWidgetItem *local = Item({"Localhost"});
    // The pointer is kept to check the item's identity after expanding again.
    QTreeWidgetItem *server = local->child(0);
    local->setExpanded(false);
    local->setExpanded(true);
    ASSERT_EQ(local->childCount(), 1);
    EXPECT_EQ(local->child(0), server);
    // An unchanged filter count means expanding again started no new search.
    EXPECT_EQ(duringSearch.size(), 1u);
}

TEST_F(SelectOPCSourceDlgTest, ClickOrDoubleClickOnAServerOrNoneChoosesOnceAndCloses)
{
    const struct
    {
        const char *Name;
        QStringList Path;
        bool DoubleClick;
        bool Server;
    } rows[] = {
        {"click on the server", {"Localhost", SimulationName}, false, true},
        {"double click on the server", {"Localhost", SimulationName}, true, true},
        {"click on (Kein)", {"(Kein)"}, false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        // Counters are reset because the fixture persists across rows. Each row opens a fresh
        // window after the previous one was freed.
        Selected = 0;
        Cancelled = 0;
        Popup();
        // Computers and networks are no choice.
        for (const QStringList &other : {QStringList{"Localhost"}, QStringList{NetworkName}}) {
            Click(Open(other));
            EXPECT_EQ(Selected, 0);
            EXPECT_TRUE(Window->isVisible());
        }
        QTreeWidgetItem *item = Open(row.Path);
        ASSERT_NE(item, nullptr);
        Click(item, row.DoubleClick);
        // Exactly one selection is expected even for a double click, which sends two presses.
        EXPECT_EQ(Selected, 1);
        EXPECT_EQ(Cancelled, 0);
        EXPECT_EQ(SelectedText, row.Server ? SimulationName : QStringLiteral("(Kein)"));
        ASSERT_EQ(SelectedInfo.has_value(), row.Server);
        if (row.Server) {
            // A server on the local host is reported with an empty computer name.
            EXPECT_EQ(SelectedInfo->ComputerName, QString());
            EXPECT_EQ(SelectedInfo->GUID, CLSID_TidewellOPCSimulation);
            EXPECT_EQ(SelectedInfo->ID, QString::fromLatin1(TidewellOPCSimulationProgID));
        }
        EXPECT_TRUE(WindowGone());
    }
}

TEST_F(SelectOPCSourceDlgTest, ClosingWithoutAChoiceCancelsExactlyOnce)
{
    const struct
    {
        const char *Name;
        std::function<void(TSelectOPCSourceDlg &, TOtherWindow &)> Close;
    } rows[] = {
        {"another window gets the focus",
         [](TSelectOPCSourceDlg &, TOtherWindow &other) { other.Activate(); }},
        {"Escape",
         [](TSelectOPCSourceDlg &window, TOtherWindow &) {
             // The key goes to the tree, which holds the keyboard focus inside the window.
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(window.NetWorkElTree(), &escape);
         }},
        {"the owner closes it",
         [](TSelectOPCSourceDlg &window, TOtherWindow &) { window.close(); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        Cancelled = 0;
        TOtherWindow other;
        Popup();
        Open({NetworkName});
        ASSERT_TRUE(Window->isActiveWindow());
        row.Close(*Window, other);
        QApplication::processEvents();
        EXPECT_EQ(Cancelled, 1);
        EXPECT_EQ(Selected, 0);
        EXPECT_TRUE(WindowGone());
        // Whatever comes afterwards reports nothing more.
        other.Activate();
        Owner.activateWindow();
        QApplication::processEvents();
        EXPECT_EQ(Cancelled, 1);
    }
}

TEST_F(SelectOPCSourceDlgTest, FailedSearchShowsTheErrorBoxOnceAndTheWindowStays)
{
    // Without the local server list, expanding Localhost makes the search fail.
    UnregisterOpcServerList(LocalHost());
    struct TBox
    {
        QWidget *Parent;
        TMessageBoxKind Kind;
        QString Text;
        bool Arrow;
    };
    std::vector<TBox> boxes;
    TOtherWindow other;
    const TMessageBoxHandler previous =
        SetMessageBoxHandler([&](QWidget *parent, TMessageBoxKind kind, const QString &text,
                                 QMessageBox::StandardButtons) {
            const QCursor *cursor = QApplication::overrideCursor();
            boxes.push_back({parent, kind, text, cursor && cursor->shape() == Qt::ArrowCursor});
            // The box takes the focus like a real one.
            other.Activate();
            return QMessageBox::Ok;
        });
    // The guard restores the handler even when an ASSERT leaves the test early.
    const auto restore = qScopeGuard([&] { SetMessageBoxHandler(previous); });
    Popup();
    QTreeWidgetItem *local = Open({"Localhost"});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Kind, TMessageBoxKind::mb_Error);
    EXPECT_EQ(boxes[0].Parent, Window.data());
    EXPECT_EQ(boxes[0].Text, QStringLiteral("Fehler beim Suchen nach OPCServern auf "
                                            "\"Localhost\": %1.")
                                 .arg(EOPCException(REGDB_E_CLASSNOTREG).Message()));
    EXPECT_TRUE(boxes[0].Arrow);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    QApplication::processEvents();
    EXPECT_EQ(Cancelled, 0);
    ASSERT_FALSE(Window.isNull());
    EXPECT_TRUE(Window->isVisible());
    EXPECT_TRUE(Window->isActiveWindow());
    // The failed search leaves Localhost with no children and no error entry.
    EXPECT_EQ(local->childCount(), 0);

    // Expanding it again does not search again.
    local->setExpanded(false);
    local->setExpanded(true);
    EXPECT_EQ(boxes.size(), 1u);

    // The real box over the window, for a look by eye.
    SetMessageBoxHandler(nullptr);
    QPixmap shot;
    OnNextModal<QMessageBox>([&](QMessageBox &box) {
        // Both grabs are painted onto one dark-grey canvas spanning the two windows, each at its
        // offset from the canvas origin.
        const QRect area = Window->geometry().united(box.geometry());
        shot = QPixmap(area.size());
        shot.fill(Qt::darkGray);
        QPainter painter(&shot);
        painter.drawPixmap(Window->pos() - area.topLeft(), Window->grab());
        painter.drawPixmap(box.pos() - area.topLeft(), box.grab());
        box.button(QMessageBox::Ok)->click();
    });
    EXPECT_EQ(ShowMessageBox(Window, TMessageBoxKind::mb_Error, boxes[0].Text), QMessageBox::Ok);
    ASSERT_FALSE(shot.isNull());
    const QString dir = QStringLiteral(TIDEWELL_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/SelectOPCSourceDlg-Error.png")));
}
