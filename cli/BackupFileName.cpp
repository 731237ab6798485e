#include "BackupFileName.h"

#include <ctime>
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

std::string BackupTimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return stamp;
}

} // namespace kelmora::cli
