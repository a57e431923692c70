/*
 * Checks the text-file layer. DecodedTextReader opens a file, works out its encoding (byte order
 * mark, UTF-16LE without a mark, UTF-8 or Windows-1250) and hands out UTF-16 units or lines, with
 * Rewind starting over; DecodeText applies the same choice to a byte array. WriteFileAtomically
 * and AppendToFile return a FileWriteResult whose error and text name what failed, and on failure
 * they keep the old file whole with no temporary file beside it. Many tests run in a child under a
 * file-size limit or umask, or as root with files and links of another user, to cover shared
 * sticky folders and racing users.
 */
#include "platform/TextFiles.h"
#include "platform/FileErrors.h"
#include "tests/common/FileSizeLimit.h"
#include "tests/common/TestSupport.h"
#include "tests/common/TextEncodings.h"
#include "tests/otheruser/OtherUser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using testsupport::ScopedWorkDir;

namespace {

// ReadUnit gives no value at the end of the file, which ends the loop.
QString ReadAllUnits(platform::DecodedTextReader& reader) {
    QString text;
    while (auto unit = reader.ReadUnit()) {
        text.append(QChar(*unit));
    }
    return text;
}

TEST(ToUtf16Le, EveryUnitLowByteFirst) {
    EXPECT_EQ(platform::ToUtf16Le(QString()), QByteArray());
    // ą is U+0105, so its low byte 05 comes first; the emoji is the surrogate pair D83D DE00, each
    // half low byte first, 12 bytes in all.
    EXPECT_EQ(platform::ToUtf16Le(QStringLiteral("Aą\r\n\U0001F600")),
              QByteArray("A\0\x05\x01\r\0\n\0\x3D\xD8\x00\xDE", 12));
}

TEST(DecodedTextReader, SkipsALeadingByteOrderMarkAlsoAfterRewind) {
    ScopedWorkDir dir;
    const QString path = dir.FilePath("a.ini");
    ASSERT_TRUE(testsupport::WriteUtf16File(path, "COM=3\n", true));
    platform::DecodedTextReader reader;
    ASSERT_TRUE(reader.Open(path));
    EXPECT_EQ(ReadAllUnits(reader), "COM=3\r\n");
    // Reading the same text after Rewind shows the mark is skipped again rather than returned as a
    // unit.
    reader.Rewind();
    EXPECT_EQ(ReadAllUnits(reader), "COM=3\r\n");
}

TEST(DecodedTextReader, ReadsUtf16WithoutMarkAndDropsAnOddLastByte) {
    ScopedWorkDir dir;
    const QString path = dir.FilePath("b.ini");
    // Five bytes make two whole UTF-16LE units and a lone Z, which is dropped because it forms no
    // unit.
    ASSERT_TRUE(testsupport::WriteBytes(path, QByteArray("A\0\x05\x01Z", 5)));
    platform::DecodedTextReader reader;
    ASSERT_TRUE(reader.Open(path));
    EXPECT_EQ(ReadAllUnits(reader), QString::fromUtf16(u"A\u0105"));
    // A failed Open leaves the reader with nothing to read, even after an earlier successful Open.
    EXPECT_FALSE(reader.Open(dir.FilePath("missing.ini")));
    EXPECT_FALSE(reader.ReadUnit().has_value());
}

QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

mode_t ModeOf(const QString& path) {
    struct stat st {};
    // Only the permission, setuid, setgid and sticky bits are kept; 0 stands for a path that
    // cannot be stat'ed.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

QStringList FolderEntries(const QString& folder) {
    // Hidden and system entries are listed in name order, so a leftover temporary file shows up in
    // any comparison.
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(DecodedTextReader, ReadsALongUtf16FileWhole) {
    ScopedWorkDir dir;
    const QString path = dir.FilePath("long.ini");
    // 100 KB of units, and an odd last byte.
    QString text;
    for (int i = 0; i < 50000; ++i) {
        // Every seventh unit is moved up by 0x100, past Latin-1, so the text is not plain ASCII;
        // 50000 units make 100000 bytes.
        text.append(QChar(static_cast<char16_t>(u'A' + i % 26 + (i % 7 == 0 ? 0x100 : 0))));
    }
    // FF FE is the UTF-16LE byte order mark, and the trailing Z makes the byte count odd.
    ASSERT_TRUE(testsupport::WriteBytes(path, QByteArray("\xFF\xFE", 2) +
                                                  platform::ToUtf16Le(text) + QByteArray("Z")));
    platform::DecodedTextReader reader;
    ASSERT_TRUE(reader.Open(path));
    EXPECT_EQ(ReadAllUnits(reader), text);
    reader.Rewind();
    EXPECT_EQ(ReadAllUnits(reader), text);
}

// What a failed write says: the file and the reason for the error number.
QString WriteFailureText(const QString& path, int error) {
    // Every failed write that is not refused by the shared-folder rules reports this text.
    return QStringLiteral("Nie można zapisać pliku %1: %2.")
        .arg(path, platform::FileErrorReason(error));
}

// What a write refused by the rules for shared folders (a link that may not be followed,
// another user's file) says: no permission, not a read-only file.
QString NoPermissionText(const QString& path) {
    return QStringLiteral("Nie można zapisać pliku %1: brak uprawnień (errno %2).")
        .arg(path)
        .arg(EACCES);
}

TEST(WriteFileAtomically, ReplacesTheFileAndKeepsItsPermissions) {
    ScopedWorkDir dir;
    const QString path = dir.FilePath("config.ini");
    ASSERT_TRUE(testsupport::WriteBytes(path, "old"));
    // Mode 0640 is set beforehand so that finding it after the replace shows the new file took
    // over the old mode.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    const platform::FileWriteResult written = platform::WriteFileAtomically(path, "new contents");
    ASSERT_TRUE(written) << written.text.toStdString();
    EXPECT_EQ(written.error, 0);
    EXPECT_EQ(FileBytes(path), "new contents");
    EXPECT_EQ(ModeOf(path), 0640u);
    // Only the target remains, so the temporary file used for the replace is gone.
    EXPECT_EQ(FolderEntries(dir.Path()), QStringList{"config.ini"});
}

TEST(WriteFileAtomically, ANewFileGetsThePermissionsOfTheUmask) {
    ScopedWorkDir dir;
    const QString path = dir.FilePath("new.txt");
    // The umask is the process's: changed in a child only.
    const auto mode = testsupport::RunWithFileSizeLimit(1 << 20, [&] {
        ::umask(027);
        return platform::WriteFileAtomically(path, "x") ? QByteArray::number(ModeOf(path), 8)
                                                        : QByteArray("failed");
    });
    // value_or turns a child that gave no result into a text that cannot match.
    EXPECT_EQ(mode.value_or("no child"), "640");
}

TEST(WriteFileAtomically, ASymbolicLinkIsWrittenThrough) {
    ScopedWorkDir dir;
    const QString target = dir.FilePath("target.ini");
    const QString link = dir.FilePath("link.ini");
    ASSERT_TRUE(testsupport::WriteBytes(target, "old"));
    ASSERT_TRUE(QFile::link(target, link));
    // Writing through the link replaces the target, and the link itself stays a link.
    ASSERT_TRUE(platform::WriteFileAtomically(link, "new"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(FileBytes(target), "new");
}

TEST(WriteFileAtomically, ChainsRelativeAndDanglingLinksAreWrittenThrough) {
    ScopedWorkDir dir;
    ASSERT_TRUE(QDir(dir.Path()).mkdir("sub"));
    const QString target = dir.FilePath("sub/target.ini");
    // These relative names land in the work folder, as the listing at the end expects, so it is
    // the current folder while ScopedWorkDir lives.
    ASSERT_EQ(::symlink("sub/target.ini", "link.ini"), 0);
    ASSERT_EQ(::symlink("target.ini", "sub/near.ini"), 0); // relative to its own folder
    // chain.ini leads to link.ini and then into sub, so two links are resolved in turn, each
    // relative to its own folder.
    ASSERT_EQ(::symlink("link.ini", "chain.ini"), 0);
    for (const char* name : {"link.ini", "sub/near.ini", "chain.ini"}) {
        // The target is reset for each name, so new+ shows that both the replace and the append
        // went through that link.
        ASSERT_TRUE(testsupport::WriteBytes(target, "old"));
        ASSERT_TRUE(platform::WriteFileAtomically(dir.FilePath(name), "new")) << name;
        ASSERT_TRUE(platform::AppendToFile(dir.FilePath(name), "+")) << name;
        EXPECT_EQ(FileBytes(target), "new+") << name;
        EXPECT_TRUE(QFileInfo(dir.FilePath(name)).isSymLink()) << name;
    }
    // A dangling link: its target is made.
    ASSERT_EQ(::symlink("made.ini", "dangling.ini"), 0);
    // The dangling link's missing target is created, in the folder of the link.
    ASSERT_TRUE(platform::WriteFileAtomically(dir.FilePath("dangling.ini"), "made"));
    EXPECT_EQ(FileBytes(dir.FilePath("made.ini")), "made");
    // A loop.
    ASSERT_EQ(::symlink("loop-b", "loop-a"), 0);
    ASSERT_EQ(::symlink("loop-a", "loop-b"), 0);
    // Both writers report ELOOP for a loop of two links and create nothing, as the final listings
    // show.
    EXPECT_EQ(platform::WriteFileAtomically(dir.FilePath("loop-a"), "x").error, ELOOP);
    EXPECT_EQ(platform::AppendToFile(dir.FilePath("loop-a"), "x").error, ELOOP);
    EXPECT_EQ(FolderEntries(dir.FilePath("sub")), (QStringList{"near.ini", "target.ini"}));
    EXPECT_EQ(FolderEntries(dir.Path()), (QStringList{"chain.ini", "dangling.ini", "link.ini",
                                                      "loop-a", "loop-b", "made.ini", "sub"}));
}

// Each way a write can fail leaves the old file as it was, and no temporary file beside it.
TEST(WriteFileAtomically, AFailureKeepsTheOldFileAndNamesIt) {
    const QByteArray old = "OLD CONTENT";
    // 64 KiB of content is well past the 4096-byte limit of the size case.
    const QByteArray large(64 * 1024, 'n');
    // limited picks the 4096-byte file-size limit; the other cases run under a 1 GiB limit that a
    // 64 KiB write does not reach.
    const struct {
        const char* what;
        std::function<void(const QString& path)> prepare;
        QString file;
        int error;
        bool limited;
    } cases[] = {
        {"past the file-size limit", {}, "a.txt", EFBIG, true},
        {"read-only by its mode bits",
         [](const QString& path) { ::chmod(QFile::encodeName(path).constData(), 0444); }, "a.txt",
         EACCES, false},
        {"a missing folder", {}, "missing/a.txt", ENOENT, false},
        {"a folder in its place",
         [](const QString& path) {
             QFile::remove(path);
             QDir().mkdir(path);
         },
         "a.txt", EISDIR, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedWorkDir dir;
        const QString path = dir.FilePath(c.file);
        // In the missing-folder case there is no folder to hold an old file, so none is written.
        if (!c.file.contains(u'/')) {
            ASSERT_TRUE(testsupport::WriteBytes(path, old));
        }
        if (c.prepare) {
            c.prepare(path);
        }
        const QStringList before = FolderEntries(dir.Path());
        // For the missing-folder and folder cases FileBytes gives <missing>, so the check after
        // the write also covers a path that stays unreadable.
        const QByteArray bytesBefore = FileBytes(path);
        // The write runs in a child so that its file-size limit stays there; the error number and
        // text come back packed as two strings.
        const auto outcome = testsupport::RunWithFileSizeLimit(c.limited ? 4096 : 1 << 30, [&] {
            const platform::FileWriteResult r = platform::WriteFileAtomically(path, large);
            return testsupport::Pack({QString::number(r.error), r.text});
        });
        ASSERT_TRUE(outcome.has_value());
        const QStringList result = testsupport::Unpack(*outcome);
        ASSERT_EQ(result.size(), 2);
        EXPECT_EQ(result[0].toInt(), c.error) << result[1].toStdString();
        EXPECT_EQ(result[1], WriteFailureText(path, c.error));
        EXPECT_EQ(FileBytes(path), bytesBefore);
        EXPECT_EQ(FolderEntries(dir.Path()), before) << "no temporary file is left";
    }
}

TEST(WriteFileAtomically, TheLongestFileNameIsWritten) {
    ScopedWorkDir dir;
    // 255 bytes is the longest name most Linux file systems take, so the replace cannot depend on
    // a longer temporary name beside it; two writes cover both creating and replacing.
    const QString path = dir.FilePath(QString(255, u'r'));
    ASSERT_TRUE(platform::WriteFileAtomically(path, "a"));
    ASSERT_TRUE(platform::WriteFileAtomically(path, "b"));
    EXPECT_EQ(FileBytes(path), "b");
    EXPECT_EQ(FolderEntries(dir.Path()).size(), 1);
}

TEST(WriteFileAtomically, AnEmptyNameIsAFailure) {
    EXPECT_EQ(platform::WriteFileAtomically("", "a").error, ENOENT);
    EXPECT_EQ(platform::AppendToFile("", "a").error, ENOENT);
}

TEST(AppendToFile, AddsAtTheEndAndCreatesAMissingFile) {
    ScopedWorkDir dir;
    const QString path = dir.FilePath("log.txt");
    ASSERT_TRUE(platform::AppendToFile(path, "ab"));
    // An empty append succeeds and adds nothing.
    ASSERT_TRUE(platform::AppendToFile(path, ""));
    ASSERT_TRUE(platform::AppendToFile(path, "cd"));
    EXPECT_EQ(FileBytes(path), "abcd");
}

TEST(AppendToFile, AnAppendPastTheFileSizeLimitLeavesTheFileWhole) {
    ScopedWorkDir dir;
    const QString path = dir.FilePath("log.txt");
    const QByteArray old(1000, 'o');
    ASSERT_TRUE(testsupport::WriteBytes(path, old));
    const QString missing = dir.FilePath("new.txt");
    const auto outcome = testsupport::RunWithFileSizeLimit(1500, [&] {
        // 500 bytes would still fit under the limit: none of them goes in.
        const platform::FileWriteResult cut = platform::AppendToFile(path, QByteArray(2001, 'n'));
        // A missing file given an append past the limit also fails with EFBIG and is not created.
        const platform::FileWriteResult fresh =
            platform::AppendToFile(missing, QByteArray(2001, 'n'));
        return testsupport::Pack(
            {QString::number(cut.error), cut.text, QString::number(fresh.error)});
    });
    ASSERT_TRUE(outcome.has_value());
    const QStringList result = testsupport::Unpack(*outcome);
    ASSERT_EQ(result.size(), 3);
    EXPECT_EQ(result[0].toInt(), EFBIG);
    EXPECT_EQ(result[1], WriteFailureText(path, EFBIG));
    EXPECT_EQ(result[2].toInt(), EFBIG);
    EXPECT_EQ(FileBytes(path), old) << "no byte goes in";
    EXPECT_FALSE(QFileInfo::exists(missing)) << "no file is made for an append past the limit";
}

TEST(AppendToFile, ARefusedTargetIsNotTouched) {
    ScopedWorkDir dir;
    const QString path = dir.FilePath("log.txt");
    ASSERT_TRUE(testsupport::WriteBytes(path, "old"));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    const platform::FileWriteResult r = platform::AppendToFile(path, "new");
    EXPECT_EQ(r.error, EACCES);
    EXPECT_EQ(r.text, WriteFailureText(path, EACCES));
    EXPECT_EQ(FileBytes(path), "old");
    // A missing folder gives ENOENT, and a folder in place of the file gives EISDIR.
    EXPECT_EQ(platform::AppendToFile(dir.FilePath("no/log.txt"), "x").error, ENOENT);
    EXPECT_EQ(platform::AppendToFile(dir.Path(), "x").error, EISDIR);
    // RefusedTarget reports EACCES for the read-only file without any write, and 0 for a name with
    // no file yet.
    EXPECT_EQ(platform::RefusedTarget(path), EACCES);
    EXPECT_EQ(platform::RefusedTarget(dir.FilePath("none")), 0);
}

// A log or report on a read-only disk names the disk, not a read-only file.
TEST(AppendToFile, AFileOnAReadOnlyDiskNamesTheDisk) {
    otheruser::Folder folder;
    // SmallDisk mounts a tmpfs under the folder so the test can turn the whole file system
    // read-only; where no mount is possible the test is skipped.
    otheruser::SmallDisk disk(folder / "small", 16);
    if (!disk.Mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.Reason();
    }
    const QString path = QString::fromStdString(folder / "small/cyclic.log");
    ASSERT_TRUE(testsupport::WriteBytes(path, "old"));
    ASSERT_TRUE(disk.MakeReadOnly());
    // Both writers must report EROFS with the read-only-disk text, not a permission reason.
    for (const platform::FileWriteResult& r :
         {platform::AppendToFile(path, "new"), platform::WriteFileAtomically(path, "new")}) {
        EXPECT_EQ(r.error, EROFS);
        EXPECT_EQ(r.text, QStringLiteral("Nie można zapisać pliku %1: dysk jest tylko do odczytu "
                                         "(errno %2).")
                              .arg(path)
                              .arg(EROFS));
    }
    EXPECT_EQ(platform::RefusedTarget(path), EROFS);
    EXPECT_EQ(FileBytes(path), "old");
}

// ---- symbolic links in shared folders ----

constexpr uid_t kNobody = 65534;

// A folder at `path` with exactly `mode` and owned by `owner`.
::testing::AssertionResult MakeFolder(const QString& path, mode_t mode, uid_t owner) {
    // mkdir is followed by a separate chmod because mkdir's mode is cut by the umask; chown needs
    // root, so the callers skip without it.
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 || ::chmod(name.constData(), mode) != 0 ||
        ::chown(name.constData(), owner, owner) != 0) {
        return ::testing::AssertionFailure() << path.toStdString() << ": " << std::strerror(errno);
    }
    return ::testing::AssertionSuccess();
}

// A symbolic link at `link` to `target`, owned by `owner`.
::testing::AssertionResult MakeLink(const QString& target, const QString& link, uid_t owner) {
    const QByteArray name = QFile::encodeName(link);
    // lchown changes the owner of the link itself, which is what the rule for shared folders
    // judges.
    if (::symlink(QFile::encodeName(target).constData(), name.constData()) != 0 ||
        ::lchown(name.constData(), owner, owner) != 0) {
        return ::testing::AssertionFailure() << link.toStdString() << ": " << std::strerror(errno);
    }
    return ::testing::AssertionSuccess();
}

// A link in a folder that is sticky and writable by all is followed only when it belongs to
// the caller or to the folder's owner, as the kernel's protected_symlinks rule has it; by
// every write, whatever the system's setting.
TEST(WriteFileAtomically, LinksInSharedFoldersAreFollowedAsTheKernelWould) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "links of another user are made by root only";
    }
    const uid_t self = ::geteuid();
    // Only the first case meets all three conditions: sticky, writable by all, and a link owned by
    // neither the caller nor the folder's owner; each other case lacks one of them and is
    // followed.
    const struct {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool followed;
    } cases[] = {
        {"planted in a sticky folder writable by all", 01777, self, kNobody, false},
        {"the caller's own there, in a folder of another", 01777, kNobody, self, true},
        {"the folder owner's there", 01777, kNobody, kNobody, true},
        {"planted in a folder writable by all without sticky bit", 0777, self, kNobody, true},
        {"planted in a sticky folder not writable by all", 01775, self, kNobody, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedWorkDir dir;
        const QString target = dir.FilePath("target.ini");
        ASSERT_TRUE(testsupport::WriteBytes(target, "old"));
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
        const QString folder = dir.FilePath("shared");
        ASSERT_TRUE(MakeFolder(folder, c.folderMode, c.folderOwner));
        const QString link = folder + "/link.ini";
        // The link points one level up to target.ini, outside the shared folder.
        ASSERT_TRUE(MakeLink("../target.ini", link, c.linkOwner));

        const platform::FileWriteResult written = platform::WriteFileAtomically(link, "new");
        const platform::FileWriteResult appended = platform::AppendToFile(link, "+");
        // A followed link takes both writes, so the target holds new+ and keeps its 0640 mode.
        if (c.followed) {
            EXPECT_TRUE(written) << written.text.toStdString();
            EXPECT_TRUE(appended) << appended.text.toStdString();
            EXPECT_EQ(FileBytes(target), "new+");
            EXPECT_EQ(ModeOf(target), 0640u);
            EXPECT_EQ(platform::RefusedTarget(link), 0);
        } else {
            // A refused link gives the no-permission text naming the link, and the target keeps
            // old.
            EXPECT_EQ(written.error, EACCES);
            EXPECT_EQ(written.text, NoPermissionText(link));
            EXPECT_EQ(appended.error, EACCES);
            EXPECT_EQ(appended.text, NoPermissionText(link));
            EXPECT_EQ(FileBytes(target), "old");
            EXPECT_EQ(platform::RefusedTarget(link), EACCES);
        }
        // In both branches the link stays, and neither folder gains a temporary file.
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_EQ(FolderEntries(folder), QStringList{"link.ini"});
        EXPECT_EQ(FolderEntries(dir.Path()), (QStringList{"shared", "target.ini"}))
            << "no temporary file is left";
    }
}

TEST(WriteFileAtomically, EveryLinkOfAChainIsJudgedInItsOwnFolder) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "links of another user are made by root only";
    }
    ScopedWorkDir dir;
    const QString target = dir.FilePath("target.ini");
    ASSERT_TRUE(testsupport::WriteBytes(target, "old"));
    ASSERT_TRUE(MakeFolder(dir.FilePath("shared"), 01777, ::geteuid()));
    // The caller's own link leads to one planted in the shared folder...
    ASSERT_TRUE(MakeLink("../target.ini", dir.FilePath("shared/planted.ini"), kNobody));
    // first.ini is the caller's own in an ordinary folder, but its next link is planted in the
    // sticky folder, so the chain is refused at that step.
    ASSERT_TRUE(MakeLink("shared/planted.ini", dir.FilePath("first.ini"), ::geteuid()));
    // ...and one of another user in an ordinary folder to the caller's own there.
    ASSERT_TRUE(MakeLink("../target.ini", dir.FilePath("shared/own.ini"), ::geteuid()));
    // other.ini belongs to another user but sits in an ordinary folder, and its next link is the
    // caller's own, so every step may be followed.
    ASSERT_TRUE(MakeLink("shared/own.ini", dir.FilePath("other.ini"), kNobody));

    const QString first = dir.FilePath("first.ini");
    const platform::FileWriteResult refused = platform::WriteFileAtomically(first, "new");
    EXPECT_EQ(refused.error, EACCES);
    // The refusal names the path the caller gave, not the planted link further along.
    EXPECT_EQ(refused.text, NoPermissionText(first));
    EXPECT_EQ(platform::AppendToFile(first, "+").error, EACCES);
    EXPECT_EQ(FileBytes(target), "old");

    const QString other = dir.FilePath("other.ini");
    ASSERT_TRUE(platform::WriteFileAtomically(other, "new"));
    ASSERT_TRUE(platform::AppendToFile(other, "+"));
    EXPECT_EQ(FileBytes(target), "new+");
    EXPECT_EQ(FolderEntries(dir.FilePath("shared")), (QStringList{"own.ini", "planted.ini"}));
    EXPECT_EQ(FolderEntries(dir.Path()),
              (QStringList{"first.ini", "other.ini", "shared", "target.ini"}));
}

// Another user racing the program's append in a shared folder: a link swapped in or planted
// between the judgement and the opening is never followed, a FIFO swapped in never waited for;
// also when the folder's owner swaps the program's own log for a third user's link or FIFO.
TEST(AppendToFile, NothingAnotherUserSwapsInIsFollowedOrWaitedFor) {
    if (!otheruser::Available()) {
        GTEST_SKIP() << "another user's side runs as nobody, started by root";
    }
    const struct {
        const char* what;
        // Each list is the other user's racing command; shared and victim are replaced below by
        // real paths.
        std::vector<std::string> racer;
    } cases[] = {
        {"own file and own link exchanged", {"exchange", "shared", "cyclic.log", "victim"}},
        {"a link made and removed", {"relink", "shared", "cyclic.log", "victim"}},
        {"own file and own FIFO exchanged", {"exchange-fifo", "shared", "cyclic.log"}},
        {"the folder's owner swapping in a third user's link", {"swap", "victim"}},
        {"the folder's owner swapping in a third user's FIFO", {"swap"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // In the swap cases the shared folder belongs to nobody, who swaps the log, so the
        // program's own log is not removed between appends.
        const bool ownerSwaps = c.racer.front() == "swap";
        otheruser::Folder folder;
        ASSERT_TRUE(folder.MakeFolder("shared", 01777, ownerSwaps ? otheruser::kNobody : 0));
        ASSERT_TRUE(folder.MakeFolder("private", 0700, 0));
        const std::string victim = folder / "private/victim.txt";
        const std::string lines = "line 1\r\nline 2\r\nline 3\r\n";
        ASSERT_TRUE(otheruser::WriteNew(victim, lines));
        std::vector<std::string> arguments = c.racer;
        for (auto& argument : arguments) {
            argument = argument == "shared"   ? folder / "shared"
                       : argument == "victim" ? victim
                                              : argument;
        }
        if (ownerSwaps) {
            // OwnerSwaps builds the folder owner's command and passes the victim only when the
            // case names one.
            arguments = otheruser::OwnerSwaps(folder / "shared", "cyclic.log",
                                              c.racer.size() > 1 ? victim : "");
        }
        otheruser::Racer racer(arguments);
        ASSERT_TRUE(racer.Running());
        const QString log = QString::fromStdString(folder / "shared/cyclic.log");
        // The 20-second bound turns an append held on a FIFO into a missing result instead of a
        // hung test.
        const auto outcome = otheruser::RunInChild(
            [&] {
                // Up to 3000 appends or 2 seconds, whichever ends first, give the racer many
                // chances to swap between the check and the open.
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                for (int i = 0; i < 3000 && std::chrono::steady_clock::now() < end; ++i) {
                    platform::AppendToFile(log, "01 02 OK\r\n");
                    if (!ownerSwaps) {
                        // Removing the program's own log after each append makes the next append
                        // create it again, a fresh moment for the racer to plant a link.
                        otheruser::RemoveIfOwn(log.toStdString());
                    }
                }
                return std::string("done");
            },
            std::chrono::seconds(20));
        racer.Stop();
        EXPECT_EQ(outcome, std::optional<std::string>("done")) << "an append was held";
        // The private victim must still hold its three lines whatever the racer did.
        EXPECT_EQ(otheruser::ReadWhole(victim), lines);
    }
}

// In a folder that is sticky and writable by all, another user's log or report is neither
// appended to nor rewritten, and says why; the folder owner's is written as before.
TEST(AppendToFile, AnotherUsersFileInASharedFolderIsNotWritten) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files of another user are made by root only";
    }
    // With the caller owning the folder, nobody's files are another user's and refused; with
    // nobody owning it, the same files are the folder owner's and written.
    for (const uid_t folderOwner : {::geteuid(), otheruser::kNobody}) {
        const bool written = folderOwner == otheruser::kNobody;
        SCOPED_TRACE(written ? "the folder owner's file" : "another user's file");
        otheruser::Folder folder;
        ASSERT_TRUE(folder.MakeFolder("shared", 01777, folderOwner));
        const QString log = QString::fromStdString(folder / "shared/cyclic.log");
        const QString report = QString::fromStdString(folder / "shared/report.txt");
        for (const QString& path : {log, report}) {
            // Mode 0666 makes the files writable by all, so a refusal comes from the ownership
            // rule and not from the mode bits.
            ASSERT_TRUE(
                otheruser::WriteOwned(path.toStdString(), "old\r\n", otheruser::kNobody, 0666));
        }
        const platform::FileWriteResult appended = platform::AppendToFile(log, "01 02 OK\r\n");
        const platform::FileWriteResult rewritten =
            platform::WriteFileAtomically(report, "new\r\n");
        if (written) {
            EXPECT_TRUE(appended) << appended.text.toStdString();
            EXPECT_TRUE(rewritten) << rewritten.text.toStdString();
            EXPECT_EQ(FileBytes(log), "old\r\n01 02 OK\r\n");
            EXPECT_EQ(FileBytes(report), "new\r\n");
            EXPECT_EQ(platform::RefusedTarget(report), 0);
        } else {
            EXPECT_EQ(appended.error, EACCES);
            EXPECT_EQ(appended.text, NoPermissionText(log));
            EXPECT_EQ(rewritten.error, EACCES);
            EXPECT_EQ(rewritten.text, NoPermissionText(report));
            EXPECT_EQ(FileBytes(log), "old\r\n");
            EXPECT_EQ(FileBytes(report), "old\r\n");
            EXPECT_EQ(platform::RefusedTarget(report), EACCES);
        }
        EXPECT_EQ(FolderEntries(QString::fromStdString(folder / "shared")),
                  (QStringList{"cyclic.log", "report.txt"}));
    }
}

// Root rewriting a user's file (the program run with sudo for a serial port) leaves it the
// user's, so that the user's next save is not refused.
TEST(WriteFileAtomically, ARewriteByRootKeepsTheUsersOwnership) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "files of another user are made by root only";
    }
    otheruser::Folder folder;
    const std::string path = folder / "config.ini";
    ASSERT_TRUE(otheruser::WriteNew(path, "old"));
    // The file belongs to nobody and nogroup with mode 0644; the replace must keep owner, group
    // and mode.
    ASSERT_EQ(::chown(path.c_str(), otheruser::kNobody, otheruser::kNogroup), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_TRUE(platform::WriteFileAtomically(QString::fromStdString(path), "new"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, otheruser::kNobody);
    EXPECT_EQ(st.st_gid, otheruser::kNogroup);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(otheruser::ReadWhole(path), "new");
}

TEST(DecodedTextReader, ReadsEveryEncodingOfTheSettingsFiles) {
    const QString text = QString::fromUtf16(u"IP=10.0.0.1\r\nT1=Łódź\r\n");
    ScopedWorkDir dir;
    // EditorEncodings gives the text as an editor might save it in each encoding, and each one
    // must decode to the same units.
    for (const auto& c : testsupport::EditorEncodings(text)) {
        SCOPED_TRACE(c.what);
        const QString path = dir.FilePath("config.ini");
        ASSERT_TRUE(testsupport::WriteBytes(path, c.bytes));
        platform::DecodedTextReader reader;
        ASSERT_TRUE(reader.Open(path));
        QString read;
        while (auto unit = reader.ReadUnit()) {
            read.append(QChar(*unit));
        }
        EXPECT_EQ(read, text);
        reader.Rewind();
        EXPECT_EQ(reader.ReadUnit(), std::optional<char16_t>(u'I'));
    }
    platform::DecodedTextReader reader;
    EXPECT_FALSE(reader.Open(dir.FilePath("missing.ini")));
    // A failed Open leaves the reader closed, and reading from it gives nothing.
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_FALSE(reader.ReadUnit().has_value());
}

TEST(DecodeText, Utf16WithoutMarkMostlyOfLettersBeyondLatin1) {
    // Only the five ASCII units have a zero high byte, but no pair has a zero low byte or a high
    // byte above 0x20, so 5 outnumbers both counts of 0 and the bytes are read as UTF-16LE.
    const QString text = "T4=" + QString(200, u'ż') + QString::fromUtf16(u"ąćęłńśź\r\n");
    for (const auto& c : testsupport::EditorEncodings(text)) {
        EXPECT_EQ(platform::DecodeText(c.bytes), text) << c.what;
    }
}

// Where bytes without a mark turn from 8-bit text into UTF-16LE: the pairs with a zero high
// byte must outnumber both those with a zero low byte and those with a high byte above 0x20.
TEST(DecodeText, Utf16WithoutMarkAtTheEdgesOfTheDetection) {
    using namespace std::literals;
    // raw and text take an explicit length so that embedded zero bytes are kept.
    const auto raw = [](std::string_view bytes) {
        return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
    };
    const auto text = [](std::u16string_view units) {
        return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
    };
    // Traced for one zero high byte more: the pairs a-0, a-0, a-b give two zero high bytes against
    // no zero low byte and one high byte above 0x20, so 2 outnumbers both and the last pair
    // becomes U+6261; with a-0, a-b the count is 1 to 1 and the text stays 8-bit.
    const struct {
        const char* what;
        QByteArray bytes;
        QString decoded;
    } cases[] = {
        {"empty", "", ""},
        {"one ASCII unit", raw("A\0"sv), "A"},
        {"an odd last byte is left out", raw("A\0Z"sv), "A"},
        {"as many zero low bytes: 8-bit", raw("\0aa\0"sv), text(u"\0aa\0"sv)},
        {"UTF-16BE without mark: 8-bit", raw("\0A\0="sv), text(u"\0A\0="sv)},
        {"as many high bytes of text: 8-bit", raw("a\0ab"sv), text(u"a\0ab"sv)},
        {"one zero high byte more", raw("a\0a\0ab"sv), text(u"aa\u6261"sv)},
        {"Polish letters and one ASCII unit", platform::ToUtf16Le(text(u"żźłąę="sv)),
         text(u"żźłąę="sv)},
        {"typographic punctuation is no text", platform::ToUtf16Le(text(u"„”–…x"sv)),
         text(u"„”–…x"sv)},
        {"units from U+2100 on outnumbered", platform::ToUtf16Le(text(u"→aa"sv)), text(u"→aa"sv)},
        // Not UTF-16LE, nor valid UTF-8: read as Windows-1250.
        {"units from U+2100 on not outnumbered", platform::ToUtf16Le(text(u"→→a"sv)),
         text(u"\u2019!\u2019!a\0"sv)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::DecodeText(c.bytes), c.decoded) << c.what;
    }
}

// A few zero bytes strayed into a short 8-bit file leave it 8-bit text.
TEST(DecodeText, ZeroBytesStrayedIntoEightBitTextLeaveItEightBit) {
    const QString text =
        QString::fromUtf16(u"; uwagi do pliku z adresami\r\n01 bb 05 RS 10.0.0.7:4001 Łódź\r\n");
    // WithStrayZeros puts the given number of zero bytes into the text; each must come back as one
    // U+0000 unit and the rest as the text.
    const testsupport::EncodedText encodings[] = {
        {"UTF-8", text.toUtf8()},
        {"Windows-1250", platform::ToWindows1250(text)},
    };
    for (const auto& c : encodings) {
        for (const int zeros : {1, 2, 3, 5}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(zeros) + " zero bytes");
            QString decoded = platform::DecodeText(testsupport::WithStrayZeros(c.bytes, zeros, 2));
            EXPECT_EQ(decoded.count(QChar(u'\0')), zeros);
            EXPECT_EQ(decoded.remove(QChar(u'\0')), text);
        }
    }
}

TEST(DecodedTextReader, LinesEndAtCrLfOrLf) {
    struct Case {
        const char* what;
        QString text;
        qsizetype capacity;
        QStringList lines;
    };
    // capacity is the most units a line keeps; the rest of a long line is dropped up to its end,
    // and the CR LF or LF does not count. Only a CR right before the LF is removed, so a lone CR
    // stays in the line.
    const Case cases[] = {
        {"CR LF", "ab\r\ncd\r\n", 10, {"ab", "cd"}},
        {"LF", "ab\ncd\n", 10, {"ab", "cd"}},
        {"mixed", "ab\r\ncd\nef\r\ngh", 10, {"ab", "cd", "ef", "gh"}},
        {"last line without its end", "ab\r\ncd", 10, {"ab", "cd"}},
        {"empty lines", "\n\r\n\nab", 10, {"", "", "", "ab"}},
        {"a lone carriage return stays", "a\rb\r\nc\r", 10, {"a\rb", "c\r"}},
        {"one carriage return goes with the line feed", "ab\r\r\n", 10, {"ab\r"}},
        {"a long line keeps its first units", "abcdef\r\ngh\n", 4, {"abcd", "gh"}},
        {"the line end is not counted", "abcd\r\nefgh", 4, {"abcd", "efgh"}},
        {"letters beyond ASCII", "Łódź\r\nżółw\n", 3, {"Łód", "żół"}},
        {"empty text", "", 10, {}},
    };
    ScopedWorkDir dir;
    const QString path = dir.FilePath("lines.ini");
    for (const auto& c : cases) {
        for (const auto& encoded : testsupport::EditorEncodings(c.text)) {
            SCOPED_TRACE(std::string(c.what) + ", " + encoded.what);
            ASSERT_TRUE(testsupport::WriteBytes(path, encoded.bytes));
            platform::DecodedTextReader reader;
            ASSERT_TRUE(reader.Open(path));
            QStringList lines;
            while (const auto line = reader.ReadLine(c.capacity)) {
                lines << *line;
            }
            EXPECT_EQ(lines, c.lines);
            // Past the last line ReadLine keeps giving no value.
            EXPECT_FALSE(reader.ReadLine(c.capacity).has_value());
            reader.Rewind();
            if (!c.lines.isEmpty()) {
                EXPECT_EQ(reader.ReadLine(c.capacity), c.lines[0]);
            }
        }
    }
    // A reader that was never opened gives no line.
    platform::DecodedTextReader closed;
    EXPECT_FALSE(closed.ReadLine(10).has_value());
}

} // namespace
