#include "platform/TextFiles.h"
#include "tests/common/TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using testsupport::ScopedWorkDir;

namespace {

QString ReadAllUnits(platform::Utf16Reader& reader) {
    QString text;
    while (auto unit = reader.ReadUnit()) {
        text.append(QChar(*unit));
    }
    return text;
}

TEST(ToUtf16Le, EveryUnitLowByteFirst) {
    EXPECT_EQ(platform::ToUtf16Le(QString()), QByteArray());
    EXPECT_EQ(platform::ToUtf16Le(QStringLiteral("Aą\r\n\U0001F600")),
              QByteArray("A\0\x05\x01\r\0\n\0\x3D\xD8\x00\xDE", 12));
}

TEST(Utf16Reader, SkipsALeadingByteOrderMarkAlsoAfterRewind) {
    ScopedWorkDir dir;
    const QString path = dir.FilePath("a.ini");
    ASSERT_TRUE(testsupport::WriteUtf16File(path, "COM=3\n", true));
    platform::Utf16Reader reader;
    ASSERT_TRUE(reader.Open(path));
    EXPECT_EQ(ReadAllUnits(reader), "COM=3\r\n");
    reader.Rewind();
    EXPECT_EQ(ReadAllUnits(reader), "COM=3\r\n");
}

TEST(Utf16Reader, ReadsWithoutMarkAndDropsAnOddLastByte) {
    ScopedWorkDir dir;
    const QString path = dir.FilePath("b.ini");
    ASSERT_TRUE(testsupport::WriteBytes(path, QByteArray("A\0\x05\x01Z", 5)));
    platform::Utf16Reader reader;
    ASSERT_TRUE(reader.Open(path));
    EXPECT_EQ(ReadAllUnits(reader), QString::fromUtf16(u"A\u0105"));
    EXPECT_FALSE(reader.Open(dir.FilePath("missing.ini")));
    EXPECT_FALSE(reader.ReadUnit().has_value());
}

TEST(WriteFileAtomically, ReplacesTheFileAndKeepsItsPermissions) {
    ScopedWorkDir dir;
    const QString path = dir.FilePath("config.ini");
    ASSERT_TRUE(testsupport::WriteBytes(path, "old"));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    ASSERT_TRUE(platform::WriteFileAtomically(path, "new contents"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "new contents");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(WriteFileAtomically, AFailureKeepsTheOldFile) {
    if (::geteuid() == 0) {
        // Root writes into read-only folders; use a missing folder instead.
        QString error;
        EXPECT_FALSE(platform::WriteFileAtomically("/nonexistent-dir/x.ini", "data", &error));
        EXPECT_FALSE(error.isEmpty());
        return;
    }
    ScopedWorkDir dir;
    const QString path = dir.FilePath("config.ini");
    ASSERT_TRUE(testsupport::WriteBytes(path, "old"));
    ASSERT_EQ(::chmod(QFile::encodeName(dir.Path()).constData(), 0500), 0);
    QString error;
    EXPECT_FALSE(platform::WriteFileAtomically(path, "new", &error));
    ::chmod(QFile::encodeName(dir.Path()).constData(), 0700);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "old");
}

} // namespace
