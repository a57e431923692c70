/*
 * Tests how the program asks for a file name to save to. SetSaveFileResponder installs a function
 * that answers in place of the dialog and returns the one it replaced. AskSaveFileName hands each
 * SaveFileRequest to that responder, or to a real QFileDialog, and adds the default extension to
 * the answer. WithExtension and PlainFileName are also checked directly on their own inputs.
 */
#include "platform/FileDialog.h"

#include "tests/common/TestSupport.h"

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(SaveFileDialog, TheResponderAnswersAndTheDefaultExtensionIsAdded) {
    std::vector<QString> asked;
    QString answer = "/tmp/wyniki";
    // The responder returned here is put back at the end of the test, so later tests get the
    // earlier behaviour.
    auto previous = platform::SetSaveFileResponder([&](const platform::SaveFileRequest& r) {
        asked.push_back(r.defaultName);
        return answer;
    });
    platform::SaveFileRequest request{"Data/siec-1.xlsx", "Excel (*.xlsx)", "xlsx", nullptr};
    // "/tmp/wyniki" has no ".xlsx" ending, so ".xlsx" is appended. The next answer already ends
    // with it and stays as it is. An empty answer means the user cancelled, and it gets no
    // extension.
    EXPECT_EQ(platform::AskSaveFileName(request), "/tmp/wyniki.xlsx");
    answer = "/tmp/raport.xlsx";
    EXPECT_EQ(platform::AskSaveFileName(request), "/tmp/raport.xlsx");
    answer = "";
    EXPECT_EQ(platform::AskSaveFileName(request), "") << "cancelled";
    // Each AskSaveFileName call reaches the responder exactly once, so three calls give three
    // recorded names.
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0], "Data/siec-1.xlsx");
    platform::SetSaveFileResponder(previous);
}

TEST(SaveFileDialog, TheExtensionIsAddedUnlessTheNameEndsWithIt) {
    const struct {
        const char* path;
        const char* result;
    } cases[] = {
        {"Data/Os. Słoneczne-05 Rejestr 2014-03-09",
         "Data/Os. Słoneczne-05 Rejestr 2014-03-09.xlsx"},
        {"wyniki", "wyniki.xlsx"},
        {"raport.txt", "raport.txt.xlsx"},
        {"arkusz.xlsx", "arkusz.xlsx"},
        {"ARKUSZ.XLSX", "ARKUSZ.XLSX"},
        {"arkuszxlsx", "arkuszxlsx.xlsx"},
        {"", ""},
    };
    // Only a real ".xlsx" ending counts, in any case, so "ARKUSZ.XLSX" is kept. "arkuszxlsx" lacks
    // the dot and gets the extension. A different extension, as in "raport.txt", is kept and
    // ".xlsx" goes after it. An empty name stays empty.
    for (const auto& c : cases) {
        EXPECT_EQ(platform::WithExtension(QString::fromUtf8(c.path), "xlsx"),
                  QString::fromUtf8(c.result))
            << c.path;
    }
    // An empty extension leaves the name untouched.
    EXPECT_EQ(platform::WithExtension("wyniki", ""), "wyniki");
}

TEST(SaveFileDialog, TheDialogCompletesADottedName) {
    const testsupport::ScopedWorkDir dir;
    const QString typed = dir.FilePath("Os. Słoneczne-05");
    // A zero-delay single shot fires only once an event loop runs, here the dialog's own modal
    // loop, so the active modal widget is the dialog. A failing ASSERT inside the lambda leaves
    // only the lambda.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->selectFile(typed);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    platform::SaveFileRequest request{dir.FilePath("proponowany"), "Excel (*.xlsx)", "xlsx",
                                      nullptr};
    // The typed name contains ". S", yet it still gets ".xlsx". Text after a dot in the middle of
    // the name is not taken as an extension.
    EXPECT_EQ(platform::AskSaveFileName(request), typed + ".xlsx");
}

TEST(PlainFileName, EveryControlAndSeparatorBecomesAnUnderscore) {
    const struct {
        QString name;
        QString plain;
    } cases[] = {
        {"Sieć 1 - Łódź", "Sieć 1 - Łódź"},
        {"a/b\\c:d", "a_b_c_d"},
        {QString("x") + QChar(0) + "y", "x_y"},
        {"\t\r\n\x1f\x7f", "_____"},
        {QString(QChar(0x85)), "_"},                             // next line (Cc)
        {QString("a") + QChar(0x2028) + "b", "a_b"},             // line separator
        {QString("a") + QChar(0x2029) + "b", "a_b"},             // paragraph separator
        {QString("a") + QChar(0x200B) + "b", "a_b"},             // zero width space (Cf)
        {QString("x") + QChar(0x202E) + "fdp.exe", "x_fdp.exe"}, // right-to-left override
        {QString(QChar(0xFEFF)) + "bom", "_bom"},
        {QString::fromUcs4(U"a\U000E0041b"), "a_b"}, // a tag character outside the BMP
        {QString::fromUcs4(U"\U0001F600"), QString::fromUcs4(U"\U0001F600")},
        {QString("a") + QChar(0xD800) + "b", "a_b"}, // half of a pair
        {"Os. Słoneczne", "Os. Słoneczne"},
        {".", ""},
        {"..", ""},
        {"...", "..."},
        {"../x", ".._x"},
        {"", ""},
    };
    // Each control, separator or format character, and each lone surrogate, becomes exactly one
    // underscore: five of them give "_____". A whole pair outside the BMP survives unless it is a
    // format character. "." and ".." become empty, "..." stays, and slashes are replaced, so no
    // result climbs to a parent folder.
    for (const auto& c : cases) {
        EXPECT_EQ(platform::PlainFileName(c.name), c.plain) << c.name.toStdString();
    }
}

} // namespace
