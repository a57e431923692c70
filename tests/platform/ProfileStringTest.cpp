/*
 * Tests GetPrivateProfileString, which reads one key from an INI file given by path and falls back
 * to a default. The cases cover the matching rules, the result length limit and how the file's
 * encoding is told apart. They also check that a file rewritten between calls is read anew, and
 * that lookups can run from several threads at once. Every test writes its file through the
 * fixture into its own ScopedWorkDir.
 */
#include "platform/ProfileString.h"
#include "platform/TextFiles.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <thread>
#include <vector>

using platform::GetPrivateProfileString;
using testsupport::ScopedWorkDir;

namespace {

// Each line exercises one rule: a comment, blanks around the name and value, two kinds of quotes,
// a lone quote, a repeated key 7, an empty value, a lower-case section name and a second TAB1
// section after another section.
const QString kSample = QStringLiteral("; comment\n"
                                       "[TAB1]\n"
                                       "1=Odczyt sieci\n"
                                       "  2  =   blanks around   \n"
                                       "3=\"quoted value\"\n"
                                       "4='single'\n"
                                       "5=\"unbalanced\n"
                                       "Key6=MixedCase\n"
                                       "7=first\n"
                                       "7=second\n"
                                       "8=\n"
                                       "[tab2]\n"
                                       "1=Zażółć gęślą jaźń\n"
                                       "[TAB1]\n"
                                       "9=in a second TAB1 section\n");

struct LookupCase {
    const char* section;
    const char* key;
    QString expected;
};

class ProfileStringTest : public ::testing::Test {
protected:
    // Every call writes the same file name, so each call overwrites the last file. A failed write
    // is recorded, but the path is still returned.
    QString Write(const QByteArray& bytes) {
        const QString path = dir.FilePath(QStringLiteral("language.ini"));
        EXPECT_TRUE(testsupport::WriteBytes(path, bytes));
        return path;
    }
    ScopedWorkDir dir;
};

TEST_F(ProfileStringTest, WindowsLookupRules) {
    const QString path = Write(kSample.toUtf8());
    const LookupCase cases[] = {
        {"TAB1", "1", "Odczyt sieci"},
        {"tab1", "1", "Odczyt sieci"},  // section without regard to case
        {"TAB1", "2", "blanks around"}, // names and values trimmed
        {"TAB1", "3", "quoted value"},  // one pair of quotes removed
        {"TAB1", "4", "single"},
        {"TAB1", "5", "\"unbalanced"}, // a lone quote stays
        {"TAB1", "KEY6", "MixedCase"}, // key without regard to case
        {"TAB1", "7", "first"},        // first matching key wins
        {"TAB1", "8", ""},             // present but empty
        {"TAB2", "1", "Zażółć gęślą jaźń"},
        {"TAB1", "9", "<default>"},  // only the first TAB1 section is searched
        {"TAB1", "99", "<default>"}, // missing key
        {"NOPE", "1", "<default>"},  // missing section
    };
    // The default "<default>" shows when a lookup finds nothing. An empty expected value (key 8)
    // proves a present but empty key is not treated as missing.
    for (const auto& c : cases) {
        EXPECT_EQ(GetPrivateProfileString(c.section, c.key, "<default>", path), c.expected)
            << c.section << "/" << c.key;
    }
}

TEST_F(ProfileStringTest, MissingFileGivesTheDefault) {
    EXPECT_EQ(GetPrivateProfileString("TAB1", "1", "dflt", dir.FilePath("absent.ini")), "dflt");
}

// The last argument is a buffer size, and the result holds one character less: 11 gives 10
// characters, and the default size gives 254 of the 300.
TEST_F(ProfileStringTest, ResultIsCutToTheBuffer) {
    const QString longText(300, u'x');
    const QString path = Write(("[S]\n1=" + longText + "\n").toUtf8());
    EXPECT_EQ(GetPrivateProfileString("S", "1", "", path).size(), 254);
    EXPECT_EQ(GetPrivateProfileString("S", "1", "", path, 11), QString(10, u'x'));
}

// The same text in five encodings must decode to the same Polish value. This includes UTF-16LE
// with no byte order mark, and CRLF line ends.
TEST_F(ProfileStringTest, EveryEncodingGivesPolishLettersRight) {
    const QString text = QStringLiteral("[MSG_BOX]\r\n22=Czy zakończyć? Łódź, źdźbło\r\n");
    const QString expected = QStringLiteral("Czy zakończyć? Łódź, źdźbło");
    const QByteArray utf16 = platform::ToUtf16Le(text);
    struct EncodingCase {
        const char* name;
        QByteArray bytes;
    };
    const EncodingCase cases[] = {
        {"UTF-16LE with mark", QByteArray("\xFF\xFE", 2) + utf16},
        {"UTF-16LE without mark", utf16},
        {"UTF-8", text.toUtf8()},
        {"UTF-8 with mark", QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
        {"Windows-1250", platform::ToWindows1250(text)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetPrivateProfileString("MSG_BOX", "22", "", Write(c.bytes)), expected) << c.name;
    }
}

TEST_F(ProfileStringTest, Windows1250BytesDecodeToPolishLetters) {
    // ą ć ę ł ń ó ś ź ż and capitals, as a Polish Windows machine writes them.
    const QByteArray bytes(
        "\xB9\xE6\xEA\xB3\xF1\xF3\x9C\x9F\xBF\xA5\xC6\xCA\xA3\xD1\xD3\x8C\x8F\xAF");
    // The conversion is checked in both directions, so the two functions are each other's inverse
    // on these letters.
    EXPECT_EQ(platform::FromWindows1250(bytes), QStringLiteral("ąćęłńóśźżĄĆĘŁŃÓŚŹŻ"));
    EXPECT_EQ(platform::ToWindows1250(QStringLiteral("ąćęłńóśźżĄĆĘŁŃÓŚŹŻ")), bytes);
}

// The new content has the same size and may have the same modification time, so a lookup that
// trusted size and time alone would return the stale "alpha".
TEST_F(ProfileStringTest, EveryLookupSeesTheFileAsItIsNow) {
    // Rewritten in place with the same size, within one tick of the file clock.
    const QString path = Write("[S]\n1=alpha\n");
    EXPECT_EQ(GetPrivateProfileString("S", "1", "", path), "alpha");
    Write("[S]\n1=omega\n");
    EXPECT_EQ(GetPrivateProfileString("S", "1", "", path), "omega");
    Write("[T]\n1=alpha\n");
    // Renaming the section removes the key. After the file is deleted, even the section T that
    // existed gives the default.
    EXPECT_EQ(GetPrivateProfileString("S", "1", "gone", path), "gone");
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(GetPrivateProfileString("T", "1", "gone", path), "gone");

    // Many files in turn, each with its own values, read again and again.
    std::vector<QString> paths;
    for (int f = 0; f < 20; ++f) {
        paths.push_back(dir.FilePath(QStringLiteral("file%1.ini").arg(f)));
        ASSERT_TRUE(testsupport::WriteBytes(paths.back(),
                                            QStringLiteral("[S]\n1=value %1\n").arg(f).toUtf8()));
    }
    // Three rounds over 20 files check that each path always yields its own file's value, never
    // another file's.
    for (int round = 0; round < 3; ++round) {
        for (int f = 0; f < 20; ++f) {
            EXPECT_EQ(GetPrivateProfileString("S", "1", "", paths[static_cast<std::size_t>(f)]),
                      QStringLiteral("value %1").arg(f));
        }
    }
}

TEST_F(ProfileStringTest, SafeFromSeveralThreads) {
    const QString path = Write(kSample.toUtf8());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Four threads make 200 lookups each. Mismatches are counted in an atomic so the threads can
    // add to it together.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (GetPrivateProfileString("TAB2", "1", "", path) != "Zażółć gęślą jaźń") {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
