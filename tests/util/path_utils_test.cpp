#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "util/path_utils.h"
#include "util/text_encoding.h"

namespace qj {
namespace {

struct PathCase {
    std::wstring input;
    std::wstring normalized;
    std::wstring withSeparator;
    bool endsWithSeparator;
    std::wstring directory;
    std::wstring fileName;
    std::wstring stripped;  // StripExtension of the input as given
};

TEST(PathUtils, TableOfCases) {
    const PathCase cases[] = {
        // blanks and control characters around, both separators
        {L" \t/opt/qj\\bin/QJLanHub.exe \r\n", L"/opt/qj/bin/QJLanHub.exe",
         L"/opt/qj/bin/QJLanHub.exe/", false, L"/opt/qj/bin/", L"QJLanHub.exe",
         L" \t/opt/qj\\bin/QJLanHub"},
        // characters 1 and 32 are trimmed, 33 ('!') is not
        {L"\x01!a/b!\x20", L"!a/b!", L"!a/b!/", false, L"!a/", L"b!", L"\x01!a/b!\x20"},
        // a folder with a trailing forward slash
        {L"/srv/clients/", L"/srv/clients/", L"/srv/clients/", true, L"/srv/clients/", L"",
         L"/srv/clients/"},
        // a folder with a trailing backslash: the raw text does not end in '/'
        {L"/srv/clients\\", L"/srv/clients/", L"/srv/clients/", false, L"/srv/clients/", L"",
         L"/srv/clients\\"},
        // Windows-style drive path: only the separators change
        {L"D:\\game\\client", L"D:/game/client", L"D:/game/client/", false, L"D:/game/", L"client",
         L"D:\\game\\client"},
        // bare names have no folder and no file-name part
        {L"QJLanHub", L"QJLanHub", L"QJLanHub/", false, L"", L"", L"QJLanHub"},
        {L"setup.tar.gz", L"setup.tar.gz", L"setup.tar.gz/", false, L"", L"", L"setup.tar"},
        // two dots in the name: only the last extension goes
        {L"/a/b.c.d", L"/a/b.c.d", L"/a/b.c.d/", false, L"/a/", L"b.c.d", L"/a/b.c"},
        // a dot in a folder name and none in the file name: the text before that dot
        {L"/a.d/file", L"/a.d/file", L"/a.d/file/", false, L"/a.d/", L"file", L"/a"},
        // the root
        {L"/", L"/", L"/", true, L"/", L"", L"/"},
        // Chinese names pass unchanged
        {L"/\u5ba2\u6237\u7aef/\u6e38\u620f.exe", L"/\u5ba2\u6237\u7aef/\u6e38\u620f.exe",
         L"/\u5ba2\u6237\u7aef/\u6e38\u620f.exe/", false, L"/\u5ba2\u6237\u7aef/",
         L"\u6e38\u620f.exe", L"/\u5ba2\u6237\u7aef/\u6e38\u620f"},
        // empty text and text of blanks only
        {L"", L"", L"", false, L"", L"", L""},
        {L" \t ", L"", L"", false, L"", L"", L" \t "},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.input));
        EXPECT_EQ(NormalizePath(c.input), c.normalized);
        EXPECT_EQ(WithTrailingSeparator(c.input), c.withSeparator);
        EXPECT_EQ(EndsWithSeparator(c.input), c.endsWithSeparator);
        EXPECT_EQ(GetDirectoryPart(c.input), c.directory);
        EXPECT_EQ(GetFileNamePart(c.input), c.fileName);
        EXPECT_EQ(StripExtension(c.input), c.stripped);
    }
}

TEST(PathUtils, DirectoryExistsOnlyForFolders) {
    test::TempDir dir;
    test::WriteFile(dir / "file.txt", "x");
    const std::wstring folder = Utf8ToWide(dir.path().string());
    EXPECT_TRUE(DirectoryExists(folder));
    EXPECT_TRUE(DirectoryExists(L"  " + folder + L"/\n"));
    EXPECT_FALSE(DirectoryExists(folder + L"/file.txt"));
    EXPECT_FALSE(DirectoryExists(folder + L"/missing"));
    EXPECT_FALSE(DirectoryExists(L""));
}

}  // namespace
}  // namespace qj
