#include "editor/MessageBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <gtest/gtest.h>
#include <vector>

TEST(MessageBoxes, ScopedHandlersAnswerInsteadOfTheBoxAndTheOuterOneComesBack)
{
    QWidget parent;
    std::vector<TMessageBoxRequest> seen;
    const TMessageBoxHandlerScope outer([&](const TMessageBoxRequest &request) {
        seen.push_back(request);
        return TMessageButton::Yes;
    });
    {
        const TMessageBoxHandlerScope inner(
            [](const TMessageBoxRequest &) { return TMessageButton::No; });
        EXPECT_EQ(ShowMessageBox(&parent, TMessageKind::Warning, QStringLiteral("w"),
                                 TMessageButton::Yes | TMessageButton::No),
                  TMessageButton::No);
    }
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(ShowMessageBox(&parent, TMessageKind::Confirmation, QStringLiteral("Weiter?"),
                             TMessageButton::Yes | TMessageButton::Cancel),
              TMessageButton::Yes);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Parent, &parent);
    EXPECT_EQ(seen[0].Kind, TMessageKind::Confirmation);
    EXPECT_EQ(seen[0].Text, QStringLiteral("Weiter?"));
    EXPECT_EQ(seen[0].Buttons, TMessageButton::Yes | TMessageButton::Cancel);
}

TEST(MessageBoxes, TheRealBoxShowsCaptionIconAndGermanButtonsAndReportsTheOnePressed)
{
    const struct
    {
        TMessageKind Kind;
        TMessageButtons Buttons;
        QString Caption;
        QMessageBox::Icon Icon;
        QStringList Texts;
        QString Press; // empty: Escape
        TMessageButton Answer;
    } rows[] = {
        {TMessageKind::Error,
         TMessageButton::OK,
         "Fehler",
         QMessageBox::Critical,
         {"OK"},
         "OK",
         TMessageButton::OK},
        {TMessageKind::Confirmation,
         TMessageButton::Yes | TMessageButton::Cancel,
         "Bestätigen",
         QMessageBox::Question,
         {"&Ja", "Abbrechen"},
         "",
         TMessageButton::Cancel},
        {TMessageKind::Warning,
         TMessageButton::Yes | TMessageButton::No | TMessageButton::Cancel,
         "Warnung",
         QMessageBox::Warning,
         {"&Ja", "&Nein", "Abbrechen"},
         "&Nein",
         TMessageButton::No},
        {TMessageKind::Information,
         TMessageButton::OK,
         "Information",
         QMessageBox::Information,
         {"OK"},
         "OK",
         TMessageButton::OK},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Caption.toStdString());
        QString caption;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList texts;
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            caption = box->windowTitle();
            icon = box->icon();
            QAbstractButton *press = nullptr;
            for (QAbstractButton *button : box->buttons()) {
                texts.append(button->text());
                if (button->text() == row.Press)
                    press = button;
            }
            if (row.Press.isEmpty()) {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(box, &escape);
            } else if (press) {
                press->click();
            }
            texts.sort();
        });
        // A safety net, not a measurement: a box nobody answered would block the test.
        QPointer<QTimer> safety = new QTimer;
        safety->setSingleShot(true);
        QObject::connect(safety, &QTimer::timeout, [] {
            if (QWidget *box = QApplication::activeModalWidget())
                box->close();
        });
        safety->start(10000);
        const TMessageButton answer =
            ExecMessageBox({nullptr, row.Kind, QStringLiteral("Text"), row.Buttons});
        delete safety;
        EXPECT_EQ(caption, row.Caption);
        EXPECT_EQ(icon, row.Icon);
        QStringList expected = row.Texts;
        expected.sort();
        EXPECT_EQ(texts, expected);
        EXPECT_EQ(answer, row.Answer);
    }
}
