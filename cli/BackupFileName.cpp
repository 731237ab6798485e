#include "BackupFileName.h"

#include <string_view>

namespace kelmora::cli {

std::string BackupFileName(std::string name)
{
    constexpr std::string_view Forbidden = "/\\<>:\"|?*";
    for (char &c : name) {
        if (static_cast<unsigned char>(c) < 32 || Forbidden.find(c) != std::string_view::npos)
            c = '_';
    }
    return name;
}

} // namespace kelmora::cli
