#pragma once

#include "RepairSteps.h"

#include <string>
#include <string_view>

// The repair exactly as it is defined: 28 ordered find-and-replace passes, each
// over the whole text, left to right, never re-reading what it just inserted.
// Slow on purpose; the product routine must give the same bytes.
inline std::string ReferenceRepair(std::string_view input)
{
    std::string text(input);
    for (const auto &step : kelmora::RepairSteps) {
        std::string result;
        std::size_t from = 0;
        for (std::size_t at = text.find(step.pattern); at != std::string::npos;
             at = text.find(step.pattern, from)) {
            result.append(text, from, at - from);
            result.append(step.replacement);
            from = at + step.pattern.size();
        }
        result.append(text, from, std::string::npos);
        text = std::move(result);
    }
    return text;
}
