/*
 * Tests loading and releasing a shared library by path, with nullptr standing for failure at each
 * step. It also checks that the program path helpers agree with Qt's view of the running
 * executable.
 */
#include "platform/Module.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

TEST(Module, LoadsFindsAndReleasesALibrary) {
    // The build directory comes in as a macro joined to the literal at compile time.
    const QString path = QStringLiteral(HABITRA_BINARY_DIR "/dll/LibTervik.so");
    ASSERT_TRUE(QFileInfo::exists(path));
    platform::ModuleHandle module = platform::LoadModule(path);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(platform::ModuleSymbol(module, "no_such_function_here"), nullptr);
    // Freeing a handle that really loaded reports success.
    EXPECT_TRUE(platform::FreeModule(module));
}

TEST(Module, MissingLibraryGivesNoHandle) {
    EXPECT_EQ(platform::LoadModule("/nonexistent/dll/LibTervik.so"), nullptr);
    EXPECT_EQ(platform::LoadModule(""), nullptr);
    // A null handle is refused rather than freed, and symbol lookup on it gives null.
    EXPECT_FALSE(platform::FreeModule(nullptr));
    EXPECT_EQ(platform::ModuleSymbol(nullptr, "x"), nullptr);
}

TEST(Module, ProgramPathAndName) {
    EXPECT_EQ(platform::ProgramPath(), QCoreApplication::applicationFilePath());
    // completeBaseName drops only the last suffix of the executable's file name.
    EXPECT_EQ(platform::ProgramName(), QFileInfo(platform::ProgramPath()).completeBaseName());
    EXPECT_EQ(platform::ProgramDir(), QFileInfo(platform::ProgramPath()).absolutePath());
}

} // namespace
