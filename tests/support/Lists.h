#pragma once

#include <QStringList>

#include <string>
#include <vector>

// UTF-8 strings as a QStringList, which Qt Test prints when a comparison fails.
inline QStringList toList(const std::vector<std::string> &items)
{
    QStringList list;
    for (const auto &item : items)
        list << QString::fromStdString(item);
    return list;
}
