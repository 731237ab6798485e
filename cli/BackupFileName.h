#pragma once

#include <string>
#include <vector>

namespace kelmora::cli {

// A default backup's file name made of database, table and column names,
// which may hold any character: the ones that no file name may hold on Linux
// or Windows (a separator, a control, and on Windows also < > : " | ? *,
// where "a:b" would name a hidden stream of the file "a") become "_", so
// that the name is one plain file in the working folder on either system.
std::string BackupFileName(std::string name);

// The local time as a default backup's name holds it: YYYYMMDD-HHMMSS.
std::string BackupTimeStamp();

// "kelmora-PART-PART-…SUFFIX" as BackupFileName makes it, each part cut to
// at most PartBytes bytes (at the start of a character) and, when one was
// cut, a short hash of all of them before the suffix: the name stays under
// 200 bytes, which every file system takes, whatever the names, and two long
// names that share their start still name two files. The same parts give
// the same name.
inline constexpr std::size_t PartBytes = 48;
std::string DefaultBackupName(const std::vector<std::string> &parts, const std::string &suffix);

} // namespace kelmora::cli
