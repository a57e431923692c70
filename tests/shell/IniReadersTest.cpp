/*
 * Tests the two INI readers. CCzytnikINI looks up a value by key and section in the file named
 * with SetFileName; it turns a literal backslash-n into a line break and cuts long values.
 * CParserPlikowINI opens config.ini from the working directory, answers GetString and GetInt from
 * the first line that begins with the key, and is closed afterwards. Files are written into a
 * ScopedWorkDir as raw bytes, so encodings, byte-order marks and line ends can be set exactly.
 */
#include "shell/CCzytnikINI.h"
#include "shell/CParserPlikowINI.h"
#include "tests/common/TestSupport.h"
#include "tests/common/TextEncodings.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

using testsupport::ScopedWorkDir;
using testsupport::WriteBytes;
using testsupport::WriteUtf16File;

namespace {

TEST(CCzytnikINI, BackslashNBecomesALineBreakAndLongTextsAreCut) {
    ScopedWorkDir dir;
    const QString path = dir.FilePath("language.ini");
    ASSERT_TRUE(WriteBytes(path, "[MSG_BOX]\n5=Nie mo\xc5\xbcna\\notworzy\xc4\x87\n"
                                 "6=" +
                                     QByteArray(300, 'a') + "\n"));
    CCzytnikINI texts;
    // Before SetFileName there is no file to read, so the lookup gives an empty string. A missing
    // key, section or file gives the same.
    EXPECT_EQ(texts.GetValue("5", "MSG_BOX"), "") << "no file before SetFileName";
    texts.SetFileName(path);
    EXPECT_EQ(texts.GetValue("5", "MSG_BOX"), QStringLiteral("Nie można\notworzyć"));
    // The 300-character value comes back cut to 254 characters. A key may be passed as a number or
    // as a string.
    EXPECT_EQ(texts.GetValue(6, "MSG_BOX"), QString(254, u'a'));
    EXPECT_EQ(texts.GetValue(7, "MSG_BOX"), "");
    EXPECT_EQ(texts.GetValue(5, "TAB1"), "");
    texts.SetFileName(dir.FilePath("missing.ini"));
    EXPECT_EQ(texts.GetValue(5, "MSG_BOX"), "");
}

TEST(CCzytnikINI, ZeroBytesStrayedIntoAnEightBitFileLeaveItsTexts) {
    ScopedWorkDir dir;
    const QString path = dir.FilePath("language.ini");
    const QString text = QString::fromUtf16(u"; teksty programu, wersja robocza\r\n"
                                            u"[MSG_BOX]\r\n5=Nie można otworzyć pliku\r\n"
                                            u"[ADDITIONAL]\r\n1=NAGŁÓWEK\r\n");
    const testsupport::EncodedText encodings[] = {
        {"UTF-8", text.toUtf8()},
        {"Windows-1250", platform::ToWindows1250(text)},
    };
    for (const auto& c : encodings) {
        // The file is written with 1, 2 and then 5 zero bytes put into it, once in UTF-8 and once
        // in Windows-1250. Both texts are expected to read as if the zeros were not there, past
        // the leading comment line.
        for (const int zeros : {1, 2, 5}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(zeros) + " zero bytes");
            ASSERT_TRUE(WriteBytes(path, testsupport::WithStrayZeros(c.bytes, zeros, 2)));
            CCzytnikINI texts;
            texts.SetFileName(path);
            EXPECT_EQ(texts.GetValue(5, "MSG_BOX"), QStringLiteral("Nie można otworzyć pliku"));
            EXPECT_EQ(texts.GetValue(1, "ADDITIONAL"), QStringLiteral("NAGŁÓWEK"));
        }
    }
}

class ConfigReaderTest : public ::testing::Test {
protected:
    // Writes config.ini as UTF-16 and opens it by its bare name, which works because the
    // ScopedWorkDir made the scratch folder current. Open returns 0 when it succeeds.
    std::unique_ptr<CParserPlikowINI> Open(const QString& text) {
        EXPECT_TRUE(WriteUtf16File(dir.FilePath("config.ini"), text));
        auto parser = std::make_unique<CParserPlikowINI>();
        EXPECT_EQ(parser->Open(QStringLiteral("config.ini")), 0);
        return parser;
    }
    ScopedWorkDir dir;
};

TEST_F(ConfigReaderTest, FirstLineThatBeginsWithTheKeyWins) {
    {
        auto parser = Open("ZQK=TRUE\nZQK_CONF=FALSE\n");
        EXPECT_EQ(parser->GetString("ZQK"), "TRUE");
        EXPECT_EQ(parser->GetString("ZQK_CONF"), "FALSE");
        parser->Close();
    }
    {
        auto parser = Open("ZQK_CONF=FALSE\nZQK=TRUE\n");
        // With ZQK_CONF first, the line beginning with "ZQK" is found before "ZQK=TRUE". One
        // character after the key is skipped, so "ZQK_CONF=FALSE" yields "CONF=FALSE".
        EXPECT_EQ(parser->GetString("ZQK"), "CONF=FALSE");
        parser->Close();
    }
}

TEST_F(ConfigReaderTest, LineEnds) {
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Widens each ASCII character to UTF-16LE by appending a zero byte, so each case sets its line
    // ends byte by byte.
    const auto utf16 = [](const char* text) {
        QByteArray out;
        for (const char* p = text; *p; ++p) {
            out.append(*p);
            out.append('\0');
        }
        return out;
    };
    const Case cases[] = {
        {"CR LF", utf16("X=1\r\nCOM=3\r\nY=2\r\n")},
        {"LF only", utf16("X=1\nCOM=3\nY=2\n")},
        {"last line without end", utf16("X=1\r\nCOM=3")},
        {"byte-order mark", QByteArray("\xFF\xFE", 2) + utf16("COM=3\r\n")},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteBytes(dir.FilePath("config.ini"), c.bytes));
        CParserPlikowINI parser;
        ASSERT_EQ(parser.Open("config.ini"), 0);
        EXPECT_EQ(parser.GetString("COM"), "3") << c.name;
        EXPECT_EQ(parser.GetInt("COM"), 3) << c.name;
        parser.Close();
    }
}

TEST_F(ConfigReaderTest, AnEditorsEncodingIsReadAsTheLanguageFileIs) {
    const QString text = QString::fromUtf16(
        u"REGISTER=TRUE\r\nSERWIS=TRUE\r\nINTERVAL=15\r\nT4=Uwagi ąćęłńóśźż\r\n");
    for (const auto& c : testsupport::EditorEncodings(text)) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteBytes(dir.FilePath("config.ini"), c.bytes));
        CParserPlikowINI parser;
        ASSERT_EQ(parser.Open("config.ini"), 0);
        EXPECT_EQ(parser.GetString("REGISTER"), "TRUE");
        EXPECT_EQ(parser.GetString("SERWIS"), "TRUE");
        EXPECT_EQ(parser.GetInt("INTERVAL"), 15);
        EXPECT_EQ(parser.GetString("T4"), QString::fromUtf16(u"Uwagi ąćęłńóśźż"));
    }
}

TEST_F(ConfigReaderTest, MatchingRules) {
    // "COM:3" still matches COM, since any single character after the key is skipped. A value is
    // returned as written, trailing blank and lower case included, and a missing or empty key
    // gives "?".
    auto parser = Open("#COM=9\n COM=8\nCOM:3\nEMPTY=\nTRAIL=a \nLOWER=true\n#last comment");
    EXPECT_EQ(parser->GetString("COM"), "3") << "comments and a leading blank never match";
    EXPECT_EQ(parser->GetString("EMPTY"), "");
    EXPECT_EQ(parser->GetString("TRAIL"), "a ");
    EXPECT_EQ(parser->GetString("LOWER"), "true");
    EXPECT_EQ(parser->GetString("ABSENT"), "?");
    EXPECT_EQ(parser->GetString(""), "?");
    EXPECT_EQ(parser->GetString("com"), "?") << "keys are case-sensitive";
    // Keys may be asked in any order.
    EXPECT_EQ(parser->GetString("EMPTY"), "");
    EXPECT_EQ(parser->GetString("COM"), "3");
    parser->Close();
    EXPECT_EQ(parser->GetString("COM"), "?") << "closed reader";
}

TEST_F(ConfigReaderTest, NumbersReadAsScanfReadsThem) {
    // "12abc" gives 12 and "  +7" gives 7. A number past int range gives INT_MAX. Text without
    // digits, an empty value or a missing key gives -1.
    auto parser = Open("A=12abc\nB=-5\nC=?\nD=TRUE\nE=\nF=  +7\nG=99999999999\n");
    const std::pair<const char*, int> cases[] = {
        {"A", 12}, {"B", -5}, {"C", -1}, {"D", -1}, {"E", -1}, {"F", 7}, {"G", INT_MAX}, {"Z", -1},
    };
    for (const auto& [key, expected] : cases) {
        EXPECT_EQ(parser->GetInt(key), expected) << key;
    }
    parser->Close();
}

TEST_F(ConfigReaderTest, LongLinesAreSplitAfter300Units) {
    // "X=" plus 298 letters fills exactly 300 units, so "KEY=cut" begins a new piece and is found
    // as a key of its own, while X keeps just its 298 letters.
    auto parser = Open("X=" + QString(298, u'v') + "KEY=cut\nNEXT=1\n");
    EXPECT_EQ(parser->GetString("KEY"), "cut");
    EXPECT_EQ(parser->GetString("X").size(), 298);
    parser->Close();
}

TEST(ConfigReader, MissingFile) {
    ScopedWorkDir dir;
    CParserPlikowINI parser;
    // Open returns 1 when the file is absent. Lookups then answer as for a missing key, and Close
    // still returns 0.
    EXPECT_EQ(parser.Open("config.ini"), 1);
    EXPECT_EQ(parser.GetString("COM"), "?");
    EXPECT_EQ(parser.GetInt("COM"), -1);
    EXPECT_EQ(parser.Close(), 0);
}

} // namespace
