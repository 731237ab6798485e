#pragma once

#include <string>

namespace kelmora::cli {

// A default backup's file name made of database, table and column names,
// which may hold any character: the ones that no file name may hold on Linux
// or Windows (a separator, a control, and on Windows also < > : " | ? *,
// where "a:b" would name a hidden stream of the file "a") become "_", so
// that the name is one plain file in the working folder on either system.
std::string BackupFileName(std::string name);

// The local time as a default backup's name holds it: YYYYMMDD-HHMMSS.
std::string BackupTimeStamp();

} // namespace kelmora::cli
