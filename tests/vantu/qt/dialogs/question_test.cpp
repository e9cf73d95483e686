/*
 * Puts a modal question dialog through real mouse, key and window-close events and checks the
 * answer it leaves in mResult. A callback handed to ArmModal acts on the dialog while exec() or
 * Ask() blocks, so it has to be armed before either call. The table-driven test sends one input
 * per case through Send, and the later tests check default buttons, custom labels and the icon.
 * Button flags are bits: Yes is 1, No is 2 and Cancel is 4, and the answer uses the same numbers,
 * with 0 for no answer.
 */
#include "support/modal_box.h"
#include "vantu/qt/dialogs/dialog_question.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QWindow>

#include <string>
#include <vector>

namespace {

// The order matters: CaseName uses the numeric value as an index into its names array, so a new
// input needs an entry at the same position there.
enum class Input
{
    ClickYes,
    ClickNo,
    ClickCancel,
    Space,
    Enter,
    Return,
    KeyY,
    KeyN,
    KeyC,
    Esc,
    WindowClose,
};

// Matches the exact button text and gives null if no button has it. Send passes the result
// straight to mouseClick, so a click case must have the flag of its button set.
QPushButton* ButtonLabelled(QWidget* dialog, QString const& label)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == label)
            return b;
    return nullptr;
}

void Send(QWidget* modal, Input input)
{
    switch (input) {
        case Input::ClickYes:
            QTest::mouseClick(ButtonLabelled(modal, "Yes"), Qt::LeftButton);
            break;
        case Input::ClickNo:
            QTest::mouseClick(ButtonLabelled(modal, "No"), Qt::LeftButton);
            break;
        case Input::ClickCancel:
            QTest::mouseClick(ButtonLabelled(modal, "Cancel"), Qt::LeftButton);
            break;
        case Input::Space:
            // Space presses whichever button has the focus, so it goes to the focus widget, while
            // the other keys are sent to the dialog itself.
            QTest::keyClick(modal->focusWidget(), Qt::Key_Space);
            break;
        case Input::Enter:
            QTest::keyClick(modal, Qt::Key_Enter);
            break;
        case Input::Return:
            QTest::keyClick(modal, Qt::Key_Return);
            break;
        case Input::KeyY:
            QTest::keyClick(modal, Qt::Key_Y);
            break;
        case Input::KeyN:
            QTest::keyClick(modal, Qt::Key_N);
            break;
        case Input::KeyC:
            QTest::keyClick(modal, Qt::Key_C);
            break;
        case Input::Esc:
            QTest::keyClick(modal, Qt::Key_Escape);
            break;
        case Input::WindowClose:
            // Closes through the native window, the route a title bar close takes, instead of
            // calling a method of the dialog. The handle exists because the dialog is already
            // shown.
            modal->windowHandle()->close();
            break;
    }
}

struct Case
{
    // Bit set of the buttons to show: 7 is all three, 3 is Yes and No, 0 is none.
    int flags;
    int defaultButton;
    Input input;
    int result; // the answer once closed
    bool stays; // the input leaves it open (then Esc ends it with 0)
};

class QuestionTable : public ::testing::TestWithParam<Case>
{};

TEST_P(QuestionTable, AnswerAndWhetherItCloses)
{
    Case const c = GetParam();
    QWidget parent;
    parent.resize(500, 300);
    parent.show();
    DialogQuestion dialog("Question", "Save the changes?", c.flags, c.defaultButton, &parent);
    bool openAfterInput = false;
    // exec() does not return until the dialog closes, so the input has to come from this callback,
    // armed beforehand.
    auto drive = vz_test::ArmModal([&](QWidget* modal) {
        Send(modal, c.input);
        QApplication::processEvents();
        openAfterInput = modal->isVisible();
        // An input that leaves the dialog open would keep exec() blocked, so Esc ends it after the
        // state has been recorded.
        if (openAfterInput)
            QTest::keyClick(modal, Qt::Key_Escape);
    });
    int const returned = dialog.exec();
    ASSERT_TRUE(drive->driven);
    EXPECT_FALSE(drive->timedOut);
    EXPECT_EQ(returned, 0); // the answer is only in mResult
    EXPECT_EQ(openAfterInput, c.stays);
    // When the input was ignored, the closing Esc sets the outcome. Case{3, 2, Input::KeyC, 0,
    // true} has no Cancel button, so C does nothing and Esc leaves 0.
    EXPECT_EQ(dialog.mResult, c.stays ? 0 : c.result);
}

// Builds a unique test name from letters and digits, as GoogleTest requires: Case{3, 2,
// Input::KeyC, 0, true} becomes Flags3Default2C. Two cases with the same flags, default and input
// would clash.
std::string CaseName(::testing::TestParamInfo<Case> const& info)
{
    static char const* const names[] = {"ClickYes", "ClickNo", "ClickCancel", "Space", "Enter",      "Return",
                                        "Y",        "N",       "C",           "Esc",   "WindowClose"};
    return "Flags" + std::to_string(info.param.flags) + "Default" + std::to_string(info.param.defaultButton) +
           names[static_cast<int>(info.param.input)];
}

// With all buttons shown, each key and click gives its own answer, whatever the default is. With
// flags 3 the C key has no button to press. With flags 0 even Enter and Y are ignored, yet a
// window close still ends the dialog with 0.
INSTANTIATE_TEST_SUITE_P(
    Question, QuestionTable,
    ::testing::Values(Case{7, 1, Input::Enter, 1, false}, Case{7, 1, Input::Return, 1, false},
                      Case{7, 1, Input::Space, 1, false}, Case{7, 1, Input::KeyC, 4, false},
                      Case{7, 1, Input::KeyN, 2, false}, Case{7, 1, Input::KeyY, 1, false},
                      Case{7, 1, Input::Esc, 0, false}, Case{7, 1, Input::WindowClose, 0, false},
                      Case{7, 1, Input::ClickNo, 2, false}, Case{7, 1, Input::ClickCancel, 4, false},
                      Case{7, 4, Input::ClickYes, 1, false}, Case{3, 2, Input::Enter, 2, false},
                      Case{3, 2, Input::KeyC, 0, true}, Case{3, 2, Input::KeyY, 1, false},
                      Case{0, 1, Input::Enter, 0, true}, Case{0, 1, Input::KeyY, 0, true},
                      Case{0, 1, Input::WindowClose, 0, false}),
    CaseName);

TEST(Question, DefaultButtonOnlyWhenShown)
{
    // Cancel is asked for as default but is not among the shown buttons, so neither Yes nor No may
    // be promoted in its place.
    DialogQuestion yesNo("t", "q", DialogQuestion::Yes | DialogQuestion::No, DialogQuestion::Cancel, nullptr);
    QList<QPushButton*> buttons = yesNo.findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 2);
    for (QPushButton* b : buttons) {
        EXPECT_FALSE(b->isDefault()) << b->text().toStdString();
        EXPECT_TRUE(b->autoDefault());
    }

    DialogQuestion all("t", "q", 7, DialogQuestion::No, nullptr);
    EXPECT_EQ(all.findChildren<QPushButton*>().size(), 3);
    EXPECT_TRUE(ButtonLabelled(&all, "No")->isDefault());
    EXPECT_FALSE(ButtonLabelled(&all, "Yes")->isDefault());
}

TEST(Question, LabelMapReplacesOnlyNonEmptyEntries)
{
    QMap<DialogQuestion::Button, QString> labels;
    // An empty text keeps the built-in label "Yes", and the entry for Cancel has no effect because
    // its flag is not set.
    labels.insert(DialogQuestion::Yes, "");
    labels.insert(DialogQuestion::No, "Discard");
    labels.insert(DialogQuestion::Cancel, "Never shown");
    DialogQuestion dialog("t", "q", DialogQuestion::Yes | DialogQuestion::No, DialogQuestion::Yes, nullptr,
                          labels);
    QStringList texts;
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        texts << b->text();
    // Sorted so that the check does not depend on the order in which the buttons were created.
    texts.sort();
    EXPECT_EQ(texts, (QStringList{"Discard", "Yes"}));
}

// A style without a question icon.
class NoQuestionIcon : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    QIcon standardIcon(StandardPixmap icon, QStyleOption const* option, QWidget const* widget) const override
    {
        // Only this icon becomes null; the others still come from the wrapped style.
        if (icon == SP_MessageBoxQuestion)
            return QIcon();
        return QProxyStyle::standardIcon(icon, option, widget);
    }
};

TEST(Question, WorksWithoutAQuestionIconAndShowsOneWithIt)
{
    // Read before the style is replaced, because setStyle deletes the old style object. The name
    // is what the factory needs to create it again.
    QString const styleName = QApplication::style()->objectName();
    QApplication::setStyle(new NoQuestionIcon(QStyleFactory::create(styleName)));
    {
        EXPECT_TRUE(DialogQuestion::GetQuestionIcon(nullptr).isNull());
        DialogQuestion dialog("t", "q", 7, 1, nullptr);
        QLabel* image = dialog.findChild<QLabel*>("lblImage");
        ASSERT_NE(image, nullptr);
        EXPECT_TRUE(image->pixmap(Qt::ReturnByValue).isNull());
        // The N key proves that the dialog still answers when its image is empty.
        vz_test::ArmModal([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_N); });
        dialog.exec();
        EXPECT_EQ(dialog.mResult, DialogQuestion::No);
    }
    // The style is application-wide, so it is put back for the second half and for later tests.
    // The dialog above is already gone by then, thanks to its own block.
    QApplication::setStyle(QStyleFactory::create(styleName));

    QWidget parent;
    ASSERT_TRUE(vz_test::ShowStandInWindow(parent, 640, 400, 100, 100));
    int answer = -1;
    vz_test::ArmModal([](QWidget* modal) {
        vz_test::Screenshot("dialog_question");
        QTest::keyClick(modal, Qt::Key_Y);
    });
    // Ask returns the answer itself, unlike exec(), which returns 0 and leaves the answer in
    // mResult.
    answer =
        DialogQuestion::Ask(&parent, "Do you want to save the changes\nbefore closing the artwork?", 7, 1);
    EXPECT_EQ(answer, DialogQuestion::Yes);
}

} // namespace
