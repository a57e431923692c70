// Runs the library tests in a fresh working directory of their own: the library writes its
// frame log and reports into the current directory.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string pattern = (std::filesystem::temp_directory_path() / "libtervik-XXXXXX").string();
    const char* dir = ::mkdtemp(pattern.data());
    if (dir == nullptr || ::chdir(dir) != 0) {
        return 2;
    }
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
    std::filesystem::remove_all(pattern, ignored);
    return result;
}
