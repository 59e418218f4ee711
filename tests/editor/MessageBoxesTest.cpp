// The one seam of the editor's message boxes.
#include "editor/MessageBoxes.h"
#include "editor/DialogTestSupport.h"

#include <QAbstractButton>
#include <QMessageBox>

// The handler receives parent, kind, text and buttons unchanged, and its return value is the
// result of ShowMessageBox.
TEST(MessageBoxes, AnInstalledHandlerAnswersInsteadOfABox)
{
    QWidget parent;
    QWidget *seenParent = nullptr;
    TMessageBoxKind seenKind = TMessageBoxKind::mb_Information;
    QString seenText;
    QMessageBox::StandardButtons seenButtons;
    const TMessageBoxHandler previous =
        SetMessageBoxHandler([&](QWidget *p, TMessageBoxKind kind, const QString &text,
                                 QMessageBox::StandardButtons buttons) {
            seenParent = p;
            seenKind = kind;
            seenText = text;
            seenButtons = buttons;
            return QMessageBox::No;
        });
    EXPECT_EQ(ShowMessageBox(&parent, TMessageBoxKind::mb_Question, QStringLiteral("Anlegen?"),
                             QMessageBox::Yes | QMessageBox::No),
              QMessageBox::No);
    EXPECT_EQ(seenParent, &parent);
    EXPECT_EQ(seenKind, TMessageBoxKind::mb_Question);
    EXPECT_EQ(seenText, QStringLiteral("Anlegen?"));
    EXPECT_EQ(seenButtons, QMessageBox::Yes | QMessageBox::No);
    // Handing back previous returns the handler currently installed, which is this test's lambda,
    // so the result is not null.
    EXPECT_FALSE(SetMessageBoxHandler(previous) == nullptr) << "gives back the installed one";
}

// With no handler installed, a real box opens. It shows the kind as its icon, labels its buttons
// in German, and returns the button clicked.
TEST(MessageBoxes, WithoutAHandlerARealBoxWithGermanButtonsAsks)
{
    const TMessageBoxHandler previous = SetMessageBoxHandler(nullptr);
    QStringList captions;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    OnNextModal<QMessageBox>([&](QMessageBox &box) {
        text = box.text();
        icon = box.icon();
        for (QAbstractButton *button : box.buttons())
            captions << button->text();
        box.button(QMessageBox::No)->click();
    });
    EXPECT_EQ(ShowMessageBox(nullptr, TMessageBoxKind::mb_Warning, QStringLiteral("Wirklich?"),
                             QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel),
              QMessageBox::No);
    EXPECT_EQ(text, QStringLiteral("Wirklich?"));
    EXPECT_EQ(icon, QMessageBox::Warning);
    // Sorting makes the check independent of the order in which the box lays out its buttons.
    captions.sort();
    EXPECT_EQ(captions, QStringList({"&Ja", "&Nein", "Abbrechen"}));
    // Restoring the earlier handler keeps later tests answered without a person.
    SetMessageBoxHandler(previous);
}
