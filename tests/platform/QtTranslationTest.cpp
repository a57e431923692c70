/*
 * Tests that Qt's built-in texts follow the locale. A separate probe program, named by a build
 * macro, runs under a chosen LANG and prints name=value lines. These are parsed and compared for a
 * Polish locale and for the C locale.
 */
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// What the probe printed, by name, when started with LANG=`lang`.
std::map<std::string, std::string> ProbeUnder(const QString& lang) {
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These variables outrank LANG when the locale is chosen, so they are removed and LANG alone
    // decides.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) {
        environment.remove(QString::fromLatin1(name));
    }
    environment.insert(QStringLiteral("LANG"), lang);
    // The offscreen platform lets the probe create widgets without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(HABITRA_TRANSLATION_PROBE), {});
    std::map<std::string, std::string> printed;
    // On a timeout or a nonzero exit the map comes back empty, and the tests' ASSERT_FALSE on
    // emptiness stops them.
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0) {
        probe.kill();
        return printed;
    }
    for (const QString& line : QString::fromUtf8(probe.readAllStandardOutput()).split(u'\n')) {
        const qsizetype at = line.indexOf(u'=');
        // A position above zero skips lines with no '=' or with nothing before it. The value keeps
        // everything after the first '='.
        if (at > 0) {
            printed[line.left(at).toStdString()] = line.mid(at + 1).toStdString();
        }
    }
    return printed;
}

TEST(QtTranslation, APolishDesktopGetsQtsTextsInPolish) {
    const auto printed = ProbeUnder(QStringLiteral("pl_PL.UTF-8"));
    ASSERT_FALSE(printed.empty()) << "the probe did not run to its end";
    EXPECT_EQ(printed.at("Yes"), "Tak");
    EXPECT_EQ(printed.at("No"), "Nie");
    EXPECT_EQ(printed.at("Answer"), "No");
    EXPECT_EQ(printed.at("SaveAs"), "Zachowaj jako");
    // These only require that the text differs from Qt's English. Any Polish wording passes.
    EXPECT_NE(printed.at("LookIn"), "Look in:");
    EXPECT_NE(printed.at("FileName"), "File name:");
    EXPECT_NE(printed.at("Undo"), "Undo");
}

TEST(QtTranslation, TheCLocaleKeepsQtsOwnTexts) {
    const auto printed = ProbeUnder(QStringLiteral("C"));
    ASSERT_FALSE(printed.empty()) << "the probe did not run to its end";
    // at() throws if the probe left out a name, and the test then fails rather than comparing
    // against an empty value.
    EXPECT_EQ(printed.at("Yes"), "Yes");
    EXPECT_EQ(printed.at("No"), "No");
    EXPECT_EQ(printed.at("SaveAs"), "Save As");
    EXPECT_EQ(printed.at("LookIn"), "Look in:");
    EXPECT_EQ(printed.at("FileName"), "File name:");
    EXPECT_EQ(printed.at("Undo"), "Undo");
}

} // namespace
