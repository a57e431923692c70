#include "platform/Dialog.h"
#include "platform/IpAddressEdit.h"
#include "platform/TabControl.h"

#include "tests/common/TestSupport.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <map>
#include <string_view>
#include <vector>

namespace {

// The About template: labels, a picture and the IDOK button.
class AboutLike : public platform::Dialog {
public:
    AboutLike() : platform::Dialog(100) {}
    int okCalls = 0;
    int cancelCalls = 0;
    void OnOK() override {
        ++okCalls;
        platform::Dialog::OnOK();
    }
    void OnCancel() override {
        ++cancelCalls;
        platform::Dialog::OnCancel();
    }
};

TEST(Dialog, ControlsArePlacedInDialogUnitsOfTheTemplateFont) {
    AboutLike dialog;
    ASSERT_TRUE(dialog.Create(nullptr));
    const QSize base = dialog.BaseUnits();
    ASSERT_GT(base.width(), 0);
    ASSERT_GT(base.height(), 0);
    // x * average character width / 4, y * character height / 8.
    EXPECT_EQ(dialog.MapDialogRect(QRect(8, 16, 40, 24)),
              QRect(qRound(8 * base.width() / 4.0), qRound(16 * base.height() / 8.0),
                    qRound(40 * base.width() / 4.0), qRound(24 * base.height() / 8.0)));
    auto* ok = dialog.Item<QPushButton>(1);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->geometry(), dialog.MapDialogRect(QRect(183, 129, 50, 14)));
    EXPECT_EQ(dialog.size(), dialog.MapDialogRect(QRect(0, 0, 240, 150)).size());
    EXPECT_EQ(dialog.Item<QLabel>(1231)->text(), "Habitra");
    EXPECT_EQ(dialog.GetDlgItem(4242), nullptr);
}

TEST(Dialog, MissingTemplateFailsCleanly) {
    platform::Dialog dialog(4242);
    EXPECT_FALSE(dialog.Create(nullptr));
    platform::Dialog modal(4243);
    EXPECT_EQ(modal.DoModal(), -1);
}

TEST(Dialog, GrowControlMovesWhatLiesBelowOrBesideAndGrowsTheDialog) {
    for (const bool modal : {false, true}) {
        platform::Dialog dialog(9001);
        const auto check = [&] {
            const QRect list = dialog.GetDlgItem(21)->geometry();
            std::map<int, QRect> before;
            for (const int id : {10, 20, 21, 22, 23, 24, 1, 2}) {
                before[id] = dialog.GetDlgItem(id)->geometry();
            }
            const QSize size = dialog.size();
            dialog.GrowControl(21, QSize(-5, 0)); // nothing to grow
            EXPECT_EQ(dialog.size(), size);
            dialog.GrowControl(21, QSize(10, 20));
            EXPECT_EQ(dialog.GetDlgItem(21)->geometry(),
                      QRect(list.topLeft(), list.size() + QSize(10, 20)));
            // The group and the combo begin above the list's bottom and left of its right edge.
            EXPECT_EQ(dialog.GetDlgItem(10)->geometry(), before[10]);
            EXPECT_EQ(dialog.GetDlgItem(20)->geometry(), before[20]);
            for (const int id : {22, 23, 24, 1, 2}) {
                EXPECT_EQ(dialog.GetDlgItem(id)->geometry(), before[id].translated(0, 20)) << id;
            }
            EXPECT_EQ(dialog.size(), size + QSize(10, 20));
            dialog.GrowControl(4242, QSize(10, 10)); // no such control
            EXPECT_EQ(dialog.size(), size + QSize(10, 20));
        };
        if (modal) {
            QTimer::singleShot(0, &dialog, [&] {
                check();
                EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
                dialog.EndDialog(7);
            });
            EXPECT_EQ(dialog.DoModal(), 7);
        } else {
            ASSERT_TRUE(dialog.Create(nullptr));
            check();
        }
    }
}

TEST(Dialog, ModalRunEndsWithTheButtonsResult) {
    AboutLike dialog;
    QTimer::singleShot(0, &dialog, [&] { dialog.Item<QPushButton>(1)->click(); });
    EXPECT_EQ(dialog.DoModal(), platform::IDOK);
    EXPECT_EQ(dialog.okCalls, 1);

    AboutLike second;
    QTimer::singleShot(0, &second, [&] {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&second, &esc);
    });
    EXPECT_EQ(second.DoModal(), platform::IDCANCEL);
    EXPECT_EQ(second.cancelCalls, 1);
}

TEST(Dialog, APageKeepsEnterAndEscToItself) {
    QWidget holder;
    AboutLike page;
    ASSERT_TRUE(page.Create(&holder));
    holder.show();
    for (auto key : {Qt::Key_Escape, Qt::Key_Return}) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&page, &event);
    }
    EXPECT_EQ(page.cancelCalls, 1);
    EXPECT_EQ(page.okCalls, 1);
    EXPECT_TRUE(page.isVisible()) << "ending does nothing on a page";
}

TEST(Dialog, ShowPageTellsThePageOnEveryChangeAndOnTheFirstCall) {
    struct Page : platform::Dialog {
        Page() : platform::Dialog(100) {}
        std::vector<bool> calls;
        void OnShowWindow(bool show) override { calls.push_back(show); }
    };
    QWidget holder;
    Page page;
    ASSERT_TRUE(page.Create(&holder));
    page.ShowPage(false); // the hide right after creation is told
    page.ShowPage(false);
    page.ShowPage(true);
    page.ShowPage(true);
    page.ShowPage(false);
    EXPECT_EQ(page.calls, (std::vector<bool>{false, true, false}));
}

// A page whose controls come from bound widgets, for the list and combo rules.
class ListsPage : public platform::Dialog {
public:
    ListsPage() : platform::Dialog(100) {
        BindControl(1231, combo = new QComboBox);
        BindControl(1089, list = new QListWidget);
    }
    QComboBox* combo;
    QListWidget* list;
};

TEST(Dialog, ComboAndListCallsBehaveLikeTheirWindowsCounterparts) {
    ListsPage page;
    ASSERT_TRUE(page.Create(nullptr));
    int userChanges = 0;
    page.OnSelChange(1089, [&] { ++userChanges; });
    for (const char* text : {"COM1", "COM2", "COM3"}) {
        page.AddString(1231, text);
        page.AddString(1089, text);
    }
    EXPECT_EQ(page.GetCount(1231), 3);
    EXPECT_EQ(page.GetCurSel(1231), -1) << "no selection until one is set";
    page.SetCurSel(1231, 2);
    EXPECT_EQ(page.GetCurSel(1231), 2);
    page.SetCurSel(1231, 7);
    EXPECT_EQ(page.GetCurSel(1231), -1) << "an index outside the list selects nothing";
    EXPECT_EQ(page.GetLBText(1231, 1), "COM2");
    EXPECT_EQ(page.GetLBText(1231, 9), "");
    page.SetCurSel(1089, 1);
    EXPECT_EQ(page.GetCurSel(1089), 1);
    EXPECT_EQ(userChanges, 0) << "program changes are not user actions";
    page.DeleteString(1089, 0);
    page.DeleteString(1089, 99);
    EXPECT_EQ(page.GetCount(1089), 2);
    page.ResetContent(1089);
    EXPECT_EQ(page.GetCount(1089), 0);
    EXPECT_EQ(page.GetCurSel(1089), -1);
}

TEST(IpAddressEdit, FieldsAreBlankOrAByte) {
    platform::IpAddressEdit edit;
    EXPECT_TRUE(edit.IsBlank());
    edit.SetText("192.168.1.20");
    std::array<int, 4> octets{};
    EXPECT_EQ(edit.GetAddress(octets), 4);
    EXPECT_EQ(octets, (std::array<int, 4>{192, 168, 1, 20}));
    edit.ClearAddress();
    edit.SetField(0, 10);
    edit.SetField(1, 300);
    EXPECT_EQ(edit.Field(0), 10);
    EXPECT_EQ(edit.Field(1), -1);
    EXPECT_EQ(edit.Field(3), -1);
    EXPECT_EQ(edit.GetAddress(octets), 1);
    EXPECT_EQ(octets, (std::array<int, 4>{10, 0, 0, 0}));
    EXPECT_EQ(edit.Text(), "10...");
}

// SetText takes a dotted address whole, or nothing of any other text; an empty text clears
// the control.
TEST(IpAddressEdit, SetTextTakesAnAddressWholeOrNothing) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"10.0.0.7", "10.0.0.7"},
        {" 127.0.0.1 ", "127.0.0.1"},
        {"", "..."},
        {"  ", "..."},
        {"127.0.0.1.5", "1.2.3.4"},
        {"999.1.1.300", "1.2.3.4"},
        {"127.0.0. 1", "1.2.3.4"},
        {"+1. 2.3.4", "1.2.3.4"},
        {"10.0.0.", "1.2.3.4"},
        {"127.0.0.1:4002", "1.2.3.4"},
        {"42", "1.2.3.4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        platform::IpAddressEdit edit;
        edit.SetAddress(1, 2, 3, 4);
        edit.SetText(QString::fromLatin1(c.text));
        EXPECT_EQ(edit.Text(), c.shown);
    }
}

TEST(IpAddressEdit, TypedFieldsStayWithinAByte) {
    platform::IpAddressEdit edit;
    const auto fields = edit.findChildren<QLineEdit*>();
    ASSERT_EQ(fields.size(), 4);
    // Typed character by character, as the keyboard gives them: a digit that would take the
    // field beyond 255 is not taken.
    const char* typed[] = {"999", "1", "1", "300"};
    for (int i = 0; i < 4; ++i) {
        for (const char c : std::string_view(typed[i])) {
            fields[i]->insert(QString(QChar(c)));
        }
    }
    EXPECT_EQ(edit.Text(), "99.1.1.30");
    std::array<int, 4> octets{};
    EXPECT_EQ(edit.GetAddress(octets), 4);
    EXPECT_EQ(octets, (std::array<int, 4>{99, 1, 1, 30}));
    // Pasted whole, a number beyond a byte or a text that is no number is refused.
    for (const char* pasted : {"256", "999", "-1", "1a", "+5"}) {
        fields[0]->clear();
        fields[0]->insert(QString::fromLatin1(pasted));
        EXPECT_EQ(edit.Field(0), -1) << pasted;
    }
    fields[0]->clear();
    fields[0]->insert("255");
    EXPECT_EQ(edit.Field(0), 255);
}

// Keys typed into the field that has the control's focus, as the keyboard gives them.
void Type(platform::IpAddressEdit& edit, std::string_view keys) {
    for (const char c : keys) {
        QWidget* target = edit.focusWidget();
        ASSERT_NE(target, nullptr);
        const int key = c == '.' ? Qt::Key_Period : Qt::Key_0 + (c - '0');
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(QChar(c)));
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(QChar(c)));
        QCoreApplication::sendEvent(target, &press);
        QCoreApplication::sendEvent(target, &release);
    }
}

// A '.' in a field that is not blank moves to the next field and selects it; in a blank
// field or the last one it does nothing.
TEST(IpAddressEdit, ADotMovesToTheNextField) {
    const struct {
        const char* typed;
        const char* text;
        int edits;
    } cases[] = {
        {"10.0.0.1", "10.0.0.1", 5},  {"192.168.100.20", "192.168.100.20", 11},
        {"..1", "1...", 1},           {"1..2", "1.2..", 2},
        {"1.2.3.4.5", "1.2.3.45", 5}, {"255.", "255...", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        platform::IpAddressEdit edit;
        const auto fields = edit.findChildren<QLineEdit*>();
        ASSERT_EQ(fields.size(), 4);
        int edits = 0;
        QObject::connect(&edit, &platform::IpAddressEdit::AddressEdited, [&] { ++edits; });
        edit.show();
        fields[0]->setFocus();
        Type(edit, c.typed);
        EXPECT_EQ(edit.Text(), c.text);
        EXPECT_EQ(edits, c.edits) << "a moving dot is no change";
    }

    // The next field's old number is selected, so the next digit replaces it.
    platform::IpAddressEdit edit;
    const auto fields = edit.findChildren<QLineEdit*>();
    edit.show();
    edit.SetText("10.20.30.40");
    fields[0]->setFocus();
    Type(edit, ".");
    EXPECT_EQ(edit.focusWidget(), fields[1]);
    EXPECT_EQ(fields[1]->selectedText(), "20");
    Type(edit, "7.");
    EXPECT_EQ(edit.Text(), "10.7.30.40");
    EXPECT_EQ(edit.focusWidget(), fields[2]);
}

// The ways a text reaches a field of the control: pasted with the keys or from the field's
// menu, dropped, or pasted with the middle button where the system has a selection.
enum class Paste { Keys, Menu, Drop, MiddleButton };

// Puts `text` where `paste` takes it from and pastes it into `field` that way; false when
// this platform has no such way.
bool PasteInto(QLineEdit* field, const QString& text, Paste paste) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    switch (paste) {
    case Paste::Keys: {
        clipboard->setText(text);
        QKeyEvent keys(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
        EXPECT_TRUE(keys.matches(QKeySequence::Paste));
        QCoreApplication::sendEvent(field, &keys);
        return true;
    }
    case Paste::Menu: {
        clipboard->setText(text);
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2),
                                field->mapToGlobal(QPoint(2, 2)));
        QCoreApplication::sendEvent(field, &event);
        auto* menu = field->findChild<QMenu*>();
        EXPECT_NE(menu, nullptr);
        if (menu == nullptr) {
            return false;
        }
        QAction* action = nullptr;
        for (QAction* candidate : menu->actions()) {
            if (candidate->text().startsWith(QLineEdit::tr("&Paste"))) {
                action = candidate;
            }
        }
        EXPECT_NE(action, nullptr);
        if (action != nullptr) {
            action->trigger();
        }
        menu->close();
        delete menu;
        return true;
    }
    case Paste::Drop: {
        QMimeData data;
        data.setText(text);
        const QPointF at(2, 2);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(field, &enter);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(field, &drop);
        return true;
    }
    case Paste::MiddleButton: {
        if (!clipboard->supportsSelection()) {
            // Only the offscreen platform of the tests has none; an X server has one.
            EXPECT_NE(QGuiApplication::platformName(), "xcb");
            return false;
        }
        clipboard->setText(text, QClipboard::Selection);
        const QPointF at(2, 2);
        const QPointF global = field->mapToGlobal(at);
        QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::MiddleButton, Qt::MiddleButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::MiddleButton, Qt::NoButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(field, &press);
        QCoreApplication::sendEvent(field, &release);
        return true;
    }
    }
    return false;
}

// A pasted text with a dot in it is an address for the whole control: taken whole when it is
// one, from any field, or not at all. A text without a dot is the one field's, under its
// digits rule.
TEST(IpAddressEdit, APastedTextWithADotIsTakenAsAWholeAddressOrNotAtAll) {
    const struct {
        const char* pasted;
        int field;
        const char* text;
        int edits;
    } cases[] = {
        {"192.168.1.20", 0, "192.168.1.20", 1},
        {"  10.0.0.1 \r\n", 2, "10.0.0.1", 1},
        {"\t0.0.0.0", 3, "0.0.0.0", 1},
        {"1.2.3.4", 0, "1.2.3.4", 0}, // the address it already holds
        {"25", 1, "1.25.3.4", 1},
        {"127", 0, "127.2.3.4", 1},
        {"ab", 0, "1.2.3.4", 0},
        {"300.1.1.1", 0, "1.2.3.4", 0},
        {"1.2.3", 0, "1.2.3.4", 0},
        {"1.2.3.4.5", 0, "1.2.3.4", 0},
        {"9.8.7.6x", 0, "1.2.3.4", 0},
        // Typos whose first three characters would make a field's number.
        {"127.0.0. 1", 0, "1.2.3.4", 0},
        {"127.0.0.-1", 0, "1.2.3.4", 0},
        {"127..0.1", 0, "1.2.3.4", 0},
        {"127.0.0.1.5", 0, "1.2.3.4", 0},
        {"127.0.0.1:4002", 0, "1.2.3.4", 0},
        {"127.0.0.1x", 0, "1.2.3.4", 0},
        {"12.", 1, "1.2.3.4", 0},
        // Digits alone in each number: a sign or a blank inside makes no address.
        {"+9.8.7.6", 0, "1.2.3.4", 0},
        {"9.8.7.-0", 0, "1.2.3.4", 0},
        {"9.8.7. 6", 0, "1.2.3.4", 0},
        {"9 .8.7.6", 0, "1.2.3.4", 0},
        {"9.8.7.6 :80", 0, "1.2.3.4", 0},
    };
    const struct {
        const char* way;
        Paste paste;
    } ways[] = {
        {"Ctrl+V", Paste::Keys},
        {"the field's menu", Paste::Menu},
        {"a drop", Paste::Drop},
        {"the middle button", Paste::MiddleButton},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.pasted);
            const bool atPoint = way.paste == Paste::Drop || way.paste == Paste::MiddleButton;
            if (atPoint && std::string_view(c.pasted).find('.') == std::string_view::npos) {
                continue; // the field's own: inserted where the mouse is, under its rule
            }
            platform::IpAddressEdit edit;
            const auto fields = edit.findChildren<QLineEdit*>();
            ASSERT_EQ(fields.size(), 4);
            edit.SetAddress(1, 2, 3, 4);
            edit.show();
            fields[c.field]->setFocus();
            fields[c.field]->selectAll();
            int edits = 0;
            QObject::connect(&edit, &platform::IpAddressEdit::AddressEdited, [&] { ++edits; });
            if (!PasteInto(fields[c.field], QString::fromLatin1(c.pasted), way.paste)) {
                break; // no selection on this platform
            }
            EXPECT_EQ(edit.Text().toStdString(), c.text);
            EXPECT_EQ(edits, c.edits);
        }
    }
}

// A drag event offering copy and move, as a text editor offers its selection, and proposing
// `proposed`.
template <typename Event> struct Offered : Event {
    Offered(QPoint at, const QMimeData* data, Qt::DropAction proposed)
        : Event(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier) {
        this->m_defaultAction = proposed;
        this->m_dropAction = proposed;
    }
};

struct Answer {
    bool accepted;
    Qt::DropAction action;
};

// Hands `event` to the field's own handlers. Qt gives a widget no more of a drag once it
// refuses the drag's entry; here each event reaches the field whatever it answered before.
Answer Hand(QWidget* field, QDropEvent&& event) {
    static_cast<QObject*>(field)->event(&event);
    return {event.isAccepted(), event.dropAction()};
}

Answer Enter(QWidget* field, const QMimeData& data, QPoint at) {
    return Hand(field, Offered<QDragEnterEvent>(at, &data, Qt::MoveAction));
}
Answer Move(QWidget* field, const QMimeData& data, QPoint at) {
    return Hand(field, Offered<QDragMoveEvent>(at, &data, Qt::MoveAction));
}
Answer Drop(QWidget* field, const QMimeData& data, QPoint at) {
    return Hand(field, Offered<QDropEvent>(at, &data, Qt::MoveAction));
}
// Drags `data` over `field` at `at` from its entry to its drop: every answer is an accepted
// move when `taken`, else a refusal.
void ExpectDragAnswered(QWidget* field, const QMimeData& data, QPoint at, bool taken) {
    const struct {
        const char* event;
        Answer answer;
    } answers[] = {
        {"enter", Enter(field, data, at)},
        {"move", Move(field, data, at)},
        {"drop", Drop(field, data, at)},
    };
    for (const auto& a : answers) {
        SCOPED_TRACE(a.event);
        EXPECT_EQ(a.answer.accepted, taken);
        EXPECT_EQ(a.answer.action, taken ? Qt::MoveAction : Qt::IgnoreAction);
    }
}

void Leave(QWidget* field) {
    QDragLeaveEvent leave;
    static_cast<QObject*>(field)->event(&leave);
}

// Before a field's number, and after it.
QPoint Before(const QWidget* field) {
    return {2, field->height() / 2};
}
QPoint After(const QWidget* field) {
    return {field->width() - 3, field->height() / 2};
}

// A drag of a text the control does not take is refused from its entry on, so that a source
// moving its text keeps it: a text with a dot that is no address, or one without a dot that
// the field does not take. A sound address is taken whole, with the move proposed.
TEST(IpAddressEdit, ADragOfATextTheControlDoesNotTakeIsRefused) {
    const struct {
        const char* dragged;
        int field;
        bool after;       // dragged over the end of the field's number, else before it
        const char* text; // null for a refused drag
    } cases[] = {
        {"192.168.0.9", 0, false, "192.168.0.9"},
        {" 10.0.0.1\r\n", 2, true, "10.0.0.1"},
        {"1.2.3.4", 1, false, "1.2.3.4"},
        {"127.0.0.9:4002", 0, false, nullptr},
        {"192.168.0. 9", 3, false, nullptr},
        {"127.0.0.1.5", 1, true, nullptr},
        {"10.0.0.", 2, false, nullptr},
        {"300.1.1.1", 0, false, nullptr},
        // Without a dot: the field's, inserted where it is dropped, under the field's rule.
        {"25", 3, false, "1.2.3.254"},
        {"7", 1, true, "1.27.3.4"},
        {"26", 3, false, nullptr}, // 264 or 426
        {"ab", 0, false, nullptr},
        {"-1", 2, true, nullptr},
        {"", 0, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dragged);
        platform::IpAddressEdit edit;
        const auto fields = edit.findChildren<QLineEdit*>();
        ASSERT_EQ(fields.size(), 4);
        edit.SetAddress(1, 2, 3, 4);
        edit.show();
        QLineEdit* field = fields[c.field];
        const QPoint at = c.after ? After(field) : Before(field);
        QMimeData data;
        data.setText(QString::fromLatin1(c.dragged));
        const bool taken = c.text != nullptr;
        ExpectDragAnswered(field, data, at, taken);
        EXPECT_EQ(edit.Text().toStdString(), taken ? c.text : "1.2.3.4");
    }
}

// A text without a dot goes in at the places of the field that take it: over any other place
// the drag is refused, and dropped there it is not taken.
TEST(IpAddressEdit, ATextWithoutADotIsRefusedWhereTheFieldDoesNotTakeIt) {
    for (const bool movesOn : {false, true}) {
        SCOPED_TRACE(movesOn ? "moved to the front" : "dropped behind");
        platform::IpAddressEdit edit;
        const auto fields = edit.findChildren<QLineEdit*>();
        ASSERT_EQ(fields.size(), 4);
        edit.SetAddress(1, 2, 3, 4);
        edit.show();
        QLineEdit* field = fields[3];
        QMimeData data;
        data.setText("25"); // 254, not 425
        EXPECT_TRUE(Enter(field, data, After(field)).accepted) << "the drag is the field's";
        const Answer behind = Move(field, data, After(field));
        EXPECT_FALSE(behind.accepted);
        EXPECT_EQ(behind.action, Qt::IgnoreAction);
        const QPoint at = movesOn ? Before(field) : After(field);
        if (movesOn) {
            const Answer front = Move(field, data, at);
            EXPECT_TRUE(front.accepted);
            EXPECT_EQ(front.action, Qt::MoveAction);
        }
        const Answer dropped = Drop(field, data, at);
        EXPECT_EQ(dropped.accepted, movesOn);
        EXPECT_EQ(dropped.action, movesOn ? Qt::MoveAction : Qt::IgnoreAction);
        EXPECT_EQ(edit.Text(), movesOn ? "1.2.3.254" : "1.2.3.4");
    }
}

QImage Look(QWidget* widget) {
    return widget->grab().toImage();
}

// The cursor a field shows where a dragged text would go is gone once the drag is over,
// whether it was dropped, taken or refused, or left the field, while another control has
// the focus.
TEST(IpAddressEdit, AFieldShowsNoCursorOnceADragIsOver) {
    QWidget window;
    auto* edit = new platform::IpAddressEdit(&window);
    auto* other = new QLineEdit(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(edit);
    layout->addWidget(other);
    const auto fields = edit->findChildren<QLineEdit*>();
    ASSERT_EQ(fields.size(), 4);
    QLineEdit* field = fields[3];
    window.show();
    window.activateWindow();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return window.isActiveWindow(); }));
    field->setFocus();
    other->setFocus();
    ASSERT_TRUE(other->hasFocus());
    edit->SetAddress(1, 2, 3, 4);
    const QImage still = Look(field);

    // What the comparison sees: the cursor over a place that takes the text.
    QMimeData digit;
    digit.setText("5");
    ASSERT_TRUE(Enter(field, digit, Before(field)).accepted);
    EXPECT_NE(Look(field), still);
    Leave(field);
    EXPECT_EQ(Look(field), still);

    const struct {
        const char* dragged;
        bool drop; // else the drag leaves the field
    } cases[] = {
        {"10.0.0.1", true},
        {"10.0.0.1", false},
        {"127.0.0.9:4002", true},
        {"127.0.0.9:4002", false},
        {"ab", true},
        {"5", false},
        {"25", true}, // over the front of the field's "4", then dropped behind it
        {"25", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dragged);
        SCOPED_TRACE(c.drop ? "dropped" : "left");
        QMimeData data;
        data.setText(QString::fromLatin1(c.dragged));
        Enter(field, data, Before(field));
        Move(field, data, Before(field));
        Move(field, data, After(field));
        if (c.drop) {
            Drop(field, data, After(field));
        } else {
            Leave(field);
        }
        edit->SetAddress(1, 2, 3, 4);
        EXPECT_EQ(Look(field), still);
    }
}

// Drags the selection of `source` from `from` in its viewport over `target` along `path` and
// lets it go at the path's end, as the mouse does, the platform carrying the drag.
void DragSelection(QPlainTextEdit* source, QPoint from, QWidget* target,
                   const std::vector<QPoint>& path) {
    const auto mouse = [](QWidget* widget, QEvent::Type type, QPoint global,
                          Qt::MouseButtons held) {
        QMouseEvent event(type, widget->mapFromGlobal(QPointF(global)), global, Qt::LeftButton,
                          held, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &event);
    };
    QWidget* viewport = source->viewport();
    const QPoint start = viewport->mapToGlobal(from);
    // Once the drag runs, the mouse comes over the target and is let go there.
    QTimer over;
    over.setSingleShot(true);
    QObject::connect(&over, &QTimer::timeout, [&] {
        for (const QPoint at : path) {
            for (int step = 3; step >= 0; --step) {
                mouse(target, QEvent::MouseMove, target->mapToGlobal(at + QPoint(0, step)),
                      Qt::LeftButton);
            }
        }
        mouse(target, QEvent::MouseButtonRelease, target->mapToGlobal(path.back()), Qt::NoButton);
    });
    over.start(0);
    // A drag that does not end fails the test rather than hanging it.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QDrag::cancel(); });
    guard.start(10000);
    mouse(viewport, QEvent::MouseButtonPress, start, Qt::LeftButton);
    mouse(viewport, QEvent::MouseMove, start + QPoint(QApplication::startDragDistance() + 5, 0),
          Qt::LeftButton);
    EXPECT_TRUE(guard.isActive()) << "the drag did not end";
}

// A real drag from a text editor, which moves its selection: a text the control does not
// take stays in the editor, a sound address leaves it for the control, and a text without a
// dot leaves it for a place of the field that takes it.
TEST(IpAddressEdit, ADragFromATextEditorMovesOnlyWhatTheControlTakes) {
    if (QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "a drag between widgets needs a window system; run on an X server";
    }
    const struct {
        const char* dragged;
        bool behind;      // over the front of the last field's "1", then behind it; else the front
        const char* text; // null when refused
    } cases[] = {
        {"127.0.0.9:4002", false, nullptr},
        {"192.168.0. 9", false, nullptr},
        {"ab", false, nullptr},
        {"127.0.0.9", false, "127.0.0.9"},
        {"26", false, nullptr},
        {"26", true, "127.0.0.126"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dragged);
        SCOPED_TRACE(c.behind ? "behind" : "in front");
        QWidget window;
        auto* source = new QPlainTextEdit(&window);
        auto* edit = new platform::IpAddressEdit(&window);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(source);
        layout->addWidget(edit);
        window.resize(300, 200);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return window.isActiveWindow(); }));
        edit->SetAddress(127, 0, 0, 1);
        source->setPlainText(QString::fromLatin1(c.dragged));
        source->selectAll();
        QTextCursor first = source->textCursor();
        first.setPosition(1);
        const QPoint from = source->cursorRect(first).center();
        const auto fields = edit->findChildren<QLineEdit*>();
        ASSERT_EQ(fields.size(), 4);
        QLineEdit* field = fields[3];
        std::vector<QPoint> path{Before(field)};
        if (c.behind) {
            path.push_back(After(field));
        }
        DragSelection(source, from, field, path);
        QApplication::processEvents();
        const bool taken = c.text != nullptr;
        EXPECT_EQ(source->toPlainText().toStdString(), taken ? "" : c.dragged);
        EXPECT_EQ(edit->Text().toStdString(), taken ? c.text : "127.0.0.1");
    }
}

// The edits of template 9002 of the tests, made as the program's templates make them: one of
// digits, two plain ones (the first given a maximum length, as a page gives it) and a
// read-only one.
constexpr int kDigitsEdit = 30;
constexpr int kShortEdit = 31;
constexpr int kReadOnlyEdit = 32;
constexpr int kPlainEdit = 33;
constexpr int kShortChars = 2;

// The template edit `id` of `dialog`, holding `text`.
QLineEdit* TemplateEdit(const platform::Dialog& dialog, int id, const char* text) {
    auto* edit = dialog.Item<QLineEdit>(id);
    if (edit != nullptr) {
        if (id == kShortEdit) {
            edit->setMaxLength(kShortChars);
        }
        edit->setText(QString::fromLatin1(text));
    }
    return edit;
}

// The first point of `edit` where a drop goes in at `position`: over the second half of the
// character before it.
QPoint Over(QLineEdit* edit, int position) {
    for (int x = 0; x < edit->width(); ++x) {
        const QPoint at(x, edit->height() / 2);
        if (edit->cursorPositionAt(at) == position) {
            return at;
        }
    }
    ADD_FAILURE() << "no point of the edit goes in at " << position;
    return {};
}

// A text dropped onto an edit of a template is taken whole or refused from the drag's entry
// on, so that a source moving its text keeps it: one the edit's validator refuses, one its
// maximum length would cut, also in an edit already full, and any for a read-only edit. A
// text is judged as it goes in, inserted where it is dropped, also onto the selection.
TEST(TemplateEdit, ADroppedTextIsTakenWholeOrRefused) {
    const struct {
        int id;
        const char* text;
        bool selected; // the edit's text, dropped onto
        const char* dragged;
        const char* result; // null for a refused drag
    } cases[] = {
        {kDigitsEdit, "10006", false, "abc", nullptr},
        {kDigitsEdit, "10006", false, "127.0.0.9:4002", nullptr},
        {kDigitsEdit, "10006", false, "12", "1120006"},
        {kDigitsEdit, "10006", true, "4002", "140020006"},
        {kDigitsEdit, "10006", true, "40 02", nullptr},
        {kShortEdit, "01", false, "7f", nullptr},
        {kShortEdit, "01", false, "7", nullptr},
        {kShortEdit, "0", false, "7f", nullptr}, // "7" would go in
        {kShortEdit, "0", false, "7", "07"},
        {kShortEdit, "01", true, "7", nullptr}, // "071" would be cut
        {kShortEdit, "01", true, "7f", nullptr},
        {kShortEdit, "0", true, "7", "07"},
        {kReadOnlyEdit, "fixed", false, "abc", nullptr},
        {kReadOnlyEdit, "fixed", true, "abc", nullptr},
        {kPlainEdit, "x", false, "127.0.0.9:4002", "x127.0.0.9:4002"},
        {kPlainEdit, "xyz", true, "ab", "xabyz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dragged);
        SCOPED_TRACE(c.text);
        platform::Dialog dialog(9002);
        ASSERT_TRUE(dialog.Create(nullptr));
        dialog.show();
        QLineEdit* edit = TemplateEdit(dialog, c.id, c.text);
        ASSERT_NE(edit, nullptr);
        if (c.selected) {
            edit->selectAll();
        }
        int edits = 0;
        dialog.OnEditChange(c.id, [&] { ++edits; });
        const QPoint at = Over(edit, 1);
        QMimeData data;
        data.setText(QString::fromLatin1(c.dragged));
        const bool taken = c.result != nullptr;
        ExpectDragAnswered(edit, data, at, taken);
        EXPECT_EQ(edit->text().toStdString(), taken ? c.result : c.text);
        EXPECT_EQ(edits, taken ? 1 : 0);
    }
}

// A text dropped onto the selection is judged and goes in as one dropped beside it: inserted
// where it is dropped, the selection staying in the text.
TEST(TemplateEdit, ADropOntoTheSelectionIsInsertedLikeAnyOther) {
    const struct {
        int id;
        const char* text;
        const char* dragged;
        bool onto;          // dropped onto the selected second character, else before the text
        const char* result; // null for a refused drag
    } cases[] = {
        {kShortEdit, "01", "7", true, nullptr}, // "017" would be cut
        {kShortEdit, "01", "7", false, nullptr},
        {kPlainEdit, "abc", "X", true, "abXc"}, // not "aXc"
        {kPlainEdit, "abc", "X", false, "Xabc"},
        {kDigitsEdit, "123", "45", true, "12453"},
        {kDigitsEdit, "123", "4x", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dragged);
        SCOPED_TRACE(c.onto ? "dropped onto the selection" : "dropped beside it");
        platform::Dialog dialog(9002);
        ASSERT_TRUE(dialog.Create(nullptr));
        dialog.show();
        QLineEdit* edit = TemplateEdit(dialog, c.id, c.text);
        ASSERT_NE(edit, nullptr);
        edit->setSelection(1, 1);
        const QString selected = edit->selectedText();
        QMimeData data;
        data.setText(QString::fromLatin1(c.dragged));
        const QPoint at = c.onto ? Over(edit, 2) : Before(edit);
        const bool taken = c.result != nullptr;
        ExpectDragAnswered(edit, data, at, taken);
        EXPECT_EQ(edit->text().toStdString(), taken ? c.result : c.text);
        // The line edit lets go of the selection to show where a text goes in.
        EXPECT_EQ(edit->selectedText(), taken ? QString() : selected);
    }
}

// A real drag from a text editor, which moves its selection: a text a template edit does not
// take whole stays in the editor, one it takes leaves it for the edit.
TEST(TemplateEdit, ADragFromATextEditorMovesOnlyWhatTheEditTakes) {
    if (QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "a drag between widgets needs a window system; run on an X server";
    }
    const struct {
        int id;
        const char* text;
        const char* dragged;
        const char* result; // null when refused
    } cases[] = {
        {kDigitsEdit, "10006", "abc", nullptr},  {kDigitsEdit, "10006", "127.0.0.9:4002", nullptr},
        {kShortEdit, "01", "7f", nullptr},       {kShortEdit, "0", "7f", nullptr},
        {kDigitsEdit, "10006", "12", "1000612"}, {kShortEdit, "0", "7", "07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dragged);
        SCOPED_TRACE(c.text);
        QWidget window;
        window.resize(400, 300);
        auto* source = new QPlainTextEdit(&window);
        source->setGeometry(0, 0, 400, 100);
        auto* page = new platform::Dialog(9002, &window);
        ASSERT_TRUE(page->Create(&window));
        page->move(0, 110);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return window.isActiveWindow(); }));
        QLineEdit* edit = TemplateEdit(*page, c.id, c.text);
        ASSERT_NE(edit, nullptr);
        source->setPlainText(QString::fromLatin1(c.dragged));
        source->selectAll();
        QTextCursor first = source->textCursor();
        first.setPosition(1);
        DragSelection(source, source->cursorRect(first).center(), edit, {After(edit)});
        QApplication::processEvents();
        const bool taken = c.result != nullptr;
        EXPECT_EQ(source->toPlainText().toStdString(), taken ? "" : c.dragged);
        EXPECT_EQ(edit->text().toStdString(), taken ? c.result : c.text);
    }
}

} // namespace

namespace {

// Template 9001 of the tests: two radio groups, a sorted combo, a multiple-selection list.
class Probe : public platform::Dialog {
public:
    Probe() : platform::Dialog(9001) {}
};

TEST(DialogTemplate, RadioGroupsRunFromOneGroupStyleToTheNext) {
    Probe dialog;
    ASSERT_TRUE(dialog.Create(nullptr));
    dialog.SetCheck(11, 1);
    dialog.SetCheck(13, 1);
    EXPECT_EQ(dialog.GetCheck(11), 1) << "another group's radio leaves this one checked";
    dialog.SetCheck(12, 1);
    EXPECT_EQ(dialog.GetCheck(11), 0);
    EXPECT_EQ(dialog.GetCheck(13), 1);
    dialog.SetCheck(12, 0);
    EXPECT_EQ(dialog.GetCheck(12), 0) << "the program may clear every radio of a group";
    auto* a1 = dialog.Item<QRadioButton>(11);
    auto* b1 = dialog.Item<QRadioButton>(13);
    ASSERT_NE(a1->group(), nullptr);
    EXPECT_NE(a1->group(), b1->group());
    EXPECT_EQ(a1->group(), dialog.Item<QRadioButton>(12)->group());
}

TEST(DialogTemplate, StylesOfControls) {
    Probe dialog;
    ASSERT_TRUE(dialog.Create(nullptr));
    for (const char* text : {"COM3", "com1", "COM2"}) {
        dialog.AddString(20, text);
    }
    // The template gives the open list's height; closed, the box is one line high.
    auto* combo = dialog.Item<QComboBox>(20);
    EXPECT_LT(combo->height(), dialog.MapDialogRect(QRect(0, 0, 90, 60)).height() / 2);
    EXPECT_EQ(combo->y(), dialog.MapDialogRect(QRect(100, 5, 90, 60)).y());
    EXPECT_EQ(dialog.GetLBText(20, 0), "com1");
    EXPECT_EQ(dialog.GetLBText(20, 1), "COM2");
    EXPECT_EQ(dialog.GetLBText(20, 2), "COM3");
    EXPECT_FALSE(dialog.IsItemEnabled(22));
    dialog.EnableItem(22, true);
    EXPECT_TRUE(dialog.IsItemEnabled(22));
    for (const char* text : {"a", "b", "c"}) {
        dialog.AddString(21, text);
    }
    dialog.SetSel(21, 0, true);
    dialog.SetSel(21, 2, true);
    EXPECT_EQ(dialog.GetSelCount(21), 2);
    EXPECT_TRUE(dialog.GetSel(21, 2));
    dialog.SetSel(21, -1, false);
    EXPECT_EQ(dialog.GetSelCount(21), 0);
    dialog.SetRange(24, 0, 10);
    dialog.SetPos(24, 50);
    EXPECT_EQ(dialog.GetPos(24), 10);
    // On a page no button is the window's default; in a modal run the template's is.
    EXPECT_FALSE(dialog.Item<QPushButton>(1)->isDefault());
    Probe modal;
    bool isDefault = false;
    QTimer::singleShot(0, &modal, [&] {
        isDefault = modal.Item<QPushButton>(1)->isDefault();
        modal.EndDialog(5);
    });
    EXPECT_EQ(modal.DoModal(), 5);
    EXPECT_TRUE(isDefault);
}

TEST(DialogTemplate, UserHandlersSeeOnlyUserActions) {
    Probe dialog;
    ASSERT_TRUE(dialog.Create(nullptr));
    int clicks = 0;
    dialog.OnClicked(23, [&] { ++clicks; });
    dialog.SetCheck(23, 1);
    EXPECT_EQ(clicks, 0);
    dialog.Item<QAbstractButton>(23)->click();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(dialog.GetCheck(23), 0) << "the click toggled the box";
}

} // namespace
