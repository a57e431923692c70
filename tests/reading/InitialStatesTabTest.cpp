/*
 * Tests the initial-states tab as it stands after creation, using the StatesBench helpers that
 * write config.ini and create the page. The two id lists split the controls into those that
 * STATE_CONF opens or closes and the configuration controls that stay disabled at creation. Tests
 * check those controls with Enabled, and check icons, texts and combo entries against fixed
 * values. The history and key tests go through the simulator bench, where WriteOne clicks Write
 * and waits for the writing thread to finish.
 */
#include "tests/reading/InitialStatesTestBench.h"

#include <QCoreApplication>
#include <QKeyEvent>

using namespace statestest;

namespace {

// The bench unchanged, under the suite name these tests use.
class InitialStatesTab : public StatesBench {};

// The controls of both parts that STATE_CONF opens or closes.
constexpr int kStateControls[] = {kAddress, kInput,     kValue,      kWrite,  kHistory,
                                  kClear,   kAllInputs, kReadConfig, kSerial, kEthernet};
// The controls of the configuration part that wait for the first whole read.
constexpr int kConfigControls[] = {1082, 1083, 1084,   1085,    1086,           1087,          1088,
                                   1089, 1090, 1091,   1092,    1093,           1094,          1095,
                                   1096, 1097, kSpeed, kParity, kFactoryNumber, kConfigAddress};

// Item texts of a combo in list order; an empty combo gives an empty list.
QStringList Entries(QComboBox* combo) {
    QStringList entries;
    for (int i = 0; i < combo->count(); ++i) {
        entries << combo->itemText(i);
    }
    return entries;
}

} // namespace

TEST_F(InitialStatesTab, OpensWithTheInitialStatePartUsable) {
    Open();
    for (const int id : kStateControls) {
        EXPECT_TRUE(Enabled(id)) << id;
    }
    for (const int id : kConfigControls) {
        EXPECT_FALSE(Enabled(id)) << id;
    }
    EXPECT_FALSE(Enabled(kWriteConfig));
    EXPECT_EQ(IconOf(kWrite), 223);
    EXPECT_EQ(IconOf(kClear), 224);
    EXPECT_EQ(IconOf(kReadConfig), 222);
    EXPECT_EQ(IconOf(kWriteConfig), 242);
    EXPECT_EQ(page->GetCheck(kSerial), 1);
    EXPECT_EQ(page->GetCheck(kEthernet), 0);
    EXPECT_EQ(page->GetCheck(kAllInputs), 0);
    EXPECT_EQ(Text(kAddress), "01");
    EXPECT_EQ(Text(kInput), "1");
    EXPECT_EQ(Text(kValue), "0");
    EXPECT_EQ(Text(kConfigAddress), "01");
    EXPECT_EQ(Text(kConfigStatus), "Brak konfiguracji");
    EXPECT_EQ(Text(kFactoryNumber), "");

    const QStringList constants = {"1 dm3/imp",   "2,5 dm3/imp", "10 dm3/imp",   "25 dm3/imp",
                                   "100 dm3/imp", "250 dm3/imp", "1000 dm3/imp", "2500 dm3/imp"};
    // Ids 1082 to 1097 are sixteen combos holding the same eight constants, each starting at the
    // first.
    for (int id = 1082; id <= 1097; ++id) {
        auto* list = Item<QComboBox>(id);
        ASSERT_NE(list, nullptr) << id;
        EXPECT_EQ(Entries(list), constants) << id;
        EXPECT_EQ(list->currentIndex(), 0) << id;
    }
    EXPECT_EQ(Entries(Item<QComboBox>(kSpeed)),
              (QStringList{"300", "600", "1200", "2400", "4800", "9600"}));
    EXPECT_EQ(Entries(Item<QComboBox>(kParity)), (QStringList{"No parity", "Even", "Odd"}));
    EXPECT_EQ(Item<QComboBox>(kSpeed)->currentIndex(), 0);
    EXPECT_EQ(Item<QComboBox>(kParity)->currentIndex(), 0);
    EXPECT_EQ(Item<QComboBox>(kParity)->toolTip(), "Parzystość linii");
    EXPECT_EQ(Item<QComboBox>(kSpeed)->toolTip(), "Prędkość linii");
    EXPECT_EQ(Item<QAbstractButton>(kWrite)->toolTip(), "Zapisz stan");
    EXPECT_EQ(Item<QAbstractButton>(kClear)->toolTip(), "Wyczyść historię");
    EXPECT_EQ(Item<QAbstractButton>(kReadConfig)->toolTip(), "Odczytaj konfigurację");
    EXPECT_EQ(Item<QAbstractButton>(kWriteConfig)->toolTip(), "Zapisz konfigurację");
    EXPECT_EQ(boxes.Count(), 0U);
}

TEST_F(InitialStatesTab, LabelsTakeTheirTexts) {
    Open();
    const struct {
        int id;
        const char* text;
    } labels[] = {
        {1108, "Adres [HEX] :"},
        {1107, "Stany początkowe PX-7"},
        {1109, "Impulsator [1-16] :"},
        {1110, "Stan początkowy :"},
        {1117, "Stałe impulsowania :"},
        {1113, "Adres konfiguracji :"},
        {1114, "Prędkość :"},
        {1115, "Parzystość :"},
        {1116, "Status :"},
        {1203, "Status :"},
        {1111, "Historia :"},
        {1142, "Nr fabryczny :"},
        {1140, "[2 cyfry]"},
        {1141, "[2 cyfry]"},
        {1143, "[8 cyfr]"},
        {1147, "zalecana [2400]"},
        {1148, "zalecane [EVEN]"},
        {kAllInputs, "Wszystkie impulsatory"},
        {1185, "Typ połączenia:"},
        {kEthernet, "Ethernet"},
        {kSerial, "Port szeregowy (COM)"},
    };
    for (const auto& label : labels) {
        EXPECT_EQ(Text(label.id), QString::fromUtf8(label.text)) << label.id;
    }
}

// Only the exact text TRUE opens the tab. Lower case, a trailing space and FALSE all disable both
// parts, switch three buttons to other icons and store stateConf as 0, while KONCENTRATOR=TRUE
// checks the Ethernet radio.
TEST_F(InitialStatesTab, StateConfOtherThanTrueClosesEveryControl) {
    for (const char* value : {"true", "TRUE ", "FALSE"}) {
        WriteConfig(value, "TRUE");
        // Create replaces the page, so each value is read by a new page.
        Create();
        for (const int id : kStateControls) {
            EXPECT_FALSE(Enabled(id)) << value << " " << id;
        }
        for (const int id : kConfigControls) {
            EXPECT_FALSE(Enabled(id)) << value << " " << id;
        }
        EXPECT_FALSE(Enabled(kWriteConfig)) << value;
        EXPECT_EQ(IconOf(kWrite), 242) << value;
        EXPECT_EQ(IconOf(kClear), 239) << value;
        EXPECT_EQ(IconOf(kReadConfig), 241) << value;
        EXPECT_EQ(page->GetCheck(kEthernet), 1) << value;
        EXPECT_EQ(theMatrix.settings.stateConf, 0) << value;
    }
}

// Each radio click stores koncentrator at once: 0 for the serial radio, 1 for Ethernet.
TEST_F(InitialStatesTab, RadiosChooseTheLinkOfBothJobs) {
    Open(true);
    EXPECT_EQ(theMatrix.settings.koncentrator, 1);
    EXPECT_EQ(page->GetCheck(kEthernet), 1);
    Click(kSerial);
    EXPECT_EQ(theMatrix.settings.koncentrator, 0);
    Click(kEthernet);
    EXPECT_EQ(theMatrix.settings.koncentrator, 1);
}

TEST_F(InitialStatesTab, AllInputsBoxClosesTheInputNumber) {
    Open();
    Click(kAllInputs);
    EXPECT_EQ(page->m_allInputs, 1);
    EXPECT_FALSE(Enabled(kInput));
    Click(kAllInputs);
    EXPECT_EQ(page->m_allInputs, 0);
    EXPECT_TRUE(Enabled(kInput));

    // A value the exchange refuses still lets the box decide.
    Type(kValue, "");
    // The empty value brings up the integer prompt, yet the click still disables the input number.
    Click(kAllInputs);
    EXPECT_FALSE(Enabled(kInput));
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{"Please enter an integer."});
}

// Each history line is address|input|value, with the newest last and selected; Clear empties the
// list.
TEST_F(InitialStatesTab, HistoryKeepsTheOrderOfTheWritesUntilCleared) {
    Open();
    WriteOne("01", 1, "5");
    WriteOne("02", 3, "6");
    EXPECT_EQ(History(), (std::vector<QString>{"01|1|5", "02|3|6"}));
    EXPECT_EQ(HistorySelection(), 1);
    Click(kClear);
    EXPECT_TRUE(History().empty());
}

TEST_F(InitialStatesTab, EnterAndEscDoNothing) {
    Open();
    page->show();
    Type(kValue, "77");
    Item<QLineEdit>(kValue)->setFocus();
    // Return, Enter and Escape sent straight to the page must not close it, reset the value or
    // start a write.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(page.get(), &press);
    }
    EXPECT_TRUE(page->isVisible());
    EXPECT_EQ(Text(kValue), "77");
    EXPECT_FALSE(page->WritesPending());
    EXPECT_TRUE(model.Requests().empty());
    EXPECT_EQ(boxes.Count(), 0U);
}

// The file holds only TAB3 key 2, which label 1107 takes; labels whose keys are missing come out
// as empty text.
TEST_F(InitialStatesTab, ALanguageWithoutTheKeysEmptiesTheLabels) {
    ASSERT_TRUE(testsupport::WriteBytes(dir.FilePath("language.ini"), "[TAB3]\n2=Stany\n"));
    Open();
    EXPECT_EQ(Text(1107), "Stany");
    EXPECT_EQ(Text(1108), "");
    EXPECT_EQ(Text(kConfigStatus), "");
}
