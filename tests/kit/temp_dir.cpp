/*
 * Makes a uniquely named folder with mkdtemp and deletes its whole tree on destruction; when
 * mkdtemp fails, the path stays empty and nothing is removed.
 */
#include "tests/kit/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

TempDir::TempDir()
{
    std::error_code ec;
    std::string base = std::filesystem::temp_directory_path(ec).string();
    if (ec || base.empty())
        base = "/tmp";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::string tmpl = base + "/tovarin-test-XXXXXX";
    if (::mkdtemp(tmpl.data()))
        path_ = tmpl;
}

TempDir::~TempDir()
{
    if (path_.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}
